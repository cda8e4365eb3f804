/*
 * Turns instants, zones and events into text, either for display or in the fixed numeric forms
 * sent over the wire. The device-clock functions split an instant through localFields, while the
 * zone functions go through CalendarTimeZones, so one instant can be written on both clocks. The
 * 12- or 24-hour choice travels in as a CalendarDisplay argument and affects only times of day;
 * wire text ignores it.
 */
#include "services/calendar/calendar_labels.h"

#include "core/text.h"
#include "services/calendar/calendar_time_zones.h"
#include "services/control_plane/calendar/calendar_events.h"

#include <QLocale>

#include <cstdlib>

namespace orvo {
namespace {

// Pads on the left with zeros, so 5 at width 2 gives "05". The width is a minimum: a longer number
// keeps its digits.
QString padded(int value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

QString timeOfDay(const CalendarDisplay &display, int hour, int minute)
{
    if (display.use24HourTime)
        return padded(hour, 2) + u':' + padded(minute, 2);
    // Hours 0 and 12 both read as 12, and the AM/PM test uses the original hour: 0 gives 12 AM, 12
    // gives 12 PM, 13 gives 1 PM.
    const int twelve = hour % 12 == 0 ? 12 : hour % 12;
    return QString::number(twelve) + u':' + padded(minute, 2) +
           (hour < 12 ? QStringLiteral(" AM") : QStringLiteral(" PM"));
}

QString zonedTime(const CalendarDisplay &display, Instant instant, const QString &zone)
{
    const WallClockTime wall = CalendarTimeZones::instantToWall(instant, zone);
    return timeOfDay(display, wall.hour, wall.minute);
}

const QString kRangeSeparator = QStringLiteral(" \u2013 ");

} // namespace

CalendarDisplay CalendarDisplay::system()
{
    const QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
    // Qt time formats mark AM/PM with "AP", "ap" or a single letter, so the search ignores case.
    // The "H" test stays case-sensitive because "h" can mean a 12-hour clock.
    const bool hasAmPm = format.contains(u'a', Qt::CaseInsensitive);
    return CalendarDisplay{format.contains(u'H') && !hasAmPm};
}

QString shortMonthName(int month)
{
    static const char *const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Months count from 1 and the array from 0; the range check keeps the index inside the array
    // and gives an empty string otherwise.
    return month >= 1 && month <= 12 ? QString::fromLatin1(names[month - 1]) : QString();
}

QString fullMonthName(int month)
{
    static const char *const names[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
    return month >= 1 && month <= 12 ? QString::fromLatin1(names[month - 1]) : QString();
}

QString formatCalendarDate(Instant t)
{
    const LocalFields f = localFields(t);
    return padded(f.year, 4) + u'-' + padded(f.month, 2) + u'-' + padded(f.day, 2);
}

QString formatLocalDateTime(Instant t)
{
    const LocalFields f = localFields(t);
    // The sign is written separately, so the digits come from the absolute offset: -12600 seconds
    // gives 210 minutes, then "-03:30". Zero gives "+00:00".
    const int offset = std::abs(f.offsetSeconds) / 60;
    return padded(f.year, 4) + u'-' + padded(f.month, 2) + u'-' + padded(f.day, 2) + u'T' +
           padded(f.hour, 2) + u':' + padded(f.minute, 2) + u':' + padded(f.second, 2) +
           QStringLiteral(".000") + (f.offsetSeconds < 0 ? u'-' : u'+') + padded(offset / 60, 2) +
           u':' + padded(offset % 60, 2);
}

QString formatReadableDate(Instant t)
{
    const LocalFields f = localFields(t);
    return shortMonthName(f.month) + u' ' + QString::number(f.day) + QStringLiteral(", ") +
           QString::number(f.year);
}

QString viewTitle(CalendarView view, Instant t)
{
    const LocalFields f = localFields(t);
    switch (view) {
    case CalendarView::day:
        return fullMonthName(f.month) + u' ' + QString::number(f.day) + QStringLiteral(", ") +
               QString::number(f.year);
    case CalendarView::week:
    case CalendarView::month:
        return fullMonthName(f.month) + u' ' + QString::number(f.year);
    case CalendarView::year:
        return QString::number(f.year);
    }
    return {};
}

QString formatCalendarTime(const CalendarDisplay &display, Instant t)
{
    const LocalFields f = localFields(t);
    return timeOfDay(display, f.hour, f.minute);
}

QString zoneTimesText(const CalendarDisplay &display, Instant start, Instant end,
                      const QString &zone)
{
    // Each end is converted on its own, so a range crossing a clock change shows the right offset
    // at both ends.
    return zonedTime(display, start, zone) + kRangeSeparator + zonedTime(display, end, zone) +
           u' ' + CalendarTimeZones::city(zone);
}

QString bothTimesText(const CalendarDisplay &display, Instant start, Instant end,
                      const QString &zone)
{
    return formatCalendarTime(display, start) + kRangeSeparator + formatCalendarTime(display, end) +
           QStringLiteral(" \u00B7 ") + zoneTimesText(display, start, end, zone);
}

bool zoneReadsDifferently(const QString &zone, Instant instant)
{
    if (!CalendarTimeZones::isKnown(zone))
        return false;
    // The zone's offset is compared in milliseconds, so local seconds are scaled up: 3600 becomes
    // 3600000.
    return CalendarTimeZones::offsetAt(zone, instant).count() !=
           std::int64_t(localOffsetSeconds(instant)) * 1000;
}

QString zoneOffsetLabel(int offsetSeconds, const QString &zoneName)
{
    const int minutes = std::abs(offsetSeconds) / 60;
    // Uses the typographic minus sign, unlike the wire form's plain hyphen, so this text is for
    // display only.
    const QString offset = QStringLiteral("UTC") + (offsetSeconds < 0 ? u'\u2212' : u'+') +
                           padded(minutes / 60, 2) + u':' + padded(minutes % 60, 2);
    const QString name = text::trimmed(zoneName);
    return name.isEmpty() ? offset : name + QStringLiteral(", ") + offset;
}

QString deviceZoneLabel(Instant t)
{
    const LocalFields f = localFields(t);
    return zoneOffsetLabel(f.offsetSeconds, f.zoneName);
}

QString eventLabel(const AccountCalendarEvent &event)
{
    return event.recurring ? event.title + QStringLiteral(" \u27F3") : event.title;
}

std::optional<QString> secondaryTimeZone(const CalendarEventRef &event)
{
    if (event->allDay || !event->timeZoneSet)
        return std::nullopt;
    // Compared at the event's start, since two zones can agree in one season and differ in
    // another.
    if (zoneReadsDifferently(event->timeZone, eventStart(event)))
        return event->timeZone;
    return std::nullopt;
}

} // namespace orvo
