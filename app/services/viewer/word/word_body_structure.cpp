/*
 * Turns section, break, note and field elements into page structure, working on the State that one
 * run over the XML fills. Section properties collect in currentSection until their element ends,
 * then go to the open paragraph or to bodySection, while page breaks cut sheetParts as blocks
 * arrive. build must come last: section marks can cut a part further, so headings stay addressed
 * by part and block until the final sheets are known. Field tracking runs alongside, with scopes
 * that stop a note from closing fields opened outside it.
 */
#include "services/viewer/package/office_xml.h"
#include "services/viewer/word/word_body_state.h"

#include <algorithm>
#include <set>

// The document-level structure the body reader gathers in its one pass: sections and their
// pages, the sheets cut at page and section breaks, the header and footer shown, the outline,
// footnotes and complex fields.
namespace orvo {

namespace {

const XmlBudget kWordFootnotesBudget{2'000'000, 128, 2'000'000, 262'144};

// A note without a type is an ordinary one; separator notes carry a type and are left out.
bool isNormalWordNote(const std::optional<QStringView> &type)
{
    return !type || *type == u"normal";
}

} // namespace

// Collects ids only from notes directly under the root: the root pushes true, so a footnote seen
// at stack size 1 counts and one nested deeper does not. The test comes before the push, so a
// self-closing note counts too.
QSet<QString> wordFootnoteIds(const QString &text)
{
    QSet<QString> ids;
    BoundedXmlEvents events(text, kWordFootnotesBudget);
    std::vector<bool> stackIsFootnotes; // the open elements: whether each is "footnotes"
    while (events.next()) {
        if (events.kind() == XmlEventKind::startElement) {
            const QStringView name = events.localName();
            if (name == u"footnote" && stackIsFootnotes.size() == 1 && stackIsFootnotes[0]) {
                const QXmlStreamAttributes attributes = events.attributes();
                const std::optional<QStringView> id = wordAttribute(attributes, u"id");
                if (id && isNormalWordNote(wordAttribute(attributes, u"type")))
                    ids.insert(id->toString());
            }
            if (!events.isSelfClosing())
                stackIsFootnotes.push_back(name == u"footnotes");
        } else if (events.kind() == XmlEventKind::endElement && !stackIsFootnotes.empty()) {
            stackIsFootnotes.pop_back();
        }
    }
    return ids;
}

// The modes must be set before run: storyMode keeps breaks inside notes from cutting sheets, and
// startNote filters by wantedNotes. The result is moved out of the state, so this is good for one
// call per reader. A wanted id that has no note is absent from the hash.
QHash<QString, std::vector<WordBlockHandle>>
WordBodyReader::readFootnotes(const QString &text, const QSet<QString> &wanted)
{
    m_state->storyMode = true;
    m_state->readingNotes = true;
    m_state->wantedNotes = wanted;
    m_state->run(text, kWordFootnotesBudget);
    return std::move(m_state->noteBlocks);
}

// ---- sections ----

void WordBodyReader::State::readSection(WordTag tag, WordTag parent)
{
    // Only a sectPr under pPr or body opens a section, and it starts from the default page.
    if (tag == WordTag::sectPr) {
        if (parent == WordTag::pPr || parent == WordTag::body)
            currentSection = WordSection();
        return;
    }
    if (parent != WordTag::sectPr || !currentSection)
        return;
    WordSection &section = *currentSection;
    switch (tag) {
    case WordTag::headerReference:
    case WordTag::footerReference: {
        const std::optional<QStringView> type = attr(u"type");
        // A reference without a type counts as the default one; those for first or even pages are
        // passed over.
        if (type && *type != u"default")
            return;
        std::optional<QString> &id =
            tag == WordTag::headerReference ? section.headerId : section.footerId;
        // The first default reference that yields an id wins.
        if (!id)
            id = relId();
        break;
    }
    case WordTag::pgSz: {
        WordPage &page = section.written;
        // Sizes are in twentieths of a point, so w="11906" gives 595.3. A value that cannot be had
        // leaves the 612 by 792 default.
        page.width = pt(u"w").value_or(page.width);
        page.height = pt(u"h").value_or(page.height);
        break;
    }
    case WordTag::pgMar: {
        WordPage &page = section.written;
        page.marginTop = pt(u"top").value_or(page.marginTop);
        // Presence decides between the two names, not readability: a "right" that gives no number
        // keeps the current margin and does not fall back to "end".
        page.marginRight = (attr(u"right") ? pt(u"right") : pt(u"end")).value_or(page.marginRight);
        page.marginBottom = pt(u"bottom").value_or(page.marginBottom);
        page.marginLeft = (attr(u"left") ? pt(u"left") : pt(u"start")).value_or(page.marginLeft);
        page.headerDistance = pt(u"header").value_or(page.headerDistance);
        page.footerDistance = pt(u"footer").value_or(page.footerDistance);
        break;
    }
    case WordTag::type:
        // Every other value, or none, means that the section starts a new sheet.
        section.continuous = attr(u"val").value_or(QStringView()) == u"continuous";
        break;
    default:
        break;
    }
}

void WordBodyReader::State::endSection()
{
    if (!currentSection)
        return;
    // Taken out and reset before the checks below, so a section that is dropped cannot collect
    // later properties.
    WordSection section = std::move(*currentSection);
    currentSection.reset();
    const WordTag top = above(0);
    if (top == WordTag::pPr) {
        // A section break inside a table cell is not one of the document's.
        if (inTable())
            return;
        // The paragraph carries its section until it is emitted, since the section ends after that
        // paragraph's block.
        if (para)
            para->section = section;
        countSection(section);
    } else if (top == WordTag::body) {
        countSection(section);
        bodySection = std::move(section);
    }
}

// Expects sections in document order. The header comes from the first section even if it names
// none, while the footer comes from the last section that names one: footers A, none give A.
void WordBodyReader::State::countSection(const WordSection &section)
{
    if (sectionsCounted == 0)
        firstHeaderId = section.headerId;
    if (section.footerId)
        lastFooterId = section.footerId;
    ++sectionsCounted;
}

// ---- sheets ----

void WordBodyReader::State::pageBreak()
{
    // Pending text is flushed first so that it counts as an inline and stays on the old sheet. A
    // break before any inline leaves headingLevel set, so the heading is recorded with the piece
    // after the break. Needs an open paragraph.
    para->flush();
    const bool hadInlines = !para->inlines.empty();
    emitParagraph(*para, false);
    // The heading was recorded with the first block.
    if (hadInlines)
        para->headingLevel.reset();
    newSheet();
    para->split = true;
    para->inlines.clear();
    para->count = 0;
}

// Without the charge for an empty part, a long run of page breaks could add sheets and never draw
// on the block budget. When the budget refuses, the current part simply stays open.
void WordBodyReader::State::newSheet()
{
    if (storyMode)
        return;
    // Each empty page costs one block.
    if (sheetParts.back().empty() && !context.takeBlock())
        return;
    sheetParts.emplace_back();
}

WordBodyResult WordBodyReader::State::build()
{
    std::vector<WordSectionMark> sectionMarks = marks;
    const std::size_t lastPart = sheetParts.size() - 1;
    const std::size_t lastCount = sheetParts.back().size();
    // Blocks after the last mark need a closing section: the body's, or a default one when the
    // body gave none.
    if (bodySection || sectionMarks.empty() || sectionMarks.back().part != lastPart ||
        sectionMarks.back().count != lastCount)
        sectionMarks.push_back({bodySection.value_or(WordSection()), lastPart, lastCount});
    // A break at the very end leaves an empty last part, which is dropped. The first part stays,
    // so even an empty document gets a sheet.
    if (sheetParts.size() >= 2 && sheetParts.back().empty())
        sheetParts.pop_back();

    // Extra cuts inside a part, as block indices. A section's own type decides whether it starts a
    // new sheet, and the cut lies where the section before it ended: with 5 blocks and marks at 2
    // and 5, a second section that is not continuous gives sheets of blocks 0-1 and 2-4. Marks at
    // a part's edge need no cut, and the set orders the cuts and merges equal ones.
    std::vector<std::set<std::size_t>> breaks(sheetParts.size());
    for (std::size_t i = 1; i < sectionMarks.size(); ++i) {
        if (sectionMarks[i].section.continuous)
            continue;
        const WordSectionMark &before = sectionMarks[i - 1];
        if (before.part < sheetParts.size() && before.count > 0 &&
            before.count < sheetParts[before.part].size())
            breaks[before.part].insert(before.count);
    }
    // A mark's count is exclusive, so the first mark ending beyond the block owns it: with marks
    // at 2 and 5, block 2 belongs to the second.
    const auto pageAt = [&](std::size_t part, std::size_t block) {
        for (const WordSectionMark &mark : sectionMarks)
            if (mark.part > part || (mark.part == part && mark.count > block))
                return mark.section.page();
        return sectionMarks.back().section.page();
    };

    WordBodyResult result;
    // For each part, the index of its first sheet and the starts of its sheets.
    std::vector<std::pair<std::size_t, std::vector<std::size_t>>> partSheets;
    for (std::size_t part = 0; part < sheetParts.size(); ++part) {
        std::vector<std::size_t> starts{0};
        starts.insert(starts.end(), breaks[part].begin(), breaks[part].end());
        partSheets.push_back({result.sheets.size(), starts});
        const std::vector<WordBlockHandle> &blocks = sheetParts[part];
        for (std::size_t s = 0; s < starts.size(); ++s) {
            const std::size_t from = starts[s];
            const std::size_t to = s + 1 < starts.size() ? starts[s + 1] : blocks.size();
            std::vector<WordBlockHandle> range(blocks.begin() + qsizetype(from),
                                               blocks.begin() + qsizetype(to));
            // A sheet's block list must not be empty, so a blank page holds the shared empty
            // paragraph.
            if (range.empty())
                range.push_back(WordParagraph::empty());
            result.sheets.push_back({pageAt(part, from), freezeOfficeList(std::move(range))});
        }
    }
    // Translates part and block into sheet and block: with starts {0, 2} and first sheet 3, block
    // 4 becomes sheet 4, block 2.
    for (const WordHeadingEntry &entry : headings) {
        if (entry.part >= partSheets.size())
            continue;
        const auto &[firstSheet, starts] = partSheets[entry.part];
        std::size_t sheet = 0;
        for (std::size_t s = 0; s < starts.size(); ++s)
            if (starts[s] <= entry.block)
                sheet = s;
        result.headings.push_back(
            {entry.level, entry.text, int(firstSheet + sheet), int(entry.block - starts[sheet])});
    }
    if (sectionsCounted > 0) {
        const OfficeRelationshipMaps &maps = context.relationshipsOf(part);
        const auto target = [&](const std::optional<QString> &id) -> std::optional<QString> {
            if (!id)
                return std::nullopt;
            // Only internal targets are looked up; an unknown id gives no header or footer part.
            const auto found = maps.internal.constFind(*id);
            return found != maps.internal.cend() ? std::optional<QString>(*found) : std::nullopt;
        };
        result.headerPart = target(firstHeaderId);
        result.footerPart = target(lastFooterId);
    }
    return result;
}

// ---- footnotes ----

void WordBodyReader::State::startNote()
{
    const std::optional<QStringView> id = attr(u"id");
    // The first finished note with an id wins over later duplicates. A refused note leaves
    // currentNote unset, which makes endNote do nothing for it.
    const bool wanted = id && isNormalWordNote(attr(u"type")) &&
                        !noteBlocks.contains(id->toString()) &&
                        (!wantedNotes || wantedNotes->contains(id->toString()));
    if (!wanted) {
        skipDepth = stack.size();
        return;
    }
    currentNote = id->toString();
    storyBlocks.clear();
    enterFieldScope();
}

void WordBodyReader::State::endNote()
{
    if (!currentNote)
        return;
    // The open paragraph and then the open tables must be closed before storyBlocks is moved away,
    // or their content would miss the note.
    if (para)
        finishParagraph();
    unwindTables();
    leaveFieldScope();
    noteBlocks.insert(*currentNote, std::move(storyBlocks));
    storyBlocks.clear();
    currentNote.reset();
}

// ---- complex fields ----

WordFieldScope WordBodyReader::State::fieldBase() const
{
    return fieldScopes.empty() ? WordFieldScope() : fieldScopes.back();
}

// instructionDepth counts the false entries of fieldStack. Begins beyond the depth limit are only
// counted in overflowDepth, and ends use up that count first: with a limit of 2, three begins give
// two entries and an overflow of 1, and the first end just clears the overflow. A separate or end
// with no field in the current scope is ignored.
void WordBodyReader::State::fieldChar(QStringView type)
{
    const WordFieldScope base = fieldBase();
    if (type == u"begin") {
        if (overflowDepth == base.overflowDepth &&
            std::int64_t(fieldStack.size()) < context.limits.maxFieldDepth) {
            fieldStack.push_back(false);
            ++instructionDepth;
        } else {
            ++overflowDepth;
        }
    } else if (type == u"separate") {
        if (overflowDepth == base.overflowDepth && fieldStack.size() > base.length &&
            !fieldStack.back()) {
            fieldStack.back() = true;
            --instructionDepth;
        }
    } else if (type == u"end") {
        if (overflowDepth > base.overflowDepth) {
            --overflowDepth;
        } else if (fieldStack.size() > base.length) {
            const bool inResult = fieldStack.back();
            fieldStack.pop_back();
            if (!inResult)
                --instructionDepth;
        }
    }
}

void WordBodyReader::State::fieldsAtParagraphEnd()
{
    if (instructionDepth == 0 && overflowDepth == 0) {
        fieldParagraphCount = 0;
        return;
    }
    // Only paragraphs in an unbroken run with an open instruction or overflow count; with a limit
    // of 3, the fourth gives up.
    if (++fieldParagraphCount > context.limits.maxFieldParagraphs)
        abandonInstructionFields();
}

void WordBodyReader::State::abandonInstructionFields()
{
    if (instructionDepth == 0 && overflowDepth == 0)
        return;
    fieldsAbandoned = true;
    const WordFieldScope base = fieldBase();
    // Fields below the scope's base stay untouched, and those already showing their result stay
    // open for their own end: with base 0, [true, false, true] becomes [true, true].
    std::vector<bool> kept(fieldStack.begin(), fieldStack.begin() + qsizetype(base.length));
    for (std::size_t i = base.length; i < fieldStack.size(); ++i)
        if (fieldStack[i])
            kept.push_back(true);
    fieldStack = std::move(kept);
    instructionDepth = base.instructionDepth;
    overflowDepth = base.overflowDepth;
    fieldParagraphCount = 0;
}

void WordBodyReader::State::enterFieldScope()
{
    fieldScopes.push_back({fieldStack.size(), instructionDepth, overflowDepth});
}

void WordBodyReader::State::leaveFieldScope()
{
    if (fieldScopes.empty())
        return;
    const WordFieldScope saved = fieldScopes.back();
    fieldScopes.pop_back();
    // Whatever the scope opened and did not close is cut off and flagged. The min below matters
    // because resize would otherwise pad a shorter stack with false entries.
    if (fieldStack.size() > saved.length || instructionDepth > saved.instructionDepth ||
        overflowDepth > saved.overflowDepth)
        fieldsAbandoned = true;
    fieldStack.resize(std::min(fieldStack.size(), saved.length));
    instructionDepth = saved.instructionDepth;
    overflowDepth = saved.overflowDepth;
}

// Leaves fieldsAbandoned as it is, so the record of dropped fields outlives the reset.
void WordBodyReader::State::resetFields()
{
    fieldStack.clear();
    fieldScopes.clear();
    instructionDepth = 0;
    overflowDepth = 0;
    fieldParagraphCount = 0;
}

} // namespace orvo
