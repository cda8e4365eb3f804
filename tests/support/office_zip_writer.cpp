/*
 * Builds a ZIP archive in memory in two passes over the entries: first the local headers and data,
 * then the central directory, followed by the optional ZIP64 records and the end record. The first
 * pass keeps each entry's method, CRC and sizes, so the directory can repeat them without
 * compressing again. Fields go through the little-endian put helpers, and their position in the
 * archive comes only from the order of those calls. Nothing checks that overridden values agree
 * with the bytes, so a contradictory archive is written as asked.
 */
#include "office_zip_writer.h"

#include <zlib.h>

namespace orvo::test {

namespace {

void put16(QByteArray &out, std::uint32_t value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

// Low half first, so 0x04034b50 becomes the bytes 50 4B 03 04, which start with "PK".
void put32(QByteArray &out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void put64(QByteArray &out, std::uint64_t value)
{
    put32(out, std::uint32_t(value));
    put32(out, std::uint32_t(value >> 32));
}

// Saturates instead of dropping the high bits: 0x100000005 gives 0xFFFFFFFF, the ZIP64 sentinel,
// where a plain cast would give 5.
std::uint32_t low32(std::uint64_t value)
{
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(value);
}

} // namespace

QByteArray rawDeflate(const QByteArray &data, int level)
{
    z_stream stream{};
    // Negative window bits make zlib leave out its own header and checksum, because a ZIP entry
    // holds bare DEFLATE data.
    deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The bound is asked for after the level and window are set; it leaves room for the single
    // Z_FINISH call below to end the stream.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

std::uint32_t zipCrc32(const QByteArray &data)
{
    return std::uint32_t(
        crc32_z(0, reinterpret_cast<const Bytef *>(data.constData()), std::size_t(data.size())));
}

ZipTestBytes writeZipLayout(const ZipTestArchive &archive)
{
    ZipTestBytes result;
    QByteArray &out = result.bytes;
    struct Written {
        std::uint16_t method;
        std::uint32_t crc;
        std::uint64_t compressed;
        std::uint64_t uncompressed;
    };
    std::vector<Written> written;
    for (const ZipTestEntry &entry : archive.entries) {
        // rawData replaces the bytes in the file and so the default compressed size; the default
        // CRC and uncompressed size still come from data.
        const QByteArray stored =
            entry.rawData ? *entry.rawData : (entry.deflate ? rawDeflate(entry.data) : entry.data);
        Written w{entry.method.value_or(entry.deflate ? 8 : 0),
                  entry.crc32.value_or(zipCrc32(entry.data)),
                  entry.compressedSize.value_or(std::uint64_t(stored.size())),
                  entry.uncompressedSize.value_or(std::uint64_t(entry.data.size()))};
        written.push_back(w);
        // Recorded even for an entry without a local header, so that this list and written keep
        // the same indexes as the entries. For such an entry it is where its bare bytes start.
        result.localOffsets.push_back(out.size());
        if (!entry.writeLocalHeader) {
            out.append(stored);
            continue;
        }
        const std::uint16_t localFlags = entry.localFlags.value_or(entry.flags);
        const bool descriptor = entry.dataDescriptor;
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, localFlags);
        put16(out, w.method);
        put32(out, 0); // time and date
        // With a descriptor the CRC and sizes follow the data, so zeros stand here. The flag bit
        // announcing that is not set by the writer: the caller puts it in flags or localFlags.
        put32(out, descriptor ? 0 : w.crc);
        put32(out, descriptor ? 0 : low32(entry.localCompressedSize.value_or(w.compressed)));
        put32(out, descriptor ? 0 : low32(entry.localUncompressedSize.value_or(w.uncompressed)));
        put16(out, std::uint32_t(entry.name.size()));
        put16(out, 0);
        out.append(entry.name);
        out.append(stored);
        if (descriptor) {
            if (entry.descriptorSignature)
                put32(out, 0x08074b50);
            put32(out, w.crc);
            put32(out, low32(entry.localCompressedSize.value_or(w.compressed)));
            put32(out, low32(entry.localUncompressedSize.value_or(w.uncompressed)));
        }
    }

    result.directoryOffset = out.size();
    for (std::size_t i = 0; i < archive.entries.size(); ++i) {
        const ZipTestEntry &entry = archive.entries[i];
        const Written &w = written[i];
        const std::uint64_t offset =
            entry.localHeaderOffset.value_or(std::uint32_t(result.localOffsets[i]));
        QByteArray extra;
        if (entry.zip64Fields) {
            put16(extra, 0x0001);
            // Three 8-byte values follow, 24 bytes in all, in the order the format fixes:
            // uncompressed size, compressed size, offset.
            put16(extra, 24);
            put64(extra, w.uncompressed);
            put64(extra, w.compressed);
            put64(extra, offset);
        }
        put32(out, 0x02014b50);
        put16(out, entry.versionMadeBy);
        put16(out, 20);
        put16(out, entry.flags);
        put16(out, w.method);
        put32(out, 0);
        put32(out, w.crc);
        put32(out, entry.zip64Fields ? 0xFFFFFFFFu : low32(w.compressed));
        put32(out, entry.zip64Fields ? 0xFFFFFFFFu : low32(w.uncompressed));
        put16(out, std::uint32_t(entry.name.size()));
        put16(out, std::uint32_t(extra.size()));
        put16(out, 0); // comment
        put16(out, entry.diskNumberStart);
        put16(out, 0); // internal attributes
        put32(out, entry.externalAttributes);
        put32(out, entry.zip64Fields ? 0xFFFFFFFFu : low32(offset));
        out.append(entry.name);
        out.append(extra);
    }
    const std::int64_t directorySize = out.size() - result.directoryOffset;
    const auto count = std::uint64_t(archive.entries.size());

    if (archive.zip64End) {
        const std::int64_t record = out.size();
        put32(out, 0x06064b50);
        // Counts only what follows this field: 2 + 2 + 4 + 4 bytes and four 8-byte values, 44 in
        // all.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, archive.zip64Entries.value_or(count));
        put64(out, archive.zip64DirectorySize.value_or(std::uint64_t(directorySize)));
        put64(out, archive.zip64DirectoryOffset.value_or(std::uint64_t(result.directoryOffset)));
        put32(out, 0x07064b50);
        put32(out, 0);
        // The locator leads back to the start of the ZIP64 end record, which is why that position
        // was kept before writing it.
        put64(out, std::uint64_t(record));
        put32(out, 1);
    }
    // Taken after any ZIP64 records, so with zip64End this is not where the directory ends.
    result.endOffset = out.size();
    put32(out, 0x06054b50);
    put16(out, archive.disk);
    put16(out, archive.directoryDisk);
    // The sentinel is only a default: an explicit entriesOnDisk or totalEntries still wins over
    // it.
    const std::uint16_t entries16 = archive.zip64End ? 0xFFFF : std::uint16_t(count);
    put16(out, archive.entriesOnDisk.value_or(entries16));
    put16(out, archive.totalEntries.value_or(entries16));
    put32(out, archive.directorySize.value_or(archive.zip64End ? 0xFFFFFFFFu
                                                               : std::uint32_t(directorySize)));
    put32(out, archive.directoryOffset.value_or(
                   archive.zip64End ? 0xFFFFFFFFu : std::uint32_t(result.directoryOffset)));
    put16(out, archive.commentLength.value_or(std::uint16_t(archive.comment.size())));
    out.append(archive.comment);
    out.append(archive.trailing);
    return result;
}

QByteArray writeZip(const ZipTestArchive &archive)
{
    return writeZipLayout(archive).bytes;
}

QByteArray writeZip(const std::vector<std::pair<QByteArray, QByteArray>> &files)
{
    ZipTestArchive archive;
    for (const auto &[name, data] : files) {
        ZipTestEntry entry;
        entry.name = name;
        entry.data = data;
        archive.entries.push_back(entry);
    }
    return writeZip(archive);
}

} // namespace orvo::test
