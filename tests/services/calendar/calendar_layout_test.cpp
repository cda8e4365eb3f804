/*
 * Checks the date arithmetic and the placement of events behind the calendar views. Events go in
 * as ISO text, the layout code turns them into instants, and reads() turns the results back into
 * wall clock text for the pinned zone. A zone therefore has to be pinned before a local instant is
 * built or read. Many dates sit on a clock change, where a day is not 24 hours long and adding
 * fixed hours would miss midnight. Ends of ranges and events are exclusive throughout.
 */
#include "services/calendar/calendar_layout.h"

#include "services/control_plane/calendar/calendar_events.h"
#include "support/local_zone.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::PinnedLocalZone;

// Parts outside their range, such as month 13 or day 0, are passed on unchanged; the first test
// depends on that.
Instant at(int year, int month, int day, int hour = 0, int minute = 0)
{
    return localDateTime(year, month, day, hour, minute);
}

Instant utc(const char *iso)
{
    return Instant::fromQDateTime(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate))
        .toUtc();
}

// What the device clock reads, as "YYYY-MM-DD HH:MM".
std::string reads(Instant t)
{
    // Takes UTC and local instants alike, since the fields come from the device zone. Each part is
    // padded, so the date and its space always fill 11 characters; view() cuts the text there.
    const LocalFields f = localFields(t);
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(f.year, 4, 10, QLatin1Char('0'))
        .arg(f.month, 2, 10, QLatin1Char('0'))
        .arg(f.day, 2, 10, QLatin1Char('0'))
        .arg(f.hour, 2, 10, QLatin1Char('0'))
        .arg(f.minute, 2, 10, QLatin1Char('0'))
        .toStdString();
}

// The title doubles as the id, and events with the default title share one id, so the tests tell
// events apart by their reference. The texts are stored unread; an offset in them is resolved only
// when the bounds are asked for.
CalendarEventRef timedEvent(const char *start, const char *end, int travelMinutes = 0,
                            const char *title = "Event")
{
    auto event = std::make_shared<AccountCalendarEvent>();
    event->id = QString::fromLatin1(title);
    event->title = QString::fromLatin1(title);
    event->start = QString::fromLatin1(start);
    event->end = QString::fromLatin1(end);
    event->travelMinutes = travelMinutes;
    return event;
}

// `end` is the first date no longer covered: 2025-06-02 to 2025-06-04 is two days.
CalendarEventRef allDayEvent(const char *start, const char *end)
{
    auto event = std::make_shared<AccountCalendarEvent>();
    event->allDay = true;
    event->start = QString::fromLatin1(start);
    event->end = QString::fromLatin1(end);
    return event;
}

TEST(CalendarLayout, TheLocalConstructorCarriesOverflowAndResolvesGaps)
{
    PinnedLocalZone berlin("Europe/Berlin");
    // Month 13 runs into January of the next year, day 0 is the last day of the month before, and
    // 32 January is 1 February.
    EXPECT_EQ(reads(at(2025, 13, 1)), "2026-01-01 00:00");
    EXPECT_EQ(reads(at(2025, 3, 0)), "2025-02-28 00:00");
    EXPECT_EQ(reads(at(2025, 1, 32)), "2025-02-01 00:00");
    // 02:30 does not exist on this date in Berlin. It is read with the offset before the change,
    // +01:00, giving 01:30 UTC, which the clock shows as 03:30.
    EXPECT_EQ(at(2025, 3, 30, 2, 30), utc("2025-03-30T01:30:00Z").toLocal());
    // 02:30 comes twice on this date. The first one is taken, still at +02:00, which is 00:30 UTC.
    EXPECT_EQ(at(2025, 10, 26, 2, 30), utc("2025-10-26T00:30:00Z").toLocal());
    EXPECT_FALSE(at(2025, 1, 1).isUtc());
    {
        // Midnight does not exist there that day: the day starts at 01:00.
        PinnedLocalZone santiago("America/Santiago");
        EXPECT_EQ(reads(at(2024, 9, 8)), "2024-09-08 01:00");
        EXPECT_EQ(reads(dateOnly(at(2024, 9, 8, 15, 0))), "2024-09-08 01:00");
        EXPECT_EQ(reads(stepAnchor(CalendarView::day, at(2024, 9, 7, 12, 0), 1)),
                  "2024-09-08 01:00");
        // The step counts dates from the anchor, not from the shortened day in between, so the
        // 01:00 start of 8 September does not carry over to the 9th.
        EXPECT_EQ(reads(stepAnchor(CalendarView::day, at(2024, 9, 7, 12, 0), 2)),
                  "2024-09-09 00:00");
    }
}

TEST(CalendarLayout, TheDeviceOffsetFollowsTheZoneAndChangesInsideAnHour)
{
    const auto utc = [](const char *text) {
        return Instant::fromQDateTime(QDateTime::fromString(QString::fromUtf8(text), Qt::ISODate));
    };
    {
        // Lord Howe Island moves its clocks by half an hour at 15:30 UTC, inside an hour.
        PinnedLocalZone zone("Australia/Lord_Howe");
        // The offset goes from 10:30 hours (37,800 s) to 11:00 hours (39,600 s) in the middle of a
        // UTC hour, so one offset kept per hour would be wrong for half of it. The last row asks
        // again for a time before the change, after later ones have been read.
        const struct {
            const char *at;
            int offset;
        } cases[] = {
            {"2025-10-04T15:10:00Z", 37'800},
            {"2025-10-04T15:29:59Z", 37'800},
            {"2025-10-04T15:30:00Z", 39'600},
            {"2025-10-04T15:45:00Z", 39'600},
            {"2025-10-04T15:10:00Z", 37'800},
        };
        for (const auto &c : cases)
            EXPECT_EQ(localOffsetSeconds(utc(c.at)), c.offset) << c.at;
        // 15:45 UTC plus 11 hours is 02:45 on the next local day.
        EXPECT_EQ(localFields(utc("2025-10-04T15:45:00Z")).hour, 2);
        EXPECT_EQ(localFields(utc("2025-10-04T15:45:00Z")).minute, 45);
    }
    // Another zone at once, within the same second: the hours kept for the first are not used.
    {
        PinnedLocalZone zone("Europe/Berlin");
        EXPECT_EQ(localOffsetSeconds(utc("2025-10-04T15:10:00Z")), 7'200);
    }
    {
        PinnedLocalZone zone("America/New_York");
        EXPECT_EQ(localOffsetSeconds(utc("2025-10-04T15:10:00Z")), -14'400);
        EXPECT_EQ(localFields(utc("2025-10-04T15:10:00Z")).hour, 11);
    }
}

TEST(CalendarLayout, ReadingsNameTheZoneInForceAndCountWallMinutes)
{
    const auto utc = [](const char *text) {
        return Instant::fromQDateTime(QDateTime::fromString(QString::fromUtf8(text), Qt::ISODate));
    };
    {
        // Berlin's clocks go from 02:00 to 03:00 at 01:00 UTC.
        PinnedLocalZone zone("Europe/Berlin");
        // The minutes are those on the clock face, not the time passed since midnight: 01:30 UTC
        // reads 03:30, which is 210, though only 150 minutes have gone by. 22:15 UTC is already
        // 00:15 on the next day, hence 15.
        const struct {
            const char *at;
            const char *zone;
            int minutes;
        } cases[] = {
            {"2025-03-30T00:30:00Z", "CET", 90},
            {"2025-03-30T01:30:00Z", "CEST", 210},
            {"2025-03-30T00:59:00Z", "CET", 119},
            {"2025-03-30T22:15:00Z", "CEST", 15},
        };
        for (const auto &c : cases) {
            EXPECT_EQ(localFields(utc(c.at)).zoneName, QString::fromLatin1(c.zone)) << c.at;
            EXPECT_EQ(minutesIntoDay(utc(c.at)), c.minutes) << c.at;
        }
    }
    // Another zone at once: its own names, not the last ones read.
    {
        PinnedLocalZone zone("America/New_York");
        EXPECT_EQ(localFields(utc("2025-03-30T01:30:00Z")).zoneName, QStringLiteral("EDT"));
        // In New York the same instant is 21:30 on the evening before.
        EXPECT_EQ(minutesIntoDay(utc("2025-03-30T01:30:00Z")), 21 * 60 + 30);
    }
    {
        PinnedLocalZone zone("Australia/Lord_Howe");
        EXPECT_EQ(minutesIntoDay(utc("2025-10-04T15:45:00Z")), 2 * 60 + 45);
    }
}

TEST(CalendarLayout, RangesOfTheViews)
{
    PinnedLocalZone berlin("Europe/Berlin");
    // A month is shown as six whole weeks from the Monday on or before the 1st: June 2025 starts
    // on a Sunday, so its range opens on 26 May and closes 42 days later, on 7 July. A Sunday
    // belongs to the week that began six days earlier. A year is not widened to whole weeks.
    const struct {
        CalendarView view;
        Instant anchor;
        const char *start;
        const char *end;
    } cases[] = {
        // September 2025 begins on a Monday, June 2025 on a Sunday.
        {CalendarView::month, at(2025, 9, 17, 10, 0), "2025-09-01 00:00", "2025-10-13 00:00"},
        {CalendarView::month, at(2025, 6, 3), "2025-05-26 00:00", "2025-07-07 00:00"},
        {CalendarView::week, at(2025, 6, 1, 22, 0), "2025-05-26 00:00", "2025-06-02 00:00"},
        {CalendarView::week, at(2025, 3, 27), "2025-03-24 00:00", "2025-03-31 00:00"},
        {CalendarView::day, at(2025, 3, 30, 12, 0), "2025-03-30 00:00", "2025-03-31 00:00"},
        {CalendarView::year, at(2025, 6, 3), "2025-01-01 00:00", "2026-01-01 00:00"},
    };
    for (const auto &row : cases) {
        const CalendarRange range = visibleRange(row.view, row.anchor);
        EXPECT_EQ(reads(range.start), row.start) << calendarViewText(row.view).toStdString();
        EXPECT_EQ(reads(range.end), row.end) << calendarViewText(row.view).toStdString();
    }
    // The day of the spring change is 23 hours long, and still a single date.
    const CalendarRange shortDay = visibleRange(CalendarView::day, at(2025, 3, 30, 12, 0));
    EXPECT_EQ(shortDay.end.micros() - shortDay.start.micros(), 23 * 3'600'000'000LL);

    // 1 March 2025 is a Saturday, so the grid opens on Monday 24 February. Its 42nd day lies after
    // the clock change and still reads 00:00, as the days are counted by date.
    const QList<Instant> grid = monthGridDays(at(2025, 3, 15));
    ASSERT_EQ(grid.size(), 42);
    EXPECT_EQ(reads(grid.first()), "2025-02-24 00:00");
    EXPECT_EQ(reads(grid.last()), "2025-04-06 00:00");
    const QList<Instant> week = weekDays(at(2025, 3, 24, 9, 0));
    EXPECT_EQ(reads(week.first()), "2025-03-24 00:00");
    EXPECT_EQ(reads(week.last()), "2025-03-30 00:00");
    EXPECT_EQ(calendarViewText(CalendarView::month), QStringLiteral("CalendarView.month"));
}

TEST(CalendarLayout, StepsAndMonths)
{
    PinnedLocalZone newYork("America/New_York");
    // A month step goes to the first of the target month, so 31 January leads to February and
    // never skips it. A year step goes to 1 January in the same way.
    EXPECT_EQ(reads(stepAnchor(CalendarView::month, at(2025, 1, 31), 1)), "2025-02-01 00:00");
    EXPECT_EQ(reads(stepAnchor(CalendarView::year, at(2026, 5, 15), -1)), "2025-01-01 00:00");
    // A step of zero still drops the time of day.
    EXPECT_EQ(reads(stepAnchor(CalendarView::day, at(2026, 5, 15, 10, 30), 0)), "2026-05-15 00:00");
    // The change of 9 March lies in this week, which has only 167 hours, and the result is still
    // midnight.
    EXPECT_EQ(reads(stepAnchor(CalendarView::week, at(2025, 3, 5), 1)), "2025-03-12 00:00");

    // Unlike stepAnchor(), addMonths() keeps the day of the month and shortens it only where the
    // target month has fewer days: 31 January becomes 28 February, or 29 in a leap year. The time
    // of day is dropped.
    const struct {
        Instant from;
        int months;
        const char *to;
    } cases[] = {
        {at(2025, 1, 31), 1, "2025-02-28 00:00"},        {at(2024, 1, 31), 1, "2024-02-29 00:00"},
        {at(2025, 1, 15), -1, "2024-12-15 00:00"},       {at(2025, 3, 31), -1, "2025-02-28 00:00"},
        {at(2025, 11, 30, 8, 0), 3, "2026-02-28 00:00"},
    };
    for (const auto &row : cases)
        EXPECT_EQ(reads(addMonths(row.from, row.months)), row.to) << row.to;

    // The search reaches three months back and twelve ahead, counted from the start of the day.
    const CalendarRange search = searchRange(at(2026, 5, 20, 14, 0));
    EXPECT_EQ(reads(search.start), "2026-02-20 00:00");
    EXPECT_EQ(reads(search.end), "2027-05-20 00:00");
    // 14 * 60 + 7 is 847.
    EXPECT_EQ(minutesIntoDay(at(2026, 5, 20, 14, 7)), 847);
}

TEST(CalendarLayout, SplitsRangesInto28CalendarDays)
{
    PinnedLocalZone berlin("Europe/Berlin");
    // These are 60 days, so the chunks hold 28, 28 and 4; the last one is cut at the end of the
    // range.
    const QList<CalendarRange> chunks = splitRange(at(2025, 1, 1), at(2025, 3, 2));
    ASSERT_EQ(chunks.size(), 3);
    EXPECT_EQ(reads(chunks[0].end), "2025-01-29 00:00");
    EXPECT_EQ(reads(chunks[1].end), "2025-02-26 00:00");
    EXPECT_EQ(reads(chunks[2].end), "2025-03-02 00:00");

    // Across the change of 30 March every boundary keeps the start's wall time.
    const QList<CalendarRange> overChange = splitRange(at(2025, 3, 10, 9, 15), at(2025, 5, 1));
    ASSERT_EQ(overChange.size(), 2);
    EXPECT_EQ(reads(overChange[0].end), "2025-04-07 09:15");
    // Each chunk starts exactly where the one before ends. As ends are exclusive, no instant is
    // left out or asked for twice.
    EXPECT_EQ(overChange[1].start, overChange[0].end);
    // A reversed or empty range gives no chunks, so a caller that loops over them does nothing.
    EXPECT_TRUE(splitRange(at(2025, 1, 2), at(2025, 1, 1)).isEmpty());
    EXPECT_TRUE(splitRange(at(2025, 1, 1), at(2025, 1, 1)).isEmpty());
}

TEST(CalendarLayout, BoundsSortingAndMatching)
{
    PinnedLocalZone berlin("Europe/Berlin");
    // An offset of another zone is shown on the Berlin clock and counted on the Berlin date.
    const auto tokyo = timedEvent("2025-06-02T06:00:00+09:00", "2025-06-02T07:00:00+09:00");
    EXPECT_EQ(reads(eventStart(tokyo)), "2025-06-01 23:00");
    EXPECT_FALSE(eventStart(tokyo).isUtc());
    // The event ends at 22:00 UTC, which is midnight in Berlin, so 2 June is not counted.
    EXPECT_EQ(eventDayCounts({tokyo}), (std::map<QDate, int>{{QDate(2025, 6, 1), 1}}));
    EXPECT_EQ(groupByStartDay({tokyo}).begin()->first, QDate(2025, 6, 1));

    const auto allDay = allDayEvent("2025-06-02", "2025-06-04");
    EXPECT_EQ(reads(eventStart(allDay)), "2025-06-02 00:00");
    EXPECT_EQ(reads(eventEnd(allDay)), "2025-06-04 00:00");

    const auto a = timedEvent("2025-06-02T10:00:00Z", "2025-06-02T11:00:00Z", 0, "a");
    const auto b = timedEvent("2025-06-02T08:00:00Z", "2025-06-02T09:00:00Z", 0, "b");
    const auto c = timedEvent("2025-06-02T10:00:00Z", "2025-06-02T10:30:00Z", 0, "c");
    // `a` and `c` start together and keep the order they came in, although `c` ends sooner.
    EXPECT_EQ(sortedByStart({a, b, c}), (QList<CalendarEventRef>{b, a, c}));
    const auto groups = groupByStartDay({c, allDay, a, tokyo});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups.begin()->second, QList<CalendarEventRef>{tokyo});
    // The all-day event starts at midnight and so leads its day; `c` stays before `a` as in the
    // input.
    EXPECT_EQ(groups.rbegin()->second, (QList<CalendarEventRef>{allDay, c, a}));

    AccountCalendarEvent text;
    text.title = QStringLiteral("Quarterly Review");
    text.location = QStringLiteral("Room Ava");
    text.description = QStringLiteral("bring the Numbers");
    // The query is trimmed first, and the single letter left is too short to match, though the
    // texts contain it. Longer queries ignore case and may match inside a word.
    EXPECT_FALSE(eventMatches(text, QStringLiteral(" a ")));
    EXPECT_TRUE(eventMatches(text, QStringLiteral("  VIEW ")));
    EXPECT_TRUE(eventMatches(text, QStringLiteral("ava")));
    EXPECT_TRUE(eventMatches(text, QStringLiteral("numb")));
    // Both words occur, but in different fields. The whole query has to be found within one of
    // them.
    EXPECT_FALSE(eventMatches(text, QStringLiteral("review room")));
}

TEST(CalendarLayout, CountsTheDatesAnEventTouches)
{
    PinnedLocalZone berlin("Europe/Berlin");
    // An end at midnight does not touch the new date, while one minute more does. An event without
    // length still counts for its own date. The last row spans 500 dates and is cut at 400, which
    // bounds the work for a very long event.
    const struct {
        CalendarEventRef event;
        std::size_t dates;
    } cases[] = {
        {allDayEvent("2025-06-02", "2025-06-03"), 1},
        {timedEvent("2025-06-02T22:00:00+02:00", "2025-06-03T00:00:00+02:00"), 1},
        {timedEvent("2025-06-02T22:00:00+02:00", "2025-06-03T00:01:00+02:00"), 2},
        {timedEvent("2025-06-02T09:00:00+02:00", "2025-06-02T09:00:00+02:00"), 1},
        {allDayEvent("2025-01-01", "2026-05-16"), 400},
    };
    for (const auto &row : cases)
        EXPECT_EQ(eventDayCounts({row.event}).size(), row.dates) << row.event->end.toStdString();
    const auto counts = eventDayCounts({cases[0].event, cases[2].event});
    EXPECT_EQ(counts, (std::map<QDate, int>{{QDate(2025, 6, 2), 2}, {QDate(2025, 6, 3), 1}}));
    // The 400 dates are counted from the start: 1 January 2025 plus 399 days is 4 February 2026.
    EXPECT_EQ(eventDayCounts({cases[4].event}).rbegin()->first, QDate(2026, 2, 4));

    // A timed event moves to the all-day strip at 24 hours or more; at 23 hours 59 minutes it
    // stays in the day columns.
    EXPECT_TRUE(inAllDayStrip(timedEvent("2025-06-02T09:00:00Z", "2025-06-03T09:00:00Z")));
    EXPECT_FALSE(inAllDayStrip(timedEvent("2025-06-02T09:00:00Z", "2025-06-03T08:59:00Z")));
    EXPECT_TRUE(inAllDayStrip(allDayEvent("2025-06-02", "2025-06-03")));
}

// A TimedBlock in a form that is easy to write down and to print on failure. It leaves out the
// event and the date, so an end at the next midnight reads "00:00", and tests that care which
// event it is look at the block itself.
struct BlockView {
    std::string start;
    std::string end;
    int column;
    int columns;
    std::optional<std::string> travel;

    bool operator==(const BlockView &) const = default;
};

std::vector<BlockView> view(const QList<TimedBlock> &blocks)
{
    std::vector<BlockView> result;
    for (const TimedBlock &block : blocks)
        result.push_back({reads(block.start).substr(11), reads(block.end).substr(11), block.column,
                          block.columns,
                          block.travelStart ? std::optional(reads(*block.travelStart).substr(11))
                                            : std::nullopt});
    return result;
}

TEST(CalendarLayout, DayColumnsAndClusters)
{
    PinnedLocalZone utcZone("UTC");
    // Not a midnight on purpose: the layout has to use the date of the instant and ignore its
    // time.
    const Instant day = at(2025, 6, 2, 13, 0);
    const auto nine = timedEvent("2025-06-02T09:00:00Z", "2025-06-02T10:00:00Z");
    const auto nineThirty = timedEvent("2025-06-02T09:30:00Z", "2025-06-02T10:30:00Z");
    const auto ten = timedEvent("2025-06-02T10:00:00Z", "2025-06-02T11:00:00Z");
    const auto eleven = timedEvent("2025-06-02T11:00:00Z", "2025-06-02T12:00:00Z");
    EXPECT_EQ(view(layoutDay(day, {nineThirty, nine})),
              (std::vector<BlockView>{{"09:00", "10:00", 0, 2, {}}, {"09:30", "10:30", 1, 2, {}}}));
    // The 10:00 event overlaps the 09:30 one and so joins its cluster, but takes column 0 again
    // because the first event has ended. All three get the cluster's two columns. The 11:00 event
    // only touches the end of the cluster and starts a new one with the full width.
    EXPECT_EQ(view(layoutDay(day, {eleven, ten, nineThirty, nine})),
              (std::vector<BlockView>{{"09:00", "10:00", 0, 2, {}},
                                      {"09:30", "10:30", 1, 2, {}},
                                      {"10:00", "11:00", 0, 2, {}},
                                      {"11:00", "12:00", 0, 1, {}}}));

    // A short event is treated as a quarter hour long.
    const auto shortOne = timedEvent("2025-06-02T09:00:00Z", "2025-06-02T09:05:00Z");
    const auto after = timedEvent("2025-06-02T09:10:00Z", "2025-06-02T09:40:00Z");
    // For placement the first event lasts until 09:15, so the one at 09:10 overlaps it and needs a
    // second column. The block still reports its real end of 09:05.
    EXPECT_EQ(view(layoutDay(day, {shortOne, after})),
              (std::vector<BlockView>{{"09:00", "09:05", 0, 2, {}}, {"09:10", "09:40", 1, 2, {}}}));
    // Equal starts: the longer one first.
    const auto longer = timedEvent("2025-06-02T09:00:00Z", "2025-06-02T11:00:00Z", 0, "longer");
    const QList<TimedBlock> tied = layoutDay(day, {nine, longer});
    ASSERT_EQ(tied.size(), 2);
    EXPECT_EQ(tied[0].event, longer);
    EXPECT_EQ(tied[0].column, 0);

    const auto zero = timedEvent("2025-06-02T09:00:00Z", "2025-06-02T09:00:00Z");
    // An event without length gets the same quarter hour for placement and keeps its equal start
    // and end.
    EXPECT_EQ(view(layoutDay(day, {zero, after})),
              (std::vector<BlockView>{{"09:00", "09:00", 0, 2, {}}, {"09:10", "09:40", 1, 2, {}}}));
    // An event without length on the boundary belongs to the day that starts there, so it shows
    // once and not on both days.
    const auto atMidnight = timedEvent("2025-06-03T00:00:00Z", "2025-06-03T00:00:00Z");
    EXPECT_TRUE(layoutDay(day, {atMidnight}).isEmpty());
    EXPECT_EQ(layoutDay(at(2025, 6, 3), {atMidnight}).size(), 1);
    const auto endsAtMidnight = timedEvent("2025-06-01T23:00:00Z", "2025-06-02T00:00:00Z");
    EXPECT_TRUE(layoutDay(day, {endsAtMidnight}).isEmpty());
}

TEST(CalendarLayout, DayClippingAndTravel)
{
    PinnedLocalZone utcZone("UTC");
    const Instant day = at(2025, 6, 2);
    const auto overnight = timedEvent("2025-06-01T22:00:00Z", "2025-06-02T02:00:00Z", 30);
    const auto early = timedEvent("2025-06-02T00:10:00Z", "2025-06-02T01:00:00Z", 30);
    // The event started the day before, so its block is cut at midnight and shows no travel time
    // here.
    EXPECT_EQ(view(layoutDay(day, {overnight})),
              (std::vector<BlockView>{{"00:00", "02:00", 0, 1, {}}}));
    // Thirty minutes before 00:10 would be 23:40 on the day before; the travel is cut at midnight.
    EXPECT_EQ(view(layoutDay(day, {early})),
              (std::vector<BlockView>{{"00:10", "01:00", 0, 1, std::string("00:00")}}));
    // Travel extends the item upwards into an earlier one.
    const auto nine = timedEvent("2025-06-02T09:00:00Z", "2025-06-02T10:00:00Z", 30);
    const auto before = timedEvent("2025-06-02T08:15:00Z", "2025-06-02T08:45:00Z");
    // With travel the 09:00 event takes up space from 08:30, before the other one ends at 08:45,
    // so the two share a cluster although their own times do not meet.
    EXPECT_EQ(view(layoutDay(day, {nine, before})),
              (std::vector<BlockView>{{"08:15", "08:45", 0, 2, {}},
                                      {"09:00", "10:00", 1, 2, std::string("08:30")}}));
    // At exactly 24 hours the event belongs to the strip, so the columns leave it out; otherwise
    // it would show twice.
    EXPECT_TRUE(
        layoutDay(day, {timedEvent("2025-06-02T00:00:00Z", "2025-06-03T00:00:00Z")}).isEmpty());
}

TEST(CalendarLayout, AWeekLaidOutAtOnceIsEachDayLaidOutAlone)
{
    // The week of the spring change (Sunday the 30th has 23 hours).
    PinnedLocalZone berlin("Europe/Berlin");
    const QList<Instant> week = weekDays(at(2025, 3, 26));
    const QList<CalendarEventRef> events{
        timedEvent("2025-03-25T08:00:00Z", "2025-03-25T09:00:00Z", 0, "a"),
        timedEvent("2025-03-25T08:30:00Z", "2025-03-25T10:00:00Z", 0, "b"),
        timedEvent("2025-03-25T08:30:00Z", "2025-03-25T11:00:00Z", 0, "c"),
        timedEvent("2025-03-25T09:00:00Z", "2025-03-25T09:00:00Z", 0, "zero"),
        timedEvent("2025-03-27T21:00:00Z", "2025-03-28T03:00:00Z", 45, "overnight"),
        timedEvent("2025-03-29T22:30:00Z", "2025-03-30T02:00:00Z", 0, "across the change"),
        timedEvent("2025-03-30T07:00:00Z", "2025-03-30T08:00:00Z", 20, "travel"),
        timedEvent("2025-03-26T06:00:00Z", "2025-03-27T08:00:00Z", 0, "long"),
        allDayEvent("2025-03-26", "2025-03-27"),
        timedEvent("2025-03-31T00:00:00Z", "2025-03-31T01:00:00Z", 0, "next week"),
    };
    const QList<QList<TimedBlock>> laidOut = layoutDays(week, events);
    ASSERT_EQ(laidOut.size(), 7);
    // The blocks are compared whole, event included, so a shortcut taken for the week must not
    // change what a single day would give.
    for (int day = 0; day < 7; ++day)
        EXPECT_EQ(laidOut[day], layoutDay(week[day], events)) << "day " << day;
    // Tuesday on the Berlin clock, an hour ahead of the texts. Of the two events at 09:30 the
    // longer is placed first and gets column 1. The event without length at 10:00 takes column 0,
    // free again since the first one ended, and all four share three columns.
    EXPECT_EQ(view(laidOut[1]), (std::vector<BlockView>{{"09:00", "10:00", 0, 3, {}},
                                                        {"09:30", "12:00", 1, 3, {}},
                                                        {"09:30", "11:00", 2, 3, {}},
                                                        {"10:00", "10:00", 0, 3, {}}}));
    // The evening part holds the travel time, 45 minutes before 22:00, and ends at midnight. The
    // part on the next day starts at 00:00 without travel.
    EXPECT_EQ(view(laidOut[3]),
              (std::vector<BlockView>{{"22:00", "00:00", 0, 1, std::string("21:15")}}));
    EXPECT_EQ(view(laidOut[4]), (std::vector<BlockView>{{"00:00", "04:00", 0, 1, {}}}));
    // The first block began on Saturday evening and ends at 02:00 UTC, already 04:00 in summer
    // time. The event in the following week begins at 02:00 on Monday in Berlin and does not
    // appear here.
    EXPECT_EQ(view(laidOut[6]),
              (std::vector<BlockView>{{"00:00", "04:00", 0, 1, {}},
                                      {"09:00", "10:00", 0, 1, std::string("08:40")}}));
    // Wednesday's two events, one of 26 hours and one all-day, both belong to the strip.
    EXPECT_TRUE(laidOut[2].isEmpty());
    EXPECT_TRUE(layoutDays({}, events).isEmpty());
}

TEST(CalendarLayout, StripColumnsAndRows)
{
    PinnedLocalZone berlin("Europe/Berlin");
    const QList<Instant> week = weekDays(at(2025, 6, 4)); // Monday 2 June to Sunday 8 June
    // Columns count from 0 for Monday to 6 for Sunday, and endColumn is the last one covered: an
    // end date of Thursday 5 June gives column 2. Bars reaching past the week are cut to it. The
    // timed event lasts 30 hours and covers both dates it touches.
    const struct {
        CalendarEventRef event;
        int startColumn;
        int endColumn;
    } cases[] = {
        {allDayEvent("2025-06-02", "2025-06-05"), 0, 2},
        {allDayEvent("2025-05-28", "2025-06-03"), 0, 0},
        {allDayEvent("2025-06-07", "2025-06-12"), 5, 6},
        {timedEvent("2025-06-03T10:00:00+02:00", "2025-06-04T16:00:00+02:00"), 1, 2},
    };
    for (const auto &row : cases) {
        const QList<StripBar> bars = layoutStrip(week, {row.event});
        ASSERT_EQ(bars.size(), 1) << row.event->start.toStdString();
        EXPECT_EQ(bars[0].startColumn, row.startColumn) << row.event->start.toStdString();
        EXPECT_EQ(bars[0].endColumn, row.endColumn) << row.event->start.toStdString();
    }
    // The exclusive end is the Monday itself, so nothing of the event falls into the week.
    EXPECT_TRUE(layoutStrip(week, {allDayEvent("2025-05-30", "2025-06-02")}).isEmpty());
    EXPECT_TRUE(
        layoutStrip(week, {timedEvent("2025-06-03T10:00:00Z", "2025-06-03T11:00:00Z")}).isEmpty());

    const auto a = allDayEvent("2025-06-02", "2025-06-04");
    const auto onWednesday = allDayEvent("2025-06-04", "2025-06-05");
    const auto onTuesday = allDayEvent("2025-06-03", "2025-06-04");
    const QList<StripBar> sameRow = layoutStrip(week, {onWednesday, a});
    // The first bar ends in column 1, so the one starting in column 2 fits into the same row,
    // whatever the input order.
    EXPECT_EQ(sameRow, (QList<StripBar>{{a, 0, 1, 0}, {onWednesday, 2, 2, 0}}));
    const QList<StripBar> newRow = layoutStrip(week, {a, onTuesday});
    // Both bars need column 1, so the second one moves down to row 1.
    EXPECT_EQ(newRow, (QList<StripBar>{{a, 0, 1, 0}, {onTuesday, 1, 1, 1}}));
    // Equal starts: the longer bar first.
    const auto longer = allDayEvent("2025-06-02", "2025-06-06");
    EXPECT_EQ(layoutStrip(week, {a, longer}).first().event, longer);
}

TEST(CalendarLayout, BoundsAreRememberedPerRecord)
{
    PinnedLocalZone utcZone("UTC");
    auto event = std::make_shared<AccountCalendarEvent>();
    event->start = QStringLiteral("2025-06-02T09:00:00Z");
    event->end = QStringLiteral("2025-06-02T10:00:00Z");
    const Instant first = eventStart(event);
    // Records do not change; a changed text on the same record keeps the remembered bounds.
    event->start = QStringLiteral("2025-06-02T08:00:00Z");
    EXPECT_EQ(eventStart(event), first);
    // A copy is a new record and its bounds are read from its own text. To change an event's
    // times, put a new record in place of the old one instead of editing it.
    const auto changed = std::make_shared<AccountCalendarEvent>(*event);
    EXPECT_EQ(reads(eventStart(changed)), "2025-06-02 08:00");
    std::weak_ptr<const AccountCalendarEvent> weak = changed;
    // Remembering the bounds must not hold a share of the record, or records dropped by their
    // owners would stay alive.
    EXPECT_EQ(weak.use_count(), 1);
}

// The written forms of a timed endpoint and the instants they name; a text no listing may hold
// names none, and an end that names none ends at the start.
TEST(CalendarLayout, TimedEndpointsAreReadToTheirInstants)
{
    // Zero micros stands for a text that names no instant, so the epoch itself cannot be used as
    // an expected value in this table.
    struct Case {
        const char *start;
        std::int64_t startMicros; // 0: the empty instant
        const char *end;
        std::int64_t endMicros;
    };
    // Digits beyond the microsecond are rounded: .1234565 gives 123457 and .1234564 gives 123456.
    // Seconds may be missing, and a space or the compact form is read too. A small z, a missing
    // offset, hour 24, minute 60, month 13 or a dot without digits names no instant. 29 February
    // 2025 does not exist, so that event ends at its start.
    const Case cases[] = {
        {"2025-03-10T09:00:00Z", 1741597200000000, "2025-03-10T09:30:00Z", 1741599000000000},
        {"2025-03-10T10:00:00+01:00", 1741597200000000, "2025-03-10T09:30Z", 1741599000000000},
        {"2025-03-10T03:30:00-05:30", 1741597200000000, "2025-03-10T09:30:00.000Z",
         1741599000000000},
        {"2025-03-10T09:00:15.5Z", 1741597215500000, "2025-03-10T09:00:15.1234565Z",
         1741597215123457},
        {"2025-03-10T09:00:15.123456Z", 1741597215123456, "2025-03-10T09:00:15.1234564Z",
         1741597215123456},
        {"2024-02-29T23:59:59.999999Z", 1709251199999999, "2025-02-29T10:00:00Z",
         1709251199999999},
        {"2025-03-10T09:00:00z", 0, "2025-03-10T09:00:00", 0},
        {"2025-13-10T09:00:00Z", 0, "2025-03-10T24:00:00Z", 0},
        {"2025-03-10 09:00:00Z", 1741597200000000, "20250310T093000Z", 1741599000000000},
        {"2025-03-10T09:00:00.Z", 0, "2025-03-10T09:60:00Z", 0},
    };
    for (const Case &c : cases) {
        auto event = std::make_shared<AccountCalendarEvent>();
        event->start = QString::fromLatin1(c.start);
        event->end = QString::fromLatin1(c.end);
        const EventBounds bounds = eventBounds(event);
        // No zone is pinned here: both sides are turned to local time, and a text without an
        // offset is refused, so the result does not depend on the device.
        const Instant start =
            c.startMicros ? Instant::fromMicros(c.startMicros, true).toLocal() : Instant().toLocal();
        // An end that names no instant is expected to equal the start, also when the start is
        // itself the empty instant.
        const Instant end = c.endMicros ? Instant::fromMicros(c.endMicros, true).toLocal() : start;
        EXPECT_EQ(bounds.start, start) << c.start;
        EXPECT_EQ(bounds.end, end) << c.end;
    }
}

} // namespace
} // namespace orvo
