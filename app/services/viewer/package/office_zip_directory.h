#pragma once

#include "services/viewer/package/office_package.h"

// The ZIP layer under OfficePackage: the envelope preflight, the central directory with every
// entry's checks, and the bounded raw inflate. Internal to the package reader.
namespace orvo::officezip {

// The checked entries in directory order; throws OfficePackageRejected.
std::vector<OfficeZipEntry> readDirectory(const QByteArray &bytes, const OfficeLimits &limits);

// Raw DEFLATE data inflated in 1024-byte input slices; the output may never pass `allowedBytes`.
// Throws OfficePackageRejected.
QByteArray inflateBounded(const char *data, std::int64_t size, std::int64_t allowedBytes);

std::uint32_t crc32Of(const QByteArray &bytes);

} // namespace orvo::officezip
