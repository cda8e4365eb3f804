#include "home_fixture.h"

#include "core/errors.h"
#include "core/json.h"
#include "support/json_text.h"

#include <QCoro/QCoroTimer>

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

// A page of run events goes to the disk in a few writes of the account file, not one per event,
// and applyRunEvents returns only once they are all on the disk; when one of them fails, the
// page's marks fall back so that its events are applied again.
namespace orvo {
namespace {

const QString kWritesRun = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

AgentRunEvent writesEvent(std::int64_t seq, const char *type, const std::string &data)
{
    AgentRunEvent event;
    event.seq = seq;
    event.eventType = QString::fromLatin1(type);
    event.dataJson = std::make_shared<const Json>(test::parsed(data.c_str()));
    event.createdAt = Instant::fromMillis((1'700'000'000 + seq) * 1000, true);
    return event;
}

// A reply growing over `count` events, as a streamed answer arrives.
QList<AgentRunEvent> writesGrowingReply(int count)
{
    QList<AgentRunEvent> events{writesEvent(1, "user_message", R"({"content":"Write it"})")};
    std::string reply;
    for (int seq = 2; seq <= count; ++seq) {
        reply += "more ";
        events.append(writesEvent(seq, "assistant_message", R"({"content":")" + reply + R"("})"));
    }
    return events;
}

QCoro::Task<> writesFailLater()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw StateError(QStringLiteral("The disk is full."));
}

// Gives the interpreter one more store write, which fails once the page has applied, for the
// event whose sequence number is `failingSeq`.
class WritesFailingHome : public OrvoHomeState {
public:
    using OrvoHomeState::OrvoHomeState;
    std::int64_t failingSeq = -1;

protected:
    QCoro::Task<> applyRunEvent(AgentRun run, QString conversationId, AgentRunEvent event,
                                SessionGuard guard, bool historical) override
    {
        return applyThenFail(std::move(run), std::move(conversationId), std::move(event),
                             std::move(guard), historical);
    }

private:
    QCoro::Task<> applyThenFail(AgentRun run, QString conversationId, AgentRunEvent event,
                                SessionGuard guard, bool historical)
    {
        const std::int64_t seq = event.seq;
        QCoro::Task<> applying =
            OrvoHomeState::applyRunEvent(run, conversationId, event, guard, historical);
        co_await std::move(applying);
        if (seq == failingSeq) {
            QCoro::Task<> failing = storeWrite(writesFailLater());
            co_await std::move(failing);
        }
    }
};

class RunEventWrites : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.addBot(QStringLiteral("bot-a"));
        conversation = test::await(world.store->createConversation({QStringLiteral("bot-a")}));
        home = std::make_unique<WritesFailingHome>(world.inputs(), world.environment());
        home->start();
        home->selection.selectedConversationId = conversation->id;
        run.id = kWritesRun;
        run.botId = QStringLiteral("bot-a");
        run.conversationId = QStringLiteral("server-bot-a");
        run.status = AgentRunStatus::completed;
        run.createdAt = Instant::fromMillis(1'700'000'000'000LL, true);
    }

    QString storedReply() const
    {
        QFile file(world.store->directory() + QStringLiteral("/orvo.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        for (const ConversationPtr &held : OrvoData::decode(file.readAll()).conversations) {
            for (const ChatMessagePtr &message : held->messages) {
                if (message->id.endsWith(QStringLiteral(":assistant")))
                    return message->content;
            }
        }
        return {};
    }

    test::HomeWorld world;
    ConversationPtr conversation;
    std::unique_ptr<WritesFailingHome> home;
    AgentRun run;
};

TEST_F(RunEventWrites, APageOfEventsReachesTheDiskInAFewWritesBeforeItReturns)
{
    QSignalSpy written(world.store.get(), &AppStore::changed);
    test::await(home->applyRunEvents(run, conversation->id, writesGrowingReply(80),
                                     home->captureSessionGuard()));
    // Every write announces itself once; 80 events written one by one would make 80 or more.
    EXPECT_GE(written.count(), 1);
    EXPECT_LE(written.count(), 8);
    EXPECT_EQ(storedReply(), QString("more ").repeated(79));
    EXPECT_EQ(home->conversations.runEventSeqs.value(run.id), 80);
}

TEST_F(RunEventWrites, AFailedWriteOfThePageLowersItsMarksSoItIsAppliedAgain)
{
    home->conversations.runEventSeqs.insert(run.id, 1);
    home->failingSeq = 3;
    const QList<AgentRunEvent> page = writesGrowingReply(6);
    EXPECT_THROW(
        test::await(home->applyRunEvents(run, conversation->id, page, home->captureSessionGuard())),
        StateError);
    EXPECT_EQ(home->conversations.runEventSeqs.value(run.id), 1);

    home->failingSeq = -1;
    test::await(home->applyRunEvents(run, conversation->id, page, home->captureSessionGuard()));
    EXPECT_EQ(home->conversations.runEventSeqs.value(run.id), 6);
    EXPECT_EQ(storedReply(), QString("more ").repeated(5));
}

} // namespace
} // namespace orvo
