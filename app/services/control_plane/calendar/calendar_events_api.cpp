/*
 * Lists, reads, creates, changes and deletes calendar events over the control plane's JSON call. A
 * method first checks its input and throws before anything is sent, then makes one request through
 * m_request, and last compares the reply with what was asked. Creation and update share the field
 * checks, the body's leading keys and the comparison of times; update and deletion share the
 * version and span checks. A throw after the request does not undo a write, so an error from a
 * save or deletion is no proof that the server changed nothing.
 */
#include "services/control_plane/calendar/calendar_api.h"

#include "core/json.h"
#include "core/text.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

namespace orvo {
namespace {

// Used as it stands for listing and creating; the calls on one event append a slash and the event
// id.
const QString kEvents = QStringLiteral("/v1/calendar/events");
constexpr std::int64_t kMaxRangeMicros = 2'678'400LL * 1'000'000LL; // 31 days

// Being noreturn, it lets callers go on to use a value right after the check that would have
// refused it. In the coroutines below the exception reaches the caller when the task is awaited.
[[noreturn]] void refuseEvent(const char *sentence)
{
    throw ControlPlaneException(QString::fromUtf8(sentence));
}

// The size counts UTF-16 units, and the content is not looked at: the version is sent back exactly
// as it was given.
bool validEtag(const QString &etag)
{
    return !etag.isEmpty() && etag.size() <= 2048;
}

// An unset value passes, and so does 0, which is a listed choice. A value between the choices,
// such as 10, is refused and not rounded.
void checkTravel(const std::optional<int> &minutes)
{
    static const QList<int> allowed = {0, 5, 15, 30, 60, 90, 120};
    if (minutes && !allowed.contains(*minutes))
        refuseEvent("The travel time is invalid.");
}

// Unset passes and leaves the key out of the body later. The comparison is exact, so "This" is
// refused.
void checkSpan(const std::optional<QString> &span)
{
    if (span && *span != QLatin1String("this") && *span != QLatin1String("future"))
        refuseEvent("The repeat span is invalid.");
}

// The checked fields of a save, in the order they are sent.
Json validatedCalendarEventFields(const CalendarEventFields &draft)
{
    const QString title = text::trimmed(draft.title);
    const auto start = calendar::readEndpoint(draft.start, draft.allDay);
    const auto end = calendar::readEndpoint(draft.end, draft.allDay);
    // A date such as 2025-03-01 takes exactly 10 bytes; a timed endpoint gets room for a clock
    // time and an offset.
    const qsizetype endpointBytes = draft.allDay ? 10 : 64;
    // The order matters: both endpoints must have been read before isAfter dereferences them. The
    // end has to be later than the start, so an all-day event on 2025-03-01 is sent with the end
    // 2025-03-02, and equal dates are refused. Text limits count UTF-8 bytes, so a title of 200
    // characters at three bytes each makes 600 and fails. An unset time zone is fine, an empty one
    // is not.
    const bool valid =
        !title.isEmpty() && text::fitsUtf8Bytes(title, 500) &&
        text::fitsUtf8Bytes(draft.description, 4000) && text::fitsUtf8Bytes(draft.location, 1000) &&
        text::utf8ByteCount(draft.start) <= endpointBytes &&
        text::utf8ByteCount(draft.end) <= endpointBytes && start && end && end->isAfter(*start) &&
        (!draft.timeZone ||
         (!draft.timeZone->isEmpty() && text::fitsUtf8Bytes(*draft.timeZone, 100)));
    if (!valid)
        refuseEvent("The calendar event details are invalid.");
    Json fields = Json::object();
    // The trimmed title is sent, while the description and location keep their outer spaces.
    fields["title"] = json::fromString(title);
    fields["description"] = json::fromString(draft.description);
    fields["location"] = json::fromString(draft.location);
    fields["start"] = json::fromString(draft.start);
    fields["end"] = json::fromString(draft.end);
    fields["all_day"] = draft.allDay;
    if (draft.timeZone)
        fields["time_zone"] = json::fromString(*draft.timeZone);
    return fields;
}

// With managedOnly, invitees not marked as managed are left out, so a list holding only such
// invitees gives an empty array. Creation sends them all; an update sends the managed ones.
Json inviteesJson(const QList<CalendarInvitee> &invitees, bool managedOnly)
{
    Json list = Json::array();
    for (const CalendarInvitee &invitee : invitees) {
        if (managedOnly && !invitee.managed)
            continue;
        list.push_back(invitee.toJson());
    }
    return list;
}

// Whether the saved event has the times that were sent: by length where the server may have
// moved it (a split, a new rule), else the same dates, or the same instants in any offset.
bool calendarEventTimesMatch(bool allDay, const QString &start, const QString &end,
                             const AccountCalendarEvent &event, bool compareLengths)
{
    if (event.allDay != allDay)
        return false;
    const auto sentStart = calendar::readEndpoint(start, allDay);
    const auto sentEnd = calendar::readEndpoint(end, allDay);
    // Only the length counts here. If 09:00 to 10:00 was sent and the event now stands on another
    // day from 14:00 to 15:00, both sides give 3,600,000,000 microseconds and match.
    if (compareLengths)
        return sentStart && sentEnd &&
               event.endsAt().micros() - event.startsAt().micros() ==
                   sentEnd->micros() - sentStart->micros();
    // All-day dates are compared as text, so the server must return them in the form they were
    // sent.
    if (allDay)
        return event.start == start && event.end == end;
    // Instants ignore the way an offset is written: 09:00+02:00 sent and 07:00Z returned are the
    // same time.
    return sentStart && sentEnd && event.startsAt().micros() == sentStart->micros() &&
           event.endsAt().micros() == sentEnd->micros();
}

// Reads the reply's note that the event was handled but its invitations had trouble. It never
// throws: a missing, empty or overlong message counts as no error, because a bad note must not
// turn a finished save or deletion into a failure.
std::optional<QString> inviteError(const Json &reply)
{
    const Json &error = json::member(reply, "invite_error");
    const auto message = json::stringOrNone(json::member(error, "message"));
    if (!error.is_object() || !message || message->isEmpty() || message->size() > 512)
        return std::nullopt;
    return message;
}

// The body's leading keys: the connection (lower-cased) and the calendar.
Json calendarBody(const QString &connection, const QString &calendarId)
{
    Json body = Json::object();
    body["connection_id"] = json::fromString(connection);
    body["calendar_id"] = json::fromString(calendarId);
    return body;
}

// A key already in the body would be overwritten, so the keys set before this call must differ
// from the field names.
void appendFields(Json &body, const Json &fields)
{
    for (const auto &[key, value] : fields.items())
        body[key] = value;
}

} // namespace

AccountCalendarApi::AccountCalendarApi(ControlPlaneRequester request, Clock &clock)
    : m_request(std::move(request)), m_clock(clock)
{}

// The parameters are taken by value, here and in the other coroutines, because they are read again
// after co_await, when a caller's own variables may be gone.
QCoro::Task<AccountCalendarEventPage>
AccountCalendarApi::listCalendarEvents(QString connectionId, QString calendarId, Instant start,
                                       Instant end, std::optional<QString> cursor, int limit)
{
    Q_UNUSED(limit); // the server is always asked for full pages
    // A range of exactly 31 days passes and one microsecond more fails; an empty or reversed range
    // fails too.
    if (!end.isAfter(start) || end.micros() - start.micros() > kMaxRangeMicros ||
        !control_plane::isValidCursor(cursor))
        refuseEvent("The calendar date range is invalid.");
    // The form returned by contactPath is both sent and compared with the reply. Comparing the raw
    // argument instead could reject a right answer that differs only in letter case.
    const QString connection = control_plane::contactPath(connectionId);
    // Called for its check alone; the result is dropped and the id goes into the query as given.
    control_plane::calendarPath(calendarId);

    form::QueryPairs query = {{QStringLiteral("connection_id"), connection},
                              {QStringLiteral("calendar_id"), calendarId},
                              {QStringLiteral("start"), start.toUtc().toIso8601()},
                              {QStringLiteral("end"), end.toUtc().toIso8601()},
                              {QStringLiteral("limit"), QStringLiteral("100")}};
    if (cursor)
        query.emplace_back(QStringLiteral("cursor"), *cursor);
    QCoro::Task<Json> listing = m_request(QStringLiteral("GET"), kEvents, std::nullopt, query);
    const Json reply = co_await std::move(listing);

    const Json &events = json::member(reply, "events");
    const Json &next = json::member(reply, "next_cursor");
    // A null cursor marks the last page. Any other value must pass the same check as a cursor from
    // the caller, since it is meant to come back as one.
    if (!events.is_array() || events.size() > 100 ||
        (!next.is_null() &&
         !control_plane::isValidCursor(json::stringOrNone(next).value_or(QString()))))
        refuseEvent("The Orvo server returned an invalid event list.");
    AccountCalendarEventPage page;
    for (const Json &entry : events)
        page.events.append(AccountCalendarEvent::fromJson(entry));
    // One foreign event fails the whole page, so a caller never receives a mixture of calendars or
    // a silently shortened list.
    for (const AccountCalendarEvent &event : page.events) {
        if (event.connectionId != connection || event.calendarId != calendarId)
            refuseEvent("The Orvo server returned an event from another calendar.");
    }
    if (!next.is_null())
        page.nextCursor = json::toQString(next);
    co_return page;
}

QCoro::Task<AccountCalendarEvent>
AccountCalendarApi::getCalendarEvent(QString connectionId, QString calendarId, QString eventId)
{
    const QString connection = control_plane::contactPath(connectionId);
    const QString path = kEvents + QLatin1Char('/') + control_plane::calendarPath(eventId);
    QCoro::Task<Json> fetching =
        m_request(QStringLiteral("GET"), path, std::nullopt,
                  form::QueryPairs{{QStringLiteral("connection_id"), connection},
                                   {QStringLiteral("calendar_id"), calendarId}});
    const Json reply = co_await std::move(fetching);
    AccountCalendarEvent event = AccountCalendarEvent::fromJson(json::member(reply, "event"));
    // The reply must name the very event, connection and calendar asked for; otherwise another
    // event could be shown or edited under this id.
    if (event.id != eventId || event.connectionId != connection || event.calendarId != calendarId)
        refuseEvent("The Orvo server returned a different calendar event.");
    co_return event;
}

QCoro::Task<AccountCalendarEvent> AccountCalendarApi::createCalendarEvent(QString connectionId,
                                                                          QString calendarId,
                                                                          QString operationId,
                                                                          CalendarEventFields draft)
{
    // The caller supplies the id, and it is sent in lower case so that both spellings of one UUID
    // reach the server as the same text.
    if (!isUuid(operationId))
        refuseEvent("The event operation ID is invalid.");
    checkTravel(draft.travelMinutes);
    const Json fields = validatedCalendarEventFields(draft);
    const QString connection = control_plane::contactPath(connectionId);
    control_plane::calendarPath(calendarId);

    Json body = calendarBody(connection, calendarId);
    body["operation_id"] = json::fromString(operationId.toLower());
    appendFields(body, fields);
    if (draft.recurrence)
        body["recurrence"] = draft.recurrence->toJson();
    // An alert list that is set but empty is still sent, unlike an empty invitee list, which a
    // creation leaves out.
    if (draft.alerts)
        body["alerts"] = alertsJson(*draft.alerts);
    if (draft.invitees && !draft.invitees->isEmpty())
        body["invitees"] = inviteesJson(*draft.invitees, false);
    // This tests whether a value is set, not whether it is nonzero, so a travel time of 0 is sent.
    if (draft.travelMinutes)
        body["travel_minutes"] = *draft.travelMinutes;
    QCoro::Task<Json> creating =
        m_request(QStringLiteral("POST"), kEvents, std::move(body), std::nullopt);
    const Json reply = co_await std::move(creating);

    AccountCalendarEvent event = AccountCalendarEvent::fromJson(json::member(reply, "event"));
    event.inviteError = inviteError(reply);
    // A new rule may move the first occurrence away from the sent start, so with a rule the times
    // are compared by length and the event must come back as recurring.
    const bool sentRule = draft.recurrence.has_value();
    if (event.connectionId != connection || event.calendarId != calendarId ||
        event.title != text::trimmed(draft.title) || (sentRule && !event.recurring) ||
        !calendarEventTimesMatch(draft.allDay, draft.start, draft.end, event, sentRule))
        refuseEvent(
            "The server returned a different event. Refresh the calendar to check its status.");
    co_return event;
}

QCoro::Task<AccountCalendarEvent>
AccountCalendarApi::updateCalendarEvent(QString connectionId, QString calendarId, QString eventId,
                                        QString expectedEtag, CalendarEventFields draft,
                                        std::optional<QString> span, bool clearRecurrence)
{
    // All checks run before the body is built, so a refused draft never reaches the server.
    if (!validEtag(expectedEtag))
        refuseEvent("The event version is invalid.");
    checkSpan(span);
    checkTravel(draft.travelMinutes);
    const Json fields = validatedCalendarEventFields(draft);
    const QString connection = control_plane::contactPath(connectionId);
    control_plane::calendarPath(calendarId);
    const QString path = kEvents + QLatin1Char('/') + control_plane::calendarPath(eventId);

    Json body = calendarBody(connection, calendarId);
    body["expected_etag"] = json::fromString(expectedEtag);
    appendFields(body, fields);
    if (span)
        body["span"] = json::fromString(*span);
    // There are three outcomes: a rule in the draft replaces the old one, clearRecurrence alone
    // sends null to remove it, and with neither the key is absent. When both are given, the rule
    // wins.
    if (draft.recurrence)
        body["recurrence"] = draft.recurrence->toJson();
    else if (clearRecurrence)
        body["recurrence"] = nullptr;
    if (draft.alerts)
        body["alerts"] = alertsJson(*draft.alerts);
    // Unlike a creation, an empty list is sent: it removes the invitees the event had.
    if (draft.invitees)
        body["invitees"] = inviteesJson(*draft.invitees, true);
    if (draft.travelMinutes)
        body["travel_minutes"] = *draft.travelMinutes;
    QCoro::Task<Json> updating =
        m_request(QStringLiteral("PATCH"), path, std::move(body), std::nullopt);
    const Json reply = co_await std::move(updating);

    // Only a JSON true counts; a missing key or another type reads as no split.
    const bool split = json::member(reply, "split") == Json(true);
    const AccountCalendarEvent parsed =
        AccountCalendarEvent::fromJson(json::member(reply, "event"));
    AccountCalendarEvent event = parsed.copyWith({.split = split});
    event.inviteError = inviteError(reply);
    const bool sentRule = draft.recurrence.has_value();
    // After a split the changed part may be a new event, so a different id is accepted and the
    // times are compared by length. Without a split the id must be unchanged.
    if ((!split && event.id != eventId) || event.connectionId != connection ||
        event.calendarId != calendarId || (sentRule && !event.recurring) ||
        !calendarEventTimesMatch(draft.allDay, draft.start, draft.end, event, split || sentRule))
        refuseEvent("The Orvo server returned a different calendar event.");
    co_return event;
}

QCoro::Task<std::optional<QString>>
AccountCalendarApi::deleteCalendarEventReporting(QString connectionId, QString calendarId,
                                                 QString eventId, QString expectedEtag,
                                                 std::optional<QString> span)
{
    if (!validEtag(expectedEtag))
        refuseEvent("The event version is invalid.");
    checkSpan(span);
    const QString path = kEvents + QLatin1Char('/') + control_plane::calendarPath(eventId);
    const QString connection = control_plane::contactPath(connectionId);

    Json body = calendarBody(connection, calendarId);
    body["expected_etag"] = json::fromString(expectedEtag);
    if (span)
        body["span"] = json::fromString(*span);
    QCoro::Task<Json> deleting =
        m_request(QStringLiteral("DELETE"), path, std::move(body), std::nullopt);
    const Json reply = co_await std::move(deleting);
    // Anything but a JSON true, including a missing key, counts as unconfirmed.
    if (json::member(reply, "deleted") != Json(true))
        refuseEvent("The Orvo server did not confirm deleting this event.");
    // A value here means that the event is deleted but its invitations had a problem; none means
    // that no such problem was reported.
    co_return inviteError(reply);
}

} // namespace orvo
