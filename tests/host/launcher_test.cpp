#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <optional>

namespace orvo::host {
namespace {

// Copies the launcher into `dir` beside a stand-in window program: a shell script of `body`.
bool placeLauncher(const QDir &dir, const QByteArray &body)
{
    if (!QFile::copy(QStringLiteral(ORVO_LAUNCHER), dir.filePath(QStringLiteral("Orvo"))))
        return false;
    orvo::test::writeFile(dir.filePath(QStringLiteral("OrvoHost")), "#!/bin/sh\n" + body);
    return QFile::setPermissions(dir.filePath(QStringLiteral("OrvoHost")),
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Starts the launcher in `dir` as a fresh start would, with `own` as the user's own glibc settings.
void startLauncher(QProcess &orvo, const QDir &dir, const std::optional<QByteArray> &own,
                   const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("GLIBC_TUNABLES"));
    environment.remove(QStringLiteral("ORVO_LARGE_PAGE_MEMORY"));
    if (own)
        environment.insert(QStringLiteral("GLIBC_TUNABLES"), QString::fromLatin1(*own));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    orvo.setProcessEnvironment(environment);
    orvo.start(dir.filePath(QStringLiteral("Orvo")), arguments);
}

// The launcher copied beside a stand-in window program that writes down its arguments and the
// environment it was started with.
TEST(Launcher, StartsTheWindowProgramBesideItWithLargePageMemory)
{
    QTemporaryDir scratch;
    const QDir dir(scratch.path());
    ASSERT_TRUE(placeLauncher(dir, "printf '%s\\n' \"$@\" > \"$0.args\"\nenv > \"$0.env\"\n"));

    const struct {
        const char *name;
        std::optional<QByteArray> own;
        QByteArray tunables;
        QByteArray marker;
    } cases[] = {
        {"no tunables of the user's", std::nullopt,
         "GLIBC_TUNABLES=glibc.malloc.hugetlb=1:glibc.malloc.trim_threshold=67108864:"
         "glibc.malloc.mmap_threshold=33554432",
         "ORVO_LARGE_PAGE_MEMORY=-"},
        {"the user's come first", QByteArray("glibc.malloc.check=0"),
         "GLIBC_TUNABLES=glibc.malloc.check=0:glibc.malloc.hugetlb=1:"
         "glibc.malloc.trim_threshold=67108864:glibc.malloc.mmap_threshold=33554432",
         "ORVO_LARGE_PAGE_MEMORY==glibc.malloc.check=0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess orvo;
        startLauncher(orvo, dir, c.own, {QStringLiteral("--one"), QStringLiteral("two words")});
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

// What glibc makes of the settings the window program is started with, as its loader lists them:
// a malformed setting would be dropped without a word. Large pages for the main heap, blocks up to
// 32 MiB from it and up to 64 MiB freed kept at its top, and no cap on the arenas (one shared arena
// made the UI thread wait on the workers' lock) unless the user's own settings set one.
TEST(Launcher, TheWindowProgramGetsLargePagesAndAnArenaPerThread)
{
    const QString loader = QStringLiteral("/lib64/ld-linux-x86-64.so.2");
    if (!QFile::exists(loader))
        GTEST_SKIP() << "no x86-64 loader to list the settings";
    QTemporaryDir scratch;
    const QDir dir(scratch.path());
    ASSERT_TRUE(placeLauncher(dir, loader.toUtf8() + " --list-tunables > \"$0.tunables\"\n"));

    const struct {
        std::optional<QByteArray> own;
        QByteArray arenaMax;
    } cases[] = {
        {std::nullopt, "glibc.malloc.arena_max: 0x0"},
        {QByteArray("glibc.malloc.check=0"), "glibc.malloc.arena_max: 0x0"},
        {QByteArray("glibc.malloc.arena_max=2"), "glibc.malloc.arena_max: 0x2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.own.value_or("none").constData());
        QProcess orvo;
        startLauncher(orvo, dir, c.own, {});
        ASSERT_TRUE(orvo.waitForFinished(20000));
        ASSERT_EQ(orvo.exitCode(), 0) << orvo.readAllStandardError().constData();
        QByteArrayList settings;
        for (const QByteArray &line :
             orvo::test::readFile(dir.filePath(QStringLiteral("OrvoHost.tunables"))).split('\n'))
            settings.append(line.left(line.indexOf(" (")));
        EXPECT_TRUE(settings.contains("glibc.malloc.hugetlb: 0x1"));
        EXPECT_TRUE(settings.contains("glibc.malloc.mmap_threshold: 0x2000000"));
        EXPECT_TRUE(settings.contains("glibc.malloc.trim_threshold: 0x4000000"));
        EXPECT_TRUE(settings.contains(c.arenaMax));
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

// The library search path written into an ELF program (DT_RUNPATH, else DT_RPATH), split at ':'.
QByteArrayList librarySearchPath(const QString &program)
{
    const QByteArray image = orvo::test::readFile(program);
    const auto at = [&image](quint64 offset, quint64 size) {
        return offset <= quint64(image.size()) && size <= quint64(image.size()) - offset;
    };
    Elf64_Ehdr header;
    if (!at(0, sizeof header))
        return {"not an ELF file"};
    std::memcpy(&header, image.constData(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return {"not a 64-bit ELF file"};
    for (int index = 0; index < header.e_shnum; ++index) {
        Elf64_Shdr section;
        const quint64 sectionAt = header.e_shoff + quint64(index) * header.e_shentsize;
        if (!at(sectionAt, sizeof section))
            return {"section table out of the file"};
        std::memcpy(&section, image.constData() + sectionAt, sizeof section);
        if (section.sh_type != SHT_DYNAMIC)
            continue;
        Elf64_Shdr strings;
        const quint64 stringsAt = header.e_shoff + quint64(section.sh_link) * header.e_shentsize;
        if (!at(stringsAt, sizeof strings))
            return {"string table out of the file"};
        std::memcpy(&strings, image.constData() + stringsAt, sizeof strings);
        std::optional<quint64> rpath;
        std::optional<quint64> runpath;
        for (quint64 offset = 0; offset + sizeof(Elf64_Dyn) <= section.sh_size;
             offset += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            if (!at(section.sh_offset + offset, sizeof entry))
                return {"dynamic section out of the file"};
            std::memcpy(&entry, image.constData() + section.sh_offset + offset, sizeof entry);
            if (entry.d_tag == DT_RUNPATH)
                runpath = entry.d_un.d_val;
            else if (entry.d_tag == DT_RPATH)
                rpath = entry.d_un.d_val;
        }
        const std::optional<quint64> path = runpath ? runpath : rpath;
        if (!path)
            return {};
        if (!at(strings.sh_offset + *path, 1))
            return {"search path out of the file"};
        const char *text = image.constData() + strings.sh_offset + *path;
        return QByteArray(text, qstrnlen(text, image.size() - (strings.sh_offset + *path)))
            .split(':');
    }
    return {};
}

// An empty entry is the current directory to the loader: every start would look for its
// libraries wherever it was started, and load one planted there. The build tree's program
// must search only its own folder, as the installed one does.
TEST(Launcher, TheWindowProgramLoadsItsLibrariesOnlyFromItsOwnFolder)
{
    const QString windowProgram =
        QFileInfo(QStringLiteral(ORVO_LAUNCHER)).dir().filePath(QStringLiteral("OrvoHost"));
    EXPECT_EQ(librarySearchPath(windowProgram), QByteArrayList{"$ORIGIN"});
    EXPECT_TRUE(QFile::exists(
        QFileInfo(QStringLiteral(ORVO_LAUNCHER)).dir().filePath(QStringLiteral("libOrvoApp.so"))));
}

} // namespace
} // namespace orvo::host
