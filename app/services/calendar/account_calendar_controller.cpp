/*
 * Holds the calendar state of one account: connections, calendars, the events of the shown range
 * and the running search, and emits changed() when it alters. refreshConnections lists the
 * calendars and calls loadEvents, which shows what the cache has, fetches through fetchAll,
 * fetchWorker and fetchChunk into store, shows the result and warms the neighbouring ranges. Work
 * that suspends notes a counter such as the account or load generation beforehand and compares it
 * afterwards, so late answers are dropped. Local versions of events in m_overlays are laid over
 * cached and found events, not written into the cache.
 */
#include "services/calendar/account_calendar_controller.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/event_loop_turn.h"
#include "core/ignored_failure.h"
#include "services/calendar/calendar_controller_runs.h"
#include "services/calendar/calendar_time_zones.h"
#include "services/calendar/calendar_view_prefs.h"
#include "services/control_plane/gateway/control_plane_errors.h"
#include "services/control_plane/gateway/control_plane_exception.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <queue>
#include <vector>

namespace orvo {
namespace {

const QString kCalendarUnavailable = calendarUnavailableText();
// With three pages to a chunk this caps one calendar chunk at 300 events. The diagnostic in
// fetchChunk spells out that 300, so it has to change along with these two numbers.
constexpr int kCalendarPageSize = 100;
constexpr int kCalendarPagesPerChunk = 3;
constexpr int kCalendarRecentZones = 5;
// The quiet time after the last change of the hour height before it is written to the preferences.
constexpr std::int64_t kCalendarHourHeightSaveMillis = 500;
// The age in milliseconds, two minutes, beyond which a new search no longer uses a cached search
// chunk.
constexpr std::int64_t kCalendarSearchChunkMillis = 120'000;
constexpr double kCalendarDefaultHourHeight = 48;
// The ranges the event cache keeps: the shown one and its neighbours in each of the three paged
// views, and a few recently left; more make the heap grow with every range visited.
constexpr qsizetype kCalendarKeptRanges = 12;
// The share of one event-loop turn that taking in answers may use before it waits for the next.
constexpr std::int64_t kCalendarTurnNanos = 3'000'000;

// NaN is caught first because its comparisons are false and std::clamp would hand it through.
// Otherwise 10 becomes 32 and 200 becomes 120.
double calendarClampedHourHeight(double value)
{
    if (std::isnan(value))
        return kCalendarDefaultHourHeight;
    return std::clamp(value, 32.0, 120.0);
}

// Keeps the first place of every event key and the last value given for it; `keys` gets the key
// of each kept event in the same place.
QList<CalendarEventRef> calendarDedupedByKey(const QList<CalendarEventRef> &events,
                                             QStringList *keys = nullptr)
{
    QList<CalendarEventRef> kept;
    kept.reserve(events.size());
    QStringList keptKeys;
    keptKeys.reserve(events.size());
    QHash<QString, qsizetype> places;
    places.reserve(events.size());
    for (const CalendarEventRef &event : events) {
        QString key = AccountCalendarController::eventKey(*event);
        const auto found = places.constFind(key);
        if (found != places.constEnd()) {
            // A repeat overwrites the value but not the place: A1, B, A2 comes out as A2, B, and
            // the key list needs no change.
            kept[*found] = event;
        } else {
            places.insert(key, kept.size());
            kept.append(event);
            keptKeys.append(std::move(key));
        }
    }
    if (keys)
        *keys = std::move(keptKeys);
    return kept;
}

// The same events in the same order, by value.
bool calendarSameEvents(const QList<CalendarEventRef> &a, const QList<CalendarEventRef> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Comparing the pointers first spares the comparison by value for objects both lists
        // share.
        if (a.at(i) != b.at(i) && !(*a.at(i) == *b.at(i)))
            return false;
    }
    return true;
}

// `fresh` with every event equal in value to the one under its key in `earlier` replaced by that
// earlier object, so views keep the layout of the events that did not change.
QList<CalendarEventRef> calendarReusing(const QList<CalendarEventRef> &fresh,
                                        const QStringList &freshKeys,
                                        const QList<CalendarEventRef> &earlier,
                                        const QStringList &earlierKeys)
{
    QHash<QString, qsizetype> earlierAt;
    earlierAt.reserve(earlierKeys.size());
    for (qsizetype i = 0; i < earlierKeys.size(); ++i)
        earlierAt.insert(earlierKeys.at(i), i);
    QList<CalendarEventRef> reused = fresh;
    for (qsizetype i = 0; i < reused.size(); ++i) {
        const auto found = earlierAt.constFind(freshKeys.at(i));
        // The key lists must run parallel to their event lists, as places found in one are used in
        // the other. Order and membership come from `fresh`; just the object behind an equal event
        // is exchanged.
        if (found != earlierAt.constEnd() && *earlier.at(*found) == *reused.at(i))
            reused[i] = earlier.at(*found);
    }
    return reused;
}

// Runs of events each ordered by start, merged into one ordered list; equal starts keep the order
// of the runs, so the result is the stable sort of the runs one after another. `starts` holds
// each run's starts in microseconds.
QList<CalendarEventRef> calendarMergedByStart(const QList<const QList<CalendarEventRef> *> &runs,
                                              const QList<const QList<std::int64_t> *> &starts)
{
    struct Head {
        std::int64_t start = 0;
        qsizetype run = 0;
        qsizetype at = 0;
    };
    // std::priority_queue keeps its greatest element on top, so the order is reversed to bring up
    // the earliest start. With equal starts the lower run number wins, which keeps the merge
    // stable.
    const auto later = [](const Head &a, const Head &b) {
        return a.start != b.start ? a.start > b.start : a.run > b.run;
    };
    std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
    qsizetype total = 0;
    for (qsizetype r = 0; r < runs.size(); ++r) {
        total += runs.at(r)->size();
        if (!runs.at(r)->isEmpty())
            heads.push(Head{starts.at(r)->first(), r, 0});
    }
    QList<CalendarEventRef> merged;
    merged.reserve(total);
    // The heap holds at most one head per run, the next event not yet taken. Runs with starts 1, 4
    // and 2, 3 give 1, 2, 3, 4.
    while (!heads.empty()) {
        const Head head = heads.top();
        heads.pop();
        merged.append(runs.at(head.run)->at(head.at));
        if (head.at + 1 < runs.at(head.run)->size())
            heads.push(Head{starts.at(head.run)->at(head.at + 1), head.run, head.at + 1});
    }
    return merged;
}

// Place i of the result belongs to event i, so the merge can compare plain numbers instead of
// working out starts repeatedly.
QList<std::int64_t> calendarStarts(const QList<CalendarEventRef> &events)
{
    QList<std::int64_t> starts;
    starts.reserve(events.size());
    for (const CalendarEventRef &event : events)
        starts.append(eventStart(event).micros());
    return starts;
}

// None means that there are no preferences or that reading failed, which is different from an
// empty stored set: applyStoredHidden permits later saving only after a successful read.
QCoro::Task<std::optional<QSet<QString>>>
calendarReadHidden(std::shared_ptr<FileCalendarViewPrefs> prefs)
{
    if (!prefs)
        co_return std::nullopt;
    try {
        auto reading = prefs->hiddenCalendars();
        QSet<QString> stored = co_await std::move(reading);
        co_return stored;
    } catch (...) {
        ignoreFailure("reading the hidden calendars");
    }
    co_return std::nullopt;
}

// One write of the view preferences; a failure is only logged, as a preference is not worth an
// error sentence.
QCoro::Task<> calendarWritePrefs(std::shared_ptr<FileCalendarViewPrefs> prefs,
                                 std::function<QCoro::Task<>(FileCalendarViewPrefs &)> write,
                                 const char *reason)
{
    if (!prefs)
        co_return;
    try {
        // `prefs` and `write` are parameters taken by value, so they live in this coroutine's
        // frame until the write has ended. `reason` is a bare pointer and has to outlive the
        // write, as the callers' string literals do.
        auto writing = write(*prefs);
        co_await std::move(writing);
    } catch (...) {
        ignoreFailure(reason);
    }
}

bool calendarIsMac(const CalendarSource &source)
{
    return source.connection.provider == QLatin1String("mac");
}

} // namespace

// The state shared by the six workers of one search. Each takes its next piece through `next`,
// with no suspension between the test and the increment, so no piece is handed out twice.
struct AccountCalendarController::SearchRun {
    std::shared_ptr<CalendarSearchStream> stream;
    QString query;
    std::uint64_t generation = 0;
    // Pairs of calendar and stretch of time, in the order they are to be fetched.
    QList<std::pair<CalendarSource, CalendarRange>> work;
    qsizetype next = 0;
    // Matches in the order they were found, so equal starts keep a fixed order.
    QList<CalendarEventRef> results;
    // From event key to place in `results`, so an event found again in another chunk replaces its
    // first copy instead of appearing twice.
    QHash<QString, qsizetype> resultPlaces;
    Superseded superseded;
};

// No request runner is known yet, so the first refresh waits for the event loop, which leaves the
// owner time to call setRequestRunner.
AccountCalendarController::AccountCalendarController(bool configured, SessionGuard guard)
    : SessionBoundFeature(configured, std::move(guard)),
      m_limiter(std::make_shared<CalendarRequestLimiter>())
{
    m_anchor = today();
    if (m_configured)
        startRefreshSoon();
}

AccountCalendarController::AccountCalendarController(bool configured, SessionGuard guard,
                                                     Prefs prefs, CalendarRunner runner,
                                                     Clock *clock)
    : SessionBoundFeature(configured, std::move(guard)), m_prefs(std::move(prefs)),
      m_calendarRunner(std::move(runner)), m_clock(clock),
      m_limiter(std::make_shared<CalendarRequestLimiter>())
{
    // today() reads m_clock, which the initialiser list has set by now, so a supplied clock also
    // decides the first anchor.
    m_anchor = today();
    if (m_configured)
        refreshConnections();
}

// Disposes unless that was done before, so that a waiting hour height is still written and an open
// search stream is closed.
AccountCalendarController::~AccountCalendarController()
{
    if (!m_disposed)
        AccountCalendarController::dispose();
}

// Adapts the general runner to the two narrower gateways. An empty runner empties both adapters,
// since wrapping it would give function objects that look set but fail when called.
void AccountCalendarController::setRequestRunner(ControlPlaneRunner runner)
{
    m_runner = runner;
    if (!runner) {
        m_calendarRunner = nullptr;
        m_inviteRunner = nullptr;
        return;
    }
    m_calendarRunner = [runner](std::function<QCoro::Task<>(AccountCalendarGateway &)> step) {
        // The inner closure takes ownership of `step`, so it remains valid if the runner calls it
        // after the outer call has returned.
        return runner([step = std::move(step)](ControlPlaneGateway &gateway) {
            return step(gateway.calendar());
        });
    };
    m_inviteRunner = [runner](std::function<QCoro::Task<>(CalendarInviteGateway &)> step) {
        return runner([step = std::move(step)](ControlPlaneGateway &gateway) {
            return step(gateway.calendarInvites());
        });
    };
}

// --- checks ---------------------------------------------------------------------------------

bool AccountCalendarController::alive() const
{
    // A controller without a guard counts as having a valid session; with one, the guard is asked
    // anew at every call.
    return !m_disposed && (!m_guard || m_guard());
}

bool AccountCalendarController::available() const
{
    return alive() && m_configured;
}

bool AccountCalendarController::current(std::uint64_t generation) const
{
    // Coroutines pass the generation they noted before suspending. A reset or disposal in between
    // has raised the counter, so an answer meant for the previous account is recognised.
    return alive() && m_accountGeneration == generation;
}

// Emits even when the session guard already refuses, so that a reset can show its emptied state;
// notifyWhenAlive asks the guard as well.
void AccountCalendarController::notify()
{
    if (!m_disposed)
        emit changed();
}

void AccountCalendarController::notifyWhenAlive()
{
    if (alive())
        emit changed();
}

Clock &AccountCalendarController::clock() const
{
    return m_clock ? *m_clock : Clock::system();
}

Instant AccountCalendarController::today() const
{
    return dateOnly(clock().nowLocal());
}

void AccountCalendarController::startRefreshSoon()
{
    // Several requests within one turn lead to a single refresh.
    if (m_refreshScheduled)
        return;
    m_refreshScheduled = true;
    // Passing `this` as context drops the callback if the controller is destroyed first.
    // m_configured is tested when the timer fires because a reset in between may have changed it.
    QTimer::singleShot(0, this, [this] {
        m_refreshScheduled = false;
        if (m_configured)
            refreshConnections();
    });
}

// --- keys and sources -----------------------------------------------------------------------

QString AccountCalendarController::eventKey(const AccountCalendarEvent &event)
{
    return eventKeyText(event);
}

QString AccountCalendarController::eventKey(const CalendarEventRef &event)
{
    return eventKeyOf(event);
}

QString AccountCalendarController::cacheKey(const QString &sourceKey, const CalendarRange &range)
{
    // Rebuilding each Instant from its milliseconds with one fixed flag gives the same text for
    // the same moment, whichever flag the caller's Instant carried.
    const auto localText = [](Instant t) {
        return Instant::fromMillis(t.millis(), false).toIso8601();
    };
    // The form is source|start|end. An empty source gives "|start|end", exactly what remains of a
    // listing's key from its first bar on; m_rangeUse and m_shownMemo are keyed by that part. A
    // source key must therefore contain no bar.
    return sourceKey + u'|' + localText(range.start) + u'|' + localText(range.end);
}

QList<CalendarSource> AccountCalendarController::visibleSources() const
{
    QList<CalendarSource> visible;
    for (const CalendarSource &source : m_sources) {
        if (!m_hidden.contains(source.key()))
            visible.append(source);
    }
    return visible;
}

CalendarRange AccountCalendarController::range() const
{
    return visibleRange(m_view, m_anchor);
}

std::optional<CalendarSource>
AccountCalendarController::sourceFor(const AccountCalendarEvent &event) const
{
    for (const CalendarSource &source : m_sources) {
        if (source.connection.id == event.connectionId && source.calendar.id == event.calendarId)
            return source;
    }
    return std::nullopt;
}

// Prefers the calendar last used for creating, provided it is still visible and writable, and
// otherwise gives the first visible writable one. None when there is no such calendar.
std::optional<CalendarSource> AccountCalendarController::defaultSource() const
{
    std::optional<CalendarSource> first;
    for (const CalendarSource &source : visibleSources()) {
        if (source.calendar.readOnly || source.connection.readOnly)
            continue;
        if (m_lastCreateSource && source.key() == *m_lastCreateSource)
            return source;
        if (!first)
            first = source;
    }
    return first;
}

// --- connections ----------------------------------------------------------------------------

QCoro::Task<> AccountCalendarController::refreshConnections()
{
    if (!m_configured || !alive())
        co_return;
    const QPointer<AccountCalendarController> self(this);
    const std::uint64_t g = m_accountGeneration;
    // Calling this again supersedes an earlier refresh of the same account, whose answers
    // stillOurs then refuses.
    const std::uint64_t c = ++m_connectionsGeneration;
    m_loadingConnections = true;
    m_error.reset();
    notify();

    // The flags are set before reading starts, so an overlapping refresh does not read again. The
    // tasks are not awaited: a QCoro coroutine starts at once and runs on after its Task is
    // discarded.
    if (!m_hourHeightLoaded) {
        m_hourHeightLoaded = true;
        readStoredHourHeight(g, m_prefs);
    }
    if (!m_recentZonesLoaded) {
        m_recentZonesLoaded = true;
        readStoredZones(g, m_prefs);
    }
    // Reading the hidden set starts alongside the listing but is awaited only after the calendars
    // are published, so a slow preference file does not hold them back.
    std::optional<QCoro::Task<std::optional<QSet<QString>>>> hiddenRead;
    if (!m_hiddenLoaded)
        hiddenRead.emplace(calendarReadHidden(m_prefs));

    // `self` has to be tested first: current() touches members, which are gone if the controller
    // was destroyed during a suspension.
    const auto stillOurs = [&] { return self && current(g) && m_connectionsGeneration == c; };
    std::exception_ptr failure;
    try {
        const CalendarRunner runner = m_calendarRunner;
        // The task gets a name before it is awaited because GCC 12 destroys a lambda temporary of
        // a co_await expression twice.
        auto listing = calendarControllerRun<AccountCalendarConnections>(
            runner,
            [](AccountCalendarGateway &gateway) { return gateway.listCalendarConnections(); });
        const AccountCalendarConnections listed = co_await std::move(listing);
        // An outdated refresh leaves without clearing the loading flag or reporting anything, as
        // both now belong to the newer refresh or account.
        if (!stillOurs())
            co_return;

        // The calendar listings are all started before the first is awaited, so they overlap.
        // Place i in this vector belongs to connection i.
        std::vector<QCoro::Task<QList<AccountCalendarInfo>>> calendarListings;
        calendarListings.reserve(listed.connections.size());
        for (const AccountCalendarConnection &connection : listed.connections) {
            calendarListings.push_back(calendarControllerRun<QList<AccountCalendarInfo>>(
                runner, [id = connection.id](AccountCalendarGateway &gateway) {
                    return gateway.listCalendars(id);
                }));
        }
        ErrorMap freshErrors;
        QList<CalendarSource> sources;
        for (std::size_t i = 0; i < calendarListings.size(); ++i) {
            const AccountCalendarConnection &connection = listed.connections.at(qsizetype(i));
            std::exception_ptr listingFailure;
            QList<AccountCalendarInfo> calendars;
            try {
                calendars = co_await std::move(calendarListings[i]);
            } catch (...) {
                listingFailure = std::current_exception();
            }
            // A failing connection costs just its own calendars: its error is kept under the
            // connection's id and the loop goes on with the others.
            if (listingFailure) {
                freshErrors.insert(
                    connection.id,
                    failureMessage(listingFailure, QStringLiteral("Could not load calendars.")));
                continue;
            }
            for (const AccountCalendarInfo &calendar : calendars)
                sources.append(CalendarSource{connection, calendar});
        }
        if (!stillOurs())
            co_return;

        // The new state is put in place without a suspension in between, so no view sees new
        // connections beside old calendars.
        m_providers = listed.providers;
        m_connections = listed.connections;
        m_sources = sources;
        QSet<QString> sourceKeys;
        for (const CalendarSource &source : m_sources)
            sourceKeys.insert(source.key());
        // Removes listings of calendars that are no longer there; the part of a cache key before
        // the first bar is the source key.
        dropCache([&sourceKeys](const QString &key) {
            return !sourceKeys.contains(key.section(u'|', 0, 0));
        });
        forgetSearch();
        m_calendarErrors = freshErrors;
        m_loadingConnections = false;
        notify();

        // Events are loaded only after the hidden set is known, so that calendars the user has
        // hidden are not fetched needlessly.
        if (hiddenRead) {
            auto reading = std::move(*hiddenRead);
            hiddenRead.reset();
            const std::optional<QSet<QString>> stored = co_await std::move(reading);
            if (!stillOurs())
                co_return;
            if (!m_hiddenLoaded)
                applyStoredHidden(stored.has_value(), stored.value_or(QSet<QString>{}));
        }
        auto loading = loadEvents();
        co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !stillOurs())
        co_return;
    m_loadingConnections = false;
    m_error = failureMessage(failure, QStringLiteral("Could not load calendar connections."));
    notify();
}

void AccountCalendarController::applyStoredHidden(bool read, const QSet<QString> &stored)
{
    // The user's clicks before the stored set arrived stay: they go on top of it.
    QSet<QString> hidden = stored;
    // Stored {A, B} with A shown and C hidden in the meantime gives {B, C}. Taking the changes out
    // also empties the record, so they are not applied again.
    const QHash<QString, bool> changes = std::exchange(m_hiddenChangesBeforeLoad, {});
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it) {
        if (it.value())
            hidden.remove(it.key());
        else
            hidden.insert(it.key());
    }
    m_hidden = hidden;
    // After a failed read saving stays off, as writing the set known here would replace a stored
    // one that was never seen.
    m_canSaveHidden = read;
    m_hiddenLoaded = true;
    if (read && !changes.isEmpty())
        saveHidden(m_prefs, m_hidden);
    publishFromCache();
    notify();
}

// --- view preferences -----------------------------------------------------------------------

QCoro::Task<> AccountCalendarController::saveHidden(Prefs prefs, QSet<QString> keys)
{
    return calendarWritePrefs(
        std::move(prefs),
        [keys = std::move(keys)](FileCalendarViewPrefs &file) {
            return file.setHiddenCalendars(keys);
        },
        "saving the hidden calendars");
}

QCoro::Task<> AccountCalendarController::setVisible(QString sourceKey, bool visible)
{
    if (m_disposed)
        co_return;
    const QPointer<AccountCalendarController> self(this);
    if (visible)
        m_hidden.remove(sourceKey);
    else
        m_hidden.insert(sourceKey);
    // Until the stored set arrives the click is also recorded with its direction, because m_hidden
    // alone cannot tell "shown by the user" from "not yet read".
    if (!m_hiddenLoaded)
        m_hiddenChangesBeforeLoad.insert(sourceKey, visible);
    publishFromCache();
    notifyWhenAlive();
    // The saved set is the one at this moment. The controller may be destroyed while the write
    // runs, hence the test before anything else is touched.
    if (m_canSaveHidden) {
        auto saving = saveHidden(m_prefs, m_hidden);
        co_await std::move(saving);
        if (!self)
            co_return;
    }
    // Hidden calendars are left out of loading, so one that is shown again may lack events for
    // this range. Hiding needs no request.
    if (visible) {
        auto loading = loadEvents();
        co_await std::move(loading);
    }
}

QCoro::Task<> AccountCalendarController::readStoredHourHeight(std::uint64_t generation, Prefs prefs)
{
    if (!prefs)
        co_return;
    const QPointer<AccountCalendarController> self(this);
    std::optional<double> stored;
    try {
        auto reading = prefs->hourHeight();
        stored = co_await std::move(reading);
    } catch (...) {
        ignoreFailure("reading the calendar's hour height");
        co_return;
    }
    // A value the user has set while the file was being read wins over the stored one.
    if (!self || !current(generation) || m_hourHeightTouched || !stored)
        co_return;
    const double height = calendarClampedHourHeight(*stored);
    if (height == m_hourHeight)
        co_return;
    m_hourHeight = height;
    notify();
}

QCoro::Task<> AccountCalendarController::readStoredZones(std::uint64_t generation, Prefs prefs)
{
    if (!prefs)
        co_return;
    const QPointer<AccountCalendarController> self(this);
    QStringList stored;
    try {
        auto reading = prefs->recentTimeZones();
        stored = co_await std::move(reading);
    } catch (...) {
        ignoreFailure("reading the recent time zones");
        co_return;
    }
    if (!self || !current(generation))
        co_return;
    QStringList known;
    // The limit counts recognised zones only, so an unknown name among the stored ones does not
    // take up one of the five places.
    for (const QString &zone : stored) {
        if (known.size() == kCalendarRecentZones)
            break;
        if (CalendarTimeZones::isKnown(zone))
            known.append(zone);
    }
    m_recentTimeZones = known;
    notify();
}

QCoro::Task<> AccountCalendarController::setHourHeight(double value)
{
    if (m_disposed)
        co_return;
    // Comparison and saving use the clamped value, so zooming on at a limit changes nothing and
    // starts no new write.
    const double height = calendarClampedHourHeight(value);
    m_hourHeightTouched = true;
    if (height == m_hourHeight) {
        // An unchanged value may still be waiting to be written; the caller then waits for that
        // write too.
        if (auto pending = m_pendingHourHeightSave) {
            auto waiting = pending->wait();
            co_await std::move(waiting);
        }
        co_return;
    }
    m_hourHeight = height;
    notifyWhenAlive();
    // Each change restarts the quiet time: changes at 0, 200 and 400 ms cause a single write at
    // 900 ms.
    if (m_hourHeightTimer)
        m_hourHeightTimer->cancel();
    // Callers within one quiet period share this completion and are all released by the one write.
    // The local copy below keeps it alive after runHourHeightSave has emptied the member.
    if (!m_pendingHourHeightSave)
        m_pendingHourHeightSave = std::make_shared<Completion<bool>>();
    const std::shared_ptr<Completion<bool>> pending = m_pendingHourHeightSave;
    const QPointer<AccountCalendarController> self(this);
    m_hourHeightTimer = clock().schedule(kCalendarHourHeightSaveMillis, [self] {
        if (self)
            self->runHourHeightSave();
    });
    auto waiting = pending->wait();
    co_await std::move(waiting);
}

// Writes a waiting hour height now; the timer, endAccount and dispose call it. Both members are
// emptied first, so a second call finds nothing to do, and the preferences and value are passed as
// they are at this moment.
void AccountCalendarController::runHourHeightSave()
{
    if (auto timer = std::exchange(m_hourHeightTimer, nullptr))
        timer->cancel();
    if (auto pending = std::exchange(m_pendingHourHeightSave, nullptr))
        writeHourHeight(m_prefs, m_hourHeight, std::move(pending));
}

QCoro::Task<> AccountCalendarController::writeHourHeight(Prefs prefs, double value,
                                                         std::shared_ptr<Completion<bool>> done)
{
    auto writing = calendarWritePrefs(
        std::move(prefs),
        [value](FileCalendarViewPrefs &file) { return file.setHourHeight(value); },
        "saving the calendar's hour height");
    co_await std::move(writing);
    // Reached after a failed write as well, since calendarWritePrefs swallows the failure;
    // otherwise the callers of setHourHeight would wait for ever.
    done->complete(true);
}

void AccountCalendarController::rememberTimeZone(const QString &zone)
{
    if (m_disposed || !CalendarTimeZones::isKnown(zone))
        return;
    // The newest zone goes first and appears once. With A, B, C, D, E remembered, C gives C, A, B,
    // D, E, while a new F gives F, A, B, C, D.
    QStringList zones{zone};
    for (const QString &earlier : std::as_const(m_recentTimeZones)) {
        if (zones.size() == kCalendarRecentZones)
            break;
        if (earlier != zone)
            zones.append(earlier);
    }
    m_recentTimeZones = zones;
    notify();
    writeZones(m_prefs, zones);
}

QCoro::Task<> AccountCalendarController::writeZones(Prefs prefs, QStringList zones)
{
    return calendarWritePrefs(
        std::move(prefs),
        [zones = std::move(zones)](FileCalendarViewPrefs &file) {
            return file.setRecentTimeZones(zones);
        },
        "saving the recent time zones");
}

// --- navigation -----------------------------------------------------------------------------

void AccountCalendarController::setView(CalendarView view)
{
    if (view == m_view)
        return;
    m_view = view;
    // loadEvents returns without a signal when the controller is not available, so the changed
    // view is announced here. In the available case it notifies by itself. The other navigation
    // methods do the same.
    if (!available())
        notifyWhenAlive();
    loadEvents();
}

// Sets the day and the view before one common load; changing them one after the other would start
// a load for a range nobody asked for.
void AccountCalendarController::showAt(CalendarView view, Instant day)
{
    m_anchor = dateOnly(day);
    m_view = view;
    if (!available())
        notifyWhenAlive();
    loadEvents();
}

void AccountCalendarController::showWeekOf(Instant day)
{
    showAt(CalendarView::week, day);
}

void AccountCalendarController::goToDate(Instant day)
{
    m_anchor = dateOnly(day);
    if (!available())
        notifyWhenAlive();
    loadEvents();
}

void AccountCalendarController::goToToday()
{
    goToDate(clock().nowLocal());
}

void AccountCalendarController::move(int n)
{
    // The step depends on the view and a negative `n` goes back; warmNeighbours uses the same
    // function, so it prepares exactly the ranges one move away.
    m_anchor = stepAnchor(m_view, m_anchor, n);
    if (!available())
        notifyWhenAlive();
    loadEvents();
}

// --- lifecycle ------------------------------------------------------------------------------

void AccountCalendarController::resetState()
{
    // Clears what belongs to the account. The preferences, the runner and the generation counters
    // are not touched here; the counters must never start again, or an old answer could match a
    // new number.
    m_providers.clear();
    m_connections.clear();
    m_sources.clear();
    m_calendarErrors.clear();
    m_hidden.clear();
    m_hiddenChangesBeforeLoad.clear();
    // Clearing the loaded flags makes the next refresh read the preferences again, this time those
    // of the new account.
    m_hiddenLoaded = false;
    m_canSaveHidden = false;
    m_hourHeight = kCalendarDefaultHourHeight;
    m_hourHeightLoaded = false;
    m_hourHeightTouched = false;
    m_recentTimeZones.clear();
    m_recentZonesLoaded = false;
    m_events.clear();
    m_eventCache.clear();
    m_retired.clear();
    m_cacheStamps.clear();
    m_rangeUse.clear();
    m_shownMemo.clear();
    forgetSearch();
    m_overlays.clear();
    // Raised, not set to zero, so that no merged listing remembered under an earlier state of the
    // overlays can match.
    ++m_overlaysRevision;
    m_saving.clear();
    m_lastCreateSource.reset();
    m_operationIds.clear();
    m_waiting.clear();
    m_view = CalendarView::week;
    m_anchor = today();
    m_error.reset();
    m_retrying.clear();
    m_loadingConnections = false;
    m_changingConnections = false;
}

void AccountCalendarController::endAccount(bool configured, SessionGuard guard)
{
    // Has to come first: m_prefs still belongs to the account that is ending, and the waiting hour
    // height must go to its file.
    runHourHeightSave();
    endSearch();
    // Raising the counters makes the work still under way for the old account recognise itself as
    // outdated at its next check.
    ++m_accountGeneration;
    ++m_connectionsGeneration;
    ++m_connectionChangeGeneration;
    m_loadGeneration = ++m_loadStamp;
    SessionBoundFeature::resetForAccount(configured, std::move(guard));
}

void AccountCalendarController::resetForAccount(bool configured, SessionGuard guard, Prefs prefs,
                                                CalendarRunner runner)
{
    // The old account is ended before its preferences and runner are replaced, and the state is
    // emptied before the refresh that fills it.
    endAccount(configured, std::move(guard));
    m_prefs = std::move(prefs);
    m_calendarRunner = std::move(runner);
    resetState();
    notify();
    if (m_configured)
        refreshConnections();
}

void AccountCalendarController::resetForAccount(bool configured, SessionGuard guard)
{
    // The home hands the new account's prefs and runner right after this call.
    endAccount(configured, std::move(guard));
    resetState();
    notify();
    // The refresh waits for the event loop so that it finds the new preferences and runner already
    // in place.
    if (m_configured)
        startRefreshSoon();
}

void AccountCalendarController::dispose()
{
    // The waiting hour height is written and the search closed before the object counts as
    // disposed. Afterwards alive() is false, so suspended work stops at its next check.
    runHourHeightSave();
    endSearch();
    m_disposed = true;
    ++m_accountGeneration;
}

// --- loading --------------------------------------------------------------------------------

QCoro::Task<> AccountCalendarController::loadEvents()
{
    if (!available())
        co_return;
    const QPointer<AccountCalendarController> self(this);
    const std::uint64_t g = m_accountGeneration;
    // One counter serves two purposes: it identifies the latest load and it dates the answers, so
    // that store can refuse an older answer that arrives late.
    const std::uint64_t s = ++m_loadStamp;
    m_loadGeneration = s;
    const CalendarRange shown = range();
    const QList<CalendarSource> visible = visibleSources();
    // Whatever the cache holds for the new range is shown at once, before any request is made.
    publishFromCache();
    notify();

    // Works on a copy without the errors of the calendars now being fetched; errors of connections
    // and hidden calendars remain. The copy replaces the shown errors only if this load is still
    // the latest.
    auto errors = std::make_shared<ErrorMap>(m_calendarErrors);
    for (const CalendarSource &source : visible)
        errors->remove(source.key());
    const Superseded superseded = [self, g, s] {
        return !self || !self->current(g) || self->m_loadGeneration != s;
    };
    // Six workers share the calendars at the priority of the visible range. Listings they finished
    // stay in the cache even if this load has been superseded by navigation.
    auto fetching = fetchAll(visible, shown, g, s, errors, superseded, 6,
                             CalendarRequestLimiter::kVisibleRange);
    co_await std::move(fetching);
    if (!self || !current(g) || m_loadGeneration != s)
        co_return;
    m_calendarErrors = *errors;
    publishFromCache();
    notify();
    warmNeighbours();
}

// Merges the cached listings of the visible calendars for one range, ordered by start and with the
// overlays applied. A calendar without a listing for that range is left out, so the result may be
// partial while loading.
QList<CalendarEventRef> AccountCalendarController::cachedEvents(const CalendarRange &range) const
{
    QStringList cacheKeys;
    QStringList sourceKeys;
    QList<const CachedListing *> listings;
    for (const CalendarSource &source : m_sources) {
        QString sourceKey = source.key();
        if (m_hidden.contains(sourceKey))
            continue;
        QString key = cacheKey(sourceKey, range);
        const auto cached = m_eventCache.constFind(key);
        if (cached == m_eventCache.constEnd())
            continue;
        cacheKeys.append(std::move(key));
        sourceKeys.append(std::move(sourceKey));
        listings.append(&*cached);
    }
    // Paging back and forth asks for the same few ranges again and again: the merged answer is
    // kept while none of its listings changed.
    const QString memoKey = cacheKey(QString(), range);
    if (!listings.isEmpty())
        useRange(memoKey);
    const auto memo = m_shownMemo.constFind(memoKey);
    // The remembered result holds for the same overlays, the same listings in the same order and
    // unchanged contents.
    if (memo != m_shownMemo.constEnd() && memo->overlays == m_overlaysRevision &&
        memo->cacheKeys == cacheKeys) {
        bool same = true;
        // isSharedWith compares the storage, not the events, which makes the test cheap. The
        // remembered parts hold on to that storage, so its address cannot be reused for another
        // list meanwhile.
        for (qsizetype i = 0; same && i < listings.size(); ++i)
            same = memo->parts.at(i).isSharedWith(listings.at(i)->events);
        if (same)
            return memo->events;
    }

    QList<QList<CalendarEventRef>> parts;
    parts.reserve(listings.size());
    // Each listing is kept in order of start; only one that holds a moved event is ordered again.
    std::vector<std::pair<QList<CalendarEventRef>, QList<std::int64_t>>> overlaid;
    // The reservation is required, not just quicker: `runs` and `starts` keep pointers into the
    // elements, which a reallocation would leave dangling.
    overlaid.reserve(std::size_t(listings.size()));
    QList<const QList<CalendarEventRef> *> runs;
    QList<const QList<std::int64_t> *> starts;
    for (qsizetype l = 0; l < listings.size(); ++l) {
        const CachedListing *listing = listings.at(l);
        parts.append(listing->events);
        // An event key begins with its source key and a slash, so this finds overlays of the
        // calendar whether or not they fall in this range.
        const QString prefix = sourceKeys.at(l) + u'/';
        const bool moved = std::any_of(m_overlays.keyBegin(), m_overlays.keyEnd(),
                                       [&](const QString &key) { return key.startsWith(prefix); });
        if (!moved) {
            runs.append(&listing->byStart);
            starts.append(&listing->starts);
            continue;
        }
        QList<CalendarEventRef> events;
        events.reserve(listing->events.size());
        for (qsizetype i = 0; i < listing->events.size(); ++i) {
            const auto overlay = m_overlays.constFind(listing->keys.at(i));
            events.append(overlay != m_overlays.constEnd() ? *overlay : listing->events.at(i));
        }
        // An overlay may start at another time than the event it replaces, so the stored order no
        // longer holds and the merge needs it restored.
        events = sortedByStart(events);
        QList<std::int64_t> eventStarts = calendarStarts(events);
        overlaid.emplace_back(std::move(events), std::move(eventStarts));
        runs.append(&overlaid.back().first);
        starts.append(&overlaid.back().second);
    }
    QList<CalendarEventRef> shown = calendarMergedByStart(runs, starts);
    // A handful of ranges is all the views ask for; an old memo is only a cheap miss.
    if (m_shownMemo.size() >= 16 && memo == m_shownMemo.constEnd())
        m_shownMemo.clear();
    // `parts` are implicitly shared copies of the listings' event lists, which the sharing test
    // above relies on.
    m_shownMemo.insert(memoKey,
                       ShownMemo{std::move(cacheKeys), std::move(parts), m_overlaysRevision, shown});
    return shown;
}

void AccountCalendarController::publishFromCache()
{
    m_events = cachedEvents(range());
}

// Fetches the next and then the previous range ahead of need, with two workers at warm-up
// priority. The year view is left out.
QCoro::Task<> AccountCalendarController::warmNeighbours()
{
    if (!available() || m_view == CalendarView::year)
        co_return;
    const QPointer<AccountCalendarController> self(this);
    const std::uint64_t g = m_accountGeneration;
    const std::uint64_t latest = m_loadGeneration;
    const QList<CalendarRange> neighbours = {
        visibleRange(m_view, stepAnchor(m_view, m_anchor, 1)),
        visibleRange(m_view, stepAnchor(m_view, m_anchor, -1)),
    };
    const QList<CalendarSource> visible = visibleSources();
    // Any navigation or new load ends the warming, as its neighbours are then no longer the right
    // ones.
    const Superseded superseded = [self, g, latest] {
        return !self || !self->current(g) || self->m_loadGeneration != latest;
    };
    for (const CalendarRange &neighbour : neighbours) {
        if (superseded())
            co_return;
        QList<CalendarSource> missing;
        for (const CalendarSource &source : visible) {
            // Ranges already cached are not asked for again, so paging forward usually leaves just
            // the newly adjacent range to fetch.
            if (!m_eventCache.contains(cacheKey(source.key(), neighbour)))
                missing.append(source);
        }
        if (missing.isEmpty())
            continue;
        // Takes a new stamp but leaves m_loadGeneration as it is; setting that too would make this
        // very warming count as superseded. The errors go into a map nobody reads, so a failed
        // warm-up is not shown.
        const std::uint64_t stamp = ++m_loadStamp;
        auto fetching = fetchAll(missing, neighbour, g, stamp, std::make_shared<ErrorMap>(),
                                 superseded, 2, CalendarRequestLimiter::kWarmUp);
        co_await std::move(fetching);
    }
}

QCoro::Task<> AccountCalendarController::reloadProvider()
{
    if (!available())
        co_return;
    const QPointer<AccountCalendarController> self(this);
    const std::uint64_t g = m_accountGeneration;
    // m_loadGeneration is not raised, so a load under way continues. If a later load has already
    // stored its answer, store refuses the older one from here.
    const std::uint64_t s = ++m_loadStamp;
    const CalendarRange shown = range();
    QList<CalendarSource> macSources;
    QStringList allMacKeys;
    for (const CalendarSource &source : m_sources) {
        if (!calendarIsMac(source))
            continue;
        allMacKeys.append(source.key());
        if (!m_hidden.contains(source.key()))
            macSources.append(source);
    }
    // Search results of hidden Mac calendars are forgotten too, as they may be shown again before
    // the next reload.
    forgetSearch(allMacKeys);
    if (macSources.isEmpty())
        co_return;
    auto errors = std::make_shared<ErrorMap>();
    const Superseded superseded = [self, g] { return !self || !self->current(g); };
    auto fetching = fetchAll(macSources, shown, g, s, errors, superseded, 6,
                             CalendarRequestLimiter::kVisibleRange);
    co_await std::move(fetching);
    if (!self || !current(g))
        co_return;
    // Replaces the errors of the calendars just fetched and leaves those of the others alone.
    for (const CalendarSource &source : macSources)
        m_calendarErrors.remove(source.key());
    for (auto it = errors->constBegin(); it != errors->constEnd(); ++it)
        m_calendarErrors.insert(it.key(), it.value());
    publishFromCache();
    notify();
    retryMacChanges();
}

QCoro::Task<> AccountCalendarController::fetchAll(QList<CalendarSource> sources,
                                                  CalendarRange range, std::uint64_t generation,
                                                  std::uint64_t stamp,
                                                  std::shared_ptr<ErrorMap> errors,
                                                  Superseded superseded, int workers, int priority)
{
    // The workers share one list and one position. Their tasks start as they are created, so the
    // loop below just waits for the end; with fewer calendars than workers the surplus ones return
    // at once.
    auto shared = std::make_shared<QList<CalendarSource>>(std::move(sources));
    auto index = std::make_shared<int>(0);
    std::vector<QCoro::Task<>> running;
    running.reserve(std::size_t(workers));
    for (int i = 0; i < workers; ++i)
        running.push_back(
            fetchWorker(shared, index, range, generation, stamp, errors, superseded, priority));
    for (QCoro::Task<> &worker : running)
        co_await std::move(worker);
}

QCoro::Task<> AccountCalendarController::fetchWorker(std::shared_ptr<QList<CalendarSource>> sources,
                                                     std::shared_ptr<int> index,
                                                     CalendarRange range, std::uint64_t generation,
                                                     std::uint64_t stamp,
                                                     std::shared_ptr<ErrorMap> errors,
                                                     Superseded superseded, int priority)
{
    const QPointer<AccountCalendarController> self(this);
    const QList<CalendarRange> chunks = splitRange(range.start, range.end);
    while (*index < sources->size() && !superseded()) {
        const CalendarSource source = sources->at((*index)++);
        QList<CalendarEventRef> events;
        std::exception_ptr failure;
        bool stopped = false;
        try {
            for (qsizetype i = 0; i < chunks.size(); ++i) {
                // The first chunk needs no test, as the loop condition has just made it.
                if (i > 0 && superseded()) {
                    stopped = true;
                    break;
                }
                auto fetching = fetchChunk(source, chunks.at(i), superseded, priority);
                const std::optional<QList<CalendarEventRef>> part = co_await std::move(fetching);
                // None means that the work was superseded, not that the calendar is empty. The
                // partial events are discarded, since a cached listing must cover its whole range.
                if (!part) {
                    stopped = true;
                    break;
                }
                events += *part;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (stopped)
            co_return;
        if (failure) {
            // Whatever is cached for this calendar stays as it was, and the worker goes on with
            // the next one.
            errors->insert(
                source.key(),
                failureMessage(failure, QStringLiteral("Could not load this calendar.")));
            continue;
        }
        // Only the account is checked here, not whether the load is outdated: a complete answer
        // for a range the user has left is still worth keeping.
        if (!self || !current(generation))
            co_return;
        store(cacheKey(source.key(), range), events, stamp);
        // Storing happens on the user interface's time, so a burst of answers is spread over
        // several event-loop turns.
        auto yielding = yieldWhenTurnSpent();
        co_await std::move(yielding);
    }
}

QCoro::Task<std::optional<QList<CalendarEventRef>>>
AccountCalendarController::fetchChunk(CalendarSource source, CalendarRange chunk,
                                      Superseded superseded, int priority)
{
    // Taken now: a reset meanwhile must not send this account's request through the next one's.
    const std::shared_ptr<CalendarRequestLimiter> limiter = m_limiter;
    const CalendarRunner runner = m_calendarRunner;
    const QPointer<AccountCalendarController> self(this);
    QList<CalendarEventRef> events;
    std::optional<QString> cursor;
    for (int page = 1; page <= kCalendarPagesPerChunk; ++page) {
        // A slot is taken for each page rather than for the whole chunk, so more urgent requests
        // can come in between the pages of a long listing.
        auto acquiring = limiter->acquire(priority);
        CalendarRequestSlot slot = co_await std::move(acquiring);
        // The wait for a slot may have been long; a request that nobody needs any more is not
        // sent.
        if (superseded())
            co_return std::nullopt;
        auto listing = calendarControllerRun<AccountCalendarEventPage>(
            runner, [connectionId = source.connection.id, calendarId = source.calendar.id, chunk,
                     cursor](AccountCalendarGateway &gateway) {
                return gateway.listCalendarEvents(connectionId, calendarId, chunk.start, chunk.end,
                                                  cursor, kCalendarPageSize);
            });
        AccountCalendarEventPage result = co_await std::move(listing);
        // Given back before the page is processed, so that the next request need not wait for it.
        slot.release();
        for (AccountCalendarEvent &event : result.events)
            events.append(std::make_shared<const AccountCalendarEvent>(std::move(event)));
        cursor = result.nextCursor;
        if (!cursor)
            co_return events;
        // A cursor after the third page means that there is more than the cap allows. The events
        // gathered so far count as the answer and the cut is only logged.
        if (page == kCalendarPagesPerChunk) {
            // The cap bounds the requests; the cut still shows in the diagnostics.
            if (self)
                ignoreFailureOf("listing more than 300 events of one calendar chunk",
                                cacheKey(source.key(), chunk),
                                std::make_exception_ptr(FormatError(
                                    QStringLiteral("The listing was cut at 300 events."))));
            co_return events;
        }
        if (superseded())
            co_return std::nullopt;
    }
    co_return events;
}

void AccountCalendarController::store(const QString &key, const QList<CalendarEventRef> &events,
                                      std::uint64_t stamp)
{
    // An answer dated 6 that arrives after one dated 7 is dropped. An equal stamp is accepted.
    if (stamp < m_cacheStamps.value(key, 0))
        return;
    auto earlier = m_eventCache.constFind(key);
    if (earlier == m_eventCache.constEnd()) {
        // A retired listing is brought back for comparison, so that events which did not change
        // keep their objects and the views their layout.
        if (auto retired = m_retired.find(key); retired != m_retired.end()) {
            earlier = m_eventCache.insert(key, std::move(*retired));
            m_retired.erase(retired);
        }
    }
    // Most reloads answer what is already kept: the listing, its keys and its objects stay.
    if (earlier != m_eventCache.constEnd() && calendarSameEvents(events, earlier->events)) {
        // The stamp moves on even though the contents stay; otherwise an older answer could still
        // replace a listing that has just been confirmed.
        m_cacheStamps.insert(key, stamp);
        return;
    }
    CachedListing kept;
    kept.events = calendarDedupedByKey(events, &kept.keys);
    if (earlier != m_eventCache.constEnd())
        kept.events = calendarReusing(kept.events, kept.keys, earlier->events, earlier->keys);
    // The order by start is worked out once here, so cachedEvents can merge listings without
    // sorting them.
    orderByStart(kept);
    // Has to be determined before useRange, which enters the range and would make it look known.
    const bool newRange = !m_rangeUse.contains(key.mid(key.indexOf(u'|')));
    m_eventCache.insert(key, std::move(kept));
    m_cacheStamps.insert(key, stamp);
    useRange(key.mid(key.indexOf(u'|')));
    if (newRange)
        keepCacheNearShown();
}

void AccountCalendarController::useRange(const QString &rangeKey) const
{
    // A higher number means more recent use; keepCacheNearShown lets go of the lowest ones first.
    m_rangeUse.insert(rangeKey, ++m_rangeUseClock);
}

// Limits the cache by ranges, not listings. It first forgets ranges that no listing refers to any
// more, then drops the least recently used ones, but never the shown range, its two neighbours or
// one with an event being saved or retried.
void AccountCalendarController::keepCacheNearShown()
{
    if (m_rangeUse.size() <= kCalendarKeptRanges)
        return;
    QSet<QString> present;
    for (const auto *listings : {&m_eventCache, &m_retired}) {
        for (auto it = listings->keyBegin(); it != listings->keyEnd(); ++it)
            present.insert(it->mid(it->indexOf(u'|')));
    }
    for (auto it = m_rangeUse.begin(); it != m_rangeUse.end();) {
        if (present.contains(it.key()))
            ++it;
        else
            it = m_rangeUse.erase(it);
    }
    if (m_rangeUse.size() <= kCalendarKeptRanges)
        return;
    QSet<QString> kept;
    const QString emptySource;
    // The empty source yields the key of the range alone, the form m_rangeUse holds.
    for (int step : {0, -1, 1}) {
        const Instant anchor = stepAnchor(m_view, m_anchor, step);
        kept.insert(cacheKey(emptySource, visibleRange(m_view, anchor)));
    }
    // A listing holding an event that saves or retries stays until its answer is shown.
    for (auto it = m_eventCache.constBegin();
         !(m_saving.isEmpty() && m_retrying.isEmpty()) && it != m_eventCache.constEnd(); ++it) {
        const QStringList &keys = it->keys;
        const bool busy = std::any_of(keys.cbegin(), keys.cend(), [this](const QString &key) {
            return m_saving.contains(key) || m_retrying.contains(key);
        });
        if (busy)
            kept.insert(it.key().mid(it.key().indexOf(u'|')));
    }
    QList<std::pair<std::uint64_t, QString>> byUse;
    for (auto it = m_rangeUse.constBegin(); it != m_rangeUse.constEnd(); ++it) {
        if (!kept.contains(it.key()))
            byUse.append({it.value(), it.key()});
    }
    // The pairs are compared by their use number first, which puts the longest unused range at the
    // front.
    std::sort(byUse.begin(), byUse.end());
    QSet<QString> dropped;
    // With 14 ranges the two oldest unprotected ones go. If too few are unprotected, the cache
    // stays above the limit for now.
    const qsizetype excess = m_rangeUse.size() - kCalendarKeptRanges;
    for (qsizetype i = 0; i < byUse.size() && dropped.size() < excess; ++i)
        dropped.insert(byUse.at(i).second);
    if (dropped.isEmpty())
        return;
    for (const QString &range : std::as_const(dropped)) {
        m_rangeUse.remove(range);
        m_shownMemo.remove(range);
    }
    // Drops the listings of every calendar for these ranges, as the range part of the key does not
    // name the calendar.
    dropCache([&dropped](const QString &key) {
        return dropped.contains(key.mid(key.indexOf(u'|')));
    });
}

// Keeps the ordered list beside `events`, which stays in the order of the answer so that the next
// answer can be compared with it place by place.
void AccountCalendarController::orderByStart(CachedListing &listing)
{
    listing.byStart = sortedByStart(listing.events);
    listing.starts = calendarStarts(listing.byStart);
}

QCoro::Task<> AccountCalendarController::yieldWhenTurnSpent()
{
    const QPointer<AccountCalendarController> self(this);
    // The time budget is shared by the workers of this controller. A timer that was never started
    // counts as spent, so the first call waits one turn.
    while (!m_turnSpent.isValid() || m_turnSpent.nsecsElapsed() >= kCalendarTurnNanos) {
        const std::uint64_t slice = m_turnSlice;
        co_await nextEventLoopTurn();
        if (!self)
            co_return;
        // The first coroutine to resume in the new turn opens the next slice and restarts the
        // timer. Others that waited for the same slice see the changed number and only measure
        // against the timer already running.
        if (m_turnSlice == slice) {
            ++m_turnSlice;
            m_turnSpent.start();
        }
    }
}

void AccountCalendarController::dropCache(const std::function<bool(const QString &)> &test,
                                          bool retire)
{
    // A final drop also removes matching listings retired earlier, so their contents cannot come
    // back through store.
    if (!retire)
        m_retired.removeIf([&test](const auto &entry) { return test(entry.key()); });
    for (auto it = m_eventCache.begin(); it != m_eventCache.end();) {
        if (test(it.key())) {
            // Without its stamp the key accepts the next answer, whatever its date.
            m_cacheStamps.remove(it.key());
            // The listing leaves the cache, so it is neither shown nor taken as present, but its
            // objects remain for store to reuse.
            if (retire)
                m_retired.insert(it.key(), std::move(*it));
            it = m_eventCache.erase(it);
        } else {
            ++it;
        }
    }
}

void AccountCalendarController::forgetOtherRanges(const QString &sourceKey)
{
    // The bar ends the source key, so that "a" does not also match the listings of "ab".
    const QString prefix = sourceKey + u'|';
    const QString kept = cacheKey(sourceKey, range());
    dropCache([&](const QString &key) { return key.startsWith(prefix) && key != kept; },
              /*retire=*/true);
    forgetSearch(QStringList{sourceKey});
}

// --- search ---------------------------------------------------------------------------------

void AccountCalendarController::endSearch()
{
    // Raising the id makes the workers of the running search stop at their next check. The member
    // is emptied before the stream is closed.
    ++m_searchId;
    if (auto stream = std::exchange(m_searchStream, nullptr))
        stream->close();
}

void AccountCalendarController::forgetSearch(const std::optional<QStringList> &sourceKeys)
{
    if (!sourceKeys) {
        // The common counter alone invalidates searches of all calendars, so the counters of
        // single calendars can be dropped and start from zero again.
        ++m_searchGeneration;
        m_sourceSearchGeneration.clear();
        m_searchCache.clear();
        return;
    }
    for (const QString &sourceKey : *sourceKeys) {
        // Reaches fetches still under way: searchChunk compares this number before and after its
        // request and does not cache an answer that overlapped the change.
        ++m_sourceSearchGeneration[sourceKey];
        const QString prefix = sourceKey + u'|';
        for (auto it = m_searchCache.begin(); it != m_searchCache.end();) {
            if (it.key().startsWith(prefix))
                it = m_searchCache.erase(it);
            else
                ++it;
        }
    }
}

void AccountCalendarController::dropSearchCacheBeyond(const QSet<QString> &keys, Instant now)
{
    for (auto it = m_searchCache.begin(); it != m_searchCache.end();) {
        // The absolute difference also expires entries that seem to lie in the future after the
        // clock was set back. Exactly 120,000 ms is still accepted.
        const std::int64_t age = std::abs(now.millis() - it->fetchedAt.millis());
        if (!keys.contains(it.key()) || age > kCalendarSearchChunkMillis)
            it = m_searchCache.erase(it);
        else
            ++it;
    }
}

std::shared_ptr<CalendarSearchStream> AccountCalendarController::search(const QString &query)
{
    endSearch();
    // Read after endSearch, which has just raised it, so this id belongs to the new search until
    // the next one begins.
    const std::uint64_t id = m_searchId;
    // The callback is owned by the stream and refers back to it weakly; a strong reference would
    // make the stream keep itself alive.
    auto holder = std::make_shared<std::weak_ptr<CalendarSearchStream>>();
    const QPointer<AccountCalendarController> self(this);
    auto stream = std::make_shared<CalendarSearchStream>([self, holder, query, id] {
        const std::shared_ptr<CalendarSearchStream> listened = holder->lock();
        if (!listened)
            return;
        // Without a controller the listener still gets an empty answer and an end, rather than
        // waiting on.
        if (!self) {
            listened->deliver({});
            listened->close();
            return;
        }
        self->runSearch(listened, query, id);
    });
    *holder = stream;
    m_searchStream = stream;
    return stream;
}

QCoro::Task<> AccountCalendarController::runSearch(std::shared_ptr<CalendarSearchStream> stream,
                                                   QString query, std::uint64_t id)
{
    const QPointer<AccountCalendarController> self(this);
    auto run = std::make_shared<SearchRun>();
    run->stream = stream;
    run->query = query;
    run->generation = m_accountGeneration;
    const std::weak_ptr<CalendarSearchStream> weakStream = stream;
    // Becomes true when the listener has cancelled, the stream is closed, another search has begun
    // or the account has changed. The controller is tested before its members are read.
    run->superseded = [self, weakStream, id, g = run->generation] {
        const std::shared_ptr<CalendarSearchStream> listened = weakStream.lock();
        return !listened || listened->isCancelled() || listened->isClosed() || !self ||
               self->m_searchId != id || !self->current(g);
    };
    const QList<CalendarSource> visible = visibleSources();
    // Queries of fewer than two characters, not counting surrounding white space, are answered
    // with nothing instead of fetching the whole search window.
    if (query.trimmed().size() < 2 || visible.isEmpty() || !available()) {
        stream->deliver({});
        stream->close();
        co_return;
    }
    const Instant now = clock().nowLocal();
    const CalendarRange window = searchRange(now);
    QSet<QString> workKeys;
    // Time is the outer loop: with calendars A, B and chunks 1, 2 the order is A1, B1, A2, B2, so
    // all calendars contribute early.
    for (const CalendarRange &chunk : splitRange(window.start, window.end)) {
        for (const CalendarSource &source : visible) {
            run->work.append({source, chunk});
            workKeys.insert(cacheKey(source.key(), chunk));
        }
    }
    dropSearchCacheBeyond(workKeys, now);

    std::vector<QCoro::Task<>> workers;
    for (int i = 0; i < 6; ++i)
        workers.push_back(searchWorker(run));
    for (QCoro::Task<> &worker : workers)
        co_await std::move(worker);
    // Closed when the last worker is done, which tells the listener that no further results
    // follow. No member is used after the wait, as the controller may be gone.
    stream->close();
}

QCoro::Task<> AccountCalendarController::searchWorker(std::shared_ptr<SearchRun> run)
{
    while (run->next < run->work.size() && !run->superseded()) {
        const auto [source, chunk] = run->work.at(run->next++);
        auto getting = searchChunk(run, source, chunk);
        const std::optional<QList<CalendarEventRef>> events = co_await std::move(getting);
        if (!events || run->superseded())
            co_return;
        // Not superseded, so this controller is still there.
        for (const CalendarEventRef &event : *events) {
            const QString key = eventKey(*event);
            const auto overlay = m_overlays.constFind(key);
            // The query is matched against the version the user sees, so a local change can make
            // an event match or stop matching.
            const CalendarEventRef shown = overlay != m_overlays.constEnd() ? *overlay : event;
            if (!eventMatches(*shown, run->query))
                continue;
            const auto place = run->resultPlaces.constFind(key);
            if (place != run->resultPlaces.constEnd()) {
                run->results[*place] = shown;
            } else {
                run->resultPlaces.insert(key, run->results.size());
                run->results.append(shown);
            }
        }
        // Delivers the complete sorted list so far after each chunk, not just the additions, so
        // the listener can simply replace what it shows.
        run->stream->deliver(sortedByStart(run->results));
    }
}

QCoro::Task<std::optional<QList<CalendarEventRef>>>
AccountCalendarController::searchChunk(std::shared_ptr<SearchRun> run, CalendarSource source,
                                       CalendarRange chunk)
{
    const QString key = cacheKey(source.key(), chunk);
    if (const auto cached = m_searchCache.constFind(key); cached != m_searchCache.constEnd())
        co_return cached->events;
    const QPointer<AccountCalendarController> self(this);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // Both counters are noted before the request. If either differs afterwards, the calendar
        // changed meanwhile and the answer may be out of date.
        const std::uint64_t generation = m_searchGeneration;
        const std::uint64_t sourceGeneration = m_sourceSearchGeneration.value(source.key(), 0);
        std::optional<QList<CalendarEventRef>> fetched;
        bool failed = false;
        try {
            auto fetching =
                fetchChunk(source, chunk, run->superseded, CalendarRequestLimiter::kSearch);
            fetched = co_await std::move(fetching);
        } catch (...) {
            ignoreFailure("searching one calendar over one stretch of time");
            failed = true;
        }
        if (!self || !current(run->generation))
            co_return std::nullopt;
        // A failed chunk counts as empty for this search and is not cached: the other calendars
        // still give results, and the next search tries it again.
        if (failed)
            co_return QList<CalendarEventRef>{};
        if (!fetched)
            co_return std::nullopt;
        const QList<CalendarEventRef> events = calendarDedupedByKey(*fetched);
        if (generation == m_searchGeneration &&
            sourceGeneration == m_sourceSearchGeneration.value(source.key(), 0)) {
            m_searchCache.insert(key, SearchChunk{events, clock().nowLocal()});
            co_return events;
        }
        // After three attempts overlapped by changes the last answer is used but not cached, so
        // constant changes cannot keep a search from ending.
        if (attempt == 3)
            co_return events;
        if (run->superseded())
            co_return std::nullopt;
    }
    co_return std::nullopt;
}

} // namespace orvo
