#pragma once

// The feed client's internals, shared by the check and the download. Not for other callers.

#include "core/cancellation.h"
#include "services/control_plane/transport/http_transport.h"
#include "services/updates/client_update_service.h"

#include <QUrl>

#include <memory>
#include <set>

namespace orvo::client_update {

[[noreturn]] inline void raise(ClientUpdateFailure failure)
{
    throw ClientUpdateException(failure);
}

// One running check or download.
struct OperationLease {
    std::shared_ptr<const void> sessionIdentity;
    ClientUpdateCancellation cancellation;
    // Fired by close() and by the session's registry.
    std::shared_ptr<CancellationSignal> cancelSignal = std::make_shared<CancellationSignal>();
    // Fires with the first of the two above; also the request's abort trigger.
    std::shared_ptr<CancellationSignal> whenCancelled = std::make_shared<CancellationSignal>();
    std::function<void()> untrack;
    int tokenSubscription = 0;
    int signalSubscription = 0;

    bool isCancelled() const
    {
        return cancelSignal->isCancelled() || cancellation.isCancelled();
    }
};

using Lease = std::shared_ptr<OperationLease>;

// Everything a service holds. Operations keep it alive while they run, so a service dropped in
// the middle of one never leaves a step with a dangling owner.
struct ServiceState : std::enable_shared_from_this<ServiceState> {
    ClientUpdateServiceConfig config;
    QString installedVersion;
    std::int64_t installedBuild = 0;
    ClientUpdatePlatform platform = ClientUpdatePlatform::linux;
    ClientUpdateArchitecture architecture = ClientUpdateArchitecture::x86_64;
    QString channel = QStringLiteral("stable");
    QString accessToken;
    std::shared_ptr<const void> initialSessionIdentity;
    std::unique_ptr<http::HttpTransport> client;
    QUrl baseUri;
    std::shared_ptr<const void> verifierToken = std::make_shared<int>(0);
    std::set<Lease> operations;
    std::set<std::shared_ptr<StagedClientUpdate>> stagedUpdates;
    bool closed = false;
    bool sessionExpiredNotified = false;

    Lease beginOperation(const ClientUpdateCancellation &cancellation);
    void finishOperation(const Lease &lease);
    void ensureCurrent(const Lease &lease);
    void ensureSessionIdentity(const std::shared_ptr<const void> &identity);
    [[noreturn]] void throwOperationFailure(const Lease &lease, ClientUpdateFailure failure);
    void notifySessionExpired();
    void close();

    QUrl endpoint(const QString &encodedPath) const;
    http::HeaderList headers(const char *accept) const;
};

using State = std::shared_ptr<ServiceState>;

// Waits for `step` or for the lease's cancellation, whichever comes first, checking the lease
// before and after. A step that loses keeps running to its (aborted) end on its own.
QCoro::Task<> awaitOrCancel(State state, Lease lease, QCoro::Task<> step);
// The answer of a GET whose status is 200, its body unread.
QCoro::Task<std::unique_ptr<http::ResponseStream>> get(State state, QUrl uri, Lease lease,
                                                       const char *accept);
// Reads the body chunk by chunk, awaiting `onChunk` for each.
using ChunkHandler = std::function<QCoro::Task<>(QByteArray chunk)>;
QCoro::Task<> consumeStream(State state, http::ResponseStream *body, Lease lease,
                            ChunkHandler onChunk);

QCoro::Task<std::shared_ptr<StagedClientUpdate>>
download(State state, ClientUpdateCheck check, ClientUpdateCancellation cancellation,
         ClientUpdateProgressCallback onProgress);

} // namespace orvo::client_update
