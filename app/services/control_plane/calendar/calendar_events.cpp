/*
 * Turns the JSON of one calendar event into a value and offers the time and link checks it relies
 * on. Parsing runs in two passes: the first reads the fields an event cannot do without and throws
 * on a bad one, the second reads extras and mostly falls back to defaults. Start and end stay
 * text, and are read into instants again whenever they are asked for. Edits go through copies,
 * which leave the source event unchanged and do not repeat the parser's checks.
 */
#include "services/control_plane/calendar/calendar_events.h"

#include "core/json.h"
#include "core/patterns.h"
#include "core/text.h"
#include "services/control_plane/gateway/identifiers.h"
#include "services/control_plane/gateway/reply_readers.h"

#include <limits>

namespace orvo {
namespace {

const QString kEventNoun = QStringLiteral("calendar event");

[[noreturn]] void invalidEvent()
{
    reply::invalid(kEventNoun);
}

// The limit is in UTF-16 units and applies before any trimming. An empty string passes, so a field
// that must not be empty needs its own test.
QString requiredEventString(const Json &object, const char *key, qsizetype maxUnits)
{
    const auto text = json::stringOrNone(json::member(object, key));
    if (!text || text->size() > maxUnits)
        invalidEvent();
    return *text;
}

// Absent or null reads as empty.
QString optionalString(const Json &object, const char *key, qsizetype maxUnits)
{
    if (json::member(object, key).is_null())
        return QString();
    return requiredEventString(object, key, maxUnits);
}

bool requiredBool(const Json &object, const char *key)
{
    const Json &value = json::member(object, key);
    if (!value.is_boolean())
        invalidEvent();
    return value.get<bool>();
}

QString opaqueId(const Json &object, const char *key)
{
    const auto id = json::stringOrNone(json::member(object, key));
    if (!id || !control_plane::isOpaqueCalendarId(*id))
        invalidEvent();
    return *id;
}

// A string of at most 64 units that reads as a date or a date-time; none otherwise.
std::optional<QString> readableTime(const Json &value)
{
    // The text is parsed only to see that it reads; it is returned exactly as sent.
    const auto text = json::stringOrNone(value);
    if (!text || text->size() > 64 || !Instant::parseIso8601(*text))
        return std::nullopt;
    return text;
}

// The keys that may reject the event.
void readStrictFields(const Json &object, AccountCalendarEvent &event)
{
    event.id = opaqueId(object, "id");
    const auto connection = json::stringOrNone(json::member(object, "connection_id"));
    if (!connection || !isUuid(*connection))
        invalidEvent();
    event.connectionId = connection->toLower();
    event.calendarId = opaqueId(object, "calendar_id");
    event.title = text::trimmed(requiredEventString(object, "title", 512));
    event.description = optionalString(object, "description", 16384);
    event.location = optionalString(object, "location", 2048);
    event.allDay = requiredBool(object, "all_day");
    // No length limit is set here, because readEndpoint judges the form of both texts just below.
    event.start = requiredEventString(object, "start", std::numeric_limits<qsizetype>::max());
    event.end = requiredEventString(object, "end", std::numeric_limits<qsizetype>::max());
    const auto startsAt = calendar::readEndpoint(event.start, event.allDay);
    const auto endsAt = calendar::readEndpoint(event.end, event.allDay);
    // The end must be strictly later, so an all-day event on 2024-05-01 has to end on 2024-05-02;
    // the same date twice is rejected.
    if (!startsAt || !endsAt || !endsAt->isAfter(*startsAt))
        invalidEvent();
    event.timeZone = requiredEventString(object, "time_zone", 128);
    // The key must be a string even for an all-day event, but only there may it be empty.
    if (event.timeZone.isEmpty() && !event.allDay)
        invalidEvent();
    event.etag = requiredEventString(object, "etag", 2048);
    event.readOnly = requiredBool(object, "read_only");
    const Json &url = json::member(object, "url");
    // No link is fine, but one that is present and not a usable https address rejects the whole
    // event.
    if (!url.is_null()) {
        const auto text = json::stringOrNone(url);
        event.url = text ? calendar::httpsUrl(*text) : std::nullopt;
        if (!event.url)
            invalidEvent();
    }
}

void readRecurrenceFields(const Json &object, AccountCalendarEvent &event)
{
    event.recurring = json::isTrue(json::member(object, "recurring"));
    // Leaves the series fields at their defaults, even if the reply carries such keys for an event
    // that does not recur.
    if (!event.recurring)
        return;
    const auto series = json::stringOrNone(json::member(object, "series_id"));
    if (series && control_plane::isOpaqueCalendarId(*series))
        event.seriesId = series;
    event.occurrenceStart = readableTime(json::member(object, "occurrence_start"));
    event.isException = json::isTrue(json::member(object, "is_exception"));
    event.recurrence = EventRecurrence::fromJson(json::member(object, "recurrence"));
}

void readLenientFields(const Json &object, AccountCalendarEvent &event)
{
    // A comparison of JSON values, so a missing status or one of another type gives false and does
    // not throw.
    event.pending = json::member(object, "status") == Json("pending");
    readRecurrenceFields(object, event);
    event.alerts = parseAlerts(json::member(object, "alerts"));
    event.invitees = parseInvitees(json::member(object, "invitees"));
    event.organizer = CalendarOrganizer::fromJson(json::member(object, "organizer"));
    event.canInvite = json::isTrue(json::member(object, "can_invite"));
    const auto reason = json::stringOrNone(json::member(object, "can_invite_reason"));
    // A longer reason is dropped whole, not cut.
    if (reason && reason->size() <= 64)
        event.canInviteReason = reason;
    // Tests for the key and not its content, so that "no invitees" can be told from "not sent"; an
    // explicit null counts as sent.
    event.peopleLoaded = object.contains("invitees");
    // All-day events keep false here, and zero travel minutes below, whatever the reply says.
    event.timeZoneSet = !event.allDay && json::isTrue(json::member(object, "time_zone_set"));
    const auto travel = json::toInt64(json::member(object, "travel_minutes"));
    // The range is 0 to 1440: 1440 is kept, while 1441 or a negative number leaves the default of
    // 0.
    if (!event.allDay && travel && *travel >= 0 && *travel <= 1440)
        event.travelMinutes = static_cast<int>(*travel);
    event.busyStart = readableTime(json::member(object, "busy_start"));
}

} // namespace

AccountCalendarEvent AccountCalendarEvent::fromJson(const Json &value)
{
    const Json object = reply::memoryObject(value, kEventNoun);
    AccountCalendarEvent event;
    // Must run first: the lenient pass consults `allDay`, which is set here.
    readStrictFields(object, event);
    readLenientFields(object, event);
    return event;
}

Instant AccountCalendarEvent::startsAt() const
{
    // A parsed event reads here, since the same function accepted its text. The default instant is
    // for events built or changed by hand, for instance when copyWith flips `allDay` but keeps the
    // old texts.
    return calendar::readEndpoint(start, allDay).value_or(Instant());
}

Instant AccountCalendarEvent::endsAt() const
{
    return calendar::readEndpoint(end, allDay).value_or(Instant());
}

AccountCalendarEvent AccountCalendarEvent::copyWith(const Changes &changes) const
{
    AccountCalendarEvent copy = *this;
    copy.start = changes.start.value_or(start);
    copy.end = changes.end.value_or(end);
    copy.allDay = changes.allDay.value_or(allDay);
    // None means "keep", so a copy can replace the recurrence but not remove it; the same goes for
    // `inviteError`.
    if (changes.recurrence)
        copy.recurrence = changes.recurrence;
    copy.invitees = changes.invitees.value_or(invitees);
    copy.split = changes.split.value_or(split);
    if (changes.inviteError)
        copy.inviteError = changes.inviteError;
    return copy;
}

AccountCalendarEvent AccountCalendarEvent::withPeopleOf(const AccountCalendarEvent &other) const
{
    // For a reply that came without people: they can be carried over from an event that has them.
    // `peopleLoaded` goes along so that it still matches the list, while `inviteError` stays this
    // event's own.
    AccountCalendarEvent copy = *this;
    copy.invitees = other.invitees;
    copy.organizer = other.organizer;
    copy.canInvite = other.canInvite;
    copy.canInviteReason = other.canInviteReason;
    copy.peopleLoaded = other.peopleLoaded;
    return copy;
}

namespace calendar {

std::optional<Instant> readEndpoint(const QString &text, bool allDay)
{
    if (allDay) {
        static const QRegularExpression date = anchored(QStringLiteral("\\d{4}-\\d{2}-\\d{2}"));
        // The pattern fixes only the shape, which keeps a date-time out of an all-day event; the
        // parser then reads the date.
        return fullMatch(date, text) ? Instant::parseIso8601(text) : std::nullopt;
    }
    // A floating local time would mean another instant on every device: only a zone will do.
    static const QRegularExpression zoned(QStringLiteral("(?:Z|[+-]\\d{2}:\\d{2})\\z"));
    // Only the ending is matched here: "2024-05-01T10:00+02:00" goes on to the parser, while the
    // same text without an offset, or with "+0200", gives none.
    return zoned.match(text).hasMatch() ? Instant::parseIso8601(text) : std::nullopt;
}

std::optional<QUrl> httpsUrl(const QString &text)
{
    // Strict mode refuses malformed text instead of repairing it. QUrl gives the scheme in lower
    // case, so "HTTPS" passes as well, and text without a scheme fails the comparison.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
        !url.userInfo().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace calendar
} // namespace orvo
