/*
 * Checks what OfficePackage accepts, refuses and reads, using ZIP archives built in memory with
 * one detail bent at a time, plus a few fixture files. Opening judges the end record, the
 * directory and the local headers from their declared values; the content of a part is judged only
 * when it is read. The outcome helpers turn a refusal into its sentence, so tables can pair a
 * label with the exact text expected. Later tests cover relationship maps, target resolution and
 * forbidden part names, and the last one runs the whole path on fixtures.
 */
#include "services/viewer/package/office_package.h"

#include "support/office_zip_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace orvo {
namespace {

using test::writeZip;
using test::ZipTestArchive;
using test::ZipTestEntry;

// The refusal sentence of opening `bytes`, or "opened" when the package opens.
QString packageOpenOutcome(const QByteArray &bytes, const OfficeLimits &limits = docxLimits)
{
    try {
        OfficePackage::open(bytes, limits);
        return QStringLiteral("opened");
    } catch (const OfficePackageRejected &rejected) {
        // Only a refusal becomes text. Another exception type leaves the helper and fails the test
        // that called it.
        return rejected.message();
    }
}

// Takes the package by reference, so calls in a row draw on the same read budget and a test can go
// on using the package after a refusal.
QString packageReadOutcome(OfficePackage &package, const QString &name)
{
    try {
        package.read(name);
        return QStringLiteral("read");
    } catch (const OfficePackageRejected &rejected) {
        return rejected.message();
    }
}

// A well-formed entry to start from. Tests then change single fields, so that a refusal can be
// traced to that one change.
ZipTestEntry packageEntry(const QByteArray &name, const QByteArray &data = "<a/>")
{
    ZipTestEntry entry;
    entry.name = name;
    entry.data = data;
    return entry;
}

ZipTestArchive packageOf(std::vector<ZipTestEntry> entries)
{
    ZipTestArchive archive;
    archive.entries = std::move(entries);
    return archive;
}

// Caps small enough to be hit one at a time: a part of 601 bytes passes the 1000 allowed at
// opening but not the 600 for one part, and reads of 400 bytes run out at the third, past 900.
OfficeLimits smallPackageLimits()
{
    OfficeLimits limits = docxLimits;
    limits.maxPackageBytes = 4096;
    limits.maxEntries = 4;
    limits.maxUncompressedBytes = 1000;
    limits.maxPartBytes = 600;
    limits.maxReadBytes = 900;
    return limits;
}

// The outcome is a refusal sentence or "opened", as packageOpenOutcome returns it.
struct PackageEntriesCase {
    const char *label;
    std::vector<ZipTestEntry> entries;
    const char *outcome;
};

void expectPackageEntriesOutcomes(const std::vector<PackageEntriesCase> &cases,
                                  const OfficeLimits &limits = docxLimits)
{
    for (const PackageEntriesCase &c : cases)
        EXPECT_EQ(packageOpenOutcome(writeZip(packageOf(c.entries)), limits),
                  QString::fromUtf8(c.outcome))
            << c.label;
}

TEST(OfficePackageEnvelope, EndRecordOnlyOpensEmpty)
{
    const QByteArray bytes = writeZip(ZipTestArchive{});
    // A ZIP end record without a comment is 22 bytes, the smallest archive there can be. It opens
    // as a package with no parts.
    ASSERT_EQ(bytes.size(), 22);
    const OfficePackage package = OfficePackage::open(bytes, docxLimits);
    EXPECT_TRUE(package.directory().empty());
    EXPECT_FALSE(package.has(QStringLiteral("word/document.xml")));
}

TEST(OfficePackageEnvelope, RefusesBadEnvelopes)
{
    // Three comment bytes with a declared length of 2: the record then ends one byte before the
    // file does.
    ZipTestArchive shortComment;
    shortComment.comment = "abc";
    shortComment.commentLength = 2;
    ZipTestArchive trailingBytes;
    trailingBytes.trailing = "x";
    ZipTestArchive withComment;
    withComment.comment = "a package comment";
    ZipTestArchive otherDisk;
    otherDisk.disk = 1;
    ZipTestArchive directoryOnOtherDisk;
    directoryOnOtherDisk.directoryDisk = 1;
    // The directory holds one entry, but the count for this disk says 0, which means the rest
    // would be on another volume.
    ZipTestArchive splitEntries = packageOf({packageEntry("a.xml")});
    splitEntries.entriesOnDisk = 0;
    ZipTestArchive oversizedDirectory = packageOf({packageEntry("a.xml")});
    oversizedDirectory.directorySize = 5000;
    // 4000 is below the 4096 byte package cap but far past the end of this one-entry archive, so
    // the offset has to be checked against the real size.
    ZipTestArchive directoryPastEnd = packageOf({packageEntry("a.xml")});
    directoryPastEnd.directoryOffset = 4000;
    // Five entries against a maxEntries of 4.
    ZipTestArchive tooManyEntries;
    for (int i = 0; i < 5; ++i)
        tooManyEntries.entries.push_back(packageEntry("p" + QByteArray::number(i)));
    // Both counts are raised together; if only the total were, the package would be refused as
    // split over disks before the missing record was noticed.
    ZipTestArchive fewerRecords = packageOf({packageEntry("a.xml")});
    fewerRecords.totalEntries = 2;
    fewerRecords.entriesOnDisk = 2;

    // The first two rows sit outside the size range: 21 bytes is one less than an end record, and
    // 22 + 4096 = 4118 is above the cap of 4096. With 22 zero bytes the size passes and the
    // missing signature is what refuses.
    const struct {
        const char *label;
        QByteArray bytes;
        const char *outcome;
    } cases[] = {
        {"21 bytes", QByteArray(21, 0), "This Office package has an invalid size."},
        {"past maxPackageBytes", writeZip(ZipTestArchive{}) + QByteArray(4096, 0),
         "This Office package has an invalid size."},
        {"22 bytes without signature", QByteArray(22, 0),
         "This Office package has no valid ZIP directory."},
        {"comment short of the end", writeZip(shortComment),
         "This Office package has no valid ZIP directory."},
        {"bytes after the end record", writeZip(trailingBytes),
         "This Office package has no valid ZIP directory."},
        {"comment to the last byte", writeZip(withComment), "opened"},
        {"other disk", writeZip(otherDisk), "Multi-volume Office packages are unsupported."},
        {"directory on other disk", writeZip(directoryOnOtherDisk),
         "Multi-volume Office packages are unsupported."},
        {"entries split over disks", writeZip(splitEntries),
         "Multi-volume Office packages are unsupported."},
        {"directory larger than the package", writeZip(oversizedDirectory),
         "This Office package has an oversized ZIP directory."},
        {"directory past the end", writeZip(directoryPastEnd),
         "This Office package has an oversized ZIP directory."},
        {"more entries than allowed", writeZip(tooManyEntries),
         "This Office package has an oversized ZIP directory."},
        {"fewer records than declared", writeZip(fewerRecords),
         "This Office package has an invalid directory."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(packageOpenOutcome(c.bytes, smallPackageLimits()), QString::fromUtf8(c.outcome))
            << c.label;
}

TEST(OfficePackageEnvelope, Zip64Records)
{
    // The archive the other ZIP64 cases are copied from, each with one value changed. It has both
    // the ZIP64 end record and ZIP64 fields on its entry.
    ZipTestArchive valid = packageOf({packageEntry("a.xml", "<zip64/>")});
    valid.zip64End = true;
    valid.entries[0].zip64Fields = true;
    // In ZIP, a count of 0xFFFF says that the real one is in the ZIP64 record. None is written
    // here, so there is nothing to follow.
    ZipTestArchive noLocator = packageOf({packageEntry("a.xml")});
    noLocator.totalEntries = 0xFFFF;
    noLocator.entriesOnDisk = 0xFFFF;
    // Five entries against a cap of 4: the caps hold for the values in the ZIP64 record as they do
    // for the plain end record.
    ZipTestArchive tooManyEntries = valid;
    tooManyEntries.zip64Entries = 5;
    ZipTestArchive hugeDirectory = valid;
    hugeDirectory.zip64DirectorySize = 5 * 1024 * 1024;
    // An offset of 1 MiB, far beyond the end of this small archive.
    ZipTestArchive directoryAfterRecord = valid;
    directoryAfterRecord.zip64DirectoryOffset = 1u << 20;

    EXPECT_EQ(packageOpenOutcome(writeZip(valid), smallPackageLimits()), u"opened");
    // Opening alone would not show that the entry's ZIP64 sizes and offset were understood, so the
    // part is read back as well.
    const QByteArray validBytes = writeZip(valid);
    OfficePackage package = OfficePackage::open(validBytes, smallPackageLimits());
    EXPECT_EQ(package.read(QStringLiteral("a.xml")), QByteArray("<zip64/>"));
    EXPECT_EQ(packageOpenOutcome(writeZip(noLocator), smallPackageLimits()),
              u"This Office package has an invalid ZIP64 directory.");
    EXPECT_EQ(packageOpenOutcome(writeZip(tooManyEntries), smallPackageLimits()),
              u"This Office package has an oversized ZIP64 directory.");
    EXPECT_EQ(packageOpenOutcome(writeZip(hugeDirectory), smallPackageLimits()),
              u"This Office package has an oversized ZIP64 directory.");
    EXPECT_EQ(packageOpenOutcome(writeZip(directoryAfterRecord), smallPackageLimits()),
              u"This Office package has an oversized ZIP64 directory.");
}

TEST(OfficePackageEntries, NamesAndKinds)
{
    // The high byte of versionMadeBy names the system that made the entry, 3 being Unix. Only then
    // are the upper 16 bits of the attributes a Unix mode; 0xA1FF is a symbolic link.
    ZipTestEntry symlink = packageEntry("word/link.xml");
    symlink.versionMadeBy = 0x031E;
    symlink.externalAttributes = 0xA1FFu << 16;
    // The same mode bits with host byte 0, MS-DOS, where they carry no file type, so the entry is
    // accepted.
    ZipTestEntry dosSameBits = symlink;
    dosSameBits.versionMadeBy = 0x0014;
    // Still made on Unix, but 0x81A4 is the mode of a regular file: it is the type that refuses,
    // not the host.
    ZipTestEntry unixFile = symlink;
    unixFile.externalAttributes = 0x81A4u << 16;
    // Flag bit 0 marks an encrypted entry and bit 6 strong encryption. Each is set alone, so both
    // have to be looked at.
    ZipTestEntry encrypted = packageEntry("a.xml");
    encrypted.flags = 0x0001;
    ZipTestEntry strong = packageEntry("a.xml");
    strong.flags = 0x0040;
    ZipTestEntry bzip2 = packageEntry("a.xml");
    bzip2.method = 12;
    ZipTestEntry otherDisk = packageEntry("a.xml");
    otherDisk.diskNumberStart = 1;

    // Backslash names meet the same refusals as their slash forms, so word\a.xml counts as a twin
    // of word/a.xml. Only a whole ".." segment climbs: "a/..b" opens because the dots are part of
    // a longer name.
    expectPackageEntriesOutcomes({
        {"slash and backslash twins",
         {packageEntry("word/a.xml"), packageEntry("word\\a.xml")},
         "This Office package has unsafe file entries."},
        {"exact twins",
         {packageEntry("a.xml"), packageEntry("a.xml")},
         "This Office package has unsafe file entries."},
        {"backslash climb",
         {packageEntry("a\\..\\b")},
         "This Office package has unsafe file entries."},
        {"slash climb",
         {packageEntry("word/../b")},
         "This Office package has unsafe file entries."},
        {"absolute", {packageEntry("/word/a.xml")}, "This Office package has unsafe file entries."},
        {"backslash absolute",
         {packageEntry("\\a.xml")},
         "This Office package has unsafe file entries."},
        {"empty name", {packageEntry("")}, "This Office package has unsafe file entries."},
        {"dots inside a segment", {packageEntry("a/..b")}, "opened"},
        {"unix symlink", {symlink}, "This Office package contains unsafe entries."},
        {"symlink bits made on DOS", {dosSameBits}, "opened"},
        {"unix regular file", {unixFile}, "opened"},
        {"encrypted", {encrypted}, "Encrypted or unsupported Office packages cannot be previewed."},
        {"strong encryption",
         {strong},
         "Encrypted or unsupported Office packages cannot be previewed."},
        {"unknown method",
         {bzip2},
         "Encrypted or unsupported Office packages cannot be previewed."},
        {"entry on another disk",
         {otherDisk},
         "Encrypted or unsupported Office packages cannot be previewed."},
    });
}

TEST(OfficePackageEntries, SizesRatiosAndLocalHeaders)
{
    // Declares the given size over a single raw byte, so the number passed in is the ratio. 100 to
    // 1 opens and 101 to 1 is refused. The byte could never inflate to 100, which shows that
    // opening does not inflate anything.
    const auto squeezed = [](int uncompressed) {
        ZipTestEntry entry = packageEntry("big.xml", QByteArray(uncompressed, 'a'));
        entry.rawData = QByteArray(1, 'x');
        return entry;
    };
    // Five bytes out of zero compressed ones: no ratio can be worked out, so this has a sentence
    // of its own.
    ZipTestEntry noCompressedBytes = packageEntry("a.xml", "12345");
    noCompressedBytes.rawData = QByteArray();
    // Stored, so the ratio is 1 to 1 and only the total size can refuse it: 1001 against 1000.
    ZipTestEntry tooLarge = packageEntry("a.xml", QByteArray(1001, 'a'));
    tooLarge.deflate = false;
    // Each half passes alone; together they make 1002, two past the cap. The sum is kept over all
    // entries of the directory.
    ZipTestEntry half = packageEntry("a.xml", QByteArray(501, 'a'));
    half.deflate = false;
    ZipTestEntry otherHalf = half;
    otherHalf.name = "b.xml";
    // From here on the directory record stays right and only the local side is bent. Other ZIP
    // readers may go by the local header, so the two must agree.
    ZipTestEntry localFlags = packageEntry("a.xml");
    localFlags.localFlags = 0x0800;
    ZipTestEntry localSize = packageEntry("a.xml");
    localSize.localUncompressedSize = 99;
    ZipTestEntry localCompressed = packageEntry("a.xml");
    localCompressed.localCompressedSize = 1;
    ZipTestEntry noLocalHeader = packageEntry("a.xml");
    noLocalHeader.writeLocalHeader = false;
    // The whole archive is far shorter than 100000 bytes, so the offset must be checked before a
    // header is read there.
    ZipTestEntry offsetPastEnd = packageEntry("a.xml");
    offsetPastEnd.localHeaderOffset = 100000;
    // Flag bit 3 says that the sizes and checksum follow the data in a descriptor.
    ZipTestEntry descriptor = packageEntry("a.xml", "<described/>");
    descriptor.flags = 0x0008;
    descriptor.dataDescriptor = true;
    // The descriptor's signature is optional in ZIP, so both forms have to be recognised.
    ZipTestEntry bareDescriptor = descriptor;
    bareDescriptor.descriptorSignature = false;
    // The local side says 3 where the content is 12 bytes long. Using a descriptor does not lift
    // the rule that both sides agree.
    ZipTestEntry wrongDescriptor = descriptor;
    wrongDescriptor.localUncompressedSize = 3;

    expectPackageEntriesOutcomes(
        {
            {"100 in 1", {squeezed(100)}, "opened"},
            {"101 in 1", {squeezed(101)}, "This Office package expands beyond the preview limit."},
            {"bytes from nothing",
             {noCompressedBytes},
             "This Office package has invalid compression sizes."},
            {"entry past the cap",
             {tooLarge},
             "This Office package expands beyond the preview limit."},
            {"sum past the cap",
             {half, otherHalf},
             "This Office package expands beyond the preview limit."},
            {"local flags differ",
             {localFlags},
             "This Office package has inconsistent file entries."},
            {"local size differs",
             {localSize},
             "This Office package has inconsistent file entries."},
            {"local compressed size differs",
             {localCompressed},
             "This Office package has inconsistent file entries."},
            {"no local header",
             {noLocalHeader},
             "This Office package has inconsistent file entries."},
            {"local header past the end",
             {offsetPastEnd},
             "This Office package has inconsistent file entries."},
            {"data descriptor", {descriptor}, "opened"},
            {"data descriptor without signature", {bareDescriptor}, "opened"},
            {"data descriptor differs",
             {wrongDescriptor},
             "This Office package has inconsistent file entries."},
        },
        smallPackageLimits());
}

TEST(OfficePackageRead, ReadsStoredDeflatedAndDescribedParts)
{
    // One part for each way content can be laid out: stored, deflated, and deflated with a
    // descriptor after it.
    ZipTestEntry stored = packageEntry("stored.xml", "<stored/>");
    stored.deflate = false;
    ZipTestEntry described = packageEntry("word/described.xml", "<described/>");
    described.flags = 0x0008;
    described.dataDescriptor = true;
    OfficePackage package = OfficePackage::open(
        writeZip(
            packageOf({stored, packageEntry("word/document.xml", "<w:document/>"), described})),
        docxLimits);
    EXPECT_EQ(package.read(QStringLiteral("stored.xml")), QByteArray("<stored/>"));
    EXPECT_EQ(package.read(QStringLiteral("word/document.xml")), QByteArray("<w:document/>"));
    EXPECT_EQ(package.read(QStringLiteral("word/described.xml")), QByteArray("<described/>"));
    EXPECT_EQ(package.memberSize(QStringLiteral("word/document.xml")), 13);
    // Asking for the size of a missing part gives nullopt, while reading one is refused with an
    // exception.
    EXPECT_EQ(package.memberSize(QStringLiteral("word/missing.xml")), std::nullopt);
    // Counts the bytes handed out after inflating, 9 + 13 + 12 = 34. The memberSize calls above
    // add nothing.
    EXPECT_EQ(package.bytesRead(), 9 + 13 + 12);
}

TEST(OfficePackageRead, EveryReadCountsAgainstTheCaps)
{
    OfficePackage package = OfficePackage::open(
        writeZip({{"a.xml", QByteArray(400, 'a')}, {"b.xml", QByteArray(100, 'b')}}),
        smallPackageLimits());
    EXPECT_EQ(package.read(QStringLiteral("a.xml")).size(), 400);
    // Reading the same part again costs its full size again, so a caller that needs a part twice
    // should keep the bytes.
    EXPECT_EQ(package.read(QStringLiteral("a.xml")).size(), 400);
    EXPECT_EQ(package.bytesRead(), 800);
    // 800 + 400 passes maxReadBytes (900); the refusal leaves the package usable.
    EXPECT_EQ(packageReadOutcome(package, QStringLiteral("a.xml")),
              u"This Office file exceeds the content preview limit.");
    // 800 + 100 lands exactly on the cap of 900, which is still allowed. It also shows that the
    // refused read before it was not charged.
    EXPECT_EQ(package.read(QStringLiteral("b.xml")), QByteArray(100, 'b'));
    EXPECT_EQ(package.bytesRead(), 900);
    // The budget is used up, yet a missing part is still reported as missing and not as over the
    // limit.
    EXPECT_EQ(packageReadOutcome(package, QStringLiteral("c.xml")),
              u"This Office file is missing required content.");
}

TEST(OfficePackageRead, RefusesBadData)
{
    const QByteArray text(3000, 'q');
    ZipTestEntry overlong = packageEntry("overlong.xml", QByteArray(5000, 'z'));
    overlong.uncompressedSize = 100;
    // The checksum fits the first 100 bytes, so a reader that just stopped at the declared size
    // would find nothing wrong. The refusal has to come from output going past that size.
    overlong.crc32 = test::zipCrc32(QByteArray(100, 'z'));
    // Stored deflate blocks cut short: inflating to the end would fail, so a refusal for size
    // shows that inflating stopped once the output passed the declared 100 bytes.
    QByteArray cut = test::rawDeflate(text, 0);
    cut.chop(500);
    ZipTestEntry cutOverlong = packageEntry("cut-overlong.xml", text);
    cutOverlong.rawData = cut;
    cutOverlong.uncompressedSize = 100;
    // The same cut data with its true size of 3000 declared. The output never gets too long, so
    // the missing end of the stream is what refuses it.
    ZipTestEntry cutExact = packageEntry("cut-exact.xml", text);
    cutExact.rawData = cut;
    ZipTestEntry badCrc = packageEntry("crc.xml", "<a/>");
    badCrc.crc32 = 0x12345678;
    ZipTestEntry shortOutput = packageEntry("short.xml", "<a/>");
    // Four bytes come out where 8 are declared. The local size is changed too, as the package
    // would otherwise be refused on opening and the read never reached.
    shortOutput.uncompressedSize = 8;
    shortOutput.localUncompressedSize = 8;
    // Stored data is not inflated, so its length needs its own comparison with the declared size:
    // 4 bytes against 3.
    ZipTestEntry storedShort = packageEntry("stored-short.xml", "<a/>");
    storedShort.deflate = false;
    storedShort.uncompressedSize = 3;
    storedShort.localUncompressedSize = 3;
    ZipTestEntry garbage = packageEntry("garbage.xml", "<a/>");
    // The length is given because the bytes are raw data, not text. They start with a block type
    // that deflate reserves, so inflating fails at once.
    garbage.rawData = QByteArray("\xff\xff\xff\xff", 4);
    // Both sides agree on 20000 compressed bytes, so the package opens; the data would run past
    // the end of the archive, which the read notices.
    ZipTestEntry pastEnd = packageEntry("past-end.xml", "<a/>");
    pastEnd.compressedSize = 20000;
    pastEnd.localCompressedSize = 20000;
    // 601 bytes fit the 1000 allowed at opening, so the refusal further down comes from the 600
    // byte cap on one part.
    ZipTestEntry bigPart = packageEntry("big-part.xml", QByteArray(601, 'p'));
    bigPart.deflate = false;

    // All eight entries open together. Their faults lie in the data, which is looked at only when
    // a part is read, so one bad part does not keep the others from being used.
    OfficePackage package =
        OfficePackage::open(writeZip(packageOf({overlong, cutOverlong, cutExact, badCrc,
                                                shortOutput, storedShort, garbage, pastEnd})),
                            docxLimits);
    const struct {
        const char *name;
        const char *outcome;
    } cases[] = {
        {"overlong.xml", "This Office file exceeds the content preview limit."},
        {"cut-overlong.xml", "This Office file exceeds the content preview limit."},
        {"cut-exact.xml", "This Office file has invalid compressed content."},
        {"crc.xml", "This Office file has invalid compressed content."},
        {"short.xml", "This Office file has invalid compressed content."},
        {"stored-short.xml", "This Office file has invalid compressed content."},
        {"garbage.xml", "This Office file has invalid compressed content."},
        {"past-end.xml", "This Office file has inconsistent compressed data."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(packageReadOutcome(package, QString::fromUtf8(c.name)),
                  QString::fromUtf8(c.outcome))
            << c.name;
    // None of the eight refused reads is charged, not even those that had inflated some bytes
    // before failing.
    EXPECT_EQ(package.bytesRead(), 0);

    OfficePackage small = OfficePackage::open(writeZip(packageOf({bigPart})), smallPackageLimits());
    EXPECT_EQ(packageReadOutcome(small, QStringLiteral("big-part.xml")),
              u"This Office file exceeds the content preview limit.");
}

TEST(OfficePackageRelationships, MapsResolvedAndExternalTargets)
{
    // One character over and exactly at the longest external target kept, 2048. The prefix is 20
    // characters long, and the assertion below guards that count.
    const QByteArray longTarget = "https://example.com/" + QByteArray(2049 - 20, 'x');
    const QByteArray keptTarget = "https://example.com/" + QByteArray(2048 - 20, 'y');
    ASSERT_EQ(longTarget.size(), 2049);
    const QByteArray documentRels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rImage\" Target=\"media/a.png\"/>"
        "<Relationship Id=\"rUp\" Target=\"../docProps/core.xml\"/>"
        "<Relationship Id=\"rMissing\" Target=\"media/missing.png\"/>"
        "<Relationship Id=\"rEscape\" Target=\"../../a.xml\"/>"
        "<Relationship Id=\"rScheme\" Target=\"word://media/a.png\"/>"
        "<Relationship Id=\"rLong\" Target=\"" +
        longTarget +
        "\" TargetMode=\"External\"/>"
        "<Relationship Id=\"rKept\" Target=\"" +
        keptTarget +
        "\" TargetMode=\"External\"/>"
        "<Relationship Target=\"media/a.png\"/>"
        "<Relationship Id=\"rTwice\" Target=\"media/a.png\"/>"
        "<Relationship Id=\"rTwice\" Target=\"/word/document.xml\"/>"
        "</Relationships>";
    // The elements and attributes carry a namespace prefix here, while documentRels has none. Both
    // spellings must give the same kind of map.
    const QByteArray rootRels =
        "<r:Relationships xmlns:r=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<r:Relationship r:Id=\"rId1\" r:Target=\"word/document.xml\"/></r:Relationships>";
    OfficePackage package =
        OfficePackage::open(writeZip({{"_rels/.rels", rootRels},
                                      {"word/document.xml", "<w/>"},
                                      {"word/_rels/document.xml.rels", documentRels},
                                      {"word/media/a.png", "png"},
                                      {"docProps/core.xml", "<core/>"}}),
                            docxLimits);

    const OfficeRelationshipMaps maps =
        package.relationshipMaps(QStringLiteral("word/document.xml"));
    // Entries that cannot be used are left out without refusing the rest: a part not in the
    // package, a climb above the root, a target with a scheme, and an entry with no Id. For the Id
    // given twice, the later target wins.
    const QHash<QString, QString> internal{
        {QStringLiteral("rImage"), QStringLiteral("word/media/a.png")},
        {QStringLiteral("rUp"), QStringLiteral("docProps/core.xml")},
        {QStringLiteral("rTwice"), QStringLiteral("word/document.xml")}};
    EXPECT_EQ(maps.internal, internal);
    // External targets are kept as text in a map of their own and never mixed with part names. The
    // one of 2049 characters is dropped, not shortened.
    const QHash<QString, QString> external{
        {QStringLiteral("rKept"), QString::fromUtf8(keptTarget)}};
    EXPECT_EQ(maps.external, external);
    // An empty part name stands for the package itself, whose relationships are in _rels/.rels.
    EXPECT_EQ(
        package.relationships(QString()),
        (QHash<QString, QString>{{QStringLiteral("rId1"), QStringLiteral("word/document.xml")}}));
    // A part without a relationships file has empty maps; that is no refusal.
    EXPECT_TRUE(package.relationshipMaps(QStringLiteral("word/media/a.png")).internal.isEmpty());
}

TEST(OfficePackageRelationships, RefusesBadRelationshipText)
{
    // The package opens in spite of both texts, which are parsed only when the relationships are
    // asked for. In the first, \xc3 starts a two-byte UTF-8 character that \x28 cannot finish. In
    // the second, the DOCTYPE alone is enough, though the rest is well formed.
    OfficePackage package = OfficePackage::open(
        writeZip({{"a.xml", "<a/>"},
                  {"_rels/a.xml.rels", "<Relationships>\xc3\x28</Relationships>"},
                  {"b.xml", "<b/>"},
                  {"_rels/b.xml.rels", "<!DOCTYPE x><Relationships/>"}}),
        docxLimits);
    // Like packageReadOutcome, but for relationships: damaged text is refused, whereas a single
    // unusable entry is only left out.
    const auto outcome = [&](const QString &part) {
        try {
            package.relationshipMaps(part);
            return QStringLiteral("read");
        } catch (const OfficePackageRejected &rejected) {
            return rejected.message();
        }
    };
    EXPECT_EQ(outcome(QStringLiteral("a.xml")),
              u"This Office package contains unsafe or invalid XML.");
    EXPECT_EQ(outcome(QStringLiteral("b.xml")),
              u"This Office package contains unsafe XML declarations.");
}

TEST(OfficePackageTargets, ResolvesOnlySafeTargets)
{
    const struct {
        const char *folder;
        const char *target;
        // The part name from the package root, or nullopt when the target must not be followed.
        std::optional<QString> resolved;
    } cases[] = {
        {"word", "../media/a.png", QStringLiteral("media/a.png")},
        {"", "../a.xml", std::nullopt},
        {"word", "/word/media/a.png", QStringLiteral("word/media/a.png")},
        {"word", "media//./a.png", QStringLiteral("word/media/a.png")},
        {"word", "http://example.com/a.png", std::nullopt},
        {"word", "mailto:someone@example.com", std::nullopt},
        {"word", "//server/a.png", std::nullopt},
        {"word", "media\\a.png", std::nullopt},
        {"word", "..", std::nullopt},
        {"ppt/slides", "../../../a.xml", std::nullopt},
        {"ppt/slides", "../media/image1.png", QStringLiteral("ppt/media/image1.png")},
        {"word", "./", QStringLiteral("word")},
        {"word", "a:b.png", std::nullopt},
        {"word", "1:b.png", QStringLiteral("word/1:b.png")},
    };
    // A target starts from its folder, or from the root after one leading slash. Each ".." drops a
    // segment, and one too many refuses: "../../../a.xml" from "ppt/slides" has two to drop. Empty
    // and "." segments vanish, but a path that ends up at the root, as ".." from "word" does, is
    // refused. "a:b.png" reads as a scheme, while "1:b.png" is a plain name, since a scheme cannot
    // start with a digit.
    for (const auto &c : cases)
        EXPECT_EQ(resolvePackageTarget(QString::fromUtf8(c.folder), QString::fromUtf8(c.target)),
                  c.resolved)
            << c.folder << " " << c.target;
    // Stands outside the table because a C string would end at the null character and the rest of
    // the target would be lost.
    EXPECT_EQ(resolvePackageTarget(QStringLiteral("word"), QStringLiteral("a") + QChar(0) + u'b'),
              std::nullopt);
}

TEST(OfficePackageTargets, ForbiddenParts)
{
    // Case does not matter, as .BIN and VBAPROJECTSIGNATURE show. A folder such as embeddings
    // rules out what lies inside it, so the bare name "ppt/embeddings" is not forbidden.
    const struct {
        const char *name;
        bool forbidden;
    } cases[] = {
        {"word/vbaProject.bin", true},
        {"xl/printerSettings/printerSettings1.BIN", true},
        {"word/activeX/activeX1.xml", true},
        {"ppt/embeddings/oleObject1.xlsx", true},
        {"word/_rels/attachedTemplate.xml", true},
        {"word/VBAPROJECTSIGNATURE.xml", true},
        {"word/document.xml", false},
        {"word/media/image1.png", false},
        {"ppt/embeddings", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isForbiddenOfficePart(QString::fromUtf8(c.name)), c.forbidden) << c.name;
}

// An ASSERT cannot be used in a function that returns a value, so a missing file is recorded as a
// failure and the empty content is returned.
QByteArray officeFixture(const char *name)
{
    const QString path = QStringLiteral(ORVO_OFFICE_FIXTURES_DIR "/") + QString::fromUtf8(name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << path.toStdString();
    return file.readAll();
}

TEST(OfficePackageFixtures, OpensRealPackages)
{
    OfficePackage word = OfficePackage::open(officeFixture("notes.docx"), docxLimits);
    // The root relationships lead to the main document, the first step a reader takes into a
    // package.
    EXPECT_EQ(word.relationships(QString()).value(QStringLiteral("rId1")), u"word/document.xml");
    EXPECT_TRUE(
        word.read(QStringLiteral("word/document.xml")).contains("First paragraph of the fixture."));
    // Looked up by target, so the test does not depend on which Id the fixture gives its styles.
    EXPECT_TRUE(word.relationships(QStringLiteral("word/document.xml"))
                    .values()
                    .contains(QStringLiteral("word/styles.xml")));

    OfficePackage sheet = OfficePackage::open(officeFixture("totals.xlsx"), xlsxLimits);
    const QHash<QString, QString> workbook = sheet.relationships(QStringLiteral("xl/workbook.xml"));
    // The sheet is found by its relationship Id and then read under the resolved name, the same
    // path a reader takes from workbook to cells.
    EXPECT_EQ(workbook.value(QStringLiteral("rId1")), u"xl/worksheets/sheet1.xml");
    EXPECT_EQ(workbook.value(QStringLiteral("rId2")), u"xl/styles.xml");
    EXPECT_TRUE(sheet.read(QStringLiteral("xl/worksheets/sheet1.xml")).contains("<v>1234567</v>"));

    OfficePackage slides = OfficePackage::open(officeFixture("hello.pptx"), pptxLimits);
    const OfficeRelationshipMaps deck =
        slides.relationshipMaps(QStringLiteral("ppt/presentation.xml"));
    // One relationships file gives both maps: the slide is a part of the package and rId9 is a
    // link out of it.
    EXPECT_EQ(deck.internal.value(QStringLiteral("rId2")), u"ppt/slides/slide1.xml");
    EXPECT_EQ(deck.external.value(QStringLiteral("rId9")), u"https://example.com/deck");
    // The image lies outside the slide's own folder, so the name is right only if the target was
    // resolved against ppt/slides and not against the root.
    EXPECT_EQ(
        slides.relationships(QStringLiteral("ppt/slides/slide1.xml")).value(QStringLiteral("rId1")),
        u"ppt/media/image1.png");
    EXPECT_TRUE(slides.read(QStringLiteral("ppt/slides/slide1.xml")).contains("Hello slides"));
}

} // namespace
} // namespace orvo
