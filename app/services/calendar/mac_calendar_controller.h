#pragma once

#include "services/calendar/mac_calendar_prefs.h"
#include "services/calendar/mac_sync_change.h"
#include "services/control_plane/gateway/control_plane_gateway.h"

#include <QList>

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// Shares this computer's calendars with the service. The home starts it when a server is
// configured, resets it for every account, reads status() on changed() and disposes it. This base
// does nothing until the calendar feature fills it in. Its requests go through the runner the home
// hands it at creation and at every account reset.
class MacCalendarController : public QObject {
    Q_OBJECT
public:
    MacCalendarController() = default;
    Q_DISABLE_COPY(MacCalendarController)

    virtual void start() {}
    virtual void resetForAccount(bool configured);
    // The last share status; none until one was read.
    virtual std::optional<MacCalendarStatus> status() const { return std::nullopt; }
    virtual void dispose() {}
    virtual void setRequestRunner(ControlPlaneRunner runner) { m_runner = std::move(runner); }
    // The account's record of the shared calendars (mac_calendars.json, keyed by the server's
    // base URL trimmed, "|", the user name). Given at creation and at every reset.
    virtual void setPrefs(std::shared_ptr<MacCalendarPrefs> prefs) { m_prefs = std::move(prefs); }
    // Told the changes of a push that could not be written here.
    using FailuresCallback = std::function<void(QList<MacCalendarFailure>)>;
    void setFailuresCallback(FailuresCallback callback) { m_onFailures = std::move(callback); }

    std::shared_ptr<MacCalendarPrefs> prefs() const { return m_prefs; }

    bool configured() const { return m_configured; }

signals:
    void changed();

protected:
    bool m_configured = false;
    ControlPlaneRunner m_runner;
    std::shared_ptr<MacCalendarPrefs> m_prefs;
    FailuresCallback m_onFailures;
};

} // namespace orvo
