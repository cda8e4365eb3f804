#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QString>

namespace orvo {

class Clock;

// The signed-in account.
struct OrvoUser {
    QString id; // an account UUID, lower-cased
    QString username;
    QString role;

    // Fails with OrvoAuthException "The Orvo server returned an invalid account.".
    static OrvoUser fromJson(const Json &value);
    Json toJson() const; // {"id", "username", "role"}

    bool operator==(const OrvoUser &other) const = default;
};

// The signed-in session: the access token exactly as the server sent it, its expiry (UTC) and
// the account. Immutable; a renewal or a changed account gives a new value.
class OrvoAuthSession {
public:
    OrvoAuthSession(QString accessToken, Instant expiresAt, OrvoUser user);

    // The sign-in reply; refused when its expiry is not later than `clock`'s present time.
    static OrvoAuthSession fromLoginJson(const Json &value, const Clock &clock);
    static OrvoAuthSession fromLoginJson(const Json &value);
    // The form kept in the credential store; read like a sign-in reply.
    static OrvoAuthSession fromStoredJson(const Json &value, const Clock &clock);
    static OrvoAuthSession fromStoredJson(const Json &value);

    // {"access_token", "expires_at" (whole seconds), "user"}.
    Json toJson() const;

    OrvoAuthSession withExpiry(Instant expiresAt) const;
    OrvoAuthSession withUser(OrvoUser user) const;

    const QString &accessToken() const { return m_accessToken; }
    Instant expiresAt() const { return m_expiresAt; }
    const OrvoUser &user() const { return m_user; }

    bool operator==(const OrvoAuthSession &other) const = default;

private:
    QString m_accessToken;
    Instant m_expiresAt;
    OrvoUser m_user;
};

} // namespace orvo
