#pragma once

#include "core/errors.h"

#include <QString>

#include <cstdint>

namespace orvo::host::updater {

// Why an update was refused, as a sentence for people.
class UpdateRefused : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// Whether `signatureBase64` (64 bytes) is the Ed25519 signature of the whole file at `path`
// under `publicKeyBase64` (32 bytes). The file is mapped, never read into memory.
bool verifyArchiveSignature(const QString &path, const QString &publicKeyBase64,
                            const QString &signatureBase64);

struct UnpackLimits {
    std::int64_t maxTotalBytes = std::int64_t(4) << 30;
    int maxEntries = 20000;
};

// Unpacks the ZIP at `archive` into the empty directory `destination`: plain files and
// directories only, each inside `destination`. An absolute name, a ".." piece, a link, a
// special file, or a size or entry count past `limits` refuses the whole archive (UpdateRefused).
void unpackArchive(const QString &archive, const QString &destination,
                   const UnpackLimits &limits = {});

} // namespace orvo::host::updater
