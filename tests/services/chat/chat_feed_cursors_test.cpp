/*
 * Tests ChatFeedCursors, a persistent map from a feed key to the highest position reached, against
 * real files in a temporary directory. The files go through a file system that can log, hold or
 * fail single operations. A test opens the cursors, advances them and then checks three things
 * that may differ: the value in memory, the bytes in the main file and its backup, and what a
 * second open reads. Saving goes through a temporary file and two renames, and the tests pin down
 * that order and what remains when a step fails.
 */
#include "services/chat/chat_feed_cursors.h"
#include "services/control_plane/chat/chat_feed.h"

#include "support/async.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace orvo {
namespace {

using test::await;

class ChatFeedCursorsTest : public ::testing::Test {
protected:
    QString dataDir() const { return directories.path(QStringLiteral("data/Orvo")); }
    QString file() const { return dataDir() + QStringLiteral("/chat-feed-cursors.json"); }
    QString bak() const { return file() + QStringLiteral(".bak"); }
    QString tmp() const { return file() + QStringLiteral(".tmp"); }

    // Creates the data directory first, because tests place files before the first open has had a
    // chance to create it.
    void place(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(dataDir());
        test::writeFile(path, bytes);
    }

    ChatFeedCursors open() { return await(ChatFeedCursors::open(files)); }

    test::ScopedAppDirectories directories;
    // Shared by each instance a test opens, so the log and the planned failures also cover cursors
    // that are reopened later in the same test.
    std::shared_ptr<FaultInjectingFileSystem> files = std::make_shared<FaultInjectingFileSystem>();
};

const QString kA =
    chatFeedKey(QStringLiteral("ann"), QStringLiteral("https://x"), QStringLiteral("a"));
const QString kB =
    chatFeedKey(QStringLiteral("ann"), QStringLiteral("https://x"), QStringLiteral("b"));

TEST_F(ChatFeedCursorsTest, OpensEmptyAndCreatesTheDataDirectory)
{
    const ChatFeedCursors cursors = open();
    EXPECT_EQ(cursors.file(), file());
    EXPECT_TRUE(QDir(dataDir()).exists());
    EXPECT_EQ(cursors.cursor(kA), 0);
    EXPECT_FALSE(QFile::exists(file()));
}

TEST_F(ChatFeedCursorsTest, LoadsOnlyNonNegativeIntegers)
{
    place(file(), R"({"minus":-1,"real":2.5,"text":"3","d":7,"list":[1]})");
    // The two files are not merged. The main file counts as a whole, so d is 7 and not 99, and
    // minus reads 0 although the backup has a usable 4.
    place(bak(), R"({"d":99,"minus":4})");
    const ChatFeedCursors cursors = open();
    EXPECT_EQ(cursors.cursor(QStringLiteral("d")), 7);
    EXPECT_EQ(cursors.cursor(QStringLiteral("minus")), 0);
    EXPECT_EQ(cursors.cursor(QStringLiteral("real")), 0);
    EXPECT_EQ(cursors.cursor(QStringLiteral("text")), 0);
}

TEST_F(ChatFeedCursorsTest, FallsBackToTheBackupOnlyWhenTheFileDoesNotCount)
{
    struct Case {
        const char *name;
        std::optional<QByteArray> main;
        std::int64_t expected;
    };
    // An empty object is a valid file without cursors, so d reads 0 there. The other rows have no
    // usable main file and take 5 from the backup.
    const Case cases[] = {
        {"a JSON list", QByteArray("[1,2]"), 5},      {"not JSON", QByteArray("{\"d\":"), 5},
        {"not UTF-8", QByteArray("{\"\xff\":1}"), 5}, {"missing", std::nullopt, 5},
        {"an empty object", QByteArray("{}"), 0},
    };
    for (const Case &c : cases) {
        // Without this the row with no main file would still find the one the row before it had
        // placed.
        QFile::remove(file());
        if (c.main)
            place(file(), *c.main);
        place(bak(), R"({"d":5})");
        EXPECT_EQ(open().cursor(QStringLiteral("d")), c.expected) << c.name;
    }
    QFile::remove(file());
    place(bak(), "nonsense");
    EXPECT_EQ(open().cursor(QStringLiteral("d")), 0);
}

TEST_F(ChatFeedCursorsTest, AdvanceWritesTheWholeMapCompactlyInFirstStoredOrder)
{
    place(file(), R"({"other":3})");
    ChatFeedCursors cursors = open();
    await(cursors.advance(kB, 4));
    await(cursors.advance(kA, 2));
    await(cursors.advance(kB, 9));
    EXPECT_EQ(cursors.cursor(kB), 9);
    // A key keeps the place it got when first stored: other came from the file, kB was added next
    // and kA last. Raising kB from 4 to 9 does not move it.
    EXPECT_EQ(
        test::readFile(file()),
        QByteArray(R"({"other":3,"ann\u0000https://x\u0000b":9,"ann\u0000https://x\u0000a":2})"));
    // The backup is the main file as it was before the latest advance, so kB is still 4 here while
    // kA is already 2.
    EXPECT_EQ(
        test::readFile(bak()),
        QByteArray(R"({"other":3,"ann\u0000https://x\u0000b":4,"ann\u0000https://x\u0000a":2})"));
    EXPECT_FALSE(QFile::exists(tmp()));

    const ChatFeedCursors reopened = open();
    EXPECT_EQ(reopened.cursor(kA), 2);
    EXPECT_EQ(reopened.cursor(kB), 9);
    EXPECT_EQ(reopened.cursor(QStringLiteral("other")), 3);
}

TEST_F(ChatFeedCursorsTest, ReplacementStepsInOrder)
{
    ChatFeedCursors cursors = open();
    // Creates the main file, so the logged advance has something to move to the backup name.
    await(cursors.advance(kA, 1));
    files->clearLog();
    await(cursors.advance(kA, 2));
    // The new content is complete and flushed under the temporary name before the old file is
    // touched. Between the two renames there is no main file, but the backup then holds the old
    // content and open falls back to it.
    EXPECT_EQ(files->log(),
              (QStringList{
                  QStringLiteral("write chat-feed-cursors.json.tmp"),
                  QStringLiteral("flush chat-feed-cursors.json.tmp"),
                  QStringLiteral("status chat-feed-cursors.json"),
                  QStringLiteral("status chat-feed-cursors.json.bak"),
                  QStringLiteral("rename chat-feed-cursors.json chat-feed-cursors.json.bak"),
                  QStringLiteral("rename chat-feed-cursors.json.tmp chat-feed-cursors.json"),
                  QStringLiteral("status chat-feed-cursors.json.tmp"),
              }));
}

TEST_F(ChatFeedCursorsTest, CursorsNeverGoDownAndZeroStoresNothing)
{
    ChatFeedCursors cursors = open();
    // An unknown key already reads as 0, so this changes nothing and no file appears.
    await(cursors.advance(kA, 0));
    EXPECT_FALSE(QFile::exists(file()));
    await(cursors.advance(kA, 7));
    files->clearLog();
    // Neither the lower 5 nor the equal 7 may cause a file operation, not even a status check,
    // hence the empty log below.
    await(cursors.advance(kA, 5));
    await(cursors.advance(kA, 7));
    EXPECT_EQ(cursors.cursor(kA), 7);
    EXPECT_TRUE(files->log().isEmpty());
}

TEST_F(ChatFeedCursorsTest, WritesAreChainedInCallOrder)
{
    ChatFeedCursors cursors = open();
    const auto hold = files->holdAt(FileOperation::write, 1, QStringLiteral(".tmp"));
    bool firstEnded = false;
    bool secondEnded = false;
    // Captures nothing and takes the flag as a pointer: a coroutine keeps its parameters in its
    // own frame, but captures stay in the lambda object. The flags must outlive the tasks.
    const auto mark = [](QCoro::Task<> task, bool *ended) -> QCoro::Task<> {
        co_await std::move(task);
        *ended = true;
    };
    QCoro::Task<> first = mark(cursors.advance(kA, 1), &firstEnded);
    QCoro::Task<> second = mark(cursors.advance(kB, 2), &secondEnded);
    ASSERT_TRUE(test::processEventsUntil([&] { return hold->reached(); }));
    // Only the first write has started; the second waits behind it.
    EXPECT_EQ(files->log().filter(QStringLiteral("write")).size(), 1);
    // Nothing changed: the result waits for the last queued write.
    bool unchangedEnded = false;
    // In memory kA is already 1 although its write is still held, so this call adds no write and
    // the count below ends at 2.
    QCoro::Task<> unchanged = mark(cursors.advance(kA, 1), &unchangedEnded);
    EXPECT_FALSE(firstEnded);
    hold->release();
    await(std::move(first));
    await(std::move(second));
    await(std::move(unchanged));
    EXPECT_TRUE(secondEnded && unchangedEnded);
    EXPECT_EQ(files->log().filter(QStringLiteral("write")).size(), 2);
    EXPECT_EQ(test::readFile(file()),
              QByteArray(R"({"ann\u0000https://x\u0000a":1,"ann\u0000https://x\u0000b":2})"));
}

TEST_F(ChatFeedCursorsTest, FailedRenameLeavesTheBackupForTheNextLoad)
{
    ChatFeedCursors cursors = open();
    await(cursors.advance(kA, 3));
    // Hits the second rename, the one that moves the temporary file into place. By then the old
    // file has already become the backup, so the main file is missing afterwards.
    files->failAt(FileOperation::rename, 1, QStringLiteral(".tmp"));
    await(cursors.advance(kA, 8)); // the failure is swallowed
    EXPECT_EQ(cursors.cursor(kA), 8);
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_FALSE(QFile::exists(tmp()));
    EXPECT_EQ(test::readFile(bak()), QByteArray(R"({"ann\u0000https://x\u0000a":3})"));
    // The instance that failed to save still answers 8, while a fresh one reads the 3 kept in the
    // backup.
    EXPECT_EQ(open().cursor(kA), 3);

    // The next advance writes the whole map again.
    await(cursors.advance(kB, 1));
    const ChatFeedCursors reopened = open();
    EXPECT_EQ(reopened.cursor(kA), 8);
    EXPECT_EQ(reopened.cursor(kB), 1);
}

TEST_F(ChatFeedCursorsTest, FailedTemporaryWriteKeepsTheFile)
{
    ChatFeedCursors cursors = open();
    await(cursors.advance(kA, 3));
    // The failure comes before either rename, so the main file stays at 3 and a reload loses just
    // the unsaved step to 4.
    files->failAt(FileOperation::write, 1, QStringLiteral(".tmp"));
    await(cursors.advance(kA, 4));
    EXPECT_EQ(open().cursor(kA), 3);
    await(cursors.advance(kA, 5));
    EXPECT_EQ(open().cursor(kA), 5);
}

TEST_F(ChatFeedCursorsTest, UnusableDataDirectoryKeepsCursorsInMemory)
{
    // A file where the data directory should be.
    QDir().mkpath(directories.path(QStringLiteral("data")));
    // A directory cannot be created where a file has the same name, so open ends up without a file
    // path and later advances change memory alone.
    test::writeFile(dataDir(), "not a directory");
    ChatFeedCursors cursors = open();
    EXPECT_EQ(cursors.file(), std::nullopt);
    files->clearLog();
    await(cursors.advance(kA, 6));
    EXPECT_EQ(cursors.cursor(kA), 6);
    EXPECT_TRUE(files->log().isEmpty());

    // Default construction gives the same state as a failed open: no file, and 0 for an unknown
    // key.
    const ChatFeedCursors memoryOnly;
    EXPECT_EQ(memoryOnly.file(), std::nullopt);
    EXPECT_EQ(memoryOnly.cursor(kA), 0);
}

} // namespace
} // namespace orvo
