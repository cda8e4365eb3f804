#pragma once

#include "core/errors.h"
#include "models/control_plane_settings.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class SessionRequestRegistry;
struct StagedClientUpdate;

// A refusal of the update feed or of the updater: a finished sentence and a machine code.
class ClientUpdateException : public UserFacingError {
public:
    ClientUpdateException(QString sentence, QString code)
        : UserFacingError(std::move(sentence)), m_code(std::move(code))
    {}
    QString code() const { return m_code; }

private:
    QString m_code;
};

// Stops the operations it is handed, once cancelled; they then fail with a cancelled error.
class ClientUpdateCancellation {
public:
    void cancel() { *m_cancelled = true; }
    bool isCancelled() const { return *m_cancelled; }
    // Fails with the cancelled error when cancelled.
    void throwIfCancelled() const;
    // The same token: copies share one state.
    bool operator==(const ClientUpdateCancellation &other) const
    {
        return m_cancelled == other.m_cancelled;
    }

private:
    std::shared_ptr<bool> m_cancelled = std::make_shared<bool>(false);
};

// What the feed says of the newest release: both none when this build is current.
struct ClientUpdateCheck {
    std::optional<QString> releaseVersion;
    std::optional<QString> artifactUrl;
    std::int64_t build = 0;

    bool namesUpdate() const { return releaseVersion && artifactUrl; }
};

// The client of the signed update feed of one signed-in session.
class ClientUpdateService {
public:
    virtual ~ClientUpdateService() = default;

    // A check that names both a release and an artifact.
    virtual QCoro::Task<bool> hasAvailableUpdate(ClientUpdateCancellation cancellation) = 0;
    virtual QCoro::Task<ClientUpdateCheck>
    checkForUpdates(ClientUpdateCancellation cancellation) = 0;
    // Downloaded, size- and digest-checked.
    virtual QCoro::Task<std::shared_ptr<StagedClientUpdate>>
    downloadUpdate(ClientUpdateCheck check, ClientUpdateCancellation cancellation) = 0;
    // Cancels what runs, invalidates the staged updates it made; a second call does nothing.
    virtual void close() = 0;
};

// What a feed client is made from.
struct ClientUpdateServiceConfig {
    QString architecture;
    QString accessToken;
    std::int64_t build = 0;
    // The session's identity while it is current, none after.
    std::function<std::shared_ptr<const void>()> sessionIdentity;
    QString version;
    std::function<void()> onSessionExpired;
    std::shared_ptr<SessionRequestRegistry> registry;
    ControlPlaneSettings settings;
};

using ClientUpdateServiceFactory =
    std::function<std::unique_ptr<ClientUpdateService>(ClientUpdateServiceConfig config)>;

// arm64 or x86_64 of the running process; fails "Client updates are not supported on this
// architecture." otherwise.
QString currentClientArchitecture();

// The standard feed client after the construction checks: "Your Orvo session has expired."
// (calling the hook) without an identity, "Sign in to Orvo before checking for updates." for a
// blank token, "The installed build is invalid." for a negative build. This build has no feed
// reader of its own yet, so the client it makes always finds the installed build current.
std::unique_ptr<ClientUpdateService> createClientUpdateService(ClientUpdateServiceConfig config);

} // namespace orvo
