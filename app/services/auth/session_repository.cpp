/*
 * Keeps sessions as compact JSON text in the credential store, under a key derived from the server
 * identity, so settings with the same identity share one entry. Writing reads the entry back to
 * confirm it, and reading removes an entry that no longer yields a valid session. The clock is
 * held by pointer and must outlive the repository and its running reads.
 */
#include "services/auth/session_repository.h"

#include "core/clock.h"
#include "core/crypto.h"
#include "core/json.h"
#include "models/server_identity.h"
#include "platform/credential_store.h"
#include "services/auth/auth_errors.h"

namespace orvo {

SecureAuthSessionRepository::SecureAuthSessionRepository()
    : SecureAuthSessionRepository(CredentialStore::system(), Clock::system())
{}

SecureAuthSessionRepository::SecureAuthSessionRepository(std::shared_ptr<CredentialStore> store,
                                                         const Clock &clock)
    : m_store(std::move(store)), m_clock(&clock)
{}

QString SecureAuthSessionRepository::storageKey(const ControlPlaneSettings &settings)
{
    return QStringLiteral("orvo_session_") + crypto::sha256Hex(serverIdentity(settings).toUtf8());
}

QCoro::Task<std::optional<OrvoAuthSession>>
SecureAuthSessionRepository::read(ControlPlaneSettings settings) const
{
    // Members are copied before the first suspension, so the rest of the coroutine does not depend
    // on this object still existing.
    const std::shared_ptr<CredentialStore> store = m_store;
    const Clock *clock = m_clock;
    const QString key = storageKey(settings);
    const std::optional<QString> stored = co_await store->read(key);
    if (!stored || stored->isEmpty())
        co_return std::nullopt;
    if (const std::optional<Json> value = json::parse(stored->toUtf8())) {
        try {
            // The stored form is read like a sign-in reply, which also refuses a passed expiry.
            co_return OrvoAuthSession::fromStoredJson(*value, *clock);
        } catch (const OrvoAuthException &) {
        }
    }
    // Reached when the text is not JSON or the session was refused. It stands after the try block
    // because C++ does not allow co_await inside a catch handler.
    co_await store->remove(key);
    co_return std::nullopt;
}

QCoro::Task<> SecureAuthSessionRepository::write(ControlPlaneSettings settings,
                                                 OrvoAuthSession session) const
{
    const std::shared_ptr<CredentialStore> store = m_store;
    const QString key = storageKey(settings);
    const QString text = QString::fromUtf8(json::dumpCompact(session.toJson()));
    co_await store->write(key, text);
    const std::optional<QString> readBack = co_await store->read(key);
    if (readBack != text)
        throw OrvoAuthException(QStringLiteral("Orvo could not verify the saved sign-in."));
}

QCoro::Task<> SecureAuthSessionRepository::remove(ControlPlaneSettings settings) const
{
    const std::shared_ptr<CredentialStore> store = m_store;
    const QString key = storageKey(settings);
    co_await store->remove(key);
}

} // namespace orvo
