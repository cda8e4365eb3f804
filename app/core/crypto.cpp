/*
 * Wraps OpenSSL, and Qt for small digests, behind functions that take and return Qt types.
 * Failures of hashing or of the random source throw std::runtime_error, while a signature that
 * can't be checked simply counts as not valid. Sha256Stream holds one OpenSSL context from
 * construction to destruction: add() may be called many times, then finish() once.
 */
#include "core/crypto.h"

#include <QCryptographicHash>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace orvo::crypto {

namespace {

// Below this, Qt's own SHA-256: OpenSSL's first digest sets up its providers, which costs a start
// that only hashes a server's name (the saved sign-in's key) some milliseconds and megabytes.
// Larger inputs go to OpenSSL's vectorised code.
constexpr qsizetype kQtDigestLimit = 64 * 1024;

} // namespace

QByteArray sha256(const QByteArray &bytes)
{
    // Both routes give the same 32 bytes; 65535 bytes still go to Qt, 65536 go to OpenSSL.
    if (bytes.size() < kQtDigestLimit)
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()),
                   reinterpret_cast<unsigned char *>(digest.data()), &length, EVP_sha256(),
                   nullptr) != 1 ||
        length != 32)
        throw std::runtime_error("SHA-256 failed");
    return digest;
}

Sha256Stream::Sha256Stream() : m_context(EVP_MD_CTX_new())
{
    if (!m_context ||
        EVP_DigestInit_ex(static_cast<EVP_MD_CTX *>(m_context), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
}

Sha256Stream::~Sha256Stream()
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(m_context));
}

void Sha256Stream::add(const char *data, qsizetype size)
{
    // An empty piece is skipped, so `data` isn't read when `size` is 0.
    if (size > 0 && EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(m_context), data,
                                     static_cast<size_t>(size)) != 1)
        throw std::runtime_error("SHA-256 failed");
}

QByteArray Sha256Stream::finish()
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(m_context),
                           reinterpret_cast<unsigned char *>(digest.data()), &length) != 1 ||
        length != 32)
        throw std::runtime_error("SHA-256 failed");
    return digest;
}

bool ed25519Verify(const QByteArray &publicKey, const QByteArray &message,
                   const QByteArray &signature)
{
    // The lengths are checked first because the calls below are given 32 and 64 as fixed sizes and
    // would read past a shorter array.
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    EVP_PKEY *key = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(publicKey.constData()),
        32);
    if (!key)
        return false;
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // Becomes true only when OpenSSL returns exactly 1. A mismatch gives 0 and other errors may
    // give a negative number, which would read as true if converted to bool directly.
    bool valid = false;
    // Ed25519 is one-shot: no digest is named and the whole message goes in one call.
    if (context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1)
        valid = EVP_DigestVerify(context,
                                 reinterpret_cast<const unsigned char *>(signature.constData()), 64,
                                 reinterpret_cast<const unsigned char *>(message.constData()),
                                 static_cast<size_t>(message.size())) == 1;
    // Reached whether or not the check succeeded, so both objects are freed on each path; freeing
    // a null context does nothing.
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return valid;
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(sha256(bytes).toHex());
}

QByteArray secureRandomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // A failure must throw, since the buffer is uninitialised and would otherwise be returned as
    // if it were random. A count of 0 gives an empty array.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        throw std::runtime_error("The secure random source failed");
    return bytes;
}

QString uuidV4()
{
    QByteArray bytes = secureRandomBytes(16);
    // The high half of byte 6 holds the version: 0x3C becomes 0x4C, so the third group starts with
    // "4".
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 must be 10: 0xFF becomes 0xBF, so the fourth group starts with 8,
    // 9, a or b. The other 122 bits stay random.
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
    const QString hex = QString::fromLatin1(bytes.toHex());
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) +
           QLatin1Char('-') + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

} // namespace orvo::crypto
