#pragma once

#include "models/calendar_values.h"
#include "services/control_plane/calendar/calendar_events.h"

#include <QList>
#include <QString>

#include <optional>

namespace orvo {

// Which part of a repeating series a change applies to.
enum class CalendarSpan { thisEvent, future };

// "this" or "future", as the server takes it.
QString calendarSpanText(CalendarSpan span);

// One edit of an event kept to be sent again: the event as it was when edited, and the parts the
// user changed (none for a part left alone). Start and end are wire texts.
struct CalendarEventChange {
    AccountCalendarEvent event;
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> location;
    std::optional<QString> start;
    std::optional<QString> end;
    std::optional<bool> allDay;
    std::optional<QString> timeZone;
    std::optional<CalendarSpan> span;
    std::optional<EventRecurrence> recurrence;
    bool clearRecurrence = false;
    std::optional<QList<int>> alerts;
    std::optional<QList<CalendarInvitee>> invitees;
    std::optional<int> travelMinutes;

    bool operator==(const CalendarEventChange &other) const = default;
};

} // namespace orvo
