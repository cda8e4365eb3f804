#pragma once

#include <QByteArray>
#include <QString>

namespace orvo::crypto {

QByteArray sha256(const QByteArray &bytes);

// SHA-256 fed piece by piece. Not thread-safe: one thread at a time.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream &) = delete;
    Sha256Stream &operator=(const Sha256Stream &) = delete;

    void add(const char *data, qsizetype size);
    // The 32-byte digest; the stream takes nothing afterwards.
    QByteArray finish();

private:
    void *m_context;
};

// Whether `signature` (64 bytes) is a valid Ed25519 signature of `message` under `publicKey`
// (32 bytes). Keys and signatures of other lengths are simply invalid.
bool ed25519Verify(const QByteArray &publicKey, const QByteArray &message,
                   const QByteArray &signature);
// Lower-case hexadecimal SHA-256.
QString sha256Hex(const QByteArray &bytes);
// Bytes from the operating system's secure random source.
QByteArray secureRandomBytes(int count);
// A random version 4 UUID in lower case, 8-4-4-4-12.
QString uuidV4();

} // namespace orvo::crypto
