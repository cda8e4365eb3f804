/*
 * Turns pointer positions and pixel distances on the calendar grid into wall-clock times, and
 * times back into heights and labels. A drag goes through landing, which combines what the press
 * fixed, what the grid under the pointer measures and a day shift, then picks a rule by drag kind;
 * gridTimeAt and timedLanding work out the timed results. New events come from createRange and
 * doubleClickRange, which build their ranges with wallRange as timedLanding does. Nothing is kept
 * between calls: results depend on the arguments and the device's time zone.
 */
#include "ui/widgets/calendar/calendar_grid_arithmetic.h"

#include "services/control_plane/calendar/calendar_events.h"

#include <algorithm>
#include <cmath>

namespace orvo {

// The all-day flag counts on its own because a drop can keep both instants: a timed event from
// midnight to midnight, dropped on the strip over its own day, changes nothing else.
bool CalendarLanding::changed() const
{
    return start != oldStart || end != oldEnd || (event && allDay != event->allDay);
}

namespace calendar_grid {

namespace {

constexpr std::int64_t kMicrosPerMinute = 60'000'000;

// Expects minutes of 0 or more, since the remainder of a negative number would round it up: 44
// gives 30, but -10 would give 0. Callers raise negatives to 0 first.
int snapDown(int minutes)
{
    return minutes - minutes % kSnapMinutes;
}

int snapNearest(double minutes)
{
    return roundHalfAway(minutes / kSnapMinutes) * kSnapMinutes;
}

// Reads the time from where the pointer is, not from how far it moved, because a bar from the
// strip has no time of day to shift. At 48 pixels an hour, y 130 is minute 162, which snaps down
// to 150, or 02:30.
std::optional<Instant> gridTimeAt(const CalendarPendingDrag &drag, const CalendarGridProbe &probe,
                                  QPointF position, int shift)
{
    if (!probe.bodyY || probe.days.isEmpty())
        return std::nullopt;
    const int column = columnAt(drag.gridRect, int(probe.days.size()), position.x());
    const int raw = int(std::floor(*probe.bodyY / probe.hourHeight * 60));
    // 1380 is 23:00, the latest start that leaves room for the one-hour event landing makes from
    // it.
    const int minutes = std::clamp(snapDown(std::max(raw, 0)), 0, 1380);
    return dayAtMinutes(addDays(probe.days[column], shift), minutes);
}

// Works from the distance dragged, so the block keeps its place under the pointer. It needs
// oldStart and oldEnd already filled in, and at least one day in the probe.
CalendarLanding timedLanding(const CalendarPendingDrag &drag, const CalendarGridProbe &probe,
                             QPointF delta, int shift, CalendarLanding result)
{
    const int m = roundHalfAway(delta.y() / probe.hourHeight * 60);
    const int b = minutesIntoDay(result.oldStart);
    const int c = endMinutes(result.oldStart, result.oldEnd);
    result.allDay = false;
    result.inStrip = false;
    if (drag.kind == CalendarDragKind::resize) {
        // The end stays at least one 15-minute step after the start. For a start at 1430 that
        // minimum is 1445, past midnight, so the upper bound rises with it; std::clamp needs its
        // bounds in order.
        const int end =
            std::clamp(snapNearest(c + m), b + kSnapMinutes, std::max(b + kSnapMinutes, 1440));
        const CalendarRange range = wallRange(dateOnly(result.oldStart), b, end);
        result.start = result.oldStart;
        result.end = range.end;
        return result;
    }
    const int n = int(probe.days.size());
    const int column =
        std::clamp(drag.dayIndex + roundHalfAway(delta.x() / drag.columnWidth), 0, n - 1);
    const Instant date = addDays(probe.days[column], shift);
    const int length = c - b;
    // Only the start snaps, so a 50-minute event stays 50 minutes long. The cap keeps the end
    // inside the day: 90 minutes can start no later than 1350, or 22:30.
    const int s = std::clamp(snapNearest(b + m), 0, std::max(1440 - length, 0));
    const CalendarRange range = wallRange(date, s, s + length);
    result.start = range.start;
    result.end = range.end;
    return result;
}

} // namespace

int roundHalfAway(double value)
{
    return int(std::round(value));
}

// Goes through calendar fields instead of adding 24-hour steps, so the time of day survives a
// clock change. The day number may run past the month's end, and localDateTime is left to carry
// it.
Instant addDays(Instant t, int n)
{
    const LocalFields f = localFields(t);
    return localDateTime(f.year, f.month, f.day + n, f.hour, f.minute);
}

int daysBetween(Instant from, Instant to)
{
    return int(localFields(from).date().daysTo(localFields(to).date()));
}

Instant dayAtMinutes(Instant day, int minutes)
{
    const LocalFields f = localFields(day);
    return localDateTime(f.year, f.month, f.day, 0, minutes);
}

namespace {

// The day of the device's wall clock that `t` falls on, as days since the epoch: the grid asks it
// of every block, and a whole calendar reading costs several times more.
std::int64_t wallClockDay(Instant t)
{
    constexpr std::int64_t microsPerDay = 86'400'000'000LL;
    const std::int64_t wall = t.micros() + std::int64_t(localOffsetSeconds(t)) * 1'000'000;
    const std::int64_t day = wall / microsPerDay;
    // Division truncates toward zero, so times before the epoch need one day less: one microsecond
    // before it divides to 0 with a negative remainder and belongs to day -1.
    return wall % microsPerDay < 0 ? day - 1 : day;
}

} // namespace

int endMinutes(Instant reference, Instant t)
{
    if (wallClockDay(reference) == wallClockDay(t))
        return minutesIntoDay(t);
    // An end at the next midnight gives 1440 here rather than 0, so lengths computed from it stay
    // positive.
    return 1440;
}

CalendarRange wallRange(Instant day, int startMinutes, int endMinutes)
{
    CalendarRange range{dayAtMinutes(day, startMinutes), dayAtMinutes(day, endMinutes)};
    if (!range.end.isAfter(range.start))
        range.end =
            range.start.addMicros(std::int64_t(endMinutes - startMinutes) * kMicrosPerMinute);
    return range;
}

int columnAt(const QRectF &gridRect, int dayCount, double globalX)
{
    const double width = (gridRect.width() - kGutterWidth) / dayCount;
    // Written as a negation so that a NaN width is caught along with zero and negative ones.
    if (!(width > 0))
        return 0;
    const int column = int(std::floor((globalX - gridRect.left() - kGutterWidth) / width));
    // dayCount must be at least 1, or the upper bound falls below the lower; callers check for an
    // empty day list first. Positions over the gutter or beyond the last day go to the nearest
    // column.
    return std::clamp(column, 0, dayCount - 1);
}

CalendarLanding landing(const CalendarPendingDrag &drag, const CalendarGridProbe &probe,
                        QPointF position, int shift)
{
    const QPointF delta = position - drag.origin;
    CalendarLanding result;
    result.event = drag.event;
    result.oldStart = eventStart(drag.event);
    result.oldEnd = eventEnd(drag.event);
    result.distance = std::hypot(delta.x(), delta.y());
    result.allDay = drag.event->allDay;
    result.inStrip = true;
    const int columnSteps = roundHalfAway(delta.x() / drag.columnWidth);
    const bool overStrip = probe.stripY && *probe.stripY >= 0 && *probe.stripY < probe.stripHeight;
    const bool belowStrip = probe.stripY && *probe.stripY >= probe.stripHeight;

    switch (drag.kind) {
    case CalendarDragKind::barResize: {
        result.start = result.oldStart;
        result.end = addDays(result.oldEnd, columnSteps);
        const Instant shortest = addDays(result.oldStart, 1);
        // A bar covers at least one day, however far left its end is dragged.
        if (result.end.isBefore(shortest))
            result.end = shortest;
        return result;
    }
    case CalendarDragKind::barMove: {
        if (belowStrip) {
            if (const auto slot = gridTimeAt(drag, probe, position, shift)) {
                // A bar dropped among the hours becomes a one-hour event, however many days it
                // covered.
                result.start = *slot;
                result.end = slot->addMicros(60 * kMicrosPerMinute);
                result.allDay = false;
                result.inStrip = false;
                return result;
            }
        }
        // The grid under the pointer may show other days than the one where the drag began. If it
        // starts 7 days later and the pointer moved 2 columns right, the bar moves 9 days plus the
        // shift.
        const int firstDayShift =
            probe.days.isEmpty() ? 0 : daysBetween(drag.firstDay, probe.days.first());
        const int k = shift + firstDayShift + columnSteps;
        result.start = addDays(result.oldStart, k);
        result.end = addDays(result.oldEnd, k);
        return result;
    }
    case CalendarDragKind::move:
        if (overStrip && !probe.days.isEmpty()) {
            const int column = columnAt(drag.gridRect, int(probe.days.size()), position.x());
            const Instant date = addDays(probe.days[column], shift);
            result.start = date;
            result.end = addDays(date, 1);
            result.allDay = true;
            return result;
        }
        [[fallthrough]];
    case CalendarDragKind::resize:
        if (probe.days.isEmpty())
            return result;
        return timedLanding(drag, probe, delta, shift, result);
    }
    return result;
}

CalendarRange createRange(Instant day, double pressY, double currentY, double hourHeight)
{
    const int a = std::clamp(snapNearest(pressY / hourHeight * 60), 0, 1440);
    const int b = std::clamp(snapNearest(currentY / hourHeight * 60), 0, 1440);
    int start = std::min(a, b);
    int end = std::max(a, b);
    // A press without enough movement still gives one 15-minute step; at the very bottom the start
    // moves back to 1425 so the range stays within the day.
    if (start == end) {
        if (start == 1440)
            start = 1440 - kSnapMinutes;
        end = start + kSnapMinutes;
    }
    return wallRange(day, start, end);
}

CalendarRange doubleClickRange(Instant day, double y, double hourHeight)
{
    const int raw = int(std::floor(y / hourHeight * 60));
    const int minutes = std::clamp(snapDown(std::max(raw, 0)), 0, 1440 - kSnapMinutes);
    // The hour may run past midnight: a start at 1425 ends at minute 1485, which is 00:45 the next
    // day.
    return wallRange(day, minutes, minutes + 60);
}

std::optional<std::pair<int, int>> stripSpan(const QList<Instant> &days, Instant start, Instant end)
{
    if (days.isEmpty())
        return std::nullopt;
    const Instant afterLast = addDays(days.last(), 1);
    if (!end.isAfter(days.first()) || !start.isBefore(afterLast))
        return std::nullopt;
    const auto lastOnOrBefore = [&](Instant t) {
        int column = 0;
        for (int i = 0; i < days.size(); ++i) {
            if (!days[i].isAfter(t))
                column = i;
        }
        return column;
    };
    const int first = lastOnOrBefore(start);
    // The end is exclusive, so an event ending at midnight on Thursday must have Wednesday as its
    // last column.
    const Instant lastMoment = end.addMicros(-1);
    const int last =
        lastMoment.isBefore(afterLast) ? lastOnOrBefore(lastMoment) : int(days.size()) - 1;
    return std::pair{first, last};
}

CalendarStripMetrics stripMetrics(const QList<StripBar> &bars, int columns, bool expandFlag,
                                  double availableHeight)
{
    CalendarStripMetrics m;
    for (const StripBar &bar : bars)
        m.rows = std::max(m.rows, bar.row + 1);
    m.expanded = expandFlag && m.rows > 3;
    m.hiddenCounts = QList<int>(std::max(columns, 0), 0);
    if (!m.expanded) {
        for (const StripBar &bar : bars) {
            // Collapsed, rows 0 to 2 are drawn; a bar further down adds one to the hidden count of
            // each visible column it crosses.
            if (bar.row < 3)
                continue;
            for (int c = std::max(bar.startColumn, 0); c <= bar.endColumn && c < columns; ++c)
                ++m.hiddenCounts[c];
        }
    }
    m.anyHidden = std::any_of(m.hiddenCounts.begin(), m.hiddenCounts.end(),
                              [](int count) { return count > 0; });
    m.shownRows = (m.expanded || m.rows < 3) ? m.rows : 3;
    // An empty strip keeps the height of one row, 22 + 4 = 26. Five collapsed rows give 3 * 22 +
    // 16 + 4 = 86 when a column hides a bar.
    m.contentHeight =
        std::max(m.shownRows, 1) * kBarPitch + (m.anyHidden ? kMoreLineHeight : 0) + kStripPadding;
    m.height = m.contentHeight;
    if (m.expanded)
        m.height = std::min(m.contentHeight, std::max(0.4 * availableHeight, 70.0));
    return m;
}

double minuteY(int minutes, double hourHeight)
{
    return minutes / 60.0 * hourHeight;
}

double blockHeight(Instant day, Instant start, Instant end, double hourHeight)
{
    const int from = minutesIntoDay(start);
    const int to = endMinutes(day, end);
    return std::max((to - from) / 60.0 * hourHeight, kMinBlockHeight);
}

QString hourLabel(int hour, bool use24HourTime)
{
    if (use24HourTime)
        return QStringLiteral("%1:00").arg(hour, 2, 10, QLatin1Char('0'));
    if (hour == 12)
        return QStringLiteral("12 PM");
    if (hour > 12)
        return QStringLiteral("%1 PM").arg(hour - 12);
    return QStringLiteral("%1 AM").arg(hour);
}

double clampHourHeight(double value)
{
    return std::clamp(value, kMinHourHeight, kMaxHourHeight);
}

} // namespace calendar_grid

} // namespace orvo
