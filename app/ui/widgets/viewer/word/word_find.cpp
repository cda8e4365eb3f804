/*
 * Flattens the source blocks into a list of paragraph units, then runs a query over the units'
 * texts. A match's unit number is an index into that same list, so it means nothing against units
 * built from other sources. Units and matches hold raw paragraph pointers and keep no block alive.
 */
#include "ui/widgets/viewer/word/word_find.h"

#include "services/viewer/word/word_text.h"

namespace orvo {

WordFindUnitsHandle wordFindUnits(const std::vector<WordBlockHandle> &sources)
{
    auto out = std::make_shared<WordFindUnits>();
    const auto add = [&](std::int64_t source, int row, const WordParagraph &paragraph) {
        // A paragraph met twice gets two units, but emplace does not overwrite, so the index still
        // points to its first one.
        out->indexOf.emplace(&paragraph, int(out->units.size()));
        out->units.push_back({source, row, &paragraph});
    };
    for (std::size_t s = 0; s < sources.size(); ++s) {
        const WordBlockHandle &block = sources[s];
        if (!block)
            continue;
        if (block->kind() == WordBlockKind::paragraph) {
            add(std::int64_t(s), 0, static_cast<const WordParagraph &>(*block));
            continue;
        }
        if (block->kind() != WordBlockKind::table)
            continue;
        const auto &table = static_cast<const WordTable &>(*block);
        for (std::size_t r = 0; r < table.rows->size(); ++r)
            for (const WordTableCell &cell : *(*table.rows)[r].cells)
                if (cell.blocks)
                    wordParagraphs(*cell.blocks, [&](const WordParagraph &paragraph) {
                        // The source and row are those of the outer table, however deep the
                        // paragraph lies in the cell.
                        add(std::int64_t(s), int(r), paragraph);
                    });
    }
    return out;
}

WordFindOutcome wordFind(const QString &query, const WordFindUnits &units)
{
    const std::vector<WordFindUnit> &list = units.units;
    const ViewerFindResult<WordMatch> found = findInTexts<WordMatch>(
        query, int(list.size()),
        [&list](int unit) { return list[std::size_t(unit)].paragraph->text; },
        [&list](int unit, int start, int end) {
            const WordFindUnit &u = list[std::size_t(unit)];
            return WordMatch{u.source, u.row, u.paragraph, start, end, unit};
        },
        kWordFindMaxMatches);
    WordFindOutcome outcome;
    outcome.matches.assign(found.matches.begin(), found.matches.end());
    outcome.capped = found.capped;
    // Walking the matches in order leaves each paragraph's list sorted by match index.
    for (std::size_t m = 0; m < outcome.matches.size(); ++m)
        outcome.byParagraph[outcome.matches[m].paragraph].emplace_back(int(m), outcome.matches[m]);
    return outcome;
}

} // namespace orvo
