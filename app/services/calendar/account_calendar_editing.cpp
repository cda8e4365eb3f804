// The controller's changes: creating, saving, moving and deleting events, invitations, the
// waiting changes of Mac calendars, and the account's connections.
#include "services/calendar/account_calendar_controller.h"

#include "core/crypto.h"
#include "core/json.h"
#include "core/text.h"
#include "services/calendar/calendar_controller_runs.h"
#include "services/calendar/calendar_labels.h"
#include "services/control_plane/gateway/control_plane_errors.h"
#include "services/control_plane/gateway/control_plane_exception.h"

#include <QPointer>
#include <QSet>

namespace orvo {
namespace {

const QString kEditingNotWritable = QStringLiteral("Choose a connected calendar you can edit.");
const QString kEditingSessionEnded = QStringLiteral("Your Orvo session has ended.");

// Carries a sentence and nothing else: no status and no code, so editingWaitingError does not take
// such a refusal for a waiting one. Being noreturn, it can end a guard without a return after it.
[[noreturn]] void editingRefuse(const QString &sentence)
{
    throw ControlPlaneException(sentence);
}

// An absent span stays absent rather than becoming "this", so the gateway can tell an edit without
// a chosen span from one limited to a single occurrence.
std::optional<QString> editingSpanText(const std::optional<CalendarSpan> &span)
{
    return span ? std::optional(calendarSpanText(*span)) : std::nullopt;
}

// Tells whether a failure means "not yet" instead of "no": the server still waits for the Mac, or
// the event is being saved here. retryInBackground uses it to decide what to report.
bool editingWaitingError(const std::exception_ptr &failure)
{
    // An exception_ptr cannot be inspected directly, so it is thrown again and caught by type. The
    // catch-all turns failures of other types into false, so none leaves this function.
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        return error.code() == QLatin1String("calendar_pending") ||
               error.code() == QLatin1String("calendar_event_saving");
    } catch (...) {
        return false;
    }
}


// The same text, or texts that read as the same instant.
bool editingSameTime(const QString &a, const QString &b)
{
    // Equal texts pass without parsing, which also covers two identical texts that would not
    // parse. Different texts of which either fails to parse count as different times.
    if (a == b)
        return true;
    const auto first = Instant::parseIso8601(a);
    const auto second = Instant::parseIso8601(b);
    return first && second && first->micros() == second->micros();
}

// Reduces invitees to a set of lower-case addresses, so order, repeats and letter case make no
// difference. Nothing but the address is read: an invitee whose other details changed is no
// difference, while an added or removed address is one.
QSet<QString> editingAddresses(const QList<CalendarInvitee> &invitees)
{
    QSet<QString> addresses;
    for (const CalendarInvitee &invitee : invitees)
        addresses.insert(invitee.email.toLower());
    return addresses;
}

// Two absent rules are equal and a rule never equals an absent one; sameRuleAs decides when both
// are present.
bool editingSameRule(const std::optional<EventRecurrence> &a,
                     const std::optional<EventRecurrence> &b)
{
    if (!a || !b)
        return !a && !b;
    return a->sameRuleAs(*b);
}

// Whether the event `then` (as the change was made on) and `now` (the current version) agree on
// everything the change may overwrite: the basic fields always, and each other part the change
// carries.
bool editingSameFields(const CalendarEventChange &change, const AccountCalendarEvent &now)
{
    // The change carries the event as it stood when the user edited it. That copy, not the edited
    // values, is the side to compare, because the question is whether somebody else altered the
    // event since.
    const AccountCalendarEvent &then = change.event;
    if (then.title != now.title || then.description != now.description ||
        then.location != now.location || then.allDay != now.allDay ||
        !editingSameTime(then.start, now.start) || !editingSameTime(then.end, now.end))
        return false;
    // Clearing the recurrence overwrites it just as a new rule does, so both need the rule to be
    // unchanged. A change that touches neither passes even when the rule differs now.
    if ((change.recurrence || change.clearRecurrence) &&
        !editingSameRule(then.recurrence, now.recurrence))
        return false;
    if (change.alerts && then.alerts != now.alerts)
        return false;
    if (change.invitees && editingAddresses(then.invitees) != editingAddresses(now.invitees))
        return false;
    if (change.timeZone && then.timeZone != now.timeZone)
        return false;
    if (change.travelMinutes && then.travelMinutes != now.travelMinutes)
        return false;
    return true;
}

// Gives a task without a result a value, so that it fits the call of calendarControllerRun with
// bool in removeConnection. The true says no more than that the task ended; a failure still
// arrives as the exception of the awaited task.
QCoro::Task<bool> editingDone(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

} // namespace

QString calendarSpanText(CalendarSpan span)
{
    return span == CalendarSpan::future ? QStringLiteral("future") : QStringLiteral("this");
}

// --- checks -----------------------------------------------------------------------------------

void AccountCalendarController::requireAvailable() const
{
    // Throws instead of returning a flag, so the operations below can call it as their first
    // statement. It vouches for this moment alone: after a wait the generation has to be checked
    // again.
    if (!available())
        editingRefuse(calendarUnavailableText());
}

CalendarSource
AccountCalendarController::writableSource(const std::optional<CalendarSource> &source) const
{
    // Checked before the source itself, so an ended session or an absent server is reported as
    // such and not as a calendar that cannot be edited.
    requireAvailable();
    // Read-only can be set on the calendar or on its whole connection, and either one blocks
    // editing. An unknown source is refused with the same sentence, so callers can pass the result
    // of sourceFor without testing it.
    if (!source || source->calendar.readOnly || source->connection.readOnly ||
        source->connection.status != QLatin1String("connected"))
        editingRefuse(kEditingNotWritable);
    // Returned by value, so that a caller can keep it across a wait while m_sources is replaced or
    // shortened.
    return *source;
}

// Guards one event, not the whole controller: different events may save side by side. The error
// code matters, since editingWaitingError knows it and a background retry that meets a running
// save therefore stays silent.
void AccountCalendarController::refuseWhileSaving(const AccountCalendarEvent &event) const
{
    if (m_saving.contains(eventKey(event)))
        throw ControlPlaneException(QStringLiteral("This event is still saving."), std::nullopt,
                                    QStringLiteral("calendar_event_saving"));
}

QCoro::Task<> AccountCalendarController::reloadAfterChange(const QString &sourceKey)
{
    // Has to come before the load: a change can reach past the shown range, as with a repeating
    // event, so this calendar's other listings may be stale and must not answer a later visit.
    forgetOtherRanges(sourceKey);
    auto running = loadEvents();
    co_await std::move(running);
}

// --- creating -------------------------------------------------------------------------------

QString AccountCalendarController::operationKey(const QString &sourceKey,
                                                const CalendarSource &source,
                                                const CalendarEventFields &fields)
{
    // Null stands for alerts that were not given and an empty array for a choice of no alerts, so
    // the two make different requests.
    Json alerts = nullptr;
    if (fields.alerts) {
        alerts = Json::array();
        for (int minutes : *fields.alerts)
            alerts.push_back(minutes);
    }
    // Here absent and empty invitees do give the same empty array, unlike the alerts. Addresses
    // keep their order and letter case, so the same people in another order make a new request.
    Json addresses = Json::array();
    for (const CalendarInvitee &invitee : fields.invitees.value_or(QList<CalendarInvitee>()))
        addresses.push_back(json::fromString(invitee.email));
    // An array keeps the fields apart whatever text they hold: a title "a" with description "b"
    // cannot read like a title "ab" with an empty description. Positions identify the values, so
    // an absent option must still push its null.
    Json key = Json::array();
    key.push_back(json::fromString(sourceKey));
    key.push_back(json::fromString(source.connection.id));
    key.push_back(json::fromString(source.calendar.id));
    // Blanks around the title do not make a new request: "Lunch " and "Lunch" share one key.
    // Description and location are compared exactly as typed.
    key.push_back(json::fromString(text::trimmed(fields.title)));
    key.push_back(json::fromString(fields.description));
    key.push_back(json::fromString(fields.location));
    key.push_back(json::fromString(fields.start));
    key.push_back(json::fromString(fields.end));
    key.push_back(fields.allDay);
    key.push_back(fields.timeZone ? json::fromString(*fields.timeZone) : Json());
    key.push_back(fields.recurrence ? fields.recurrence->toJson() : Json());
    key.push_back(std::move(alerts));
    key.push_back(std::move(addresses));
    key.push_back(fields.travelMinutes ? Json(*fields.travelMinutes) : Json());
    return QString::fromUtf8(json::dumpCompact(key));
}

QString AccountCalendarController::newOperationId()
{
    QByteArray bytes = crypto::secureRandomBytes(16);
    // The high half of byte 6 becomes 4, the version, and the top two bits of byte 8 become 10,
    // the variant. A random 0xAB in byte 6 turns into 0x4B, and 0xFF in byte 8 into 0xBF; the
    // other 122 bits stay random.
    bytes[6] = char((uchar(bytes[6]) & 0x0F) | 0x40);
    bytes[8] = char((uchar(bytes[8]) & 0x3F) | 0x80);
    // Sixteen bytes give 32 digits, cut as 8-4-4-4-12. Byte 6 supplies digits 12 and 13, so the
    // third group starts with 4; byte 8 supplies digits 16 and 17, so the fourth starts with 8, 9,
    // a or b.
    const QString hex = QString::fromLatin1(bytes.toHex());
    return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) +
           u'-' + hex.mid(20, 12);
}

QCoro::Task<std::optional<AccountCalendarEvent>>
AccountCalendarController::createEvent(QString sourceKey, CalendarEventFields fields)
{
    std::optional<CalendarSource> found;
    for (const CalendarSource &source : m_sources) {
        if (source.key() == sourceKey)
            found = source;
    }
    const CalendarSource source = writableSource(found);
    const QString key = operationKey(sourceKey, source, fields);
    // The id is stored before the request goes out and outlives a failure. Trying again with the
    // same fields therefore sends the same id, by which a repeat can be told from a second event;
    // editing a field gives another key and a new id.
    QString operationId = m_operationIds.value(key);
    if (operationId.isEmpty()) {
        operationId = newOperationId();
        m_operationIds.insert(key, operationId);
    }
    // Two separate checks are needed after a wait: the QPointer turns null when the controller was
    // destroyed, and the generation differs when the account was changed under a living
    // controller. The pointer must be tested first, because current() reads a member.
    const QPointer<AccountCalendarController> self(this);
    const std::uint64_t g = m_accountGeneration;
    std::optional<AccountCalendarEvent> created;
    std::exception_ptr failure;
    try {
        auto creating = calendarControllerRun<AccountCalendarEvent>(
            m_calendarRunner, [source, operationId, fields](AccountCalendarGateway &gateway) {
                return gateway.createCalendarEvent(source.connection.id, source.calendar.id,
                                                   operationId, fields);
            });
        created = co_await std::move(creating);
    } catch (...) {
        // Kept for later because C++ does not allow co_await inside a catch handler, and the
        // reload after a failure has to be awaited.
        failure = std::current_exception();
    }
    if (failure) {
        // The creation may have happened after all: the reload shows whether it did.
        if (self && current(g)) {
            auto running = reloadAfterChange(sourceKey);
            co_await std::move(running);
        }
        std::rethrow_exception(failure);
    }
    // A reply for another calendar is treated like one for another account: nothing is recorded or
    // reloaded, and the operation id stays stored because this creation was not confirmed.
    if (!self || !current(g) || created->connectionId != source.connection.id ||
        created->calendarId != source.calendar.id)
        co_return std::nullopt;
    // Once confirmed, the id must go. Otherwise a second, intended event with the same fields
    // would be sent under the id of the first.
    m_operationIds.remove(key);
    m_lastCreateSource = sourceKey;
    auto running = reloadAfterChange(sourceKey);
    co_await std::move(running);
    co_return created;
}

// --- saving ---------------------------------------------------------------------------------

QCoro::Task<AccountCalendarEvent>
AccountCalendarController::updateEvent(AccountCalendarEvent existing, CalendarEventFields fields,
                                       std::optional<CalendarSpan> span, bool clearRecurrence)
{
    // Called for its refusals; the returned source is not needed, as the event itself names its
    // connection and calendar.
    writableSource(sourceFor(existing));
    refuseWhileSaving(existing);
    const QString key = eventKey(existing);
    // Set before the first wait, so a second edit of the same event is refused from here on.
    // saveEvent also waits for the reload, so the mark lasts until the shown range was asked for
    // again, not just until the server replied.
    m_saving.insert(key);
    notifyWhenAlive();
    const QPointer<AccountCalendarController> self(this);
    std::optional<AccountCalendarEvent> saved;
    std::exception_ptr failure;
    try {
        auto saving = saveEvent(existing, std::move(fields), span, clearRecurrence);
        saved = co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    // The mark is cleared before a failure is thrown on, so that the event can be edited again
    // after an unsuccessful save.
    if (self) {
        m_saving.remove(key);
        notifyWhenAlive();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return *saved;
}

QCoro::Task<AccountCalendarEvent>
AccountCalendarController::saveEvent(AccountCalendarEvent existing, CalendarEventFields fields,
                                     std::optional<CalendarSpan> span, bool clearRecurrence)
{
    // The part shared by updateEvent and changeEventTimes: send, then reload. It neither checks
    // write access nor touches m_saving, so a caller must have done both.
    const QPointer<AccountCalendarController> self(this);
    const std::uint64_t g = m_accountGeneration;
    const QString sourceKey = existing.connectionId + u'/' + existing.calendarId;
    std::optional<AccountCalendarEvent> saved;
    std::exception_ptr failure;
    try {
        // The event's own etag goes with the request, naming the version the edit was based on.
        // The event is captured by value because the operation may run after a wait, and the span
        // is turned into text while the capture is made.
        auto updating = calendarControllerRun<AccountCalendarEvent>(
            m_calendarRunner, [existing, fields = std::move(fields), span = editingSpanText(span),
                               clearRecurrence](AccountCalendarGateway &gateway) {
                return gateway.updateCalendarEvent(existing.connectionId, existing.calendarId,
                                                   existing.id, existing.etag, fields, span,
                                                   clearRecurrence);
            });
        saved = co_await std::move(updating);
    } catch (...) {
        failure = std::current_exception();
    }
    // The reload also follows a failed save: the server may have applied it, or may hold a newer
    // version than the one edited.
    if (self && current(g)) {
        // After a split the cached occurrences from this one on still belong to the old series, so
        // they go before the reload. The failure test must stay first, since saved is empty after
        // a failure.
        if (!failure && saved->split)
            dropSeriesFrom(existing);
        auto running = reloadAfterChange(sourceKey);
        co_await std::move(running);
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return *saved;
}

void AccountCalendarController::dropSeriesFrom(const AccountCalendarEvent &event)
{
    if (!event.seriesId)
        return;
    // The occurrence's original start is preferred to its present one, so an occurrence that was
    // moved by hand still counts at its place in the series.
    const auto from = Instant::parseIso8601(event.occurrenceStart.value_or(event.start));
    if (!from)
        return;
    const auto gone = [&](const CalendarEventRef &other) {
        // The series id alone is not enough: calendar and connection must match as well, so an
        // equal id in another calendar is left alone.
        if (other->seriesId != event.seriesId || other->calendarId != event.calendarId ||
            other->connectionId != event.connectionId)
            return false;
        const auto at = Instant::parseIso8601(other->occurrenceStart.value_or(other->start));
        // The boundary is included. Dropping a daily series from Wednesday removes Wednesday and
        // Thursday but keeps Tuesday. An occurrence whose time cannot be parsed stays.
        return at && !at->isBefore(*from);
    };
    for (auto it = m_eventCache.begin(); it != m_eventCache.end(); ++it) {
        // Listings without a match are left untouched, which spares them the rebuilding and keeps
        // the ordered lists they already have.
        if (std::none_of(it->events.cbegin(), it->events.cend(), gone))
            continue;
        CachedListing kept;
        kept.events.reserve(it->events.size());
        kept.keys.reserve(it->keys.size());
        // Events and keys are filtered together, because lookups rely on a key standing at the
        // same index as its event.
        for (qsizetype i = 0; i < it->events.size(); ++i) {
            if (!gone(it->events.at(i))) {
                kept.events.append(it->events.at(i));
                kept.keys.append(it->keys.at(i));
            }
        }
        // The new listing has no ordered events or start times yet. Range answers are merged from
        // these, so they must be made before the listing goes back into the cache.
        orderByStart(kept);
        *it = std::move(kept);
    }
    // Search results are held in a separate cache and could otherwise still offer the dropped
    // occurrences. When the calendar is no longer listed there is no source key to forget by.
    if (const auto source = sourceFor(event))
        forgetSearch(QStringList{source->key()});
    publishFromCache();
}

QCoro::Task<AccountCalendarEvent>
AccountCalendarController::changeEventTimes(AccountCalendarEvent event, Instant start, Instant end,
                                            bool allDay, std::optional<CalendarSpan> span)
{
    requireAvailable();
    // Looked up apart from writableSource so that a read-only event gets a sentence about moving.
    // The call after it refuses what remains, such as a connection that is not connected.
    const std::optional<CalendarSource> source = sourceFor(event);
    if (!source || source->calendar.readOnly || source->connection.readOnly)
        editingRefuse(QStringLiteral("This event can't be moved."));
    writableSource(source);
    refuseWhileSaving(event);

    CalendarEventFields fields;
    fields.title = event.title;
    fields.description = event.description;
    fields.location = event.location;
    fields.start = allDay ? formatCalendarDate(start) : formatLocalDateTime(start);
    fields.end = allDay ? formatCalendarDate(end) : formatLocalDateTime(end);
    fields.allDay = allDay;
    // An event keeps a zone only when one was chosen for it; all-day times have none.
    if (!allDay && event.timeZoneSet && !event.timeZone.isEmpty())
        fields.timeZone = event.timeZone;

    const QString key = eventKey(event);
    // The overlay shows the new times while the server is asked, and the cached listings keep the
    // old ones. Nothing has to be undone there if the save fails.
    m_overlays.insert(key, std::make_shared<const AccountCalendarEvent>(event.copyWith(
                               {.start = fields.start, .end = fields.end, .allDay = allDay})));
    // Must follow a change of m_overlays: a merged answer is remembered together with this number,
    // and without the step the old position could be served again.
    ++m_overlaysRevision;
    m_saving.insert(key);
    publishFromCache();
    notify();

    const QPointer<AccountCalendarController> self(this);
    std::optional<AccountCalendarEvent> saved;
    std::exception_ptr failure;
    try {
        // Goes to saveEvent directly. updateEvent would refuse the event, because its key was put
        // into m_saving a few lines above.
        auto saving = saveEvent(event, std::move(fields), span, false);
        saved = co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after saveEvent has finished its reload, so taking the overlay away uncovers the
    // server's answer and not the old times. After a failure the event goes back to where the
    // listings have it.
    if (self) {
        m_overlays.remove(key);
        ++m_overlaysRevision;
        m_saving.remove(key);
        publishFromCache();
        notifyWhenAlive();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return *saved;
}

QCoro::Task<std::optional<QString>>
AccountCalendarController::deleteEvent(AccountCalendarEvent event, std::optional<CalendarSpan> span)
{
    const CalendarSource source = writableSource(sourceFor(event));
    refuseWhileSaving(event);
    const QPointer<AccountCalendarController> self(this);
    const std::uint64_t g = m_accountGeneration;
    // Two levels with different meanings: an empty outer value says that no reply came, an empty
    // inner one that the server replied without a warning.
    std::optional<std::optional<QString>> warning;
    std::exception_ptr failure;
    try {
        auto deleting = calendarControllerRun<std::optional<QString>>(
            m_calendarRunner,
            [event, span = editingSpanText(span)](AccountCalendarGateway &gateway) {
                return gateway.deleteCalendarEventReporting(event.connectionId, event.calendarId,
                                                            event.id, event.etag, span);
            });
        warning = co_await std::move(deleting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && current(g)) {
        // Deleting from an occurrence onward also affects later ones in other cached ranges, so
        // they are dropped at once. With no span, or with just this occurrence, the reload is
        // enough.
        if (!failure && span == CalendarSpan::future)
            dropSeriesFrom(event);
        auto running = reloadAfterChange(source.key());
        co_await std::move(running);
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return *warning;
}

QCoro::Task<AccountCalendarEvent>
AccountCalendarController::applyChange(CalendarEventChange change,
                                       std::optional<AccountCalendarEvent> existing)
{
    // The event passed in wins over the one stored in the change. A retry hands in the latest
    // version this way, so its etag and its untouched fields are the ones sent.
    const AccountCalendarEvent base = existing.value_or(change.event);
    CalendarEventFields fields;
    // A basic field the change lacks is filled from the base. A change holding just the title "B"
    // for an event from 10:00 to 11:00 sends "B" with 10:00 and 11:00.
    fields.title = change.title.value_or(base.title);
    fields.description = change.description.value_or(base.description);
    fields.location = change.location.value_or(base.location);
    fields.start = change.start.value_or(base.start);
    fields.end = change.end.value_or(base.end);
    fields.allDay = change.allDay.value_or(base.allDay);
    // These parts are passed on as they are, not filled from the base: absent means that the
    // change does not touch them.
    fields.timeZone = change.timeZone;
    fields.recurrence = change.recurrence;
    fields.alerts = change.alerts;
    fields.invitees = change.invitees;
    fields.travelMinutes = change.travelMinutes;
    auto running = updateEvent(base, std::move(fields), change.span, change.clearRecurrence);
    co_return co_await std::move(running);
}

// --- one event again, invitations ------------------------------------------------------------

void AccountCalendarController::replaceEverywhere(const QString &key, const CalendarEventRef &event)
{
    // Compares by computed key, needed for search chunks because they store no key list. The event
    // cache below looks in its stored keys instead.
    const auto same = [&](const CalendarEventRef &other) { return eventKey(*other) == key; };
    const auto replaced = [&](const QList<CalendarEventRef> &list) {
        QList<CalendarEventRef> copy = list;
        for (CalendarEventRef &entry : copy) {
            if (same(entry))
                entry = event;
        }
        return copy;
    };
    for (auto it = m_eventCache.begin(); it != m_eventCache.end(); ++it) {
        // The first match gives the starting point, and the loop goes on from there because a
        // listing may hold the key more than once. The keys need no update, as the replacement is
        // stored under the same key.
        const qsizetype at = it->keys.indexOf(key);
        if (at < 0)
            continue;
        QList<CalendarEventRef> copy = it->events;
        for (qsizetype i = at; i < copy.size(); ++i) {
            if (it->keys.at(i) == key)
                copy[i] = event;
        }
        it->events = std::move(copy);
        // The replacement may start at another time, and the ordered copy still holds the old
        // object, so both the order and the start times are made again.
        orderByStart(*it);
    }
    for (auto it = m_searchCache.begin(); it != m_searchCache.end(); ++it) {
        // The chunk keeps its original fetch time: one replaced event does not make the rest of
        // the chunk any newer.
        if (std::any_of(it->events.cbegin(), it->events.cend(), same))
            *it = SearchChunk{replaced(it->events), it->fetchedAt};
    }
    publishFromCache();
}

QCoro::Task<AccountCalendarEvent>
AccountCalendarController::refreshEvent(AccountCalendarEvent event)
{
    requireAvailable();
    const QPointer<AccountCalendarController> self(this);
    const std::uint64_t g = m_accountGeneration;
    auto fetching = calendarControllerRun<AccountCalendarEvent>(
        m_calendarRunner, [event](AccountCalendarGateway &gateway) {
            return gateway.getCalendarEvent(event.connectionId, event.calendarId, event.id);
        });
    const AccountCalendarEvent fetched = co_await std::move(fetching);
    // The result type has no empty value, so a reply that can no longer be used ends in an
    // exception rather than a silent drop. The ids are compared too, so that an answer about
    // another event never replaces a cached one.
    if (!self || !current(g) || fetched.id != event.id ||
        fetched.connectionId != event.connectionId || fetched.calendarId != event.calendarId)
        editingRefuse(QStringLiteral("The calendar changed while this event was being refreshed."));
    replaceEverywhere(eventKey(fetched), std::make_shared<const AccountCalendarEvent>(fetched));
    notify();
    co_return fetched;
}

// Puts the server's list first and then the event's unmanaged attendees. It does not look for
// duplicates, so the list passed in is expected to hold managed invitees.
QList<CalendarInvitee> AccountCalendarController::withReadOnly(const AccountCalendarEvent &event,
                                                               QList<CalendarInvitee> invitees)
{
    // Attendees the server does not manage stay as they were.
    for (const CalendarInvitee &invitee : event.invitees) {
        if (!invitee.managed)
            invitees.append(invitee);
    }
    return invitees;
}

QCoro::Task<QList<CalendarInvitee>>
AccountCalendarController::approveInvitees(AccountCalendarEvent event, QStringList emails)
{
    // Not a coroutine itself: it hands back the task of changeInvitees. The lambda therefore owns
    // copies of the event and the addresses, since this function's parameters are gone once it
    // returns.
    return changeInvitees(event, [event, emails](CalendarInviteGateway &gateway) {
        return gateway.approveCalendarInvitees(event.connectionId, event.calendarId, event.id,
                                               emails);
    });
}

QCoro::Task<QList<CalendarInvitee>>
AccountCalendarController::resendInvite(AccountCalendarEvent event, QString email)
{
    return changeInvitees(event, [event, email](CalendarInviteGateway &gateway) {
        return gateway.resendCalendarInvite(event.connectionId, event.calendarId, event.id, email);
    });
}

QCoro::Task<QList<CalendarInvitee>> AccountCalendarController::changeInvitees(
    AccountCalendarEvent event,
    std::function<QCoro::Task<QList<CalendarInvitee>>(CalendarInviteGateway &)> call)
{
    requireAvailable();
    const QPointer<AccountCalendarController> self(this);
    const std::uint64_t g = m_accountGeneration;
    auto changing = calendarControllerRun<QList<CalendarInvitee>, CalendarInviteGateway>(
        m_inviteRunner, std::move(call));
    const QList<CalendarInvitee> listed = co_await std::move(changing);
    const QList<CalendarInvitee> invitees = withReadOnly(event, listed);
    // The caller receives the new list either way; the caches are touched just for the account
    // that asked. The stored event is the one passed in with its invitees exchanged, not a freshly
    // fetched one.
    if (self && current(g)) {
        replaceEverywhere(eventKey(event), std::make_shared<const AccountCalendarEvent>(
                                               event.copyWith({.invitees = invitees})));
        notify();
    }
    co_return invitees;
}

// --- waiting changes --------------------------------------------------------------------------

void AccountCalendarController::keepWaitingChange(const CalendarEventChange &change)
{
    const QString key = eventKey(change.event);
    // The serial rises even when an entry for the same event is replaced. A retry that started
    // with the older change can then tell that the kept entry is no longer its own.
    const WaitingEntry entry{key, change, ++m_waitingSerial};
    const auto found = std::find_if(m_waiting.begin(), m_waiting.end(),
                                    [&](const WaitingEntry &kept) { return kept.key == key; });
    // One entry per event: a newer change takes the place of the older one and keeps its position
    // in the list, instead of both being sent in turn.
    if (found != m_waiting.end())
        *found = entry;
    else
        m_waiting.append(entry);
    notify();
}

QList<CalendarEventChange> AccountCalendarController::waitingChanges() const
{
    QList<CalendarEventChange> changes;
    changes.reserve(m_waiting.size());
    for (const WaitingEntry &entry : m_waiting)
        changes.append(entry.change);
    return changes;
}

void AccountCalendarController::dismissWaitingChange(const QString &key)
{
    // Listeners hear of it just when something was removed. A retry that is already running works
    // on its own copy and is not stopped by this.
    if (m_waiting.removeIf([&](const WaitingEntry &entry) { return entry.key == key; }) > 0)
        notify();
}

QCoro::Task<std::optional<AccountCalendarEvent>>
AccountCalendarController::retryWaitingChange(QString key)
{
    const auto found = std::find_if(m_waiting.cbegin(), m_waiting.cend(),
                                    [&](const WaitingEntry &entry) { return entry.key == key; });
    if (found == m_waiting.cend() || m_retrying.contains(key))
        co_return std::nullopt;
    // Copied because the list can change during the waits below, which would leave the iterator
    // invalid.
    const WaitingEntry entry = *found;
    m_retrying.insert(key);
    notify();

    const QPointer<AccountCalendarController> self(this);
    std::optional<AccountCalendarEvent> saved;
    std::exception_ptr failure;
    try {
        std::optional<AccountCalendarEvent> latest;
        // A shown event serves as the latest version without another request. When the event lies
        // outside the shown range, it is fetched through refreshEvent, which also renews the
        // cached copies.
        for (const CalendarEventRef &shown : m_events) {
            if (eventKey(*shown) == key)
                latest = *shown;
        }
        if (!latest) {
            auto refreshing = refreshEvent(entry.change.event);
            latest = co_await std::move(refreshing);
        }
        // Stops a late change from overwriting someone else's. If the event stood at 10:00 when
        // the user edited it and has since been moved to 11:00, the starts differ and the change
        // is refused as a conflict.
        if (!editingSameFields(entry.change, *latest))
            throw ControlPlaneException(
                QStringLiteral("This event changed elsewhere. Showing the latest."), 409,
                QStringLiteral("calendar_conflict"));
        // Runs through updateEvent with all its checks, so an event that is saving at this moment
        // makes the retry fail with the saving code, and the change goes on waiting.
        auto applying = applyChange(entry.change, latest);
        saved = co_await std::move(applying);
    } catch (...) {
        failure = std::current_exception();
    }
    // The entry goes after a success or a conflict, as repeating a conflicting change would not
    // help. Other failures leave it for another try. The retrying mark is cleared in all these
    // cases, or the key could not be retried again.
    if (self) {
        // A newer change kept for the event meanwhile stays.
        if (!failure || isCalendarConflictFailure(failure))
            m_waiting.removeIf(
                [&](const WaitingEntry &kept) { return kept.serial == entry.serial; });
        m_retrying.remove(key);
        notifyWhenAlive();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return saved;
}

// Started without being awaited, so a failure has to end here; no caller would receive it. The
// change is passed beside the key because after a conflict its entry is already gone when the
// callback needs it.
QCoro::Task<> AccountCalendarController::retryInBackground(QString key, CalendarEventChange change)
{
    const QPointer<AccountCalendarController> self(this);
    try {
        auto running = retryWaitingChange(key);
        co_await std::move(running);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // A waiting error stays silent: the change is tried again after the next sync.
        if (self && !editingWaitingError(failure) && onWaitingRetryFailed)
            onWaitingRetryFailed(change, failure);
    }
}

void AccountCalendarController::retryMacChanges()
{
    // Works on a copy: a QCoro task starts running inside the call that makes it, so a retry and
    // the listeners it notifies can alter m_waiting while this loop is still going.
    const QList<WaitingEntry> waiting = m_waiting;
    for (const WaitingEntry &entry : waiting) {
        const std::optional<CalendarSource> source = sourceFor(entry.change.event);
        // A change whose calendar is no longer listed, or belongs to another provider, is skipped
        // but stays in the list, where retryWaitingChange can still be called for it.
        if (source && source->connection.provider == QLatin1String("mac"))
            retryInBackground(entry.key, entry.change);
    }
}

// --- connections and invitation settings ----------------------------------------------------

QCoro::Task<AccountCalendarConnection> AccountCalendarController::addConnection(
    QString provider,
    std::function<QCoro::Task<AccountCalendarConnection>(AccountCalendarGateway &)> call)
{
    requireAvailable();
    if (m_changingConnections)
        editingRefuse(QStringLiteral("A calendar connection change is already in progress."));
    const QPointer<AccountCalendarController> self(this);
    const std::uint64_t g = m_accountGeneration;
    // Numbers this change, so that after the waits it can tell whether the in-progress flag is
    // still its own to clear.
    const std::uint64_t c = ++m_connectionChangeGeneration;
    m_changingConnections = true;
    notify();

    std::optional<AccountCalendarConnection> added;
    std::exception_ptr failure;
    try {
        auto adding =
            calendarControllerRun<AccountCalendarConnection>(m_calendarRunner, std::move(call));
        added = co_await std::move(adding);
        // Refusing inside the try turns an ended session into the stored failure, so it takes the
        // same way out as a server error. The test must come before the flag or any other member
        // is touched.
        if (!self || !current(g))
            editingRefuse(kEditingSessionEnded);
        // The reply has to name the provider that was asked for, and an ICS connection must also
        // come back read-only. A mismatch is reported as a failure, yet the list is still
        // refreshed, because the server may have added something.
        if (added->provider != provider || (provider == QLatin1String("ics") && !added->readOnly))
            editingRefuse(
                QStringLiteral("The Orvo server returned a different calendar provider."));
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever came back, the list shows what the server now holds.
    if (self && current(g)) {
        auto running = refreshConnections();
        co_await std::move(running);
    }
    // Checked anew because the refresh was another wait. If the account or the change number moved
    // on meanwhile, the flag belongs to someone else and is left alone.
    if (self && current(g) && m_connectionChangeGeneration == c) {
        m_changingConnections = false;
        notify();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return *added;
}

QCoro::Task<AccountCalendarConnection> AccountCalendarController::addIcs(QString label,
                                                                         QString address)
{
    // The provider name given here is what addConnection checks the reply against, so it has to
    // match what the server calls this kind.
    auto running =
        addConnection(QStringLiteral("ics"), [label, address](AccountCalendarGateway &gateway) {
            return gateway.addIcsConnection(label, address);
        });
    co_return co_await std::move(running);
}

QCoro::Task<AccountCalendarConnection> AccountCalendarController::addCalDav(QString label,
                                                                            QString address,
                                                                            QString username,
                                                                            QString password)
{
    // The credentials travel in the captured copies to the gateway and are not put into a member.
    // Unlike an ICS feed, this kind may come back writable.
    auto running =
        addConnection(QStringLiteral("caldav"),
                      [label, address, username, password](AccountCalendarGateway &gateway) {
                          return gateway.addCalDavConnection(label, address, username, password);
                      });
    co_return co_await std::move(running);
}

QCoro::Task<AccountCalendarAuthorization> AccountCalendarController::authorizeGoogle()
{
    // Returns the server's authorization and changes nothing here: the in-progress flag is not set
    // and the connections are not refreshed, so a caller that wants to see a new connection must
    // refresh later.
    requireAvailable();
    auto running = calendarControllerRun<AccountCalendarAuthorization>(
        m_calendarRunner,
        [](AccountCalendarGateway &gateway) { return gateway.authorizeGoogle(); });
    co_return co_await std::move(running);
}

QCoro::Task<> AccountCalendarController::removeConnection(AccountCalendarConnection connection)
{
    requireAvailable();
    // Ends quietly where addConnection throws, so a caller cannot tell from the result that
    // nothing was removed.
    if (m_changingConnections)
        co_return;
    const QPointer<AccountCalendarController> self(this);
    const std::uint64_t g = m_accountGeneration;
    const std::uint64_t c = ++m_connectionChangeGeneration;
    m_changingConnections = true;
    notify();

    std::exception_ptr failure;
    try {
        auto removing = calendarControllerRun<bool>(
            m_calendarRunner, [connection](AccountCalendarGateway &gateway) {
                return editingDone(
                    gateway.deleteCalendarConnection(connection.id, connection.version));
            });
        co_await std::move(removing);
    } catch (...) {
        failure = std::current_exception();
    }
    // Evaluated again after each wait, not stored. The order counts: with the controller gone, the
    // first test stops the others from reading its members.
    const auto ours = [&] { return self && current(g) && m_connectionChangeGeneration == c; };
    if (!failure && ours()) {
        // Its calendars and events go at once, before the list comes back.
        const QString prefix = connection.id + u'/';
        m_connections.removeIf(
            [&](const AccountCalendarConnection &kept) { return kept.id == connection.id; });
        m_sources.removeIf(
            [&](const CalendarSource &source) { return source.connection.id == connection.id; });
        // Cache keys begin with the source key, which begins with the connection id and a slash.
        // The slash is needed: without it, removing "a1" would also drop the listings of "a12".
        dropCache([&](const QString &key) { return key.startsWith(prefix); });
        // Errors are kept under a connection id or under a source key, so both forms are tested.
        // erase returns the next position, hence the step forward happens just in the other
        // branch.
        for (auto it = m_calendarErrors.begin(); it != m_calendarErrors.end();) {
            if (it.key() == connection.id || it.key().startsWith(prefix))
                it = m_calendarErrors.erase(it);
            else
                ++it;
        }
        publishFromCache();
        // Cleared before the refresh, so another connection change may begin while the list is
        // still loading.
        m_changingConnections = false;
        notify();
        auto running = refreshConnections();
        co_await std::move(running);
    }
    // Takes effect when the removal failed, because the successful path has cleared the flag
    // already. If another change began during the refresh, the numbers differ and its flag stays
    // set.
    if (ours() && m_changingConnections) {
        m_changingConnections = false;
        notify();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<CalendarInviteSettings> AccountCalendarController::inviteSettings()
{
    // Uses the invitation runner, not the calendar one, and keeps nothing in the controller. The
    // result goes straight to the caller, so there is no generation to check afterwards.
    requireAvailable();
    auto running = calendarControllerRun<CalendarInviteSettings, CalendarInviteGateway>(
        m_inviteRunner,
        [](CalendarInviteGateway &gateway) { return gateway.calendarInviteSettings(); });
    co_return co_await std::move(running);
}

QCoro::Task<CalendarInviteSettings> AccountCalendarController::setInviteBot(QString botId)
{
    // The returned settings are the server's answer after the change; as no copy is held here, a
    // view has to take them from this result.
    requireAvailable();
    auto running = calendarControllerRun<CalendarInviteSettings, CalendarInviteGateway>(
        m_inviteRunner,
        [botId](CalendarInviteGateway &gateway) { return gateway.setCalendarInviteBot(botId); });
    co_return co_await std::move(running);
}

QCoro::Task<QList<InviteeSuggestion>> AccountCalendarController::inviteeSuggestions(QString query)
{
    // Each call asks the server, and answers are neither stored nor ordered against each other. A
    // caller that asks while the user types must drop replies to older queries itself.
    requireAvailable();
    auto running = calendarControllerRun<QList<InviteeSuggestion>, CalendarInviteGateway>(
        m_inviteRunner, [query](CalendarInviteGateway &gateway) {
            return gateway.calendarInviteeSuggestions(query);
        });
    co_return co_await std::move(running);
}

} // namespace orvo
