/*
 * Hands out one package part block by block, either inflating into a reused buffer or slicing the
 * stored bytes in place. next keeps a running length and CRC-32, compares them with the directory
 * entry when an empty block marks the end, and only then adds the length to the package's
 * m_bytesRead. A caller that stops before the empty block has content that was neither verified
 * nor counted.
 */
#include "services/viewer/package/office_package.h"
#include "services/viewer/package/office_package_rejected.h"
#include "services/viewer/package/office_zip_directory.h"
#include "services/viewer/package/parse_stop.h"

#include <zlib.h>

#include <algorithm>

namespace orvo {

OfficePartStream::OfficePartStream(OfficePackage &package, const OfficeZipEntry &part,
                                   qsizetype blockBytes)
    : m_package(&package), m_part(&part), m_crc(std::uint32_t(crc32_z(0, nullptr, 0)))
{
    if (part.method != 0) {
        const OfficeLimits &limits = package.m_limits;
        const std::int64_t allowed = std::min({limits.maxPartBytes, part.uncompressedSize,
                                               limits.maxReadBytes - package.m_bytesRead});
        m_inflater = std::make_unique<officezip::BoundedInflater>(
            package.m_bytes.constData() + part.dataOffset, part.compressedSize, allowed);
        m_block.resize(std::max<qsizetype>(1, blockBytes));
    } else {
        // Not a copy: the block points into the package's m_bytes, which must stay alive and
        // unchanged meanwhile.
        m_block = QByteArray::fromRawData(package.m_bytes.constData() + part.dataOffset,
                                          qsizetype(part.compressedSize));
    }
    // At least 1, because a zero-length block would look like the end of the part.
    m_blockBytes = std::max<qsizetype>(1, blockBytes);
}

OfficePartStream::OfficePartStream(OfficePartStream &&) noexcept = default;
OfficePartStream::~OfficePartStream() = default;

QByteArrayView OfficePartStream::next()
{
    if (m_ended)
        return {};
    QByteArrayView block;
    if (m_inflater) {
        const std::int64_t got = m_inflater->read(m_block.data(), m_block.size());
        block = QByteArrayView(m_block.constData(), qsizetype(got));
    } else {
        throwIfViewerParseStopped();
        const qsizetype length = std::min<qsizetype>(m_blockBytes, m_block.size() - m_handedOut);
        block = QByteArrayView(m_block.constData() + m_handedOut, length);
    }
    if (block.isEmpty()) {
        // Set before the check, so calls after a refusal return empty instead of throwing again.
        m_ended = true;
        if (m_handedOut != m_part->uncompressedSize || m_crc != m_part->crc32)
            throw OfficePackageRejected(
                QStringLiteral("This Office file has invalid compressed content."));
        m_package->m_bytesRead += m_handedOut;
        return {};
    }
    m_handedOut += block.size();
    m_crc = std::uint32_t(
        crc32_z(m_crc, reinterpret_cast<const Bytef *>(block.data()), std::size_t(block.size())));
    return block;
}

} // namespace orvo
