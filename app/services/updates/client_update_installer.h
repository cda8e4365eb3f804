#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace orvo {

// Installs downloaded client updates through the host. `nonceSource` gives that many secure
// random bytes.
class ClientUpdateInstaller {
public:
    ClientUpdateInstaller(QString platform, QString channel,
                          std::function<QByteArray(int)> nonceSource);
    virtual ~ClientUpdateInstaller() = default;
    Q_DISABLE_COPY(ClientUpdateInstaller)

    QString platform() const { return m_platform; }
    QString channel() const { return m_channel; }

private:
    QString m_platform;
    QString m_channel;
    std::function<QByteArray(int)> m_nonceSource;
};

} // namespace orvo
