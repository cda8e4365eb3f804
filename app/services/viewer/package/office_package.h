#pragma once

#include "services/viewer/package/office_xml.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The one reader of the ZIP/OPC container of .docx, .xlsx and .pptx files. A format reader opens
// the package bytes with its own OfficeLimits and then reads parts by name and follows their
// relationships. Every container that could exhaust memory or time or reach outside the package
// is refused before anything is inflated; every refusal is an OfficePackageRejected.
//
//   OfficePackage package = OfficePackage::open(bytes, docxLimits);
//   const QString document = decodeOfficeXmlPart(package.read(QStringLiteral("word/document.xml")));
//   const QHash<QString, QString> targets = package.relationships(QStringLiteral("word/document.xml"));
namespace orvo {

namespace officezip {
class BoundedInflater;
}
class OfficePartStream;

struct OfficeLimits {
    std::int64_t maxPackageBytes = 0;
    std::int64_t maxEntries = 0;
    std::int64_t maxDirectoryBytes = 4 * 1024 * 1024;
    // Cap on any one entry's uncompressed size and on the sum over all entries.
    std::int64_t maxUncompressedBytes = 0;
    // Cap on the compressed and on the uncompressed size of one part that is read.
    std::int64_t maxPartBytes = 0;
    // Cap on the total returned by all reads of one package.
    std::int64_t maxReadBytes = 0;
    std::int64_t maxCompressionRatio = 100;
    XmlBudget xml; // for relationship parts
};

extern const OfficeLimits docxLimits;
extern const OfficeLimits pptxLimits;
extern const OfficeLimits xlsxLimits;

// One entry of the ZIP directory, with the fields of its central header that the checks use and
// where its local header and raw data lie.
struct OfficeZipEntry {
    std::uint16_t versionMadeBy = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::int64_t compressedSize = 0;
    std::int64_t uncompressedSize = 0;
    std::int64_t localHeaderOffset = 0;
    std::uint32_t diskNumberStart = 0;
    std::uint32_t externalAttributes = 0;
    QString name; // as stored

    // From the local header (sizes from the data descriptor when flag bit 3 is set).
    std::uint16_t localFlags = 0;
    std::int64_t localCompressedSize = 0;
    std::int64_t localUncompressedSize = 0;
    std::int64_t dataOffset = 0; // first byte after the local header
};

struct OfficeRelationshipMaps {
    QHash<QString, QString> external; // id -> target as written
    QHash<QString, QString> internal; // id -> resolved part name that exists
    std::vector<QString> internalOrder; // the ids of `internal` in document order
};

class OfficePackage {
public:
    // Throws OfficePackageRejected.
    static OfficePackage open(QByteArray bytes, const OfficeLimits &limits);

    // The uncompressed bytes of one part, inflated and counted again on every call; throws
    // OfficePackageRejected, after which the package stays usable.
    QByteArray read(const QString &name);
    // The same bytes a block at a time, for a reader that scans a large part without holding it
    // whole; the package must outlive the stream.
    OfficePartStream readStream(const QString &name, qsizetype blockBytes = 128 * 1024);
    bool has(const QString &name) const { return m_entries.contains(name); }
    std::optional<std::int64_t> memberSize(const QString &name) const;
    // The relationships of `partName`; the empty name gives the root relationships.
    OfficeRelationshipMaps relationshipMaps(const QString &partName);
    QHash<QString, QString> relationships(const QString &partName);

    const OfficeLimits &limits() const { return m_limits; }
    // The entries in directory order.
    const std::vector<OfficeZipEntry> &directory() const { return m_directory; }
    const OfficeZipEntry *entry(const QString &name) const;
    std::int64_t bytesRead() const { return m_bytesRead; }

private:
    friend class OfficePartStream;
    OfficePackage(QByteArray bytes, const OfficeLimits &limits);
    // The entry of a part that may be read, after the checks that come before inflating it.
    const OfficeZipEntry &readablePart(const QString &name) const;

    QByteArray m_bytes;
    OfficeLimits m_limits;
    std::vector<OfficeZipEntry> m_directory;
    QHash<QString, qsizetype> m_entries; // name -> index in m_directory
    std::int64_t m_bytesRead = 0;
};

// One part's bytes in blocks, with the checks and refusals of OfficePackage::read: the limits
// before the first block, the inflate's as the blocks come, the size and CRC-32 when the last
// block has been handed out (a caller scanning the blocks meanwhile may find other faults first).
class OfficePartStream {
public:
    OfficePartStream(OfficePartStream &&) noexcept;
    ~OfficePartStream();

    // The next block, valid until the next call; empty at the end. Throws
    // OfficePackageRejected.
    QByteArrayView next();

private:
    friend class OfficePackage;
    OfficePartStream(OfficePackage &package, const OfficeZipEntry &part, qsizetype blockBytes);

    OfficePackage *m_package;
    const OfficeZipEntry *m_part;
    std::unique_ptr<officezip::BoundedInflater> m_inflater; // none for a stored part
    QByteArray m_block; // the inflate's output, or the stored part's bytes
    qsizetype m_blockBytes = 1;
    std::int64_t m_handedOut = 0;
    std::uint32_t m_crc = 0;
    bool m_ended = false;
};

// The part name that `target`, relative to `sourceFolder`, denotes; none when the target is
// unsafe or leaves the package.
std::optional<QString> resolvePackageTarget(const QString &sourceFolder, const QString &target);

// Parts that no reader may read (macros, ActiveX, embedded objects, attached templates).
bool isForbiddenOfficePart(const QString &name);

} // namespace orvo
