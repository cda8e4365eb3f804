#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>

// Signing the update feed the way a release server does, for tests and the demo service. Keys
// are made when asked for; none is ever written into the sources.
namespace orvo::test {

class UpdateSigningKey {
public:
    // A fresh Ed25519 key pair.
    static UpdateSigningKey generate();
    // The private key of an "openssl genpkey -algorithm ed25519" PEM file; throws when unreadable.
    static UpdateSigningKey fromPemFile(const QString &path);

    // Writes the private key as PEM, as "openssl genpkey" does.
    void writePrivateKeyPem(const QString &path) const;
    // Standard base64 of the 32-byte public key.
    QString publicKeyBase64() const;
    QByteArray sign(const QByteArray &message) const;

private:
    struct Key;
    std::shared_ptr<Key> m_key;
};

// The record's bytes as the signer writes them: keys sorted, no white space, minimal escapes.
// nlohmann's sorted `json` with its compact dump is exactly that form for ASCII keys.
QByteArray canonicalRecordBytes(const nlohmann::json &record);

// {"schema":1,"signed":<base64 of bytes>,"signature":<base64 of the signature of bytes>}
QByteArray signedEnvelope(const UpdateSigningKey &key, const QByteArray &signedBytes);

// A valid release record: "rel-<version>" on "stable", published 2026-12-14T09:30:00Z, minimum
// "1.0.0", with one artifact (add more to "artifacts").
nlohmann::json releaseRecord(const QString &version, qint64 build);
// One artifact object; macos artifacts get a 64-byte "ed_signature".
nlohmann::json releaseArtifact(const char *platform, const char *architecture,
                               const QString &filename, qint64 size, const QString &sha256Hex);

} // namespace orvo::test
