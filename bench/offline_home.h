#pragma once

// The home state of the benchmarks, with no server behind it: every gateway fails at once, so
// work that would reach the server ends within the same turn of the event loop.

#include "core/clock.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "services/store/app_store.h"
#include "services/store/chat_recovery_store.h"
#include "ui/home/app_lifecycle.h"
#include "ui/home/home_state.h"

#include "large_account.h"

#include <QCoro/QCoroTask>

#include <QCoreApplication>
#include <QEventLoop>

#include <functional>
#include <memory>

namespace orvo::bench {

inline void pumpUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// The large account's store, opened with its recovery store ready.
inline std::shared_ptr<AppStore> openStore()
{
    auto store = QCoro::waitFor(AppStore::openForAccount(kSettings, kUser));
    pumpUntil([&] {
        const auto recovery = store->chatRecovery();
        return recovery && !recovery->directory().isEmpty();
    });
    return store;
}

// The inputs of the benchmarks' home over `store`, as the sign-in gate hands them over.
inline OrvoHomeInputs offlineHomeInputs(std::shared_ptr<AppStore> store)
{
    OrvoHomeInputs inputs;
    inputs.key = QStringLiteral("account-bench");
    inputs.store = std::move(store);
    inputs.accessToken = QStringLiteral("token");
    inputs.username = QStringLiteral("ada");
    inputs.settings = kSettings;
    inputs.sessionRegistry = std::make_shared<SessionRequestRegistry>();
    inputs.onSignOut = [] {};
    inputs.onSessionExpired = [] {};
    return inputs;
}

struct OfflineHome {
    // `gateways`, when given, stands in for the failing gateways.
    explicit OfflineHome(std::shared_ptr<AppStore> store, ControlPlaneGatewayFactory gateways = {})
    {
        OrvoHomeInputs inputs = offlineHomeInputs(std::move(store));
        OrvoHomeEnvironment environment;
        environment.clock = &clock;
        environment.lifecycle = &lifecycle;
        environment.gatewayFactory =
            [](const QString &,
               const ControlPlaneSettings &) -> std::unique_ptr<ControlPlaneGateway> {
            throw ControlPlaneException(QStringLiteral("Offline in this benchmark."));
        };
        if (gateways)
            environment.gatewayFactory = std::move(gateways);
        home = std::make_unique<OrvoHomeState>(std::move(inputs), std::move(environment));
        home->start();
    }

    ManualClock clock;
    AppLifecycle lifecycle;
    std::unique_ptr<OrvoHomeState> home;
};

} // namespace orvo::bench
