#include "services/viewer/package/office_package.h"

#include "support/office_zip_writer.h"

#include <gtest/gtest.h>

#include <QFile>

#include <random>

namespace orvo {
namespace {

QByteArray mutationFixture(const char *name)
{
    QFile file(QStringLiteral(ORVO_OFFICE_FIXTURES_DIR "/") + QString::fromUtf8(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// A part that compresses well but within the ratio cap.
QByteArray mutationBody()
{
    QByteArray body("<b>");
    for (int i = 0; i < 400; ++i)
        body += "<c n=\"" + QByteArray::number(i * 7919 % 1000) + "\"/>";
    return body + "</b>";
}

// Bends a few bytes the way a hostile or damaged file would: flipped bits, header fields set
// to their edge values, cut or grown tails.
QByteArray mutatePackage(QByteArray bytes, std::mt19937_64 &rng)
{
    static const quint32 edges[] = {0, 1, 0x7F, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF};
    const int changes = 1 + int(rng() % 4);
    for (int i = 0; i < changes && !bytes.isEmpty(); ++i) {
        const qsizetype at = qsizetype(rng() % quint64(bytes.size()));
        switch (rng() % 5) {
        case 0:
            bytes[at] = char(bytes[at] ^ char(1 << (rng() % 8)));
            break;
        case 1:
            bytes[at] = char(rng());
            break;
        case 2: {
            const quint32 edge = edges[rng() % std::size(edges)];
            const int width = (rng() % 2) ? 2 : 4;
            for (int b = 0; b < width && at + b < bytes.size(); ++b)
                bytes[at + b] = char((edge >> (8 * b)) & 0xFF);
            break;
        }
        case 3:
            bytes.truncate(at);
            break;
        default:
            bytes.insert(at, QByteArray(int(rng() % 16), char(rng())));
            break;
        }
    }
    return bytes;
}

// Everything a reader would do with a package; only refusals may come out.
void exercisePackage(const QByteArray &bytes, const OfficeLimits &limits)
{
    OfficePackage package = OfficePackage::open(bytes, limits);
    for (const OfficeZipEntry &entry : package.directory()) {
        try {
            const QByteArray part = package.read(entry.name);
            ASSERT_EQ(part.size(), entry.uncompressedSize);
            ASSERT_LE(part.size(), limits.maxPartBytes);
            BoundedXmlEvents events(decodeOfficeXmlPart(part), limits.xml);
            while (events.next()) {
            }
        } catch (const OfficePackageRejected &) {
            // A refused part is what the readers see too; the next one is tried.
        }
        ASSERT_LE(package.bytesRead(), limits.maxReadBytes);
        try {
            package.relationshipMaps(entry.name);
        } catch (const OfficePackageRejected &) {
        }
    }
}

TEST(OfficePackageMutation, BentPackagesAreReadOrRefusedWithinTheirCaps)
{
    OfficeLimits tight = pptxLimits;
    tight.maxPartBytes = 4096;
    tight.maxReadBytes = 16384;
    tight.maxUncompressedBytes = 65536;
    const struct {
        QByteArray bytes;
        OfficeLimits limits;
    } seeds[] = {
        {mutationFixture("hello.pptx"), pptxLimits},
        {mutationFixture("totals.xlsx"), tight},
        {test::writeZip(
             {{"_rels/.rels",
               "<Relationships><Relationship Id=\"a\" Target=\"b.xml\"/></Relationships>"},
              {"b.xml", mutationBody()}}),
         tight},
    };
    std::mt19937_64 rng(0x0FF1CE);
    int opened = 0;
    for (const auto &seed : seeds) {
        ASSERT_NO_THROW(exercisePackage(seed.bytes, seed.limits));
        for (int round = 0; round < 1500; ++round) {
            const QByteArray bent = mutatePackage(seed.bytes, rng);
            try {
                exercisePackage(bent, seed.limits);
                ++opened;
            } catch (const OfficePackageRejected &) {
            }
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
    // The bends leave some packages readable, so the reads themselves were exercised.
    EXPECT_GT(opened, 0);
}

} // namespace
} // namespace orvo
