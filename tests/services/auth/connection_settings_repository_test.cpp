/*
 * Checks a repository that keeps a server address and a trusted CA in one compact JSON file, with
 * a ".bak" copy of earlier valid content beside it. The tests plant raw bytes and read them
 * through the repository, or write through it and look at the files on disk. A read answers
 * damaged content with the build's default settings, while a write first moves the old file aside
 * and then puts the new one in place. Failures come from odd directory layouts or from a second
 * repository with an injected file system.
 */
#include "core/build_info.h"
#include "platform/file_system.h"
#include "services/auth/connection_settings_repository.h"
#include "support/async.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// GoogleTest builds a new fixture for each test, so files planted by one test do not reach the
// next.
class ConnectionSettingsTest : public ::testing::Test {
protected:
    QString file() const { return dirs.path(QStringLiteral("data/Orvo/connection.json")); }
    QString backup() const { return file() + QStringLiteral(".bak"); }
    ControlPlaneSettings read() { return test::await(repository.read()); }
    void write(const ControlPlaneSettings &settings) { test::await(repository.write(settings)); }

    // Declared before the repository, so the directories are set up before it is constructed and
    // outlive it.
    test::ScopedAppDirectories dirs;
    LocalConnectionSettingsRepository repository;
    const ControlPlaneSettings defaults{QString::fromUtf8(build::defaultBaseUrl), QString()};
};

TEST_F(ConnectionSettingsTest, TheDefaultEndpointIsThisBuildsPublicAddress)
{
    EXPECT_EQ(LocalConnectionSettingsRepository::defaultEndpoint(), defaults);
    // The check above would hold for whatever address the build carries; this literal pins the
    // address itself.
    EXPECT_EQ(defaults.baseUrl, QStringLiteral("https://orvo.invalid"));
}

TEST_F(ConnectionSettingsTest, AnythingButValidSettingsReadsAsTheDefaultEndpoint)
{
    struct Case {
        const char *name;
        std::optional<QByteArray> content; // none: no file
        ControlPlaneSettings expected;
    };
    // A null CA counts as an empty one and the unknown key "x" is ignored, but a CA of another
    // type rejects the whole file, its good base URL included. An empty object is valid and gives
    // two empty strings, not the default.
    const Case cases[] = {
        {"no file", std::nullopt, defaults},
        {"a base URL that is a number", R"({"baseUrl":5})", defaults},
        {"a CA that is not a string",
         R"({"baseUrl":"https://a.example","trustedCaPem":null,"x":1})",
         ControlPlaneSettings{QStringLiteral("https://a.example"), QString()}},
        {"CA of another type", R"({"baseUrl":"https://a.example","trustedCaPem":[]})", defaults},
        {"empty object", "{}", ControlPlaneSettings{}},
        {"not JSON", "{\"baseUrl\":", defaults},
        {"not an object", R"(["https://a.example"])", defaults},
        {"not UTF-8", "{\"baseUrl\":\"https://a\xff.example\"}", defaults},
        {"valid", R"({"baseUrl":"https://a.example:8443/team","trustedCaPem":"PEM"})",
         ControlPlaneSettings{QStringLiteral("https://a.example:8443/team"),
                              QStringLiteral("PEM")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so each starts by clearing what the previous one left.
        QFile::remove(file());
        if (c.content)
            test::writeFile(file(), *c.content);
        EXPECT_EQ(read(), c.expected);
        // Reading leaves a damaged file as it is.
        if (c.content) {
            EXPECT_EQ(test::readFile(file()), *c.content);
        }
    }
    // The ".bak" copy is never consulted.
    QFile::remove(file());
    // The backup is valid and names another server, so b.example would show up if a read fell back
    // to it.
    test::writeFile(backup(), R"({"baseUrl":"https://b.example","trustedCaPem":""})");
    EXPECT_EQ(read(), defaults);
}

TEST_F(ConnectionSettingsTest, AFileThatCannotBeReadGivesTheDefaultEndpoint)
{
    // The path exists but cannot be opened as a file, which is a different failure from the
    // missing file tested above.
    QDir().mkpath(file()); // a directory where the file should be
    EXPECT_EQ(read(), defaults);
}

TEST_F(ConnectionSettingsTest, TheLegacyAddressIsReplacedWithItsTrustedAuthority)
{
    struct Case {
        const char *baseUrl;
        bool migrated;
    };
    // Letter case, outer spaces, trailing slashes and an explicit port 443 do not matter for the
    // match. Another port, scheme, path or host keeps the stored settings, and an empty address
    // stays empty.
    const Case cases[] = {
        {"https://10.42.0.1", true},      {"HTTPS://10.42.0.1:443/", true},
        {" https://10.42.0.1/// ", true}, {"https://10.42.0.1:8443", false},
        {"http://10.42.0.1", false},      {"https://10.42.0.1/api", false},
        {"https://10.42.0.2", false},     {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.baseUrl);
        const ControlPlaneSettings stored{QString::fromUtf8(c.baseUrl), QStringLiteral("PEM")};
        write(stored);
        // Whole settings are compared, so a migrated entry must also have lost its "PEM".
        EXPECT_EQ(read(), c.migrated ? defaults : stored);
    }
}

TEST_F(ConnectionSettingsTest, WritingKeepsThePreviousValidSettingsAsBackup)
{
    QFile::remove(dirs.path(QStringLiteral("data/Orvo")));
    write(ControlPlaneSettings{QStringLiteral("https://a.example"), QStringLiteral("PEM")});
    // Compared byte by byte, so the key order and the absence of spaces belong to the stored
    // format.
    EXPECT_EQ(test::readFile(file()),
              QByteArray(R"({"baseUrl":"https://a.example","trustedCaPem":"PEM"})"));
    EXPECT_FALSE(QFile::exists(backup()));

    write(ControlPlaneSettings{QStringLiteral("https://b.example"), QString()});
    EXPECT_EQ(test::readFile(backup()),
              QByteArray(R"({"baseUrl":"https://a.example","trustedCaPem":"PEM"})"));
    EXPECT_EQ(read(), (ControlPlaneSettings{QStringLiteral("https://b.example"), QString()}));

    // Invalid content is deleted and the older ".bak" stays.
    test::writeFile(file(), "{broken");
    write(ControlPlaneSettings{QStringLiteral("https://c.example"), QString()});
    EXPECT_EQ(test::readFile(backup()),
              QByteArray(R"({"baseUrl":"https://a.example","trustedCaPem":"PEM"})"));
    EXPECT_EQ(read().baseUrl, QStringLiteral("https://c.example"));
    EXPECT_FALSE(QFile::exists(file() + QStringLiteral(".tmp")));
}

TEST_F(ConnectionSettingsTest, AFailedRenameRestoresThePreviousFileAndFails)
{
    write(ControlPlaneSettings{QStringLiteral("https://a.example"), QString()});
    auto faulty = std::make_shared<FaultInjectingFileSystem>();
    // It works on the same directories as the fixture's repository, so read() below sees what the
    // failed write left on disk.
    LocalConnectionSettingsRepository failing(faulty);
    // The first rename moves the file to ".bak", the second would put the new content in place.
    faulty->failAt(FileOperation::rename, 2);
    EXPECT_THROW(test::await(failing.write(
                     ControlPlaneSettings{QStringLiteral("https://b.example"), QString()})),
                 FileSystemError);
    // The first rename had already taken the file away, so this address can be read only because
    // the write moved it back.
    EXPECT_EQ(read().baseUrl, QStringLiteral("https://a.example"));
    EXPECT_FALSE(QFile::exists(file() + QStringLiteral(".tmp")));
}

TEST_F(ConnectionSettingsTest, ADataDirectoryThatCannotBeCreatedFailsTheRead)
{
    QDir(dirs.path(QStringLiteral("data"))).removeRecursively();
    // A regular file now has the directory's name, so nothing can be created below it. This error
    // reaches the caller instead of turning into the default settings.
    test::writeFile(dirs.path(QStringLiteral("data")), "a file, not a directory");
    EXPECT_THROW(read(), FileSystemError);
}

} // namespace
} // namespace orvo
