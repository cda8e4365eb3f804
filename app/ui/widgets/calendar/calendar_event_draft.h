#pragma once

#include "core/instant.h"
#include "models/calendar_values.h"

#include <QList>
#include <QString>

#include <optional>

namespace orvo {

// The values of an edited event as they pass between the event editor and the calendar page: the
// whole event, with a changed flag for each part that a save may leave alone.
struct CalendarEventDraft {
    Instant start; // an all-day event's start date at local midnight
    Instant end;   // an all-day event's day after its last day, at local midnight
    bool allDay = false;
    QString sourceKey; // "<connection id>/<calendar id>"
    QString title;
    QString location;
    QString notes;
    std::optional<EventRecurrence> recurrence;
    bool recurrenceChanged = false;
    std::optional<QString> span; // "this" or "future"; none for a single event
    std::optional<QList<int>> alerts; // none: the calendar's default alerts
    bool alertsChanged = false;
    QList<CalendarInvitee> invitees;
    bool inviteesChanged = false;
    std::optional<QString> timeZone; // none: device local time; always none when all-day
    bool timeZoneChanged = false;
    int travelMinutes = 0;
    bool travelChanged = false;

    // "CalendarEventDraft(Title, <start> – <end>, all day, conn/cal)".
    QString toString() const;

    bool operator==(const CalendarEventDraft &other) const = default;
};

size_t qHash(const CalendarInvitee &invitee, size_t seed = 0);
size_t qHash(const CalendarEventDraft &draft, size_t seed = 0);

} // namespace orvo
