#pragma once

#include "services/viewer/slides/slide_document.h"
#include "ui/widgets/viewer/word/word_spans.h"

#include <QHash>
#include <QString>

#include <optional>
#include <unordered_map>
#include <vector>

// Find over a presentation: the paragraphs of every slide's own shapes and its speaker notes,
// in slide order, searched with the viewer's shared literal search. The matches are filed per
// slide, by paragraph object and by note index, so the slide on screen reads its highlights with
// two lookups. The searchable units are made on the first real search and kept.
//
//   SlideFind find(presentation);
//   find.run(query, shownSlide);            // the current match: first at or after the slide
//   auto highlights = find.highlightsFor(shownSlide, *paragraph);
namespace orvo {

// One searchable text: a paragraph of a slide, or one entry of its notes.
struct SlideFindUnit {
    int slide = 0;
    SlideParagraphHandle paragraph; // null for a note
    std::optional<int> note;
    QString text;
};

struct SlideMatch {
    int unit = 0;
    int start = 0; // UTF-16 offsets in the unit's text, end exclusive
    int end = 0;
};

class SlideFind {
public:
    explicit SlideFind(std::shared_ptr<const Presentation> presentation);

    // Replaces the matches; a blank query clears them. The current match is the first one on
    // `shownSlide` or after it, else the first of all.
    void run(const QString &query, int shownSlide);
    // Both wrap; nothing without matches.
    void next();
    void previous();

    int count() const { return int(m_matches.size()); }
    int current() const { return m_current; }
    bool capped() const { return m_capped; }
    bool unitsBuilt() const { return m_units.has_value(); }
    // The unit of the current match; none without one.
    const SlideFindUnit *currentUnit() const;

    std::vector<WordHighlight> highlightsFor(int slide, const SlideParagraph &paragraph) const;
    // `note` indexes the slide's whole notes list.
    std::vector<WordHighlight> noteHighlightsFor(int slide, int note) const;

private:
    void buildUnits();
    std::vector<WordHighlight> highlights(const std::vector<int> &entries) const;

    std::shared_ptr<const Presentation> m_presentation;
    std::optional<std::vector<SlideFindUnit>> m_units;
    std::vector<SlideMatch> m_matches;
    bool m_capped = false;
    int m_current = -1;
    // Match indexes by slide, then by paragraph identity or note index.
    QHash<int, std::unordered_map<const SlideParagraph *, std::vector<int>>> m_paragraphHits;
    QHash<int, QHash<int, std::vector<int>>> m_noteHits;
};

} // namespace orvo
