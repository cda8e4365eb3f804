#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

// The values nested in calendar records (repeat rules, alerts, invitees, the organizer, the
// invitation settings and suggestions) and the records of Mac calendar sharing, with their lenient
// readers: the calendar endpoints and the calendar views share them.
namespace orvo {

// "The second Tuesday": ordinal 1 to 5 or -1 (the last), weekday "MO" to "SU".
struct RecurrencePosition {
    int ordinal = 1;
    QString weekday;

    Json toJson() const;

    bool operator==(const RecurrencePosition &other) const = default;
};

// How a repeat ends: never, after `count` occurrences, or on `date` (the date as written, also
// when the server wrote a date-time).
struct RecurrenceEnd {
    enum class Type { never, after, on };
    Type type = Type::never;
    int count = 0; // only for after
    QDate date;    // only for on

    Json toJson() const;

    bool operator==(const RecurrenceEnd &other) const = default;
};

// An event's repeat rule. A rule the editor cannot show keeps only its frequency and its rule
// text (`editable` false, interval 1, no lists, no position, ends never).
struct EventRecurrence {
    QString frequency; // "daily", "weekly", "monthly", "yearly", or empty when unknown
    QString rrule;     // the server's rule text, at most 1000 characters
    bool editable = false;
    int interval = 1;     // 1 to 999
    QStringList weekdays; // "MO" to "SU"
    QList<int> monthDays; // 1 to 31, or -1 for the last day
    std::optional<RecurrencePosition> position;
    QList<int> months; // 1 to 12
    RecurrenceEnd ends;

    // Never fails: a value that is not an object gives none.
    static std::optional<EventRecurrence> fromJson(const Json &value);
    // The editable fields; the rule text and the editable flag are not written.
    Json toJson() const;

    // Every field but the rule text, lists in order.
    bool sameRuleAs(const EventRecurrence &other) const;
    // sameRuleAs and the same rule text.
    bool operator==(const EventRecurrence &other) const = default;
};

size_t qHash(const RecurrencePosition &position, size_t seed = 0);
size_t qHash(const RecurrenceEnd &end, size_t seed = 0);
// Agrees with operator==: every field but the rule text.
size_t qHash(const EventRecurrence &rule, size_t seed = 0);

// Alert offsets in minutes: none unless a list; the integer "offset_minutes" of each object entry
// from -20160 to 40320, in order, without repeats, at most 5. Never fails.
std::optional<QList<int>> parseAlerts(const Json &value);
// One object per offset, each holding only "offset_minutes".
Json alertsJson(const QList<int> &offsets);

// Someone invited to an event.
struct CalendarInvitee {
    QString email;       // lower-cased, 1 to 254 characters
    QString name;        // may be empty
    QString status;      // "needs_action", "accepted", "declined", "tentative", "held" or "failed"
    bool managed = true; // the service sends this invitation
    QString comment;     // may be empty
    std::optional<QString> reason;

    static std::optional<CalendarInvitee> fromJson(const Json &value);
    // {"email"} and "name" when there is one: what a save sends.
    Json toJson() const;
    // Held back until the invitation is approved and sent.
    bool isWaiting() const;

    bool operator==(const CalendarInvitee &other) const = default;
};

// The first 200 entries of a list, entries that do not read dropped; empty for anything else.
QList<CalendarInvitee> parseInvitees(const Json &value);

struct CalendarOrganizer {
    QString email;
    QString name;
    bool self = false; // the account organises the event

    static std::optional<CalendarOrganizer> fromJson(const Json &value);

    bool operator==(const CalendarOrganizer &other) const = default;
};

// A bot that may send the account's invitations.
struct InviteBot {
    QString botId;
    QString name;
    QString address;

    bool operator==(const InviteBot &other) const = default;
};

struct CalendarInviteSettings {
    QList<InviteBot> inviteBots;
    std::optional<QString> inviteBotId;
    std::optional<QString> invitesUnavailableReason;

    // Never fails.
    static CalendarInviteSettings fromJson(const Json &object);

    bool operator==(const CalendarInviteSettings &other) const = default;
};

// Whether `text` may be sent as an invitee's address: at most 254 characters, none of the
// invisible or direction-changing characters, and, trimmed, a local part of 1 to 64 characters
// without "@", white space, "<>,;\"()[]\\", an "@", then a domain of ASCII letters, digits, dots
// and hyphens ending in a dot and 2 to 63 ASCII letters.
bool isInviteeEmail(const QString &text);
// Whether the text holds one of the invisible or direction-changing characters that
// isInviteeEmail refuses (controls, soft hyphen, zero-width and bidirectional marks, U+FEFF, ...).
bool containsInvisibleCharacter(QStringView text);

struct InviteeSuggestion {
    QString email; // trimmed
    QString name;

    static std::optional<InviteeSuggestion> fromJson(const Json &value);

    bool operator==(const InviteeSuggestion &other) const = default;
};

// The first 10 entries of a list, entries that do not read dropped; empty for anything else.
QList<InviteeSuggestion> parseInviteeSuggestions(const Json &value);

// What the service holds of this Mac's shared calendars.
struct MacCalendarStatus {
    bool connected = false;
    std::optional<Instant> syncedAt;
    std::int64_t pending = 0;
    QStringList calendarIds;

    // Missing values read as defaults; an "events" that is present but no integer fails with a
    // JsonTypeError.
    static MacCalendarStatus fromPayload(const Json &object);

    bool operator==(const MacCalendarStatus &other) const = default;
};

// A change that could not be written to the Mac's calendars.
struct MacCalendarFailure {
    QString title;
    QString reason;

    // A present "id", "title" or "reason" that is not a string fails with a JsonTypeError.
    static MacCalendarFailure fromPayload(const Json &object);

    bool operator==(const MacCalendarFailure &other) const = default;
};

// A change the service wants written into the Mac's calendars.
struct MacCalendarOp {
    QString id;
    QString kind;
    QString calendarId;
    std::optional<QString> eventId;
    std::shared_ptr<const Json> payload; // always an object

    // A present value of the wrong type fails with a JsonTypeError; a payload that is not an
    // object reads as an empty one.
    static MacCalendarOp fromPayload(const Json &object);
    // The host's "apply" argument: "kind", "calendar_id", "event_id" (null when none), "payload".
    Json toBridge() const;
};

// A zone name the service may be told: 1 to 100 characters of the IANA shape, and none of the
// names that only the local zone database knows ("localtime", "posixrules", "Factory").
bool validDeviceTimeZone(const std::optional<QString> &zone);

} // namespace orvo
