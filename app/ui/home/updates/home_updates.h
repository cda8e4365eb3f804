#pragma once

#include "core/session_guard.h"
#include "platform/package_info.h"
#include "services/updates/client_update_service.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class OrvoHomeState;
class SessionRequestRegistry;

// When the home asks the update feed, who owns each feed client, and what becomes of a staged
// update: the background check and download, the update dialog, the install and the discard. The
// published state (the rail's flag, the ready update, the banner) lives in the home's
// HomeClientUpdate. Every feed client made here is held by exactly one of the check, the ready
// update or the dialog, and whoever clears it closes it. UI thread only; nothing throws.
class HomeUpdates {
public:
    // An unforced check waits this long after the last one.
    static constexpr std::int64_t kRecheckMillis = 900'000;

    explicit HomeUpdates(OrvoHomeState &home) : m_home(home) {}
    Q_DISABLE_COPY(HomeUpdates)

    // Fails with ClientUpdateException for a build number that is not an integer, and as the feed
    // client's construction does.
    std::shared_ptr<ClientUpdateService> createClientUpdateService(
        const PackageInfo &info, SessionGuard guard, std::function<void()> onSessionExpired,
        std::shared_ptr<SessionRequestRegistry> registry, std::shared_ptr<const void> identity,
        ControlPlaneSettings settings, QString accessToken);

    QCoro::Task<> refreshAvailability(bool force = false);
    void cancelAvailability();
    QCoro::Task<> showDialog();
    void dismissDialog();
    QCoro::Task<> installReadyUpdate();
    void discardReadyUpdate();

    bool dialogOpen() const { return bool(m_dialogToken); }
    const std::shared_ptr<ClientUpdateService> &checkService() const { return m_checkService; }
    const std::shared_ptr<ClientUpdateService> &readyService() const { return m_readyService; }
    const std::shared_ptr<ClientUpdateService> &dialogService() const { return m_dialogService; }

private:
    OrvoHomeState &m_home;
    std::optional<ClientUpdateCancellation> m_checkCancellation;
    std::shared_ptr<ClientUpdateService> m_checkService;
    std::shared_ptr<ClientUpdateService> m_readyService;
    std::shared_ptr<ClientUpdateService> m_dialogService;
    // The open dialog and how to close it.
    std::shared_ptr<const int> m_dialogToken;
    std::shared_ptr<std::function<void()>> m_closeDialog;
};

} // namespace orvo
