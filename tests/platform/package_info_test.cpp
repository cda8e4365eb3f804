/*
 * Checks how PackageInfo::readFrom() turns the package-info.json of a folder into a version, a
 * build and two update keys. The tests write the file into a fresh temporary folder, or leave it
 * out, and compare the result. Version and build fall back to the compiled values and the keys to
 * empty text.
 */
#include "platform/package_info.h"

#include "core/build_info.h"

#include "support/temp_dir.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

void writeDescription(const QString &directory, const QByteArray &text)
{
    test::writeFile(directory + QStringLiteral("/package-info.json"), text);
}

TEST(PackageInfo, AMissingOrUnreadableFileGivesTheCompiledVersionAndBuild)
{
    // The empty optional writes no file at all, while "" writes an empty one. "[1]" is valid JSON
    // but not an object.
    for (const std::optional<QByteArray> &text :
         {std::optional<QByteArray>(), std::optional<QByteArray>("not json"),
          std::optional<QByteArray>("[1]"), std::optional<QByteArray>("")}) {
        QTemporaryDir directory;
        if (text)
            writeDescription(directory.path(), *text);
        const PackageInfo info = PackageInfo::readFrom(directory.path());
        EXPECT_EQ(info.version, QString::fromLatin1(build::version));
        EXPECT_EQ(info.build, QString::fromLatin1(build::buildNumber));
        EXPECT_TRUE(info.updateFeedPublicKey.isEmpty());
        EXPECT_TRUE(info.updateArchivePublicKey.isEmpty());
    }
}

TEST(PackageInfo, ValuesAreHandedOnAsWritten)
{
    QTemporaryDir directory;
    // In the raw literal \n is a JSON escape, so the value read ends in a real line break. Neither
    // it nor the leading space may be trimmed.
    writeDescription(directory.path(), R"({
  "version": "2.4.0",
  "build": "12a",
  "update_feed_public_key": " bWFkZSB1cA==\n",
  "update_archive_public_key": "YXJjaGl2ZQ=="
})");
    const PackageInfo info = PackageInfo::readFrom(directory.path());
    EXPECT_EQ(info.version, QStringLiteral("2.4.0"));
    EXPECT_EQ(info.build, QStringLiteral("12a"));
    EXPECT_EQ(info.updateFeedPublicKey, QStringLiteral(" bWFkZSB1cA==\n"));
    EXPECT_EQ(info.updateArchivePublicKey, QStringLiteral("YXJjaGl2ZQ=="));
}

TEST(PackageInfo, AMissingOrMistypedFieldFallsBackAlone)
{
    QTemporaryDir directory;
    // The number and the null are each replaced by their fallback, while the valid build beside
    // them is still used.
    writeDescription(directory.path(),
                     R"({"version": 3, "build": "77", "update_feed_public_key": null})");
    const PackageInfo info = PackageInfo::readFrom(directory.path());
    EXPECT_EQ(info.version, QString::fromLatin1(build::version));
    EXPECT_EQ(info.build, QStringLiteral("77"));
    EXPECT_TRUE(info.updateFeedPublicKey.isEmpty());
}

} // namespace
} // namespace orvo
