#pragma once

#include "services/viewer/package/office_xml.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// The immutable model of one word-processing document, built by the Word reader on the parse
// worker and then only read, by the Word view and its caches, without locks. Lengths are points,
// colours ARGB with none meaning no colour, every list frozen. Blocks are shared pointers: the
// view caches measurements by block identity.
//
//   const WordDocument document = parseDocx(bytes);
//   for (const WordSheet &sheet : *document.sheets)
//       wordParagraphs(*sheet.blocks, [](const WordParagraph &paragraph) { ... });
namespace orvo {

enum class WordAlignment { start, center, end, justify };
enum class WordCellAlign { top, center, bottom };
enum class WordVerticalAlign { baseline, superscript, subscript };
// `automatic` is the format's "auto" rule, a C++ keyword.
enum class WordLineRule { automatic, exact, atLeast };
// The vertical merge state of a cell while a table is read; not kept in the model.
enum class WordVMerge { none, restart, merged };

// "WordAlignment.center" and so on.
QString toString(WordAlignment value);
QString toString(WordCellAlign value);
QString toString(WordVerticalAlign value);
QString toString(WordLineRule value);
QString toString(WordVMerge value);

struct WordPage {
    double width = 612;
    double height = 792;
    double marginTop = 72;
    double marginRight = 72;
    double marginBottom = 72;
    double marginLeft = 72;
    double headerDistance = 36;
    double footerDistance = 36;

    bool operator==(const WordPage &) const = default;
};
std::size_t qHash(const WordPage &page, std::size_t seed = 0);

struct WordLineSpacing {
    WordLineRule rule = WordLineRule::automatic;
    // A multiple of single spacing for the automatic rule, else points.
    double value = 1.0;

    bool operator==(const WordLineSpacing &) const = default;
};

struct WordParagraphStyle {
    WordAlignment alignment = WordAlignment::start;
    double indentStart = 0;
    double indentEnd = 0;
    double firstLineIndent = 0; // negative for a hanging indent
    double spaceBefore = 0;
    double spaceAfter = 0;
    WordLineSpacing lineSpacing;
    std::optional<std::uint32_t> shading;
    bool keepWithNext = false;
    bool keepLines = false;
    bool widowControl = true;

    bool operator==(const WordParagraphStyle &) const = default;
};
std::size_t qHash(const WordParagraphStyle &style, std::size_t seed = 0);

struct WordRunStyle {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    double size = 10;
    std::uint32_t color = 0xFF000000;
    std::optional<std::uint32_t> background; // highlight, else shading
    QString fontFamily = QStringLiteral("Times New Roman");
    WordVerticalAlign verticalAlign = WordVerticalAlign::baseline;

    bool operator==(const WordRunStyle &) const = default;
};
std::size_t qHash(const WordRunStyle &style, std::size_t seed = 0);

struct WordListLabel {
    QString text; // never empty
    WordRunStyle style;

    bool operator==(const WordListLabel &) const = default;
};

struct WordBorder {
    double width = 0; // points
    std::uint32_t color = 0;

    bool operator==(const WordBorder &) const = default;
};
std::size_t qHash(const WordBorder &border, std::size_t seed = 0);

struct WordBorders {
    std::optional<WordBorder> top;
    std::optional<WordBorder> left;
    std::optional<WordBorder> bottom;
    std::optional<WordBorder> right;

    bool operator==(const WordBorders &) const = default;
};

struct WordHeading {
    int level = 0; // 0 for a title, 1 to 6
    QString text;
    int sheetIndex = 0;
    int blockIndex = 0;

    bool operator==(const WordHeading &) const = default;
};
std::size_t qHash(const WordHeading &heading, std::size_t seed = 0);

struct WordImage {
    QByteArray bytes;
    int pixelWidth = 0;
    int pixelHeight = 0;
    double width = 0;
    double height = 0;
    std::optional<QString> description;
};

struct WordTextRun {
    QString text; // never empty
    WordRunStyle style;
    std::optional<QString> link; // the external target of the enclosing hyperlink
};

struct WordImageRun {
    WordImage image;
};

struct WordPlaceholderRun {
    QString label;
    double width = 72;
    double height = 72;
};

using WordInline = std::variant<WordTextRun, WordImageRun, WordPlaceholderRun>;

enum class WordBlockKind { paragraph, table };

// Base of the two block kinds; walkers tell them apart by kind() and ignore anything else.
class WordBlock {
public:
    virtual ~WordBlock() = default;
    WordBlockKind kind() const { return m_kind; }

protected:
    explicit WordBlock(WordBlockKind kind) : m_kind(kind) {}
    WordBlock(const WordBlock &) = default;

private:
    WordBlockKind m_kind;
};

using WordBlockHandle = std::shared_ptr<const WordBlock>;
using WordBlockList = FrozenOfficeList<WordBlockHandle>;

class WordParagraph : public WordBlock {
public:
    WordParagraph(FrozenOfficeList<WordInline> inlines, QString text, WordParagraphStyle style = {},
                  std::optional<WordListLabel> listLabel = std::nullopt, bool continued = false);
    WordParagraph(std::vector<WordInline> inlines, QString text, WordParagraphStyle style = {},
                  std::optional<WordListLabel> listLabel = std::nullopt, bool continued = false);

    // The one shared paragraph with no inlines, no text and the default style.
    static const std::shared_ptr<const WordParagraph> &empty();

    FrozenOfficeList<WordInline> inlines;
    // The text runs' texts with one U+FFFC for every other inline.
    QString text;
    WordParagraphStyle style;
    std::optional<WordListLabel> listLabel; // on the first piece of a list paragraph only
    bool continued = false;                 // the second and later pieces of one paragraph
};

struct WordTableCell {
    int column = 0;
    int columnSpan = 1;
    int rowSpan = 1;
    WordBlockList blocks; // never empty
    std::optional<std::uint32_t> shading;
    WordBorders borders;
    WordCellAlign verticalAlign = WordCellAlign::top;
};

struct WordTableRow {
    FrozenOfficeList<WordTableCell> cells;
    std::optional<double> height;
    bool exactHeight = false;
    bool repeatHeader = false;
};

class WordTable : public WordBlock {
public:
    WordTable(std::vector<double> columnWidths, std::vector<WordTableRow> rows,
              WordAlignment alignment = WordAlignment::start, double indent = 0,
              double cellMarginLeft = 5.4, double cellMarginRight = 5.4, bool continued = false);

    FrozenOfficeList<double> columnWidths;
    FrozenOfficeList<WordTableRow> rows;
    WordAlignment alignment = WordAlignment::start;
    double indent = 0;
    double cellMarginLeft = 5.4;
    double cellMarginRight = 5.4;
    bool continued = false;
};

struct WordSheet {
    WordPage page;
    WordBlockList blocks; // never empty
};

struct WordFootnote {
    WordBlockList blocks; // never empty; begins with the note's number as text
};

struct WordDocument {
    FrozenOfficeList<WordSheet> sheets; // never empty
    WordBlockList header;
    WordBlockList footer;
    FrozenOfficeList<WordFootnote> footnotes; // in the order of first reference
    FrozenOfficeList<WordHeading> headings;
    std::optional<QString> partialNote;
};

using WordDocumentHandle = std::shared_ptr<const WordDocument>;

} // namespace orvo
