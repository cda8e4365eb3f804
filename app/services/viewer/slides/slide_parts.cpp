/*
 * Reads layouts, masters and themes once each and measures how much content a slide would carry.
 * SlideParts caches parts by name: a layout leads to its master, a master to its theme, and their
 * shapes become decorations with their work already counted. slideShapesWithDecorations then joins
 * those decorations with a slide's own shapes within the limits. Parts that cannot be read are
 * replaced by plainer results, which are cached as well, and the loss is noted in the shared
 * context.
 */
#include "services/viewer/slides/slide_parts.h"

#include "services/viewer/package/office_package_rejected.h"
#include "services/viewer/slides/slide_context.h"
#include "services/viewer/slides/slide_values.h"

namespace orvo {

namespace {

// A shape or cell without text costs nothing here; the shape itself is counted in ofShape.
SlideWork slideBodyWork(const SlideTextBody *body)
{
    SlideWork work;
    if (!body)
        return work;
    for (const SlideParagraphHandle &paragraph : *body->paragraphs) {
        ++work.paragraphs;
        work.runs += std::int64_t(paragraph->runs->size());
        work.characters += paragraph->text.size();
    }
    return work;
}

// Returns a copy, because the parsed tree is gone once readMaster or readLayout returns while the
// cached background lives on.
std::optional<SlideXmlNode> slideBackgroundOf(const SlideXmlNode &root)
{
    const SlideXmlNode *cSld = root.child(u"cSld");
    const SlideXmlNode *bg = cSld ? cSld->child(u"bg") : nullptr;
    return bg ? std::optional<SlideXmlNode>(*bg) : std::nullopt;
}

} // namespace

// Null when either level is missing. The result points into `root` and must not outlive it.
const SlideXmlNode *slideShapeTree(const SlideXmlNode &root)
{
    const SlideXmlNode *cSld = root.child(u"cSld");
    return cSld ? cSld->child(u"spTree") : nullptr;
}

// ---- work

SlideWork SlideWork::ofShape(const SlideShape &shape)
{
    SlideWork work;
    switch (shape.kind()) {
    case SlideShapeKind::autoShape:
        work = slideBodyWork(static_cast<const SlideAutoShape &>(shape).text.get());
        break;
    case SlideShapeKind::unsupported:
        work = slideBodyWork(static_cast<const SlideUnsupportedShape &>(shape).text.get());
        break;
    case SlideShapeKind::table:
        for (const SlideTableRow &row : *static_cast<const SlideTable &>(shape).rows) {
            // A row without cells counts as one, so that empty rows use up the limit too. Rows of
            // 2, 0 and 4 cells count as 2 + 1 + 4 = 7.
            work.cells += std::max<std::int64_t>(1, std::int64_t(row.cells->size()));
            for (const SlideTableCell &cell : *row.cells)
                work += slideBodyWork(cell.text.get());
        }
        break;
    case SlideShapeKind::picture:
        break;
    }
    // Set after the switch, because the text cases assign the whole of `work` and would wipe an
    // earlier count.
    work.shapes = 1;
    return work;
}

SlideWork SlideWork::ofShapes(const std::vector<SlideShapeHandle> &shapes)
{
    SlideWork work;
    for (const SlideShapeHandle &shape : shapes)
        work += ofShape(*shape);
    return work;
}

SlideWork SlideWork::operator+(const SlideWork &other) const
{
    SlideWork sum = *this;
    sum += other;
    return sum;
}

SlideWork &SlideWork::operator+=(const SlideWork &other)
{
    shapes += other.shapes;
    paragraphs += other.paragraphs;
    runs += other.runs;
    characters += other.characters;
    cells += other.cells;
    return *this;
}

// The limits are inclusive, and exceeding a single one is enough to fail.
bool SlideWork::fits() const
{
    const SlideLimits &limits = slideLimits;
    return shapes <= limits.maxSlideShapes && paragraphs <= limits.maxSlideParagraphs &&
           runs <= limits.maxSlideRuns && characters <= limits.maxSlideCharacters &&
           cells <= limits.maxSlideCells;
}

// One shared empty set for parts without a shape tree, created on first use.
const SlideDecorations &SlideDecorations::none()
{
    static const SlideDecorations nothing;
    return nothing;
}

std::vector<SlideShapeHandle>
slideShapesWithDecorations(SlideParseContext &context,
                           const std::vector<const SlideDecorations *> &decorations,
                           const std::vector<SlideShapeHandle> &own)
{
    // The slide's own shapes are counted first, so decorations get just the room these leave.
    const SlideWork ownWork = SlideWork::ofShapes(own);
    SlideWork total = ownWork;
    std::size_t count = own.size();
    for (const SlideDecorations *set : decorations) {
        total += set->work;
        count += set->shapes->size();
    }
    std::vector<SlideShapeHandle> shapes;
    // The usual case: the sums stored with each set settle the question without visiting the
    // decorations one by one.
    if (total.fits()) {
        shapes.reserve(count);
        for (const SlideDecorations *set : decorations)
            shapes.insert(shapes.end(), set->shapes->begin(), set->shapes->end());
        shapes.insert(shapes.end(), own.begin(), own.end());
        return shapes;
    }
    context.notes.addMessage(QStringLiteral("Some slide content is not shown"));
    // Adds decorations one at a time on top of the slide's own work and stops at the first that
    // does not fit, even if a later one would. With a limit of 10 shapes, 7 own, 2 from the master
    // and 4 from the layout, both master shapes and one layout shape are kept.
    SlideWork work = ownWork;
    bool full = false;
    for (const SlideDecorations *set : decorations) {
        for (const SlideShapeHandle &shape : *set->shapes) {
            work += SlideWork::ofShape(*shape);
            if (!work.fits()) {
                full = true;
                break;
            }
            shapes.push_back(shape);
        }
        if (full)
            break;
    }
    // The slide's own shapes are appended in full, whatever the decorations took, and stay behind
    // them in the list as in the normal case.
    shapes.insert(shapes.end(), own.begin(), own.end());
    return shapes;
}

// ---- the part cache

SlideParts::SlideParts(SlideParseContext &context, SlideListStyleHandle defaultListStyle,
                       std::optional<QString> defaultMaster)
    : m_context(context), m_defaultListStyle(std::move(defaultListStyle)),
      m_defaultMaster(std::move(defaultMaster))
{}

// A null from a failed read is cached too, so a broken master is not parsed again for each slide
// that uses it.
SlideMasterHandle SlideParts::master(const QString &name)
{
    const auto found = m_masters.constFind(name);
    if (found != m_masters.cend())
        return *found;
    SlideMasterHandle master = readMaster(name);
    m_masters.insert(name, master);
    return master;
}

// Reading a layout can also load its master into m_masters. A layout that fails is cached as a
// bare one, so the result is not null.
SlideLayoutHandle SlideParts::layout(const QString &name)
{
    const auto found = m_layouts.constFind(name);
    if (found != m_layouts.cend())
        return *found;
    SlideLayoutHandle layout = readLayout(name);
    m_layouts.insert(name, layout);
    return layout;
}

// Kept apart from masterOf because slideRead needs the name itself to resolve pictures in the
// master's background.
std::optional<QString> SlideParts::masterName(const std::optional<QString> &name) const
{
    return name ? name : m_defaultMaster;
}

SlideMasterHandle SlideParts::masterOf(const std::optional<QString> &name)
{
    const std::optional<QString> chosen = masterName(name);
    return chosen ? master(*chosen) : nullptr;
}

// Theme, colour map and text styles must be filled in before the decorations, which are read with
// them. A failure gives null, and slides then fall back to the default theme, colour map and empty
// text styles.
SlideMasterHandle SlideParts::readMaster(const QString &name)
{
    try {
        const SlideXmlNode root = m_context.xml(name);
        auto master = std::make_shared<SlideMaster>();
        if (const std::optional<QString> themePart =
                m_context.relatedPart(name, QStringLiteral("theme")))
            master->theme = theme(*themePart);
        const SlideXmlNode *tree = slideShapeTree(root);
        // Without a readable map the one the new master starts with stays in place.
        if (std::optional<SlideColorMap> map = SlideColorMap::parse(root.child(u"clrMap")))
            master->colorMap = std::move(*map);
        master->textStyles = SlideTextStyles::parse(root.child(u"txStyles"));
        master->placeholders =
            std::make_shared<const SlidePlaceholders>(SlidePlaceholder::collect(tree));
        master->decorations =
            decorations(tree, name, master->theme, master->colorMap, master->textStyles);
        master->background = slideBackgroundOf(root);
        return master;
    } catch (const OfficePackageRejected &) {
        degrade(QStringLiteral("Some slide masters are not shown"));
        return nullptr;
    }
}

// Gives a usable layout even on failure: a bare one that still names its master, so that slides
// keep the master's theme, styles and shapes.
SlideLayoutHandle SlideParts::readLayout(const QString &name)
{
    // Found first, so that a layout that cannot be read still leads to its master.
    const std::optional<QString> masterPart =
        m_context.relatedPart(name, QStringLiteral("slideMasters"));
    try {
        const SlideXmlNode root = m_context.xml(name);
        auto layout = std::make_shared<SlideLayout>();
        layout->masterPart = masterPart;
        const SlideXmlNode *tree = slideShapeTree(root);
        layout->colorMapOverride = SlideColorMap::parse(root.child(u"clrMapOvr"));
        // A master that cannot be read comes back as null and does not make the layout fail.
        const SlideMasterHandle master = masterOf(masterPart);
        layout->placeholders =
            std::make_shared<const SlidePlaceholders>(SlidePlaceholder::collect(tree));
        // The layout's override goes before the master's map. Decorations are built once per
        // layout and shared, so an override on a single slide does not recolour them.
        const SlideColorMap &map = layout->colorMapOverride ? *layout->colorMapOverride
                                   : master                 ? master->colorMap
                                                            : SlideColorMap::defaultMap();
        layout->decorations =
            decorations(tree, name, master ? master->theme : SlideTheme::defaultTheme(), map,
                        master ? master->textStyles : SlideTextStyles::empty());
        layout->background = slideBackgroundOf(root);
        // A missing or unreadable flag counts as showing the master's shapes.
        layout->showMasterShapes = slideFlag(root.attr(u"showMasterSp")).value_or(true);
        return layout;
    } catch (const OfficePackageRejected &) {
        degrade(QStringLiteral("Some slide layouts are not shown"));
        auto layout = std::make_shared<SlideLayout>();
        layout->masterPart = masterPart;
        return layout;
    }
}

// Falls back to the default theme when the part cannot be read, and caches that as well, so
// masters sharing the part do not try it again.
SlideTheme SlideParts::theme(const QString &name)
{
    const auto found = m_themes.constFind(name);
    if (found != m_themes.cend())
        return *found;
    SlideTheme theme = SlideTheme::defaultTheme();
    try {
        theme = SlideTheme::parse(m_context.xml(name));
    } catch (const OfficePackageRejected &) {
        degrade(QStringLiteral("Theme colours and fonts are not shown"));
    }
    m_themes.insert(name, theme);
    return theme;
}

void SlideParts::degrade(const QString &message)
{
    // Once the event budget is spent, the count of slides shown stands for every later loss.
    if (!m_context.xmlBudgetSpent())
        m_context.notes.addMessage(message);
}

// Reads the shapes of a layout or master into a frozen list that slides can share. No placeholders
// are handed to the reader, so these shapes inherit from the list and text styles alone.
SlideDecorations SlideParts::decorations(const SlideXmlNode *tree, const QString &partName,
                                         const SlideTheme &theme, const SlideColorMap &colorMap,
                                         const SlideTextStyles &textStyles)
{
    if (!tree)
        return SlideDecorations::none();
    SlideInheritance inheritance;
    inheritance.styleContext = SlideStyleContext(theme, colorMap);
    inheritance.defaultListStyle = m_defaultListStyle;
    inheritance.textStyles = textStyles;
    SlideShapeReader reader(m_context, partName, inheritance, true);
    std::vector<SlideShapeHandle> shapes = reader.read(*tree);
    SlideDecorations decorations;
    // Counted before the next line moves the shapes away. The sum lets slideShapesWithDecorations
    // check the limits without counting again for each slide.
    decorations.work = SlideWork::ofShapes(shapes);
    decorations.shapes = freezeOfficeList(std::move(shapes));
    return decorations;
}

} // namespace orvo
