/*
 * Turns the shape tree of a slide, layout or master into a list of placed shapes with text, fills,
 * lines, images and tables already resolved. A tree is first searched for placeholders, which are
 * then indexed so that the shapes of a slide can inherit position, properties and style from a
 * layout and a master. The reader walks the tree in document order, carries the chain of enclosing
 * group transforms down the recursion, and picks a builder by element name. Its counters for shape
 * elements and table cells and its text budget are shared by the whole walk, so what is read early
 * leaves less room for what follows. Content past a limit is left out and a note is added to the
 * context.
 */
#include "services/viewer/slides/slide_shapes.h"

#include "services/viewer/slides/slide_colors.h"
#include "services/viewer/slides/slide_context.h"
#include "services/viewer/slides/slide_values.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvo {

namespace {

// Used when a rounded rectangle has no readable "adj" guide, and passed as a filler for kinds that
// have no rounded corners.
constexpr double kDefaultCornerRatio = 0.16667;

const QString &slideShapesNote()
{
    static const QString note = QStringLiteral("Some shapes are not shown");
    return note;
}

const QString &slideCellsNote()
{
    static const QString note = QStringLiteral("Some table cells are not shown");
    return note;
}

// Positions are in points and may be negative, so the range is symmetric. A missing or unusable
// value becomes 0, which keeps the later group arithmetic free of optionals.
double slideOffset(const std::optional<QString> &text)
{
    return SlideRange{-100000, 100000}.clamp(slideEmuToPt(text)).value_or(0);
}

// Sizes share the upper bound of positions but start at 0, so a negative width or height never
// reaches a placement.
double slideExtent(const std::optional<QString> &text)
{
    return SlideRange{0, 100000}.clamp(slideEmuToPt(text)).value_or(0);
}

// Brings an angle into a single turn: fmod keeps the sign of its input, so -90 stays -90 and gets
// 360 added to become 270, while 450 becomes 90. A non-finite angle counts as no rotation.
double slideTurn(double degrees)
{
    if (!std::isfinite(degrees))
        return 0;
    const double turned = std::fmod(degrees, 360.0);
    return turned < 0 ? turned + 360.0 : turned;
}

// The file stores angles in sixtieth-thousandths of a degree, so 5400000 becomes 90.
double slideDegrees(const std::optional<QString> &text)
{
    const std::optional<double> value = slideNumber(text);
    return value ? slideTurn(*value / 60000.0) : 0;
}

// This and slideChild pass a null element through as "absent", which lets lookups be nested
// several levels deep without a check at each one.
std::optional<QString> slideAttr(const SlideXmlNode *element, QStringView name)
{
    return element ? element->attr(name) : std::nullopt;
}

const SlideXmlNode *slideChild(const SlideXmlNode *element, QStringView name)
{
    return element ? element->child(name) : nullptr;
}

// Each shape element keeps its non-visual properties under a different child name. Other elements,
// groups included, give null, which slidePlaceholderOf passes on as "not a placeholder".
const SlideXmlNode *slideNonVisual(const SlideXmlNode &element)
{
    const QStringView name = element.name();
    if (name == u"sp")
        return element.child(u"nvSpPr");
    if (name == u"pic")
        return element.child(u"nvPicPr");
    if (name == u"graphicFrame")
        return element.child(u"nvGraphicFramePr");
    if (name == u"cxnSp")
        return element.child(u"nvCxnSpPr");
    return nullptr;
}

const SlideXmlNode *slidePlaceholderOf(const SlideXmlNode &element)
{
    return slideChild(slideChild(slideNonVisual(element), u"nvPr"), u"ph");
}

// A graphic frame holds its xfrm directly, while the other shapes keep it inside spPr. Null means
// the element states no position of its own, and the caller may then inherit one.
const SlideXmlNode *slideXfrmOf(const SlideXmlNode &element)
{
    if (element.name() == u"graphicFrame")
        return element.child(u"xfrm");
    return slideChild(element.child(u"spPr"), u"xfrm");
}

SlideShapeReader::Placement slideReadPlacement(const SlideXmlNode &xfrm)
{
    SlideShapeReader::Placement placement;
    const SlideXmlNode *off = xfrm.child(u"off");
    const SlideXmlNode *ext = xfrm.child(u"ext");
    placement.x = slideOffset(slideAttr(off, u"x"));
    placement.y = slideOffset(slideAttr(off, u"y"));
    placement.width = slideExtent(slideAttr(ext, u"cx"));
    placement.height = slideExtent(slideAttr(ext, u"cy"));
    placement.rotation = slideDegrees(xfrm.attr(u"rot"));
    placement.flipH = slideFlag(xfrm.attr(u"flipH")).value_or(false);
    placement.flipV = slideFlag(xfrm.attr(u"flipV")).value_or(false);
    return placement;
}

// Gives a placeholder its own node object instead of a pointer into the tree it was collected
// from.
std::optional<SlideXmlNode> slideCopy(const SlideXmlNode *element)
{
    return element ? std::optional<SlideXmlNode>(*element) : std::nullopt;
}

// The pointer leads into the optional itself, so it is valid only as long as the placeholder that
// holds it.
const SlideXmlNode *slideNode(const std::optional<SlideXmlNode> &element)
{
    return element ? &*element : nullptr;
}

// The first child that is one of the five fills, or null.
const SlideXmlNode *slideFirstFill(const SlideXmlNode *shapeProperties)
{
    // The first match in document order wins. noFill counts as a fill on purpose: callers must be
    // able to tell "explicitly empty" from "says nothing", since only the latter lets them look
    // further along the chain.
    if (!shapeProperties)
        return nullptr;
    for (const SlideXmlNode &child : shapeProperties->children()) {
        const QStringView name = child.name();
        if (name == u"solidFill" || name == u"gradFill" || name == u"pattFill" ||
            name == u"noFill" || name == u"blipFill")
            return &child;
    }
    return nullptr;
}

// Reads the corner size as a share, from a guide such as "val 25000", which gives 0.25. The result
// is capped at one half, so "val 80000" gives 0.5.
double slideCornerRatio(const SlideXmlNode *prstGeom)
{
    const SlideXmlNode *guides = slideChild(prstGeom, u"avLst");
    if (!guides)
        return kDefaultCornerRatio;
    for (const SlideXmlNode &guide : guides->childrenNamed(u"gd")) {
        if (guide.attr(u"name") != QStringLiteral("adj"))
            continue;
        // Trimming comes first so that the prefix test and the cut of four characters line up. A
        // formula of another form, or one whose number does not parse, is passed over and the
        // search goes on to the next guide.
        const QString formula = guide.attr(u"fmla").value_or(QString()).trimmed();
        if (!formula.startsWith(QStringLiteral("val ")))
            continue;
        if (const std::optional<double> value = slideNumber(QStringView(formula).sliced(4)))
            return std::clamp(*value / 100000.0, 0.0, 0.5);
    }
    return kDefaultCornerRatio;
}

// Each side is a share from 0 to 1 of the image, and a missing side is 0.
SlideCrop slideCrop(const SlideXmlNode *srcRect)
{
    if (!srcRect)
        return {};
    const auto side = [&](QStringView name) {
        return SlideRange{0, 1}.clamp(slidePercent(srcRect->attr(name))).value_or(0);
    };
    const SlideCrop crop{side(u"l"), side(u"t"), side(u"r"), side(u"b")};
    // Opposite sides that together remove the whole image would leave nothing to draw, so the crop
    // is dropped altogether: left 0.6 with right 0.5 sums to 1.1 and the full image is used.
    if (crop.left + crop.right >= 1 || crop.top + crop.bottom >= 1 || crop == SlideCrop{})
        return {};
    return crop;
}

} // namespace

// Reduces any fill to one color: a gradient is represented by its first listed stop and a pattern
// by its foreground. noFill and blipFill have no holder and give no color; image fills are handled
// by imageFill.
std::optional<std::uint32_t> slideFillColor(const SlideXmlNode &fill,
                                            const SlideStyleContext &context)
{
    const QStringView name = fill.name();
    const SlideXmlNode *holder = nullptr;
    if (name == u"solidFill")
        holder = &fill;
    else if (name == u"gradFill")
        holder = slideChild(fill.child(u"gsLst"), u"gs");
    else if (name == u"pattFill")
        holder = fill.child(u"fgClr");
    return holder ? context.color(SlideColorRef::inside(holder)) : std::nullopt;
}

// ---- placeholders

QString slidePlaceholderClass(const QString &type)
{
    // Groups placeholder types that can stand in for each other, so that a slide's "ctrTitle"
    // finds a master's "title" and a "tbl" finds a "body". Types outside both groups, such as
    // "dt", form a class of their own.
    static const QStringList bodyTypes = {
        QStringLiteral("body"),    QStringLiteral("obj"),   QStringLiteral("subTitle"),
        QStringLiteral("pic"),     QStringLiteral("chart"), QStringLiteral("tbl"),
        QStringLiteral("clipArt"), QStringLiteral("dgm"),   QStringLiteral("media")};
    if (type == u"title" || type == u"ctrTitle")
        return QStringLiteral("title");
    if (bodyTypes.contains(type))
        return QStringLiteral("body");
    return type;
}

// Gathers placeholders depth first in document order, which matters because SlidePlaceholders
// keeps the first one for a duplicate index or class. A null tree gives an empty list.
std::vector<SlidePlaceholder> SlidePlaceholder::collect(const SlideXmlNode *tree)
{
    std::vector<SlidePlaceholder> placeholders;
    if (!tree)
        return placeholders;
    // A lambda cannot name itself, so it receives itself as its first argument in order to descend
    // into groups.
    const auto visit = [&](const auto &self, const SlideXmlNode &parent) -> void {
        for (const SlideXmlNode &child : parent.children()) {
            const QStringView name = child.name();
            if (name == u"grpSp") {
                self(self, child);
                continue;
            }
            if (name != u"sp" && name != u"pic" && name != u"graphicFrame")
                continue;
            const SlideXmlNode *ph = slidePlaceholderOf(child);
            if (!ph)
                continue;
            SlidePlaceholder placeholder;
            // The same default as in SlideShapeReader::shape, so an untyped placeholder falls into
            // the "body" class on both sides of a match.
            placeholder.type = ph->attr(u"type").value_or(QStringLiteral("obj"));
            placeholder.index = slideInt(ph->attr(u"idx"));
            // This is the placeholder's own xfrm as written; the transforms of groups around it
            // are not applied.
            placeholder.transform = slideCopy(slideXfrmOf(child));
            placeholder.shapeProperties = slideCopy(child.child(u"spPr"));
            placeholder.style = slideCopy(child.child(u"style"));
            if (const SlideXmlNode *body = child.child(u"txBody")) {
                placeholder.listStyle = SlideListStyle::parse(body->child(u"lstStyle"));
                placeholder.bodyProps = SlideBodyProps::parse(body->child(u"bodyPr"));
            }
            placeholders.push_back(std::move(placeholder));
        }
    };
    visit(visit, *tree);
    return placeholders;
}

const std::shared_ptr<const SlidePlaceholders> &SlidePlaceholders::empty()
{
    // One shared instance serves as the "no placeholders" value, so holders can call withIndex and
    // ofClass without a null check.
    static const auto none =
        std::make_shared<const SlidePlaceholders>(std::vector<SlidePlaceholder>());
    return none;
}

SlidePlaceholders::SlidePlaceholders(std::vector<SlidePlaceholder> placeholders)
    : m_list(std::move(placeholders))
{
    // Both maps store pointers into m_list, so the list must not grow, shrink or be reordered
    // after this loop. The first placeholder of an index or class stays, and later duplicates are
    // reachable only if their other key is new.
    for (const SlidePlaceholder &placeholder : m_list) {
        if (placeholder.index && !m_byIndex.contains(*placeholder.index))
            m_byIndex.insert(*placeholder.index, &placeholder);
        const QString typeClass = slidePlaceholderClass(placeholder.type);
        if (!m_byClass.contains(typeClass))
            m_byClass.insert(typeClass, &placeholder);
    }
}

const SlidePlaceholder *SlidePlaceholders::withIndex(std::int64_t index) const
{
    return m_byIndex.value(index, nullptr);
}

const SlidePlaceholder *SlidePlaceholders::ofClass(const QString &typeClass) const
{
    return m_byClass.value(typeClass, nullptr);
}

// Finds the layout and master placeholders a slide shape inherits from; either may be null. The
// index is the more exact key and is tried first, and the class of the type is the fallback.
std::pair<const SlidePlaceholder *, const SlidePlaceholder *>
SlideInheritance::match(const QString &type, std::optional<std::int64_t> index) const
{
    const SlidePlaceholder *layout = index ? layoutPlaceholders->withIndex(*index) : nullptr;
    if (!layout)
        layout = layoutPlaceholders->ofClass(slidePlaceholderClass(type));
    // The layout's type takes precedence over the shape's own. A shape with only idx 10 defaults
    // to "obj", but if the layout's placeholder 10 is a "ftr", the master is searched for "ftr"
    // and not for "body".
    const SlidePlaceholder *master =
        masterPlaceholders->ofClass(slidePlaceholderClass(layout ? layout->type : type));
    return {layout, master};
}

const SlideListStyleHandle &
SlideInheritance::categoryStyle(const std::optional<QString> &type) const
{
    // These types, like shapes that are no placeholder at all, take the master's "other" text
    // style. Whatever is left and is not a title counts as body text.
    static const QStringList others = {QStringLiteral("dt"), QStringLiteral("ftr"),
                                       QStringLiteral("sldNum"), QStringLiteral("hdr"),
                                       QStringLiteral("sldImg")};
    if (!type || others.contains(*type))
        return textStyles.otherStyle;
    if (slidePlaceholderClass(*type) == u"title")
        return textStyles.titleStyle;
    return textStyles.bodyStyle;
}

// ---- group transforms

SlideShapeReader::Placement SlideShapeReader::GroupTransform::apply(Placement p) const
{
    // Maps the shape out of one group's child space per round, from the innermost group outwards,
    // so the result of one round is the input of the next.
    for (const GroupTransform *transform = this; transform; transform = transform->enclosing) {
        const Placement &g = transform->group;
        // A child extent of 0 cannot be divided by, so such a group moves its children without
        // scaling them on that axis.
        const double sx = transform->childWidth == 0 ? 1 : g.width / transform->childWidth;
        const double sy = transform->childHeight == 0 ? 1 : g.height / transform->childHeight;
        const auto size = [](double value) {
            return SlideRange{0, 100000}.clamp(value).value_or(0);
        };
        // Sizes are clamped at each level, so deep nesting of large scales cannot let a value grow
        // without bound.
        const double width = size(p.width * sx);
        const double height = size(p.height * sy);
        const double gx = g.x + g.width / 2;
        const double gy = g.y + g.height / 2;
        // The offset is measured between the centers of shape and group, because flips and
        // rotation act around the group's center. With group x 100, width 200 and child width 400,
        // the scale is 0.5; a child at x 100, width 80 gets width 40 and dx = 50 + 100 + 20 - 200
        // = -30, so it lands at 200 - 30 - 20 = 150.
        double dx = (p.x - transform->childX) * sx + g.x + width / 2 - gx;
        double dy = (p.y - transform->childY) * sy + g.y + height / 2 - gy;
        // Flipping has to come before the rotation, since the group is mirrored in its own
        // unrotated frame. In the example above dx turns from -30 to 30 and the child lands at
        // 210.
        if (g.flipH)
            dx = -dx;
        if (g.flipV)
            dy = -dy;
        if (g.rotation != 0) {
            const double r = g.rotation * std::numbers::pi / 180.0;
            // The new x is held back in turnedX because the next line still needs the old dx.
            const double turnedX = dx * std::cos(r) - dy * std::sin(r);
            dy = dx * std::sin(r) + dy * std::cos(r);
            dx = turnedX;
        }
        // A single mirror reverses the sense of rotation, while two cancel out. A child turned by
        // 30 in a group that is flipped once and rotated by 90 ends at -30 + 90 = 60.
        const double own = g.flipH != g.flipV ? -p.rotation : p.rotation;
        const auto position = [](double value) {
            return SlideRange{-100000, 100000}.clamp(value).value_or(0);
        };
        Placement mapped;
        mapped.x = position(gx + dx - width / 2);
        mapped.y = position(gy + dy - height / 2);
        mapped.width = width;
        mapped.height = height;
        mapped.rotation = slideTurn(own + g.rotation);
        // Flips combine as exclusive or, so a flipped child in a flipped group is upright again.
        mapped.flipH = g.flipH != p.flipH;
        mapped.flipV = g.flipV != p.flipV;
        p = mapped;
    }
    return p;
}

// ---- the reader

SlideShapeReader::Chain SlideShapeReader::chainOf(const SlideXmlNode &element,
                                                  const SlidePlaceholder *layout,
                                                  const SlidePlaceholder *master)
{
    // Ordered from the nearest source to the farthest; shapeFill, line and the geometry search
    // stop at the first entry that answers. The entries are borrowed from the element and the
    // placeholders, so a chain must not outlive them.
    Chain chain;
    if (const SlideXmlNode *own = element.child(u"spPr"))
        chain.push_back(own);
    if (layout && layout->shapeProperties)
        chain.push_back(&*layout->shapeProperties);
    if (master && master->shapeProperties)
        chain.push_back(&*master->shapeProperties);
    return chain;
}

// The nearest style element is taken whole and not merged with the others, so a shape's own style
// hides those of layout and master even for references it leaves out.
const SlideXmlNode *SlideShapeReader::styleOf(const SlideXmlNode &element,
                                              const SlidePlaceholder *layout,
                                              const SlidePlaceholder *master)
{
    if (const SlideXmlNode *own = element.child(u"style"))
        return own;
    if (layout && layout->style)
        return &*layout->style;
    return master ? slideNode(master->style) : nullptr;
}

SlideShapeReader::SlideShapeReader(SlideParseContext &context, QString partName,
                                   const SlideInheritance &inheritance, bool decoration)
    : m_context(context), m_partName(std::move(partName)), m_inheritance(inheritance),
      m_decoration(decoration)
{}

std::vector<SlideShapeHandle> SlideShapeReader::read(const SlideXmlNode &tree)
{
    // The counters are not reset here, so a second read on the same reader goes on with what the
    // first one left of the limits.
    std::vector<SlideShapeHandle> shapes;
    walk(tree, nullptr, 0, shapes);
    return shapes;
}

// Created on first use and then kept, so all text bodies of shapes and table cells draw on the
// same budget.
SlideTextBudget &SlideShapeReader::text()
{
    if (!m_text)
        m_text.emplace(SlideTextBudget::forShapes(m_context.notes, m_context.text()));
    return *m_text;
}

// The element may be null, as when line() finds no lnRef.
std::optional<std::uint32_t> SlideShapeReader::colorIn(const SlideXmlNode *element) const
{
    return m_inheritance.styleContext.color(SlideColorRef::inside(element));
}

void SlideShapeReader::walk(const SlideXmlNode &element, const GroupTransform *transform, int depth,
                            std::vector<SlideShapeHandle> &out)
{
    for (const SlideXmlNode &child : element.children()) {
        const QStringView name = child.name();
        const bool group = name == u"grpSp";
        if (!group && name != u"sp" && name != u"cxnSp" && name != u"pic" &&
            name != u"graphicFrame")
            continue;
        // Groups count as well as shapes, and so do elements that shape() later turns down. The
        // counter is not raised on this path, so the calling levels stop at their next shape
        // element too.
        if (m_shapeElements >= m_context.limits.maxShapeElements) {
            m_context.notes.addMessage(slideShapesNote());
            return;
        }
        ++m_shapeElements;
        if (!group) {
            if (SlideShapeHandle made = shape(child, transform))
                out.push_back(std::move(made));
            continue;
        }
        // Only the group that is too deep is skipped, with everything in it; its siblings are
        // still read. With a limit of 2, a third nested group is the first to go.
        if (depth + 1 > m_context.limits.maxGroupDepth) {
            m_context.notes.addMessage(slideShapesNote());
            continue;
        }
        const SlideXmlNode *xfrm = slideChild(child.child(u"grpSpPr"), u"xfrm");
        // A group without a transform has no coordinate space of its own, so its children keep the
        // one around it.
        if (!xfrm) {
            walk(child, transform, depth + 1, out);
            continue;
        }
        // Lives on this stack frame and points to the caller's transform. That is enough because
        // shape() applies the chain at once and stores plain numbers, so no pointer to it may be
        // kept beyond the recursion.
        GroupTransform inner;
        inner.enclosing = transform;
        inner.group = slideReadPlacement(*xfrm);
        const SlideXmlNode *chOff = xfrm->child(u"chOff");
        const SlideXmlNode *chExt = xfrm->child(u"chExt");
        inner.childX = slideOffset(slideAttr(chOff, u"x"));
        inner.childY = slideOffset(slideAttr(chOff, u"y"));
        inner.childWidth = slideExtent(slideAttr(chExt, u"cx"));
        inner.childHeight = slideExtent(slideAttr(chExt, u"cy"));
        walk(child, &inner, depth + 1, out);
    }
}

SlideShapeHandle SlideShapeReader::shape(const SlideXmlNode &element,
                                         const GroupTransform *transform)
{
    // When decorations are read, placeholders are left out: on a layout or master they are
    // templates for inheritance, not something to draw.
    const SlideXmlNode *ph = slidePlaceholderOf(element);
    if (ph && m_decoration)
        return nullptr;
    std::optional<QString> type;
    const SlidePlaceholder *layout = nullptr;
    const SlidePlaceholder *master = nullptr;
    if (ph) {
        type = ph->attr(u"type").value_or(QStringLiteral("obj"));
        std::tie(layout, master) = m_inheritance.match(*type, slideInt(ph->attr(u"idx")));
    }
    // Position and size are inherited as a unit from the first of shape, layout and master that
    // has an xfrm. If none does, there is no place to draw the element and it is dropped without a
    // note.
    const SlideXmlNode *xfrm = slideXfrmOf(element);
    if (!xfrm && layout)
        xfrm = slideNode(layout->transform);
    if (!xfrm && master)
        xfrm = slideNode(master->transform);
    if (!xfrm)
        return nullptr;
    // An inherited xfrm goes through the slide's own group transforms exactly like one the shape
    // states itself.
    Placement placed = slideReadPlacement(*xfrm);
    if (transform)
        placed = transform->apply(placed);
    const SlideShapePlacement placement{SlideRect{placed.x, placed.y, placed.width, placed.height},
                                        placed.rotation, placed.flipH, placed.flipV, m_decoration};

    const QStringView name = element.name();
    if (name == u"sp")
        return autoShape(element, placement, type, layout, master);
    if (name == u"cxnSp")
        return connector(element, placement);
    if (name == u"pic")
        return picture(element, placement, layout, master);
    // walk lets through only four kinds besides groups, so what remains here is a graphicFrame.
    return frame(element, placement);
}

SlideShapeHandle SlideShapeReader::autoShape(const SlideXmlNode &element,
                                             const SlideShapePlacement &placement,
                                             const std::optional<QString> &type,
                                             const SlidePlaceholder *layout,
                                             const SlidePlaceholder *master)
{
    const Chain chain = chainOf(element, layout, master);
    const SlideXmlNode *style = styleOf(element, layout, master);

    // Styles are layered from general to specific: defaults, the category style of the master, the
    // master's placeholder, then the layout's. The order of these merges decides which level
    // prevails.
    SlideListStyleHandle listStyle =
        SlideListStyle::merge(m_inheritance.defaultListStyle, m_inheritance.categoryStyle(type));
    if (master)
        listStyle = SlideListStyle::merge(listStyle, master->listStyle);
    if (layout)
        listStyle = SlideListStyle::merge(listStyle, layout->listStyle);
    const SlideBodyPropsHandle bodyProps = SlideBodyProps::merge(
        master ? master->bodyProps : SlideBodyProps::empty(), layout ? layout->bodyProps : nullptr);
    // The theme style of a shape can name a text color in fontRef; it is handed over as a default
    // for the runs.
    SlideRunPropsHandle textDefaults = SlideRunProps::empty();
    if (const SlideXmlNode *fontRef = slideChild(style, u"fontRef")) {
        if (const std::optional<SlideColorRef> color = SlideColorRef::inside(fontRef)) {
            SlideRunProps props;
            props.color = color;
            textDefaults = std::make_shared<const SlideRunProps>(std::move(props));
        }
    }
    // Read before the geometry is known, so that a shape with an unsupported outline still carries
    // its text.
    const SlideTextBodyHandle body =
        readSlideTextBody(element.child(u"txBody"), text(), m_inheritance.styleContext, listStyle,
                          bodyProps, textDefaults);

    const SlideXmlNode *geometry = nullptr;
    // The nearest properties with any geometry decide, and within one element a custom geometry
    // goes before a preset. With none in the chain the shape is a plain rectangle.
    for (const SlideXmlNode *properties : chain) {
        if (const SlideXmlNode *custom = properties->child(u"custGeom")) {
            geometry = custom;
            break;
        }
        if (const SlideXmlNode *preset = properties->child(u"prstGeom")) {
            geometry = preset;
            break;
        }
    }
    SlideGeometry kind = SlideGeometry::rect;
    if (geometry) {
        // A custom geometry gets an empty preset name, which matches no case below and so ends as
        // an unsupported shape. A prstGeom without a prst attribute counts as a rectangle.
        const QString preset = geometry->name() == u"custGeom"
                                   ? QString()
                                   : geometry->attr(u"prst").value_or(QStringLiteral("rect"));
        if (preset == u"rect")
            kind = SlideGeometry::rect;
        else if (preset == u"roundRect")
            kind = SlideGeometry::roundRect;
        else if (preset == u"ellipse")
            kind = SlideGeometry::ellipse;
        else if (preset == u"triangle")
            kind = SlideGeometry::triangle;
        else if (preset == u"line" || preset == u"straightConnector1")
            kind = SlideGeometry::line;
        else
            return std::make_shared<const SlideUnsupportedShape>(placement, QStringLiteral("Shape"),
                                                                 body);
    }
    const double corner =
        kind == SlideGeometry::roundRect ? slideCornerRatio(geometry) : kDefaultCornerRatio;
    // The color fill may come from the whole chain, but the image only from the shape's own spPr:
    // relationship ids belong to the part that contains them, and m_partName names only this one.
    return std::make_shared<const SlideAutoShape>(placement, kind, corner, shapeFill(chain, style),
                                                  imageFill(element.child(u"spPr")),
                                                  line(chain, style), body);
}

// Always a line, whatever preset the connector names, so bent and curved ones become straight too.
// It has no fill or text, and its line comes only from its own properties and style.
SlideShapeHandle SlideShapeReader::connector(const SlideXmlNode &element,
                                             const SlideShapePlacement &placement)
{
    Chain chain;
    if (const SlideXmlNode *own = element.child(u"spPr"))
        chain.push_back(own);
    return std::make_shared<const SlideAutoShape>(placement, SlideGeometry::line,
                                                  kDefaultCornerRatio, std::nullopt, nullptr,
                                                  line(chain, element.child(u"style")), nullptr);
}

SlideShapeHandle SlideShapeReader::picture(const SlideXmlNode &element,
                                           const SlideShapePlacement &placement,
                                           const SlidePlaceholder *layout,
                                           const SlidePlaceholder *master)
{
    const SlideXmlNode *nonVisual = element.child(u"nvPicPr");
    if (const SlideXmlNode *nvPr = slideChild(nonVisual, u"nvPr")) {
        // Media is checked first because such a pic usually carries a poster image as well;
        // returning here shows a labelled box and never asks the context for that image.
        for (const SlideXmlNode &child : nvPr->children()) {
            const QStringView name = child.name();
            if (name == u"videoFile")
                return std::make_shared<const SlideUnsupportedShape>(
                    placement, QStringLiteral("Video"), nullptr);
            if (name == u"audioFile" || name == u"wavAudioFile" || name == u"quickTimeFile")
                return std::make_shared<const SlideUnsupportedShape>(
                    placement, QStringLiteral("Audio"), nullptr);
        }
    }
    QString description =
        slideAttr(slideChild(nonVisual, u"cNvPr"), u"descr").value_or(QString()).trimmed();
    // A blank description gets a generic one, so the picture's description is never empty.
    if (description.isEmpty())
        description = QStringLiteral("Image");
    const SlideXmlNode *blipFill = element.child(u"blipFill");
    const SlideXmlNode *blip = slideChild(blipFill, u"blip");
    SlideImageHandle image =
        m_context.imageFor(m_partName, blip ? blip->relAttr(u"embed") : std::nullopt);

    const Chain chain = chainOf(element, layout, master);
    const SlideXmlNode *style = styleOf(element, layout, master);
    return std::make_shared<const SlidePicture>(placement, std::move(image),
                                                slideCrop(slideChild(blipFill, u"srcRect")),
                                                line(chain, style), std::move(description));
}

SlideShapeHandle SlideShapeReader::frame(const SlideXmlNode &element,
                                         const SlideShapePlacement &placement)
{
    const SlideXmlNode *data = slideChild(element.child(u"graphic"), u"graphicData");
    const QString uri = slideAttr(data, u"uri").value_or(QString());
    if (uri.endsWith(QStringLiteral("/table"))) {
        // data cannot be null here, since a null one gives an empty uri that fails the test above.
        // A table uri without a tbl element falls through to the "Object" label.
        if (const SlideXmlNode *tbl = data->child(u"tbl"))
            return table(*tbl, placement);
    }
    QString label = QStringLiteral("Object");
    if (uri.endsWith(QStringLiteral("/chart")))
        label = QStringLiteral("Chart");
    else if (uri.endsWith(QStringLiteral("/diagram")))
        label = QStringLiteral("Diagram");
    return std::make_shared<const SlideUnsupportedShape>(placement, std::move(label), nullptr);
}

SlideShapeHandle SlideShapeReader::table(const SlideXmlNode &tbl,
                                         const SlideShapePlacement &placement)
{
    const SlideLimits &limits = m_context.limits;
    std::vector<double> columns;
    if (const SlideXmlNode *grid = tbl.child(u"tblGrid")) {
        for (const SlideXmlNode &column : grid->childrenNamed(u"gridCol")) {
            // Surplus grid columns are cut and noted, and rows are held to the same limit below.
            if (std::int64_t(columns.size()) >= limits.maxTableColumns) {
                m_context.notes.addMessage(slideCellsNote());
                break;
            }
            columns.push_back(slideExtent(column.attr(u"w")));
        }
    }
    const SlideListStyleHandle listStyle =
        SlideListStyle::merge(m_inheritance.defaultListStyle, m_inheritance.textStyles.otherStyle);

    struct TakenRow {
        const SlideXmlNode *tr;
        std::vector<const SlideXmlNode *> cells;
    };
    // Rows are chosen in a first pass and built in a second, because the row span limit of a cell
    // depends on how many rows are kept in the end.
    std::vector<TakenRow> taken;
    std::int64_t weightTotal = 0;
    for (const SlideXmlNode &tr : tbl.childrenNamed(u"tr")) {
        TakenRow row{&tr, {}};
        for (const SlideXmlNode &tc : tr.childrenNamed(u"tc")) {
            if (std::int64_t(row.cells.size()) >= limits.maxTableColumns) {
                m_context.notes.addMessage(slideCellsNote());
                break;
            }
            row.cells.push_back(&tc);
        }
        // An empty row still weighs 1, so a table made of countless empty rows runs into the limit
        // as well.
        const std::int64_t weight = std::max<std::int64_t>(1, std::int64_t(row.cells.size()));
        weightTotal += weight;
        // The first row that does not fit ends the table, even if a later one would. With a table
        // limit of 10 and rows of 4 cells, the third row brings the total to 12 and two rows
        // remain. m_tableCells runs across all tables of this reader and grows only for rows that
        // are kept.
        if (weightTotal > limits.maxTableCells || m_tableCells + weight > limits.maxSlideCells) {
            m_context.notes.addMessage(slideCellsNote());
            break;
        }
        m_tableCells += weight;
        taken.push_back(std::move(row));
    }

    std::vector<SlideTableRow> rows;
    rows.reserve(taken.size());
    for (std::size_t i = 0; i < taken.size(); ++i) {
        const TakenRow &row = taken[i];
        // A row may hold more cells than the grid declares, so the wider of the two sets the edge
        // that column spans are cut at.
        const std::int64_t width =
            std::max<std::int64_t>(std::int64_t(columns.size()), std::int64_t(row.cells.size()));
        std::vector<SlideTableCell> cells;
        cells.reserve(row.cells.size());
        // Spans may not reach past the table. In a table 3 wide, the cell at j = 1 may span at
        // most 2 columns, so a gridSpan of 5 becomes 2; in the last kept row the row span limit is
        // 1.
        for (std::size_t j = 0; j < row.cells.size(); ++j)
            cells.push_back(cell(*row.cells[j], listStyle,
                                 std::max<std::int64_t>(1, width - std::int64_t(j)),
                                 std::int64_t(taken.size() - i)));
        rows.emplace_back(slideExtent(row.tr->attr(u"h")), std::move(cells));
    }
    return std::make_shared<const SlideTable>(placement, std::move(columns), std::move(rows));
}

SlideTableCell SlideShapeReader::cell(const SlideXmlNode &tc, const SlideListStyleHandle &listStyle,
                                      std::int64_t columnSpanLimit, std::int64_t rowSpanLimit)
{
    const SlideXmlNode *tcPr = tc.child(u"tcPr");
    // Margins are in points; the fallback applies only when the attribute gives no value, so an
    // explicit 0 is kept.
    const auto margin = [&](QStringView name, double fallback) {
        return SlideRange{0, 4032}.clamp(slideEmuToPt(slideAttr(tcPr, name))).value_or(fallback);
    };
    SlideBodyProps margins;
    margins.left = margin(u"marL", 7.2);
    margins.top = margin(u"marT", 3.6);
    margins.right = margin(u"marR", 7.2);
    margins.bottom = margin(u"marB", 3.6);
    SlideTableCell cell;
    if (const SlideXmlNode *body = tc.child(u"txBody"))
        cell.text = readSlideTextBody(body, text(), m_inheritance.styleContext, listStyle,
                                      std::make_shared<const SlideBodyProps>(margins));
    else
        cell.text = std::make_shared<const SlideTextBody>(std::vector<SlideParagraphHandle>());
    // Only a solid fill is read for cells; anything else leaves the color unset.
    cell.fill = colorIn(slideChild(tcPr, u"solidFill"));
    // A missing span, 0 or a negative one becomes 1. The limit must be at least 1, because
    // std::clamp requires its lower bound not to exceed the upper one.
    const auto span = [&](QStringView name, std::int64_t limit) {
        return int(std::clamp<std::int64_t>(slideInt(tc.attr(name)).value_or(1), 1, limit));
    };
    cell.gridSpan = span(u"gridSpan", columnSpanLimit);
    cell.rowSpan = span(u"rowSpan", rowSpanLimit);
    // A cell covered by a neighbor's span is marked, not removed, so the cells after it keep their
    // column position, on which the span limits are based.
    cell.merged = slideFlag(tc.attr(u"hMerge")).value_or(false) ||
                  slideFlag(tc.attr(u"vMerge")).value_or(false);
    return cell;
}

// Settles the outline of a shape; no value means that no line is drawn. The nearest ln element
// decides alone, and the theme reference in lnRef supplies its color or, without any ln, the whole
// line.
std::optional<SlideLine> SlideShapeReader::line(const Chain &chain, const SlideXmlNode *style)
{
    const SlideXmlNode *lnRef = slideChild(style, u"lnRef");
    const std::optional<std::uint32_t> reference = colorIn(lnRef);
    for (const SlideXmlNode *properties : chain) {
        const SlideXmlNode *ln = properties->child(u"ln");
        if (!ln)
            continue;
        // An explicit noFill ends the search, so a shape can switch off a line that its layout,
        // master or style would give it.
        if (ln->child(u"noFill"))
            return std::nullopt;
        const SlideXmlNode *solid = ln->child(u"solidFill");
        // The reference color steps in only when ln has no solidFill at all. A solidFill whose
        // color cannot be resolved gives no line.
        const std::optional<std::uint32_t> color = solid ? colorIn(solid) : reference;
        if (!color)
            return std::nullopt;
        // A width in EMU, 12700 to the point, so 25400 gives 2 points. Very thin lines are raised
        // to 0.25, and a missing width becomes 0.75.
        const double width =
            SlideRange{0.25, 1584}.clamp(slideEmuToPt(ln->attr(u"w"))).value_or(0.75);
        const std::optional<QString> dash = slideAttr(ln->child(u"prstDash"), u"val");
        // Dash patterns are not told apart: any value other than "solid" simply marks the line as
        // dashed.
        return SlideLine{*color, width, dash && *dash != u"solid"};
    }
    // The index is turned straight into a width: 1, 2 and 3 give 0.5, 1 and 1.5 points. Index 0, a
    // missing one or one above 3 means no line.
    const std::int64_t index = slideInt(slideAttr(lnRef, u"idx")).value_or(0);
    if (index < 1 || index > 3 || !reference)
        return std::nullopt;
    return SlideLine{*reference, 0.5 * double(index), false};
}

std::optional<std::uint32_t> SlideShapeReader::shapeFill(const Chain &chain,
                                                         const SlideXmlNode *style)
{
    // The first properties with any fill settle the matter, even if that fill yields no color. A
    // noFill on the shape therefore hides a solid fill of the layout, and the style is not
    // consulted either.
    for (const SlideXmlNode *properties : chain) {
        if (const SlideXmlNode *fill = slideFirstFill(properties))
            return slideFillColor(*fill, m_inheritance.styleContext);
    }
    const SlideXmlNode *fillRef = slideChild(style, u"fillRef");
    // Index 0 stands for "no fill" in a style reference, so its color is used only from 1 upwards.
    if (fillRef && slideInt(fillRef->attr(u"idx")).value_or(0) >= 1)
        return colorIn(fillRef);
    return std::nullopt;
}

SlideImageHandle SlideShapeReader::imageFill(const SlideXmlNode *shapeProperties)
{
    // Null unless the first fill is an image, which mirrors shapeFill: a solidFill listed before a
    // blipFill wins in both.
    const SlideXmlNode *fill = slideFirstFill(shapeProperties);
    if (!fill || fill->name() != u"blipFill")
        return nullptr;
    const SlideXmlNode *blip = fill->child(u"blip");
    return m_context.imageFor(m_partName, blip ? blip->relAttr(u"embed") : std::nullopt);
}

} // namespace orvo
