#pragma once

#include "core/instant.h"

#include <QDate>
#include <QList>
#include <QString>

#include <map>
#include <memory>
#include <optional>

// The calendar's date arithmetic and the day and strip layout that every calendar screen and the
// calendar controller share. A local date-time is an Instant of the local kind: a moment read on
// the device's clock (the C library's local time, so it follows TZ); a *date* is one at local
// midnight. Dates are stepped through the local calendar (localDateTime), never by adding 24-hour
// durations. Everything runs on the UI thread.
namespace orvo {

struct AccountCalendarEvent;
using CalendarEventRef = std::shared_ptr<const AccountCalendarEvent>;

enum class CalendarView { day, week, month, year };
// "CalendarView.day" and so on.
QString calendarViewText(CalendarView view);

// The device clock's reading of a moment.
struct LocalFields {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
    int weekday = 4;       // Monday 1 to Sunday 7
    int offsetSeconds = 0; // east of UTC positive
    QString zoneName;      // the C library's abbreviation ("CET"); may be empty

    QDate date() const { return QDate(year, month, day); }
};
LocalFields localFields(Instant t);
// The device's offset from UTC at `t`, in seconds.
int localOffsetSeconds(Instant t);

// The one constructor of local date-times. Overflow carries into the next unit (month 13 is next
// January, day 0 the last day of the previous month, day 32 of a 31-day month the next 1st). A
// reading the clock skips (the hour of a forward change) takes the offset before the change, so
// a midnight that does not exist becomes the first moment of that day; a repeated reading is its
// first occurrence.
Instant localDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                      int microsecond = 0);
Instant localDate(QDate date);

struct CalendarRange {
    Instant start;
    Instant end; // exclusive

    bool operator==(const CalendarRange &other) const = default;
};

Instant dateOnly(Instant t);
// The Monday on or before `t`; weeks start on Monday for every locale.
Instant weekStart(Instant t);
QList<Instant> weekDays(Instant t);
// 42 dates from the Monday on or before the 1st of t's month.
QList<Instant> monthGridDays(Instant t);
CalendarRange visibleRange(CalendarView view, Instant anchor);
// Always a date: the anchor's time of day is dropped.
Instant stepAnchor(CalendarView view, Instant anchor, int n);
// Chunks of at most 28 calendar days of wall-clock time; start >= end gives none.
QList<CalendarRange> splitRange(Instant start, Instant end);
// Three months before to twelve months after the day of `t`.
CalendarRange searchRange(Instant t);
// The same day n months later, clamped to the month's length, at midnight.
Instant addMonths(Instant t, int n);
int minutesIntoDay(Instant t);

// An event's shown start and end (exclusive), parsed once per record and remembered beside it
// without keeping it alive: local date-times for a timed event, local midnights of the written
// dates for an all-day event (the end is the day after the last day).
struct EventBounds {
    Instant start;
    Instant end;
};
EventBounds eventBounds(const CalendarEventRef &event);
// "connection/calendar/id": the key an event is known by in every view and cache.
QString eventKeyText(const AccountCalendarEvent &event);
// The same, made once per record and remembered beside its bounds.
QString eventKeyOf(const CalendarEventRef &event);
Instant eventStart(const CalendarEventRef &event);
Instant eventEnd(const CalendarEventRef &event);

// Stable: equal starts keep their input order.
QList<CalendarEventRef> sortedByStart(const QList<CalendarEventRef> &events);
// The trimmed, lower-cased query (2 characters at least) in the title, location or description.
bool eventMatches(const AccountCalendarEvent &event, const QString &query);
// Local date -> how many events touch it (end exclusive, at most 400 dates per event).
std::map<QDate, int> eventDayCounts(const QList<CalendarEventRef> &events);
// Local date of the start -> those events by start, dates ascending.
std::map<QDate, QList<CalendarEventRef>> groupByStartDay(const QList<CalendarEventRef> &events);
// All-day, or at least 24 hours long.
bool inAllDayStrip(const CalendarEventRef &event);
// An event's bounds, the local dates (Julian day numbers) of its start and of its last moment,
// and whether it goes in the all-day strip: what indexing events by day reads, in one look-up.
struct EventDays {
    EventBounds bounds;
    qint64 firstDay = 0;
    qint64 lastDay = 0;
    bool strip = false;
};
EventDays eventDays(const CalendarEventRef &event);

// One timed event placed in one day column.
struct TimedBlock {
    CalendarEventRef event;
    Instant start; // clipped to the day
    Instant end;   // clipped to the day
    int column = 0;
    int columns = 1; // of its cluster
    // Only when the event has travel time and the block shows the event's own start.
    std::optional<Instant> travelStart;

    bool operator==(const TimedBlock &other) const = default;
};

// One event in the all-day strip; columns index the shown days.
struct StripBar {
    CalendarEventRef event;
    int startColumn = 0;
    int endColumn = 0; // inclusive
    int row = 0;

    bool operator==(const StripBar &other) const = default;
};

// The timed events of the day of `day` in side-by-side columns where they overlap, cluster by
// cluster.
QList<TimedBlock> layoutDay(Instant day, const QList<CalendarEventRef> &events);
// layoutDay for each of `days`, reading each event once for all of them.
QList<QList<TimedBlock>> layoutDays(const QList<Instant> &days,
                                    const QList<CalendarEventRef> &events);
// All-day and long events over `days` (dates ascending, at least one) in rows of bars.
QList<StripBar> layoutStrip(const QList<Instant> &days, const QList<CalendarEventRef> &events);

} // namespace orvo
