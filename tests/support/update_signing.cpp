/*
 * Makes Ed25519 keys with OpenSSL, and builds and signs update feeds with them. A feed starts as a
 * release record whose "artifacts" array takes artifact objects. The record is then dumped to
 * bytes, and the envelope carries those bytes in base64 beside a signature over them. A reader can
 * therefore check the decoded bytes as they came, without dumping the JSON again. Key, file and
 * signing failures are thrown as std::runtime_error.
 */
#include "update_signing.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QFile>

#include <stdexcept>

namespace orvo::test {

// Copies of an UpdateSigningKey share one Key through the shared_ptr, and the last one frees the
// handle. A Key itself must not be copied, or the handle would be freed twice. EVP_PKEY_free
// accepts null, so a Key that never got its handle can be destroyed too.
struct UpdateSigningKey::Key {
    EVP_PKEY *pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

UpdateSigningKey UpdateSigningKey::generate()
{
    UpdateSigningKey made;
    made.m_key = std::make_shared<Key>();
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!context || EVP_PKEY_keygen_init(context) != 1 ||
        EVP_PKEY_keygen(context, &made.m_key->pkey) != 1)
        throw std::runtime_error("Ed25519 key generation failed");
    EVP_PKEY_CTX_free(context);
    return made;
}

UpdateSigningKey UpdateSigningKey::fromPemFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the signing key");
    const QByteArray pem = file.readAll();
    // The BIO reads pem's memory in place, so pem has to live until BIO_free.
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    UpdateSigningKey made;
    made.m_key = std::make_shared<Key>();
    made.m_key->pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // A PEM file can hold an RSA or EC key just as well. The type check matters because
    // publicKeyBase64() and sign() count on Ed25519's fixed sizes of 32 and 64 bytes.
    if (!made.m_key->pkey || EVP_PKEY_id(made.m_key->pkey) != EVP_PKEY_ED25519)
        throw std::runtime_error("the signing key is not an Ed25519 private key");
    return made;
}

void UpdateSigningKey::writePrivateKeyPem(const QString &path) const
{
    BIO *bio = BIO_new(BIO_s_mem());
    // The null cipher writes the key unencrypted, so no passphrase is needed to load it.
    PEM_write_bio_PrivateKey(bio, m_key->pkey, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    // data points into the BIO's own buffer, so the BIO is freed only after the file write.
    const long length = BIO_get_mem_data(bio, &data);
    QFile file(path);
    const bool written = file.open(QIODevice::WriteOnly) &&
                         file.write(data, length) == length;
    BIO_free(bio);
    if (!written)
        throw std::runtime_error("cannot write the signing key");
}

QString UpdateSigningKey::publicKeyBase64() const
{
    QByteArray raw(32, Qt::Uninitialized);
    size_t length = 32;
    // length goes in as the buffer's capacity and comes back as the bytes written. The 32 bytes
    // become 44 characters of base64.
    if (EVP_PKEY_get_raw_public_key(m_key->pkey, reinterpret_cast<unsigned char *>(raw.data()),
                                    &length) != 1 ||
        length != 32)
        throw std::runtime_error("cannot read the public key");
    return QString::fromLatin1(raw.toBase64());
}

QByteArray UpdateSigningKey::sign(const QByteArray &message) const
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    QByteArray signature(64, Qt::Uninitialized);
    size_t length = 64;
    // The digest argument is null because Ed25519 does its own hashing, and the message is signed
    // in one call because the scheme has no incremental update. The result is kept in ok so that
    // the context is freed before a throw.
    const bool ok =
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key->pkey) == 1 &&
        EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(message.constData()),
                       size_t(message.size())) == 1;
    EVP_MD_CTX_free(context);
    if (!ok || length != 64)
        throw std::runtime_error("Ed25519 signing failed");
    return signature;
}

QByteArray canonicalRecordBytes(const nlohmann::json &record)
{
    return QByteArray::fromStdString(record.dump());
}

QByteArray signedEnvelope(const UpdateSigningKey &key, const QByteArray &signedBytes)
{
    // ordered_json keeps the order of insertion; plain json would sort "signature" before
    // "signed".
    nlohmann::ordered_json envelope;
    envelope["schema"] = 1;
    envelope["signed"] = signedBytes.toBase64().toStdString();
    // The signature covers the raw bytes, not their base64 text.
    envelope["signature"] = key.sign(signedBytes).toBase64().toStdString();
    return QByteArray::fromStdString(envelope.dump());
}

nlohmann::json releaseRecord(const QString &version, qint64 build)
{
    nlohmann::json record;
    record["schema"] = 1;
    record["release_id"] = ("rel-" + version).toStdString();
    record["channel"] = "stable";
    record["version"] = version.toStdString();
    record["build"] = build;
    record["published_at"] = "2026-12-14T09:30:00Z";
    record["notes"] = "Faster start-up.\nCalendar fixes.";
    record["min_supported_version"] = "1.0.0";
    // An explicit array dumps as [] where an unset value would dump as null. Artifacts have to be
    // added before the record is turned into bytes and signed.
    record["artifacts"] = nlohmann::json::array();
    return record;
}

nlohmann::json releaseArtifact(const char *platform, const char *architecture,
                               const QString &filename, qint64 size, const QString &sha256Hex)
{
    nlohmann::json artifact;
    artifact["platform"] = platform;
    artifact["architecture"] = architecture;
    artifact["filename"] = filename.toStdString();
    artifact["size"] = size;
    artifact["sha256"] = sha256Hex.toStdString();
    // The std::string makes this a comparison of text rather than of pointers. The value is one
    // byte repeated to the length of an Ed25519 signature, 88 characters in base64.
    if (std::string(platform) == "macos")
        artifact["ed_signature"] = QByteArray(64, '\x5a').toBase64().toStdString();
    return artifact;
}

} // namespace orvo::test
