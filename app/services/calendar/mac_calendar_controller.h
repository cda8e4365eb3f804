#pragma once

#include "core/session_guard.h"
#include "services/calendar/mac_calendar_bridge.h"
#include "services/calendar/mac_calendar_prefs.h"
#include "services/calendar/mac_sync_change.h"
#include "services/control_plane/gateway/control_plane_gateway.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class Clock;
class MacCalendarGateway;
class MacCalendarSync;

// The sharing of this computer's calendars for the signed-in account: the current sync, the last
// status the service returned and whether the account shares while access is denied. changed()
// follows every change of these. Sharing is on while the current sync runs; every start, share,
// stop, reset and dispose replaces or ends it.
//
// The home makes it with its bridge, hands it the account's runner, prefs, failure display,
// session guard and clock (again at every account reset, followed by resetForAccount), starts it
// when a server is configured and disposes it with itself. Without a bridge every host call fails
// as not implemented, so sharing stays off.
class MacCalendarController : public QObject {
    Q_OBJECT
public:
    using FailuresCallback = std::function<void(QList<MacCalendarFailure>)>;

    explicit MacCalendarController(std::shared_ptr<MacCalendarBridge> bridge = nullptr);
    ~MacCalendarController() override;
    Q_DISABLE_COPY(MacCalendarController)

    // Starts sharing when it may; never fails. Ends by setting needsAccess and notifying.
    virtual void start();
    QCoro::Task<> startSharing();
    // Ends the account's sharing state (no status, no sync) and starts again when `startNow`.
    virtual void resetForAccount(bool startNow);
    virtual std::optional<MacCalendarStatus> status() const { return m_status; }
    bool needsAccess() const { return m_needsAccess; }
    virtual void dispose();

    // The account's server calls, through the home's runner (a DelegatingMacCalendarGateway).
    virtual void setRequestRunner(ControlPlaneRunner runner);
    void setGateway(std::shared_ptr<MacCalendarGateway> gateway) { m_gateway = std::move(gateway); }
    // The account's record of the shared calendars (mac_calendars.json, keyed by the server's
    // base URL trimmed, "|", the user name).
    virtual void setPrefs(std::shared_ptr<MacCalendarPrefs> prefs) { m_prefs = std::move(prefs); }
    // Told the changes of a push that could not be written here.
    void setFailuresCallback(FailuresCallback callback) { m_onFailures = std::move(callback); }
    // The account's session test: each sync keeps the one current when it is made.
    void setSessionGuard(SessionGuard guard) { m_guard = std::move(guard); }
    void setClock(Clock &clock) { m_clock = &clock; }

    std::shared_ptr<MacCalendarPrefs> prefs() const { return m_prefs; }
    const std::shared_ptr<MacCalendarBridge> &bridge() const { return m_bridge; }
    const std::shared_ptr<MacCalendarSync> &sync() const { return m_sync; }

    // Writes the shared list and starts sharing it. Write errors reach the caller.
    QCoro::Task<> share(QStringList calendarIds);
    // Ends sharing here at once, then asks the service to remove the share; a removal that fails
    // is remembered and sent again at the account's next start. Errors reach the caller.
    QCoro::Task<> stopSharing();
    // The access status, asking the user first when it was never decided.
    QCoro::Task<QString> ensureAccess();
    // ensureAccess, then starts with full access or marks needsAccess.
    QCoro::Task<QString> restoreAccess();
    QCoro::Task<QList<MacCalendarInfo>> calendars();
    QCoro::Task<std::optional<QStringList>> sharedCalendarIds();

signals:
    void changed();

protected:
    FailuresCallback m_onFailures;

private:
    void forgetSync();
    QCoro::Task<> retryRemoval(int generation);
    QCoro::Task<bool> deniedWhileSharing();
    bool current(int generation) const { return !m_disposed && generation == m_generation; }

    std::shared_ptr<MacCalendarBridge> m_bridge;
    std::shared_ptr<MacCalendarGateway> m_gateway;
    std::shared_ptr<MacCalendarPrefs> m_prefs;
    SessionGuard m_guard;
    Clock *m_clock = nullptr;
    std::shared_ptr<MacCalendarSync> m_sync;
    std::optional<MacCalendarStatus> m_status;
    bool m_needsAccess = false;
    bool m_disposed = false;
    // Moves on at every start, stop, reset and dispose: a step that resumes under another
    // generation leaves the state to the newer one.
    int m_generation = 0;
};

} // namespace orvo
