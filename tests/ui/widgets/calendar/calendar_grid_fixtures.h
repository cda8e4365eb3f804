/*
 * Builds calendar events from wall-clock times for the widget tests. Times come in as instants and
 * are stored in the event as formatted text, so a test has to pin its local zone before it calls
 * these helpers.
 */
#pragma once

#include "services/calendar/calendar_labels.h"
#include "services/calendar/calendar_layout.h"
#include "services/control_plane/calendar/calendar_events.h"

#include <memory>

// Events for the time-grid tests, written in the pinned local zone.
namespace orvo::test {

inline Instant wall(int year, int month, int day, int hour = 0, int minute = 0)
{
    return localDateTime(year, month, day, hour, minute);
}

// An empty title falls back to the id, so tests can look for the id in a chip's accessible name.
inline std::shared_ptr<AccountCalendarEvent>
timedEvent(const QString &id, Instant start, Instant end, const QString &title = QString())
{
    auto event = std::make_shared<AccountCalendarEvent>();
    event->id = id;
    event->connectionId = QStringLiteral("conn");
    event->calendarId = QStringLiteral("work");
    event->title = title.isEmpty() ? id : title;
    event->start = formatLocalDateTime(start);
    event->end = formatLocalDateTime(end);
    event->timeZone = QStringLiteral("Europe/Berlin");
    return event;
}

// The second day is exclusive: a trip on 17 and 18 March is built with 17 and 19 March.
inline std::shared_ptr<AccountCalendarEvent> allDayEvent(const QString &id, Instant firstDay,
                                                         Instant dayAfterLast)
{
    auto event = std::make_shared<AccountCalendarEvent>();
    event->id = id;
    event->connectionId = QStringLiteral("conn");
    event->calendarId = QStringLiteral("work");
    event->title = id;
    event->allDay = true;
    event->start = formatCalendarDate(firstDay);
    event->end = formatCalendarDate(dayAfterLast);
    return event;
}

// Gives the same text the month view uses as a chip's object name, for example conn/work/meeting.
inline QString keyOf(const AccountCalendarEvent &event)
{
    return event.connectionId + QLatin1Char('/') + event.calendarId + QLatin1Char('/') + event.id;
}

} // namespace orvo::test
