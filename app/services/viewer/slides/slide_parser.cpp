/*
 * Turns the bytes of a presentation package into a Presentation. Control runs from parsePptx to
 * slideParsePackage, which finds the main part, gathers the slide parts in list order and hands
 * them one by one to slideRead. One SlideParseContext carries the package, the limits, the notes
 * on losses and the running count of note characters through the whole parse, and one SlideParts
 * shares layouts, masters and themes between slides. Faults of the package or main part end the
 * parse, while a fault inside a slide costs that slide or less. The job functions at the end run
 * the same parse on a worker.
 */
#include "services/viewer/slides/slide_parser.h"

#include "services/viewer/package/office_package.h"
#include "services/viewer/package/office_package_rejected.h"
#include "services/viewer/slides/slide_context.h"
#include "services/viewer/slides/slide_parts.h"
#include "services/viewer/slides/slide_shapes.h"
#include "services/viewer/slides/slide_values.h"

#include <algorithm>

namespace orvo {

namespace {

// Shared by two losses, a list entry that leads to no slide part and a slide part that fails to
// read, so that both give the same sentence.
const QString &slidesUnreadNote()
{
    static const QString note = QStringLiteral("Some slides could not be read");
    return note;
}

const QString &slidesNotesNote()
{
    static const QString note = QStringLiteral("Some speaker notes are not shown");
    return note;
}

// Tries the usual path first, then walks the package's root relationships in order and takes the
// first internal target whose name ends in "presentation.xml". The caller treats nullopt as not
// being a presentation at all.
std::optional<QString> slideMainPart(OfficePackage &package)
{
    const QString standard = QStringLiteral("ppt/presentation.xml");
    if (package.has(standard))
        return standard;
    try {
        const OfficeRelationshipMaps root = package.relationshipMaps(QString());
        for (const QString &id : root.internalOrder) {
            const QString target = root.internal.value(id);
            if (target.endsWith(QStringLiteral("presentation.xml")))
                return target;
        }
    } catch (const OfficePackageRejected &) {
        // Unreadable root relationships name no main part.
    }
    return std::nullopt;
}

// The slide size in points. Both sides must be present and above zero, otherwise the pair falls
// back to 960 by 540 together, so a good width is never mixed with a default height. Each side is
// clamped on its own: 5000 by 300 becomes 4032 by 300.
std::pair<double, double> slideSize(const SlideXmlNode &root)
{
    const SlideXmlNode *size = root.child(u"sldSz");
    const std::optional<double> width = size ? slideEmuToPt(size->attr(u"cx")) : std::nullopt;
    const std::optional<double> height = size ? slideEmuToPt(size->attr(u"cy")) : std::nullopt;
    if (width && height && *width > 0 && *height > 0)
        return {std::clamp(*width, 1.0, 4032.0), std::clamp(*height, 1.0, 4032.0)};
    return {960, 540};
}

// The target of an id list entry when it is a slide XML part in `folder`.
std::optional<QString> slideListTarget(SlideParseContext &context, const QString &main,
                                       const SlideXmlNode &entry, const QString &folder)
{
    const std::optional<QString> id = entry.relAttr(u"id");
    if (!id)
        return std::nullopt;
    // Relationship ids are local to the part that holds them, so the id is looked up among those
    // of the main part.
    const std::optional<QString> target = context.relationshipTarget(main, *id);
    if (!target || !isSlideXmlPart(*target) || slidePartFolder(*target) != folder)
        return std::nullopt;
    return target;
}

// The outcome of the background search; the defaults mean opaque white without a picture.
struct SlideBackground {
    std::uint32_t color = 0xFFFFFFFF;
    SlideImageHandle image;
};

struct SlideBackgroundCandidate {
    // Null when the part has no background; otherwise it points into a tree that must outlive the
    // search.
    const SlideXmlNode *bg;
    // The part that `bg` came from, needed to resolve the picture's relationship id.
    QString partName;
};

// The candidates come in order of priority, and the first one whose `bg` holds a bgRef or bgPr
// decides. A null `bg`, or one with neither child, passes the choice on to the next. Colours are
// resolved with the slide's own style, even for a background taken from the layout or master.
SlideBackground slideBackground(SlideParseContext &context, const SlideStyleContext &style,
                                const std::vector<SlideBackgroundCandidate> &candidates)
{
    for (const SlideBackgroundCandidate &candidate : candidates) {
        if (!candidate.bg)
            continue;
        // A reference yields just its colour, white if that cannot be resolved.
        if (const SlideXmlNode *reference = candidate.bg->child(u"bgRef"))
            return {style.color(SlideColorRef::inside(reference)).value_or(0xFFFFFFFF), nullptr};
        const SlideXmlNode *properties = candidate.bg->child(u"bgPr");
        if (!properties)
            continue;
        // The first fill recognised wins and other children are skipped over. Gradients and
        // patterns are reduced to a single colour by slideFillColor.
        for (const SlideXmlNode &fill : properties->children()) {
            const QStringView name = fill.name();
            if (name == u"solidFill" || name == u"gradFill" || name == u"pattFill")
                return {slideFillColor(fill, style).value_or(0xFFFFFFFF), nullptr};
            if (name == u"blipFill") {
                const SlideXmlNode *blip = fill.child(u"blip");
                // White stays as the colour beside the picture. The id is resolved against the
                // candidate's part, because a picture inherited from a master is listed in the
                // master's relationships, not the slide's.
                return {0xFFFFFFFF,
                        context.imageFor(candidate.partName,
                                         blip ? blip->relAttr(u"embed") : std::nullopt)};
            }
            if (name == u"noFill")
                return {};
        }
        // Properties without a known fill still end the search with plain white, so the layout and
        // master are not consulted.
        return {};
    }
    return {};
}

// Walks groups recursively and gathers the text bodies of placeholders typed "body" in document
// order. A shape without a text body adds a null, which slideNotes skips. The pointers lead into
// `tree`, so it must stay alive while they are used.
void slideCollectNoteBodies(const SlideXmlNode &tree, std::vector<const SlideXmlNode *> &bodies)
{
    for (const SlideXmlNode &child : tree.children()) {
        if (child.name() == u"grpSp") {
            slideCollectNoteBodies(child, bodies);
            continue;
        }
        if (child.name() != u"sp")
            continue;
        const SlideXmlNode *nonVisual = child.child(u"nvSpPr");
        const SlideXmlNode *nvPr = nonVisual ? nonVisual->child(u"nvPr") : nullptr;
        const SlideXmlNode *ph = nvPr ? nvPr->child(u"ph") : nullptr;
        if (ph && ph->attr(u"type") == QStringLiteral("body"))
            bodies.push_back(child.child(u"txBody"));
    }
}

// Joins the text of runs and fields and turns line breaks into newlines; other children add
// nothing.
QString slideNoteParagraph(const SlideXmlNode &p)
{
    QString text;
    for (const SlideXmlNode &child : p.children()) {
        const QStringView name = child.name();
        if (name == u"r" || name == u"fld") {
            if (const SlideXmlNode *t = child.child(u"t"))
                text += t->text();
        } else if (name == u"br") {
            text += u'\n';
        }
    }
    return text;
}

// Reads one slide's speaker notes as a list of paragraphs, bounded by a limit per slide and one
// for the whole presentation. The latter works through context.notesCharacters, which must grow by
// exactly what is kept.
std::vector<QString> slideNotes(SlideParseContext &context, const QString &slidePart)
{
    const std::optional<QString> part =
        context.relatedPart(slidePart, QStringLiteral("notesSlides"));
    if (!part)
        return {};
    std::optional<SlideXmlNode> root;
    // Caught here so that unreadable notes cost just the notes. Left to slideParsePackage, the
    // exception would replace the whole slide with an empty one.
    try {
        root = context.xml(*part);
    } catch (const OfficePackageRejected &) {
        context.notes.addMessage(slidesNotesNote());
        return {};
    }
    const SlideXmlNode *tree = slideShapeTree(*root);
    if (!tree)
        return {};
    const SlideLimits &limits = context.limits;
    // The smaller of the slide's limit and what the presentation has left, never below zero. With
    // limits of 100 and 1000 and 950 characters used, 50 remain.
    std::int64_t allowance = std::max<std::int64_t>(
        0, std::min(limits.maxNotesPerSlide, limits.maxNotesCharacters - context.notesCharacters));
    std::vector<const SlideXmlNode *> bodies;
    slideCollectNoteBodies(*tree, bodies);
    std::vector<QString> notes;
    for (const SlideXmlNode *body : bodies) {
        if (!body)
            continue;
        for (const SlideXmlNode &p : body->childrenNamed(u"p")) {
            QString text = slideNoteParagraph(p);
            if (text.size() <= allowance) {
                allowance -= text.size();
                context.notesCharacters += text.size();
                notes.push_back(std::move(text));
                continue;
            }
            qsizetype kept = qsizetype(allowance);
            // Cutting between the two halves of a surrogate pair would leave a broken character,
            // so the cut moves back by one. With an allowance of 5 and a pair at indexes 4 and 5,
            // 4 units are kept.
            if (kept > 0 && text[kept - 1].isHighSurrogate())
                --kept;
            text.truncate(kept);
            context.notesCharacters += kept;
            if (!text.isEmpty())
                notes.push_back(std::move(text));
            context.notes.addMessage(slidesNotesNote());
            return notes;
        }
    }
    return notes;
}

// Builds one slide by resolving its layout, then the master, then what it inherits from both, and
// reading its own shapes last. Throws OfficePackageRejected when the slide's own XML cannot be
// read; a missing layout or master merely leaves defaults in place.
SlideHandle slideRead(SlideParseContext &context, SlideParts &parts, const QString &part)
{
    const SlideXmlNode root = context.xml(part);
    const std::optional<QString> layoutPart =
        context.relatedPart(part, QStringLiteral("slideLayouts"));
    const SlideLayoutHandle layout = layoutPart ? parts.layout(*layoutPart) : nullptr;
    // Without a layout, or with one that names no master, this gives the presentation's default
    // master.
    const std::optional<QString> masterPart =
        parts.masterName(layout ? layout->masterPart : std::nullopt);
    const SlideMasterHandle master = masterPart ? parts.master(*masterPart) : nullptr;

    // The nearest colour map wins: the slide's override, the layout's override, the master's map,
    // then the default.
    std::optional<SlideColorMap> map = SlideColorMap::parse(root.child(u"clrMapOvr"));
    if (!map && layout)
        map = layout->colorMapOverride;
    if (!map && master)
        map = master->colorMap;
    SlideInheritance inheritance;
    inheritance.styleContext =
        SlideStyleContext(master ? master->theme : SlideTheme::defaultTheme(),
                          map ? *map : SlideColorMap::defaultMap());
    inheritance.defaultListStyle = parts.defaultListStyle();
    inheritance.textStyles = master ? master->textStyles : SlideTextStyles::empty();
    if (layout)
        inheritance.layoutPlaceholders = layout->placeholders;
    if (master)
        inheritance.masterPlaceholders = master->placeholders;

    const SlideXmlNode *cSld = root.child(u"cSld");
    const SlideXmlNode *tree = cSld ? cSld->child(u"spTree") : nullptr;
    // Slide before layout before master, the priority slideBackground expects. The pointers stay
    // valid because `root`, `layout` and `master` live until the end of this function.
    std::vector<SlideBackgroundCandidate> candidates{{cSld ? cSld->child(u"bg") : nullptr, part}};
    if (layout && layout->background)
        candidates.push_back({&*layout->background, *layoutPart});
    if (master && master->background)
        candidates.push_back({&*master->background, *masterPart});
    const SlideBackground background =
        slideBackground(context, inheritance.styleContext, candidates);

    const std::optional<QString> showMaster = root.attr(u"showMasterSp");
    // A missing attribute shows the inherited shapes.
    const bool showsMasterShapes = !showMaster || slideFlag(showMaster).value_or(false);
    std::vector<const SlideDecorations *> decorations;
    // Master shapes need the consent of both slide and layout, layout shapes that of the slide
    // alone. The master's set goes first, so it precedes the layout's in the final shape list.
    if (master && showsMasterShapes && (!layout || layout->showMasterShapes))
        decorations.push_back(&master->decorations);
    if (layout && showsMasterShapes)
        decorations.push_back(&layout->decorations);

    std::vector<SlideShapeHandle> own;
    if (tree)
        own = SlideShapeReader(context, part, inheritance, false).read(*tree);
    std::vector<SlideShapeHandle> shapes = slideShapesWithDecorations(context, decorations, own);

    std::vector<QString> notes = slideNotes(context, part);
    const std::optional<QString> show = root.attr(u"show");
    // A slide without the attribute is visible. A hidden slide is still read and keeps its place
    // in the list, marked by this flag.
    const bool hidden = show && !slideFlag(show).value_or(false);
    return std::make_shared<const Slide>(std::move(shapes), background.color, background.image,
                                         std::move(notes), hidden);
}

// Throws SlideRejected for its own refusals and lets OfficePackageRejected from the package or
// main part through for parsePptx to convert.
Presentation slideParsePackage(const QByteArray &bytes)
{
    SlideParseContext context(OfficePackage::open(bytes, pptxLimits));
    const std::optional<QString> main = slideMainPart(context.package());
    if (!main)
        throw SlideRejected(QStringLiteral("This file is not a PowerPoint presentation."));
    const SlideXmlNode root = context.xml(*main);
    const auto [width, height] = slideSize(root);
    SlideListStyleHandle defaultListStyle = SlideListStyle::parse(root.child(u"defaultTextStyle"));

    const SlideXmlNode *list = root.child(u"sldIdLst");
    if (!list || list->childrenNamed(u"sldId").begin() == list->childrenNamed(u"sldId").end())
        throw SlideRejected(QStringLiteral("This presentation has no slides."));
    std::vector<QString> slideParts;
    // An entry without a usable target is dropped with a note and takes no place in the result,
    // unlike a slide that fails to read later on.
    for (const SlideXmlNode &entry : list->childrenNamed(u"sldId")) {
        if (const std::optional<QString> target =
                slideListTarget(context, *main, entry, QStringLiteral("slides")))
            slideParts.push_back(*target);
        else
            context.notes.addMessage(slidesUnreadNote());
    }
    if (slideParts.empty())
        throw SlideRejected(QStringLiteral("This presentation could not be read."));
    const QString slidesNoun = QStringLiteral("slides");
    const std::size_t maxSlides = std::size_t(context.limits.maxSlides);
    // Cut before reading, so that slides beyond the limit cost no parsing.
    if (slideParts.size() > maxSlides) {
        slideParts.resize(maxSlides);
        context.notes.setCount(std::int64_t(maxSlides), slidesNoun);
    }

    std::optional<QString> defaultMaster;
    // The first master entry that resolves serves slides whose layout names none.
    if (const SlideXmlNode *masters = root.child(u"sldMasterIdLst")) {
        for (const SlideXmlNode &entry : masters->childrenNamed(u"sldMasterId")) {
            defaultMaster = slideListTarget(context, *main, entry, QStringLiteral("slideMasters"));
            if (defaultMaster)
                break;
        }
    }
    // One cache for all slides: a layout used by many of them is read once.
    SlideParts parts(context, std::move(defaultListStyle), defaultMaster);

    std::vector<SlideHandle> slides;
    slides.reserve(slideParts.size());
    for (const QString &part : slideParts) {
        // With the XML budget gone no further slide is started, and the note gives the number of
        // slides finished.
        if (context.xmlBudgetSpent()) {
            context.notes.setCount(std::int64_t(slides.size()), slidesNoun);
            break;
        }
        try {
            slides.push_back(slideRead(context, parts, part));
        } catch (const OfficePackageRejected &) {
            // The budget may also run out in the middle of a slide. That slide is left out: if it
            // happens in the fifth, four are kept and the count says 4.
            if (context.xmlBudgetSpent()) {
                context.notes.setCount(std::int64_t(slides.size()), slidesNoun);
                break;
            }
            context.notes.addMessage(slidesUnreadNote());
            // An empty slide stands in for the damaged one, so the slides after it keep their
            // positions.
            slides.push_back(std::make_shared<const Slide>());
        }
    }
    // The note is taken last, since reading slides, layouts and masters adds to it.
    return Presentation(width, height, std::move(slides), context.notes.note());
}

} // namespace

// Converts the package reader's exception and keeps its message, so callers have one exception
// type to handle for a rejected file.
Presentation parsePptx(const QByteArray &bytes)
{
    try {
        return slideParsePackage(bytes);
    } catch (const OfficePackageRejected &rejected) {
        throw SlideRejected(rejected.message());
    }
}

ViewerParseJob<PresentationHandle> startSlideParseJob(QByteArray bytes, Clock &clock)
{
    return startSlideParseJob(parsePptx, std::move(bytes), clock);
}

ViewerParseJob<PresentationHandle>
startSlideParseJob(std::function<Presentation(const QByteArray &)> parse, QByteArray bytes,
                   Clock &clock)
{
    // Moves the parsed presentation into a shared constant object, so passing the result on copies
    // a pointer and not the slides.
    auto worker = [parse = std::move(parse)](const QByteArray &input) -> PresentationHandle {
        return std::make_shared<const Presentation>(parse(input));
    };
    // The small lambda builds the job's failures as SlideRejected, the type parsePptx throws too.
    return startViewerParseJob<PresentationHandle>(
        std::move(worker), std::move(bytes), QStringLiteral("slide-parse"),
        QStringLiteral("This presentation could not be read."),
        [](const QString &sentence) { return SlideRejected(sentence); },
        QStringLiteral("This presentation is too complex to preview"), clock);
}

} // namespace orvo
