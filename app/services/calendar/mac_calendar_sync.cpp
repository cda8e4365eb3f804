/*
 * Mirrors chosen calendars of this computer to a remote service and carries the service's queued
 * changes back. Starting connects the bridge's change signal and two repeating timers; pushes and
 * passes then run as coroutines that share one object. A push reads calendars and events from the
 * bridge, reshapes them on a worker pool and sends them through the gateway. A pass fetches queued
 * changes, applies each through the bridge, records the outcome in the prefs, then reports it. The
 * state flags are read again after waits, because a stop can arrive during one.
 */
#include "services/calendar/mac_calendar_sync.h"

#include "core/ignored_failure.h"
#include "core/json.h"
#include "platform/worker_pool.h"
#include "services/calendar/mac_calendar_bridge.h"
#include "services/calendar/mac_calendar_prefs.h"
#include "services/control_plane/mac_calendar/mac_calendar.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <unordered_set>
#include <unordered_set>
#include <cstdlib>
#include <numeric>

namespace orvo {
namespace {

constexpr std::int64_t kPastWindowSeconds = 2'592'000;    // 30 days
constexpr std::int64_t kFutureWindowSeconds = 15'552'000; // 180 days
constexpr qsizetype kMaxSeriesIdLength = 512;
constexpr qsizetype kMaxRuleLength = 1000;
constexpr std::size_t kMaxSeries = 2000;
constexpr std::size_t kMaxAttendees = 10'000;
// 3,153,600,000 seconds are 100 years of 365 days, far beyond the 180 days of the pushed window,
// so in capMacAttendees an event without a readable start sorts behind the events inside it.
constexpr std::int64_t kUnreadableDistanceMicros = 3'153'600'000LL * 1'000'000;

bool isTextOfLength(const Json &value, qsizetype most)
{
    if (!value.is_string())
        return false;
    // The length counts UTF-16 units, not bytes or visible characters, so one emoji outside the
    // basic plane counts as two. An empty string fails, and a length equal to the limit passes.
    const qsizetype length = json::toQString(value).size();
    return length >= 1 && length <= most;
}

// The distance of an event's start from now; a date alone is local midnight.
std::int64_t startDistanceMicros(const Json &event, Instant now)
{
    const std::optional<QString> start = json::stringOrNone(json::member(event, "start"));
    if (!start)
        return kUnreadableDistanceMicros;
    std::optional<Instant> at;
    // Ten characters is the length of a date alone, such as "2025-03-09". An invalid date leaves
    // the instant empty and gets the unreadable distance below.
    if (start->size() == 10) {
        const QDate date = QDate::fromString(*start, Qt::ISODate);
        if (date.isValid())
            at = Instant::fromQDateTime(date.startOfDay(Qt::LocalTime));
    } else {
        at = Instant::parseIso8601(*start);
    }
    if (!at)
        return kUnreadableDistanceMicros;
    return std::llabs(at->micros() - now.micros());
}

// What a failed change reports when the host gave no reason.
QString failedReason(const Json &result)
{
    const Json &reason = json::member(result, "reason");
    if (json::isAbsent(reason))
        return QStringLiteral("The change couldn't be applied.");
    // Throwing leaves applyEach before the outcome is recorded or reported, and the pass ends in
    // the catch of applyOn.
    if (!reason.is_string())
        throw JsonTypeError(QStringLiteral("This computer's calendar store returned an invalid result."));
    return json::toQString(reason);
}

MacOpOutcome outcomeOf(const Json &result)
{
    MacOpOutcome outcome;
    // Only the exact string "applied" counts as success; a missing or different status becomes
    // "failed" and gets a reason.
    const bool applied = json::member(result, "status") == Json("applied");
    outcome.status = applied ? QStringLiteral("applied") : QStringLiteral("failed");
    const Json &eventId = json::member(result, "event_id");
    if (!json::isAbsent(eventId)) {
        if (!eventId.is_string())
            throw JsonTypeError(
                QStringLiteral("This computer's calendar store returned an invalid result."));
        outcome.eventId = json::toQString(eventId);
    }
    if (!applied)
        outcome.reason = failedReason(result);
    return outcome;
}

// Gives a host error the same shape as a bridge answer, so that outcomeOf handles both alike.
Json hostFailure(const MacCalendarHostError &error)
{
    Json result = Json::object();
    result["status"] = "failed";
    result["reason"] = json::fromString(error.message().isEmpty()
                                            ? QStringLiteral("Calendar couldn't save the change.")
                                            : error.message());
    return result;
}

// The bridge's answer to one change; a platform error of the host is a failed change.
QCoro::Task<Json> applyThroughHost(std::shared_ptr<MacCalendarBridge> bridge, Json change)
{
    try {
        QCoro::Task<Json> applying = bridge->apply(std::move(change));
        // The await has to stay inside the try, because an exception of the bridge's coroutine
        // surfaces here. Other exception types pass through and end the whole pass.
        co_return co_await std::move(applying);
    } catch (const MacCalendarHostError &error) {
        co_return hostFailure(error);
    }
}

} // namespace

std::pair<Json, Json> splitMacSeries(QList<Json> events)
{
    std::pair<Json, Json> result{Json::array(), Json::object()};
    Json &send = result.first;
    Json &series = result.second;
    // The series object keeps its keys in order, and finding one in it is a walk over them.
    std::unordered_set<std::string> seen;
    for (Json &event : events) {
        const Json &seriesId = json::member(event, "series_id");
        const Json &rule = json::member(event, "_rrule");
        // An occurrence without a usable id or rule does not claim its series, so a later
        // occurrence can still supply the entry. Once 2,000 series are held, further events are
        // still sent, only without a series entry.
        if (isTextOfLength(seriesId, kMaxSeriesIdLength) && isTextOfLength(rule, kMaxRuleLength) &&
            series.size() < kMaxSeries) {
            const std::string id = seriesId.get<std::string>();
            if (seen.insert(id).second) {
                const Json &zone = json::member(event, "_time_zone");
                Json entry = Json::object();
                entry["rrule"] = rule;
                entry["calendar_id"] = json::member(event, "calendar_id");
                entry["time_zone"] = zone.is_string() ? zone : Json("");
                // Anything except a literal false counts as editable.
                entry["editable"] = json::member(event, "_series_editable") != Json(false);
                series[id] = std::move(entry);
            }
        }
        // Decided before the loop below, because seriesId refers into the event and its value is
        // moved out there. With a limit of 512, an id of 512 characters stays and one of 513 is
        // sent as null.
        const bool longSeriesId =
            seriesId.is_string() && json::toQString(seriesId).size() > kMaxSeriesIdLength;
        // An event that is not an object still adds an empty object, so the sent array keeps one
        // entry per input event.
        Json copy = Json::object();
        if (event.is_object()) {
            for (auto entry = event.begin(); entry != event.end(); ++entry) {
                if (!entry.key().starts_with('_'))
                    copy[entry.key()] = std::move(entry.value());
            }
        }
        if (longSeriesId)
            copy["series_id"] = Json();
        send.push_back(std::move(copy));
    }
    return result;
}

void capMacAttendees(Json &events, Instant now)
{
    if (!events.is_array())
        return;
    std::vector<std::pair<std::int64_t, std::size_t>> order;
    for (std::size_t index = 0; index < events.size(); ++index) {
        const Json &attendees = json::member(events[index], "attendees");
        if (attendees.is_array() && !attendees.empty())
            order.emplace_back(startDistanceMicros(events[index], now), index);
    }
    // Pairs sort by distance and then by index, so of two events equally far from now, one past
    // and one future, the earlier in the array is served first.
    std::sort(order.begin(), order.end());
    std::size_t budget = kMaxAttendees;
    for (const auto &[distance, index] : order) {
        Json &attendees = events[index]["attendees"];
        // With lists of 6,000, 3,000 and 2,500 in this order, the first two stay whole, the third
        // is cut to 1,000, and later ones become empty arrays.
        if (attendees.size() > budget)
            attendees.erase(attendees.begin() + std::ptrdiff_t(budget), attendees.end());
        // Subtracts the size after the cut, which is at most the budget, so the unsigned value
        // cannot wrap below zero.
        budget -= attendees.size();
    }
}

// The object must be owned by a shared_ptr, since start, push and applyOps call shared_from_this.
// The constructor is private, which is why make_shared is not used.
std::shared_ptr<MacCalendarSync> MacCalendarSync::create(Config config)
{
    return std::shared_ptr<MacCalendarSync>(new MacCalendarSync(std::move(config)));
}

MacCalendarSync::MacCalendarSync(Config config) : m_config(std::move(config))
{
    if (!m_config.clock)
        m_config.clock = &Clock::system();
}

// The coroutines hold a shared_ptr to the sync, so this cannot run while one of them is still
// under way.
MacCalendarSync::~MacCalendarSync()
{
    stop();
}

bool MacCalendarSync::live() const
{
    return m_running && !m_stopped && (!m_config.guard || m_config.guard());
}

QCoro::Task<> MacCalendarSync::start()
{
    return startOn(shared_from_this());
}

// Static, with the owner passed by value: the coroutine frame then keeps the object alive across
// each wait, which a plain member coroutine holding just "this" would not do.
QCoro::Task<> MacCalendarSync::startOn(std::shared_ptr<MacCalendarSync> self)
{
    const auto current = [&self] {
        return !self->m_stopped && (!self->m_config.guard || self->m_config.guard());
    };
    if (self->m_running || !current())
        co_return;
    QCoro::Task<std::optional<QStringList>> reading = self->m_config.prefs->sharedCalendarIds();
    const std::optional<QStringList> shared = co_await std::move(reading);
    // A stop while this waited has the last word: the sync stays stopped.
    if (!shared || !current() || self->m_running)
        co_return;
    QCoro::Task<QString> asking = self->m_config.bridge->authorizationStatus();
    const QString access = co_await std::move(asking);
    // Two starts may wait here at once; checking m_running again keeps the second from connecting
    // another listener and another pair of timers.
    if (access != QLatin1String("fullAccess") || !current() || self->m_running)
        co_return;

    // Must be set before the first push and pass below, because live() requires it and both would
    // otherwise end at their first check.
    self->m_running = true;
    // The callbacks hold the sync weakly. The timers are its own members, so a strong pointer in
    // them could keep it from ever being destroyed.
    const std::weak_ptr<MacCalendarSync> weak = self;
    self->m_changes = QObject::connect(self->m_config.bridge.get(), &MacCalendarBridge::changed,
                                       [weak] {
                                           if (const auto sync = weak.lock())
                                               sync->onChanged();
                                       });
    Clock &clock = *self->m_config.clock;
    // The task that push returns is dropped: a QCoro task starts at once and runs on without being
    // awaited.
    self->m_pushTimer = scheduleRepeating(clock, self->m_config.pushIntervalMillis, [weak] {
        if (const auto sync = weak.lock())
            sync->push();
    });
    self->m_opsTimer = scheduleRepeating(clock, self->m_config.opsIntervalMillis, [weak] {
        if (const auto sync = weak.lock())
            sync->applyOps();
    });
    QCoro::Task<> pushing = pushOn(self);
    co_await std::move(pushing);
    QCoro::Task<> passing = applyOn(self);
    co_await std::move(passing);
}

void MacCalendarSync::stop()
{
    m_running = false;
    // Never cleared again. While startOn waits, m_running is still false, so this flag is what
    // tells it that a stop came in between.
    m_stopped = true;
    for (std::shared_ptr<ScheduledCall> *timer : {&m_pushTimer, &m_opsTimer, &m_changeTimer}) {
        if (*timer)
            (*timer)->cancel();
        // Leaves the handle empty, so a second stop, such as the one from the destructor, finds
        // nothing to cancel.
        timer->reset();
    }
    QObject::disconnect(m_changes);
    m_changes = {};
}

void MacCalendarSync::onChanged()
{
    if (!m_running)
        return;
    // Each notice restarts the delay. With the default of 3,000 ms, notices at 0, 1 and 2 seconds
    // lead to one push at 5 seconds.
    if (m_changeTimer)
        m_changeTimer->cancel();
    const std::weak_ptr<MacCalendarSync> weak = weak_from_this();
    m_changeTimer = m_config.clock->schedule(m_config.changeDelayMillis, [weak] {
        if (const auto sync = weak.lock()) {
            sync->m_changeTimer.reset();
            sync->push();
        }
    });
}

QCoro::Task<> MacCalendarSync::push()
{
    return pushOn(shared_from_this());
}

QCoro::Task<> MacCalendarSync::pushOn(std::shared_ptr<MacCalendarSync> self)
{
    if (self->m_pushing)
        co_return;
    // Set before the first wait, so a trigger that arrives while this push is suspended sees it
    // and returns.
    self->m_pushing = true;
    const Config &config = self->m_config;
    try {
        // Throws instead of returning, so that control passes the catch and reaches the line that
        // clears m_pushing; a plain co_return here would block later pushes.
        if (!self->live())
            throw StateError(QString::fromUtf8("stopped"));
        QCoro::Task<std::optional<QStringList>> reading = config.prefs->sharedCalendarIds();
        const QStringList shared = (co_await std::move(reading)).value_or(QStringList());
        if (!self->live())
            throw StateError(QString::fromUtf8("stopped"));
        QCoro::Task<QList<MacCalendarInfo>> listing = config.bridge->calendars();
        const QList<MacCalendarInfo> all = co_await std::move(listing);
        Json calendars = Json::array();
        QStringList ids;
        for (const MacCalendarInfo &calendar : all) {
            // Only calendars that are both shared and still listed by the bridge are sent. When
            // none is left, the event query is skipped but the push still goes out with empty
            // arrays.
            if (shared.contains(calendar.id)) {
                calendars.push_back(calendar.toServer());
                ids.append(calendar.id);
            }
        }
        const Instant now = config.clock->now().toUtc();
        QList<Json> found;
        if (!ids.isEmpty()) {
            if (!self->live())
                throw StateError(QString::fromUtf8("stopped"));
            QCoro::Task<QList<Json>> fetching = config.bridge->events(
                ids, now.addMillis(-kPastWindowSeconds * 1000),
                now.addMillis(kFutureWindowSeconds * 1000));
            found = co_await std::move(fetching);
        }
        // Splitting and cutting thousands of occurrences runs apart from the UI thread.
        auto preparing = onPool(storeWorkPool(), std::function<std::pair<Json, Json>()>(
                                                     [found = std::move(found), now]() mutable {
                                                         // The lambda owns its events and the time by value,
                                                         // so the worker touches no state of the sync.
                                                         // Splitting comes first because it builds the array
                                                         // that the cap then cuts in place.
                                                         auto prepared =
                                                             splitMacSeries(std::move(found));
                                                         capMacAttendees(prepared.first, now);
                                                         return prepared;
                                                     }));
        auto [events, series] = co_await preparing;
        if (!self->live())
            throw StateError(QString::fromUtf8("stopped"));
        QCoro::Task<QString> identifying = config.prefs->deviceId();
        const QString deviceId = co_await std::move(identifying);
        if (!self->live())
            throw StateError(QString::fromUtf8("stopped"));
        auto sending = config.gateway->macCalendarPush(deviceId, std::move(calendars),
                                                       std::move(events), kMacBridgeVersion,
                                                       std::move(series));
        const auto [status, failures] = co_await std::move(sending);
        // A reply that arrives after a stop or a failed guard is not passed to the callbacks.
        if (self->live()) {
            if (config.onStatus)
                config.onStatus(status);
            if (!failures.isEmpty() && config.onFailures)
                config.onFailures(failures);
        }
    } catch (...) {
        // The next timer tick or change notice tries again; a stopped sync ends here too.
        ignoreFailure("pushing this computer's calendars");
    }
    self->m_pushing = false;
}

QCoro::Task<> MacCalendarSync::applyOps()
{
    return applyOn(shared_from_this());
}

QCoro::Task<> MacCalendarSync::applyOn(std::shared_ptr<MacCalendarSync> self)
{
    if (self->m_applying)
        co_return;
    self->m_applying = true;
    bool reported = false;
    try {
        QCoro::Task<bool> passing = applyEach(self);
        reported = co_await std::move(passing);
    } catch (...) {
        ignoreFailure("applying the service's changes to this computer's calendars");
    }
    // Cleared before the push below, so a new pass can begin while that push is still waiting.
    self->m_applying = false;
    // The service then sees the calendar store as the changes left it.
    if (reported && self->live()) {
        QCoro::Task<> pushing = pushOn(self);
        co_await std::move(pushing);
    }
}

// Applies the queued changes one after the other; true when at least one was reported. A stop or
// a changed session ends it silently, like any error.
QCoro::Task<bool> MacCalendarSync::applyEach(std::shared_ptr<MacCalendarSync> self)
{
    const Config &config = self->m_config;
    bool reported = false;
    if (!self->live())
        co_return reported;
    QCoro::Task<QString> identifying = config.prefs->deviceId();
    const QString deviceId = co_await std::move(identifying);
    if (!self->live())
        co_return reported;
    QCoro::Task<QList<MacCalendarOp>> fetching = config.gateway->macCalendarOps(deviceId);
    const QList<MacCalendarOp> ops = co_await std::move(fetching);
    if (!self->live())
        co_return reported;
    QCoro::Task<QHash<QString, MacOpOutcome>> recalling = config.prefs->recordedOutcomes();
    const QHash<QString, MacOpOutcome> recorded = co_await std::move(recalling);
    if (!recorded.isEmpty()) {
        QStringList listed;
        for (const MacCalendarOp &op : ops)
            listed.append(op.id);
        // Passes on the ids still queued; the copy in "recorded" is unaffected and serves the loop
        // below.
        QCoro::Task<> forgetting = config.prefs->keepOutcomesOf(listed);
        co_await std::move(forgetting);
    }
    for (const MacCalendarOp &op : ops) {
        if (!self->live())
            co_return reported;
        MacOpOutcome outcome;
        if (const auto known = recorded.constFind(op.id); known != recorded.cend()) {
            // Applied by an earlier pass whose report did not arrive: report, never apply again.
            outcome = *known;
        } else {
            QCoro::Task<Json> applying = applyThroughHost(config.bridge, op.toBridge());
            const Json result = co_await std::move(applying);
            outcome = outcomeOf(result);
            // Recorded at once, also when the session ended meanwhile: the change is in the
            // calendar store now, and this account's next pass must not make it again.
            QCoro::Task<> recording = config.prefs->recordOutcome(op.id, outcome);
            co_await std::move(recording);
            if (!self->live())
                co_return reported;
        }
        // If this report throws, the pass ends with the outcome already recorded, and the next
        // pass that lists the change takes the branch above and reports it without applying.
        QCoro::Task<> reporting = config.gateway->macCalendarFinishOp(
            op.id, deviceId, outcome.eventId, outcome.reason, outcome.status);
        co_await std::move(reporting);
        reported = true;
    }
    co_return reported;
}

} // namespace orvo
