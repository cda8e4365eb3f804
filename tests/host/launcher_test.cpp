#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace orvo::host {
namespace {

// The launcher copied beside a stand-in window program that writes down its arguments and the
// environment it was started with.
TEST(Launcher, StartsTheWindowProgramBesideItWithLargePageMemory)
{
    QTemporaryDir scratch;
    const QDir dir(scratch.path());
    ASSERT_TRUE(QFile::copy(QStringLiteral(ORVO_LAUNCHER), dir.filePath(QStringLiteral("Orvo"))));
    orvo::test::writeFile(dir.filePath(QStringLiteral("OrvoHost")),
                          "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nenv > \"$0.env\"\n");
    QFile::setPermissions(dir.filePath(QStringLiteral("OrvoHost")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const struct {
        const char *name;
        std::optional<QByteArray> own;
        QByteArray tunables;
        QByteArray marker;
    } cases[] = {
        {"no tunables of the user's", std::nullopt,
         "GLIBC_TUNABLES=glibc.malloc.hugetlb=1:glibc.malloc.arena_max=1",
         "ORVO_LARGE_PAGE_MEMORY=-"},
        {"the user's come first", QByteArray("glibc.malloc.check=0"),
         "GLIBC_TUNABLES=glibc.malloc.check=0:glibc.malloc.hugetlb=1:glibc.malloc.arena_max=1",
         "ORVO_LARGE_PAGE_MEMORY==glibc.malloc.check=0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess orvo;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("GLIBC_TUNABLES"));
        environment.remove(QStringLiteral("ORVO_LARGE_PAGE_MEMORY"));
        if (c.own)
            environment.insert(QStringLiteral("GLIBC_TUNABLES"), QString::fromLatin1(*c.own));
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        orvo.setProcessEnvironment(environment);
        orvo.start(dir.filePath(QStringLiteral("Orvo")),
                   {QStringLiteral("--one"), QStringLiteral("two words")});
        ASSERT_TRUE(orvo.waitForFinished(20000));
        EXPECT_EQ(orvo.exitCode(), 0) << orvo.readAllStandardError().constData();
        EXPECT_EQ(orvo::test::readFile(dir.filePath(QStringLiteral("OrvoHost.args"))),
                  "--one\ntwo words\n");
        const QByteArrayList started =
            orvo::test::readFile(dir.filePath(QStringLiteral("OrvoHost.env"))).split('\n');
        EXPECT_TRUE(started.contains(c.tunables));
        EXPECT_TRUE(started.contains(c.marker));
    }
}

TEST(Launcher, WithoutTheWindowProgramItSaysSoAndFails)
{
    QTemporaryDir scratch;
    const QString launcher = QDir(scratch.path()).filePath(QStringLiteral("Orvo"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ORVO_LAUNCHER), launcher));
    QProcess orvo;
    orvo.start(launcher, {});
    ASSERT_TRUE(orvo.waitForFinished(20000));
    EXPECT_EQ(orvo.exitCode(), 127);
    EXPECT_TRUE(orvo.readAllStandardError().startsWith("Orvo could not start "));
}

} // namespace
} // namespace orvo::host
