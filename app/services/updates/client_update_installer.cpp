#include "services/updates/client_update_installer.h"

#include <utility>

namespace orvo {

ClientUpdateInstaller::ClientUpdateInstaller(QString platform, QString channel,
                                             std::function<QByteArray(int)> nonceSource)
    : m_platform(std::move(platform)), m_channel(std::move(channel)),
      m_nonceSource(std::move(nonceSource))
{}

} // namespace orvo
