#pragma once

#include "models/control_plane_settings.h"
#include "services/auth/auth_session.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace orvo {

class Clock;
class CredentialStore;

// The signed-in session kept in the system credential store, one entry per server identity.
//
// The sign-in gate reads it at start, writes it after every sign-in and renewal and deletes it at
// sign-out. A damaged or expired entry is deleted when read and reported as no session. Failures
// of the credential store itself propagate.
class SecureAuthSessionRepository {
public:
    // The system credential store and clock.
    SecureAuthSessionRepository();
    SecureAuthSessionRepository(std::shared_ptr<CredentialStore> store, const Clock &clock);

    QCoro::Task<std::optional<OrvoAuthSession>> read(ControlPlaneSettings settings) const;
    // Fails with OrvoAuthException "Orvo could not verify the saved sign-in." when the store does
    // not give back what was written.
    QCoro::Task<> write(ControlPlaneSettings settings, OrvoAuthSession session) const;
    QCoro::Task<> remove(ControlPlaneSettings settings) const;

    // "orvo_session_" and the hexadecimal SHA-256 of the server identity.
    static QString storageKey(const ControlPlaneSettings &settings);

private:
    std::shared_ptr<CredentialStore> m_store;
    const Clock *m_clock;
};

} // namespace orvo
