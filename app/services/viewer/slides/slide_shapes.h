#pragma once

#include "services/viewer/slides/slide_document.h"
#include "services/viewer/slides/slide_styles.h"
#include "services/viewer/slides/slide_xml.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The shape reader turns one shape tree (the `spTree` of a slide, layout or master) into the
// flat back-to-front list of positioned model shapes: groups are flattened by composing their
// transforms, a slide placeholder takes what it lacks from the matching layout and master
// placeholders, and what is not drawn becomes a labelled box.
//
//   SlideShapeReader reader(context, part, inheritance, false);
//   std::vector<SlideShapeHandle> shapes = reader.read(*tree);
namespace orvo {

class SlideParseContext;

// One placeholder shape of a layout or master, with what a slide shape may inherit from it.
struct SlidePlaceholder {
    QString type = QStringLiteral("obj");
    std::optional<std::int64_t> index;
    std::optional<SlideXmlNode> transform;
    std::optional<SlideXmlNode> shapeProperties;
    std::optional<SlideXmlNode> style;
    SlideListStyleHandle listStyle; // null when the shape has no text body
    SlideBodyPropsHandle bodyProps = SlideBodyProps::empty();

    // The placeholders of a shape tree in document order, groups searched at their place.
    static std::vector<SlidePlaceholder> collect(const SlideXmlNode *tree);
};

// The colour of a `solidFill`, `gradFill` (its first stop) or `pattFill` (its foreground); none
// for any other fill and for a colour that does not resolve.
std::optional<std::uint32_t> slideFillColor(const SlideXmlNode &fill,
                                            const SlideStyleContext &context);

// "title" for the two title types, "body" for the content types, else the type itself.
QString slidePlaceholderClass(const QString &type);

// The placeholders of one layout or master with their lookup by index and by class, built once
// however many slides match against them.
class SlidePlaceholders {
public:
    static const std::shared_ptr<const SlidePlaceholders> &empty();
    explicit SlidePlaceholders(std::vector<SlidePlaceholder> placeholders);
    SlidePlaceholders(const SlidePlaceholders &) = delete;
    SlidePlaceholders &operator=(const SlidePlaceholders &) = delete;

    const std::vector<SlidePlaceholder> &list() const { return m_list; }
    // The first in document order with that index, or of that class; null for none.
    const SlidePlaceholder *withIndex(std::int64_t index) const;
    const SlidePlaceholder *ofClass(const QString &typeClass) const;

private:
    std::vector<SlidePlaceholder> m_list;
    QHash<std::int64_t, const SlidePlaceholder *> m_byIndex;
    QHash<QString, const SlidePlaceholder *> m_byClass;
};
using SlidePlaceholdersHandle = std::shared_ptr<const SlidePlaceholders>;

// What one shape reader inherits from: colours and fonts, the list styles and the placeholders
// of the layout and master (both empty for the readers of layout and master decorations).
struct SlideInheritance {
    SlideStyleContext styleContext;
    SlideListStyleHandle defaultListStyle = SlideListStyle::empty();
    SlideTextStyles textStyles = SlideTextStyles::empty();
    SlidePlaceholdersHandle layoutPlaceholders = SlidePlaceholders::empty();
    SlidePlaceholdersHandle masterPlaceholders = SlidePlaceholders::empty();

    // The (layout, master) placeholders a slide placeholder of this type and index inherits from.
    std::pair<const SlidePlaceholder *, const SlidePlaceholder *>
    match(const QString &type, std::optional<std::int64_t> index) const;
    // The master list style for this kind of placeholder text (the other style for none).
    const SlideListStyleHandle &categoryStyle(const std::optional<QString> &type) const;
};

class SlideShapeReader {
public:
    SlideShapeReader(SlideParseContext &context, QString partName,
                     const SlideInheritance &inheritance, bool decoration);
    SlideShapeReader(const SlideShapeReader &) = delete;
    SlideShapeReader &operator=(const SlideShapeReader &) = delete;

    std::vector<SlideShapeHandle> read(const SlideXmlNode &tree);

    // A group's frame and its child coordinate space, chained to the enclosing group.
    struct Placement {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
        double rotation = 0;
        bool flipH = false;
        bool flipV = false;
    };
    struct GroupTransform {
        const GroupTransform *enclosing = nullptr;
        Placement group;
        double childX = 0;
        double childY = 0;
        double childWidth = 0;
        double childHeight = 0;

        Placement apply(Placement placement) const;
    };

private:
    using Chain = std::vector<const SlideXmlNode *>;

    // The shape's own properties, then the layout's and the master's placeholder's.
    static Chain chainOf(const SlideXmlNode &element, const SlidePlaceholder *layout,
                         const SlidePlaceholder *master);
    // The shape's own style, else the layout's, else the master's placeholder's.
    static const SlideXmlNode *styleOf(const SlideXmlNode &element, const SlidePlaceholder *layout,
                                       const SlidePlaceholder *master);

    void walk(const SlideXmlNode &element, const GroupTransform *transform, int depth,
              std::vector<SlideShapeHandle> &out);
    SlideShapeHandle shape(const SlideXmlNode &element, const GroupTransform *transform);
    SlideShapeHandle autoShape(const SlideXmlNode &element, const SlideShapePlacement &placement,
                               const std::optional<QString> &type, const SlidePlaceholder *layout,
                               const SlidePlaceholder *master);
    SlideShapeHandle connector(const SlideXmlNode &element, const SlideShapePlacement &placement);
    SlideShapeHandle picture(const SlideXmlNode &element, const SlideShapePlacement &placement,
                             const SlidePlaceholder *layout, const SlidePlaceholder *master);
    SlideShapeHandle frame(const SlideXmlNode &element, const SlideShapePlacement &placement);
    SlideShapeHandle table(const SlideXmlNode &tbl, const SlideShapePlacement &placement);
    SlideTableCell cell(const SlideXmlNode &tc, const SlideListStyleHandle &listStyle,
                        std::int64_t columnSpanLimit, std::int64_t rowSpanLimit);
    std::optional<SlideLine> line(const Chain &chain, const SlideXmlNode *style);
    std::optional<std::uint32_t> shapeFill(const Chain &chain, const SlideXmlNode *style);
    SlideImageHandle imageFill(const SlideXmlNode *shapeProperties);
    std::optional<std::uint32_t> colorIn(const SlideXmlNode *element) const;
    SlideTextBudget &text();

    SlideParseContext &m_context;
    QString m_partName;
    const SlideInheritance &m_inheritance;
    bool m_decoration;
    std::int64_t m_shapeElements = 0;
    std::int64_t m_tableCells = 0;
    std::optional<SlideTextBudget> m_text;
};

} // namespace orvo
