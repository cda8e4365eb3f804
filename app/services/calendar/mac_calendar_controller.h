#pragma once

#include "services/control_plane/gateway/control_plane_gateway.h"

#include <QObject>
#include <QString>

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
    virtual QString status() const { return {}; }
    virtual void dispose() {}
    virtual void setRequestRunner(ControlPlaneRunner runner) { m_runner = std::move(runner); }

    bool configured() const { return m_configured; }

signals:
    void changed();

protected:
    bool m_configured = false;
    ControlPlaneRunner m_runner;
};

} // namespace orvo
