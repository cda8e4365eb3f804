/*
 * Checks the life of the viewer's temporary directories: creation, tracking, clean-up at startup
 * and deletion at exit. The fixture uses its own temporary root and ages entries by setting their
 * modification time against a manual clock. Startup clean-up removes old directories with matching
 * names unless they are tracked, so tracking has to come before it. Exit deletes what is tracked,
 * whether created here or handed over. Symbolic links get their own test, since following one
 * would delete files outside the root.
 */
#include "services/viewer/viewer_temp_files.h"

#include "core/errors.h"

#include "support/async.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/time.h>

namespace orvo {
namespace {

// Sets a path's modification time (not following a link) to `hoursAgo` before `now`.
void ageViewerPath(const QString &path, const Instant &now, int hoursAgo)
{
    // Widens to 64 bits before multiplying: one hour is 3,600,000,000 microseconds, more than a
    // 32-bit int can hold.
    const std::int64_t micros = now.micros() - std::int64_t(hoursAgo) * 3'600'000'000LL;
    // The two entries are access and modification time, set alike. Each is split into whole
    // seconds and the remaining microseconds.
    const timeval times[2] = {{time_t(micros / 1'000'000), suseconds_t(micros % 1'000'000)},
                              {time_t(micros / 1'000'000), suseconds_t(micros % 1'000'000)}};
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but goes
    // on.
    ASSERT_EQ(::lutimes(QFile::encodeName(path).constData(), times), 0) << path.toStdString();
}

class ViewerTempFilesTest : public ::testing::Test {
protected:
    QString temporary() const { return m_root.path(); }
    // Builds a directory with a nested file, so that removing it takes a recursive delete. The age
    // is set last, because creating entries inside a directory renews its modification time.
    QString makeStale(const QString &name, int hoursAgo)
    {
        const QString path = m_root.filePath(name);
        QDir().mkpath(path + QStringLiteral("/inner"));
        test::writeFile(path + QStringLiteral("/inner/file.txt"), "bytes");
        ageViewerPath(path, clock.now(), hoursAgo);
        return path;
    }
    ViewerTempFiles makeTempFiles()
    {
        const QString found = temporary();
        return ViewerTempFiles([found] { return found; }, clock);
    }

    QTemporaryDir m_root;
    // Starts at the real time, so ages reckoned from this clock agree with the stamps the file
    // system gives to new entries.
    ManualClock clock{Instant::nowUtc()};
};

TEST_F(ViewerTempFilesTest, PrunesStaleUntrackedViewerDirectoriesOnce)
{
    // The ages of 25 and 23 hours lie on either side of the limit. Names beginning "orvo-share"
    // match with or without a hyphen after it, while "orvo-open" needs the hyphen.
    const QString old = makeStale(QStringLiteral("orvo-share-abc"), 25);
    const QString young = makeStale(QStringLiteral("orvo-share-def"), 23);
    const QString noHyphen = makeStale(QStringLiteral("orvo-shareX"), 25);
    const QString open = makeStale(QStringLiteral("orvo-open-1"), 30);
    const QString openNoHyphen = makeStale(QStringLiteral("orvo-openX"), 30);
    const QString other = makeStale(QStringLiteral("other-share-1"), 30);
    const QString tracked = makeStale(QStringLiteral("orvo-open-tracked"), 48);
    // An ordinary file with a matching name and a sufficient age must stay: the clean-up takes
    // directories only.
    test::writeFile(m_root.filePath(QStringLiteral("orvo-share-file")), "a file");
    ageViewerPath(m_root.filePath(QStringLiteral("orvo-share-file")), clock.now(), 30);

    ViewerTempFiles files = makeTempFiles();
    files.track(tracked);
    // The three are the 25-hour share directory, the one without a hyphen and the 30-hour open
    // directory. The tracked one is older than all of them and is spared.
    EXPECT_EQ(test::await(files.pruneAtStartup()), 3);
    // Nothing is left to delete by now, so a second pass would give 0. Getting 3 again shows that
    // the first result is reused.
    EXPECT_EQ(test::await(files.pruneAtStartup()), 3);
    for (const QString &gone : {old, noHyphen, open})
        EXPECT_FALSE(QFileInfo::exists(gone)) << gone.toStdString();
    for (const QString &kept : {young, openNoHyphen, other, tracked})
        EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
    EXPECT_TRUE(QFileInfo::exists(m_root.filePath(QStringLiteral("orvo-share-file"))));
}

TEST_F(ViewerTempFilesTest, LinksAreNeitherFollowedNorDeleted)
{
    QTemporaryDir outside;
    test::writeFile(outside.filePath(QStringLiteral("precious.txt")), "keep");
    const QString link = m_root.filePath(QStringLiteral("orvo-open-x"));
    // The link itself has a matching name and gets a stale age, so only its being a link keeps it
    // from deletion.
    ASSERT_TRUE(QFile::link(outside.path(), link));
    ageViewerPath(link, clock.now(), 48);
    // A link inside a stale tree goes as a link; what it points at stays.
    const QString stale = makeStale(QStringLiteral("orvo-open-y"), 48);
    ASSERT_TRUE(QFile::link(outside.path(), stale + QStringLiteral("/inner/link")));
    ageViewerPath(stale, clock.now(), 48);

    ViewerTempFiles files = makeTempFiles();
    // Counts the stale directory alone; the matching link is not included.
    EXPECT_EQ(test::await(files.pruneAtStartup()), 1);
    // Asks about the link itself, because an existence check would follow it to its target.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_EQ(test::readFile(outside.filePath(QStringLiteral("precious.txt"))), "keep");
}

TEST_F(ViewerTempFilesTest, CreatesPrivateTrackedDirectoriesAndDeletesThemAtExit)
{
    ViewerTempFiles files = makeTempFiles();
    // A directory handed over before the first use is never pruned, whatever its age.
    const QString handed = QDir(temporary()).filePath(QStringLiteral("orvo-open-handed"));
    ASSERT_TRUE(QDir().mkpath(handed));
    ageViewerPath(handed, clock.now(), 100);
    files.track(handed);
    // The handed-over directory is 100 hours old and would otherwise match, so 0 shows that
    // tracking protected it.
    EXPECT_EQ(test::await(files.pruneAtStartup()), 0);
    EXPECT_TRUE(QFileInfo::exists(handed));

    const QString opened = test::await(files.createDirectory(QStringLiteral("orvo-open-")));
    const QString shared = test::await(files.createDirectory(QStringLiteral("orvo-share-")));
    EXPECT_TRUE(QFileInfo(opened).fileName().startsWith(QStringLiteral("orvo-open-")));
    EXPECT_EQ(QFileInfo(opened).path(), temporary());
    EXPECT_NE(opened, shared);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(opened).constData(), &info), 0);
    // The mask drops the file type bits. 0700 gives access to the owner alone, which matters in a
    // temporary directory shared with other users.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(files.tracked(), (QSet<QString>{handed, opened, shared}));

    // Puts a file in the directory, so that an exit clean-up able to remove only empty directories
    // would fail.
    test::writeFile(opened + QStringLiteral("/doc.pdf"), "pdf");
    // No events are handled between this call and the checks, so the directories must be gone when
    // it returns.
    EXPECT_TRUE(files.handleExitRequest());
    EXPECT_FALSE(QFileInfo::exists(opened));
    EXPECT_FALSE(QFileInfo::exists(shared));
    EXPECT_FALSE(QFileInfo::exists(handed));
    EXPECT_TRUE(files.tracked().isEmpty());
}

TEST_F(ViewerTempFilesTest, AQuittingApplicationDeletesTrackedDirectories)
{
    ViewerTempFiles files = makeTempFiles();
    const QString opened = test::await(files.createDirectory(QStringLiteral("orvo-open-")));
    // The signal is private to the application; invoking it by name is what quitting does.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit",
                                          Qt::DirectConnection));
    // The direct connection runs the signal within the call above, so deletion has to be finished
    // here without any turn of the event loop.
    EXPECT_FALSE(QFileInfo::exists(opened));
}

TEST_F(ViewerTempFilesTest, ACreationFailureIsAnError)
{
    // The path is given to the object but not created, so making a directory inside it must fail.
    const QString missing = m_root.filePath(QStringLiteral("gone"));
    ViewerTempFiles files([missing] { return missing; }, clock);
    EXPECT_THROW(test::await(files.createDirectory(QStringLiteral("orvo-open-"))), StateError);
    // A failed creation must leave no entry behind, or exit would try to delete a directory that
    // was not made.
    EXPECT_TRUE(files.tracked().isEmpty());
}

} // namespace
} // namespace orvo
