#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

// Writes ZIP bytes for package tests, with every header field bendable: each optional field, when
// set, replaces the value the writer would have written. Deflated data is real raw DEFLATE.
namespace orvo::test {

struct ZipTestEntry {
    QByteArray name;
    QByteArray data; // uncompressed content
    bool deflate = true;
    std::optional<QByteArray> rawData; // the stored bytes in place of the compressed data

    std::uint16_t versionMadeBy = 20;
    std::uint16_t flags = 0;
    std::optional<std::uint16_t> method;
    std::optional<std::uint32_t> crc32;
    std::optional<std::uint64_t> compressedSize;
    std::optional<std::uint64_t> uncompressedSize;
    std::uint16_t diskNumberStart = 0;
    std::uint32_t externalAttributes = 0;
    std::optional<std::uint32_t> localHeaderOffset;

    std::optional<std::uint16_t> localFlags;
    std::optional<std::uint64_t> localCompressedSize;
    std::optional<std::uint64_t> localUncompressedSize;
    bool writeLocalHeader = true;
    // With flag bit 3: the descriptor after the data, with or without its signature.
    bool dataDescriptor = false;
    bool descriptorSignature = true;
    // Central sizes and offset as 0xFFFFFFFF with a ZIP64 extended-information field.
    bool zip64Fields = false;
};

struct ZipTestArchive {
    std::vector<ZipTestEntry> entries;
    QByteArray comment;
    std::optional<std::uint16_t> commentLength;
    std::uint16_t disk = 0;
    std::uint16_t directoryDisk = 0;
    std::optional<std::uint16_t> entriesOnDisk;
    std::optional<std::uint16_t> totalEntries;
    std::optional<std::uint32_t> directorySize;
    std::optional<std::uint32_t> directoryOffset;
    // Writes the ZIP64 end record and locator, and sentinels in the end record.
    bool zip64End = false;
    std::optional<std::uint64_t> zip64Entries;
    std::optional<std::uint64_t> zip64DirectorySize;
    std::optional<std::uint64_t> zip64DirectoryOffset;
    QByteArray trailing; // after the end record (and its comment)
};

struct ZipTestBytes {
    QByteArray bytes;
    std::vector<std::int64_t> localOffsets;
    std::int64_t directoryOffset = 0;
    std::int64_t endOffset = 0;
};

ZipTestBytes writeZipLayout(const ZipTestArchive &archive);
QByteArray writeZip(const ZipTestArchive &archive);
// The common case: deflated entries with these names and contents.
QByteArray writeZip(const std::vector<std::pair<QByteArray, QByteArray>> &files);

QByteArray rawDeflate(const QByteArray &data, int level = 6);
std::uint32_t zipCrc32(const QByteArray &data);

} // namespace orvo::test
