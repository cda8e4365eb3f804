#pragma once

#include "services/viewer/word/word_document.h"
#include "ui/widgets/viewer/viewer_find.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

// What find and selection see of a Word document: its paragraphs in reading order over the
// paginator's sources (every sheet block, then every footnote block), tables flattened row by
// row and cell by cell. A unit's index is its paragraph's place in the text that copying joins,
// so a match or a selection end is a point in that text as well.
//
//   const auto units = wordFindUnits(paginator.sources());
//   const WordFindOutcome found = wordFind(query, units);
namespace orvo {

inline constexpr int kWordFindMaxMatches = 20'000;

struct WordFindUnit {
    std::int64_t source = 0;
    int row = 0; // the table row; 0 outside tables
    const WordParagraph *paragraph = nullptr;
};

struct WordFindUnits {
    std::vector<WordFindUnit> units;
    std::unordered_map<const WordParagraph *, int> indexOf; // the first unit of a paragraph
};
using WordFindUnitsHandle = std::shared_ptr<const WordFindUnits>;

// The units of `sources`; the blocks must outlive the answer.
WordFindUnitsHandle wordFindUnits(const std::vector<WordBlockHandle> &sources);

struct WordMatch {
    std::int64_t source = 0;
    int row = 0;
    const WordParagraph *paragraph = nullptr;
    int start = 0; // offsets in the paragraph's text, end exclusive
    int end = 0;
    int unit = 0;

    bool operator==(const WordMatch &) const = default;
};

struct WordFindOutcome {
    std::vector<WordMatch> matches;
    bool capped = false;
    // Per paragraph, its (match index, match) pairs in match order.
    std::unordered_map<const WordParagraph *, std::vector<std::pair<int, WordMatch>>> byParagraph;
    std::int64_t searchMicros = 0; // the worker's time, units included when it made them
};

// The literal, case-blind matches of `query`, at most 20,000, in unit order.
WordFindOutcome wordFind(const QString &query, const WordFindUnits &units);

} // namespace orvo
