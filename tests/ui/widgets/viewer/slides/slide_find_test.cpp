/*
 * Searches small in-memory decks and checks the match count, the current match and the highlight
 * ranges. The tests build a deck, give run() a query and the shown slide, then read the answers
 * from the same SlideFind, where a new run() replaces the matches of the last one. Slides, notes
 * and matches are counted from zero here.
 */
#include "ui/widgets/viewer/slides/slide_find.h"

#include "services/viewer/slides/slide_text.h"
#include "slide_deck_model.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using slidetest::deckOf;
using slidetest::SlideParts;

// The slide of the current match and whether it lies in the notes.
std::pair<int, bool> slideFindCurrentPlace(const SlideFind &find)
{
    const SlideFindUnit *unit = find.currentUnit();
    // A slide of -1 stands for no current match, since no slide has that index.
    return unit ? std::pair(unit->slide, unit->note.has_value()) : std::pair(-1, false);
}

TEST(SlideFind, TheCurrentMatchIsTheFirstAtOrAfterTheShownSlideAndWraps)
{
    const auto deck = deckOf({{{"Intro"}},
                              {{"Budget for Q4"}},
                              {{"Budget risks"}, {"Mention the budget freeze."}},
                              {{"Hiring"}},
                              {{"Close"}}});
    SlideFind find(deck);
    struct Case {
        int shown;
        int current;
        std::pair<int, bool> place;
    };
    // Matches: slide 2, slide 3, the notes of slide 3 (indexes 1 to 2 zero-based).
    const Case cases[] = {{0, 0, {1, false}}, {2, 1, {2, false}}, {4, 0, {1, false}}};
    // From slide 2, match 0 on slide 1 is behind, so match 1 is taken, ahead of the notes match on
    // the same slide. From slide 4 no match follows and the choice wraps to match 0.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        find.run(QStringLiteral("BUDGET"), c.shown);
        EXPECT_EQ(find.count(), 3);
        EXPECT_EQ(find.current(), c.current);
        EXPECT_EQ(slideFindCurrentPlace(find), c.place);
    }
    find.run(QStringLiteral("budget"), 0);
    // Stepping wraps at both ends without a new run(): back from match 0 to 2, then on from 2 to
    // 0.
    find.previous();
    EXPECT_EQ(find.current(), 2);
    EXPECT_EQ(slideFindCurrentPlace(find), std::pair(2, true));
    find.next();
    EXPECT_EQ(find.current(), 0);
}

TEST(SlideFind, ABlankQueryClearsEverything)
{
    SlideFind find(deckOf({{{"alpha"}}}));
    find.run(QStringLiteral("alpha"), 0);
    ASSERT_EQ(find.count(), 1);
    // Spaces alone count as no query, so the earlier match is dropped and next() has nothing to
    // step to.
    find.run(QStringLiteral("   "), 0);
    EXPECT_EQ(find.count(), 0);
    EXPECT_EQ(find.current(), -1);
    EXPECT_FALSE(find.capped());
    find.next();
    EXPECT_EQ(find.current(), -1);
}

TEST(SlideFind, UnitsAreMadeOnTheFirstRealSearchOnly)
{
    SlideFind find(deckOf({{{"alpha"}}}));
    // A blank query must end before the units are built; "a" is the first one that needs them.
    find.run(QStringLiteral(" "), 0);
    EXPECT_FALSE(find.unitsBuilt());
    find.run(QStringLiteral("a"), 0);
    EXPECT_TRUE(find.unitsBuilt());
}

TEST(SlideFind, DecorationsAreNeverFoundAndEqualParagraphsAreApart)
{
    SlideParts parts;
    parts.texts = {QStringLiteral("Revenue"), QStringLiteral("Revenue")};
    // The decoration holds the searched word too, so a count of 3 would mean that it was searched.
    parts.decoration = QStringLiteral("Revenue footer");
    const auto deck = deckOf({parts});
    SlideFind find(deck);
    find.run(QStringLiteral("revenue"), 0);
    EXPECT_EQ(find.count(), 2);
    const auto paragraphs = slideParagraphs(*(*deck->slides)[0]);
    ASSERT_EQ(paragraphs.size(), 2u);
    // A range is start, end (exclusive) and whether it is the current match. Both paragraphs read
    // the same, so a lookup by text would mark both as current.
    EXPECT_EQ(find.highlightsFor(0, *paragraphs[0]), (std::vector<WordHighlight>{{0, 7, true}}));
    EXPECT_EQ(find.highlightsFor(0, *paragraphs[1]), (std::vector<WordHighlight>{{0, 7, false}}));
    // The decoration's own paragraph has none.
    const auto &decoration = static_cast<const SlideAutoShape &>(*(*(*deck->slides)[0]->shapes)[0]);
    EXPECT_TRUE(find.highlightsFor(0, *(*decoration.text->paragraphs)[0]).empty());
}

TEST(SlideFind, NoteHitsAreByTheirIndexInTheWholeList)
{
    SlideParts parts;
    // The empty note keeps its index 0, so the hits belong to notes 1 and 2 and not to 0 and 1.
    parts.notes = {QString(), QStringLiteral("Say thanks"), QStringLiteral("thanks again")};
    SlideFind find(deckOf({parts}));
    find.run(QStringLiteral("thanks"), 0);
    EXPECT_EQ(find.count(), 2);
    EXPECT_EQ(find.noteHighlightsFor(0, 1), (std::vector<WordHighlight>{{4, 10, true}}));
    EXPECT_EQ(find.noteHighlightsFor(0, 2), (std::vector<WordHighlight>{{0, 6, false}}));
    EXPECT_TRUE(find.noteHighlightsFor(0, 0).empty());
}

TEST(SlideFind, ALeadingSpaceFindsOnlyWordsAfterASpace)
{
    SlideFind find(deckOf({{{"plan plan", "planning"}}}));
    // The leading space is part of the query and must not be trimmed: only the second "plan" has a
    // space before it, while a trimmed query would also match the first one and "planning".
    find.run(QStringLiteral(" plan"), 0);
    EXPECT_EQ(find.count(), 1);
}

TEST(SlideFind, KeepsTenThousandMatchesAndSaysSo)
{
    // One match more than is kept, the smallest text that sets capped().
    const QString text = QString(QStringLiteral("x")).repeated(10'001);
    SlideFind find(deckOf({{{text}}}));
    find.run(QStringLiteral("x"), 0);
    EXPECT_EQ(find.count(), 10'000);
    EXPECT_TRUE(find.capped());
}

} // namespace
} // namespace orvo
