/*
 * Exercises the text search shared by viewer views, the label that shows its count and the
 * debouncer that delays it while the user types. The search pulls one text per unit through a
 * callback and builds each match through another, so the tests supply a small match type of their
 * own. Matches come in unit order and stop at a limit, which the result reports as capped.
 */
#include "ui/widgets/viewer/viewer_find.h"

#include "support/async.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The range is half open and counted in UTF-16 units; the defaulted comparison lets whole lists of
// matches be compared.
struct FindTestMatch {
    int unit;
    int start;
    int end;
    bool operator==(const FindTestMatch &) const = default;
};

ViewerFindResult<FindTestMatch> findTestSearch(const QString &query, const QStringList &texts)
{
    return findInTexts<FindTestMatch>(
        query, int(texts.size()), [&texts](int unit) { return texts[unit]; },
        [](int unit, int start, int end) {
            return FindTestMatch{unit, start, end};
        });
}

TEST(ViewerFindTest, FindsLiteralCaseBlindMatchesInUnitOrder)
{
    struct Case {
        const char *name;
        QString query;
        QStringList texts;
        QList<FindTestMatch> matches;
    };
    // The search resumes at the end of a match, so "aaaa" gives 0-2 and 2-4 but not 1-3. A query
    // of only spaces finds nothing even where the text has them, yet spaces around a letter count:
    // " a " sits at 2-5 in "xa a b". The emoji takes two UTF-16 units, which puts the x at 2-3.
    const Case cases[] = {
        {"no overlap", "aa", {"aaaa"}, {{0, 0, 2}, {0, 2, 4}}},
        {"blank query", "   ", {"a   b"}, {}},
        {"spaces kept", " a ", {"xa a b"}, {{0, 2, 5}}},
        {"case folded", "ÄB", {"xäb", "AB äB"}, {{0, 1, 3}, {1, 3, 5}}},
        {"across units", "to", {"Tomato", "", "potato"}, {{0, 0, 2}, {0, 4, 6}, {2, 4, 6}}},
        {"regex characters are literal", "a.c", {"abc a.c"}, {{0, 4, 7}}},
        {"offsets stay UTF-16 units", "x", {"😀x"}, {{0, 2, 3}}},
        {"empty query", "", {"abc"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = findTestSearch(c.query, c.texts);
        EXPECT_EQ(result.matches, c.matches);
        EXPECT_FALSE(result.capped);
    }
}

TEST(ViewerFindTest, StopsAtTenThousandMatches)
{
    struct Case {
        int occurrences;
        int matches;
        bool capped;
    };
    // Exactly 10,000 matches are complete; one more sets the capped flag while the list stays at
    // 10,000.
    const Case cases[] = {{10'000, 10'000, false}, {10'001, 10'000, true}, {25'000, 10'000, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.occurrences);
        const QStringList texts{QString(c.occurrences, QLatin1Char('z'))};
        const auto result = findTestSearch(QStringLiteral("Z"), texts);
        EXPECT_EQ(result.matches.size(), c.matches);
        EXPECT_EQ(result.capped, c.capped);
    }
}

TEST(ViewerFindTest, AViewMayKeepMoreMatches)
{
    const QStringList texts{QString(20'001, QLatin1Char('z'))};
    // The last argument raises the limit for this call to 20,000, so the 20,001st letter is what
    // makes the result capped.
    const auto found = findInTexts<FindTestMatch>(
        QStringLiteral("z"), 1, [&texts](int unit) { return texts[unit]; },
        [](int unit, int start, int end) {
            return FindTestMatch{unit, start, end};
        },
        20'000);
    EXPECT_EQ(found.matches.size(), 20'000);
    EXPECT_TRUE(found.capped);
}

TEST(ViewerFindTest, CountLabelGroupsDigits)
{
    struct Case {
        int current;
        int count;
        bool capped;
        const char *label;
    };
    // Grouping starts at four digits, and the plus sign marks a count that was cut off at the
    // limit.
    const Case cases[] = {
        {3, 12345, true, "3 of 12,345+"},
        {1, 2, false, "1 of 2"},
        {1234, 1234567, false, "1,234 of 1,234,567"},
        {0, 999, false, "0 of 999"},
        {10000, 10000, true, "10,000 of 10,000+"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(viewerMatchCountLabel(c.current, c.count, c.capped), QString::fromUtf8(c.label));
}

TEST(ViewerFindTest, DebouncerRunsBlankQueriesAtOnceAndOthersAfterTheLastEdit)
{
    ViewerFindDebouncer debouncer;
    QStringList runs;
    // A blank query runs inside the call itself, without the event loop, and leaves nothing
    // pending.
    debouncer.schedule(QStringLiteral("  "), [&] { runs << QStringLiteral("blank"); });
    EXPECT_EQ(runs, QStringList{QStringLiteral("blank")});
    EXPECT_FALSE(debouncer.pending());

    QElapsedTimer clock;
    // Started before the first edit, so the time measured covers at least the whole delay after
    // the second one.
    clock.start();
    debouncer.schedule(QStringLiteral("a"), [&] { runs << QStringLiteral("a"); });
    // Replaces the run scheduled for "a", which therefore does not appear in the list.
    debouncer.schedule(QStringLiteral("ab"), [&] { runs << QStringLiteral("ab"); });
    EXPECT_TRUE(debouncer.pending());
    EXPECT_TRUE(test::processEventsUntil([&] { return runs.size() == 2; }, 2000));
    EXPECT_GE(clock.elapsed(), 110);
    EXPECT_EQ(runs, (QStringList{QStringLiteral("blank"), QStringLiteral("ab")}));
    EXPECT_FALSE(debouncer.pending());

    debouncer.schedule(QStringLiteral("c"), [&] { runs << QStringLiteral("c"); });
    debouncer.cancel();
    // Runs at once. The 200 ms of events that follow would let the cancelled "c" fire if it were
    // still waiting, and the total of three is "blank", "ab" and "now".
    debouncer.runNow([&] { runs << QStringLiteral("now"); });
    test::processEventsUntil([] { return false; }, 200);
    EXPECT_EQ(runs.last(), QStringLiteral("now"));
    EXPECT_EQ(runs.size(), 3);
}

} // namespace
} // namespace orvo
