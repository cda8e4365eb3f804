#include "services/updates/client_update_service.h"

#include "services/updates/staged_client_update.h"

#include <QSysInfo>

namespace orvo {
namespace {

// A feed client that knows of no newer release.
class CurrentBuildUpdateService final : public ClientUpdateService {
public:
    QCoro::Task<bool> hasAvailableUpdate(ClientUpdateCancellation cancellation) override
    {
        cancellation.throwIfCancelled();
        co_return false;
    }
    QCoro::Task<ClientUpdateCheck> checkForUpdates(ClientUpdateCancellation cancellation) override
    {
        cancellation.throwIfCancelled();
        co_return ClientUpdateCheck{};
    }
    QCoro::Task<std::shared_ptr<StagedClientUpdate>>
    downloadUpdate(ClientUpdateCheck, ClientUpdateCancellation cancellation) override
    {
        cancellation.throwIfCancelled();
        throw ClientUpdateException(QStringLiteral("No update is available."),
                                    QStringLiteral("no_update"));
    }
    void close() override {}
};

} // namespace

void ClientUpdateCancellation::throwIfCancelled() const
{
    if (isCancelled())
        throw ClientUpdateException(QStringLiteral("The update check was cancelled."),
                                    QStringLiteral("cancelled"));
}

QString currentClientArchitecture()
{
    const QString cpu = QSysInfo::currentCpuArchitecture();
    if (cpu == u"arm64")
        return QStringLiteral("arm64");
    if (cpu == u"x86_64")
        return QStringLiteral("x86_64");
    throw ClientUpdateException(
        QStringLiteral("Client updates are not supported on this architecture."),
        QStringLiteral("unsupported_architecture"));
}

std::unique_ptr<ClientUpdateService> createClientUpdateService(ClientUpdateServiceConfig config)
{
    if (!config.sessionIdentity || !config.sessionIdentity()) {
        if (config.onSessionExpired)
            config.onSessionExpired();
        throw ClientUpdateException(QStringLiteral("Your Orvo session has expired."),
                                    QStringLiteral("session_expired"));
    }
    if (config.accessToken.trimmed().isEmpty())
        throw ClientUpdateException(QStringLiteral("Sign in to Orvo before checking for updates."),
                                    QStringLiteral("session_required"));
    if (config.build < 0)
        throw ClientUpdateException(QStringLiteral("The installed build is invalid."),
                                    QStringLiteral("invalid_client_version"));
    return std::make_unique<CurrentBuildUpdateService>();
}

} // namespace orvo
