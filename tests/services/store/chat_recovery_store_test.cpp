/*
 * Exercises ChatRecoveryStore, which keeps drafts and pending sends in one JSON container and
 * attachment bytes in files named by their SHA-256. A change is written to a .tmp file and renamed
 * into place, with the earlier main file kept as .bak for an open that finds the main one invalid.
 * The tests compare what the store answers, the bytes on disk, and the log of a file system that
 * can fail or hold a chosen operation. Opening a directory again takes it over from the earlier
 * store, so the order of opens matters.
 */
#include "core/crypto.h"
#include "core/errors.h"
#include "core/json.h"
#include "platform/file_system.h"
#include "services/store/chat_recovery_store.h"
#include "support/async.h"
#include "support/deep_json.h"
#include "support/temp_dir.h"

#include "store_test_support.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::readFile;
using test::writeFile;

// Compared byte for byte with the file, so the key order and the lack of spaces are part of what
// the tests expect.
const QByteArray kEmpty = R"({"version":1,"drafts":{},"pending":{}})";

// Gives a test its own directory and one fault-injecting file system. Stores opened through open()
// share both, so a fault or hold set on m_fileSystem acts on whichever store next performs that
// operation, and the log mixes the operations of them all.
class ChatRecovery : public ::testing::Test {
protected:
    QString dir() const { return m_dirs.path("recovery"); }
    QString file(const QString &name) const { return dir() + "/" + name; }

    // Waits for the load to finish and lets its exceptions through. A second call in the same test
    // uses the same directory, so it supersedes the store returned before.
    std::shared_ptr<ChatRecoveryStore> open(std::function<bool()> isCurrent = [] { return true; })
    {
        return test::await(ChatRecoveryStore::open(dir(), std::move(isCurrent), m_fileSystem));
    }

    // The sentence of the failure, or "ok".
    template <typename T> static QString outcome(QCoro::Task<T> task)
    {
        // Only UserFacingError becomes text. An exception outside that type passes through and
        // fails the test, so an unexpected kind of error is not mistaken for a sentence.
        try {
            test::await(std::move(task));
        } catch (const UserFacingError &error) {
            return error.message();
        }
        return "ok";
    }

    test::ScopedAppDirectories m_dirs;
    std::shared_ptr<FaultInjectingFileSystem> m_fileSystem =
        std::make_shared<FaultInjectingFileSystem>();
};

Json draftText(const QString &text)
{
    return Json{{"text", text.toStdString()}};
}

TEST_F(ChatRecovery, DraftsAndPendingRecordsSurviveAReopenAndAreCopiedInAndOut)
{
    auto store = open();
    // canonicalFilePath resolves symbolic links, so the expected path is the real one even where
    // the temporary directory is reached through a link.
    EXPECT_EQ(store->directory(), QFileInfo(dir()).canonicalFilePath());
    Json record = draftText("hello");
    test::await(store->putDraft("c1", record));
    record["text"] = "changed by the caller";
    EXPECT_EQ(store->draft("c1"), draftText("hello"));
    // The change to record above tested the way in, this one tests the way out: editing a returned
    // draft must not reach the store's own copy.
    Json copy = store->draft("c1");
    copy["text"] = "changed";
    EXPECT_EQ(store->draft("c1"), draftText("hello"));

    // n2 is put before n1 on purpose. A container that sorted its keys would give n1 first, so the
    // expected text shows that insertion order is kept, in the file and after the reopen.
    test::await(store->putPending("n2", Json{{"bot_id", "b"}}));
    test::await(store->putPending("n1", Json{{"bot_id", "a"}}));
    EXPECT_EQ(
        readFile(file("chat-recovery.json")),
        R"({"version":1,"drafts":{"c1":{"text":"hello"}},"pending":{"n2":{"bot_id":"b"},"n1":{"bot_id":"a"}}})");

    auto reopened = open();
    EXPECT_EQ(reopened->draftCount(), 1);
    EXPECT_EQ(reopened->pending().dump(), R"({"n2":{"bot_id":"b"},"n1":{"bot_id":"a"}})");
    test::await(reopened->removePending("n2"));
    test::await(reopened->putDraft("c1", Json()));
    EXPECT_EQ(reopened->draft("c1"), Json());
    EXPECT_EQ(reopened->draftCount(), 0);
    EXPECT_EQ(reopened->pending().dump(), R"({"n1":{"bot_id":"a"}})");
    // Anything but an object removes the key.
    test::await(reopened->putPending("n1", Json("text")));
    EXPECT_TRUE(reopened->pending().empty());
}

TEST_F(ChatRecovery, RemovingAnAbsentKeyStillRewritesTheFile)
{
    auto store = open();
    // Opening an empty directory writes no container, so the file checked below can only come from
    // the putDraft that removes a key which was not there.
    EXPECT_FALSE(QFileInfo::exists(file("chat-recovery.json")));
    m_fileSystem->clearLog();
    test::await(store->putDraft("missing", Json()));
    // The new content is complete under the .tmp name before the rename replaces the main file, so
    // a stop halfway through the write leaves the old container whole.
    EXPECT_TRUE(m_fileSystem->log().contains("rename chat-recovery.json.tmp chat-recovery.json"));
    EXPECT_EQ(readFile(file("chat-recovery.json")), kEmpty);
    m_fileSystem->clearLog();
    test::await(store->removePending("missing"));
    EXPECT_TRUE(m_fileSystem->log().contains("write chat-recovery.json.tmp"));
}

TEST_F(ChatRecovery, RecordThatJsonCannotHoldFailsAtOnce)
{
    auto store = open();
    m_fileSystem->clearLog();
    Json record = Json::object();
    // JSON has no number for NaN, and the bytes FF FE below are not valid UTF-8, so neither record
    // could be saved and read back as it was.
    record["n"] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_ANY_THROW(test::await(store->putDraft("c1", record)));
    EXPECT_ANY_THROW(test::await(store->putPending("n1", Json{{"text", std::string("\xff\xfe")}})));
    // The refusal comes before the first file operation, so a bad record costs neither the main
    // file nor the .bak.
    EXPECT_TRUE(m_fileSystem->log().isEmpty());
    EXPECT_EQ(store->draftCount(), 0);
}

// A container of exactly `bytes` bytes holding one draft.
QByteArray containerOfSize(qint64 bytes)
{
    // The bare frame is 53 bytes. Asked for 60, the function inserts 7 letters between the quotes
    // of the empty text, since the first quote followed by two braces is the one that closes it. A
    // size of 53 or less returns the frame unchanged.
    QByteArray container = R"({"version":1,"drafts":{"d":{"text":""}},"pending":{}})";
    const qint64 fill = bytes - container.size();
    if (fill > 0)
        container.insert(container.indexOf(R"("}})"), QByteArray(fill, 'a'));
    return container;
}

TEST_F(ChatRecovery, ContainerLimitOnWritingAndReading)
{
    const qint64 limit = ChatRecoveryStore::maxContainerBytes;
    auto store = open();
    // Asking for 0 bytes yields the bare frame, so this is the container's size without the text.
    // A draft "d" with limit - frame letters then fills the container to exactly the limit, and
    // fill(1) goes one byte over.
    const qint64 frame = containerOfSize(0).size();
    const auto fill = [&](qint64 extra) {
        return Json{{"text", std::string(static_cast<size_t>(limit - frame + extra), 'a')}};
    };
    EXPECT_EQ(outcome(store->putDraft("d", fill(1))),
              "Too many saved drafts. Remove an unused draft and retry.");
    // The size is checked before the draft is taken into memory, or the count would be 1 here.
    EXPECT_EQ(store->draftCount(), 0);
    EXPECT_EQ(outcome(store->putDraft("d", fill(0))), "ok");
    EXPECT_EQ(QFileInfo(file("chat-recovery.json")).size(), limit);
    // A pending record is refused with the same sentence.
    EXPECT_EQ(outcome(store->putPending("n", Json{{"x", 1}})),
              "Too many saved drafts. Remove an unused draft and retry.");
    EXPECT_TRUE(store->pending().empty());
    // A file of exactly the limit must load again, so writing and reading have to agree on whether
    // the limit itself is allowed.
    EXPECT_EQ(open()->draftCount(), 1);

    // One byte over the limit is skipped on reading: the good ".bak" is used.
    writeFile(file("chat-recovery.json"), containerOfSize(limit + 1));
    writeFile(file("chat-recovery.json.bak"),
              R"({"version":1,"drafts":{"small":{}},"pending":{}})");
    auto fallback = open();
    EXPECT_EQ(fallback->draftCount(), 1);
    EXPECT_EQ(fallback->draft("small"), Json::object());
}

TEST_F(ChatRecovery, BlobLimitsAndChecks)
{
    auto store = open();
    const QByteArray exact(ChatRecoveryStore::maxBlobBytes, 'z');
    const QString name = test::await(store->putBlob(exact));
    // SHA-256 of 10,485,760 bytes of "z", lower-case hex.
    EXPECT_EQ(name,
              QStringLiteral("e8546ce7d71e154cf4a6e00994b3e9b8639b0f3fb171455ae5135ea67fd83904"));
    EXPECT_EQ(test::await(store->readBlob(name)), exact);
    // The limit is inclusive: the exact size was accepted above and one byte more is refused.
    EXPECT_EQ(outcome(store->putBlob(exact + "z")), "Each file must be 10 MB or less.");

    // Equal content is written once.
    m_fileSystem->clearLog();
    EXPECT_EQ(test::await(store->putBlob(exact)), name);
    EXPECT_TRUE(m_fileSystem->log().filter("write").isEmpty());

    const QByteArray small = "attachment bytes";
    const QString smallName = test::await(store->putBlob(small));
    EXPECT_EQ(readFile(file("blobs/" + smallName)), small);
    EXPECT_FALSE(QFileInfo::exists(file("blobs/" + smallName + ".tmp")));

    // The bytes really exist under the upper-case name, so the refusal comes from the check of the
    // name and not from a missing file.
    writeFile(file("blobs/" + smallName.toUpper()), small);
    EXPECT_EQ(outcome(store->readBlob(smallName.toUpper())), "Invalid saved attachment.");
    EXPECT_EQ(outcome(store->readBlob("../../etc/passwd")), "Invalid saved attachment.");
    writeFile(file("blobs/" + smallName), "tampered");
    EXPECT_EQ(outcome(store->readBlob(smallName)), "Saved attachment is damaged.");
    // The name is a valid hash but not that of these bytes, so both the size and the hash are
    // wrong. Getting "Invalid" and not "damaged" shows that the size is checked before the hash is
    // compared.
    const QString oversized = crypto::sha256Hex("other");
    writeFile(file("blobs/" + oversized), QByteArray(ChatRecoveryStore::maxBlobBytes + 1, 'q'));
    EXPECT_EQ(outcome(store->readBlob(oversized)), "Invalid saved attachment.");
    // With a directory, a missing copy surfaces as the file system's own error. The in-memory
    // store has no file to fail on and answers with a sentence instead.
    EXPECT_THROW(test::await(store->readBlob(crypto::sha256Hex("never stored"))), FileSystemError);
}

TEST_F(ChatRecovery, InMemoryStoreKeepsBlobsAndRefusesMissingOnes)
{
    auto store = ChatRecoveryStore::memory();
    EXPECT_TRUE(store->directory().isEmpty());
    const QString name = test::await(store->putBlob("bytes"));
    EXPECT_EQ(test::await(store->readBlob(name)), "bytes");
    EXPECT_EQ(outcome(store->readBlob(crypto::sha256Hex("absent"))),
              "Saved attachment is missing.");
    test::await(store->putDraft("c", draftText("t")));
    test::await(store->putPending("n", Json{{"text", "t"}}));
    EXPECT_EQ(store->draftCount(), 1);
    // A memory store follows the same life cycle as one with files: clearing empties it, reports
    // true and retires it, so the put below is refused.
    EXPECT_TRUE(test::await(store->clearAndRetire()));
    EXPECT_EQ(store->draftCount(), 0);
    EXPECT_EQ(outcome(store->putDraft("c", draftText("t"))), "Your Orvo session changed.");
}

// One combination of main and backup file found at open, with the result expected from it. A null
// pointer means that the file is not created, which differs from a file with invalid content.
struct DamageCase {
    const char *name;
    const char *main; // nullptr: absent
    const char *backup;
    const char *outcome; // "ok:<draft key>" or the sentence
};

class ChatRecoveryDamage : public ChatRecovery, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(ChatRecoveryDamage, OpenFallsBackOnlyForInvalidContent)
{
    const DamageCase &c = GetParam();
    // The files are put in place before the first open, so the directory has to be created here.
    QDir().mkpath(dir());
    if (c.main)
        writeFile(file("chat-recovery.json"), c.main);
    if (c.backup)
        writeFile(file("chat-recovery.json.bak"), c.backup);
    // A valid container lies under the .clear name in each case. Its draft must not turn up,
    // whatever state the other two files are in.
    writeFile(file("chat-recovery.json.clear"),
              R"({"version":1,"drafts":{"from-clear":{}},"pending":{}})");
    QString result;
    try {
        auto store = open();
        // The good files hold a draft keyed "main" or "bak", so the key that is found tells which
        // file was loaded. A count of 0 means a fresh store, and "ok:?" marks drafts from neither.
        result = store->draft("main").is_object()  ? "ok:main"
                 : store->draft("bak").is_object() ? "ok:bak"
                 : store->draftCount() == 0        ? "ok:empty"
                                                   : "ok:?";
        EXPECT_EQ(store->draft("from-clear"), Json());
    } catch (const UserFacingError &error) {
        result = error.message();
    }
    EXPECT_EQ(result, c.outcome);
    // A failed open leaves both files untouched.
    if (c.main) {
        EXPECT_EQ(readFile(file("chat-recovery.json")), c.main);
    }
}

// The unknown key "extra" must not make the container invalid, or this file would be passed over
// for the backup.
const char *kMainGood = R"({"version":1,"drafts":{"main":{}},"pending":{},"extra":true})";
const char *kBakGood = R"({"version":1,"drafts":{"bak":{}},"pending":{}})";

// Invalid here covers text that does not parse as well as JSON of the wrong shape; the version
// must be the integer 1, so 1.0 is refused. Two absent files give an empty store, while a damaged
// main file without a backup is an error, so lost drafts are not passed off as no drafts.
INSTANTIATE_TEST_SUITE_P(
    Files, ChatRecoveryDamage,
    ::testing::Values(
        DamageCase{"Neither", nullptr, nullptr, "ok:empty"},
        DamageCase{"GoodMainWithExtraKey", kMainGood, kBakGood, "ok:main"},
        DamageCase{"NotJson", "{", kBakGood, "ok:bak"},
        DamageCase{"WrongVersion", R"({"version":2,"drafts":{},"pending":{}})", kBakGood, "ok:bak"},
        DamageCase{"VersionAsReal", R"({"version":1.0,"drafts":{},"pending":{}})", kBakGood,
                   "ok:bak"},
        DamageCase{"DraftsNotObject", R"({"version":1,"drafts":[],"pending":{}})", kBakGood,
                   "ok:bak"},
        DamageCase{"EntryNotObject", R"({"version":1,"drafts":{"a":"text"},"pending":{}})",
                   kBakGood, "ok:bak"},
        DamageCase{"OnlyBackup", nullptr, kBakGood, "ok:bak"},
        DamageCase{"BothDamaged", "[]", "{", "Saved drafts could not be read."},
        DamageCase{"DamagedMainNoBackup", R"({"version":1})", nullptr,
                   "Saved drafts could not be read."}),
    [](const auto &info) { return std::string(info.param.name); });

// The byte FF stands inside a key. Unlike text that is valid UTF-8 but not JSON, it counts as a
// failed read, so the open throws although a good backup is there.
TEST_F(ChatRecovery, InvalidUtf8IsAReadFailureAndTheBackupIsNotTried)
{
    QDir().mkpath(dir());
    writeFile(file("chat-recovery.json"),
              "{\"version\":1,\"drafts\":{\"\xff\":{}},\"pending\":{}}");
    writeFile(file("chat-recovery.json.bak"), kBakGood);
    EXPECT_THROW(open(), FileSystemError);
}

TEST_F(ChatRecovery, ReadFailureFailsTheOpen)
{
    QDir().mkpath(dir());
    writeFile(file("chat-recovery.json"), kMainGood);
    writeFile(file("chat-recovery.json.bak"), kBakGood);
    // A failed read says nothing about the content, which is good here. Loading the .bak instead
    // would silently drop whatever only the main file holds, so the error has to reach the caller.
    m_fileSystem->failAt(FileOperation::read, 1, "chat-recovery.json");
    EXPECT_THROW(open(), FileSystemError);
}

TEST_F(ChatRecovery, BackupIsTakenOnlyOfAMainFileKnownToBeGood)
{
    QDir().mkpath(dir());
    writeFile(file("chat-recovery.json"), "{damaged");
    writeFile(file("chat-recovery.json.bak"), kBakGood);
    // The store now holds the backup's draft while the main file on disk is still damaged.
    auto store = open();
    EXPECT_TRUE(store->draft("bak").is_object());

    test::await(store->putDraft("first", Json::object()));
    // Copying the main file as usual would have replaced the one good container with "{damaged",
    // so the first change leaves the .bak alone.
    EXPECT_EQ(readFile(file("chat-recovery.json.bak")), kBakGood);
    const QByteArray afterFirst = readFile(file("chat-recovery.json"));
    EXPECT_EQ(afterFirst, R"({"version":1,"drafts":{"bak":{},"first":{}},"pending":{}})");

    // The main file is now one that the store wrote itself, so this change copies it to .bak
    // before replacing it. The backup is therefore one change behind.
    test::await(store->putDraft("second", Json::object()));
    EXPECT_EQ(readFile(file("chat-recovery.json.bak")), afterFirst);
}

TEST_F(ChatRecovery, FailedChangeLeavesMemoryAndAWholeContainer)
{
    auto store = open();
    // A main file has to exist before the loop, since without one there would be nothing to copy
    // to .bak and the copy step could not fail.
    test::await(store->putDraft("kept", draftText("x")));
    const QByteArray before = readFile(file("chat-recovery.json"));
    // The steps of one change fail in turn. The fault is set on the file each step starts from or
    // writes: the main file for the copy, the .tmp for the write and the rename.
    for (const FileOperation step :
         {FileOperation::write, FileOperation::copy, FileOperation::rename}) {
        m_fileSystem->failAt(
            step, 1, "chat-recovery.json" + QString(step == FileOperation::copy ? "" : ".tmp"));
        EXPECT_THROW(test::await(store->putDraft("lost", draftText("y"))), FileSystemError);
        EXPECT_EQ(store->draft("lost"), Json());
        EXPECT_EQ(readFile(file("chat-recovery.json")), before);
    }
    // The failures must not block later changes. "kept" and "later" make the 2 drafts found by the
    // reopen; "lost" is in neither memory nor file.
    test::await(store->putDraft("later", draftText("z")));
    EXPECT_EQ(open()->draftCount(), 2);
}

TEST_F(ChatRecovery, NewerOpenSupersedesAndBothStoresShareOneQueue)
{
    auto first = open();
    test::await(first->putDraft("a", Json::object()));
    auto hold = m_fileSystem->holdAt(FileOperation::write, 1, "chat-recovery.json.tmp");
    auto held = first->putDraft("b", Json::object());
    // The change must have reached its write before the second open starts, so that the open meets
    // a change already running.
    ASSERT_TRUE(test::processEventsUntil([&] { return hold->reached(); }));
    auto opening = ChatRecoveryStore::open(
        dir(), [] { return true; }, m_fileSystem);
    // Ownership passes to the newer store as soon as its open begins, before it has loaded
    // anything. That is why the held change can find itself superseded when it goes on.
    ASSERT_TRUE(test::processEventsUntil([&] { return !first->stillOwned(); }));
    // The newer store's load waits for the held change.
    EXPECT_TRUE(m_fileSystem->log().filter("read chat-recovery.json").isEmpty());
    hold->release();
    // The change checks ownership again after its write and stops before the rename, so "b" never
    // reaches the main file and the second store loads "a" alone.
    EXPECT_EQ(outcome(std::move(held)), "Your Orvo session changed.");
    auto second = test::await(std::move(opening));
    EXPECT_EQ(second->draftCount(), 1);
    // The held change wrote ".tmp" and stopped there.
    EXPECT_TRUE(QFileInfo::exists(file("chat-recovery.json.tmp")));

    EXPECT_EQ(outcome(first->putDraft("c", Json::object())), "Your Orvo session changed.");
    EXPECT_EQ(outcome(first->putBlob("x")), "Your Orvo session changed.");
    EXPECT_EQ(outcome(first->readBlob(crypto::sha256Hex("x"))), "Your Orvo session changed.");
    // A superseded store must not clear either, or it would wipe the records of the store that
    // replaced it.
    EXPECT_EQ(outcome(first->clearAndRetire()), "Your Orvo session changed.");
    EXPECT_EQ(first->draftCount(), 1); // memory readers still answer
    test::await(second->putDraft("c", Json::object()));
    EXPECT_EQ(second->draftCount(), 2);
}

TEST_F(ChatRecovery, OpenersSessionEndingRefusesEverything)
{
    bool current = true;
    // The callback holds a reference to current, which is declared before the store and so
    // outlives it. The store asks it again on later calls, not just at open.
    auto store = open([&current] { return current; });
    test::await(store->putDraft("a", Json::object()));
    current = false;
    EXPECT_EQ(outcome(store->putDraft("b", Json::object())), "Your Orvo session changed.");
    EXPECT_EQ(outcome(store->removePending("n")), "Your Orvo session changed.");
    EXPECT_EQ(outcome(store->clearAndRetire()), "Your Orvo session changed.");
}

TEST_F(ChatRecovery, ClearAndRetireEmptiesBothFilesAndTheBlobs)
{
    auto store = open();
    test::await(store->putDraft("a", Json::object()));
    // The second put copies the first container to .bak, so both files hold drafts when the clear
    // starts. With a single put there would be no old backup to empty.
    test::await(store->putDraft("b", Json::object()));
    test::await(store->putBlob("bytes"));
    writeFile(file("chat-recovery.json.tmp"), "stray");
    EXPECT_TRUE(test::await(store->clearAndRetire()));
    // The files are replaced with empty containers, not deleted. The backup matters as much as the
    // main file, since a later open could otherwise bring back a cleared draft from it.
    EXPECT_EQ(readFile(file("chat-recovery.json")), kEmpty);
    EXPECT_EQ(readFile(file("chat-recovery.json.bak")), kEmpty);
    EXPECT_FALSE(QFileInfo::exists(file("blobs")));
    EXPECT_FALSE(QFileInfo::exists(file("chat-recovery.json.tmp")));
    EXPECT_EQ(store->draftCount(), 0);
    EXPECT_EQ(store->draft("a"), Json());
    EXPECT_TRUE(store->pending().empty());
    EXPECT_EQ(outcome(store->putDraft("c", Json::object())), "Your Orvo session changed.");
    EXPECT_EQ(outcome(store->putBlob("x")), "Your Orvo session changed.");
    // Retiring ends this store object, not the directory, which can be opened again and starts
    // empty.
    EXPECT_EQ(open()->draftCount(), 0);
}

TEST_F(ChatRecovery, ClearWithLeftoversReportsFalseAndAFailedClearKeepsTheStoreOpen)
{
    auto store = open();
    test::await(store->putBlob("bytes"));
    // Makes the removal of the blobs directory fail. The result is false because copies are left
    // behind, yet the store is retired all the same.
    m_fileSystem->failAt(FileOperation::removeRecursively, 1);
    EXPECT_FALSE(test::await(store->clearAndRetire()));
    EXPECT_EQ(outcome(store->putDraft("x", Json::object())), "Your Orvo session changed.");

    auto next = open();
    test::await(next->putDraft("kept", Json::object()));
    // This fault hits the replacing of the backup, so the clear throws instead of returning false,
    // and the caller can go on using the store or try again.
    m_fileSystem->failAt(FileOperation::rename, 1, "chat-recovery.json.bak.clear");
    EXPECT_THROW(test::await(next->clearAndRetire()), FileSystemError);
    // Not retired, and no longer marked as clearing.
    EXPECT_EQ(next->draftCount(), 1);
    EXPECT_EQ(outcome(next->putDraft("again", Json::object())), "ok");
}

TEST_F(ChatRecovery, DeeplyNestedContainerIsInvalidContent)
{
    QDir().mkpath(dir());
    // About 200 KB, far under the size limit, but nested 100,002 levels deep.
    const QByteArray deep =
        R"({"version":1,"drafts":{"k":{"a":)" + test::nestedArrays(100'000) + R"(}},"pending":{}})";
    writeFile(file("chat-recovery.json"), deep);
    // Calls the store's open directly because outcome needs the unfinished task, while the
    // fixture's open() has already waited for it.
    EXPECT_EQ(outcome(ChatRecoveryStore::open(
                  dir(), [] { return true; }, m_fileSystem)),
              "Saved drafts could not be read.");
    EXPECT_EQ(readFile(file("chat-recovery.json")), deep);

    writeFile(file("chat-recovery.json.bak"), kBakGood);
    // The same main file with a good backup beside it no longer fails the open: too deep a nesting
    // is treated like other invalid content.
    auto store = open();
    EXPECT_TRUE(store->draft("bak").is_object());
}

// A record nested `depth` levels deep: {"a":[[...]]}.
Json nestedRecord(int depth)
{
    // The object is one level and the arrays are the rest, so depth 3 gives {"a":[[]]}.
    return *json::parse(test::objectAroundNestedArrays(depth - 1));
}

TEST_F(ChatRecovery, RecordsMustStayReadableInsideTheContainer)
{
    auto store = open();
    // The container and the drafts map take two of the reader's 256 levels.
    test::await(store->putDraft("deepest", nestedRecord(254)));
    // 254 levels and the 2 around them make exactly 256; 255 would make 257. Had it been written,
    // the whole container would be unreadable at the next open, with the other drafts in it, so
    // the put refuses it.
    EXPECT_ANY_THROW(test::await(store->putDraft("deeper", nestedRecord(255))));
    EXPECT_EQ(store->draft("deeper"), Json());
    EXPECT_ANY_THROW(test::await(store->putPending("n", nestedRecord(255))));
    EXPECT_EQ(open()->draft("deepest"), nestedRecord(254));
}

TEST_F(ChatRecovery, OpenDeletesTheAttachmentCopiesNoRecordNames)
{
    auto store = open();
    const QString drafted = test::await(store->putBlob("in a draft"));
    const QString pending = test::await(store->putBlob("in a pending send"));
    const QString dropped = test::await(store->putBlob("no longer in any draft"));
    // The two names are kept in differently shaped places, one under "blob" in a list of
    // attachments and one as a bare string in a "copies" array. Both must count as in use.
    Json attachment = Json::object();
    attachment["filename"] = "a.txt";
    attachment["blob"] = drafted.toStdString();
    attachment["attachment_id"] = nullptr;
    Json draft = draftText("with a file");
    draft["attachments"] = Json::array({attachment});
    test::await(store->putDraft("c1", draft));
    test::await(store->putPending("n1", Json{{"copies", Json::array({pending.toStdString()})}}));
    // The leftover .tmp goes even though its name starts with a hash in use, while notes.txt stays
    // because its name does not have the form of a copy.
    writeFile(file("blobs/" + drafted + ".tmp"), "half written");
    writeFile(file("blobs/notes.txt"), "not a copy");
    // Still there while this store lives.
    EXPECT_TRUE(QFileInfo::exists(file("blobs/" + dropped)));

    auto reopened = open();
    QStringList kept{drafted, pending, QStringLiteral("notes.txt")};
    // Which of the two hashes sorts first is not evident from the code, so the expected list is
    // sorted to match the listing.
    kept.sort();
    EXPECT_EQ(test::filesIn(file("blobs")), kept);
    EXPECT_EQ(test::await(reopened->readBlob(drafted)), "in a draft");
    EXPECT_EQ(test::await(reopened->readBlob(pending)), "in a pending send");
    // The same bytes are simply stored again.
    EXPECT_EQ(test::await(reopened->putBlob("no longer in any draft")), dropped);
    EXPECT_EQ(readFile(file("blobs/" + dropped)), "no longer in any draft");
}

TEST_F(ChatRecovery, AnOpenThatCannotReadTheRecordsKeepsEveryCopy)
{
    auto store = open();
    const QString name = test::await(store->putBlob("bytes"));
    // Storing a blob writes no container, so there is no .bak and the open has nothing to fall
    // back to. Without the records it cannot tell which copies are in use, and deleting them could
    // lose attachments of drafts that are still recoverable.
    writeFile(file("chat-recovery.json"), "{damaged");
    EXPECT_EQ(outcome(ChatRecoveryStore::open(
                  dir(), [] { return true; }, m_fileSystem)),
              "Saved drafts could not be read.");
    EXPECT_TRUE(QFileInfo::exists(file("blobs/" + name)));
}

TEST_F(ChatRecovery, AttachmentCopyThatCannotBeDeletedDoesNotFailTheOpen)
{
    auto store = open();
    const QString name = test::await(store->putBlob("bytes"));
    // No record names this copy, so the reopen tries to delete it and fails. The fault is set for
    // one removal, so the next open succeeds in deleting it.
    m_fileSystem->failAt(FileOperation::remove, 1, name);
    auto reopened = open();
    EXPECT_TRUE(QFileInfo::exists(file("blobs/" + name)));
    auto again = open();
    EXPECT_FALSE(QFileInfo::exists(file("blobs/" + name)));
}

} // namespace
} // namespace orvo
