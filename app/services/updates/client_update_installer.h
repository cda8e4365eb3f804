#pragma once

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class StagedClientUpdate;

// What the host's updater can do.
struct ClientUpdateCapabilities {
    bool supported = false;
    bool available = false;
};

// The installer's answer: "installing", "cancelled", "error", "unsupported", "noUpdate",
// "readyToInstall", "dismissed" or "cycleFinished", with an optional sentence.
struct ClientUpdateInstallResult {
    QString status;
    std::optional<QString> sentence;
};

// Installs downloaded client updates through the host. `nonceSource` gives that many secure
// random bytes. This host has no updater yet: it is never supported, and an install answers an
// error saying so.
class ClientUpdateInstaller {
public:
    ClientUpdateInstaller(QString platform, QString channel,
                          std::function<QByteArray(int)> nonceSource);
    virtual ~ClientUpdateInstaller() = default;
    Q_DISABLE_COPY(ClientUpdateInstaller)

    QString platform() const { return m_platform; }
    QString channel() const { return m_channel; }

    virtual QCoro::Task<ClientUpdateCapabilities> capabilities();
    // `onEvent` hears the host's progress: "installing", "downloaded", "cancelled",
    // "updateAvailable".
    using EventCallback = std::function<void(const QString &event)>;
    virtual QCoro::Task<ClientUpdateInstallResult>
    install(std::shared_ptr<StagedClientUpdate> update, EventCallback onEvent = {});

private:
    QString m_platform;
    QString m_channel;
    std::function<QByteArray(int)> m_nonceSource;
};

} // namespace orvo
