#pragma once

#include "core/completion.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/desktop/desktop_session.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

namespace orvo {

class SessionRequestRegistry;
struct FloatingChatBinding;

// What the live desktop viewer of one bot is given, in this order.
struct DesktopViewerInputs {
    ControlPlaneSettings settings;
    DesktopLaunchTicket ticket;
    QString botId;
    std::shared_ptr<SessionRequestRegistry> registry;
    QString accessToken;
    std::function<void()> onSessionExpired;
    // A fresh ticket for the same bot; fails with a sentence once the session has ended.
    std::function<QCoro::Task<DesktopLaunchTicket>()> renewTicket;
    // The bot's floating chat over the desktop; null without a stored bot.
    std::shared_ptr<FloatingChatBinding> floatingChat;
};

// Stands where the live desktop viewer will be: a modal dialog that names the bot and closes with
// "Close". A click outside does not dismiss it.
class DesktopViewerPlaceholder : public QDialog {
    Q_OBJECT
public:
    explicit DesktopViewerPlaceholder(const DesktopViewerInputs &inputs, QWidget *parent = nullptr);
    ~DesktopViewerPlaceholder() override;

    QCoro::Task<bool> closed() const { return m_closed.wait(); }

protected:
    void done(int result) override;

private:
    Completion<bool> m_closed;
};

// Shows the placeholder over `parent` and completes when it has closed.
QCoro::Task<> showDesktopViewerPlaceholder(QWidget *parent, DesktopViewerInputs inputs);

} // namespace orvo
