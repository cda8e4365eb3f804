/*
 * Checks how a file is replaced without losing its content, how operations on one path are queued,
 * and how the file system underneath behaves. A replacement writes and flushes a ".tmp" file,
 * inspects the current file, moves it to ".bak" and renames the temporary file into place. Faults
 * injected at single steps show what remains under the three names, and the log of
 * FaultInjectingFileSystem shows the order. The small and the large tests expect the same
 * sequence, although large files take a different way through the work.
 */
#include "platform/file_system.h"
#include "services/store/atomic_file.h"
#include "services/store/file_operation_queue.h"
#include "support/async.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <optional>

namespace orvo {
namespace {

using test::readFile;
using test::writeFile;

// The table fills this struct by position, so adding or moving a field shifts the meaning of the
// rows. The expected contents are "old" for the former main file and "older" for the former
// backup.
struct ReplaceCase {
    const char *name;
    // Without a failingSuffix no fault is set and this value is ignored. Rows that fail through a
    // callback put FileOperation::status here as a filler.
    FileOperation failing;
    const char *failingSuffix; // the path the failing step works on
    bool validatePrevious;     // previousIsGood set (the account file's way)
    // These two make a callback throw instead of a file step: the first just before the temporary
    // file takes the name, the second when the new content is already there.
    bool failBeforeRename = false;
    bool failAfterRename = false;
    // When false, a failed final rename leaves the former content under ".bak" and nothing under
    // the name itself.
    bool restoreBackup = true;
    // What is left: nullopt = no such file.
    std::optional<QByteArray> main;
    std::optional<QByteArray> backup;
    bool temporaryLeft = false;
};

// Each case gets a fixture object of its own and with it its own directories, so files left by one
// failure cannot reach the next case.
class AtomicReplace : public ::testing::TestWithParam<ReplaceCase> {
protected:
    QString path(const QString &name) const { return m_dirs.path(name); }
    test::ScopedAppDirectories m_dirs;
};

// Drops the result of replaceFileAtomically for tests that only care about files and errors. The
// parameters are taken by value so that they live in the coroutine and stay valid while it is
// suspended.
QCoro::Task<> replace(std::shared_ptr<FileSystem> fileSystem, QString path, QByteArray content,
                      AtomicReplaceOptions options)
{
    co_await replaceFileAtomically(std::move(fileSystem), std::move(path), std::move(content),
                                   std::move(options));
}

TEST_P(AtomicReplace, FailureLeavesThePreviousContentUnderTheName)
{
    const ReplaceCase &c = GetParam();
    // Three different texts, "old", "older" and "new", so that the content found afterwards tells
    // which file it came from.
    writeFile(path("f.json"), "old");
    writeFile(path("f.json.bak"), "older");
    auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
    if (c.failingSuffix)
        fileSystem->failAt(c.failing, 1, QString::fromLatin1(c.failingSuffix));

    AtomicReplaceOptions options;
    // Without this test the current file goes to the backup unread, which is the second way the
    // replacement has to survive a failure.
    if (c.validatePrevious)
        options.previousIsGood = [](const QByteArray &bytes) { return bytes == "old"; };
    if (c.failBeforeRename)
        options.beforeRename = [] { throw std::runtime_error("stop"); };
    if (c.failAfterRename)
        options.afterRename = [] { throw std::runtime_error("stop"); };
    options.restoreBackupOnFailure = c.restoreBackup;
    // onReplaced reports a completed replacement, so it must not run on a failure, not even when
    // the new file had already taken the name.
    bool replaced = false;
    options.onReplaced = [&replaced] { replaced = true; };

    // Accepts any type, since injected faults and the throwing callbacks raise different
    // exceptions.
    EXPECT_ANY_THROW(test::await(replace(fileSystem, path("f.json"), "new", options)));
    EXPECT_FALSE(replaced);
    EXPECT_EQ(QFileInfo::exists(path("f.json")), c.main.has_value());
    if (c.main) {
        EXPECT_EQ(readFile(path("f.json")), *c.main);
    }
    EXPECT_EQ(QFileInfo::exists(path("f.json.bak")), c.backup.has_value());
    if (c.backup) {
        EXPECT_EQ(readFile(path("f.json.bak")), *c.backup);
    }
    EXPECT_EQ(QFileInfo::exists(path("f.json.tmp")), c.temporaryLeft);
}

// The expected files follow from how far the steps got. A failed write or flush has touched
// neither old file: "old" and "older" stay, with the temporary file beside them. Once the old
// backup is deleted, "older" is gone for good, and moving "old" back to its name leaves no backup
// at all, as in RenameAfterMoveToBackup. RefusedAfterRenameWithdrawsNewFile also has to take away
// the new content first. Only RenameFailsWithoutRestoring ends with no main file and "old" as the
// backup.
INSTANTIATE_TEST_SUITE_P(
    Steps, AtomicReplace,
    ::testing::Values(ReplaceCase{"WriteOfTmp", FileOperation::write, "f.json.tmp", true, false,
                                  false, true, "old", "older", true},
                      ReplaceCase{"FlushOfTmp", FileOperation::flush, "f.json.tmp", true, false,
                                  false, true, "old", "older", true},
                      ReplaceCase{"DeleteOfOldBackup", FileOperation::remove, "f.json.bak", true,
                                  false, false, true, "old", "older", false},
                      ReplaceCase{"MoveToBackup", FileOperation::rename, "/f.json", true, false,
                                  false, true, "old", std::nullopt, false},
                      ReplaceCase{"RenameAfterMoveToBackup", FileOperation::rename, "f.json.tmp",
                                  true, false, false, true, "old", std::nullopt, false},
                      ReplaceCase{"RenameWithoutReadingPrevious", FileOperation::rename,
                                  "f.json.tmp", false, false, false, true, "old", std::nullopt,
                                  false},
                      ReplaceCase{"RefusedBeforeRename", FileOperation::status, nullptr, true, true,
                                  false, true, "old", std::nullopt, false},
                      ReplaceCase{"RefusedAfterRenameWithdrawsNewFile", FileOperation::status,
                                  nullptr, false, false, true, true, "old", std::nullopt, false},
                      ReplaceCase{"RenameFailsWithoutRestoring", FileOperation::rename,
                                  "f.json.tmp", false, false, false, false, std::nullopt, "old",
                                  false}),
    [](const auto &info) { return std::string(info.param.name); });

// The new content is complete on disk before either old file is touched, and the old backup is
// deleted only when the current file is ready to replace it.
TEST(AtomicReplaceSteps, ReplacesInTheOrderThatKeepsOldOrNewContentUnderTheName)
{
    test::ScopedAppDirectories dirs;
    writeFile(dirs.path("f.json"), "old");
    writeFile(dirs.path("f.json.bak"), "older");
    auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
    AtomicReplaceOptions options;
    // Accepts any content, but having a test at all makes the replacement read the current file,
    // hence "read f.json" in the log.
    options.previousIsGood = [](const QByteArray &) { return true; };
    test::await(replace(fileSystem, dirs.path("f.json"), "new", options));

    EXPECT_EQ(readFile(dirs.path("f.json")), "new");
    EXPECT_EQ(readFile(dirs.path("f.json.bak")), "old");
    EXPECT_FALSE(QFileInfo::exists(dirs.path("f.json.tmp")));
    // The backup is removed without a read because no rejected copies are to be kept. The closing
    // status step looks for a leftover temporary file, which the rename has already used up.
    EXPECT_EQ(fileSystem->log(),
              (QStringList{"write f.json.tmp", "flush f.json.tmp", "status f.json", "read f.json",
                           "status f.json.bak", "remove f.json.bak", "rename f.json f.json.bak",
                           "rename f.json.tmp f.json", "status f.json.tmp"}));
}

// Damaged content must not displace the older backup, which may be the last good copy. The option
// decides only whether the damaged bytes are kept under another name or dropped.
TEST(AtomicReplaceSteps, RejectedPreviousFileIsMovedAsideOrDeletedAndTheOlderBackupStays)
{
    for (const bool keepCopy : {true, false}) {
        test::ScopedAppDirectories dirs;
        writeFile(dirs.path("f.json"), "{broken");
        writeFile(dirs.path("f.json.bak"), "older");
        AtomicReplaceOptions options;
        options.previousIsGood = [](const QByteArray &bytes) { return bytes != "{broken"; };
        options.keepRejectedCopy = keepCopy;
        test::await(replace(FileSystem::real(), dirs.path("f.json"), "new", options));

        EXPECT_EQ(readFile(dirs.path("f.json")), "new");
        EXPECT_EQ(readFile(dirs.path("f.json.bak")), "older");
        const QStringList aside = QDir(dirs.root()).entryList({"f.json.corrupt-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), keepCopy ? 1 : 0) << keepCopy;
        if (keepCopy) {
            EXPECT_EQ(readFile(dirs.path(aside.front())), "{broken");
            // "<name>.corrupt-" and a UTC time such as 20250102T030405.678Z.
            EXPECT_TRUE(QRegularExpression("^f\\.json\\.corrupt-\\d{8}T\\d{6}\\.\\d{3}Z$")
                            .match(aside.front())
                            .hasMatch())
                << aside.front().toStdString();
        }
    }
}

// The name is followed directly by ".corrupt-" in the pattern, so asking for "f.json" leaves out
// the copies of "f.json.bak".
QStringList asideCopiesOf(const test::ScopedAppDirectories &dirs, const QString &name)
{
    return QDir(dirs.root()).entryList({name + ".corrupt-*"}, QDir::Files, QDir::Name);
}

// A damaged ".bak" that the current file replaces: moved aside when rejected copies are kept and
// the caller does not know it to be good, deleted unread otherwise.
TEST(AtomicReplaceSteps, DamagedBackupIsMovedAsideUnlessKnownGoodOrCopiesAreNotKept)
{
    struct Case {
        const char *name;
        bool keepRejectedCopy;
        bool backupKnownGood;
        // Expected result: true means moved aside under a "corrupt" name, false means deleted.
        bool movedAside;
    };
    // Only the first row pays for reading the backup. In the other two the outcome does not depend
    // on its content, so it is removed straight away.
    const Case cases[] = {
        {"kept copies, backup unknown", true, false, true},
        {"kept copies, backup known good", true, true, false},
        {"no copies kept", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedAppDirectories dirs;
        writeFile(dirs.path("f.json"), "old");
        writeFile(dirs.path("f.json.bak"), "{broken");
        auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
        AtomicReplaceOptions options;
        options.previousIsGood = [](const QByteArray &bytes) { return bytes != "{broken"; };
        options.keepRejectedCopy = c.keepRejectedCopy;
        options.backupKnownGood = c.backupKnownGood;
        // Called directly rather than through replace(), which would drop the result checked
        // below.
        const AtomicReplaceResult result =
            test::await(replaceFileAtomically(fileSystem, dirs.path("f.json"), "new", options));

        // The current file passed the test and is the backup now.
        EXPECT_TRUE(result.backupKnownGood);
        EXPECT_EQ(readFile(dirs.path("f.json")), "new");
        EXPECT_EQ(readFile(dirs.path("f.json.bak")), "old");
        // The current file "old" passes the test, so it moves to the backup and leaves no copy of
        // its own.
        EXPECT_TRUE(asideCopiesOf(dirs, "f.json").isEmpty());
        // The read is needed to find the damage. After it the backup is renamed rather than
        // removed, so each case logs either the read or the removal.
        EXPECT_EQ(fileSystem->log().contains("read f.json.bak"), c.movedAside);
        EXPECT_EQ(fileSystem->log().contains("remove f.json.bak"), !c.movedAside);
        const QStringList aside = asideCopiesOf(dirs, "f.json.bak");
        ASSERT_EQ(aside.size(), c.movedAside ? 1 : 0);
        if (c.movedAside) {
            EXPECT_EQ(readFile(dirs.path(aside.front())), "{broken");
            EXPECT_TRUE(QRegularExpression("^f\\.json\\.bak\\.corrupt-\\d{8}T\\d{6}\\.\\d{3}Z$")
                            .match(aside.front())
                            .hasMatch())
                << aside.front().toStdString();
        }
    }
}

// Age is judged by the time in the name and then by the number behind it, taken as a number.
// Sorted as text, "-10" would come before "-2" and the wrong copy would be deleted.
TEST(AtomicReplaceSteps, OnlyTheNewestThreeMovedAsideCopiesOfANameStay)
{
    test::ScopedAppDirectories dirs;
    // Each file holds its own name as content, which sets these copies apart from the ones made
    // below with "{broken".
    const QStringList older = {
        "f.json.corrupt-20200101T000000.000Z", "f.json.corrupt-20200102T000000.000Z",
        "f.json.corrupt-20200102T000000.000Z-2", "f.json.corrupt-20200102T000000.000Z-10"};
    for (const QString &name : older)
        writeFile(dirs.path(name), name.toUtf8());
    // Copies of another name are not counted with them.
    for (const char *name :
         {"f.json.bak.corrupt-20190101T000000.000Z", "f.json.bak.corrupt-20190102T000000.000Z",
          "f.json.bak.corrupt-20190103T000000.000Z"})
        writeFile(dirs.path(name), name);
    AtomicReplaceOptions options;
    options.previousIsGood = [](const QByteArray &bytes) { return bytes != "{broken"; };
    options.keepRejectedCopy = true;
    options.backupKnownGood = true;
    // Two rounds make two new copies. With the four older ones that is six in total, of which the
    // three oldest have to go: the one of 1 January, the plain one of 2 January and its "-2".
    for (int round = 0; round < 2; ++round) {
        writeFile(dirs.path("f.json"), "{broken");
        test::await(replace(FileSystem::real(), dirs.path("f.json"), "new", options));
    }

    const QStringList kept = asideCopiesOf(dirs, "f.json");
    ASSERT_EQ(kept.size(), 3) << kept.join(' ').toStdString();
    // The two just made (both "{broken") and the newest older one: "-10" came after "-2".
    EXPECT_TRUE(kept.contains("f.json.corrupt-20200102T000000.000Z-10"));
    // The names of the new copies depend on the time of the run, so they are counted by content.
    int broken = 0;
    for (const QString &name : kept)
        broken += readFile(dirs.path(name)) == "{broken" ? 1 : 0;
    EXPECT_EQ(broken, 2);
    // These carry the oldest times of all and would be the first to go if both names shared one
    // limit.
    EXPECT_EQ(asideCopiesOf(dirs, "f.json.bak").size(), 3);
}

// With no current file there is nothing to move, so the first write must neither fail at the
// backup step nor leave an empty backup.
TEST(AtomicReplaceSteps, FirstWriteOfAFileMakesNoBackup)
{
    test::ScopedAppDirectories dirs;
    test::await(replace(FileSystem::real(), dirs.path("f.json"), "first", {}));
    EXPECT_EQ(readFile(dirs.path("f.json")), "first");
    EXPECT_EQ(QDir(dirs.root()).entryList(QDir::Files), QStringList{"f.json"});
}

// The queue: strict order per key, failures that do not block, independent keys.

QCoro::Task<int> recordStep(std::shared_ptr<FileSystem> fileSystem, QString path,
                            QStringList *steps, int number)
{
    // The list belongs to the test and has to outlive the task. The file system and the path are
    // parameters by value, so the coroutine keeps them itself.
    steps->append(QStringLiteral("start %1").arg(number));
    co_await fileSystem->writeFile(path, QByteArray::number(number));
    steps->append(QStringLiteral("end %1").arg(number));
    // Fails only after the write and the "end" entry, so the queue meets an operation that did its
    // work and still ended with an exception.
    if (number == 2)
        throw std::runtime_error("second fails");
    co_return number;
}

// Bytes that repeat only every 251 positions (a prime, so no power-of-two piece size lines up
// with it): a piece written at the wrong offset shows.
QByteArray patterned(qsizetype size, int seed)
{
    // As 251 is prime and does not divide 131, the 251 values of a period all differ. Another seed
    // changes the byte at every position: seed 1 starts 1, 132, 12 and seed 2 starts 2, 133, 13.
    // Files made with different seeds therefore cannot be mistaken for each other, not even in
    // part.
    QByteArray period(251, Qt::Uninitialized);
    for (qsizetype i = 0; i < period.size(); ++i)
        period[i] = static_cast<char>((i * 131 + seed) % 251);
    // One period more than the division gives, so there is enough to cut from. For size 300 that
    // is 300 / 251 + 1 = 2 periods, 502 bytes, cut to 300; size 0 gives an empty array.
    return period.repeated(size / period.size() + 1).left(size);
}

constexpr qsizetype kLarge = qsizetype(6) << 20; // past the size at which large-file steps start

// A large replacement checks the current file against the known-good bytes while the new content
// is written, and drops the backup's cached pages first; neither may change a file when the write
// fails, and a compare that fails falls back to the full test.
struct LargeReplaceCase {
    // As in ReplaceCase, the failing operation counts only together with a suffix; the rows
    // without one use status as a filler.
    const char *name;
    FileOperation failing;
    const char *failingSuffix;
    bool knownGood; // knownGoodContent holds the current bytes
    // Expected: the new content under the name; otherwise the old one and the older backup.
    bool replaced;
    bool temporaryLeft;
    bool previousRead; // the current file was read and tested in full
};

class AtomicReplaceLarge : public ::testing::TestWithParam<LargeReplaceCase> {};

// The outcome is one of two complete states: the new content with the old one as backup, or both
// former files unchanged. A mixture of them would show in the byte comparison.
TEST_P(AtomicReplaceLarge, WritesTheNewContentOrLeavesBothOldFilesByteForByte)
{
    const LargeReplaceCase &c = GetParam();
    test::ScopedAppDirectories dirs;
    // The three lengths differ by a few bytes and none is a whole number of MiB, so a lost tail or
    // a wrong length is noticed too.
    const QByteArray older = patterned(kLarge + 3, 1);
    const QByteArray old = patterned(kLarge + 5, 2);
    const QByteArray next = patterned(kLarge + 7, 3);
    writeFile(dirs.path("f.json"), old);
    writeFile(dirs.path("f.json.bak"), older);
    auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
    if (c.failingSuffix)
        fileSystem->failAt(c.failing, 1, QString::fromLatin1(c.failingSuffix));
    AtomicReplaceOptions options;
    options.previousIsGood = [old](const QByteArray &bytes) { return bytes == old; };
    if (c.knownGood)
        options.knownGoodContent = old;
    options.keepRejectedCopy = true;
    // The older backup would fail previousIsGood, which accepts only the current bytes. Without
    // this flag it would be moved aside, and the check for "corrupt" files at the end would fail.
    options.backupKnownGood = true;

    if (c.replaced) {
        test::await(replace(fileSystem, dirs.path("f.json"), next, options));
        EXPECT_EQ(readFile(dirs.path("f.json")), next);
        EXPECT_EQ(readFile(dirs.path("f.json.bak")), old);
    } else {
        // The faults of the failing rows strike at or before the deletion of the old backup, so
        // unlike in the small cases the older backup has to be intact as well.
        EXPECT_THROW(test::await(replace(fileSystem, dirs.path("f.json"), next, options)),
                     FileSystemError);
        EXPECT_EQ(readFile(dirs.path("f.json")), old);
        EXPECT_EQ(readFile(dirs.path("f.json.bak")), older);
    }
    EXPECT_EQ(QFileInfo::exists(dirs.path("f.json.tmp")), c.temporaryLeft);
    // A comparison is logged as "compare f.json", so this entry appears only when the file was
    // read in full.
    EXPECT_EQ(fileSystem->log().contains("read f.json"), c.previousRead);
    EXPECT_TRUE(QDir(dirs.root()).entryList({"*.corrupt-*"}, QDir::Files).isEmpty());
}

// In FailedCompareIsReadAndTested the first read of the current file is the comparison. It uses up
// the fault, the full read after it succeeds and the replacement completes. A failed write or
// flush leaves the temporary file even though a comparison is running beside it, while the later
// failures clean it up.
INSTANTIATE_TEST_SUITE_P(
    Steps, AtomicReplaceLarge,
    ::testing::Values(LargeReplaceCase{"KnownGood", FileOperation::status, nullptr, true, true,
                                       false, false},
                      LargeReplaceCase{"NotKnownIsReadAndTested", FileOperation::status, nullptr,
                                       false, true, false, true},
                      LargeReplaceCase{"FailedCompareIsReadAndTested", FileOperation::read,
                                       "/f.json", true, true, false, true},
                      LargeReplaceCase{"WriteFailsWhileComparing", FileOperation::write,
                                       "f.json.tmp", true, false, true, false},
                      LargeReplaceCase{"FlushFailsWhileComparing", FileOperation::flush,
                                       "f.json.tmp", true, false, true, false},
                      LargeReplaceCase{"InspectingFailsAfterTheWrite", FileOperation::status,
                                       "/f.json", true, false, false, false},
                      LargeReplaceCase{"DeleteOfOldBackupFails", FileOperation::remove,
                                       "f.json.bak", true, false, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The comparison may run during the write, but the log still has to list it after the flush and
// the status step, as for a small file.
TEST(AtomicReplaceLargeSteps, KeepTheOrderOfASmallReplacement)
{
    test::ScopedAppDirectories dirs;
    writeFile(dirs.path("f.json"), patterned(kLarge, 1));
    writeFile(dirs.path("f.json.bak"), patterned(kLarge, 2));
    auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
    AtomicReplaceOptions options;
    options.previousIsGood = [](const QByteArray &) { return true; };
    // Made with the same size and seed as the file on disk, so the comparison succeeds and no full
    // read follows.
    options.knownGoodContent = patterned(kLarge, 1);
    test::await(replace(fileSystem, dirs.path("f.json"), patterned(kLarge, 3), options));
    EXPECT_EQ(
        fileSystem->log(),
        (QStringList{"write f.json.tmp", "flush f.json.tmp", "status f.json", "compare f.json",
                     "status f.json.bak", "remove f.json.bak", "rename f.json f.json.bak",
                     "rename f.json.tmp f.json", "status f.json.tmp"}));
}

TEST(FileOperationQueue, RunsOperationsOnOnePathOneAfterAnotherAndAFailureNeverBlocksTheNext)
{
    test::ScopedAppDirectories dirs;
    auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
    // No path is given, so the first write is held whatever file it goes to. Here that is the
    // write of operation 1.
    auto hold = fileSystem->holdAt(FileOperation::write, 1);
    FileOperationQueue queue;
    QStringList steps;
    const QString path = dirs.path("a.json");
    // The queue receives a function that starts the work, not a running task, so an operation does
    // nothing before its turn. The file system, path and number are copied into it; only the list
    // is shared.
    auto run = [&](int number) {
        return queue.run<int>(FileOperationQueue::normalisedPath(path),
                              [fileSystem, path, &steps, number] {
                                  return recordStep(fileSystem, path, &steps, number);
                              });
    };
    auto first = run(1);
    auto second = run(2);
    auto third = run(3);
    ASSERT_TRUE(test::processEventsUntil([&] { return hold->reached(); }));
    // The second and third wait while the first is held, whatever the event loop does.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    // Not even "start 2" is there: the waiting operations have not been started, rather than
    // started and then blocked.
    EXPECT_EQ(steps, QStringList{"start 1"});
    hold->release();
    EXPECT_EQ(test::await(std::move(first)), 1);
    // The exception reaches only the caller who awaits the second operation. The third still runs
    // and returns its number.
    EXPECT_THROW(test::await(std::move(second)), std::runtime_error);
    EXPECT_EQ(test::await(std::move(third)), 3);
    EXPECT_EQ(steps, (QStringList{"start 1", "end 1", "start 2", "end 2", "start 3", "end 3"}));
    // The file holds what the last operation wrote, so the writes also reached the disk in the
    // order of the queue.
    EXPECT_EQ(readFile(path), "3");
    EXPECT_FALSE(queue.isBusy(FileOperationQueue::normalisedPath(path)));
}

TEST(FileOperationQueue, OtherPathsDoNotWaitAndPathsAreNormalised)
{
    test::ScopedAppDirectories dirs;
    auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
    // Limited to a.json, so the write to b.json can pass while this one is parked.
    auto hold = fileSystem->holdAt(FileOperation::write, 1, "a.json");
    FileOperationQueue queue;
    QStringList steps;
    const QString a = dirs.path("a.json");
    const QString b = dirs.path("b.json");
    auto held = queue.run<int>(FileOperationQueue::normalisedPath(a), [fileSystem, a, &steps] {
        return recordStep(fileSystem, a, &steps, 1);
    });
    ASSERT_TRUE(test::processEventsUntil([&] { return hold->reached(); }));
    // Completes while a.json is still held, which shows that the queues are separate. The number
    // is 3 because recordStep throws for 2.
    EXPECT_EQ(test::await(queue.run<int>(
                  FileOperationQueue::normalisedPath(b),
                  [fileSystem, b, &steps] { return recordStep(fileSystem, b, &steps, 3); })),
              3);
    // The folder "x" was never created, so ".." has to be resolved in the text of the path and not
    // on the disk. Without this, two spellings of one file would get two queues and their writes
    // could overlap.
    EXPECT_EQ(FileOperationQueue::normalisedPath(dirs.root() + "/x/../a.json"),
              FileOperationQueue::normalisedPath(a));
    EXPECT_EQ(FileOperationQueue::normalisedPath(dirs.root() + "/./a.json"),
              FileOperationQueue::normalisedPath(a));
    // The running operation is found under another spelling of its path.
    EXPECT_TRUE(queue.isBusy(FileOperationQueue::normalisedPath(dirs.root() + "/x/../a.json")));
    hold->release();
    EXPECT_EQ(test::await(std::move(held)), 1);
}

// A missing file is an ordinary answer for status, an error for reading and removing, and no
// matter for removeRecursively, which can therefore clean up without asking first.
TEST(FileSystemSeam, RenameReplacesAnExistingFileAndMissingFilesReportNotFound)
{
    test::ScopedAppDirectories dirs;
    auto fileSystem = FileSystem::real();
    writeFile(dirs.path("from"), "new");
    writeFile(dirs.path("to"), "old");
    test::await(fileSystem->rename(dirs.path("from"), dirs.path("to")));
    EXPECT_EQ(readFile(dirs.path("to")), "new");
    EXPECT_FALSE(QFileInfo::exists(dirs.path("from")));

    EXPECT_FALSE(test::await(fileSystem->status(dirs.path("missing"))).exists);
    try {
        test::await(fileSystem->readFile(dirs.path("missing")));
        ADD_FAILURE() << "read of a missing file succeeded";
    } catch (const FileSystemError &error) {
        EXPECT_TRUE(error.isNotFound());
        // The message has to name the path, so that the failure can be traced to a file.
        EXPECT_TRUE(error.message().contains("missing"));
    }
    EXPECT_THROW(test::await(fileSystem->remove(dirs.path("missing"))), FileSystemError);
    test::await(fileSystem->removeRecursively(dirs.path("no-such-dir")));
}

TEST(FileSystemSeam, InjectedWriteFailureLeavesHalfTheBytesAndFlushFailureAllOfThem)
{
    test::ScopedAppDirectories dirs;
    auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
    // Each kind of operation is counted by itself. File f uses write 1, which fails before its
    // flush; g uses write 2 and flush 1; h uses write 3 and flush 2, which fails.
    fileSystem->failAt(FileOperation::write, 1);
    fileSystem->failAt(FileOperation::flush, 2);
    EXPECT_THROW(test::await(fileSystem->writeFile(dirs.path("f"), "abcdef")), FileSystemError);
    // Three of the six bytes: the injected failure leaves a partly written file behind, the state
    // a reader of a temporary file has to expect.
    EXPECT_EQ(readFile(dirs.path("f")), "abc");
    // The first write's flush step never ran, so the second write's flush is the second one
    // counted.
    test::await(fileSystem->writeFile(dirs.path("g"), "12"));
    EXPECT_THROW(test::await(fileSystem->writeFile(dirs.path("h"), "xyz")), FileSystemError);
    // All bytes are in the file although the call failed, so a failed flush cannot be recognised
    // by the length.
    EXPECT_EQ(readFile(dirs.path("h")), "xyz");
}

// Large buffers go to the disk through a small buffer and are read into one advised for large
// pages: every byte must arrive where it belongs whatever the size.
TEST(FileSystemSeam, WritesReadsAndComparesEveryByteOfSmallAndLargeFiles)
{
    test::ScopedAppDirectories dirs;
    auto fileSystem = FileSystem::real();
    const qsizetype mib = qsizetype(1) << 20;
    // The sizes surround 1 MiB by one byte on each side and add an exact multiple and one with an
    // odd remainder, where mistakes at the border of a piece would show. Zero and one cover the
    // smallest files.
    for (const qsizetype size :
         {qsizetype(0), qsizetype(1), mib - 1, mib, mib + 1, 3 * mib, 9 * mib + 12345}) {
        SCOPED_TRACE(size);
        const QString path = dirs.path(QStringLiteral("f-%1").arg(size));
        const QByteArray bytes = patterned(size, 7);
        test::await(fileSystem->writeFile(path, bytes));
        // Read first with the test's own helper and then through the file system under test, so
        // that an error in writing cannot be hidden by the same error in reading.
        EXPECT_EQ(readFile(path), bytes);
        EXPECT_EQ(test::await(fileSystem->readFile(path)), bytes);
        EXPECT_TRUE(test::await(fileSystem->hasContent(path, bytes)));
        // An empty file has no last byte to change.
        if (size > 0) {
            QByteArray changed = bytes;
            // Flips one bit of the last byte and keeps the length, so the comparison has to look
            // at the content up to the very end to notice it.
            changed[size - 1] = static_cast<char>(changed[size - 1] ^ 1);
            EXPECT_FALSE(test::await(fileSystem->hasContent(path, changed)));
        }
    }
}

// Dropping pages is only a hint to the cache. It may neither fail for a missing file nor create
// it, and since it stays out of the log, the step lists expected in the other tests do not have to
// mention it.
TEST(FileSystemSeam, DroppingCachedPagesChangesNoFileAndIsNotLogged)
{
    test::ScopedAppDirectories dirs;
    const QByteArray bytes = patterned(kLarge, 5);
    writeFile(dirs.path("f"), bytes);
    auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
    test::await(fileSystem->dropCachedPages(dirs.path("f")));
    test::await(fileSystem->dropCachedPages(dirs.path("missing")));
    EXPECT_EQ(readFile(dirs.path("f")), bytes);
    EXPECT_FALSE(QFileInfo::exists(dirs.path("missing")));
    EXPECT_TRUE(fileSystem->log().isEmpty());
}

} // namespace
} // namespace orvo
