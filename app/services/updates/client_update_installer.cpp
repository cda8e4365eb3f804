#include "services/updates/client_update_installer.h"

#include "services/updates/staged_client_update.h"

#include <utility>

namespace orvo {

ClientUpdateInstaller::ClientUpdateInstaller(QString platform, QString channel,
                                             std::function<QByteArray(int)> nonceSource)
    : m_platform(std::move(platform)), m_channel(std::move(channel)),
      m_nonceSource(std::move(nonceSource))
{}

QCoro::Task<ClientUpdateCapabilities> ClientUpdateInstaller::capabilities()
{
    co_return ClientUpdateCapabilities{};
}

QCoro::Task<ClientUpdateInstallResult>
ClientUpdateInstaller::install(std::shared_ptr<StagedClientUpdate> update, EventCallback onEvent)
{
    Q_UNUSED(update);
    Q_UNUSED(onEvent);
    co_return ClientUpdateInstallResult{
        QStringLiteral("error"),
        QStringLiteral("Installing updates is not supported on this system yet.")};
}

} // namespace orvo
