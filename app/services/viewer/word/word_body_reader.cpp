/*
 * Turns the XML of a Word document or story into display blocks in one pass. For each event,
 * handle keeps a stack of open elements; start and end open and close paragraphs, runs, tables,
 * drawings and boxes, and addText feeds the open paragraph. A finished paragraph goes through
 * emitParagraph into whatever sink names: the open container, the story or the current sheet.
 * WordParseContext is shared with nested boxes and holds limits, counters, caches and notes; once
 * it is stopped, the event loop ends and whatever is open is closed and kept as far as the limits
 * allow.
 */
#include "services/viewer/word/word_body_reader.h"

#include "core/text.h"
#include "services/viewer/package/office_package_rejected.h"
#include "services/viewer/package/office_xml.h"
#include "services/viewer/slides/slide_values.h"
#include "services/viewer/word/word_body_state.h"
#include "services/viewer/word/word_images.h"

#include <algorithm>
#include <array>

namespace orvo {

namespace {

const XmlBudget kWordBodyBudget{8'000'000, 128, 8'000'000, 262'144};
const XmlBudget kWordStoryBudget{400'000, 128, 400'000, 262'144};

// Stands for one non-text inline in a paragraph's text. It is one unit long, as such an inline is
// in WordPara's count, so text and count stay in step.
constexpr char16_t kWordObjectUnit = 0xFFFC;

// The names the reader acts on; every other element is `other`.
const std::vector<std::pair<QStringView, WordTag>> &wordTagTable()
{
    // Sorted once, at the first use, because wordTagOf searches it by halves. The list above the
    // sort may therefore stand in any order.
    static const auto table = [] {
        std::vector<std::pair<QStringView, WordTag>> names = {
            {u"AlternateContent", WordTag::AlternateContent},
            {u"Choice", WordTag::Choice},
            {u"Fallback", WordTag::Fallback},
            {u"anchor", WordTag::anchor},
            {u"body", WordTag::body},
            {u"inline", WordTag::inlineDrawing},
            {u"br", WordTag::br},
            {u"commentReference", WordTag::commentReference},
            {u"cr", WordTag::cr},
            {u"del", WordTag::del},
            {u"delText", WordTag::delText},
            {u"drawing", WordTag::drawing},
            {u"fldChar", WordTag::fldChar},
            {u"footerReference", WordTag::footerReference},
            {u"footnote", WordTag::footnote},
            {u"footnoteRef", WordTag::footnoteRef},
            {u"footnoteReference", WordTag::footnoteReference},
            {u"footnotes", WordTag::footnotes},
            {u"gridCol", WordTag::gridCol},
            {u"headerReference", WordTag::headerReference},
            {u"hyperlink", WordTag::hyperlink},
            {u"instrText", WordTag::instrText},
            {u"moveFrom", WordTag::moveFrom},
            {u"noBreakHyphen", WordTag::noBreakHyphen},
            {u"numPr", WordTag::numPr},
            {u"numberingChange", WordTag::numberingChange},
            {u"object", WordTag::object},
            {u"p", WordTag::p},
            {u"pPr", WordTag::pPr},
            {u"pPrChange", WordTag::pPrChange},
            {u"pgMar", WordTag::pgMar},
            {u"pgSz", WordTag::pgSz},
            {u"pict", WordTag::pict},
            {u"r", WordTag::r},
            {u"rPr", WordTag::rPr},
            {u"rPrChange", WordTag::rPrChange},
            {u"sdtPr", WordTag::sdtPr},
            {u"sectPr", WordTag::sectPr},
            {u"sectPrChange", WordTag::sectPrChange},
            {u"softHyphen", WordTag::softHyphen},
            {u"sym", WordTag::sym},
            {u"t", WordTag::t},
            {u"tab", WordTag::tab},
            {u"tbl", WordTag::tbl},
            {u"tblBorders", WordTag::tblBorders},
            {u"tblCellMar", WordTag::tblCellMar},
            {u"tblGrid", WordTag::tblGrid},
            {u"tblPr", WordTag::tblPr},
            {u"tblPrChange", WordTag::tblPrChange},
            {u"tc", WordTag::tc},
            {u"tcBorders", WordTag::tcBorders},
            {u"tcPr", WordTag::tcPr},
            {u"tcPrChange", WordTag::tcPrChange},
            {u"tr", WordTag::tr},
            {u"trPr", WordTag::trPr},
            {u"trPrChange", WordTag::trPrChange},
            {u"txbxContent", WordTag::txbxContent},
            {u"type", WordTag::type},
        };
        std::sort(names.begin(), names.end(),
                  [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
        return names;
    }();
    return table;
}

// These elements are dropped with all they contain. A moveFrom has to go whole because its runs
// hold ordinary text that appears again at the move's target; the Change elements hold superseded
// formatting.
bool isWordSkippedTag(WordTag tag)
{
    switch (tag) {
    case WordTag::del:
    case WordTag::moveFrom:
    case WordTag::delText:
    case WordTag::instrText:
    case WordTag::sdtPr:
    case WordTag::Fallback:
    case WordTag::pPrChange:
    case WordTag::rPrChange:
    case WordTag::sectPrChange:
    case WordTag::tblPrChange:
    case WordTag::trPrChange:
    case WordTag::tcPrChange:
    case WordTag::numberingChange:
    case WordTag::commentReference:
    case WordTag::object:
        return true;
    default:
        return false;
    }
}

bool isWordHighSurrogate(QChar c)
{
    return c.isHighSurrogate();
}

// `text` cut to `units`, one shorter when the last kept unit is a high surrogate.
QString wordCut(const QString &text, qsizetype units)
{
    if (units >= text.size())
        return text;
    // Cutting "a" plus an emoji to 2 units would keep half of the pair, so 1 unit is kept. `units`
    // must not be negative.
    if (units > 0 && isWordHighSurrogate(text[units - 1]))
        --units;
    return text.left(units);
}

// A symbol's character, when it is one that may be shown: not a symbol font's private
// character, and no control character that would reach copied text.
std::optional<char32_t> wordSymbolCharacter(const std::optional<QStringView> &code)
{
    if (!code)
        return std::nullopt;
    const QStringView hex = code->trimmed();
    // Eight hex digits fill the 32 bits of `value` exactly, so the loop below cannot overflow.
    if (hex.isEmpty() || hex.size() > 8)
        return std::nullopt;
    char32_t value = 0;
    for (const QChar c : hex) {
        const char16_t u = c.unicode();
        int digit = -1;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + char32_t(digit);
    }
    // "2022" gives a bullet. "F0B7" lies in the private range E000 to F8FF, where the glyph
    // depends on the symbol font, and gives none; so do zero and lone surrogates.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ||
        (value >= 0xE000 && value <= 0xF8FF) || text::isControl(value))
        return std::nullopt;
    return value;
}

} // namespace

WordTag wordTagOf(QStringView name)
{
    const auto &table = wordTagTable();
    // The search finds the first name not less than the key, so equality must still be checked:
    // "tabs" lands on "tbl" and becomes `other`. The namespace prefix plays no part, as callers
    // pass local names.
    const auto found =
        std::lower_bound(table.begin(), table.end(), name, [](const auto &entry, QStringView key) {
            return entry.first.compare(key) < 0;
        });
    return found != table.end() && found->first == name ? found->second : WordTag::other;
}

QStringView wordTagName(WordTag tag)
{
    // The reverse lookup is a plain scan. The view returned points at a string literal, so it
    // stays valid; `other` gives an empty one.
    for (const auto &[name, value] : wordTagTable())
        if (value == tag && tag != WordTag::other)
            return name;
    return {};
}

// ---- the parse context ----

WordParseContext::WordParseContext(OfficePackage &package, WordStyleSheet &styles,
                                   WordNumbering &numbering)
    : package(package), styles(styles), numbering(numbering)
{}

// Charges one block. The first refusal adds the note and sets `stopped`, which ends the event
// loop; finishParagraph recognises this case by the used-up block count.
bool WordParseContext::takeBlock()
{
    if (blocksTaken < limits.maxBlocks) {
        ++blocksTaken;
        return true;
    }
    notes.add(limits.maxBlocks, QStringLiteral("paragraphs"));
    stopped = true;
    return false;
}

// Grants a last part and stops the parse. `units` is what still fits, so the caller can keep that
// much of its text; it is 0 when the run limit was hit.
std::int64_t WordParseContext::refuse(std::int64_t units)
{
    unitsTaken += units;
    notes.addMessage(QStringLiteral("Some text is not shown"));
    stopped = true;
    return units;
}

std::int64_t WordParseContext::takeRun(std::int64_t units, bool newRun)
{
    if (newRun) {
        if (runsTaken >= limits.maxRuns)
            return refuse(0);
        ++runsTaken;
    }
    // With 10 units left, a request for 25 is granted 10 and stops the parse. A request for
    // exactly 10 passes without a stop, and the next one is refused.
    const std::int64_t remaining = limits.maxTextUnits - unitsTaken;
    if (remaining < units)
        return refuse(std::max<std::int64_t>(remaining, 0));
    unitsTaken += units;
    return units;
}

const OfficeRelationshipMaps &WordParseContext::relationshipsOf(const QString &part)
{
    if (const auto found = m_relationships.constFind(part); found != m_relationships.cend())
        return *found;
    // A rejected package part leaves empty maps in the cache, so the part is not read again and
    // its links and images simply find no target.
    OfficeRelationshipMaps maps;
    try {
        maps = package.relationshipMaps(part);
    } catch (const OfficePackageRejected &) {
        notes.addMessage(QStringLiteral("Some images and links are not shown"));
        maps = {};
    }
    return *m_relationships.insert(part, std::move(maps));
}

// Puts maps that the caller already has into the cache, so relationshipsOf does not read them from
// the package.
void WordParseContext::seedRelationships(const QString &part, OfficeRelationshipMaps maps)
{
    m_relationships.insert(part, std::move(maps));
}

// Gives footnotes their numbers in the order they are first met: ids 7, 3, 7 give 1, 2, 1. An id
// that is not in footnoteIds gets none, and neither does a new id past the limit, while those
// already numbered keep working.
std::optional<int> WordParseContext::footnoteNumber(const QString &id)
{
    if (const auto found = m_footnoteNumbers.constFind(id); found != m_footnoteNumbers.cend())
        return *found;
    if (!footnoteIds.contains(id))
        return std::nullopt;
    if (std::int64_t(m_footnoteOrder.size()) >= limits.maxFootnotes) {
        notes.addMessage(QStringLiteral("Some footnotes are not shown"));
        return std::nullopt;
    }
    // The position in m_footnoteOrder plus one is the number, so entries must not be removed or
    // reordered.
    const int number = int(m_footnoteOrder.size()) + 1;
    m_footnoteNumbers.insert(id, number);
    m_footnoteOrder.push_back(id);
    return number;
}

// Looks a number up without handing one out, so a note that no reference has reached stays
// unnumbered.
std::optional<int> WordParseContext::footnoteNumberOf(const QString &id) const
{
    const auto found = m_footnoteNumbers.constFind(id);
    return found != m_footnoteNumbers.cend() ? std::optional<int>(*found) : std::nullopt;
}

// ---- the paragraph being read ----

void WordPara::add(const QString &text, const WordRunStyle &style,
                   const std::optional<QString> &link)
{
    // Neighbouring text with equal style and link is gathered into one run. Until flush is called,
    // that text is missing from `inlines` although `count` already includes it.
    if (pendingStyle && *pendingStyle == style && pendingLink == link) {
        pendingText += text;
    } else {
        flush();
        pendingText = text;
        pendingStyle = style;
        pendingLink = link;
    }
    count += text.size();
}

// Must run before `inlines` is read or a non-text inline is appended, or the waiting text would be
// lost or land after it. With nothing waiting it does nothing.
void WordPara::flush()
{
    if (!pendingStyle)
        return;
    inlines.emplace_back(WordTextRun{std::move(pendingText), *pendingStyle, pendingLink});
    // A moved-from string has no promised content, so it is set back to empty.
    pendingText = QString();
    pendingStyle.reset();
    pendingLink.reset();
}

WordPage WordSection::page() const
{
    WordPage out;
    out.width = std::clamp(written.width, 144.0, 4320.0);
    out.height = std::clamp(written.height, 144.0, 4320.0);
    // Opposite margins may each take half of what is left after 72, so some content area remains.
    // A height of 792 allows (792 - 72) / 2 = 360 each, leaving 72. The smallest size, 144, allows
    // 36, so the upper bounds below stay above zero, as std::clamp requires.
    const double vertical = (out.height - 72) / 2;
    const double horizontal = (out.width - 72) / 2;
    out.marginTop = std::clamp(written.marginTop, 0.0, vertical);
    out.marginBottom = std::clamp(written.marginBottom, 0.0, vertical);
    out.headerDistance = std::clamp(written.headerDistance, 0.0, vertical);
    out.footerDistance = std::clamp(written.footerDistance, 0.0, vertical);
    out.marginLeft = std::clamp(written.marginLeft, 0.0, horizontal);
    out.marginRight = std::clamp(written.marginRight, 0.0, horizontal);
    return out;
}

// ---- the reader ----

WordBodyReader::WordBodyReader(WordParseContext &context, QString part)
    : m_state(std::make_unique<State>(context, std::move(part)))
{}

// Defined here, where State is a complete type, because the unique_ptr has to delete it.
WordBodyReader::~WordBodyReader() = default;

WordBodyResult WordBodyReader::readDocument(const QString &text)
{
    m_state->run(text, kWordBodyBudget);
    // A stop at a limit brings its own note, so text lost in an unfinished field is mentioned only
    // when the parse ran to the end.
    if (!m_state->context.stopped && m_state->fieldsAbandoned)
        m_state->context.notes.addMessage(QStringLiteral("Some text is not shown"));
    return m_state->build();
}

std::vector<WordBlockHandle> WordBodyReader::readStory(const QString &text)
{
    // Must be set before the run: it sends blocks to storyBlocks instead of sheets and turns page
    // breaks into line breaks. The blocks are moved out below, so one reader serves one story.
    m_state->storyMode = true;
    m_state->run(text, kWordStoryBudget);
    return std::move(m_state->storyBlocks);
}

WordBodyReader::State::State(WordParseContext &context, QString part)
    : context(context), part(std::move(part))
{
    // There is a current sheet from the start, because sink and finishParagraph use
    // sheetParts.back() without a check.
    sheetParts.emplace_back();
}

std::optional<QStringView> WordBodyReader::State::attr(QStringView name) const
{
    return wordAttribute(attributes(), name);
}

const QXmlStreamAttributes &WordBodyReader::State::attributes() const
{
    // Attributes are fetched on first demand for each start element; handle clears the flag. Views
    // obtained through attr point into this copy and end with the next element whose attributes
    // are read, so text to be kept must be copied.
    if (!attributesRead) {
        currentAttributes = events->attributes();
        attributesRead = true;
    }
    return currentAttributes;
}

std::optional<QString> WordBodyReader::State::relId(QStringView name) const
{
    // Relationship ids live in another namespace than Word's own attributes: r:embed matches
    // "embed", w:embed does not.
    for (const QXmlStreamAttribute &attribute : attributes())
        if (attribute.name() == name && attribute.prefix() != u"w")
            return attribute.value().toString();
    return std::nullopt;
}

std::optional<double> WordBodyReader::State::pt(QStringView name) const
{
    const std::optional<QStringView> value = attr(name);
    const std::optional<double> number = value ? slideNumber(*value) : std::nullopt;
    // Word writes these lengths in twentieths of a point, so "1440" is 72 points. A missing or
    // unreadable value gives none.
    return number ? std::optional<double>(*number / 20) : std::nullopt;
}

WordTag WordBodyReader::State::above(std::size_t n) const
{
    // While start runs, the new element is not on the stack yet, so above(0) is its parent and
    // above(1) its grandparent. Past the root the answer is `other`, which matches no check.
    return stack.size() > n ? stack[stack.size() - 1 - n] : WordTag::other;
}

void WordBodyReader::State::run(const QString &text, const XmlBudget &budget)
{
    BoundedXmlEvents reader(text, budget);
    // The reader lives on this stack frame, so the pointer is cleared before the function goes on.
    // `stopped` is tested before the next event is pulled, and finishStory runs in either case.
    events = &reader;
    while (!context.stopped && reader.next())
        handle();
    events = nullptr;
    finishStory();
}

// Closes from the inside out: a box hands its blocks to the open paragraph, the paragraph goes
// into the open cell, and the tables close last. In another order the inner content would have
// nowhere to go.
void WordBodyReader::State::finishStory()
{
    // A box cut off by the end of the story keeps what was read of it.
    if (box)
        endBox();
    if (para)
        finishParagraph();
    unwindTables();
    // A field still in its instruction part has swallowed the text after it; the flag lets
    // readDocument say so.
    if (instructionDepth > 0 || overflowDepth > 0)
        fieldsAbandoned = true;
    resetFields();
}

void WordBodyReader::State::handle()
{
    // An open box gets the events first. What comes back unrouted is the end of the box element
    // itself.
    if (box && routeToBox())
        return;
    switch (events->kind()) {
    case XmlEventKind::startElement: {
        attributesRead = false;
        const WordTag tag = wordTagOf(events->localName());
        // skipDepth is the stack size before the skipped element is pushed. If a del starts at
        // size 4, the stack grows to 5 and more, and skipping ends when a pop brings it back to 4.
        // Nested elements are still pushed, or that count would be wrong.
        if (!skipDepth) {
            if (isWordSkippedTag(tag))
                skipDepth = stack.size();
            else
                start(tag);
        }
        stack.push_back(tag);
        // A self-closing element is closed here, so that the stack and the state opened by start
        // are undone before the next event.
        if (events->isSelfClosing())
            end();
        break;
    }
    case XmlEventKind::endElement:
        end();
        break;
    case XmlEventKind::text:
    case XmlEventKind::cdata:
        // Text counts only directly inside a t element. This drops the white space between
        // elements, and text within a drawing that is not in a box.
        if (!skipDepth && !drawing && !stack.empty() && stack.back() == WordTag::t)
            addText(events->text().toString());
        break;
    default:
        break;
    }
}

void WordBodyReader::State::start(WordTag tag)
{
    const WordTag parent = above(0);
    const WordTag grandparent = above(1);
    switch (tag) {
    case WordTag::AlternateContent:
        // One flag for each open AlternateContent, so that a nested one does not disturb the
        // choice made outside it.
        alternates.push_back(false);
        break;
    case WordTag::Choice:
        if (parent == WordTag::AlternateContent && !alternates.empty()) {
            // The first choice is read whatever it requires; later ones are left out.
            if (alternates.back())
                skipDepth = stack.size();
            else
                alternates.back() = true;
        }
        break;
    case WordTag::hyperlink:
        // Pushed even when the link has no target, because the end of the element pops one entry.
        links.push_back(linkOf());
        break;
    case WordTag::tbl:
        abandonInstructionFields();
        startTable();
        break;
    case WordTag::tblGrid:
        tableBuilder();
        break;
    case WordTag::gridCol:
        // A column without a readable width counts as 72 points, so the grid keeps its number of
        // columns.
        if (parent == WordTag::tblGrid)
            if (WordTableBuilder *builder = tableBuilder())
                builder->addGridColumn(pt(u"w").value_or(72));
        break;
    case WordTag::tr:
        startRow();
        break;
    case WordTag::tc:
        startCell();
        break;
    case WordTag::p:
        // A paragraph still open when the next one begins is finished first, so its text is kept.
        if (para)
            finishParagraph();
        para = std::make_unique<WordPara>();
        inRun = false;
        break;
    case WordTag::r:
        // A run outside a paragraph is ignored. The run is charged and its style resolved at its
        // first content, by which time the properties at its head have been read; all of that is
        // reset here so nothing leaks from the previous run.
        inRun = para != nullptr;
        runCounted = false;
        runProps = WordRunProps();
        runStyle.reset();
        break;
    case WordTag::sectPr:
    case WordTag::headerReference:
    case WordTag::footerReference:
    case WordTag::pgSz:
    case WordTag::pgMar:
    case WordTag::type:
        readSection(tag, parent);
        break;
    case WordTag::footnote:
        if (readingNotes && parent == WordTag::footnotes)
            startNote();
        break;
    case WordTag::drawing:
    case WordTag::pict:
        // A drawing nested in another belongs to the outer one. The depth is kept so that end can
        // tell the outer element's end from an inner one's.
        if (inRun && para && !drawing) {
            drawing.emplace();
            drawing->vml = tag == WordTag::pict;
            drawingDepth = stack.size();
        }
        break;
    case WordTag::txbxContent:
        startBox();
        break;
    default:
        break;
    }
    // The switch above may have begun a skip, for a later Choice or a refused box; such an element
    // must not act as a property or as content.
    if (skipDepth)
        return;
    if (drawing) {
        drawingElement(tag, parent);
        return;
    }
    // Outside a paragraph, the remaining elements of interest are table properties.
    if (!para) {
        tableProperty(parent, grandparent);
        return;
    }
    // Two levels are checked because numPr's children sit one level deeper than the other
    // paragraph properties. An rPr inside pPr formats the paragraph mark and must not pass for run
    // formatting.
    if ((parent == WordTag::pPr && grandparent == WordTag::p) ||
        (parent == WordTag::numPr && grandparent == WordTag::pPr)) {
        para->direct = applyParagraphProperty(para->direct, {events->localName(), attributes()},
                                              wordTagName(parent));
    } else if (parent == WordTag::rPr && grandparent == WordTag::r && inRun) {
        runProps = applyRunProperty(runProps, {events->localName(), attributes()},
                                    context.styles.themeFonts());
    } else if (parent == WordTag::r && inRun) {
        runContent(tag);
    }
}

void WordBodyReader::State::end()
{
    if (stack.empty())
        return;
    // The tag comes from the stack rather than from the event, which also serves self-closing
    // elements. After the pop, the stack has the size it had when this element started, and the
    // depth checks below rely on that.
    const WordTag tag = stack.back();
    stack.pop_back();
    if (skipDepth) {
        if (stack.size() == *skipDepth)
            skipDepth.reset();
        return;
    }
    switch (tag) {
    case WordTag::AlternateContent:
        if (!alternates.empty())
            alternates.pop_back();
        break;
    case WordTag::hyperlink:
        if (!links.empty())
            links.pop_back();
        break;
    case WordTag::r:
        inRun = false;
        break;
    case WordTag::footnote:
        endNote();
        break;
    case WordTag::p:
        if (para)
            finishParagraph();
        break;
    case WordTag::sectPr:
        endSection();
        break;
    case WordTag::drawing:
    case WordTag::pict:
        // Equal depth means that this is the element which opened the drawing, not a pict inside
        // it.
        if (drawing && stack.size() == drawingDepth)
            finishDrawing();
        break;
    case WordTag::tc:
        endCell();
        break;
    case WordTag::tr:
        endRow();
        break;
    case WordTag::tbl:
        endTable();
        break;
    case WordTag::txbxContent:
        endBox();
        break;
    default:
        break;
    }
}

// A text box is read as a story of its own whose blocks follow the anchoring paragraph. Boxes
// nest two levels below a story; deeper ones, and boxes outside a paragraph, are left out whole.
void WordBodyReader::State::startBox()
{
    if (!para || box || boxDepth + 1 >= 3) {
        skipDepth = stack.size();
        return;
    }
    // The box works on the same context, so its blocks and text count against the document's
    // limits. It also has the same part, so its relationship ids resolve alike.
    box = std::make_unique<State>(context, part);
    box->events = events;
    box->boxDepth = boxDepth + 1;
    box->storyMode = true;
    boxElementDepth = 0;
}

bool WordBodyReader::State::routeToBox()
{
    const XmlEventKind kind = events->kind();
    // Depth 0 means that no element inside the box is open, so this end belongs to the box element
    // and the caller handles it.
    if (kind == XmlEventKind::endElement && boxElementDepth == 0)
        return false;
    // A box within this box is reached through the same call one level down, so each State deals
    // with its direct child alone.
    box->handle();
    // The element stack stays in step, so the box's own end is known when it arrives.
    if (kind == XmlEventKind::startElement) {
        stack.push_back(wordTagOf(events->localName()));
        ++boxElementDepth;
        if (events->isSelfClosing()) {
            stack.pop_back();
            --boxElementDepth;
        }
    } else if (kind == XmlEventKind::endElement) {
        stack.pop_back();
        --boxElementDepth;
    }
    return true;
}

void WordBodyReader::State::endBox()
{
    if (!box)
        return;
    // Moved out first, so `box` is already empty when this returns and later events are no longer
    // routed. The blocks wait in `deferred` because the anchoring paragraph is still being read
    // and must come before them.
    std::unique_ptr<State> finished = std::move(box);
    finished->finishStory();
    finished->events = nullptr;
    if (!para)
        return;
    for (WordBlockHandle &block : finished->storyBlocks)
        para->deferred.push_back(std::move(block));
}

void WordBodyReader::State::runContent(WordTag tag)
{
    switch (tag) {
    case WordTag::br:
        // A page break starts a new page only in the document's own flow. In a table cell, a note
        // or a box it becomes a line break, as other breaks do.
        if (attr(u"type").value_or(QStringView()) == u"page" && !inTable() && !storyMode) {
            // Resolving the run sets `hidden`; a break in hidden text or in a field's instructions
            // must not split the page.
            resolveRun();
            if (!hidden && instructionDepth == 0 && overflowDepth == 0)
                pageBreak();
        } else {
            addText(QStringLiteral("\n"));
        }
        break;
    case WordTag::cr:
        addText(QStringLiteral("\n"));
        break;
    case WordTag::tab:
        addText(QStringLiteral("\t"));
        break;
    case WordTag::noBreakHyphen:
        addText(QStringLiteral("-"));
        break;
    case WordTag::softHyphen:
        addText(QStringLiteral("\u00AD"));
        break;
    case WordTag::sym:
        // The code may lie beyond 16 bits, so it goes through fromUcs4, which writes a surrogate
        // pair where one is needed.
        if (const auto character = wordSymbolCharacter(attr(u"char")))
            addText(QString::fromUcs4(&*character, 1));
        break;
    case WordTag::fldChar:
        fieldChar(attr(u"fldCharType").value_or(QStringView()));
        break;
    case WordTag::footnoteReference:
        // A reference takes its number when it is met, so the order of reading the body fixes the
        // numbering. References inside the notes themselves are left out.
        if (!readingNotes)
            if (const auto id = attr(u"id"))
                if (const auto number = context.footnoteNumber(id->toString()))
                    addText(QString::number(*number));
        break;
    case WordTag::footnoteRef:
        // The mark at the head of a note shows the number its reference was given, so the body has
        // to be read before the notes.
        if (currentNote)
            if (const auto number = context.footnoteNumberOf(*currentNote))
                addText(QString::number(*number));
        break;
    default:
        break;
    }
}

void WordBodyReader::State::addText(QString text)
{
    // Text in a field's instruction part is code for Word, not something to show.
    if (!para || !inRun || text.isEmpty() || instructionDepth > 0 || overflowDepth > 0)
        return;
    resolveRun();
    if (hidden)
        return;
    // Done before the text is charged, because upper case can be longer: one ß becomes two units.
    if (allCaps)
        text = text.toUpper();
    // The first text of a run also charges the run itself; a run split by tabs or breaks is thus
    // counted once, and one that shows no text is not counted.
    const std::int64_t granted = context.takeRun(text.size(), !runCounted);
    runCounted = true;
    if (granted <= 0)
        return;
    // When a single unit is granted and the text begins with a surrogate pair, the cut leaves
    // nothing, hence the test for empty text that follows.
    if (granted < text.size())
        text = wordCut(text, qsizetype(granted));
    if (text.isEmpty())
        return;
    para->add(text, *runStyle, links.empty() ? std::nullopt : links.back());
}

std::optional<QString> WordBodyReader::State::linkOf() const
{
    std::optional<QString> id;
    for (const QXmlStreamAttribute &attribute : attributes())
        if (attribute.name() == u"id" && attribute.prefix() != u"w")
            id = attribute.value().toString();
    if (!id)
        return std::nullopt;
    const OfficeRelationshipMaps &maps = context.relationshipsOf(part);
    // Only a target in the external map becomes a link. A hyperlink without a relationship id,
    // such as a jump to a bookmark, reads as plain text.
    const auto found = maps.external.constFind(*id);
    return found != maps.external.cend() ? std::optional<QString>(*found) : std::nullopt;
}

void WordBodyReader::State::resolveParagraph(WordPara &paragraph)
{
    // Runs once for each paragraph, because numbering.next moves the list on and a second call
    // would skip a number. The paragraph's direct properties must be complete by then; the first
    // content of a run can already trigger it.
    if (paragraph.resolved)
        return;
    paragraph.resolved = true;
    const WordStyleRecord &record = context.styles.paragraphStyle(paragraph.direct.styleId);
    WordParagraphProps merged = record.paragraph.merge(paragraph.direct);
    // A numId of 0 is Word's way of taking a paragraph out of a list that its style would put it
    // in.
    if (merged.numId && *merged.numId > 0) {
        const int level = merged.listLevel.value_or(0);
        // Later merges win: the list level's indents override the style, and the paragraph's own
        // settings override both.
        merged = record.paragraph.merge(context.numbering.levelParagraph(*merged.numId, level))
                     .merge(paragraph.direct);
        paragraph.listLabel = context.numbering.next(*merged.numId, level, record.run);
    }
    paragraph.style = merged.resolve();
    paragraph.baseRun = record.run;
    paragraph.pageBreakBefore = merged.pageBreakBefore.value_or(false) && !inTable();
    paragraph.headingLevel = context.styles.headingLevel(paragraph.direct.styleId);
    // Outline levels count from 0, so level 2 becomes heading 3. Levels above 5 would exceed
    // heading 6 and give no heading.
    if (!paragraph.headingLevel && merged.outlineLevel && *merged.outlineLevel <= 5)
        paragraph.headingLevel = *merged.outlineLevel + 1;
    if (inTable())
        paragraph.headingLevel.reset();
}

void WordBodyReader::State::resolveRun()
{
    // start clears runStyle at every run, so the merge below is done once for each run that has
    // content.
    if (runStyle)
        return;
    resolveParagraph(*para);
    // From weak to strong: the paragraph style's run settings, the character style, then what the
    // run itself states.
    const WordRunProps props =
        para->baseRun.mergeStyleLevel(context.styles.characterStyle(runProps.styleId))
            .merge(runProps);
    hidden = props.hidden.value_or(false);
    allCaps = props.caps.value_or(false);
    runStyle = props.resolve();
}

// The place where finished blocks go: the innermost open container, then the story, then the
// current sheet. Ask again for each block, since a new sheet or container changes the answer.
std::vector<WordBlockHandle> &WordBodyReader::State::sink()
{
    if (!containers.empty())
        return *containers.back();
    if (storyMode)
        return storyBlocks;
    return sheetParts.back();
}

void WordBodyReader::State::finishParagraph()
{
    // Taken out of `para` first, so the paragraph counts as closed while it is being emitted.
    std::unique_ptr<WordPara> paragraph = std::move(para);
    inRun = false;
    fieldsAtParagraphEnd();
    paragraph->flush();
    // Once the block limit has stopped the parse, nothing more can be placed. A stop at the text
    // limit still lets this paragraph out with the part that was granted.
    if (!(context.stopped && context.blocksTaken >= context.limits.maxBlocks)) {
        resolveParagraph(*paragraph);
        emitParagraph(*paragraph, true);
    }
    // Blocks of text boxes anchored in this paragraph follow it.
    std::vector<WordBlockHandle> &target = sink();
    for (WordBlockHandle &block : paragraph->deferred)
        target.push_back(std::move(block));
    // In Word a section ends with the paragraph that carries its properties. The mark therefore
    // holds the sheet and the number of blocks in it once this paragraph and its boxes are placed.
    if (paragraph->section)
        marks.push_back({*paragraph->section, sheetParts.size() - 1, sheetParts.back().size()});
}

namespace {

QString wordPieceText(const std::vector<WordInline> &inlines)
{
    // A paragraph of a single text run shares that run's string instead of building a new one.
    if (inlines.size() == 1)
        if (const auto *run = std::get_if<WordTextRun>(&inlines.front()))
            return run->text;
    // Each non-text inline counts one unit: "ab", an image and "c" give a text of 4 units.
    qsizetype size = 0;
    for (const WordInline &inline_ : inlines) {
        const auto *run = std::get_if<WordTextRun>(&inline_);
        size += run ? run->text.size() : 1;
    }
    QString text;
    text.reserve(size);
    for (const WordInline &inline_ : inlines) {
        if (const auto *run = std::get_if<WordTextRun>(&inline_))
            text += run->text;
        else
            text += QChar(kWordObjectUnit);
    }
    return text;
}

// The paragraph's inlines in pieces of at most `budget` units, never splitting a surrogate pair.
std::vector<std::vector<WordInline>> wordPieces(const std::vector<WordInline> &inlines,
                                                qsizetype budget)
{
    // Starts with one piece, so even a paragraph without inlines gives one block. `budget` must be
    // at least 2, or a surrogate pair would fit no piece.
    std::vector<std::vector<WordInline>> pieces(1);
    qsizetype left = budget;
    const auto close = [&] {
        pieces.emplace_back();
        left = budget;
    };
    for (const WordInline &inline_ : inlines) {
        const auto *run = std::get_if<WordTextRun>(&inline_);
        if (!run) {
            if (left == 0)
                close();
            pieces.back().push_back(inline_);
            if (--left == 0)
                close();
            continue;
        }
        qsizetype at = 0;
        while (at < run->text.size()) {
            // With a budget of 5, a run of 12 units is cut into 5, 5 and 2. If the cut would fall
            // inside a surrogate pair, the piece ends one unit earlier; if that leaves nothing to
            // take, the pair opens the next piece.
            qsizetype take = std::min(left, run->text.size() - at);
            if (take < run->text.size() - at && isWordHighSurrogate(run->text[at + take - 1]))
                --take;
            if (take == 0) {
                close();
                continue;
            }
            pieces.back().push_back(WordTextRun{run->text.mid(at, take), run->style, run->link});
            at += take;
            left -= take;
            if (left == 0)
                close();
        }
    }
    // A piece is closed as soon as it is full, so 10 units at a budget of 5 leave an empty third
    // piece, which would show as a blank paragraph.
    if (pieces.size() > 1 && pieces.back().empty())
        pieces.pop_back();
    return pieces;
}

} // namespace

void WordBodyReader::State::emitParagraph(WordPara &paragraph, bool final)
{
    resolveParagraph(paragraph);
    // An empty paragraph is still emitted at its end, since it is a blank line in the document. An
    // empty remainder after a page break inside the paragraph is not.
    if (paragraph.inlines.empty() && (!final || paragraph.split))
        return;
    // A new sheet is opened only when the current one has blocks, so no blank page arises. The
    // flag is cleared so that a later part of the same paragraph does not break again.
    if (paragraph.pageBreakBefore) {
        if (!storyMode && !sheetParts.back().empty())
            newSheet();
        paragraph.pageBreakBefore = false;
    }
    std::vector<std::vector<WordInline>> pieces;
    // The inlines are done with once emitted: a page break clears them, the end drops them.
    if (paragraph.count <= context.limits.maxParagraphUnits)
        pieces.push_back(std::move(paragraph.inlines));
    else
        pieces = wordPieces(paragraph.inlines, qsizetype(context.limits.maxParagraphUnits));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Each piece costs a block of its own; at the limit the remaining pieces are dropped.
        if (!context.takeBlock())
            return;
        // The space before stays on the first piece and the space after on the last, so that the
        // pieces read as one paragraph.
        WordParagraphStyle style = paragraph.style;
        if (i > 0)
            style.spaceBefore = 0;
        if (i + 1 < pieces.size())
            style.spaceAfter = 0;
        // Built before the piece is moved into the block below.
        QString text = wordPieceText(pieces[i]);
        std::optional<WordListLabel> label;
        // Taken out of the paragraph, so a part emitted after a page break does not repeat the
        // bullet or number.
        if (i == 0)
            label = std::exchange(paragraph.listLabel, std::nullopt);
        std::vector<WordBlockHandle> &target = sink();
        target.push_back(std::make_shared<const WordParagraph>(std::move(pieces[i]), text, style,
                                                               std::move(label), i > 0));
        // Headings are recorded for the document's own flow alone, with the index of the block
        // just added.
        if (i == 0 && !storyMode && !inTable() && paragraph.headingLevel)
            recordHeading(*paragraph.headingLevel, text, target.size() - 1);
    }
}

void WordBodyReader::State::recordHeading(int level, const QString &text, std::size_t block)
{
    QString trimmedText = text::trimmed(text);
    // A heading of nothing but white space would be an empty entry.
    if (trimmedText.isEmpty())
        return;
    trimmedText = wordCut(trimmedText, 200);
    headings.push_back({level, sheetParts.size() - 1, block, std::move(trimmedText)});
}

// ---- drawings and pictures ----

std::optional<QByteArray> WordParseContext::readMedia(const QString &part)
{
    const std::optional<std::int64_t> size =
        isForbiddenOfficePart(part) ? std::nullopt : package.memberSize(part);
    if (!size)
        return std::nullopt;
    // Checked against the size the package states, before anything is read: one limit for the
    // single item and one for all media together. The total then grows by the bytes actually read.
    if (*size > limits.maxImageBytes || mediaBytes + *size > limits.maxTotalImageBytes) {
        notes.addMessage(QStringLiteral("Some images are not shown"));
        return std::nullopt;
    }
    try {
        QByteArray bytes = package.read(part);
        mediaBytes += bytes.size();
        return bytes;
    } catch (const OfficePackageRejected &) {
        notes.addMessage(QStringLiteral("Some images are not shown"));
        return std::nullopt;
    }
}

std::optional<QByteArray> WordParseContext::imageBytes(const QString &part)
{
    if (!isWordImagePart(part))
        return std::nullopt;
    const auto found = m_media.constFind(part);
    if (found != m_media.cend())
        return *found;
    // A failure is stored as well, so a picture used ten times is read once, charged once and, if
    // refused, noted once.
    std::optional<QByteArray> bytes = readMedia(part);
    m_media.insert(part, bytes);
    return bytes;
}

std::optional<QString> WordParseContext::chartTitle(const QString &part)
{
    const auto found = m_chartTitles.constFind(part);
    if (found != m_chartTitles.cend())
        return *found;
    std::optional<QString> title;
    if (const std::optional<QByteArray> bytes = readMedia(part)) {
        try {
            BoundedXmlEvents events(QString::fromUtf8(*bytes), {200'000, 128, 200'000, 16'384});
            std::vector<QString> names;
            // Only a title directly inside chart counts, which leaves out the titles of the axes.
            // The depth is taken before the title is pushed, so it matches again right after the
            // title's own pop.
            std::optional<std::size_t> inTitle; // the depth of the chart's own title
            QString text;
            while (events.next()) {
                const XmlEventKind kind = events.kind();
                if (kind == XmlEventKind::startElement) {
                    const QString name = events.localName().toString();
                    if (!inTitle && name == u"title" && !names.empty() && names.back() == u"chart")
                        inTitle = names.size();
                    else if (inTitle && name == u"p" && !text.isEmpty())
                        text += u' ';
                    names.push_back(name);
                    if (events.isSelfClosing())
                        names.pop_back();
                } else if (kind == XmlEventKind::endElement) {
                    if (!names.empty())
                        names.pop_back();
                    if (inTitle && names.size() == *inTitle)
                        break;
                } else if ((kind == XmlEventKind::text || kind == XmlEventKind::cdata) && inTitle &&
                           !names.empty() && (names.back() == u"t" || names.back() == u"v") &&
                           text.size() < 400) {
                    text += events.text();
                }
            }
            // Gathering stops once 400 units are reached, and the trimmed result is cut to 200.
            title = wordCut(text::trimmed(text), 200);
        } catch (const OfficePackageRejected &) {
            title.reset();
        }
    }
    // A missing or unreadable title is remembered too, so the chart is not parsed again.
    m_chartTitles.insert(part, title);
    return title;
}

double wordEmuPoints(std::optional<QStringView> text)
{
    const std::optional<double> value = slideNumber(text.value_or(QStringView()));
    // There are 12700 of these units to a point, so 914400 gives 72. A missing, zero or negative
    // value gives 0, which stands for no size.
    return value && *value > 0 ? std::clamp(*value / 12700, 1.0, 4320.0) : 0;
}

std::optional<double> wordCssPoints(QStringView text)
{
    const QString value = text::trimmed(text).toLower();
    const std::pair<QStringView, double> units[] = {{u"pt", 1}, {u"in", 72}, {u"px", 0.75}};
    // "0.5in" gives 36 and "96px" gives 72. A number without a unit, or with another one, gives
    // none.
    for (const auto &[unit, scale] : units) {
        if (!value.endsWith(unit))
            continue;
        const std::optional<double> number = slideNumber(QStringView(value).chopped(unit.size()));
        return number ? std::optional<double>(*number * scale) : std::nullopt;
    }
    return std::nullopt;
}

std::pair<std::optional<double>, std::optional<double>> wordVmlSize(QStringView style)
{
    std::optional<double> width;
    std::optional<double> height;
    for (const QStringView declaration : style.split(u';')) {
        const qsizetype colon = declaration.indexOf(u':');
        if (colon < 0)
            continue;
        const QString name = text::trimmed(declaration.left(colon)).toLower();
        std::optional<double> *target = name == u"width"    ? &width
                                        : name == u"height" ? &height
                                                            : nullptr;
        // The first usable declaration wins; one that cannot be read leaves the target open for a
        // later one. "width:100pt;height:1in" gives 100 and 72.
        if (!target || *target)
            continue;
        const std::optional<double> points = wordCssPoints(declaration.mid(colon + 1));
        if (points && *points > 0)
            *target = std::clamp(*points, 1.0, 4320.0);
    }
    return {width, height};
}

void WordBodyReader::State::drawingElement(WordTag tag, WordTag parent)
{
    Q_UNUSED(tag);
    WordDrawing &d = *drawing;
    // Matched by local name, since most of these drawing elements are not in the tag table and
    // arrive as `other`.
    const QStringView name = events->localName();
    if (name == u"extent") {
        // The size comes from the extent directly under anchor or inline, and from the first one
        // met.
        if (!d.sized && (parent == WordTag::anchor || parent == WordTag::inlineDrawing)) {
            d.sized = true;
            d.width = wordEmuPoints(attr(u"cx"));
            d.height = wordEmuPoints(attr(u"cy"));
        }
    } else if (name == u"docPr") {
        if (const std::optional<QStringView> description = attr(u"descr"))
            d.description = description->toString();
    } else if (name == u"graphicData") {
        const QStringView uri = attr(u"uri").value_or(QStringView());
        // The end of the URI says what the graphic holds, and the elements read later depend on
        // it: a chart element counts only once the kind is chart.
        d.kind = uri.endsWith(u"/picture")   ? WordDrawing::Kind::picture
                 : uri.endsWith(u"/chart")   ? WordDrawing::Kind::chart
                 : uri.endsWith(u"/diagram") ? WordDrawing::Kind::diagram
                                             : WordDrawing::Kind::none;
    } else if (name == u"blip") {
        // The first blip wins. An embed id names an image stored in the package, a link id one
        // outside it.
        if (!d.embedId)
            d.embedId = relId(u"embed");
        if (!d.linkId)
            d.linkId = relId(u"link");
    } else if (name == u"chart") {
        if (d.kind == WordDrawing::Kind::chart && !d.chartId)
            d.chartId = relId(u"id");
    } else if (name == u"shape" || name == u"rect" || name == u"roundrect" || name == u"oval") {
        const std::optional<QStringView> style = attr(u"style");
        // Older VML pictures carry their size in a CSS-like style on the shape, not in an extent.
        if (d.vml && !d.sized && style) {
            d.sized = true;
            const auto [width, height] = wordVmlSize(*style);
            d.width = width.value_or(0);
            d.height = height.value_or(0);
        }
    } else if (name == u"imagedata") {
        if (d.vml) {
            d.kind = WordDrawing::Kind::picture;
            if (!d.embedId)
                d.embedId = relId(u"id");
        }
    }
}

WordInline WordBodyReader::State::imageInline(const std::optional<QString> &target,
                                              const WordDrawing &d)
{
    // Counts each appearance, even of the same picture. Past the limit the inline is made without
    // bytes but with its size, and the image part is not read.
    if (++context.imagesMet > context.limits.maxImages) {
        context.notes.addMessage(QStringLiteral("Some images are not shown"));
        return wordImageInline(std::nullopt, QString(), d.width, d.height);
    }
    const std::optional<QByteArray> bytes =
        target ? context.imageBytes(*target) : std::optional<QByteArray>();
    return wordImageInline(bytes, d.description, d.width, d.height);
}

QString WordBodyReader::State::chartLabel(const std::optional<QString> &chartId)
{
    const OfficeRelationshipMaps &maps = context.relationshipsOf(part);
    // Without an id the search result is the end iterator, so one test covers a missing id and an
    // unknown one. The plain label is then used, so a chart still leaves a trace.
    const auto found = chartId ? maps.internal.constFind(*chartId) : maps.internal.cend();
    if (found == maps.internal.cend() || !isWordChartPart(*found))
        return QStringLiteral("Chart");
    const std::optional<QString> title = context.chartTitle(*found);
    return title && !title->isEmpty() ? QStringLiteral("Chart: ") + *title
                                      : QStringLiteral("Chart");
}

void WordBodyReader::State::finishDrawing()
{
    // Taken out and reset first, so the drawing is closed whichever way this function ends.
    WordDrawing d = std::move(*drawing);
    drawing.reset();
    // The same conditions as for text: a drawing in a field's instructions or in hidden text is
    // not shown.
    if (!para || !inRun || instructionDepth > 0 || overflowDepth > 0)
        return;
    resolveRun();
    if (hidden)
        return;
    if (d.vml) {
        // A VML shape without a usable size gets 72 by 72 points.
        d.width = d.width > 0 ? d.width : 72;
        d.height = d.height > 0 ? d.height : 72;
    }
    const auto placeholder = [&](QString label) -> WordInline {
        const auto positive = [](double value) { return value > 0 ? value : 72.0; };
        return WordPlaceholderRun{std::move(label), positive(d.width), positive(d.height)};
    };
    std::optional<WordInline> out;
    switch (d.kind) {
    case WordDrawing::Kind::none:
        break;
    case WordDrawing::Kind::picture:
        // An embedded image is preferred to a linked one. If its id leads nowhere, an image inline
        // without bytes is still made; a linked image is not fetched and shows as a labelled box.
        if (d.embedId) {
            const OfficeRelationshipMaps &maps = context.relationshipsOf(part);
            const auto found = maps.internal.constFind(*d.embedId);
            out = imageInline(
                found != maps.internal.cend() ? std::optional<QString>(*found) : std::nullopt, d);
        } else if (d.linkId) {
            out = placeholder(QStringLiteral("Linked image"));
        }
        break;
    case WordDrawing::Kind::chart:
        out = placeholder(chartLabel(d.chartId));
        break;
    case WordDrawing::Kind::diagram:
        out = placeholder(QStringLiteral("Diagram"));
        break;
    }
    // A drawing costs one run and one text unit, so documents made of many drawings meet the
    // limits too.
    if (!out || context.takeRun(1, true) < 1)
        return;
    // The waiting text must be stored first, or it would end up after the drawing.
    para->flush();
    para->inlines.push_back(std::move(*out));
    para->count += 1;
}

} // namespace orvo
