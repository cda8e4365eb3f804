/*
 * Checks the arithmetic behind dragging, drawing and laying out events in a calendar grid, with no
 * widget involved. Small builders describe a pressed event and the place of the pointer, and the
 * landing computed from the two is compared with expected wall-clock times. The zone is pinned to
 * Berlin because several cases sit on the days when the clocks change, where minutes of the day
 * and elapsed time differ. The scale is 48 px per hour and 100 px per day column, so the expected
 * values can be worked out by hand.
 */
#include "ui/widgets/calendar/calendar_grid_arithmetic.h"

#include "support/local_zone.h"
#include "ui/widgets/calendar/calendar_grid_fixtures.h"
#include "ui/widgets/calendar/calendar_pager.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace calendar_grid;
using test::allDayEvent;
using test::timedEvent;
using test::wall;

// Keeps date, hour, minute and offset and drops the seconds, as in "2025-01-06T09:00+01:00". The
// offset matters: it tells apart the two passes through an hour that repeats in autumn.
QString shown(Instant t)
{
    return formatLocalDateTime(t).left(16) + formatLocalDateTime(t).right(6);
}

class CalendarGridArithmetic : public ::testing::Test {
protected:
    test::PinnedLocalZone zone{"Europe/Berlin"};
};

// A week grid whose seven columns are 100 px wide, at 48 px per hour.
CalendarPendingDrag pressOn(CalendarEventRef event, CalendarDragKind kind, int dayIndex,
                            Instant firstDay)
{
    CalendarPendingDrag drag;
    drag.event = std::move(event);
    drag.kind = kind;
    // The press is in the middle of its column, to the right of a strip of 56 px beside the days:
    // day 4 gives x = 56 + 400 + 50 = 506. The grid's width of 756 is those 56 px plus seven
    // columns.
    drag.origin = QPointF(56 + dayIndex * 100 + 50, 400);
    drag.columnWidth = 100;
    drag.dayIndex = dayIndex;
    drag.firstDay = firstDay;
    drag.dayCount = 7;
    drag.gridRect = QRectF(0, 0, 756, 900);
    return drag;
}

// stripY and bodyY give the pointer's height within the all-day strip and the timed body. With a
// strip of 26 px, a stripY of 10 is inside it and 300 is below it. An empty value stands for a box
// that could not be measured.
CalendarGridProbe probeOf(Instant firstDay, std::optional<double> stripY,
                          std::optional<double> bodyY)
{
    CalendarGridProbe probe;
    probe.days = weekDays(firstDay);
    probe.hourHeight = 48;
    probe.stripHeight = 26;
    probe.stripY = stripY;
    probe.bodyY = bodyY;
    return probe;
}

// Moves keep the event's length and resizes keep its start. Both snap to quarter hours, and
// neither leaves the day or the visible week.
TEST_F(CalendarGridArithmetic, TimedLandingsSnapKeepTheLengthAndStayInTheDay)
{
    const Instant monday = wall(2025, 1, 6);
    struct Case {
        const char *name;
        Instant start, end;
        CalendarDragKind kind;
        QPointF delta;
        // Worked through: 62.4 px is 1.3 hours or 78 minutes, which snaps to 75, so 9:00 becomes
        // 10:15. A block of 90 minutes can start no later than 22:30, so a drag of three hours
        // from 22:00 stops there. 2000 px would be twenty columns and is held at the seventh,
        // Sunday 12 January. Resizing 9:30 up by an hour would end before the start, so 15 minutes
        // remain.
        Instant wantStart, wantEnd;
    } cases[] = {
        {"down 1.3 hours",
         wall(2025, 1, 6, 9),
         wall(2025, 1, 6, 10),
         CalendarDragKind::move,
         {0, 62.4},
         wall(2025, 1, 6, 10, 15),
         wall(2025, 1, 6, 11, 15)},
        {"down three hours stops at midnight",
         wall(2025, 1, 6, 22),
         wall(2025, 1, 6, 23, 30),
         CalendarDragKind::move,
         {0, 144},
         wall(2025, 1, 6, 22, 30),
         wall(2025, 1, 7)},
        {"up past midnight",
         wall(2025, 1, 6, 22),
         wall(2025, 1, 6, 23, 30),
         CalendarDragKind::move,
         {0, -1200},
         wall(2025, 1, 6),
         wall(2025, 1, 6, 1, 30)},
        {"two columns right",
         wall(2025, 1, 6, 9),
         wall(2025, 1, 6, 10),
         CalendarDragKind::move,
         {200, 0},
         wall(2025, 1, 8, 9),
         wall(2025, 1, 8, 10)},
        {"past the last column",
         wall(2025, 1, 6, 9),
         wall(2025, 1, 6, 10),
         CalendarDragKind::move,
         {2000, 0},
         wall(2025, 1, 12, 9),
         wall(2025, 1, 12, 10)},
        {"resize up keeps 15 minutes",
         wall(2025, 1, 6, 9),
         wall(2025, 1, 6, 9, 30),
         CalendarDragKind::resize,
         {0, -48},
         wall(2025, 1, 6, 9),
         wall(2025, 1, 6, 9, 15)},
        {"resize down stops at midnight",
         wall(2025, 1, 6, 23),
         wall(2025, 1, 6, 23, 30),
         CalendarDragKind::resize,
         {0, 300},
         wall(2025, 1, 6, 23),
         wall(2025, 1, 7)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto drag = pressOn(timedEvent("e", c.start, c.end), c.kind, 0, monday);
        const CalendarLanding landing =
            calendar_grid::landing(drag, probeOf(monday, 300, 500), drag.origin + c.delta, 0);
        EXPECT_EQ(shown(landing.start), shown(c.wantStart));
        EXPECT_EQ(shown(landing.end), shown(c.wantEnd));
        EXPECT_FALSE(landing.allDay);
        EXPECT_FALSE(landing.inStrip);
        EXPECT_TRUE(landing.changed());
    }
}

// Crossing between strip and body changes the kind of event, and its old length is not kept: a
// block becomes one whole day, and a bar of three days becomes one hour.
TEST_F(CalendarGridArithmetic, StripAndBodyTurnEventsBetweenAllDayAndTimed)
{
    const Instant monday = wall(2025, 1, 6);
    const auto timed = timedEvent("t", wall(2025, 1, 6, 9), wall(2025, 1, 6, 10));
    // The end of an all-day event is exclusive, so midnight on Thursday the 9th still means
    // Wednesday is its last day.
    const auto bar = allDayEvent("a", wall(2025, 1, 6), wall(2025, 1, 9)); // Mon to Wed

    // A block over the strip becomes all-day on the date under the pointer (Thursday).
    auto drag = pressOn(timed, CalendarDragKind::move, 0, monday);
    CalendarLanding landing =
        calendar_grid::landing(drag, probeOf(monday, 10, -60), QPointF(56 + 350, 40), 0);
    EXPECT_TRUE(landing.allDay);
    EXPECT_TRUE(landing.inStrip);
    EXPECT_EQ(landing.start, wall(2025, 1, 9));
    EXPECT_EQ(landing.end, wall(2025, 1, 10));

    struct Case {
        const char *name;
        // Turned into a height below by minutes / 60 * 48, so 14:40, or 880 minutes, is 704 px. An
        // hour must still fit before midnight, which makes 23:00 the last start. The pointer's x
        // of 56 + 150 falls in the second column, Tuesday the 7th.
        double bodyMinutes;
        Instant wantStart, wantEnd;
    } bodySlots[] = {
        {"14:40 lands on the half hour", 14 * 60 + 40, wall(2025, 1, 7, 14, 30),
         wall(2025, 1, 7, 15, 30)},
        {"23:50 lands at the last slot", 23 * 60 + 50, wall(2025, 1, 7, 23), wall(2025, 1, 8)},
    };
    for (const Case &c : bodySlots) {
        SCOPED_TRACE(c.name);
        drag = pressOn(bar, CalendarDragKind::barMove, 0, monday);
        landing = calendar_grid::landing(drag, probeOf(monday, 200, c.bodyMinutes / 60 * 48),
                                         QPointF(56 + 150, 300), 0);
        EXPECT_FALSE(landing.allDay);
        EXPECT_FALSE(landing.inStrip);
        EXPECT_EQ(landing.start, c.wantStart);
        EXPECT_EQ(landing.end, c.wantEnd);
    }

    // Without a strip box the bar stays in the strip.
    landing = calendar_grid::landing(drag, probeOf(monday, std::nullopt, 500),
                                     drag.origin + QPointF(0, 300), 0);
    // drag is still the bar from the loop's last round. Its pointer is well inside the body, yet
    // without a measured strip it is not turned into a timed event.
    EXPECT_TRUE(landing.inStrip);
    EXPECT_TRUE(landing.allDay);
}

// Sideways distance is rounded to whole columns; a moved bar keeps its three days and a resized
// one keeps its start.
TEST_F(CalendarGridArithmetic, BarsMoveAndResizeByWholeDays)
{
    const Instant monday = wall(2025, 1, 6);
    const auto bar = allDayEvent("a", wall(2025, 1, 6), wall(2025, 1, 9)); // three days
    auto drag = pressOn(bar, CalendarDragKind::barMove, 0, monday);
    CalendarLanding landing =
        calendar_grid::landing(drag, probeOf(monday, 10, -40), drag.origin + QPointF(200, 0), 0);
    EXPECT_EQ(landing.start, wall(2025, 1, 8));
    EXPECT_EQ(landing.end, wall(2025, 1, 11));
    EXPECT_TRUE(landing.allDay);

    // Measured on the next week's grid after one edge turn: the drag's own week plus 7 days.
    landing = calendar_grid::landing(drag, probeOf(wall(2025, 1, 13), 10, -40),
                                     drag.origin + QPointF(200, 0), 0);
    // Two columns from Monday the 6th give the 8th, and the grid now shown begins 7 days after the
    // drag's firstDay, which gives the 15th.
    EXPECT_EQ(landing.start, wall(2025, 1, 15));

    drag = pressOn(bar, CalendarDragKind::barResize, 0, monday);
    landing =
        calendar_grid::landing(drag, probeOf(monday, 10, -40), drag.origin + QPointF(-500, 0), 0);
    // Five columns to the left would put the end before the start, so the bar stops at a single
    // day.
    EXPECT_EQ(landing.start, wall(2025, 1, 6));
    EXPECT_EQ(landing.end, wall(2025, 1, 7));
    landing =
        calendar_grid::landing(drag, probeOf(monday, 10, -40), drag.origin + QPointF(149, 0), 0);
    // 149 px is 1.49 columns and rounds to one, so the exclusive end goes from the 9th to the
    // 10th.
    EXPECT_EQ(landing.end, wall(2025, 1, 10));
}

// The last argument moves the landing by days although the pointer has not moved: Friday the 10th
// plus 7 is the 17th. The shift does not count towards distance, which stays 0.
TEST_F(CalendarGridArithmetic, AShiftCarriesTheLandingIntoTheTurnedWeek)
{
    const Instant monday = wall(2025, 1, 6);
    const auto drag = pressOn(timedEvent("e", wall(2025, 1, 10, 9), wall(2025, 1, 10, 10)),
                              CalendarDragKind::move, 4, monday);
    const CalendarLanding landing =
        calendar_grid::landing(drag, probeOf(monday, 300, 500), drag.origin + QPointF(0, 0), 7);
    EXPECT_EQ(landing.start, wall(2025, 1, 17, 9));
    EXPECT_EQ(landing.end, wall(2025, 1, 17, 10));
    EXPECT_DOUBLE_EQ(landing.distance, 0);
}

TEST_F(CalendarGridArithmetic, NewRangesFromDragsAndDoubleClicks)
{
    const Instant day = wall(2025, 1, 6);
    // Turns a time of day into a height in the body, so 9:05 is 545 / 60 * 48 = 436 px.
    const auto y = [](int hour, int minute) { return (hour * 60 + minute) / 60.0 * 48; };
    struct Case {
        const char *name;
        CalendarRange got;
        // A drawn range comes out the same whichever end was pressed first, is at least 15 minutes
        // long and stops at midnight: 5000 px lies far below the day's 24 * 48 = 1152. A
        // double-click makes a full hour and may run into the next day, so 23:50 gives 23:45 to
        // 0:45.
        Instant start, end;
    } cases[] = {
        {"drag 09:05 to 10:20", createRange(day, y(9, 5), y(10, 20), 48), wall(2025, 1, 6, 9),
         wall(2025, 1, 6, 10, 15)},
        {"drag upwards", createRange(day, y(10, 20), y(9, 5), 48), wall(2025, 1, 6, 9),
         wall(2025, 1, 6, 10, 15)},
        {"drag below the body", createRange(day, y(22, 0), 5000, 48), wall(2025, 1, 6, 22),
         wall(2025, 1, 7)},
        {"sideways at 23:58", createRange(day, y(23, 58), y(23, 58), 48), wall(2025, 1, 6, 23, 45),
         wall(2025, 1, 7)},
        {"double-click 23:50", doubleClickRange(day, y(23, 50), 48), wall(2025, 1, 6, 23, 45),
         wall(2025, 1, 7, 0, 45)},
        {"double-click 00:07", doubleClickRange(day, y(0, 7), 48), wall(2025, 1, 6),
         wall(2025, 1, 6, 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(c.got.start), shown(c.start));
        EXPECT_EQ(shown(c.got.end), shown(c.end));
    }
}

// On 30 March 2025 Berlin's clocks jump from 2:00 to 3:00, so 2:15 does not exist and is taken as
// 3:15. The end has to be found with that in mind, or start and end could meet.
TEST_F(CalendarGridArithmetic, TimesInTheSkippedHourNeverGiveAnEmptyEvent)
{
    const Instant day = wall(2025, 3, 30);
    const CalendarRange created = doubleClickRange(day, 2.25 * 48, 48);
    EXPECT_EQ(formatLocalDateTime(created.start), "2025-03-30T03:15:00.000+02:00");
    EXPECT_EQ(formatLocalDateTime(created.end), "2025-03-30T04:15:00.000+02:00");

    // Read as plain clock times, 2:15 and 3:15 are the same instant on this day, so the drawn
    // range would be empty without special care.
    const CalendarRange drawn = createRange(day, 2.25 * 48, 3.25 * 48, 48);
    EXPECT_TRUE(drawn.end.isAfter(drawn.start));

    // A one-hour block moved into the gap keeps its hour.
    const auto event = timedEvent("e", wall(2025, 3, 30, 0, 15), wall(2025, 3, 30, 1, 15));
    // Column 6 of the week from 24 March is Sunday the 30th, and 96 px is two hours, so a start of
    // 0:15 aims at the missing 2:15.
    CalendarPendingDrag drag = pressOn(event, CalendarDragKind::move, 6, wall(2025, 3, 24));
    const CalendarLanding landing = calendar_grid::landing(
        drag, probeOf(wall(2025, 3, 24), 300, 500), drag.origin + QPointF(0, 96), 0);
    EXPECT_EQ(formatLocalDateTime(landing.start), "2025-03-30T03:15:00.000+02:00");
    EXPECT_EQ(formatLocalDateTime(landing.end), "2025-03-30T04:15:00.000+02:00");
}

// Block ends are counted as clock minutes of the day and not as elapsed time, so they line up with
// the hour lines on days with 23 or 25 hours. An end on any later day counts as 1440.
TEST_F(CalendarGridArithmetic, ABlockEndsAtItsMinuteOfTheDayOrAtMidnight)
{
    struct Case {
        const char *name;
        Instant day, start, end;
        int endMinutes;
        double height; // at 48 px per hour
    };
    // On the spring day 4:15 is minute 255, though only 195 minutes have passed since midnight,
    // and the height from 3:00 is 75 / 60 * 48 = 60. The case before 1970 covers instants whose
    // count from the epoch is negative.
    const QList<Case> cases = {
        {"within the day", wall(2025, 1, 7), wall(2025, 1, 7, 9), wall(2025, 1, 7, 10, 30), 630,
         72},
        {"at the next midnight", wall(2025, 1, 7), wall(2025, 1, 7, 23), wall(2025, 1, 8), 1440,
         48},
        {"on a later day", wall(2025, 1, 7), wall(2025, 1, 7, 22), wall(2025, 1, 9, 10, 30), 1440,
         96},
        {"after the clocks go forward", wall(2025, 3, 30), wall(2025, 3, 30, 3),
         wall(2025, 3, 30, 4, 15), 255, 60},
        {"after the clocks go back", wall(2025, 10, 26), wall(2025, 10, 26, 22),
         wall(2025, 10, 26, 23, 30), 1410, 72},
        {"before 1970", wall(1969, 12, 31), wall(1969, 12, 31, 21), wall(1969, 12, 31, 23), 1380,
         96},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(endMinutes(c.day, c.end), c.endMinutes) << c.name;
        EXPECT_DOUBLE_EQ(blockHeight(c.day, c.start, c.end, 48), c.height) << c.name;
    }
}

TEST_F(CalendarGridArithmetic, StripRowsCountsAndHeights)
{
    const auto e = allDayEvent("a", wall(2025, 1, 6), wall(2025, 1, 7));
    // Makes count bars, one to a row and all starting in the first column; only the bottom one
    // reaches lastColumn. rows(4, 2) thus has a fourth bar over columns 0 to 2.
    const auto rows = [&](int count, int lastColumn) {
        QList<StripBar> bars;
        for (int row = 0; row < count; ++row)
            bars.append(StripBar{e, 0, row == count - 1 ? lastColumn : 0, row});
        return bars;
    };
    CalendarStripMetrics m = stripMetrics(rows(4, 2), 7, false, 600);
    // Closed, the strip shows three rows, so the fourth bar is hidden and counted once in each
    // column it covers. The height is 3 * 22 + 4 = 70 for the rows, plus 16 while something is
    // hidden.
    EXPECT_EQ(m.shownRows, 3);
    EXPECT_DOUBLE_EQ(m.height, 86);
    EXPECT_EQ(m.hiddenCounts, (QList<int>{1, 1, 1, 0, 0, 0, 0}));

    m = stripMetrics(rows(6, 0), 7, true, 600);
    EXPECT_TRUE(m.expanded);
    EXPECT_DOUBLE_EQ(m.contentHeight, 6 * 22 + 4);
    EXPECT_DOUBLE_EQ(m.height, 136);
    m = stripMetrics(rows(6, 0), 7, true, 100);
    // Six rows would need 136, but with a limit of 100 the strip gets the 70 that three rows take.
    EXPECT_DOUBLE_EQ(m.height, 70);

    m = stripMetrics(rows(3, 0), 7, true, 600);
    // With three rows there is nothing to expand, so the request is ignored. An empty strip still
    // keeps the 26 of a single row.
    EXPECT_FALSE(m.expanded);
    EXPECT_FALSE(m.anyHidden);
    EXPECT_DOUBLE_EQ(m.height, 70);
    EXPECT_DOUBLE_EQ(stripMetrics({}, 7, false, 600).height, 26);
}

TEST_F(CalendarGridArithmetic, SpansLabelsAndSteps)
{
    const QList<Instant> week = weekDays(wall(2025, 1, 6));
    // The result holds the first and last column, both included, while the end passed in is
    // exclusive: an end on the 8th makes Tuesday, column 1, the last. Parts outside the week are
    // cut off, and a range that merely touches Monday's start covers nothing.
    EXPECT_EQ(stripSpan(week, wall(2025, 1, 1), wall(2025, 1, 8)), std::pair(0, 1));
    EXPECT_EQ(stripSpan(week, wall(2025, 1, 10), wall(2025, 1, 20)), std::pair(4, 6));
    EXPECT_EQ(stripSpan(week, wall(2025, 1, 13), wall(2025, 1, 14)), std::nullopt);
    EXPECT_EQ(stripSpan(week, wall(2025, 1, 1), wall(2025, 1, 6)), std::nullopt);

    EXPECT_EQ(hourLabel(13, true), "13:00");
    EXPECT_EQ(hourLabel(13, false), "1 PM");
    EXPECT_EQ(hourLabel(12, false), "12 PM");
    EXPECT_EQ(hourLabel(7, true), "07:00");
    EXPECT_EQ(hourLabel(7, false), "7 AM");

    // Across the change to summer time at the end of March 2025.
    EXPECT_EQ(calendarStepsBetween(CalendarView::week, wall(2025, 3, 26), wall(2025, 4, 2)), 1);
    // Steps count calendar days and not hours: one hour lies between these two instants, but they
    // fall on different dates.
    EXPECT_EQ(calendarStepsBetween(CalendarView::day, wall(2025, 3, 30, 23), wall(2025, 3, 31)), 1);
    EXPECT_EQ(calendarStepsBetween(CalendarView::day, wall(2025, 3, 29), wall(2025, 4, 29)), 31);
    // Just 13 days apart, yet two steps, because it is the weeks holding the dates that are
    // compared.
    EXPECT_EQ(calendarStepsBetween(CalendarView::week, wall(2025, 4, 2), wall(2025, 3, 20)), -2);
    EXPECT_EQ(daysBetween(wall(2025, 10, 26), wall(2025, 10, 27)), 1);
    // The day after at 2:30 falls into the skipped hour, so the result is 3:30.
    EXPECT_EQ(addDays(wall(2025, 3, 29, 2, 30), 1), wall(2025, 3, 30, 3, 30));
}

} // namespace
} // namespace orvo
