#pragma once

#include "services/viewer/word/word_document.h"
#include "services/viewer/word/word_theme_fonts.h"

#include <QHash>
#include <QString>
#include <QStringView>
#include <QXmlStreamAttributes>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

// The styles part of a Word package and the property records the reader builds paragraphs and
// runs from. Records keep every property unset until some level sets it; merging lays a higher
// level over a lower one, and only resolve() turns a record into the model's resolved style.
//
//   WordStyleSheet sheet = WordStyleSheet::parse(stylesText, themeFonts);
//   const WordStyleRecord &record = sheet.paragraphStyle(QStringLiteral("Heading1"));
//   const WordParagraphStyle style = record.paragraph.merge(direct).resolve();
namespace orvo {

struct WordLimits;

// One start element as the property readers see it: its local name and attributes.
struct WordXmlElement {
    QStringView name;
    const QXmlStreamAttributes &attributes;
};

// The value of the first attribute with this local name, any prefix.
std::optional<QStringView> wordAttribute(const QXmlStreamAttributes &attributes, QStringView name);
std::optional<QStringView> wordAttr(const WordXmlElement &element, QStringView name);
// A trimmed, finite decimal number, else none.
std::optional<double> wordNumberAttr(const WordXmlElement &element, QStringView name);
// The number truncated toward zero, saturating at the ends of the integer range.
std::optional<std::int64_t> wordIntAttr(const WordXmlElement &element, QStringView name);

struct WordParagraphProps {
    std::optional<QString> styleId;
    std::optional<WordAlignment> alignment;
    std::optional<double> indentStart;
    std::optional<double> indentEnd;
    std::optional<double> firstLineIndent;
    std::optional<double> spaceBefore;
    std::optional<double> spaceAfter;
    std::optional<WordLineSpacing> lineSpacing;
    std::optional<std::uint32_t> shading; // 0: explicitly none
    std::optional<bool> pageBreakBefore;
    std::optional<bool> keepWithNext;
    std::optional<bool> keepLines;
    std::optional<bool> widowControl;
    std::optional<int> outlineLevel;
    std::optional<std::int64_t> numId;
    std::optional<int> listLevel;

    bool operator==(const WordParagraphProps &) const = default;
    // Every field `other` sets replaces this record's.
    WordParagraphProps merge(const WordParagraphProps &other) const;
    WordParagraphStyle resolve() const;
};

struct WordRunProps {
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<bool> strike;
    std::optional<bool> caps;
    std::optional<bool> hidden;
    std::optional<double> size;
    std::optional<std::uint32_t> color;
    std::optional<std::uint32_t> highlight; // 0: explicitly none
    std::optional<std::uint32_t> shading;   // 0: explicitly none
    std::optional<QString> fontFamily;
    std::optional<WordVerticalAlign> verticalAlign;
    std::optional<QString> styleId;

    bool operator==(const WordRunProps &) const = default;
    WordRunProps merge(const WordRunProps &other) const;
    // As merge, except that a toggle both levels set cancels out (exclusive or).
    WordRunProps mergeStyleLevel(const WordRunProps &other) const;
    WordRunProps copyToggles(std::optional<bool> bold, std::optional<bool> caps,
                             std::optional<bool> hidden, std::optional<bool> italic,
                             std::optional<bool> strike) const;
    WordRunStyle resolve() const;
};

std::size_t qHash(const WordParagraphProps &props, std::size_t seed = 0);
std::size_t qHash(const WordRunProps &props, std::size_t seed = 0);

// The borders of a table, a table style or a cell.
struct WordTableBorders {
    std::optional<WordBorder> top;
    std::optional<WordBorder> left;
    std::optional<WordBorder> bottom;
    std::optional<WordBorder> right;
    std::optional<WordBorder> insideH;
    std::optional<WordBorder> insideV;

    bool operator==(const WordTableBorders &) const = default;
    // The side the element names replaced by its border; other elements change nothing.
    WordTableBorders apply(const WordXmlElement &element) const;
    WordTableBorders merge(const WordTableBorders &other) const;
};
std::size_t qHash(const WordTableBorders &borders, std::size_t seed = 0);

struct WordTableStyle {
    WordTableBorders borders;
    std::optional<double> cellMarginLeft;
    std::optional<double> cellMarginRight;
};

// The paragraph and run properties a paragraph style gives, document defaults included.
struct WordStyleRecord {
    WordParagraphProps paragraph;
    WordRunProps run;
};

WordParagraphProps applyParagraphProperty(const WordParagraphProps &props,
                                          const WordXmlElement &element, QStringView parentName);
WordRunProps applyRunProperty(const WordRunProps &props, const WordXmlElement &element,
                              const WordThemeFonts &themeFonts);
// "val" absent, or anything but "0", "false" and "off" (trimmed, any case), is on.
bool wordToggle(const WordXmlElement &element);
WordBorder readWordBorder(const WordXmlElement &element);
std::optional<std::uint32_t> readWordShadingFill(const WordXmlElement &element);

class WordStyleSheet {
public:
    struct StyleDef {
        QString type = QStringLiteral("paragraph");
        QString styleId;
        bool isDefault = false;
        std::optional<QString> name;
        std::optional<QString> basedOn;
        WordRunProps run;
        WordParagraphProps paragraph;
        WordTableBorders tableBorders;
        std::optional<double> cellMarginLeft;
        std::optional<double> cellMarginRight;
    };

    WordStyleSheet();
    // Throws OfficePackageRejected when the part is malformed or over its XML budget; none gives
    // an empty sheet.
    static WordStyleSheet parse(const std::optional<QString> &text,
                                const WordThemeFonts &themeFonts);

    // Cached per style id; every id the sheet does not know shares the entry of no style, except
    // heading-like ids, which get the built-in heading look.
    const WordStyleRecord &paragraphStyle(const std::optional<QString> &id);
    WordRunProps characterStyle(const std::optional<QString> &id) const;
    WordTableStyle tableStyle(const std::optional<QString> &id) const;
    // 0 for the title, 1 to 6 for headings, none otherwise.
    std::optional<int> headingLevel(const std::optional<QString> &id) const;

    const WordThemeFonts &themeFonts() const { return m_themeFonts; }
    const WordLimits &limits() const { return *m_limits; }
    const QHash<QString, StyleDef> &styles() const { return m_styles; }
    const WordRunProps &docRun() const { return m_docRun; }
    const WordParagraphProps &docParagraph() const { return m_docParagraph; }
    const std::optional<QString> &defaultParagraphStyleId() const
    {
        return m_defaultParagraphStyleId;
    }

private:
    class Reader;

    // From `id` toward the root, at most 17 styles, cut at a cycle, a missing style or (with a
    // type) a style of another type.
    std::vector<const StyleDef *> chain(const QString &id, const QString *type) const;

    QHash<QString, StyleDef> m_styles;
    WordRunProps m_docRun;
    WordParagraphProps m_docParagraph;
    std::optional<QString> m_defaultParagraphStyleId;
    const WordLimits *m_limits;
    WordThemeFonts m_themeFonts;
    // Node-based, so that the references paragraphStyle hands out stay valid as it grows.
    std::unordered_map<QString, WordStyleRecord> m_paragraphStyles;
    std::optional<WordStyleRecord> m_noStyle;
};

// The heading level a style id or name reads as: "title" 0, "heading1" to "heading6" (any case,
// blanks ignored) 1 to 6.
std::optional<int> wordHeadingOf(const QString &text);

} // namespace orvo
