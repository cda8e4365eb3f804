#pragma once

#include "models/control_plane_settings.h"
#include "services/updates/client_update_exception.h"
#include "services/updates/client_update_release.h"
#include "services/updates/staged_client_update.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace orvo {

class SessionRequestRegistry;

using ClientUpdateProgressCallback = std::function<void(const ClientUpdateProgress &progress)>;

// The client of the signed update feed for one signed-in session, made for one use and closed
// when it ends. Every step is bound to the session current at construction: it stops as soon as
// the session ends or changes, the registry closes, the caller cancels or the service closes.
// Every failure is a ClientUpdateException. UI thread only.
class ClientUpdateService {
public:
    virtual ~ClientUpdateService() = default;

    // Fetches and verifies the feed, compares the release with the installed build and picks
    // the archive for this computer.
    virtual QCoro::Task<ClientUpdateCheck> checkForUpdates(ClientUpdateCancellation cancellation) = 0;
    // A check that names both a release and an artifact.
    virtual QCoro::Task<bool> hasAvailableUpdate(ClientUpdateCancellation cancellation) = 0;
    // Downloads the check's archive into a private staging folder and verifies its size and
    // digest. `onProgress` hears (0, size) first, then each chunk, then once after the rename.
    virtual QCoro::Task<std::shared_ptr<StagedClientUpdate>>
    downloadUpdate(ClientUpdateCheck check, ClientUpdateCancellation cancellation,
                   ClientUpdateProgressCallback onProgress = {}) = 0;
    // Cancels what runs and invalidates the staged updates this service still owns; later calls
    // do nothing.
    virtual void close() = 0;
};

// What a feed client is made from.
struct ClientUpdateServiceConfig {
    ClientUpdatePlatform platform = ClientUpdatePlatform::linux;
    ClientUpdateArchitecture architecture = ClientUpdateArchitecture::x86_64;
    QString accessToken;
    std::int64_t build = 0;
    // The session's identity (compared by pointer) while it is current, none after; may throw.
    std::function<std::shared_ptr<const void>()> sessionIdentity;
    QString version;
    std::function<void()> onSessionExpired;
    std::shared_ptr<SessionRequestRegistry> registry;
    ControlPlaneSettings settings;
    // Standard base64 of the feed's Ed25519 public key (32 bytes).
    QString publicKey;
    // Where "orvo-client-updates" lives; Directories::caches() when empty.
    std::function<QString()> cacheDirectory;
};

using ClientUpdateServiceFactory =
    std::function<std::unique_ptr<ClientUpdateService>(ClientUpdateServiceConfig config)>;

// The running processor's architecture: x86_64 or arm64. Any other is a programming error
// (std::logic_error "Client updates are not supported on this architecture.").
ClientUpdateArchitecture currentClientArchitecture();

// The feed client over the shared HTTPS transport. Construction checks, in order: the identity
// reader, the trusted authority, the base URL, the identity, the token, the installed version,
// build and channel; each failure is a ClientUpdateException.
std::unique_ptr<ClientUpdateService> createClientUpdateService(ClientUpdateServiceConfig config);

} // namespace orvo
