/*
 * Turns a query into one flat list of matches and answers highlight lookups from it. A run
 * flattens the slides into units once, searches their texts and files each match's index under its
 * slide. Both hit tables and the current match are indexes into that list, so they must be reset
 * and refilled together with it. Stepping and lookups reuse the last run's results without
 * searching again.
 */
#include "ui/widgets/viewer/slides/slide_find.h"

#include "services/viewer/slides/slide_text.h"
#include "ui/widgets/viewer/viewer_find.h"

namespace orvo {

SlideFind::SlideFind(std::shared_ptr<const Presentation> presentation)
    : m_presentation(std::move(presentation))
{}

// Units ascend by slide, with a slide's paragraphs before its notes; run() counts on that order
// when it picks the current match.
void SlideFind::buildUnits()
{
    std::vector<SlideFindUnit> units;
    const auto &slides = *m_presentation->slides;
    for (int index = 0; index < int(slides.size()); ++index) {
        const Slide &slide = *slides[std::size_t(index)];
        for (const SlideParagraphHandle &paragraph : slideParagraphs(slide))
            units.push_back({index, paragraph, std::nullopt, paragraph->text});
        // Blank notes get a unit too, so the stored number stays the index in the slide's whole
        // list.
        for (int note = 0; note < int(slide.notes->size()); ++note)
            units.push_back({index, nullptr, note, (*slide.notes)[std::size_t(note)]});
    }
    m_units = std::move(units);
}

void SlideFind::run(const QString &query, int shownSlide)
{
    m_paragraphHits.clear();
    m_noteHits.clear();
    m_matches.clear();
    m_capped = false;
    m_current = -1;
    // Trimming serves this test only; the search gets the query with its spaces.
    if (query.trimmed().isEmpty())
        return;
    if (!m_units)
        buildUnits();
    const std::vector<SlideFindUnit> &units = *m_units;
    const ViewerFindResult<SlideMatch> found = findInTexts<SlideMatch>(
        query, int(units.size()), [&units](int unit) { return units[std::size_t(unit)].text; },
        [](int unit, int start, int end) {
            return SlideMatch{unit, start, end};
        });
    m_matches.assign(found.matches.cbegin(), found.matches.cend());
    m_capped = found.capped;
    for (int index = 0; index < int(m_matches.size()); ++index) {
        const SlideFindUnit &unit = units[std::size_t(m_matches[std::size_t(index)].unit)];
        if (unit.paragraph)
            m_paragraphHits[unit.slide][unit.paragraph.get()].push_back(index);
        else
            m_noteHits[unit.slide][*unit.note].push_back(index);
    }
    if (m_matches.empty())
        return;
    // Index 0 stays when no match lies far enough on. With matches on slides 1, 4 and 6,
    // shownSlide 3 gives index 1 and shownSlide 7 gives 0.
    m_current = 0;
    for (int index = 0; index < int(m_matches.size()); ++index)
        if (units[std::size_t(m_matches[std::size_t(index)].unit)].slide >= shownSlide) {
            m_current = index;
            break;
        }
}

void SlideFind::next()
{
    if (!m_matches.empty())
        m_current = (m_current + 1) % count();
}

void SlideFind::previous()
{
    // Adding count() avoids a negative remainder: from 0 of 5, (0 - 1 + 5) % 5 is 4.
    if (!m_matches.empty())
        m_current = (m_current - 1 + count()) % count();
}

const SlideFindUnit *SlideFind::currentUnit() const
{
    if (m_current < 0 || !m_units)
        return nullptr;
    return &(*m_units)[std::size_t(m_matches[std::size_t(m_current)].unit)];
}

std::vector<WordHighlight> SlideFind::highlights(const std::vector<int> &entries) const
{
    std::vector<WordHighlight> out;
    out.reserve(entries.size());
    for (int index : entries) {
        const SlideMatch &match = m_matches[std::size_t(index)];
        // The current flag is worked out per call, so stepping needs no refiling.
        out.push_back({match.start, match.end, index == m_current});
    }
    return out;
}

std::vector<WordHighlight> SlideFind::highlightsFor(int slide,
                                                    const SlideParagraph &paragraph) const
{
    const auto bySlide = m_paragraphHits.constFind(slide);
    if (bySlide == m_paragraphHits.constEnd())
        return {};
    // The key is the object's address, so an equal copy of the paragraph finds nothing.
    const auto found = bySlide->find(&paragraph);
    return found == bySlide->end() ? std::vector<WordHighlight>() : highlights(found->second);
}

std::vector<WordHighlight> SlideFind::noteHighlightsFor(int slide, int note) const
{
    const auto bySlide = m_noteHits.constFind(slide);
    if (bySlide == m_noteHits.constEnd())
        return {};
    const auto found = bySlide->constFind(note);
    return found == bySlide->constEnd() ? std::vector<WordHighlight>() : highlights(*found);
}

} // namespace orvo
