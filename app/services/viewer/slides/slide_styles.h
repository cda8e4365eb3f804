#pragma once

#include "services/viewer/slides/slide_colors.h"
#include "services/viewer/slides/slide_document.h"

#include <QHash>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Text bodies of the presentation XML: the partial property records read at each level (list
// levels, paragraphs, runs, body), merged nearer over farther, and readSlideTextBody, which
// walks one `txBody` under a text budget into a fully resolved SlideTextBody with its bullets.
// Every record is immutable and shared; each kind has one shared empty record, and merging with
// it hands back the other side without allocating, so chains of mostly empty levels cost nothing.
//
//   SlideTextBudget shapes = SlideTextBudget::forShapes(notes, presentationBudget);
//   SlideTextBodyHandle body = readSlideTextBody(sp.child(u"txBody"), shapes, context,
//                                                listStyle, SlideBodyProps::empty());
namespace orvo {

class PartialNotes;
class SlideXmlNode;

// The theme and colour map in force for one slide, layout or master: the one place where colour
// references and font names become final values.
class SlideStyleContext {
public:
    SlideStyleContext(SlideTheme theme, SlideColorMap colorMap);
    // The default theme and colour map.
    SlideStyleContext();

    std::optional<std::uint32_t> color(const std::optional<SlideColorRef> &ref) const;
    // A missing name is the theme's minor font; the result is a family present on the system.
    QString font(const std::optional<QString> &name) const;

    const SlideTheme &theme() const { return m_theme; }
    const SlideColorMap &colorMap() const { return m_colorMap; }

private:
    SlideTheme m_theme;
    SlideColorMap m_colorMap;
    // A slide names few fonts and every run asks again; the mapping is kept per name.
    mutable QHash<QString, QString> m_fonts;
};

class SlideRunProps;
class SlideParaProps;
class SlideBodyProps;
class SlideBulletProps;
class SlideListStyle;
using SlideRunPropsHandle = std::shared_ptr<const SlideRunProps>;
using SlideParaPropsHandle = std::shared_ptr<const SlideParaProps>;
using SlideBodyPropsHandle = std::shared_ptr<const SlideBodyProps>;
using SlideBulletPropsHandle = std::shared_ptr<const SlideBulletProps>;
using SlideListStyleHandle = std::shared_ptr<const SlideListStyle>;

// Run properties of `rPr`, `defRPr` or `endParaRPr`; unset fields come from farther levels.
class SlideRunProps {
public:
    static const SlideRunPropsHandle &empty();
    static SlideRunPropsHandle parse(const SlideXmlNode *element);
    static SlideRunPropsHandle merge(const SlideRunPropsHandle &farther,
                                     const SlideRunPropsHandle &nearer);
    SlideRunStyle resolve(const SlideStyleContext &context) const;

    std::optional<double> size; // points
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<bool> strike;
    std::optional<bool> allCaps; // acts on the text, not on the style
    std::optional<SlideColorRef> color;
    std::optional<SlideColorRef> highlight;
    std::optional<QString> font; // as written, possibly a theme name such as "+mn-lt"
    std::optional<SlideBaseline> baseline;
};

// Bullet properties in four groups (kind, font, colour, size); a nearer record replaces each group
// it sets as a whole.
class SlideBulletProps {
public:
    static const SlideBulletPropsHandle &empty();
    // The bullet children of a paragraph properties element.
    static SlideBulletPropsHandle parse(const SlideXmlNode *element);
    static SlideBulletPropsHandle merge(const SlideBulletPropsHandle &farther,
                                        const SlideBulletPropsHandle &nearer);

    std::optional<SlideBulletKind> kind;
    std::optional<QString> character; // one code point, possibly ""
    std::optional<QString> scheme;    // as written, such as "arabicPeriod"
    std::optional<int> startAt;       // 1..32767
    std::optional<QString> font;      // as written
    std::optional<bool> fontFollowsText;
    // Set by `buClr`, to none when it holds no readable colour element.
    std::optional<std::optional<SlideColorRef>> color;
    std::optional<bool> colorFollowsText;
    std::optional<double> sizePercent; // 0.25..4
    std::optional<double> sizePoints;  // 1..4000
    std::optional<bool> sizeFollowsText;
};

// Paragraph properties of `pPr`, a list level or `defPPr`.
class SlideParaProps {
public:
    static const SlideParaPropsHandle &empty();
    static SlideParaPropsHandle parse(const SlideXmlNode *element);
    static SlideParaPropsHandle merge(const SlideParaPropsHandle &farther,
                                      const SlideParaPropsHandle &nearer);

    std::optional<SlideAlign> align;
    std::optional<double> marginLeft;
    std::optional<double> indent;
    std::optional<SlideSpacing> lineSpacing;
    std::optional<SlideSpacing> spaceBefore;
    std::optional<SlideSpacing> spaceAfter;
    SlideBulletPropsHandle bullet = SlideBulletProps::empty(); // never null
    SlideRunPropsHandle textDefaults = SlideRunProps::empty(); // never null
};

// Body properties of `bodyPr` (table cells start from their margins).
class SlideBodyProps {
public:
    static const SlideBodyPropsHandle &empty();
    static SlideBodyPropsHandle parse(const SlideXmlNode *element);
    // A null or empty nearer record gives the farther one.
    static SlideBodyPropsHandle merge(const SlideBodyPropsHandle &farther,
                                      const SlideBodyPropsHandle &nearer);

    std::optional<double> left;
    std::optional<double> top;
    std::optional<double> right;
    std::optional<double> bottom;
    std::optional<SlideAnchor> anchor;
    std::optional<bool> wrap;
    std::optional<double> fontScale;
    std::optional<double> lineSpaceReduction;
};

// Nine list levels, level 1 first.
class SlideListStyle {
public:
    // Throws ArgumentError on "levels" for any other count than nine.
    explicit SlideListStyle(std::vector<SlideParaPropsHandle> levels);

    static const SlideListStyleHandle &empty();
    // `lstStyle`, `titleStyle`, `bodyStyle`, `otherStyle` or `defaultTextStyle`; `defPPr` is the
    // base of every level.
    static SlideListStyleHandle parse(const SlideXmlNode *element);
    // A null or empty nearer style gives the farther one.
    static SlideListStyleHandle merge(const SlideListStyleHandle &farther,
                                      const SlideListStyleHandle &nearer);

    const std::array<SlideParaPropsHandle, 9> &levels() const { return m_levels; }

private:
    std::array<SlideParaPropsHandle, 9> m_levels;
};

// The master's three list styles.
struct SlideTextStyles {
    static const SlideTextStyles &empty();
    // The master's `txStyles`.
    static SlideTextStyles parse(const SlideXmlNode *element);

    SlideListStyleHandle titleStyle = SlideListStyle::empty();
    SlideListStyleHandle bodyStyle = SlideListStyle::empty();
    SlideListStyleHandle otherStyle = SlideListStyle::empty();
};

// Caps on the text of one scope (the whole presentation, or one shape reader), with the note
// added once when they stop it. Characters are UTF-16 code units. A budget whose parent stopped
// is stopped too and adds no note of its own.
class SlideTextBudget {
public:
    // 200,000 paragraphs, 400,000 runs, 4,194,304 characters; "Some text is not shown".
    static SlideTextBudget forPresentation(PartialNotes &notes);
    // 2,000 paragraphs, 20,000 runs, 100,000 characters; "Some slide content is not shown".
    static SlideTextBudget forShapes(PartialNotes &notes, SlideTextBudget &presentation);

    SlideTextBudget(PartialNotes &notes, SlideTextBudget *parent, std::int64_t maxParagraphs,
                    std::int64_t maxRuns, std::int64_t maxCharacters, QString message);

    bool takeParagraph();
    // The code units granted of `wanted`.
    std::int64_t takeRun(std::int64_t wanted);
    bool stopped() const;
    bool selfStopped() const { return m_selfStopped; }
    SlideTextBudget *parent() const { return m_parent; }

private:
    void stop();

    PartialNotes *m_notes;
    SlideTextBudget *m_parent;
    std::int64_t m_maxParagraphs;
    std::int64_t m_maxRuns;
    std::int64_t m_maxCharacters;
    QString m_message;
    std::int64_t m_paragraphs = 0;
    std::int64_t m_runs = 0;
    std::int64_t m_characters = 0;
    bool m_selfStopped = false;
};

// The label of automatic number `number` in `scheme` ("arabicPeriod" 3 → "3.", "alphaLcParenR"
// 1 → "a)", "romanUcPeriod" 4 → "IV."); unknown schemes read as "arabicPeriod".
QString slideBulletLabel(const QString &scheme, std::int64_t number);

// One text body; null exactly when `element` is null. `textDefaults` (the shape style's font
// colour) is laid over the run defaults of all nine levels.
SlideTextBodyHandle
readSlideTextBody(const SlideXmlNode *element, SlideTextBudget &budget,
                  const SlideStyleContext &context, const SlideListStyleHandle &listStyle,
                  const SlideBodyPropsHandle &bodyProps,
                  const SlideRunPropsHandle &textDefaults = SlideRunProps::empty());

} // namespace orvo
