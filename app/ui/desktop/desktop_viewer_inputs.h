#pragma once

#include "models/control_plane_settings.h"
#include "services/control_plane/desktop/desktop_session.h"

#include <QCoro/QCoroTask>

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

} // namespace orvo
