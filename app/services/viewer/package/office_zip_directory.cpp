/*
 * Turns the bytes of a ZIP package into a list of entries whose central and local records agree,
 * and inflates or checksums part data under a size limit. For a directory, control runs from the
 * end record to the central records and then to each entry's local header; each stage relies on
 * bounds the one before has checked. Decompression goes through a BoundedInflater, which keeps its
 * zlib state between reads and counts what it has consumed and produced. Structural faults and
 * exceeded limits end in OfficePackageRejected, while inflating and checksumming also poll for a
 * stopped parse.
 */
#include "services/viewer/package/office_zip_directory.h"

#include "services/viewer/package/parse_stop.h"

#include <zlib.h>

#include <QSet>

#include <algorithm>
#include <limits>

namespace orvo::officezip {

namespace {

// The signatures are written as ByteView::u32 returns them: the bytes 50 4B 05 06 in the file read
// as 0x06054b50.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
// The three header lengths are the fixed parts only; names, extra fields and comments follow them
// and have to be added from the length fields in the record.
constexpr std::int64_t kEndRecordBytes = 22;
constexpr std::int64_t kLongestComment = 65535;
constexpr std::int64_t kCentralHeaderBytes = 46;
constexpr std::int64_t kLocalHeaderBytes = 30;
// Input handed to zlib per refill. A stop request is looked for once per slice, so a larger value
// makes a stopped parse react later.
constexpr int kInflateSliceBytes = 1024;

// Being noreturn, it may stand as the last statement of a function that returns a value, as in
// findEndRecord.
[[noreturn]] void rejectZip(const char16_t *sentence)
{
    throw OfficePackageRejected(QString::fromUtf16(sentence));
}

// Little-endian reads within the package; callers check the bounds first.
class ByteView {
public:
    // Keeps a pointer into the array and copies nothing, so the array has to outlive the view and
    // stay unmodified.
    explicit ByteView(const QByteArray &bytes)
        : m_data(reinterpret_cast<const unsigned char *>(bytes.constData())), m_size(bytes.size())
    {}

    std::int64_t size() const { return m_size; }
    bool holds(std::int64_t offset, std::int64_t length) const
    {
        // The length is compared with what remains instead of adding it to the offset, so a huge
        // length cannot overflow the sum. With 100 bytes, offset 90 holds length 10 but not 11.
        return offset >= 0 && length >= 0 && offset <= m_size && length <= m_size - offset;
    }
    std::uint16_t u16(std::int64_t at) const
    {
        // Built from single unsigned bytes, which works at odd offsets and on hosts of either byte
        // order, and keeps bytes above 0x7F from sign-extending.
        return std::uint16_t(m_data[at] | m_data[at + 1] << 8);
    }
    std::uint32_t u32(std::int64_t at) const
    {
        return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16;
    }
    std::uint64_t u64(std::int64_t at) const
    {
        return std::uint64_t(u32(at)) | std::uint64_t(u32(at + 4)) << 32;
    }
    const char *at(std::int64_t offset) const
    {
        return reinterpret_cast<const char *>(m_data + offset);
    }

private:
    const unsigned char *m_data;
    std::int64_t m_size;
};

// Sizes read as 64-bit unsigned values; those past the signed range stay negative and fail the
// non-negative check.
std::int64_t asSigned(std::uint64_t value)
{
    return value > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? -1
                                                                           : std::int64_t(value);
}

// What the end of the package says about the directory. The fields are wide enough for ZIP64
// values, which replace those of the ordinary end record when readZip64 runs; endOffset keeps
// pointing at the ordinary end record.
struct Envelope {
    std::int64_t endOffset = 0;
    std::uint64_t entries = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;
    // After any ZIP64 record: disk numbers and the entries on this disk.
    std::uint64_t entriesOnDisk = 0;
    std::uint32_t disk = 0;
    std::uint32_t directoryDisk = 0;
};

std::int64_t findEndRecord(const ByteView &bytes)
{
    const std::int64_t length = bytes.size();
    // The record can start no earlier than its own 22 bytes plus the longest comment, 65535 bytes,
    // before the end, so at most the last 65557 bytes are searched.
    const std::int64_t last =
        std::max<std::int64_t>(0, length - (kEndRecordBytes + kLongestComment));
    // Goes backwards from the last place the record fits. A signature alone is not enough, since a
    // comment may contain the same four bytes: the record and its comment must reach exactly to
    // the end. In a 1000-byte package with a 10-byte comment the match is at 968, because 968 + 22
    // + 10 = 1000.
    for (std::int64_t offset = length - kEndRecordBytes; offset >= last; --offset) {
        if (bytes.u32(offset) == kEndSignature &&
            offset + kEndRecordBytes + bytes.u16(offset + 20) == length)
            return offset;
    }
    rejectZip(u"This Office package has no valid ZIP directory.");
}

// Follows the 20-byte locator directly before the end record to the ZIP64 end record and takes the
// directory's bounds from there. Called only when a field of the ordinary record holds its
// sentinel.
void readZip64(const ByteView &bytes, Envelope &envelope, const OfficeLimits &limits)
{
    const std::int64_t locator = envelope.endOffset - 20;
    if (locator < 0 || bytes.u32(locator) != kZip64LocatorSignature)
        rejectZip(u"This Office package has an invalid ZIP64 directory.");
    const std::uint64_t record = bytes.u64(locator + 8);
    // The fixed part of the record is 56 bytes, so this check covers the reads below, the last of
    // which ends at byte 56. Testing the size first keeps the subtraction from going negative and
    // turning into a huge unsigned number.
    if (bytes.size() < 56 || record > std::uint64_t(bytes.size() - 56) ||
        bytes.u32(std::int64_t(record)) != kZip64EndSignature)
        rejectZip(u"This Office package has an invalid ZIP64 directory.");
    const auto at = std::int64_t(record);
    const std::uint64_t entries = bytes.u64(at + 32);
    const std::uint64_t entriesOnDisk = bytes.u64(at + 24);
    const std::uint64_t directorySize = bytes.u64(at + 40);
    const std::uint64_t directoryOffset = bytes.u64(at + 48);
    if (entries > std::uint64_t(limits.maxEntries) || entries != entriesOnDisk ||
        directorySize > std::uint64_t(limits.maxDirectoryBytes) || directoryOffset > record)
        rejectZip(u"This Office package has an oversized ZIP64 directory.");
    // All values are replaced, even when only one ordinary field held a sentinel. The disk numbers
    // are not judged here; readCentralRecords does that at its end.
    envelope.entries = entries;
    envelope.entriesOnDisk = entriesOnDisk;
    envelope.directorySize = directorySize;
    envelope.directoryOffset = directoryOffset;
    envelope.disk = bytes.u32(at + 16);
    envelope.directoryDisk = bytes.u32(at + 20);
}

// Looks only at the end of the bytes and the bounds they declare, so a hostile archive is
// refused before its directory is walked.
Envelope preflightEnvelope(const ByteView &bytes, const OfficeLimits &limits)
{
    if (bytes.size() < kEndRecordBytes || bytes.size() > limits.maxPackageBytes)
        rejectZip(u"This Office package has an invalid size.");
    Envelope envelope;
    envelope.endOffset = findEndRecord(bytes);
    const std::int64_t end = envelope.endOffset;
    envelope.disk = bytes.u16(end + 4);
    envelope.directoryDisk = bytes.u16(end + 6);
    envelope.entriesOnDisk = bytes.u16(end + 8);
    envelope.entries = bytes.u16(end + 10);
    envelope.directorySize = bytes.u32(end + 12);
    envelope.directoryOffset = bytes.u32(end + 16);
    // Tested before any ZIP64 record is read, so these are still the 16-bit values of the ordinary
    // record.
    if (envelope.disk != 0 || envelope.directoryDisk != 0 ||
        envelope.entriesOnDisk != envelope.entries)
        rejectZip(u"Multi-volume Office packages are unsupported.");
    // An all-ones field means that the value did not fit and stands in the ZIP64 record: 0xFFFF
    // for the 16-bit count, 0xFFFFFFFF for the 32-bit size and offset.
    if (envelope.entries == 0xFFFF || envelope.directorySize == 0xFFFFFFFF ||
        envelope.directoryOffset == 0xFFFFFFFF)
        readZip64(bytes, envelope, limits);
    const auto length = std::uint64_t(bytes.size());
    // The order matters: once the offset is within the package and the size within the remainder,
    // the final sum cannot wrap. That last test makes the directory end at or before the end
    // record, whichever record its bounds came from.
    if (envelope.entries > std::uint64_t(limits.maxEntries) ||
        envelope.directorySize > std::uint64_t(limits.maxDirectoryBytes) ||
        envelope.directoryOffset > length ||
        envelope.directorySize > length - envelope.directoryOffset ||
        envelope.directoryOffset + envelope.directorySize > std::uint64_t(envelope.endOffset))
        rejectZip(u"This Office package has an oversized ZIP directory.");
    return envelope;
}

// Applies the ZIP64 extended-information field (tag 1) of a central header: each field that
// holds its sentinel takes the next eight (disk: four) bytes, in the fixed order.
void applyCentralZip64(const ByteView &bytes, std::int64_t extra, std::int64_t extraEnd,
                       OfficeZipEntry &entry, std::uint32_t compressed, std::uint32_t uncompressed,
                       std::uint32_t offset, std::uint16_t disk)
{
    // Walks the extra fields, each a two-byte tag and a two-byte length followed by that many
    // bytes. Without a field of tag 1 the entry keeps its 32-bit values, sentinels included.
    while (extra + 4 <= extraEnd) {
        const std::uint16_t tag = bytes.u16(extra);
        const std::uint16_t length = bytes.u16(extra + 2);
        const std::int64_t body = extra + 4;
        // A field that claims more than the extra area holds is clipped, so that the reads below
        // stay inside the area and a value cut short is refused.
        const std::int64_t bodyEnd = std::min(body + length, extraEnd);
        if (tag == 0x0001) {
            std::int64_t cursor = body;
            const auto take64 = [&](std::int64_t &field) {
                if (cursor + 8 > bodyEnd)
                    rejectZip(u"This Office package has an invalid directory.");
                field = asSigned(bytes.u64(cursor));
                cursor += 8;
            };
            // Values are present only for fields holding a sentinel, so the cursor moves only for
            // those. With uncompressed and offset at 0xFFFFFFFF and compressed at 500, the first
            // eight bytes are the uncompressed size, the next eight the offset, and compressed
            // stays 500.
            if (uncompressed == 0xFFFFFFFF)
                take64(entry.uncompressedSize);
            if (compressed == 0xFFFFFFFF)
                take64(entry.compressedSize);
            if (offset == 0xFFFFFFFF)
                take64(entry.localHeaderOffset);
            if (disk == 0xFFFF) {
                if (cursor + 4 > bodyEnd)
                    rejectZip(u"This Office package has an invalid directory.");
                entry.diskNumberStart = bytes.u32(cursor);
            }
            return;
        }
        extra = body + length;
    }
}

// Walks the directory record by record within the bounds preflightEnvelope has checked; it reads
// the fixed fields without further checks against the package size. The entries keep directory
// order.
std::vector<OfficeZipEntry> readCentralRecords(const ByteView &bytes, const Envelope &envelope,
                                               const OfficeLimits &limits)
{
    std::vector<OfficeZipEntry> entries;
    // The count is the package's own claim, but it has already been held to maxEntries, which
    // bounds this allocation.
    entries.reserve(std::size_t(envelope.entries));
    std::int64_t cursor = std::int64_t(envelope.directoryOffset);
    const std::int64_t end = cursor + std::int64_t(envelope.directorySize);
    // The walk ends at the first bytes that are not a central record. Whether it ended too early
    // or ran too long shows in the count comparison after the loop.
    while (cursor + kCentralHeaderBytes <= end && bytes.u32(cursor) == kCentralSignature) {
        if (std::int64_t(entries.size()) >= limits.maxEntries)
            rejectZip(u"This Office package has an invalid directory.");
        const std::uint16_t nameLength = bytes.u16(cursor + 28);
        const std::uint16_t extraLength = bytes.u16(cursor + 30);
        const std::uint16_t commentLength = bytes.u16(cursor + 32);
        const std::int64_t next =
            cursor + kCentralHeaderBytes + nameLength + extraLength + commentLength;
        // Checked before the name and extra field are read, since their lengths come from the
        // record itself.
        if (next > end)
            rejectZip(u"This Office package has an invalid directory.");
        OfficeZipEntry entry;
        entry.versionMadeBy = bytes.u16(cursor + 4);
        entry.flags = bytes.u16(cursor + 8);
        entry.method = bytes.u16(cursor + 10);
        entry.crc32 = bytes.u32(cursor + 16);
        const std::uint32_t compressed = bytes.u32(cursor + 20);
        const std::uint32_t uncompressed = bytes.u32(cursor + 24);
        const std::uint16_t disk = bytes.u16(cursor + 34);
        const std::uint32_t offset = bytes.u32(cursor + 42);
        entry.compressedSize = compressed;
        entry.uncompressedSize = uncompressed;
        entry.localHeaderOffset = offset;
        entry.diskNumberStart = disk;
        entry.externalAttributes = bytes.u32(cursor + 38);
        const std::int64_t nameAt = cursor + kCentralHeaderBytes;
        // Decoded as UTF-8 whatever the entry's flags say. Malformed sequences become replacement
        // characters, so two different malformed names can turn equal and then count as duplicates
        // in checkName.
        entry.name = QString::fromUtf8(bytes.at(nameAt), nameLength);
        // The raw 32-bit values go along because they tell which fields hold a sentinel; the
        // entry's own fields are overwritten where they do.
        applyCentralZip64(bytes, nameAt + nameLength, nameAt + nameLength + extraLength, entry,
                          compressed, uncompressed, offset, disk);
        entries.push_back(std::move(entry));
        cursor = next;
    }
    // The disk numbers are tested again because a ZIP64 record may have replaced the ones
    // preflightEnvelope looked at.
    if (std::uint64_t(entries.size()) != envelope.entries ||
        envelope.entries != envelope.entriesOnDisk || envelope.disk != 0 ||
        envelope.directoryDisk != 0)
        rejectZip(u"This Office package has an invalid directory.");
    return entries;
}

// Refuses empty and absolute names, names with a ".." segment, and repeats. Backslashes count as
// slashes, so "a\b" and "a/b" are the same name here, but only the local copy is changed and
// entry.name keeps its spelling. The comparison is case-sensitive.
void checkName(const OfficeZipEntry &entry, QSet<QString> &seen)
{
    QString name = entry.name;
    name.replace(u'\\', u'/');
    bool unsafe = name.isEmpty() || name.startsWith(u'/');
    for (const QStringView segment : QStringView(name).split(u'/'))
        unsafe = unsafe || segment == u"..";
    if (unsafe || seen.contains(name))
        rejectZip(u"This Office package has unsafe file entries.");
    seen.insert(std::move(name));
}

// Reads the entry's local header; with flag bit 3 its sizes come from the data descriptor that
// follows the data (with or without its signature). False when no local header is there.
bool readLocalHeader(const ByteView &bytes, OfficeZipEntry &entry)
{
    const std::int64_t at = entry.localHeaderOffset;
    if (!bytes.holds(at, kLocalHeaderBytes) || bytes.u32(at) != kLocalSignature)
        return false;
    entry.localFlags = bytes.u16(at + 6);
    const std::uint32_t compressed = bytes.u32(at + 18);
    const std::uint32_t uncompressed = bytes.u32(at + 22);
    const std::uint16_t nameLength = bytes.u16(at + 26);
    const std::uint16_t extraLength = bytes.u16(at + 28);
    // The data starts after the local name and extra field, whose lengths may differ from those in
    // the central record, so the position has to come from this header.
    entry.dataOffset = at + kLocalHeaderBytes + nameLength + extraLength;
    entry.localCompressedSize = compressed;
    entry.localUncompressedSize = uncompressed;
    if (!bytes.holds(at, kLocalHeaderBytes + nameLength + extraLength))
        return false;
    if (compressed == 0xFFFFFFFF || uncompressed == 0xFFFFFFFF) {
        std::int64_t extra = at + kLocalHeaderBytes + nameLength;
        const std::int64_t extraEnd = extra + extraLength;
        while (extra + 4 <= extraEnd) {
            const std::uint16_t tag = bytes.u16(extra);
            const std::uint16_t length = bytes.u16(extra + 2);
            // The local ZIP64 field has the uncompressed size first and the compressed size
            // second. It is used only when it has room for both, 16 bytes, and then replaces both
            // values even if just one held the sentinel.
            if (tag == 0x0001 && length >= 16 && extra + 4 + 16 <= extraEnd) {
                entry.localUncompressedSize = asSigned(bytes.u64(extra + 4));
                entry.localCompressedSize = asSigned(bytes.u64(extra + 12));
                break;
            }
            extra += 4 + length;
        }
    }
    if (entry.localFlags & 0x0008) {
        // The descriptor lies after the data, whose length only the central record knows.
        std::int64_t descriptor = entry.dataOffset + entry.compressedSize;
        if (bytes.holds(descriptor, 4) && bytes.u32(descriptor) == kDescriptorSignature)
            descriptor += 4;
        // Sizes from 0xFFFFFFFF up are taken as eight bytes each. After the optional signature the
        // descriptor is a four-byte CRC and two sizes: 4 + 4 + 4 = 12 bytes, or 4 + 8 + 8 = 20
        // when wide. The uncompressed size therefore lies at 8 or at 12.
        const bool wide =
            entry.compressedSize > 0xFFFFFFFEll || entry.uncompressedSize > 0xFFFFFFFEll;
        if (!bytes.holds(descriptor, wide ? 20 : 12))
            return false;
        entry.localCompressedSize =
            wide ? asSigned(bytes.u64(descriptor + 4)) : bytes.u32(descriptor + 4);
        entry.localUncompressedSize =
            wide ? asSigned(bytes.u64(descriptor + 12)) : bytes.u32(descriptor + 8);
    }
    return true;
}

// Holds each entry to the limits and completes it from its local header. The first entry that
// fails refuses the whole package.
void checkEntries(const ByteView &bytes, std::vector<OfficeZipEntry> &entries,
                  const OfficeLimits &limits)
{
    QSet<QString> seen;
    seen.reserve(qsizetype(entries.size()));
    std::int64_t total = 0;
    for (OfficeZipEntry &entry : entries) {
        checkName(entry, seen);
        // Bits 0 and 6 of the flags mark encryption; methods 0 and 8 are stored and deflated data.
        // A negative size is a 64-bit value that asSigned could not represent. These checks come
        // before readLocalHeader, which uses the central sizes to find and measure the data
        // descriptor.
        if ((entry.flags & 0x0001) || (entry.flags & 0x0040) ||
            (entry.method != 0 && entry.method != 8) || entry.compressedSize < 0 ||
            entry.uncompressedSize < 0 || entry.diskNumberStart != 0)
            rejectZip(u"Encrypted or unsupported Office packages cannot be previewed.");
        // The high byte 3 means Unix, where the upper half of the external attributes is the file
        // mode. A symbolic link has type bits 0xA000: mode 0xA1FF masked with 0xF000 gives 0xA000
        // and is refused.
        const bool madeOnUnix = (entry.versionMadeBy >> 8) == 3;
        if (madeOnUnix && ((entry.externalAttributes >> 16) & 0xF000) == 0xA000)
            rejectZip(u"This Office package contains unsafe entries.");
        if (entry.uncompressedSize > limits.maxUncompressedBytes)
            rejectZip(u"This Office package expands beyond the preview limit.");
        // A compressed size of zero cannot go through the division below, so content that claims
        // to come from nothing is refused here; an empty entry with both sizes zero passes.
        if (entry.uncompressedSize > 0 && entry.compressedSize == 0)
            rejectZip(u"This Office package has invalid compression sizes.");
        // A ratio equal to the limit still passes: 1000 bytes from 10 give 100, which is refused
        // only if the limit is below 100.
        if (entry.compressedSize > 0 &&
            double(entry.uncompressedSize) / double(entry.compressedSize) >
                double(limits.maxCompressionRatio))
            rejectZip(u"This Office package expands beyond the preview limit.");
        // Each size was held to the limit before it is added, and the total is tested after each
        // addition, so the sum never grows past twice the limit.
        total += entry.uncompressedSize;
        if (total > limits.maxUncompressedBytes)
            rejectZip(u"This Office package expands beyond the preview limit.");
        // readLocalHeader has to come first in this condition, since it fills the local fields
        // that the comparisons after it read.
        if (!readLocalHeader(bytes, entry) || entry.localFlags != entry.flags ||
            entry.localCompressedSize != entry.compressedSize ||
            entry.localUncompressedSize != entry.uncompressedSize)
            rejectZip(u"This Office package has inconsistent file entries.");
    }
}

} // namespace

// The entries hold offsets into the package, not its data, so the same bytes are needed again to
// read a part. Throws OfficePackageRejected instead of returning a partial list.
std::vector<OfficeZipEntry> readDirectory(const QByteArray &bytes, const OfficeLimits &limits)
{
    const ByteView view(bytes);
    const Envelope envelope = preflightEnvelope(view, limits);
    std::vector<OfficeZipEntry> entries = readCentralRecords(view, envelope, limits);
    checkEntries(view, entries, limits);
    return entries;
}

QByteArray inflateBounded(const char *data, std::int64_t size, std::int64_t allowedBytes)
{
    if (size == 0)
        return {};
    BoundedInflater inflater(data, size, allowedBytes);
    // The output goes straight into the result, with room for one byte past what is allowed:
    // a stream that lies about its size is caught by that byte, within one input slice.
    QByteArray output(qsizetype(allowedBytes + 1), Qt::Uninitialized);
    for (;;) {
        const std::int64_t produced = inflater.produced();
        const std::int64_t room = std::min<std::int64_t>(allowedBytes + 1 - produced, 1 << 30);
        // The room is at least one byte here, because read() throws once more than allowedBytes
        // has come out. A result of 0 therefore means that the stream has ended, not that the
        // buffer was full.
        if (inflater.read(output.data() + produced, room) == 0)
            break;
    }
    output.truncate(qsizetype(inflater.produced()));
    return output;
}

struct BoundedInflater::Stream {
    // Zero-initialised: null allocator fields make zlib use its own, and avail_in of 0 makes the
    // first read() load a slice.
    z_stream z{};
};

// The compressed data is not copied; read() takes its slices straight from the pointer, so the
// bytes must outlive the inflater. Empty input counts as a stream already ended, and zlib is then
// never initialised.
BoundedInflater::BoundedInflater(const char *data, std::int64_t size, std::int64_t allowedBytes)
    : m_stream(std::make_unique<Stream>()), m_data(data), m_size(size), m_allowed(allowedBytes)
{
    if (size == 0) {
        m_ended = true;
        return;
    }
    // Negative window bits select raw deflate, without zlib header or checksum, which is how ZIP
    // stores its data.
    if (inflateInit2(&m_stream->z, -MAX_WBITS) != Z_OK) {
        m_stream.reset();
        rejectZip(u"This Office file has invalid compressed content.");
    }
}

BoundedInflater::~BoundedInflater()
{
    // inflateEnd must match a successful inflateInit2, which the constructor skips for empty
    // input.
    if (m_stream && m_size != 0)
        inflateEnd(&m_stream->z);
}

// Fills up to room bytes and returns how many were written. It may return fewer than asked when
// the stream ends or the cap below applies, and 0 once the stream has ended. After a refusal the
// buffer may already hold bytes from this call, which are not counted in m_produced.
std::int64_t BoundedInflater::read(char *into, std::int64_t room)
{
    if (m_ended)
        return 0;
    z_stream &stream = m_stream->z;
    // Never more than one byte past what is allowed, so that an overlong stream is caught.
    room = std::min({room, m_allowed + 1 - m_produced, std::int64_t(1) << 30});
    stream.next_out = reinterpret_cast<Bytef *>(into);
    stream.avail_out = uInt(room);
    for (;;) {
        if (stream.avail_in == 0 && !m_last) {
            throwIfViewerParseStopped();
            const std::int64_t slice =
                std::min<std::int64_t>(kInflateSliceBytes, m_size - m_consumed);
            // Set when the final slice is loaded. From then on inflate gets Z_FINISH, and running
            // out of input means that the stream was cut off.
            m_last = m_consumed + slice >= m_size;
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(m_data + m_consumed));
            stream.avail_in = uInt(slice);
            m_consumed += slice;
        }
        const int status = inflate(&stream, m_last ? Z_FINISH : Z_NO_FLUSH);
        // The extra byte decides here: with 100 allowed and 100 produced, the next call has room
        // for one byte. If it is filled, 101 > 100 refuses the stream; if the stream ends first,
        // the call returns 0.
        if (m_produced + (room - std::int64_t(stream.avail_out)) > m_allowed)
            rejectZip(u"This Office file exceeds the content preview limit.");
        if (status == Z_STREAM_END) {
            m_ended = true;
            break;
        }
        // Must precede the status test, because with Z_FINISH zlib reports a full output buffer as
        // Z_BUF_ERROR even though the stream is sound.
        if (stream.avail_out == 0)
            break; // the block is full; the caller comes back for more
        // Z_BUF_ERROR with no input left only means that zlib wants more, so the loop goes round
        // for the next slice, unless the last one is already used up.
        if (status != Z_OK && !(status == Z_BUF_ERROR && stream.avail_in == 0))
            rejectZip(u"This Office file has invalid compressed content.");
        if (stream.avail_in == 0 && m_last)
            rejectZip(
                u"This Office file has invalid compressed content."); // the stream never ended
    }
    const std::int64_t got = room - std::int64_t(stream.avail_out);
    m_produced += got;
    return got;
}

// Each slice continues from the previous value, so the result is the same as for one pass over all
// bytes. Empty input gives 0.
std::uint32_t crc32Of(const QByteArray &bytes)
{
    // In slices, so that a stopped parse does not finish checking a large part first.
    constexpr qsizetype kSliceBytes = 1 << 20;
    uLong crc = crc32_z(0, nullptr, 0);
    for (qsizetype at = 0; at < bytes.size(); at += kSliceBytes) {
        throwIfViewerParseStopped();
        const qsizetype length = std::min(kSliceBytes, bytes.size() - at);
        crc = crc32_z(crc, reinterpret_cast<const Bytef *>(bytes.constData() + at),
                      std::size_t(length));
    }
    return std::uint32_t(crc);
}

} // namespace orvo::officezip
