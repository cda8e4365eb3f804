#pragma once

#include <QObject>

namespace orvo {

// The account's attention inbox: questions and alerts across bots. The home connects it to every
// account, keeps it active while mounted, refreshes it on resuming and rebuilds on changed(). This
// base only keeps its flags until the attention feature fills it in.
class AttentionInbox : public QObject {
    Q_OBJECT
public:
    AttentionInbox() = default;
    Q_DISABLE_COPY(AttentionInbox)

    // Connects to the current account; `configured` tells whether a server can be asked.
    virtual void connectAccount(bool configured) { m_configured = configured; }
    // Active: refreshes now and every 30 s.
    virtual void setActive(bool active) { m_active = active; }
    virtual void refresh() {}
    virtual void dispose() {}

    bool configured() const { return m_configured; }
    bool active() const { return m_active; }

signals:
    void changed();

protected:
    bool m_configured = false;
    bool m_active = false;
};

} // namespace orvo
