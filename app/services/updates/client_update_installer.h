#pragma once

#include "services/updates/client_update_release.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class HostMessenger;
class StagedClientUpdate;
struct MethodCall;

// What the host's updater can do.
struct ClientUpdateCapabilities {
    bool supported = false;
    bool available = false;
};

// The installer's answer: "installing", "cancelled", "error", "unsupported", "noUpdate",
// "readyToInstall", "dismissed" or "cycleFinished", with an optional sentence that is safe to
// show (one line, at most 240 characters).
struct ClientUpdateInstallResult {
    QString status;
    std::optional<QString> sentence;
};

namespace client_update {
// 16 secure random bytes from `randomBytes` in base64url without padding: 22 characters.
QString secureNonce(const std::function<QByteArray(int)> &randomBytes);
// One line of at most 240 characters, never cutting a surrogate pair; none when blank.
std::optional<QString> safeErrorMessage(const std::optional<QString> &text);
// Exactly 88 characters of standard base64 that decode to 64 bytes.
bool isEdSignature(const QString &text);
// The host's answer at the end of its update cycle.
ClientUpdateInstallResult resultFromNative(const QVariant &answer);
} // namespace client_update

// Hands a verified, staged update to the host's updater: a loopback relay serves it under a
// random nonce while "installFromFeed" runs on `channel`. One hand-off at a time per process,
// whichever installer starts it. `nonceSource` gives that many secure random bytes; `messenger`
// is the host's (none: no native updater); `machine` is this computer's architecture (the
// running one when none).
class ClientUpdateInstaller {
public:
    ClientUpdateInstaller(QString platform, QString channel,
                          std::function<QByteArray(int)> nonceSource,
                          HostMessenger *messenger = nullptr,
                          std::optional<ClientUpdateArchitecture> machine = std::nullopt);
    virtual ~ClientUpdateInstaller();
    Q_DISABLE_COPY(ClientUpdateInstaller)

    QString platform() const { return m_platform; }
    QString channel() const { return m_channel; }
    bool isInstalling() const { return m_active != nullptr; }

    // Fails "The native updater returned invalid capabilities." for a malformed answer, and
    // with the channel's error when the host has no updater.
    virtual QCoro::Task<ClientUpdateCapabilities> capabilities();
    // `onEvent` hears the host's progress: "updateAvailable", "downloaded", "cancelled",
    // "installing". Never fails; the staged update is deleted when it returns, unless another
    // hand-off was running.
    using EventCallback = std::function<void(const QString &event)>;
    virtual QCoro::Task<ClientUpdateInstallResult>
    install(std::shared_ptr<StagedClientUpdate> update, EventCallback onEvent = {});

    struct ActiveInstall;

private:
    void validateArtifact(const StagedClientUpdate &update) const;
    QCoro::Task<ClientUpdateInstallResult> handOff(std::shared_ptr<StagedClientUpdate> update,
                                                   EventCallback onEvent);
    void handleNativeCall(const MethodCall &call);

    QString m_platform;
    QString m_channel;
    std::function<QByteArray(int)> m_nonceSource;
    HostMessenger *m_messenger = nullptr;
    std::optional<ClientUpdateArchitecture> m_machine;
    std::shared_ptr<ActiveInstall> m_active;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace orvo
