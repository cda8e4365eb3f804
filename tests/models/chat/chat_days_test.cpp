/*
 * Checks the calendar-day helpers behind the chat history: days between two instants, day labels
 * and keys, the date pill between rows, and the sticky day at the top edge. The fixture pins the
 * local zone to New York, so local and UTC inputs land on known dates. Cases sit close to
 * midnight, the turn of the year and the clock changes, where dividing elapsed hours by 24 would
 * give a different answer from comparing dates. The sticky-day test needs no zone, because it
 * picks a row by its offset.
 */
#include "models/chat/chat_days.h"
#include "support/local_zone.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::localInstant;

// New York: clocks go forward on 9 March 2025 (a 23-hour day) and back on 2 November 2025 (25 h).
class ChatDaysInNewYork : public ::testing::Test {
protected:
    // The zone member is already constructed when this runs. A failed ASSERT here is fatal, so the
    // test body is skipped instead of reporting a string of misleading date mismatches.
    void SetUp() override
    {
        // 2025-03-06T22:26:40Z is 17:26:40 EST: the pinned zone is in effect for QDateTime.
        ASSERT_EQ(QDateTime::fromMSecsSinceEpoch(1741300000000LL, Qt::LocalTime).offsetFromUtc(),
                  -5 * 3600);
    }

    // GoogleTest builds a new fixture object per test, so the pin is set up again for each one and
    // released with the fixture.
    test::PinnedLocalZone zone{"America/New_York"};
};

// Dereferences the parse result unchecked, so callers must pass valid ISO 8601 text. It supplies
// UTC values, in contrast to the zoned ones from localInstant.
Instant chatDaysUtc(const char *iso)
{
    return *Instant::parseIso8601(QString::fromLatin1(iso));
}

TEST_F(ChatDaysInNewYork, DayDifferenceCountsCalendarDatesInTheGivenZone)
{
    struct Case {
        const char *name;
        Instant a;
        Instant b;
        std::int64_t days;
    };
    // Elapsed time would mislead in both clock-change rows. From 8 March 23:30 to 10 March 00:30
    // is 24 hours but two dates; from 2 November 00:10 to 3 November 23:30 is 48 h 20 min but one
    // date. The result is signed, negative when b is earlier.
    const Case cases[] = {
        {"one minute apart over midnight", localInstant(2025, 3, 6, 23, 59),
         localInstant(2025, 3, 7, 0, 1), 1},
        {"over the 23-hour day", localInstant(2025, 3, 8, 23, 30), localInstant(2025, 3, 10, 0, 30),
         2},
        {"over the 25-hour day", localInstant(2025, 11, 2, 0, 10),
         localInstant(2025, 11, 3, 23, 30), 1},
        {"same day", localInstant(2025, 3, 7, 0, 0), localInstant(2025, 3, 7, 23, 59), 0},
        {"b earlier", localInstant(2025, 3, 7, 1, 0), localInstant(2025, 3, 4, 23, 0), -3},
        // 02:00Z and 23:00Z are on 7 March in UTC, though 02:00Z is still 6 March in New York.
        {"UTC values by their UTC dates", chatDaysUtc("2025-03-07T02:00:00Z"),
         chatDaysUtc("2025-03-07T23:00:00Z"), 0},
        {"across a year", localInstant(2024, 12, 31, 12, 0), localInstant(2025, 1, 1, 12, 0), 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(calendarDayDifference(c.a, c.b), c.days) << c.name;
}

TEST_F(ChatDaysInNewYork, SameLocalDayComparesLocalDates)
{
    // Two minutes apart, yet on different dates.
    EXPECT_FALSE(isSameLocalDay(localInstant(2025, 3, 6, 23, 59), localInstant(2025, 3, 7, 0, 1)));
    EXPECT_TRUE(isSameLocalDay(localInstant(2025, 3, 9, 0, 30), localInstant(2025, 3, 9, 23, 30)));
    // 15:00 and 22:00 in New York on 6 March, though the second is 7 March in UTC.
    EXPECT_TRUE(
        isSameLocalDay(chatDaysUtc("2025-03-06T20:00:00Z"), chatDaysUtc("2025-03-07T03:00:00Z")));
}

TEST_F(ChatDaysInNewYork, DayLabelsRelativeToNow)
{
    struct Case {
        Instant time;
        Instant now;
        QString label;
    };
    const Instant monday = localInstant(2025, 3, 10, 9, 0); // the day after clocks went forward
    // Same date gives Today, one day back Yesterday, two to six days back the weekday, anything
    // else month and day. Seen from Monday 10 March, 4 March is six days back (Tuesday) and 3
    // March is seven (Mar 3). The year is added when it differs from now's, but the weekday rule
    // comes first: 31 December seen from 2 January is Tuesday.
    const Case cases[] = {
        {localInstant(2025, 3, 10, 0, 0), monday, QStringLiteral("Today")},
        {localInstant(2025, 3, 9, 23, 59), monday, QStringLiteral("Yesterday")},
        {localInstant(2025, 3, 9, 0, 30), monday, QStringLiteral("Yesterday")},
        {localInstant(2025, 3, 8, 23, 30), monday, QStringLiteral("Saturday")},
        {localInstant(2025, 3, 4, 12, 0), monday, QStringLiteral("Tuesday")},
        {localInstant(2025, 3, 3, 12, 0), monday, QStringLiteral("Mar 3")},
        {localInstant(2025, 3, 11, 8, 0), monday, QStringLiteral("Mar 11")},
        {localInstant(2024, 3, 10, 9, 0), monday, QStringLiteral("Mar 10, 2024")},
        // 03:00Z on 10 March is 23:00 on 9 March in New York.
        {chatDaysUtc("2025-03-10T03:00:00Z"), monday, QStringLiteral("Yesterday")},
        {localInstant(2024, 12, 20, 18, 0), localInstant(2025, 1, 2, 10, 0),
         QStringLiteral("Dec 20, 2024")},
        {localInstant(2024, 12, 31, 20, 0), localInstant(2025, 1, 2, 10, 0),
         QStringLiteral("Tuesday")},
        {localInstant(2024, 12, 31, 20, 0), localInstant(2025, 1, 1, 10, 0),
         QStringLiteral("Yesterday")},
        // 48 h 20 min after the message, but only one calendar day later.
        {localInstant(2025, 11, 2, 0, 10), localInstant(2025, 11, 3, 23, 30),
         QStringLiteral("Yesterday")},
        {localInstant(2025, 1, 5, 12, 0), localInstant(2025, 1, 12, 12, 0),
         QStringLiteral("Jan 5")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chatDayLabel(c.time, c.now), c.label) << c.time.toIso8601().toStdString();
}

TEST_F(ChatDaysInNewYork, DayKeysAndMonthDaysUseTheLocalDateWithoutLeadingZeros)
{
    EXPECT_EQ(dayKey(localInstant(2025, 3, 7, 12, 0)), QStringLiteral("2025-3-7"));
    EXPECT_EQ(dayKey(localInstant(2025, 12, 25, 0, 0)), QStringLiteral("2025-12-25"));
    // 02:00Z on 8 March is 21:00 on 7 March in New York, so the key takes the local date.
    EXPECT_EQ(dayKey(chatDaysUtc("2025-03-08T02:00:00Z")), QStringLiteral("2025-3-7"));
    EXPECT_EQ(monthDayText(localInstant(2023, 3, 5, 8, 0)), QStringLiteral("Mar 5"));
    // 03:00Z on 1 September is 23:00 on 31 August in summer time, so the month changes too.
    EXPECT_EQ(monthDayText(chatDaysUtc("2025-09-01T03:00:00Z")), QStringLiteral("Aug 31"));
}

TEST_F(ChatDaysInNewYork, PillStandsAboveTheFirstRowAndEachNewDay)
{
    // An empty optional stands for having no row above.
    EXPECT_TRUE(needsDayPill(std::nullopt, localInstant(2025, 3, 7, 12, 0)));
    EXPECT_TRUE(needsDayPill(localInstant(2025, 3, 6, 23, 59), localInstant(2025, 3, 7, 0, 1)));
    EXPECT_FALSE(needsDayPill(localInstant(2025, 3, 7, 8, 0), localInstant(2025, 3, 7, 22, 0)));
}

TEST(ChatStickyDay, TopDayIsTheRowCoveringTheTopEdgeElseTheNearestBelow)
{
    const Instant a = Instant::fromMillis(1'000, true);
    const Instant b = Instant::fromMillis(2'000, true);
    const Instant c = Instant::fromMillis(3'000, true);
    const Instant d = Instant::fromMillis(4'000, true);
    struct Case {
        const char *name;
        QList<DayPillRow> rows;
        std::optional<Instant> top;
    };
    // The number in a row is its offset from the top edge. Among rows at 0.5 or less the largest
    // offset wins, so 0.4 beats -10 in the first case; with none there, the smallest offset below
    // wins. The third case lists 40 before 12, so the list need not be sorted.
    const Case cases[] = {
        {"covering row", {{-120, a}, {-10, b}, {0.4, c}, {30, d}}, c},
        {"edge at 0.5 still covers", {{-30, a}, {0.5, b}, {0.6, c}}, b},
        {"all below: nearest", {{40, a}, {12, b}, {90, c}}, b},
        {"all above: lowest", {{-50, a}, {-10, b}}, b},
        {"no rows", {}, std::nullopt},
    };
    for (const auto &cs : cases)
        EXPECT_EQ(stickyTopDay(cs.rows), cs.top) << cs.name;
}

} // namespace
} // namespace orvo
