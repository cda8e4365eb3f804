#pragma once

#include "core/errors.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace orvo {

// A failure of the credential store itself (no keyring service, access refused, ...). The
// sentence never carries the key or the value.
class CredentialStoreError : public UserFacingError {
public:
    CredentialStoreError()
        : UserFacingError(QStringLiteral("Orvo could not use the system credential store."))
    {}
};

// The system credential store: one text value per key, in the application's own service.
//
// The real store is the Secret Service of the desktop session (through QtKeychain); tests hand
// an InMemoryCredentialStore to the code under test instead. Every operation completes
// asynchronously and fails with CredentialStoreError.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The value stored under `key`, or none when there is no entry.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Stores `value` under `key`, replacing an earlier value.
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Deletes the entry; deleting an absent entry is no failure.
    virtual QCoro::Task<> remove(QString key) = 0;

    // The process's store over the session's Secret Service.
    static std::shared_ptr<CredentialStore> system();
};

// The Secret Service store (QtKeychain). Items live in the default collection, under the service
// name "Orvo", and are never written to a plain-text fallback.
class KeychainCredentialStore final : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service = QStringLiteral("Orvo"));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
};

// A store held in memory, for tests and for code that must run without a keyring.
class InMemoryCredentialStore : public CredentialStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // Direct access for test fixtures.
    QHash<QString, QString> &entries() { return m_entries; }

private:
    QHash<QString, QString> m_entries;
};

} // namespace orvo
