#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"
#include "models/control_plane_settings.h"
#include "services/auth/auth_session.h"

#include <QCoro/QCoroTask>

#include <QSslConfiguration>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class Clock;
namespace http {
class HttpTransport;
}

// The client of the server's authentication endpoints under "/v1/auth/": sign in, renew, recover
// an account, sign out and read the signed-in account. It needs no token to sign in, builds a
// fresh HTTP client for every call (unless one is injected), and reports every failure as an
// OrvoAuthException with a sentence of its own; 401 and 403 mean a refused sign-in. The sign-in
// gate creates one for each of its operations and closes it afterwards.
//
// Passwords, recovery codes and tokens go only into the request; no sentence, log line or
// diagnostic ever carries them.
class HttpOrvoAuthApi {
public:
    using ClientFactory =
        std::function<std::unique_ptr<http::HttpTransport>(QSslConfiguration tls)>;

    struct Options {
        // Used for every call and never closed by one; close() closes it.
        std::shared_ptr<http::HttpTransport> client{};
        // Makes the client of one call when none is injected; a plain client by default.
        ClientFactory httpClientFactory{};
        // Reads "now" for the expiry check of a sign-in reply; the system clock when none.
        const Clock *clock = nullptr;
    };

    HttpOrvoAuthApi();
    explicit HttpOrvoAuthApi(Options options);
    ~HttpOrvoAuthApi();
    HttpOrvoAuthApi(const HttpOrvoAuthApi &) = delete;
    HttpOrvoAuthApi &operator=(const HttpOrvoAuthApi &) = delete;

    QCoro::Task<OrvoAuthSession> login(ControlPlaneSettings settings, QString username,
                                       QString password);
    // The new expiry; the caller applies it with OrvoAuthSession::withExpiry.
    QCoro::Task<Instant> refresh(ControlPlaneSettings settings, QString accessToken);
    QCoro::Task<> recover(ControlPlaneSettings settings, QString username, QString code,
                          QString newPassword);
    QCoro::Task<> logout(ControlPlaneSettings settings, QString accessToken);
    QCoro::Task<OrvoUser> currentUser(ControlPlaneSettings settings, QString accessToken);

    // Afterwards every call fails with "The sign-in session has ended.".
    void close();
    bool isClosed() const { return m_closed; }

private:
    QCoro::Task<Json> request(ControlPlaneSettings settings, QByteArray method, QString path,
                              std::optional<Json> body, std::optional<QString> token,
                              bool authenticated = true, bool allowEmpty = false);

    Options m_options;
    bool m_closed = false;
};

} // namespace orvo
