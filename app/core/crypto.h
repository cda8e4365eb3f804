#pragma once

#include <QByteArray>
#include <QString>

namespace orvo::crypto {

QByteArray sha256(const QByteArray &bytes);
// Lower-case hexadecimal SHA-256.
QString sha256Hex(const QByteArray &bytes);
// Bytes from the operating system's secure random source.
QByteArray secureRandomBytes(int count);
// A random version 4 UUID in lower case, 8-4-4-4-12.
QString uuidV4();

} // namespace orvo::crypto
