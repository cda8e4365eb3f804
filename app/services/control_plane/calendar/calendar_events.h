#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"
#include "models/calendar_values.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace orvo {

// One event as the control plane returns it. "start" and "end" stay as sent: a date
// ("YYYY-MM-DD") for an all-day event, a date-time ending in "Z" or an offset otherwise.
struct AccountCalendarEvent {
    QString id;
    QString connectionId; // lower-cased
    QString calendarId;
    QString title; // trimmed; may be empty
    QString description;
    QString location;
    QString start;
    QString end;
    bool allDay = false;
    QString timeZone; // empty only for all-day events
    QString etag;
    bool readOnly = false;
    std::optional<QUrl> url; // https, with a host and no user information
    bool pending = false;
    bool recurring = false;
    std::optional<QString> seriesId;        // only when recurring
    std::optional<QString> occurrenceStart; // only when recurring
    bool isException = false;               // only when recurring
    std::optional<EventRecurrence> recurrence;
    bool split = false; // the save split the series (set by updates)
    std::optional<QList<int>> alerts;
    QList<CalendarInvitee> invitees;
    std::optional<CalendarOrganizer> organizer;
    bool canInvite = false;
    std::optional<QString> canInviteReason;
    bool peopleLoaded = false;          // the reply carried "invitees" at all
    std::optional<QString> inviteError; // set by saves
    bool timeZoneSet = false;
    int travelMinutes = 0;
    std::optional<QString> busyStart;

    // Strict for "id" to "url", lenient after them. A value that is not an object fails with
    // "The Orvo server returned invalid calendar event."; every other rule with
    // "The Orvo server returned an invalid calendar event.".
    static AccountCalendarEvent fromJson(const Json &value);

    Instant startsAt() const;
    Instant endsAt() const;

    // The values copyWith may replace; what is not given is kept.
    struct Changes {
        std::optional<QString> start = std::nullopt;
        std::optional<QString> end = std::nullopt;
        std::optional<bool> allDay = std::nullopt;
        std::optional<EventRecurrence> recurrence = std::nullopt;
        std::optional<QList<CalendarInvitee>> invitees = std::nullopt;
        std::optional<bool> split = std::nullopt;
        std::optional<QString> inviteError = std::nullopt;
    };
    AccountCalendarEvent copyWith(const Changes &changes) const;
    // This event with the invitees, organizer and invitation rights of `other`.
    AccountCalendarEvent withPeopleOf(const AccountCalendarEvent &other) const;

    bool operator==(const AccountCalendarEvent &other) const = default;
};

// One page of a listing: at most 100 events in the server's order.
struct AccountCalendarEventPage {
    QList<AccountCalendarEvent> events;
    std::optional<QString> nextCursor; // 1 to 2048 characters; none on the last page

    bool operator==(const AccountCalendarEventPage &other) const = default;
};

namespace calendar {

// The instant of an event's start or end: for an all-day event a "YYYY-MM-DD" date (local
// midnight), otherwise an ISO 8601 date-time that ends in "Z" or "±HH:MM"; none when it does not
// read.
std::optional<Instant> readEndpoint(const QString &text, bool allDay);

// An https URL with a host and no user information; none otherwise.
std::optional<QUrl> httpsUrl(const QString &text);

} // namespace calendar
} // namespace orvo
