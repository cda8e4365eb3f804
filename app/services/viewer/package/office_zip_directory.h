#pragma once

#include "services/viewer/package/office_package.h"

#include <memory>

// The ZIP layer under OfficePackage: the envelope preflight, the central directory with every
// entry's checks, and the bounded raw inflate. Internal to the package reader.
namespace orvo::officezip {

// The checked entries in directory order; throws OfficePackageRejected.
std::vector<OfficeZipEntry> readDirectory(const QByteArray &bytes, const OfficeLimits &limits);

// Raw DEFLATE data inflated in 1024-byte input slices; the output may never pass `allowedBytes`.
// Throws OfficePackageRejected.
QByteArray inflateBounded(const char *data, std::int64_t size, std::int64_t allowedBytes);

// The same inflate handed out a block at a time, with the same bound and refusals, for readers
// that scan a large part without holding it whole.
class BoundedInflater {
public:
    BoundedInflater(const char *data, std::int64_t size, std::int64_t allowedBytes);
    ~BoundedInflater();
    BoundedInflater(const BoundedInflater &) = delete;
    BoundedInflater &operator=(const BoundedInflater &) = delete;

    // Up to `room` (at least 1) further bytes into `into`; 0 once the stream has ended. Throws
    // OfficePackageRejected.
    std::int64_t read(char *into, std::int64_t room);
    std::int64_t produced() const { return m_produced; }

private:
    struct Stream;
    std::unique_ptr<Stream> m_stream;
    const char *m_data;
    std::int64_t m_size;
    std::int64_t m_allowed;
    std::int64_t m_consumed = 0;
    std::int64_t m_produced = 0;
    bool m_last = false;
    bool m_ended = false;
};

std::uint32_t crc32Of(const QByteArray &bytes);

} // namespace orvo::officezip
