#pragma once

#include <QObject>
#include <QString>

namespace orvo {

// Shares this computer's calendars with the service. The home starts it when a server is
// configured, resets it for every account, reads status() on changed() and disposes it. This base
// does nothing until the calendar feature fills it in.
class MacCalendarController : public QObject {
    Q_OBJECT
public:
    MacCalendarController() = default;
    Q_DISABLE_COPY(MacCalendarController)

    virtual void start() {}
    virtual void resetForAccount(bool configured);
    virtual QString status() const { return {}; }
    virtual void dispose() {}

    bool configured() const { return m_configured; }

signals:
    void changed();

protected:
    bool m_configured = false;
};

} // namespace orvo
