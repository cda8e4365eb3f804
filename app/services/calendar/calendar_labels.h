#pragma once

#include "core/instant.h"
#include "services/calendar/calendar_layout.h"

#include <QString>

#include <optional>

// The text forms of calendar dates, times and zones: the wire forms the controller sends and the
// display forms of the calendar screens. Month and weekday names are English and fixed.
namespace orvo {

// How the display writes a time of day.
struct CalendarDisplay {
    bool use24HourTime = false;

    // From the system locale's short time format: 24-hour when it has an "H" hour and no AM/PM.
    static CalendarDisplay system();
};

// YYYY-MM-DD of t's own date: the wire form of all-day dates.
QString formatCalendarDate(Instant t);
// YYYY-MM-DDTHH:MM:SS.000+HH:MM on the device clock (fractions dropped): the wire form of timed
// events.
QString formatLocalDateTime(Instant t);
// "Jan 5, 2026".
QString formatReadableDate(Instant t);
// "January 5, 2026" (day), "January 2026" (week and month, of the date passed), "2026" (year).
QString viewTitle(CalendarView view, Instant t);
// "12:05 AM" or "00:05"; seconds are never shown.
QString formatCalendarTime(const CalendarDisplay &display, Instant t);
// The two instants on the zone's clock and its city: "3:00 PM – 4:00 PM Berlin".
QString zoneTimesText(const CalendarDisplay &display, Instant start, Instant end,
                      const QString &zone);
// Local times, " · ", then zoneTimesText.
QString bothTimesText(const CalendarDisplay &display, Instant start, Instant end,
                      const QString &zone);
// Whether the zone's offset at `instant` differs from the device's; false for an unknown zone.
bool zoneReadsDifferently(const QString &zone, Instant instant);
// "CET, UTC+01:00", or "UTC+01:00" alone when the platform has no name for the zone.
QString deviceZoneLabel(Instant t);
QString zoneOffsetLabel(int offsetSeconds, const QString &zoneName);
// The title, with " ⟳" for a repeating event.
QString eventLabel(const AccountCalendarEvent &event);
// The event's own zone when it was chosen explicitly and reads differently at its start.
std::optional<QString> secondaryTimeZone(const CalendarEventRef &event);

// "Jan" to "Dec" and "January" to "December", for month 1 to 12.
QString shortMonthName(int month);
QString fullMonthName(int month);

} // namespace orvo
