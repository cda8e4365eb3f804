#pragma once

#include "core/completion.h"
#include "core/session_guard.h"
#include "services/calendar/calendar_colors.h"
#include "services/calendar/calendar_event_change.h"
#include "services/calendar/calendar_layout.h"
#include "services/calendar/calendar_request_limiter.h"
#include "services/calendar/calendar_search_stream.h"
#include "services/control_plane/calendar/account_calendar.h"
#include "services/control_plane/calendar_invites/calendar_invites.h"
#include "services/control_plane/gateway/control_plane_gateway.h"

#include <QCoro/QCoroTask>

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class Clock;
class FileCalendarViewPrefs;
class MacCalendarController;
class ScheduledCall;

// The calendar of one signed-in account: its connections and calendars, which are hidden, the
// view and anchor day, the events shown and the caches behind them, and three small view
// preferences. One coarse changed() tells listeners of every change. Everything runs on the UI
// thread; every asynchronous step takes the account generation before its first wait and drops
// its result when the account changed meanwhile.
class AccountCalendarController : public QObject, public SessionBoundFeature {
    Q_OBJECT
public:
    // Runs one calendar operation on a gateway made for that call, under the session checks.
    using CalendarRunner =
        std::function<QCoro::Task<>(std::function<QCoro::Task<>(AccountCalendarGateway &)>)>;
    using Prefs = std::shared_ptr<FileCalendarViewPrefs>;
    // The same for the invitation family; the home's runner serves both.
    using InviteRunner =
        std::function<QCoro::Task<>(std::function<QCoro::Task<>(CalendarInviteGateway &)>)>;
    using WaitingRetryFailed =
        std::function<void(const CalendarEventChange &, const std::exception_ptr &)>;

    // The home's form: it hands the runner and the prefs right after, so the first refresh waits
    // one event-loop turn for them.
    AccountCalendarController(bool configured, SessionGuard guard);
    AccountCalendarController(bool configured, SessionGuard guard, Prefs prefs,
                              CalendarRunner runner, Clock *clock = nullptr);
    ~AccountCalendarController() override;

    virtual void setMacCalendarController(MacCalendarController *controller)
    {
        m_macCalendar = controller;
    }
    MacCalendarController *mac() const { return m_macCalendar; }
    // The home's runner over a whole control-plane gateway.
    virtual void setRequestRunner(ControlPlaneRunner runner);
    void setCalendarRunner(CalendarRunner runner) { m_calendarRunner = std::move(runner); }
    void setInviteRunner(InviteRunner runner) { m_inviteRunner = std::move(runner); }
    // Made anew for every account by the home.
    void setViewPrefs(Prefs prefs) { m_prefs = std::move(prefs); }
    const Prefs &viewPrefs() const { return m_prefs; }
    void setClock(Clock &clock) { m_clock = &clock; }

    // Observable state.
    const QList<AccountCalendarProvider> &providers() const { return m_providers; }
    const QList<AccountCalendarConnection> &connections() const { return m_connections; }
    const QList<CalendarSource> &sources() const { return m_sources; }
    const QSet<QString> &hidden() const { return m_hidden; }
    const QMap<QString, QString> &calendarErrors() const { return m_calendarErrors; }
    const std::optional<QString> &error() const { return m_error; }
    bool loadingConnections() const { return m_loadingConnections; }
    bool changingConnections() const { return m_changingConnections; }
    CalendarView view() const { return m_view; }
    Instant anchor() const { return m_anchor; }
    const QList<CalendarEventRef> &events() const { return m_events; }
    double hourHeight() const { return m_hourHeight; }
    const QStringList &recentTimeZones() const { return m_recentTimeZones; }
    const QSet<QString> &saving() const { return m_saving; }
    const QSet<QString> &retrying() const { return m_retrying; }
    bool isDisposed() const { return m_disposed; }
    // The stored hidden set has been read for this account.
    bool hiddenLoaded() const { return m_hiddenLoaded; }
    // Not disposed, the session current and a server configured.
    bool available() const;

    virtual QCoro::Task<> refreshConnections();
    QList<CalendarSource> visibleSources() const;
    CalendarRange range() const;
    std::optional<CalendarSource> sourceFor(const AccountCalendarEvent &event) const;
    std::optional<CalendarSource> defaultSource() const;
    QCoro::Task<> setVisible(QString sourceKey, bool visible);
    QCoro::Task<> setHourHeight(double value);
    void rememberTimeZone(const QString &zone);

    void setView(CalendarView view);
    void showAt(CalendarView view, Instant day);
    void showWeekOf(Instant day);
    void goToDate(Instant day);
    void goToToday();
    void move(int n);

    void resetForAccount(bool configured, SessionGuard guard) override;
    void resetForAccount(bool configured, SessionGuard guard, Prefs prefs, CalendarRunner runner);
    void dispose() override;

    static QString eventKey(const AccountCalendarEvent &event);
    // The same key, made once per record.
    static QString eventKey(const CalendarEventRef &event);
    // "<sourceKey>|<start>|<end>", the bounds as local ISO texts to the millisecond.
    static QString cacheKey(const QString &sourceKey, const CalendarRange &range);

    // Event loading.
    QCoro::Task<> loadEvents();
    QList<CalendarEventRef> cachedEvents(const CalendarRange &range) const;
    QCoro::Task<> warmNeighbours();
    virtual QCoro::Task<> reloadProvider();

    // Search over the visible calendars; see CalendarSearchStream.
    std::shared_ptr<CalendarSearchStream> search(const QString &query);

    const CalendarRequestLimiter &limiter() const { return *m_limiter; }

    // Editing. Every change is followed by a reload of the shown range, so the server's answer is
    // what finally shows; a move is also shown at once.
    // None when the account changed meanwhile or the reply names another calendar.
    QCoro::Task<std::optional<AccountCalendarEvent>> createEvent(QString sourceKey,
                                                                 CalendarEventFields fields);
    QCoro::Task<AccountCalendarEvent> updateEvent(AccountCalendarEvent existing,
                                                  CalendarEventFields fields,
                                                  std::optional<CalendarSpan> span,
                                                  bool clearRecurrence = false);
    QCoro::Task<AccountCalendarEvent> changeEventTimes(AccountCalendarEvent event, Instant start,
                                                       Instant end, bool allDay,
                                                       std::optional<CalendarSpan> span);
    // The server's invitation warning, if any.
    QCoro::Task<std::optional<QString>> deleteEvent(AccountCalendarEvent event,
                                                    std::optional<CalendarSpan> span);
    QCoro::Task<AccountCalendarEvent>
    applyChange(CalendarEventChange change,
                std::optional<AccountCalendarEvent> existing = std::nullopt);
    QCoro::Task<AccountCalendarEvent> refreshEvent(AccountCalendarEvent event);
    QCoro::Task<QList<CalendarInvitee>> approveInvitees(AccountCalendarEvent event,
                                                        QStringList emails);
    QCoro::Task<QList<CalendarInvitee>> resendInvite(AccountCalendarEvent event, QString email);
    const std::optional<QString> &lastCreateSource() const { return m_lastCreateSource; }
    // The operation ids of creations the server has not confirmed, by operationKey.
    const QHash<QString, QString> &operationIds() const { return m_operationIds; }
    // The JSON text of the values that make two creations the same request.
    static QString operationKey(const QString &sourceKey, const CalendarSource &source,
                                const CalendarEventFields &fields);
    // A lower-case version-4 UUID from the secure random source.
    static QString newOperationId();

    // Waiting changes: edits of Mac calendars the service refused until the Mac syncs. Kept in
    // memory only.
    void keepWaitingChange(const CalendarEventChange &change);
    QList<CalendarEventChange> waitingChanges() const;
    void dismissWaitingChange(const QString &key);
    // None when nothing waits under the key or its retry still runs.
    QCoro::Task<std::optional<AccountCalendarEvent>> retryWaitingChange(QString key);
    // Told of an automatic retry's failure other than a waiting one.
    WaitingRetryFailed onWaitingRetryFailed;

    // Connections, one change at a time, and the invitation pass-throughs.
    QCoro::Task<AccountCalendarConnection> addIcs(QString label, QString address);
    QCoro::Task<AccountCalendarConnection> addCalDav(QString label, QString address,
                                                     QString username, QString password);
    QCoro::Task<AccountCalendarAuthorization> authorizeGoogle();
    QCoro::Task<> removeConnection(AccountCalendarConnection connection);
    QCoro::Task<CalendarInviteSettings> inviteSettings();
    QCoro::Task<CalendarInviteSettings> setInviteBot(QString botId);
    QCoro::Task<QList<InviteeSuggestion>> inviteeSuggestions(QString query);

    // The cached occurrences of `event`'s series from its occurrence on are dropped everywhere.
    void dropSeriesFrom(const AccountCalendarEvent &event);

signals:
    void changed();

protected:
    MacCalendarController *m_macCalendar = nullptr;
    // The home's runner as it was handed over; calls go through m_calendarRunner.
    ControlPlaneRunner m_runner;

private:
    using ErrorMap = QMap<QString, QString>;
    using Superseded = std::function<bool()>;
    struct SearchChunk {
        QList<CalendarEventRef> events;
        Instant fetchedAt;
    };
    struct SearchRun;
    // One source's listing of one range, each event with its key in the same place, so lookups
    // by key never rebuild the key text.
    struct CachedListing {
        QList<CalendarEventRef> events;
        QStringList keys;
        // The same events by start (equal starts in listing order) and their starts in
        // microseconds, made once per listing: a range's answer merges these instead of sorting
        // thousands of events again.
        QList<CalendarEventRef> byStart;
        QList<std::int64_t> starts;
    };
    // The last merged answer for one range, kept while the listings it was made of, the hidden
    // set and the overlays are the same.
    struct ShownMemo {
        QStringList cacheKeys;
        QList<QList<CalendarEventRef>> parts;
        std::uint64_t overlays = 0;
        QList<CalendarEventRef> events;
    };

    void notify();
    void notifyWhenAlive();
    bool alive() const;
    bool current(std::uint64_t generation) const;
    Clock &clock() const;
    Instant today() const;
    void startRefreshSoon();

    QCoro::Task<> readStoredHourHeight(std::uint64_t generation, Prefs prefs);
    QCoro::Task<> readStoredZones(std::uint64_t generation, Prefs prefs);
    QCoro::Task<> saveHidden(Prefs prefs, QSet<QString> keys);
    void runHourHeightSave();
    QCoro::Task<> writeHourHeight(Prefs prefs, double value,
                                  std::shared_ptr<Completion<bool>> done);
    QCoro::Task<> writeZones(Prefs prefs, QStringList zones);
    void applyStoredHidden(bool read, const QSet<QString> &stored);

    QCoro::Task<> fetchAll(QList<CalendarSource> sources, CalendarRange range,
                           std::uint64_t generation, std::uint64_t stamp,
                           std::shared_ptr<ErrorMap> errors, Superseded superseded, int workers,
                           int priority);
    QCoro::Task<> fetchWorker(std::shared_ptr<QList<CalendarSource>> sources,
                              std::shared_ptr<int> index, CalendarRange range,
                              std::uint64_t generation, std::uint64_t stamp,
                              std::shared_ptr<ErrorMap> errors, Superseded superseded,
                              int priority);
    QCoro::Task<std::optional<QList<CalendarEventRef>>>
    fetchChunk(CalendarSource source, CalendarRange chunk, Superseded superseded, int priority);
    void store(const QString &key, const QList<CalendarEventRef> &events, std::uint64_t stamp);
    static void orderByStart(CachedListing &listing);
    // Waits for a later turn of the event loop once this turn's share of answer work is spent.
    QCoro::Task<> yieldWhenTurnSpent();
    void publishFromCache();
    // Marks a range as used now; past kCalendarKeptRanges ranges the least recently used ones go.
    void useRange(const QString &rangeKey) const;
    // Drops the least recently used ranges beyond the cap, never what is shown, its neighbours or
    // a listing holding an event that saves or retries.
    void keepCacheNearShown();
    // Removes the listings whose keys pass `test`; `retire` keeps them aside (m_retired) for the
    // same ranges' next answers instead of forgetting them.
    void dropCache(const std::function<bool(const QString &)> &test, bool retire = false);
    void forgetOtherRanges(const QString &sourceKey);
    void dropSearchCacheBeyond(const QSet<QString> &keys, Instant now);

    void endSearch();
    void forgetSearch(const std::optional<QStringList> &sourceKeys = std::nullopt);
    QCoro::Task<> runSearch(std::shared_ptr<CalendarSearchStream> stream, QString query,
                            std::uint64_t id);
    QCoro::Task<> searchWorker(std::shared_ptr<SearchRun> run);
    QCoro::Task<std::optional<QList<CalendarEventRef>>>
    searchChunk(std::shared_ptr<SearchRun> run, CalendarSource source, CalendarRange chunk);
    void resetState();
    void requireAvailable() const;
    CalendarSource writableSource(const std::optional<CalendarSource> &source) const;
    void refuseWhileSaving(const AccountCalendarEvent &event) const;
    QCoro::Task<> reloadAfterChange(const QString &sourceKey);
    QCoro::Task<AccountCalendarEvent> saveEvent(AccountCalendarEvent existing,
                                                CalendarEventFields fields,
                                                std::optional<CalendarSpan> span,
                                                bool clearRecurrence);
    void replaceEverywhere(const QString &key, const CalendarEventRef &event);
    QList<CalendarInvitee> withReadOnly(const AccountCalendarEvent &event,
                                        QList<CalendarInvitee> invitees);
    // An invitation call, then the event's invitees replaced everywhere while the account holds.
    QCoro::Task<QList<CalendarInvitee>> changeInvitees(
        AccountCalendarEvent event,
        std::function<QCoro::Task<QList<CalendarInvitee>>(CalendarInviteGateway &)> call);
    QCoro::Task<AccountCalendarConnection> addConnection(
        QString provider,
        std::function<QCoro::Task<AccountCalendarConnection>(AccountCalendarGateway &)> call);
    void retryMacChanges();
    QCoro::Task<> retryInBackground(QString key, CalendarEventChange change);
    // The first half of both resets: the old account's pending work ends, its replies are dropped.
    void endAccount(bool configured, SessionGuard guard);

    // What the home gives.
    Prefs m_prefs;
    CalendarRunner m_calendarRunner;
    InviteRunner m_inviteRunner;
    Clock *m_clock = nullptr;

    QList<AccountCalendarProvider> m_providers;
    QList<AccountCalendarConnection> m_connections;
    QList<CalendarSource> m_sources;
    QSet<QString> m_hidden;
    QMap<QString, QString> m_calendarErrors;
    std::optional<QString> m_error;
    bool m_loadingConnections = false;
    bool m_changingConnections = false;
    CalendarView m_view = CalendarView::week;
    Instant m_anchor;
    QList<CalendarEventRef> m_events;
    double m_hourHeight = 48;
    QStringList m_recentTimeZones;
    QSet<QString> m_saving;
    QSet<QString> m_retrying;
    std::optional<QString> m_lastCreateSource;
    QHash<QString, QString> m_operationIds;
    // Waiting changes in the order kept; the serial tells a change from a newer one of its event.
    struct WaitingEntry {
        QString key;
        CalendarEventChange change;
        std::uint64_t serial = 0;
    };
    QList<WaitingEntry> m_waiting;
    std::uint64_t m_waitingSerial = 0;

    QHash<QString, CachedListing> m_eventCache;
    // Listings a change of their calendar removed from the cache: never shown, only compared with
    // the same range's next answer, which takes their objects where it holds the same events, so
    // views find the lists and layouts they made before instead of laying out thousands of events
    // again. Bounded by the ranges the cache keeps.
    QHash<QString, CachedListing> m_retired;
    // A cache or this computer's calendars answer at once, and taking in every calendar's listing
    // in one go would hold the event loop for tens of milliseconds: answers are taken in slices
    // of about one turn's share each, the next on a zero-interval timer so that other timers run
    // in between. The slice counter tells the first waiter of a new turn, which starts its clock.
    QElapsedTimer m_turnSpent;
    std::uint64_t m_turnSlice = 0;
    QHash<QString, std::uint64_t> m_cacheStamps;
    // The cache's ranges ("|start|end", the cache key without its source) by their last use: the
    // cache keeps a few ranges around what is shown, not every range ever visited.
    mutable QHash<QString, std::uint64_t> m_rangeUse;
    mutable std::uint64_t m_rangeUseClock = 0;
    mutable QHash<QString, ShownMemo> m_shownMemo;
    // Filled by the editing operations; preferred wherever events are shown or matched.
    QHash<QString, CalendarEventRef> m_overlays;
    // Counts the changes of m_overlays, so a merged answer knows it is stale.
    std::uint64_t m_overlaysRevision = 0;
    QHash<QString, SearchChunk> m_searchCache;
    QHash<QString, std::uint64_t> m_sourceSearchGeneration;
    std::uint64_t m_searchGeneration = 0;
    std::uint64_t m_searchId = 0;
    std::shared_ptr<CalendarSearchStream> m_searchStream;
    std::shared_ptr<CalendarRequestLimiter> m_limiter;

    // The hidden calendars the user changed before the stored set arrived: applied on top of it.
    QHash<QString, bool> m_hiddenChangesBeforeLoad;
    bool m_hiddenLoaded = false;
    bool m_canSaveHidden = false;
    bool m_hourHeightLoaded = false;
    bool m_recentZonesLoaded = false;
    bool m_hourHeightTouched = false;
    std::shared_ptr<ScheduledCall> m_hourHeightTimer;
    std::shared_ptr<Completion<bool>> m_pendingHourHeightSave;
    // Source and range keys whose listing was cut at the page cap, logged once each.
    QSet<QString> m_cutListings;
    bool m_disposed = false;
    bool m_refreshScheduled = false;

    std::uint64_t m_accountGeneration = 0;
    std::uint64_t m_connectionsGeneration = 0;
    std::uint64_t m_loadStamp = 0;
    std::uint64_t m_loadGeneration = 0;
    std::uint64_t m_connectionChangeGeneration = 0;
};

} // namespace orvo
