#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"
#include "services/control_plane/gateway/control_plane_requester.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The account security page's view of the server: signed-in sessions, ending them, the password
// and recovery codes. Its client holds no token and no gateway; the home workspace hands it a
// request function bound, per call, to AccountSecurityGateway::securityRequest on a fresh gateway.
// Its own checks fail with FormatError; failures of a request arrive as ControlPlaneException.
namespace orvo {

enum class AccountSessionKind { api, admin, dashboard };

// One signed-in session of the account.
struct AccountSessionInfo {
    QString id; // lower-case UUID
    AccountSessionKind kind = AccountSessionKind::api;
    QString clientName;
    bool current = false; // the session of this device
    Instant createdAt;
    Instant expiresAt;

    // Fails with "Invalid session details.", or "Invalid session time." for the two times.
    static AccountSessionInfo fromJson(const Json &value);

    bool operator==(const AccountSessionInfo &other) const = default;
};

struct SecurityOverview {
    QList<AccountSessionInfo> sessions; // the latest 100; exactly one is current
    std::int64_t totalSessions = 0;     // all of them
    int recoveryCodesRemaining = 0;

    // Fails with "Invalid account security overview.", a session's sentence, or "Invalid current
    // session." when not exactly one session is current or two share an id.
    static SecurityOverview fromJson(const Json &reply);

    bool operator==(const SecurityOverview &other) const = default;
};

// The answer to ending sessions or changing the password.
struct SessionRevocation {
    bool currentSessionRevoked = false; // this device was signed out too
    bool controlResetPending = false;   // calls or computer control of the ended ones still close

    // Fails with "The session change was not confirmed.".
    static SessionRevocation fromJson(const Json &reply);

    bool operator==(const SessionRevocation &other) const = default;
};

// True for a UUID written in lower-case hexadecimal.
bool isAccountSessionId(const QString &text);

class AccountSecurityClient {
public:
    explicit AccountSecurityClient(ControlPlaneRequester request);

    QCoro::Task<SecurityOverview> load();
    // Refuses an id that is not a lower-case UUID with "Invalid session." before any request.
    QCoro::Task<SessionRevocation> revokeSession(QString sessionId);
    QCoro::Task<SessionRevocation> revokeOthers();
    // The passwords are sent as typed; the page checks them first.
    QCoro::Task<SessionRevocation> changePassword(QString currentPassword, QString newPassword);
    // A new set of 10 codes, in the server's order, for the page to show once; no copy is kept.
    QCoro::Task<QStringList> createRecoveryCodes(QString currentPassword);

private:
    QCoro::Task<SessionRevocation> revoke(QString path, Json body);

    ControlPlaneRequester m_request;
};

// The restricted pass-through that the security page's requests go through.
class AccountSecurityGateway {
public:
    virtual ~AccountSecurityGateway() = default;

    // "GET" or "POST" of a path beginning with "/v1/account/security", made as the gateway's
    // JSON call; anything else fails with ControlPlaneException "Unsupported account security
    // request." and sends nothing.
    virtual QCoro::Task<Json> securityRequest(QString method, QString path,
                                              std::optional<Json> body) = 0;
};

} // namespace orvo
