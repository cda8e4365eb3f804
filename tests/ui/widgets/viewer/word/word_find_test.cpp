/*
 * Checks text search over a document's blocks, which takes two calls: wordFindUnits flattens an
 * ordered list of blocks, tables included, into paragraph units, and wordFind then scans those
 * units for a query. The outcome carries one flat match list, the same matches grouped by
 * paragraph, and a flag that says whether the list was cut at its limit. Found swaps the paragraph
 * pointer for its text, so expected matches can be written as literals.
 */
#include "ui/widgets/viewer/word/word_find.h"

#include "support/word_model_paragraph.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

WordBlockHandle findParagraph(const QString &text)
{
    WordTextRun run;
    run.text = text;
    return test::wordModelParagraph({run});
}

struct Found {
    std::int64_t source;
    int row;
    QString text;
    int start;
    int end;
    bool operator==(const Found &) const = default;
};

std::vector<Found> foundIn(const WordFindOutcome &outcome)
{
    std::vector<Found> out;
    for (const WordMatch &match : outcome.matches)
        out.push_back({match.source, match.row, match.paragraph->text, match.start, match.end});
    return out;
}

TEST(WordFind, MatchesComeInReadingOrderWithTablesFlattenedAndFootnotesLast)
{
    const auto nested = test::wordModelTable({{{findParagraph("deep alpha")}}});
    const auto table = test::wordModelTable({
        {{findParagraph("a1"), nested}, {findParagraph("b1 alpha")}},
        {{findParagraph("ALPHA c")}},
    });
    // The sources as the paginator lists them: sheet blocks, then footnote blocks.
    const std::vector<WordBlockHandle> sources{findParagraph("alpha one"), table,
                                               findParagraph("next sheet Alpha"),
                                               findParagraph("note alpha")};
    const WordFindUnitsHandle units = wordFindUnits(sources);
    // Four sources give seven units: "alpha one" is 0, the table's "a1", "deep alpha", "b1 alpha"
    // and "ALPHA c" are 1 to 4, and the last two paragraphs are 5 and 6. A nested table's text
    // thus takes its place inside its cell, before the next cell.
    ASSERT_EQ(units->units.size(), 7u);
    EXPECT_EQ(units->units[2].paragraph->text, u"deep alpha");
    EXPECT_EQ(units->indexOf.at(units->units[5].paragraph), 5);

    const WordFindOutcome outcome = wordFind(QStringLiteral("Alpha"), *units);
    // The end is exclusive: "alpha" in "deep alpha" covers units 5 to 10. "a1" has a unit but no
    // match, so it leaves no entry here.
    const std::vector<Found> expected{
        {0, 0, "alpha one", 0, 5}, {1, 0, "deep alpha", 5, 10},        {1, 0, "b1 alpha", 3, 8},
        {1, 1, "ALPHA c", 0, 5},   {2, 0, "next sheet Alpha", 11, 16}, {3, 0, "note alpha", 5, 10},
    };
    EXPECT_EQ(foundIn(outcome), expected);
    EXPECT_FALSE(outcome.capped);
    // Each paragraph knows its matches with their places in the list.
    const auto &byParagraph = outcome.byParagraph.at(outcome.matches[3].paragraph);
    ASSERT_EQ(byParagraph.size(), 1u);
    EXPECT_EQ(byParagraph[0].first, 3);
}

TEST(WordFind, QueriesAreLiteralAndCaseBlind)
{
    const std::vector<WordBlockHandle> sources{findParagraph("Costs rose 4.5% (est.*) in Q3."),
                                               findParagraph("abc ABC aBc")};
    const WordFindUnitsHandle units = wordFindUnits(sources);
    struct Case {
        const char *query;
        int count;
    };
    // The dot counts 3 because the text holds three of them, in "4.5%", "(est." and "Q3."; read as
    // a pattern it would match any character. Blank queries find nothing instead of matching
    // everywhere.
    const Case cases[] = {{"ABC", 3},    {".", 3},   {"*", 1},   {"4.5%", 1},
                          {"est.*)", 1}, {"4X5", 0}, {"   ", 0}, {"", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(wordFind(QString::fromUtf8(c.query), *units).matches.size(),
                  std::size_t(c.count));
    }
}

TEST(WordFind, KeepsTwentyThousandMatchesAndTellsWhenThereAreMore)
{
    struct Case {
        int occurrences;
        std::size_t kept;
        bool capped;
    };
    const Case cases[] = {{20'000, 20'000, false}, {20'001, 20'000, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.occurrences);
        // Split over paragraphs, so that the cap counts across them.
        const std::vector<WordBlockHandle> sources{
            findParagraph(QString(c.occurrences / 2, u'q')),
            findParagraph(QString(c.occurrences - c.occurrences / 2, u'Q'))};
        const WordFindOutcome outcome = wordFind(QStringLiteral("q"), *wordFindUnits(sources));
        EXPECT_EQ(outcome.matches.size(), c.kept);
        EXPECT_EQ(outcome.capped, c.capped);
    }
}

} // namespace
} // namespace orvo
