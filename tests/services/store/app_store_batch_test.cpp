/*
 * Drives a store through a fault-injecting file system to pin down how concurrent message upserts
 * are grouped into writes, and what memory, disk and each caller see as a write succeeds, fails or
 * is retired. A test sets a hold on a file operation, asks for a first change, and pumps the event
 * loop until that write stands at the hold. Changes asked for then cannot join the running write,
 * so they form the next batch. Releasing the hold and awaiting the tasks lets everything finish,
 * after which the ids in memory are compared with the ids decoded from the file.
 */
#include "core/errors.h"
#include "models/orvo_data.h"
#include "store_test_support.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Changes asked for while a write of "orvo.json" runs share the next write.
namespace orvo {
namespace {

const QString kBatchChat = QStringLiteral("batch-chat");

// The number fixes id, text and time together: 2 gives "batch-2", "reply 2" and test::at(2).
// Different numbers therefore never replace each other's message in an upsert.
ChatMessage batchMessage(int n)
{
    return test::message(QStringLiteral("batch-%1").arg(n), MessageRole::assistant,
                         QStringLiteral("reply %1").arg(n), test::at(n));
}

// A chat that is absent and a chat without messages both give an empty list.
QStringList batchMessageIds(const OrvoData &data)
{
    QStringList ids;
    for (const ConversationPtr &conversation : data.conversations) {
        if (conversation->id == kBatchChat) {
            for (const ChatMessagePtr &message : conversation->messages)
                ids.append(message->id);
        }
    }
    return ids;
}

QStringList batchIdsOnDisk()
{
    QFile file(test::accountFile("orvo.json"));
    // The marker keeps a file that cannot be opened apart from a chat that is stored but still
    // empty, which some tests expect.
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<no file>")};
    return batchMessageIds(OrvoData::decode(file.readAll()));
}

// Shared between the running coroutine and the test, so it stays valid whichever ends first. A
// change that fails leaves onDiskWhenResumed false, because the file is looked at only after a
// successful upsert.
struct BatchOutcome {
    bool done = false;
    bool sessionEnded = false;
    std::optional<QString> failure;
    bool onDiskWhenResumed = false;
};

// Asks for one change and records, when its caller resumes, whether the file already holds it.
QCoro::Task<> upsertAndLook(std::shared_ptr<AppStore> store, int n, SessionGuard guard,
                            std::shared_ptr<BatchOutcome> outcome)
{
    try {
        co_await store->upsertMessage(kBatchChat, batchMessage(n), std::move(guard));
        // Runs directly after the resume, before control goes back to the event loop, so it shows
        // what the file held at the moment the caller was told of success.
        outcome->onDiskWhenResumed = batchIdsOnDisk().contains(batchMessage(n).id);
    } catch (const AppStoreSessionEnded &) {
        outcome->sessionEnded = true;
    } catch (const UserFacingError &error) {
        outcome->failure = error.message();
    }
    outcome->done = true;
}

class AppStoreBatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_fileSystem = std::make_shared<FaultInjectingFileSystem>();
        m_store = test::openStore(m_fileSystem);
        // The chat must exist first, since an upsert into an unknown conversation throws. Clearing
        // the log afterwards keeps this setup write out of writesOfTheFile().
        test::await(m_store->syncBotWorkspace(test::bot("b1", "One"), kBatchChat, {}));
        m_fileSystem->clearLog();
    }

    // Starts change n; the caller's outcome is filled in when it resumes.
    std::shared_ptr<BatchOutcome> start(int n, SessionGuard guard = {})
    {
        auto outcome = std::make_shared<BatchOutcome>();
        // A QCoro task starts running when it is called, so the change is already asked for when
        // start() returns, without a turn of the event loop.
        m_running.push_back(upsertAndLook(m_store, n, std::move(guard), outcome));
        return outcome;
    }

    void finishAll()
    {
        for (QCoro::Task<> &task : m_running)
            test::await(std::move(task));
        m_running.clear();
    }

    int writesOfTheFile() const
    {
        return static_cast<int>(m_fileSystem->log().count(QStringLiteral("write orvo.json.tmp")));
    }

    // Declared first so that it is destroyed last: the tasks, the store and the file system go
    // before the directories they work in.
    test::ScopedAppDirectories m_dirs;
    std::shared_ptr<FaultInjectingFileSystem> m_fileSystem;
    std::shared_ptr<AppStore> m_store;
    std::vector<QCoro::Task<>> m_running;
};

// Change 0 occupies the first write alone; changes 1 to 40 arrive while it is held and share the
// second. That makes 41 changes but two writes and two changed signals, with the messages in the
// order they were asked for.
TEST_F(AppStoreBatch, ChangesAskedForDuringAWriteShareOneWriteAndResumeWhenItIsOnDisk)
{
    QSignalSpy changed(m_store.get(), &AppStore::changed);
    auto hold = m_fileSystem->holdAt(FileOperation::write, 1, "orvo.json.tmp");
    std::vector<std::shared_ptr<BatchOutcome>> outcomes{start(0)};
    ASSERT_TRUE(test::processEventsUntil([&] { return hold->reached(); }));
    for (int n = 1; n <= 40; ++n)
        outcomes.push_back(start(n));
    hold->release();
    finishAll();

    EXPECT_EQ(writesOfTheFile(), 2);
    EXPECT_EQ(changed.count(), 2);
    for (std::size_t n = 0; n < outcomes.size(); ++n) {
        EXPECT_TRUE(outcomes[n]->done && outcomes[n]->onDiskWhenResumed) << "change " << n;
    }
    QStringList expected;
    for (int n = 0; n <= 40; ++n)
        expected.append(batchMessage(n).id);
    EXPECT_EQ(batchMessageIds(*m_store->data()), expected);
    EXPECT_EQ(batchIdsOnDisk(), expected);
}

TEST_F(AppStoreBatch, FailedWriteFailsEveryChangeItServedAndKeepsTheEarlierOnes)
{
    QSignalSpy changed(m_store.get(), &AppStore::changed);
    auto hold = m_fileSystem->holdAt(FileOperation::write, 1, "orvo.json.tmp");
    // Flush 1 belongs to the write of change 0 and flush 2 to the batch of changes 1 and 2, so one
    // injected error has to reach both callers of that batch.
    m_fileSystem->failAt(FileOperation::flush, 2, "orvo.json.tmp");
    const auto first = start(0);
    ASSERT_TRUE(test::processEventsUntil([&] { return hold->reached(); }));
    const auto second = start(1);
    const auto third = start(2);
    hold->release();
    finishAll();

    EXPECT_TRUE(first->onDiskWhenResumed);
    for (const auto &failed : {second, third}) {
        ASSERT_TRUE(failed->failure.has_value());
        EXPECT_TRUE(failed->failure->startsWith("Could not")) << failed->failure->toStdString();
    }
    EXPECT_EQ(changed.count(), 1);
    const QStringList kept{batchMessage(0).id};
    EXPECT_EQ(batchMessageIds(*m_store->data()), kept);
    EXPECT_EQ(batchIdsOnDisk(), kept);
}

TEST_F(AppStoreBatch, ChangeOfASessionThatEndsDuringTheWriteIsLeftOutAndTheOthersStay)
{
    bool sessionCurrent = true;
    // Captures the flag by reference, so the flag must outlive the change; finishAll() ends the
    // change before the test returns.
    const SessionGuard endingSession = [&sessionCurrent] { return sessionCurrent; };
    auto firstHold = m_fileSystem->holdAt(FileOperation::write, 1, "orvo.json.tmp");
    auto secondHold = m_fileSystem->holdAt(FileOperation::write, 2, "orvo.json.tmp");
    const auto first = start(0);
    ASSERT_TRUE(test::processEventsUntil([&] { return firstHold->reached(); }));
    const auto kept = start(1);
    const auto ended = start(2, endingSession);
    const auto alsoKept = start(3);
    firstHold->release();
    ASSERT_TRUE(test::processEventsUntil([&] { return secondHold->reached(); }));
    // The guard still answered true when the batch's write began and turns false only while that
    // write is held. Change 2 must drop out even so, while 1 and 3 from the same batch are kept.
    sessionCurrent = false;
    secondHold->release();
    finishAll();

    EXPECT_TRUE(first->onDiskWhenResumed);
    EXPECT_TRUE(kept->onDiskWhenResumed);
    EXPECT_TRUE(alsoKept->onDiskWhenResumed);
    EXPECT_TRUE(ended->sessionEnded);
    const QStringList expected{batchMessage(0).id, batchMessage(1).id, batchMessage(3).id};
    EXPECT_EQ(batchMessageIds(*m_store->data()), expected);
    EXPECT_EQ(batchIdsOnDisk(), expected);
}

TEST_F(AppStoreBatch, RetiredStoreFailsTheWholeBatchAndLeavesTheFile)
{
    auto hold = m_fileSystem->holdAt(FileOperation::write, 1, "orvo.json.tmp");
    // Stops the first write at its own rename. The hold set after that point counts afresh, so its
    // rename number 1 is the one of the batch.
    auto secondHold = m_fileSystem->holdAt(FileOperation::rename, 1, "orvo.json.tmp");
    const auto first = start(0);
    ASSERT_TRUE(test::processEventsUntil([&] { return hold->reached(); }));
    const auto second = start(1);
    const auto third = start(2);
    hold->release();
    ASSERT_TRUE(test::processEventsUntil([&] { return secondHold->reached(); }));
    secondHold->release();
    // The first write has renamed; the batch of the other two is retired before its rename.
    auto retiringHold = m_fileSystem->holdAt(FileOperation::rename, 1, "orvo.json.tmp");
    ASSERT_TRUE(test::processEventsUntil([&] { return retiringHold->reached(); }));
    // The newer open begins while the batch waits at its rename and is awaited only after the
    // release, so the two overlap. The result is then read from the newer store as well as from
    // the file.
    auto opening = test::startNewerOpen(m_fileSystem);
    retiringHold->release();
    finishAll();
    auto current = test::await(std::move(opening));

    EXPECT_TRUE(first->onDiskWhenResumed);
    EXPECT_TRUE(second->sessionEnded);
    EXPECT_TRUE(third->sessionEnded);
    const QStringList expected{batchMessage(0).id};
    EXPECT_EQ(batchMessageIds(*current->data()), expected);
    EXPECT_EQ(batchIdsOnDisk(), expected);
}

// A change asked for while a write runs is in memory at once, on top of the changes before it.
TEST_F(AppStoreBatch, ChangesShowInMemoryAtOnceAndOnDiskOnlyWhenTheirCallerResumes)
{
    QSignalSpy changed(m_store.get(), &AppStore::changed);
    auto hold = m_fileSystem->holdAt(FileOperation::write, 1, "orvo.json.tmp");
    auto first = m_store->upsertMessage(kBatchChat, batchMessage(0), {});
    ASSERT_TRUE(test::processEventsUntil([&] { return hold->reached(); }));
    auto second = m_store->upsertMessage(kBatchChat, batchMessage(1), {});
    // The second change builds on the first, whose write has not ended.
    EXPECT_EQ(batchMessageIds(*m_store->data()), (QStringList{"batch-0", "batch-1"}));
    // The signal follows the writes and not the change in memory: still none here although both
    // messages show, and two once both writes are done.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(batchIdsOnDisk(), QStringList{});
    hold->release();
    test::await(std::move(first));
    test::await(std::move(second));
    EXPECT_EQ(batchIdsOnDisk(), (QStringList{"batch-0", "batch-1"}));
    EXPECT_EQ(changed.count(), 2);
}

// When the write before it fails, a waiting change is applied again on what the file still holds.
TEST_F(AppStoreBatch, AChangeAfterAFailedWriteStaysAndReachesTheDiskWithoutTheFailedOne)
{
    auto hold = m_fileSystem->holdAt(FileOperation::write, 1, "orvo.json.tmp");
    // Only the first flush fails, so the write that carries the later change goes through.
    m_fileSystem->failAt(FileOperation::flush, 1, "orvo.json.tmp");
    auto failing = m_store->upsertMessage(kBatchChat, batchMessage(0), {});
    ASSERT_TRUE(test::processEventsUntil([&] { return hold->reached(); }));
    auto later = m_store->upsertMessage(kBatchChat, batchMessage(1), {});
    hold->release();
    EXPECT_THROW(test::await(std::move(failing)), UserFacingError);
    // Checked before the later change is awaited: the failed message has left memory, and the
    // waiting one remains without it.
    EXPECT_EQ(batchMessageIds(*m_store->data()), QStringList{"batch-1"});
    test::await(std::move(later));
    EXPECT_EQ(batchMessageIds(*m_store->data()), QStringList{"batch-1"});
    EXPECT_EQ(batchIdsOnDisk(), QStringList{"batch-1"});
}

TEST_F(AppStoreBatch, AChangeThatCannotApplyFailsAtOnceAndLeavesTheOthers)
{
    auto hold = m_fileSystem->holdAt(FileOperation::write, 1, "orvo.json.tmp");
    auto first = m_store->upsertMessage(kBatchChat, batchMessage(0), {});
    ASSERT_TRUE(test::processEventsUntil([&] { return hold->reached(); }));
    auto missing = m_store->upsertMessage(QStringLiteral("gone"), batchMessage(1), {});
    // Ready without any turn of the event loop and while the other write is still held, so the
    // refusal waits for no write. The error is kept in the task and thrown when it is awaited.
    EXPECT_TRUE(missing.isReady());
    try {
        test::await(std::move(missing));
        ADD_FAILURE() << "an upsert into a missing conversation succeeded";
    } catch (const StateError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Conversation gone no longer exists."));
    }
    hold->release();
    test::await(std::move(first));
    EXPECT_EQ(batchIdsOnDisk(), QStringList{"batch-0"});
}

} // namespace
} // namespace orvo
