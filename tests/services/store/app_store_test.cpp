/*
 * Runs the account store against files in scoped directories and judges it by what is left on
 * disk: tests seed orvo.json and orvo.json.bak, open a store, apply changes and then compare
 * bytes, bot names, signals and logged file steps. A change goes to orvo.json.tmp first, the
 * current file then becomes the backup, and the temporary file takes its name. The lease tests
 * share one FaultInjectingFileSystem between two stores. They park a chosen step, start a newer
 * open while it is parked, and release it, so the hold has to be registered before the operation
 * that should run into it.
 */
#include "core/errors.h"
#include "core/json.h"
#include "services/store/chat_recovery_store.h"
#include "store_test_support.h"
#include "support/deep_json.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::accountFile;
using test::openStore;
using test::readFile;
using test::writeFile;

// A valid "orvo.json" with one bot of the given name.
QByteArray accountWithBot(const QString &name, const QString &baseUrl = QString())
{
    // Tests compare file bytes with the result of a second call, so equal data has to encode to
    // equal bytes.
    OrvoData data;
    data.bots.append(std::make_shared<const Bot>(test::bot("b1", name)));
    data.controlPlaneSettings.baseUrl = baseUrl;
    return data.encode();
}

// Keeps the stored order, so comparing with a list checks the order of the bots as well as their
// names.
QStringList botNames(const AppStore &store)
{
    QStringList names;
    for (const BotPtr &bot : store.data()->bots)
        names.append(bot->name);
    return names;
}

// The pattern needs ".corrupt-" directly after "orvo.json", so copies of the backup, named
// "orvo.json.bak.corrupt-...", are not counted here.
QStringList asideCopies()
{
    return QDir(test::accountDirectory()).entryList({"orvo.json.corrupt-*"}, QDir::Files);
}

// The parse result is dereferenced untested, so call this only where the file is expected to hold
// valid JSON.
Json fileJson(const QString &name)
{
    return *json::parse(readFile(accountFile(name)));
}

// In both file fields nullopt means that the file is not created, while an empty QByteArray
// creates a file of zero bytes. MainEmpty depends on that difference.
struct OpenCase {
    const char *name;
    std::optional<QByteArray> main;
    std::optional<QByteArray> backup;
    QStringList expectedBots;
    bool freshWritten; // no usable candidate: empty data written at once
};

class AppStoreOpen : public ::testing::TestWithParam<OpenCase> {};

// Opening tries the main file, then the backup, and starts with empty data when neither can be
// used. A usable candidate is only read: a damaged main file keeps its bytes until the first
// change.
TEST_P(AppStoreOpen, UsesTheFirstReadableCandidate)
{
    const OpenCase &c = GetParam();
    test::ScopedAppDirectories dirs;
    QDir().mkpath(test::accountDirectory());
    if (c.main)
        writeFile(accountFile("orvo.json"), *c.main);
    if (c.backup)
        writeFile(accountFile("orvo.json.bak"), *c.backup);
    auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
    auto store = openStore(fileSystem);

    EXPECT_EQ(botNames(*store), c.expectedBots);
    // The settings come from the caller of the open, not from the file: the seeded files hold an
    // empty base URL, yet the store reports the ones it was opened with.
    EXPECT_EQ(store->data()->controlPlaneSettings, test::storeSettings());
    // canonicalFilePath() resolves links and gives an empty string for a path that does not exist,
    // so the store has to report the resolved form of an existing directory.
    EXPECT_EQ(store->directory(), QFileInfo(test::accountDirectory()).canonicalFilePath());
    // Every replacement starts by writing the temporary file, so this log entry tells whether
    // opening wrote anything.
    EXPECT_EQ(fileSystem->log().contains("write orvo.json.tmp"), c.freshWritten);
    if (!c.freshWritten && c.main) {
        EXPECT_EQ(readFile(accountFile("orvo.json")), *c.main); // not rewritten while opening
    }
    if (c.freshWritten) {
        EXPECT_EQ(fileJson("orvo.json")["controlPlaneSettings"],
                  Json::parse(R"({"baseUrl":"","trustedCaPem":""})"));
        EXPECT_EQ(fileJson("orvo.json")["bots"], Json::array());
    }
}

// Damage is covered at several depths: cut-off JSON, valid JSON that is not an object, an object
// with a field of the wrong type, an empty file and nesting of 100,000 arrays. In
// MainStrictFieldMistyped the text "red" as colorValue rejects the whole file instead of dropping
// that one bot, so the result is "Backup" and not an empty list. The case names become test names,
// which is why they hold letters only.
INSTANTIATE_TEST_SUITE_P(
    Candidates, AppStoreOpen,
    ::testing::Values(
        OpenCase{"NeitherFile", std::nullopt, std::nullopt, {}, true},
        OpenCase{"GoodMain", accountWithBot("Main"), accountWithBot("Backup"), {"Main"}, false},
        OpenCase{"MainNotJson",
                 QByteArray("{\"bots\": [", 10),
                 accountWithBot("Backup"),
                 {"Backup"},
                 false},
        OpenCase{"MainNotAnObject", QByteArray("[]"), accountWithBot("Backup"), {"Backup"}, false},
        OpenCase{"MainStrictFieldMistyped",
                 QByteArray(R"({"bots":[{"id":"b1","name":"X","colorValue":"red"}]})"),
                 accountWithBot("Backup"),
                 {"Backup"},
                 false},
        OpenCase{"MainEmpty", QByteArray(), accountWithBot("Backup"), {"Backup"}, false},
        OpenCase{"OnlyBackup", std::nullopt, accountWithBot("Backup"), {"Backup"}, false},
        OpenCase{"BothDamaged", QByteArray("garbage"), QByteArray("{"), {}, true},
        OpenCase{"MainNestedTooDeeply",
                 R"({"bots":[)" + test::nestedArrays(100'000) + "]}",
                 accountWithBot("Backup"),
                 {"Backup"},
                 false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AppStoreFiles, FreshAccountLeavesNoBackup)
{
    test::ScopedAppDirectories dirs;
    auto store = openStore();
    // The temporary file has been renamed away, and without an earlier main file there was nothing
    // to turn into a backup.
    EXPECT_EQ(test::filesIn(test::accountDirectory()), QStringList{"orvo.json"});
    EXPECT_EQ(
        fileJson("orvo.json"),
        Json::parse(
            R"({"schemaVersion":1,"bots":[],"conversations":[],"controlPlaneSettings":{"baseUrl":"","trustedCaPem":""}})"));
    // Pretty-printed with two spaces.
    EXPECT_TRUE(readFile(accountFile("orvo.json")).startsWith("{\n  \"schemaVersion\": 1,"));
}

// A rejected main file must not become the backup, because that would replace the last good copy
// with damaged bytes. It is moved aside under a "corrupt" name instead, and only once a change
// needs the name orvo.json.
TEST(AppStoreFiles, DamagedMainIsMovedAsideByTheFirstChangeAndTheBackupStays)
{
    test::ScopedAppDirectories dirs;
    writeFile(accountFile("orvo.json"), "{damaged");
    writeFile(accountFile("orvo.json.bak"), accountWithBot("Backup"));
    auto store = openStore();
    EXPECT_EQ(botNames(*store), QStringList{"Backup"});
    EXPECT_TRUE(asideCopies().isEmpty());

    test::await(store->createBot(test::bot("b2", "Second")));
    EXPECT_EQ(readFile(accountFile("orvo.json.bak")), accountWithBot("Backup"));
    ASSERT_EQ(asideCopies().size(), 1);
    EXPECT_EQ(readFile(accountFile(asideCopies().front())), "{damaged");
    // One bot read from the backup plus the one just created.
    EXPECT_EQ(fileJson("orvo.json")["bots"].size(), 2u);

    // From now on the good main file becomes the backup.
    test::await(store->createBot(test::bot("b3", "Third")));
    // The backup lags one change behind: the main file now has three bots and the backup has the
    // two from before this change.
    EXPECT_EQ(fileJson("orvo.json.bak")["bots"].size(), 2u);
    EXPECT_FALSE(test::fileExists(accountFile("orvo.json.tmp")));
}

// Kept apart from asideCopies() so that tests can count the copies of the two files separately.
QStringList backupAsideCopies()
{
    return QDir(test::accountDirectory()).entryList({"orvo.json.bak.corrupt-*"}, QDir::Files);
}

// Neither file can be used in either round, so opening writes an empty main file at once. The
// first change then wants to move that file to orvo.json.bak, where the damaged backup still lies,
// and this is the moment when the backup has to be moved aside.
TEST(AppStoreFiles, DamagedBackupIsMovedAsideBeforeItWouldBeDeleted)
{
    for (const bool mainDamaged : {false, true}) {
        SCOPED_TRACE(mainDamaged ? "main damaged" : "main missing");
        test::ScopedAppDirectories dirs;
        QDir().mkpath(test::accountDirectory());
        if (mainDamaged)
            writeFile(accountFile("orvo.json"), "{damaged main");
        writeFile(accountFile("orvo.json.bak"), "{damaged backup");
        auto store = openStore();
        EXPECT_TRUE(store->data()->bots.isEmpty());
        // The fresh file took the main file's name; the damaged backup is still there.
        EXPECT_EQ(readFile(accountFile("orvo.json.bak")), "{damaged backup");
        // The fresh file needs the name orvo.json already during the open, so a damaged main file
        // is moved aside then. With no main file there is nothing to move.
        EXPECT_EQ(asideCopies().size(), mainDamaged ? 1 : 0);

        test::await(store->createBot(test::bot("b1", "First")));
        // The backup is now the empty file written by the open, hence no bots.
        EXPECT_EQ(fileJson("orvo.json.bak")["bots"].size(), 0u);
        ASSERT_EQ(backupAsideCopies().size(), 1);
        EXPECT_EQ(readFile(accountFile(backupAsideCopies().front())), "{damaged backup");
        // Still the count from the open: the main file replaced by this change was the good one
        // the store had written itself.
        EXPECT_EQ(asideCopies().size(), mainDamaged ? 1 : 0);

        // The backup this store made is known to be good: it is replaced without a copy.
        test::await(store->createBot(test::bot("b2", "Second")));
        EXPECT_EQ(fileJson("orvo.json.bak")["bots"].size(), 1u);
        EXPECT_EQ(backupAsideCopies().size(), 1);
    }
}

// The backup here was not written by this store, but it is readable, so it holds nothing worth a
// copy and gives way to the former main file.
TEST(AppStoreFiles, GoodBackupOfAnEarlierSessionIsReplacedWithoutACopy)
{
    test::ScopedAppDirectories dirs;
    writeFile(accountFile("orvo.json"), accountWithBot("Main"));
    writeFile(accountFile("orvo.json.bak"), accountWithBot("Backup"));
    auto store = openStore();
    test::await(store->createBot(test::bot("b2", "Second")));
    // The comparison is by bytes: the old main file has to arrive as it was, not encoded anew.
    EXPECT_EQ(readFile(accountFile("orvo.json.bak")), accountWithBot("Main"));
    EXPECT_TRUE(backupAsideCopies().isEmpty());
    EXPECT_TRUE(asideCopies().isEmpty());
}

// Each session adds one copy of the main file during the open and one of the backup during the
// first change. Five sessions would leave five of each without a limit.
TEST(AppStoreFiles, ADiskThatKeepsDamagingTheFilesKeepsThreeCopiesOfEach)
{
    test::ScopedAppDirectories dirs;
    // The session number goes into the damaged text, so the surviving copies can be told apart
    // later: of sessions 0 to 4, the last three have to remain.
    for (int session = 0; session < 5; ++session) {
        SCOPED_TRACE(session);
        writeFile(accountFile("orvo.json"), "{damaged main " + QByteArray::number(session));
        writeFile(accountFile("orvo.json.bak"), "{damaged backup " + QByteArray::number(session));
        auto store = openStore();
        test::await(store->createBot(test::bot("b1", "First")));
        store->dispose();
    }
    EXPECT_EQ(asideCopies().size(), 3);
    EXPECT_EQ(backupAsideCopies().size(), 3);
    // The newest copies are the ones kept.
    QStringList kept;
    // The copies are recognised by content, because their names are not known in advance.
    for (const QString &name : asideCopies() + backupAsideCopies())
        kept.append(QString::fromUtf8(readFile(accountFile(name))));
    for (const char *text : {"{damaged main 4", "{damaged main 3", "{damaged main 2",
                             "{damaged backup 4", "{damaged backup 3", "{damaged backup 2"})
        EXPECT_TRUE(kept.contains(QLatin1String(text))) << text;
}

// Control plane settings live in memory only. A stored base URL is neither taken over on open nor
// kept by the next write, which puts blank values in its place.
TEST(AppStoreFiles, StoredSettingsAreIgnoredAndWrittenBlank)
{
    test::ScopedAppDirectories dirs;
    writeFile(accountFile("orvo.json"), accountWithBot("Main", "https://stale.example.com"));
    auto store = openStore();
    EXPECT_EQ(store->data()->controlPlaneSettings, test::storeSettings());

    const ControlPlaneSettings other{"https://other.example.com", "-----BEGIN CERTIFICATE-----"};
    // The update has to reach listeners through the signal although it writes no file.
    QSignalSpy changed(store.get(), &AppStore::changed);
    const QByteArray before = readFile(accountFile("orvo.json"));
    test::await(store->updateControlPlaneSettings(other));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store->data()->controlPlaneSettings, other);
    EXPECT_EQ(readFile(accountFile("orvo.json")), before); // nothing written

    test::await(store->createBot(test::bot("b2", "Second")));
    // Blank although the store holds the settings set above: a write for another reason must not
    // let them reach the file either.
    EXPECT_EQ(fileJson("orvo.json")["controlPlaneSettings"],
              Json::parse(R"({"baseUrl":"","trustedCaPem":""})"));
}

// The id has to be checked before a directory is made for it, so not even the common parent folder
// may exist afterwards.
TEST(AppStoreFiles, InvalidUserIdCreatesNothing)
{
    test::ScopedAppDirectories dirs;
    // A plain try block is used because the message is checked too. ADD_FAILURE reports the case
    // in which nothing is thrown.
    try {
        test::await(AppStore::openForAccount(test::storeSettings(), "not-a-uuid"));
        ADD_FAILURE() << "opened";
    } catch (const ArgumentError &error) {
        EXPECT_EQ(error.message(), "Must be a UUID.");
    }
    EXPECT_FALSE(test::fileExists(Directories::orvoData() + "/accounts"));
}

TEST(AppStoreFiles, FailingFreshWriteFailsTheOpen)
{
    test::ScopedAppDirectories dirs;
    auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
    // The count of 1 selects the first matching write only, so the second open can use the same
    // file system and succeed.
    fileSystem->failAt(FileOperation::write, 1, "orvo.json.tmp");
    EXPECT_THROW(test::await(test::startOpen(fileSystem)), FileSystemError);
    // The next open works.
    auto store = openStore(fileSystem);
    EXPECT_TRUE(store->isCurrent());
}

// Replacement failures inside a change: memory, file and listeners stay as they were.

struct ChangeFailureCase {
    const char *name;
    FileOperation kind;
    // Selects the path the step works on. A rename is picked by its source: "/orvo.json" means the
    // move to the backup and "orvo.json.tmp" the final rename.
    const char *suffix;
    // True only drops the check for the temporary file; it does not demand that the file is there.
    bool temporaryMayRemain;
};

class AppStoreChangeFailure : public ::testing::TestWithParam<ChangeFailureCase> {};

// Whichever step fails, the caller gets the error while the store's data, the signal count and the
// main file stay at the state after the second bot.
TEST_P(AppStoreChangeFailure, LeavesPreviousContentAndMemory)
{
    const ChangeFailureCase &c = GetParam();
    test::ScopedAppDirectories dirs;
    auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
    auto store = openStore(fileSystem);
    // Two changes are needed before the fault. The first turns the empty file into the backup, so
    // from the second on there is an old backup to delete and a main file with content to lose.
    test::await(store->createBot(test::bot("b1", "First")));
    test::await(store->createBot(test::bot("b2", "Second")));
    const QByteArray main = readFile(accountFile("orvo.json"));
    const auto dataBefore = store->data();
    QSignalSpy changed(store.get(), &AppStore::changed);

    fileSystem->failAt(c.kind, 1, c.suffix);
    EXPECT_THROW(test::await(store->createBot(test::bot("b3", "Third"))), FileSystemError);
    // Compares what data() returned before and after, so the store must not have switched to data
    // with the third bot before the file was in place.
    EXPECT_EQ(store->data(), dataBefore);
    EXPECT_EQ(changed.count(), 0);
    // In RenameTmpAfterMove the main file already had the backup's name when the failure came, so
    // equal bytes here mean that it was moved back.
    EXPECT_EQ(readFile(accountFile("orvo.json")), main);
    if (!c.temporaryMayRemain) {
        EXPECT_FALSE(test::fileExists(accountFile("orvo.json.tmp")));
    }
    // A reopened store reads the previous content.
    EXPECT_EQ(botNames(*openStore()), (QStringList{"First", "Second"}));
}

// The cases follow the order of the steps. Failures while writing or flushing may leave the
// temporary file; from the deletion of the old backup on, it has to be cleaned up.
INSTANTIATE_TEST_SUITE_P(
    Steps, AppStoreChangeFailure,
    ::testing::Values(
        ChangeFailureCase{"WriteTmp", FileOperation::write, "orvo.json.tmp", true},
        ChangeFailureCase{"FlushTmp", FileOperation::flush, "orvo.json.tmp", true},
        ChangeFailureCase{"DeleteOldBackup", FileOperation::remove, "orvo.json.bak", false},
        ChangeFailureCase{"MoveCurrentToBackup", FileOperation::rename, "/orvo.json", false},
        ChangeFailureCase{"RenameTmpAfterMove", FileOperation::rename, "orvo.json.tmp", false}),
    [](const auto &info) { return std::string(info.param.name); });

// The first change provides a backup and is then cleared from the log, so the list shows one
// complete replacement. The main file is compared with known content instead of being read and
// tested, and the backup is removed without a read because this store made it.
TEST(AppStoreFiles, ReplacementStepsRunInOrder)
{
    test::ScopedAppDirectories dirs;
    auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
    auto store = openStore(fileSystem);
    test::await(store->createBot(test::bot("b1", "First")));
    fileSystem->clearLog();
    test::await(store->createBot(test::bot("b2", "Second")));
    EXPECT_EQ(fileSystem->log(),
              (QStringList{"write orvo.json.tmp", "flush orvo.json.tmp", "status orvo.json",
                           "compare orvo.json", "status orvo.json.bak", "remove orvo.json.bak",
                           "rename orvo.json orvo.json.bak", "rename orvo.json.tmp orvo.json",
                           "status orvo.json.tmp"}));
}

// Leases.

TEST(AppStoreLease, NewerOpenWinsAlsoWhenTheOlderHadFinishedReading)
{
    // Held before reading, and after reading at the preference file.
    for (const char *heldAt : {"/orvo.json", "ui-preferences.json"}) {
        test::ScopedAppDirectories dirs;
        writeFile(accountFile("orvo.json"), accountWithBot("Main"));
        auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
        // The hold has to exist before the open starts, or the open could pass the step unnoticed.
        auto hold = fileSystem->holdAt(FileOperation::status, 1, heldAt);
        auto first = test::startOpen(fileSystem);
        ASSERT_TRUE(test::processEventsUntil([&] { return hold->reached(); }));
        // Started while the older open is parked, so the older one finds its lease gone as soon as
        // it goes on.
        auto second = test::startNewerOpen(fileSystem);
        hold->release();
        EXPECT_THROW(test::await(std::move(first)), AppStoreSessionEnded) << heldAt;
        auto store = test::await(std::move(second));
        EXPECT_TRUE(store->isCurrent());
        EXPECT_EQ(botNames(*store), QStringList{"Main"});
        // Losing the race must not cost the winner its recovery store, even when the older open
        // had got as far as the preference file.
        ASSERT_TRUE(store->chatRecovery());
        EXPECT_FALSE(store->chatRecoveryError());
    }
}

// The change is parked while it writes the temporary file, so the store is retired before the
// final rename. The change then has to stop there, with the main file still holding one bot.
TEST(AppStoreLease, QueuedChangeOfARetiredStoreFailsAndLeavesTheFile)
{
    test::ScopedAppDirectories dirs;
    auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
    auto old = openStore(fileSystem);
    test::await(old->createBot(test::bot("b1", "First")));
    QSignalSpy changed(old.get(), &AppStore::changed);

    auto hold = fileSystem->holdAt(FileOperation::write, 1, "orvo.json.tmp");
    auto change = old->createBot(test::bot("b2", "Second"));
    ASSERT_TRUE(test::processEventsUntil([&] { return hold->reached(); }));
    auto opening = test::startNewerOpen(fileSystem);
    hold->release();
    EXPECT_THROW(test::await(std::move(change)), AppStoreSessionEnded);
    auto current = test::await(std::move(opening));
    EXPECT_EQ(botNames(*current), QStringList{"First"});
    // The retired store must not show the bot whose change was refused.
    EXPECT_EQ(botNames(*old), QStringList{"First"});
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(old->isCurrent());
    // No conversation "x" was created, but the ended session is what gets reported.
    EXPECT_THROW(test::await(old->deleteConversation("x")), AppStoreSessionEnded);
}

TEST(AppStoreLease, WriteThatReplacedTheFileIsUndoneWhenTheStoreIsRetired)
{
    test::ScopedAppDirectories dirs;
    auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
    auto old = openStore(fileSystem);
    test::await(old->createBot(test::bot("b1", "First")));
    const QByteArray before = readFile(accountFile("orvo.json"));

    // The lease is tested before the rename; the store is retired while the rename runs.
    auto hold = fileSystem->holdAt(FileOperation::rename, 1, "orvo.json.tmp");
    auto change = old->createBot(test::bot("b2", "Second"));
    ASSERT_TRUE(test::processEventsUntil([&] { return hold->reached(); }));
    auto opening = test::startNewerOpen(fileSystem);
    hold->release();
    EXPECT_THROW(test::await(std::move(change)), AppStoreSessionEnded);
    auto current = test::await(std::move(opening));
    // The newer open must see the file after the undo. Had it read between the rename and the
    // undo, it would also have found "Second".
    EXPECT_EQ(botNames(*current), QStringList{"First"});
    EXPECT_EQ(botNames(*old), QStringList{"First"});
    EXPECT_EQ(fileJson("orvo.json"), Json::parse(before));
    EXPECT_FALSE(test::fileExists(accountFile("orvo.json.tmp")));
}

// Opening the second store has already retired the first. Disposing the first afterwards may only
// give up a lease it still holds, so the second store stays current and can still write.
TEST(AppStoreLease, DisposeRefusesChangesAndKeepsANewerStoresLease)
{
    test::ScopedAppDirectories dirs;
    auto old = openStore();
    auto current = openStore();
    EXPECT_FALSE(old->isCurrent());
    old->dispose();
    EXPECT_TRUE(old->isDisposed());
    EXPECT_THROW(test::await(old->createBot(test::bot("b1", "First"))), AppStoreSessionEnded);
    EXPECT_TRUE(current->isCurrent());
    test::await(current->createBot(test::bot("b1", "First")));

    QSignalSpy changed(current.get(), &AppStore::changed);
    current->dispose();
    EXPECT_THROW(test::await(current->createBot(test::bot("b2", "Second"))), AppStoreSessionEnded);
    // Preferences are a separate kind of change and have to be refused as well.
    EXPECT_THROW(test::await(current->updateSidebarWidthPreference(300)), AppStoreSessionEnded);
    EXPECT_EQ(changed.count(), 0);
    // A disposed store no longer holds the account: the next open is current at once.
    EXPECT_TRUE(openStore()->isCurrent());
}

// The guard belongs to a single call. When it returns false, that call fails like one of an ended
// session, but the store keeps its lease and accepts the next call.
TEST(AppStoreLease, SessionGuardRefusesOnlyThatOperation)
{
    test::ScopedAppDirectories dirs;
    auto store = openStore();
    const auto before = store->data();
    EXPECT_THROW(test::await(store->createBot(test::bot("b1", "First"), [] { return false; })),
                 AppStoreSessionEnded);
    EXPECT_EQ(store->data(), before);
    EXPECT_TRUE(store->isCurrent());
    // A guard can only narrow the answer: the same store is current without it and not current
    // with it.
    EXPECT_FALSE(store->isCurrent([] { return false; }));
    test::await(store->createBot(test::bot("b1", "First"), [] { return true; }));
    EXPECT_EQ(botNames(*store), QStringList{"First"});
}

TEST(AppStoreLease, StoresOfOneAccountShareTheFileQueue)
{
    test::ScopedAppDirectories dirs;
    auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
    auto first = openStore(fileSystem);
    auto hold = fileSystem->holdAt(FileOperation::rename, 1, "orvo.json.tmp");
    auto change = first->createBot(test::bot("b1", "First"));
    ASSERT_TRUE(test::processEventsUntil([&] { return hold->reached(); }));
    // Cleared so that only steps after the hold count in the check for a read below.
    fileSystem->clearLog();
    auto opening = test::startNewerOpen(fileSystem);
    // The newer open takes over the lease at once, while the replacement is still parked. Only its
    // file access has to wait for its turn.
    ASSERT_TRUE(test::processEventsUntil([&] { return !first->isCurrent(); }));
    // The newer open waits for the running replacement before it reads the file.
    EXPECT_FALSE(fileSystem->log().contains("read orvo.json"));
    hold->release();
    EXPECT_THROW(test::await(std::move(change)), AppStoreSessionEnded);
    auto second = test::await(std::move(opening));
    // The bot was in the file for a moment, but the refused change was undone before the newer
    // open read it.
    EXPECT_TRUE(second->data()->bots.isEmpty());
}

// A bad recovery file costs only the drafts: the account itself opens, chatRecovery() is null and
// the error text tells the user why.
TEST(AppStoreRecovery, StoreOpensWithoutRecoveryWhenItsFileCannotBeRead)
{
    test::ScopedAppDirectories dirs;
    writeFile(accountFile("chat-recovery/chat-recovery.json"), "{bad");
    auto store = openStore();
    EXPECT_FALSE(store->chatRecovery());
    EXPECT_EQ(store->chatRecoveryError(),
              "Saved drafts could not be opened. Reopen Orvo before sending.");
    EXPECT_TRUE(store->isCurrent());
}

TEST(AppStoreRecovery, DeeplyNestedRecoveryFileIsUnreadableAtEverySignIn)
{
    test::ScopedAppDirectories dirs;
    // About 200 KB, far under the container's size limit.
    const QByteArray deep =
        R"({"version":1,"drafts":{"k":{"a":)" + test::nestedArrays(100'000) + R"(}},"pending":{}})";
    writeFile(accountFile("chat-recovery/chat-recovery.json"), deep);
    // Two rounds, because the first open must not alter the file in a way that makes the second
    // one succeed with the drafts lost.
    for (int signIn = 0; signIn < 2; ++signIn) {
        auto store = openStore();
        EXPECT_FALSE(store->chatRecovery());
        EXPECT_EQ(store->chatRecoveryError(),
                  "Saved drafts could not be opened. Reopen Orvo before sending.");
        EXPECT_TRUE(store->isCurrent());
        store->dispose();
    }
    // Unlike a damaged orvo.json, this file is neither moved aside nor replaced.
    EXPECT_EQ(readFile(accountFile("chat-recovery/chat-recovery.json")), deep);
}

// The test keeps its own pointer to the recovery store, so the object outlives the disposal. It
// has to refuse writes from then on, or a late draft could overwrite one of the next session.
TEST(AppStoreRecovery, RecoveryStoreRetiresWithTheAccountStore)
{
    test::ScopedAppDirectories dirs;
    auto old = openStore();
    auto recovery = old->chatRecovery();
    ASSERT_TRUE(recovery);
    test::await(recovery->putDraft("c1", Json::parse(R"({"text":"hi"})")));
    old->dispose();
    try {
        test::await(recovery->putDraft("c1", Json::parse(R"({"text":"later"})")));
        ADD_FAILURE() << "accepted";
    } catch (const StateError &error) {
        EXPECT_EQ(error.message(), "Your Orvo session changed.");
    }
    auto current = openStore();
    // The draft accepted before the disposal survives, and the refused one never reached the file.
    EXPECT_EQ(current->chatRecovery()->draft("c1"), Json::parse(R"({"text":"hi"})"));
}

} // namespace
} // namespace orvo
