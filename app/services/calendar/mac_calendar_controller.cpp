/*
 * Turns calendar sharing on and off and keeps the sync, the last status and the access flag in
 * step while coroutines overlap. startSharing is the common path: it ends the old sync, resends an
 * unconfirmed removal, creates and starts a new sync, then works out whether access is missing.
 * Stopping clears the stored list and marks the removal as pending before it calls the service. A
 * generation number, raised by each start, stop, reset and dispose, shows a coroutine that resumes
 * late that it has been overtaken.
 */
#include "services/calendar/mac_calendar_controller.h"

#include "core/clock.h"
#include "core/ignored_failure.h"
#include "services/calendar/delegating_mac_calendar_gateway.h"
#include "services/calendar/mac_calendar_sync.h"

#include <QPointer>

namespace orvo {
namespace {

bool holds(const SessionGuard &guard)
{
    // An empty guard counts as holding, so work goes ahead when no session test was set.
    return !guard || guard();
}

// The account shares calendars while this computer denies full access; any failure to find out
// counts as no.
QCoro::Task<bool> deniedWhileSharingWith(std::shared_ptr<MacCalendarPrefs> prefs,
                                         std::shared_ptr<MacCalendarBridge> bridge)
{
    try {
        QCoro::Task<std::optional<QStringList>> reading = prefs->sharedCalendarIds();
        // An empty list still counts as sharing; only a missing one ends here, before the host is
        // asked.
        if (!(co_await std::move(reading)))
            co_return false;
        QCoro::Task<QString> asking = bridge->authorizationStatus();
        // Write-only and undecided access answer true as well, like everything short of full
        // access.
        co_return (co_await std::move(asking)) != QLatin1String("fullAccess");
    } catch (...) {
        ignoreFailure("finding out whether this computer denies calendar access");
        co_return false;
    }
}

QCoro::Task<> removeShare(std::shared_ptr<MacCalendarPrefs> prefs,
                          std::shared_ptr<MacCalendarGateway> gateway)
{
    // The mark is cleared only after the service call has returned. If that call throws, the mark
    // stays and retryRemoval sends the removal again at a later start.
    QCoro::Task<> removing = gateway->macCalendarRemove();
    co_await std::move(removing);
    QCoro::Task<> clearing = prefs->setRemovalPending(false);
    co_await std::move(clearing);
}

} // namespace

MacCalendarController::MacCalendarController(std::shared_ptr<MacCalendarBridge> bridge)
    : m_bridge(bridge ? std::move(bridge)
                      : std::make_shared<MethodChannelMacCalendarBridge>(nullptr)),
      m_gateway(std::make_shared<DelegatingMacCalendarGateway>(ControlPlaneRunner()))
{}

MacCalendarController::~MacCalendarController()
{
    forgetSync();
}

void MacCalendarController::setRequestRunner(ControlPlaneRunner runner)
{
    m_gateway = std::make_shared<DelegatingMacCalendarGateway>(std::move(runner));
}

void MacCalendarController::forgetSync()
{
    // Dropping the pointer alone might not end the sync, since startSharing holds its own
    // reference while it awaits the start.
    if (m_sync)
        m_sync->stop();
    m_sync.reset();
}

void MacCalendarController::start()
{
    // Never fails: every failure ends in needsAccess and a notification.
    startSharing();
}

QCoro::Task<> MacCalendarController::startSharing()
{
    // The controller may be destroyed or restarted during a co_await, so self is tested first,
    // then the generation. If start() runs twice on a new controller, the calls hold 1 and 2; when
    // the first resumes, current(1) is false and it leaves the state alone.
    const QPointer<MacCalendarController> self(this);
    const int generation = ++m_generation;
    forgetSync();
    if (m_disposed)
        co_return;
    const std::shared_ptr<MacCalendarPrefs> prefs = m_prefs;
    if (!prefs) {
        m_needsAccess = false;
        emit changed();
        co_return;
    }
    QCoro::Task<> retrying = retryRemoval(generation);
    co_await std::move(retrying);
    if (!self || !current(generation))
        co_return;

    MacCalendarSync::Config config;
    config.bridge = m_bridge;
    config.gateway = m_gateway;
    config.prefs = prefs;
    config.clock = m_clock;
    config.guard = m_guard;
    // A status from a sync that has since been replaced is dropped, so it cannot overwrite the
    // newer state.
    config.onStatus = [self, generation](MacCalendarStatus status) {
        if (!self || !self->current(generation))
            return;
        self->m_status = std::move(status);
        emit self->changed();
    };
    config.onFailures = [self, generation](QList<MacCalendarFailure> failures) {
        if (self && self->current(generation) && self->m_onFailures)
            self->m_onFailures(std::move(failures));
    };
    const std::shared_ptr<MacCalendarSync> sync = MacCalendarSync::create(std::move(config));
    // Stored before the start is awaited, so that forgetSync can reach and stop a sync that is
    // still starting.
    m_sync = sync;
    try {
        QCoro::Task<> starting = sync->start();
        co_await std::move(starting);
    } catch (...) {
        ignoreFailure("starting to share this computer's calendars");
    }
    if (!self || !current(generation))
        co_return;
    bool needsAccess = false;
    // Not running does not by itself mean denied access: the check also wants a stored list and a
    // status short of full access.
    if (!sync->running()) {
        QCoro::Task<bool> checking = deniedWhileSharingWith(prefs, m_bridge);
        needsAccess = co_await std::move(checking);
        if (!self || !current(generation))
            co_return;
    }
    m_needsAccess = needsAccess;
    emit changed();
}

// A removal of the share that the service never confirmed goes out again before anything is
// pushed, for the account it was meant for.
QCoro::Task<> MacCalendarController::retryRemoval(int generation)
{
    // These copies belong to one account. The setters may install another account's objects while
    // the mark is read, and the removal must not go out through those.
    const QPointer<MacCalendarController> self(this);
    const std::shared_ptr<MacCalendarPrefs> prefs = m_prefs;
    const std::shared_ptr<MacCalendarGateway> gateway = m_gateway;
    const SessionGuard guard = m_guard;
    try {
        QCoro::Task<bool> reading = prefs->removalPending();
        const bool pending = co_await std::move(reading);
        if (!pending || !self || !current(generation) || !holds(guard))
            co_return;
        QCoro::Task<> removing = removeShare(prefs, gateway);
        co_await std::move(removing);
    } catch (...) {
        // The mark stays set and the start goes on, so a failing removal does not block sharing.
        ignoreFailure("removing this computer's earlier share from the service");
    }
}

void MacCalendarController::resetForAccount(bool startNow)
{
    // Raised even when no start follows, so that a coroutine of the previous account cannot put
    // its status or flag back after they are cleared.
    ++m_generation;
    forgetSync();
    m_status.reset();
    // The flag was the previous account's.
    m_needsAccess = false;
    emit changed();
    if (startNow)
        start();
}

void MacCalendarController::dispose()
{
    // From here current() is false for every generation, and startSharing returns before it
    // creates a sync.
    m_disposed = true;
    ++m_generation;
    forgetSync();
    disconnect(this, &MacCalendarController::changed, nullptr, nullptr);
}

QCoro::Task<> MacCalendarController::share(QStringList calendarIds)
{
    const QPointer<MacCalendarController> self(this);
    const std::shared_ptr<MacCalendarPrefs> prefs = m_prefs;
    if (!prefs)
        throw StateError(QString::fromUtf8("Calendar sharing is unavailable."));
    QCoro::Task<> writing = prefs->setSharedCalendarIds(std::move(calendarIds));
    // The sync gets its list through the prefs, not as an argument, so the write must finish
    // first. If it throws, the sync that was running is left alone.
    co_await std::move(writing);
    if (!self || m_disposed)
        co_return;
    forgetSync();
    QCoro::Task<> starting = startSharing();
    co_await std::move(starting);
}

QCoro::Task<> MacCalendarController::stopSharing()
{
    const QPointer<MacCalendarController> self(this);
    const std::shared_ptr<MacCalendarPrefs> prefs = m_prefs;
    const std::shared_ptr<MacCalendarGateway> gateway = m_gateway;
    const SessionGuard guard = m_guard;
    if (!prefs)
        throw StateError(QString::fromUtf8("Calendar sharing is unavailable."));
    const int generation = ++m_generation;
    forgetSync();
    QCoro::Task<> writing = prefs->setSharedCalendarIds(std::nullopt);
    co_await std::move(writing);
    // Remembered until the service confirms, so that a failed removal is sent again.
    QCoro::Task<> marking = prefs->setRemovalPending(true);
    co_await std::move(marking);
    if (self && current(generation)) {
        m_status.reset();
        m_needsAccess = false;
        emit changed();
    }
    // After a session change the request is not sent, and the mark stays for a later start. The
    // steps from here use only local copies, so they do not need the controller to be alive.
    if (!holds(guard))
        co_return;
    QCoro::Task<> removing = removeShare(prefs, gateway);
    co_await std::move(removing);
}

QCoro::Task<QString> MacCalendarController::ensureAccess()
{
    const std::shared_ptr<MacCalendarBridge> bridge = m_bridge;
    QCoro::Task<QString> asking = bridge->authorizationStatus();
    const QString status = co_await std::move(asking);
    // Only an undecided status leads to a request; a denied or restricted one is returned as it
    // is.
    if (status != QLatin1String("notDetermined"))
        co_return status;
    QCoro::Task<QString> requesting = bridge->requestAccess();
    co_return co_await std::move(requesting);
}

QCoro::Task<QString> MacCalendarController::restoreAccess()
{
    const QPointer<MacCalendarController> self(this);
    QCoro::Task<QString> ensuring = ensureAccess();
    const QString status = co_await std::move(ensuring);
    if (!self || m_disposed)
        co_return status;
    if (status == QLatin1String("fullAccess")) {
        QCoro::Task<> starting = startSharing();
        co_await std::move(starting);
    } else {
        m_needsAccess = true;
        emit changed();
    }
    co_return status;
}

QCoro::Task<QList<MacCalendarInfo>> MacCalendarController::calendars()
{
    const std::shared_ptr<MacCalendarBridge> bridge = m_bridge;
    QCoro::Task<QList<MacCalendarInfo>> listing = bridge->calendars();
    co_return co_await std::move(listing);
}

QCoro::Task<std::optional<QStringList>> MacCalendarController::sharedCalendarIds()
{
    const std::shared_ptr<MacCalendarPrefs> prefs = m_prefs;
    if (!prefs)
        co_return std::nullopt;
    QCoro::Task<std::optional<QStringList>> reading = prefs->sharedCalendarIds();
    co_return co_await std::move(reading);
}

} // namespace orvo
