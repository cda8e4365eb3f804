#include "home_fixture.h"

#include "core/json.h"
#include "platform/notification_backend.h"
#include "services/notifications/orvo_notifications.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTimer>

#include <string>

namespace orvo {
namespace {

const QString kRunEventsRun = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
constexpr std::int64_t kRunEventsStart = 1'700'000'000;

// Notifications kept in memory.
class RunEventsNotifications final : public NotificationBackend {
public:
    QList<QPair<QString, QString>> posts; // title, body

    QCoro::Task<> initialize() override { co_return; }
    QCoro::Task<> post(int, QString title, QString body, bool) override
    {
        posts.append({title, body});
        co_return;
    }
    QCoro::Task<> cancelAll() override { co_return; }
};

// One event of the run, `seconds` after its start.
AgentRunEvent runEvent(std::int64_t seq, const char *type, const char *data = "{}",
                       std::int64_t seconds = 0, std::optional<bool> addressable = std::nullopt)
{
    AgentRunEvent event;
    event.seq = seq;
    event.eventType = QString::fromLatin1(type);
    event.dataJson = std::make_shared<const Json>(test::parsed(data));
    event.createdAt = Instant::fromMillis((kRunEventsStart + seconds) * 1000, true);
    event.addressable = addressable;
    return event;
}

class RunEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::await(notifications.initialize());
        world.addBot(QStringLiteral("bot-a"));
        world.addBot(QStringLiteral("bot-b"));
        conversation = test::await(world.store->createConversation({QStringLiteral("bot-a")}));
        other = test::await(world.store->createConversation({QStringLiteral("bot-b")}));
        OrvoHomeEnvironment environment = world.environment();
        environment.notifications = &notifications;
        home = std::make_unique<OrvoHomeState>(world.inputs(), std::move(environment));
        home->start();
        // Another conversation is open, so this one is not being viewed.
        home->selection.selectedConversationId = other->id;
        run.id = kRunEventsRun;
        run.botId = QStringLiteral("bot-a");
        run.conversationId = QStringLiteral("server-bot-a");
        run.status = AgentRunStatus::running;
        run.createdAt = Instant::fromMillis(kRunEventsStart * 1000, true);
    }

    void apply(const QList<AgentRunEvent> &events, bool historical = false)
    {
        test::await(home->applyRunEvents(run, conversation->id, events, home->captureSessionGuard(),
                                         historical));
    }

    ConversationPtr stored() const { return world.store->conversationById(conversation->id); }

    ChatMessagePtr message(const QString &id) const
    {
        for (const ChatMessagePtr &m : stored()->messages)
            if (m->id == id)
                return m;
        return nullptr;
    }

    QStringList ids() const
    {
        QStringList result;
        for (const ChatMessagePtr &m : stored()->messages)
            result.append(m->id);
        return result;
    }

    QString id(const char *leaf) const { return QStringLiteral("run:") + run.id + ":" + leaf; }

    static QStringList fileIds(const ChatMessage &message)
    {
        QStringList files;
        for (const ChatAttachmentRef &file : message.attachments)
            files.append(file.id);
        return files;
    }

    QByteArray storeFile() const
    {
        QFile file(world.store->directory() + QStringLiteral("/orvo.json"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::shared_ptr<RunEventsNotifications> backend = std::make_shared<RunEventsNotifications>();
    OrvoNotifications notifications{backend};
    test::HomeWorld world;
    ConversationPtr conversation;
    ConversationPtr other;
    std::unique_ptr<OrvoHomeState> home;
    AgentRun run;
};

TEST_F(RunEventsTest, UserMessagesByTheirOrigin)
{
    struct Case {
        const char *name;
        const char *data;
        std::optional<bool> addressable;
        MessageRole role;
        QString content;
        std::optional<QString> statusLabel;
        std::optional<QString> forwardedFrom;
        bool expectAddressable;
        bool keepsReplyAndContext;
        bool systemLine;
    };
    const char *reply =
        R"("reply_to":{"message_id":"run:6fa459ea-ee8a-4ca4-894e-db77e160355e:assistant","author":"Ada","excerpt":"hi"},)"
        R"("context":{"kind":"computer"})";
    const QByteArray plain = QByteArray(R"({"content":"Hello",)") + reply + "}";
    const QByteArray forwarded =
        QByteArray(
            R"({"content":"Fwd","origin":{"kind":"forwarded_message","source_name":" Bea "},)") +
        reply + "}";
    const Case cases[] = {
        {"plain", plain.constData(), std::nullopt, MessageRole::user, "Hello", std::nullopt,
         std::nullopt, true, true, false},
        {"plain, not addressable", plain.constData(), false, MessageRole::user, "Hello",
         std::nullopt, std::nullopt, false, true, false},
        {"forwarded", forwarded.constData(), std::nullopt, MessageRole::user, "Fwd",
         QStringLiteral("Forwarded from Bea"), QStringLiteral("Bea"), true, true, false},
        {"delegated",
         R"({"content":"Do it","origin":{"kind":"peer_delegation","sender_name":"Cy"}})", true,
         MessageRole::system, "Do it", QStringLiteral("Task delegated by Cy"), std::nullopt, false,
         false, false},
        {"call report, blank summary",
         R"({"content":"x","origin":{"kind":"call_report","summary":"  "}})", std::nullopt,
         MessageRole::system, "Phone call ended", QStringLiteral("Phone call report"), std::nullopt,
         false, false, false},
        {"research report", R"({"content":"Report","origin":{"kind":"research_report"}})",
         std::nullopt, MessageRole::system, "Report", QStringLiteral("Research"), std::nullopt,
         false, false, false},
        {"automatic continuation", R"({"content":"Go on","origin":{"kind":"auto_continuation"}})",
         true, MessageRole::system, "Continuing automatically", std::nullopt, std::nullopt, false,
         false, true},
        {"another origin", R"({"content":"Hi","origin":{"kind":"mail"}})", std::nullopt,
         MessageRole::user, "Hi", std::nullopt, std::nullopt, false, false, false},
        {"another origin, addressable", R"({"content":"Hi","origin":{"kind":"mail"}})", true,
         MessageRole::user, "Hi", std::nullopt, std::nullopt, true, false, false},
    };
    std::int64_t seq = 0;
    for (const Case &c : cases) {
        home->conversations.runEventSeqs.remove(run.id);
        apply({runEvent(++seq, "user_message", c.data, 0, c.addressable)});
        const ChatMessagePtr user = message(id("user"));
        ASSERT_TRUE(user) << c.name;
        EXPECT_EQ(user->role, c.role) << c.name;
        EXPECT_EQ(user->content, c.content) << c.name;
        EXPECT_EQ(user->statusLabel, c.statusLabel) << c.name;
        EXPECT_EQ(user->forwardedFrom, c.forwardedFrom) << c.name;
        EXPECT_EQ(user->addressable, c.expectAddressable) << c.name;
        EXPECT_EQ(user->receipt,
                  c.expectAddressable ? MessageReceipt::queued : MessageReceipt::none)
            << c.name;
        EXPECT_EQ(user->replyTo.has_value(), c.keepsReplyAndContext) << c.name;
        EXPECT_EQ(user->contextLabel.has_value(), c.keepsReplyAndContext) << c.name;
        EXPECT_EQ(user->systemLine, c.systemLine) << c.name;
        EXPECT_TRUE(stored()->unreadMessageIds.isEmpty()) << c.name;
        // Rewritten in place: one message per run, whatever was written before.
        EXPECT_EQ(ids(), QStringList{id("user")}) << c.name;
        test::await(world.store->rewriteMessages(
            [](const QString &, const ChatMessagePtr &) -> ChatMessagePtr { return nullptr; }));
    }
}

TEST_F(RunEventsTest, AContinuationPromptWithoutOriginIsASystemLine)
{
    apply({runEvent(1, "user_message",
                    R"({"content":"Automatic continuation. This is a system event, not a message )"
                    R"(written by your owner.\nGo on with the report."})",
                    0, true)});
    const ChatMessagePtr user = message(id("user"));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->role, MessageRole::system);
    EXPECT_EQ(user->content, QStringLiteral("Continuing automatically"));
    EXPECT_TRUE(user->systemLine);
    EXPECT_EQ(user->addressable, false);
    EXPECT_EQ(user->receipt, MessageReceipt::none);
    // A user message with a non-text content writes nothing, and is not applied again.
    const auto before = world.store->data();
    apply({runEvent(2, "user_message", R"({"content":7})")});
    EXPECT_EQ(world.store->data(), before);
    EXPECT_EQ(home->conversations.runEventSeqs.value(run.id), 2);
}

TEST_F(RunEventsTest, ApplyingTheSamePageTwiceWritesNothingNewAndNotifiesOnce)
{
    const QList<AgentRunEvent> page = {
        runEvent(1, "run_queued"),
        runEvent(2, "user_message", R"({"content":"Hello"})"),
        runEvent(3, "assistant_message", R"({"content":"Hi   there"})", 5),
        runEvent(4, "run_completed", "{}", 6),
    };
    apply(page);
    ASSERT_EQ(backend->posts.size(), 1);
    EXPECT_EQ(backend->posts[0].first, QStringLiteral("bot-a"));
    EXPECT_EQ(backend->posts[0].second, QStringLiteral("Hi there"));
    EXPECT_EQ(stored()->unreadMessageIds, QStringList{id("assistant")});
    const std::shared_ptr<const OrvoData> data = world.store->data();
    const QByteArray file = storeFile();

    apply(page);
    EXPECT_EQ(world.store->data(), data);
    EXPECT_EQ(storeFile(), file);
    EXPECT_EQ(backend->posts.size(), 1);

    // Even applied afresh (as after a restart), the stored reply is not notified again.
    home->conversations.runEventSeqs.clear();
    apply(page);
    EXPECT_EQ(backend->posts.size(), 1);
    EXPECT_EQ(stored()->unreadMessageIds, QStringList{id("assistant")});
}

TEST_F(RunEventsTest, EventsAtOrBelowTheMarkAreSkippedAndTheMarkOnlyRises)
{
    home->conversations.runEventSeqs.insert(run.id, 2);
    apply({runEvent(1, "user_message", R"({"content":"old"})"),
           runEvent(2, "user_message", R"({"content":"old"})")});
    EXPECT_TRUE(ids().isEmpty());

    // A slower synchronisation that ends after a faster one does not move the mark back.
    QCoro::Task<> faster = home->applyRunEvents(
        run, conversation->id, {runEvent(5, "user_message", R"({"content":"five"})")},
        home->captureSessionGuard());
    QCoro::Task<> slower = home->applyRunEvents(
        run, conversation->id, {runEvent(3, "user_message", R"({"content":"three"})")},
        home->captureSessionGuard());
    test::await(std::move(faster));
    test::await(std::move(slower));
    EXPECT_EQ(home->conversations.runEventSeqs.value(run.id), 5);
}

TEST_F(RunEventsTest, AStoreFailureLeavesTheMarkSoTheEventIsAppliedAgain)
{
    const QList<AgentRunEvent> page = {runEvent(1, "user_message", R"({"content":"Hello"})")};
    bool failed = false;
    try {
        test::await(
            home->applyRunEvents(run, QStringLiteral("gone"), page, home->captureSessionGuard()));
    } catch (const std::exception &) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(home->conversations.runEventSeqs.contains(run.id));
    apply(page);
    EXPECT_EQ(ids(), QStringList{id("user")});
    EXPECT_EQ(home->conversations.runEventSeqs.value(run.id), 1);
}

TEST_F(RunEventsTest, FilesSharedBeforeTheReplyEndInTheReply)
{
    apply({runEvent(1, "assistant_attachment",
                    R"({"id":"f1","filename":"a.pdf","size_bytes":10,"sha256":"aa"})", 1),
           runEvent(2, "assistant_attachment",
                    R"({"id":"f2","filename":"b.pdf","size_bytes":2.5,"bot_id":"bot-c"})", 2)});
    EXPECT_EQ(ids(), QStringList{id("assistant-attachment:2")});
    const ChatMessagePtr shared = message(id("assistant-attachment:2"));
    EXPECT_EQ(shared->content, QStringLiteral("Shared a file"));
    EXPECT_EQ(shared->botId, QStringLiteral("bot-c"));
    ASSERT_EQ(shared->attachments.size(), 2);
    EXPECT_EQ(shared->attachments[0].id, QStringLiteral("f2"));
    EXPECT_EQ(shared->attachments[0].sizeBytes, 0);
    EXPECT_EQ(shared->attachments[1].id, QStringLiteral("f1"));
    EXPECT_EQ(shared->attachments[1].sizeBytes, 10);
    EXPECT_EQ(shared->attachments[1].sha256, QStringLiteral("aa"));
    // Unread under the reply's id, once.
    EXPECT_EQ(stored()->unreadMessageIds, QStringList{id("assistant")});

    // A file already held is not written again.
    const auto before = world.store->data();
    apply({runEvent(3, "assistant_attachment", R"({"id":"f1","filename":"a.pdf"})", 3)});
    EXPECT_EQ(world.store->data(), before);

    apply({runEvent(4, "assistant_message", R"({"content":"Here you go"})", 4)});
    EXPECT_EQ(ids(), QStringList{id("assistant")});
    QStringList files;
    for (const ChatAttachmentRef &file : message(id("assistant"))->attachments)
        files.append(file.id);
    EXPECT_EQ(files, (QStringList{"f2", "f1"}));

    // A file after the reply joins it.
    apply({runEvent(5, "assistant_attachment", R"({"id":"f3","filename":"c.txt"})", 5)});
    EXPECT_EQ(ids(), QStringList{id("assistant")});
    EXPECT_EQ(message(id("assistant"))->attachments.size(), 3);
    EXPECT_EQ(message(id("assistant"))->attachments.last().id, QStringLiteral("f3"));
}

// The reply's later text states carry no files: the ones that joined the reply stay, whether
// the states arrive in the same page (and slice) or in later pages.
TEST_F(RunEventsTest, FilesThatJoinedTheReplyStayAsItGrows)
{
    const QList<AgentRunEvent> events{
        runEvent(1, "assistant_message", R"({"content":"Part"})", 1),
        runEvent(2, "assistant_attachment", R"({"id":"f1","filename":"one.pdf"})", 2),
        runEvent(3, "assistant_message", R"({"content":"Part one"})", 3),
        runEvent(4, "assistant_attachment", R"({"id":"f2","filename":"two.pdf"})", 4),
        runEvent(5, "assistant_message", R"({"content":"Part one and two"})", 5),
    };
    for (const bool onePage : {true, false}) {
        SCOPED_TRACE(onePage ? "one page" : "a page per event");
        if (onePage) {
            apply(events);
        } else {
            for (const AgentRunEvent &event : events)
                apply({event});
        }
        const ChatMessagePtr reply = message(id("assistant"));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->content, QStringLiteral("Part one and two"));
        QStringList files;
        for (const ChatAttachmentRef &file : reply->attachments)
            files.append(file.id);
        EXPECT_EQ(files, (QStringList{"f1", "f2"}));
        EXPECT_EQ(ids().count(id("assistant")), 1);
        // The second round starts from a conversation without the run's messages.
        run.id = QStringLiteral("1f8fad5b-d9cb-469f-a165-70867728950e");
    }
}

// A file that joins a reply whose latest text is still held within the slice: the reply reaches
// the store with that text and the file, and a research card waiting for it follows its time,
// whether the file ends the page or a card is placed after it.
TEST_F(RunEventsTest, AFileJoiningAHeldReplyKeepsItsLatestText)
{
    const char *card =
        R"({"job_id":"a1b2c3d4-0000-4000-8000-000000000005","title":"Files","size":"quick","time_limit_seconds":60})";
    apply({
        runEvent(1, "assistant_message", R"({"content":"First"})", 1),
        runEvent(2, "assistant_message", R"({"content":"First and second"})", 2),
        runEvent(3, "research_job", card, 1),
        runEvent(4, "assistant_attachment", R"({"id":"f1","filename":"one.pdf"})", 4),
    });
    const ChatMessagePtr reply = message(id("assistant"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->content, QStringLiteral("First and second"));
    EXPECT_EQ(reply->createdAt.micros(), (kRunEventsStart + 2) * 1'000'000);
    EXPECT_EQ(fileIds(*reply), QStringList{"f1"});
    const ChatMessagePtr placed = message("research:a1b2c3d4-0000-4000-8000-000000000005");
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->createdAt.micros(), (kRunEventsStart + 2) * 1'000'000 + 1'000);

    apply({runEvent(5, "assistant_message", R"({"content":"First and second, third"})", 5),
           runEvent(6, "assistant_attachment", R"({"id":"f2","filename":"two.pdf"})", 6)});
    const ChatMessagePtr grown = message(id("assistant"));
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->content, QStringLiteral("First and second, third"));
    EXPECT_EQ(fileIds(*grown), (QStringList{"f1", "f2"}));
    EXPECT_EQ(ids().count(id("assistant")), 1);
}

TEST_F(RunEventsTest, StatusLines)
{
    struct Case {
        const char *type;
        const char *data;
        QString content;
        QString label;
        bool error;
    };
    const Case cases[] = {
        {"run_failed", R"({"error_code":"account_usage_limit"})",
         QStringLiteral("Monthly token limit reached. Open Settings → Usage & limits to increase "
                        "or clear the limit, or wait for the next UTC month."),
         QStringLiteral("Run failed"), true},
        {"run_failed", R"({"error_code":"usage_storage_unavailable"})",
         QStringLiteral("Orvo could not verify or save model usage. This run stopped; review "
                        "Usage & limits before trying again."),
         QStringLiteral("Run failed"), true},
        {"run_failed", R"({"error_code":"usage_run_unavailable"})",
         QStringLiteral("This run is no longer authorized to use a model. Refresh the "
                        "conversation to see its current status."),
         QStringLiteral("Run failed"), true},
        {"run_failed", R"({"error_code":5})",
         QStringLiteral("Orvo could not complete this run. You can try again."),
         QStringLiteral("Run failed"), true},
        {"run_cancelled", "{}", QStringLiteral("Run stopped."), QStringLiteral("Stopped"), false},
        {"needs_reconciliation", "{}",
         QStringLiteral("The run needs review before it can continue. Check the computer state, "
                        "then start a new message when it is safe."),
         QStringLiteral("Needs review"), false},
        {"uncertain_outcome_acknowledged", "{}",
         QStringLiteral("You acknowledged that the previous action’s outcome is unknown. Orvo did "
                        "not retry it; this teammate can accept a new task."),
         QStringLiteral("Outcome unknown"), false},
    };
    std::int64_t seq = 0;
    for (const Case &c : cases) {
        ++seq;
        apply({runEvent(seq, c.type, c.data, seq)});
        const ChatMessagePtr line = message(id("status"));
        ASSERT_TRUE(line) << c.type;
        EXPECT_EQ(line->role, MessageRole::system) << c.type;
        EXPECT_EQ(line->content, c.content) << c.type;
        EXPECT_EQ(line->statusLabel, c.label) << c.type;
        EXPECT_EQ(line->error, c.error) << c.type;
        // One status line per run: a later one replaces the earlier.
        EXPECT_EQ(ids(), QStringList{id("status")}) << c.type;
    }
}

TEST_F(RunEventsTest, ARunThatMessagedAnotherBotShowsThatLineInsteadOfStopped)
{
    const char *peer = "7c9e6679-7425-40de-944b-E07FC1F90AE7";
    apply(
        {runEvent(1, "tool_started",
                  R"({"name":"peer_send_message","tool_call_id":"c1",)"
                  R"("arguments":{"recipient_bot_id":"bot-b"}})"),
         runEvent(2, "tool_finished",
                  (QByteArray(R"({"tool_call_id":"c1","result":{"status":"sent","message_id":")") +
                   peer + R"(","recipient_bot_id":"bot-b","recipient_name":"Bea"}})")
                      .constData(),
                  1),
         runEvent(3, "run_cancelled", "{}", 2)});
    const QString lineId = id("peer-message:7c9e6679-7425-40de-944b-e07fc1f90ae7");
    EXPECT_EQ(ids(), QStringList{lineId});
    const ChatMessagePtr line = message(lineId);
    EXPECT_EQ(line->content, QStringLiteral("bot-a sent a message to Bea."));
    EXPECT_EQ(line->peerBotId, QStringLiteral("bot-b"));
    EXPECT_EQ(line->peerBotName, QStringLiteral("Bea"));
    EXPECT_TRUE(home->conversations.peerMessageCalls.isEmpty());
    EXPECT_FALSE(home->conversations.runsWithPeerMessages.contains(run.id));

    // A call to a recipient other than the one remembered, or one that failed, writes nothing.
    apply({runEvent(4, "tool_started",
                    R"({"name":"peer_send_message","tool_call_id":"c2",)"
                    R"("arguments":{"recipient_bot_id":"bot-b"}})"),
           runEvent(5, "tool_finished",
                    R"({"tool_call_id":"c2","result":{"status":"sent","message_id":)"
                    R"("0f8fad5b-d9cb-469f-a165-70867728950e","recipient_bot_id":"bot-x"}})"),
           runEvent(6, "tool_started",
                    R"({"name":"peer_send_message","tool_call_id":"c3",)"
                    R"("arguments":{"recipient_bot_id":"bot-b"}})"),
           runEvent(7, "tool_failed", R"({"tool_call_id":"c3"})")});
    EXPECT_EQ(ids(), QStringList{lineId});
    EXPECT_TRUE(home->conversations.peerMessageCalls.isEmpty());
}

TEST_F(RunEventsTest, HandOffLines)
{
    struct Case {
        const char *type;
        const char *data;
        const char *leaf;
        QString content;
        QString label;
        bool error;
    };
    const Case cases[] = {
        {"peer_handoff_waiting",
         R"({"handoff_id":"h1","recipient_name":"Bea","status":"pending_peer"})",
         "handoff:h1:waiting",
         QStringLiteral("A task was delegated to Bea and is waiting for that teammate."),
         QStringLiteral("Waiting for teammate"), false},
        {"peer_handoff_waiting", R"({"handoff_id":7,"status":"queued"})", "handoff:2:waiting",
         QStringLiteral("A task was delegated to another teammate and has been queued."),
         QStringLiteral("Delegated task queued"), false},
        {"peer_handoff_result",
         R"({"handoff_id":"h1","recipient_bot_id":"bea","status":"unknown"})", "handoff:h1:result",
         QStringLiteral("The outcome of the delegated task to bea is unknown. It was not retried."),
         QStringLiteral("Outcome unknown"), false},
        {"peer_handoff_result",
         R"({"handoff_id":"h1","recipient_name":"Bea","status":"failed","result":" Broke "})",
         "handoff:h1:result", QStringLiteral("Result from Bea:\nBroke"),
         QStringLiteral("Delegated task · failed"), true},
        {"peer_handoff_result",
         R"({"handoff_id":"h1","recipient_name":"Bea","status":"completed"})", "handoff:h1:result",
         QStringLiteral("The delegated task to Bea completed."),
         QStringLiteral("Delegated task · completed"), false},
        {"peer_handoff_result",
         R"({"handoff_id":"h1","recipient_name":"Bea","status":"cancelled"})", "handoff:h1:result",
         QStringLiteral("The delegated task to Bea was cancelled."),
         QStringLiteral("Delegated task · cancelled"), false},
        {"peer_handoff_result",
         R"({"handoff_id":"h1","recipient_name":"Bea","status":"needs_reconciliation"})",
         "handoff:h1:result", QStringLiteral("The delegated task to Bea did not complete."),
         QStringLiteral("Delegated task · outcome unknown"), true},
        {"peer_handoff_result", R"({"handoff_id":"h1","recipient_name":"Bea","result":"ok"})",
         "handoff:h1:result", QStringLiteral("Result from Bea:\nok"),
         QStringLiteral("Delegated task result"), false},
    };
    std::int64_t seq = 0;
    for (const Case &c : cases) {
        apply({runEvent(++seq, c.type, c.data)});
        const ChatMessagePtr line = message(id(c.leaf));
        ASSERT_TRUE(line) << c.data;
        EXPECT_EQ(line->role, MessageRole::system) << c.data;
        EXPECT_EQ(line->content, c.content) << c.data;
        EXPECT_EQ(line->statusLabel, c.label) << c.data;
        EXPECT_EQ(line->error, c.error) << c.data;
    }
}

TEST_F(RunEventsTest, ResearchCardsWaitForTheReplyOrTheRunsEnd)
{
    const char *card =
        R"({"job_id":"a1b2c3d4-0000-4000-8000-000000000001","title":"Markets","size":"quick","time_limit_seconds":60})";
    apply({runEvent(1, "research_job", card, 1)});
    EXPECT_TRUE(ids().isEmpty());
    EXPECT_EQ(home->conversations.pendingResearchCards.value(run.id).size(), 1);

    // The reply is dated after the card: the card follows it by a millisecond.
    apply({runEvent(2, "assistant_message", R"({"content":"Started research"})", 30)});
    EXPECT_EQ(ids(),
              (QStringList{id("assistant"), "research:a1b2c3d4-0000-4000-8000-000000000001"}));
    const ChatMessagePtr placed = message("research:a1b2c3d4-0000-4000-8000-000000000001");
    ASSERT_TRUE(placed);
    ASSERT_TRUE(placed->research);
    EXPECT_EQ(placed->createdAt.micros(), (kRunEventsStart + 30) * 1'000'000 + 1'000);
    EXPECT_EQ(placed->content, QStringLiteral("Research: Markets"));
    EXPECT_FALSE(home->conversations.pendingResearchCards.contains(run.id));

    // A run that fails without a reply places its card at the card's own time.
    run.id = QStringLiteral("6fa459ea-ee8a-4ca4-894e-db77e160355e");
    apply({runEvent(1, "research_job",
                    R"({"job_id":"a1b2c3d4-0000-4000-8000-000000000002","title":"T","size":"deep",)"
                    R"("time_limit_seconds":600})",
                    40),
           runEvent(2, "tool_started", R"({"name":"search"})", 41)});
    EXPECT_FALSE(ids().contains("research:a1b2c3d4-0000-4000-8000-000000000002"));
    apply({runEvent(3, "run_failed", "{}", 50)});
    const ChatMessagePtr failedCard = message("research:a1b2c3d4-0000-4000-8000-000000000002");
    ASSERT_TRUE(failedCard);
    EXPECT_EQ(failedCard->createdAt.micros(), (kRunEventsStart + 40) * 1'000'000);
}

// Within one slice of a page, a streamed reply and the progress line reach the store once each;
// what is stored must still read as if every event had been written in turn, also where a later
// event looks at what the earlier ones wrote.
TEST_F(RunEventsTest, AStreamedReplyWithProgressNotesReadsAsIfWrittenEventByEvent)
{
    const char *card =
        R"({"job_id":"a1b2c3d4-0000-4000-8000-000000000003","title":"Notes","size":"quick","time_limit_seconds":60})";
    apply({
        runEvent(1, "research_job", card, 1),
        runEvent(2, "tool_started", R"({"name":"browser","progress_message":"Reading A"})", 2),
        runEvent(3, "assistant_message", R"({"content":"Part"})", 3),
        runEvent(4, "tool_started", R"({"name":"browser","progress_message":"Reading B"})", 4),
        runEvent(5, "assistant_message", R"({"content":"Part one"})", 5),
        runEvent(6, "assistant_attachment", R"({"id":"f1","filename":"one.pdf","size_bytes":3})",
                 6),
        runEvent(7, "tool_finished", R"({"tool_call_id":"c1","result":{}})", 7),
    });

    const ChatMessagePtr reply = message(id("assistant"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->content, QStringLiteral("Part one"));
    EXPECT_EQ(reply->createdAt.micros(), (kRunEventsStart + 5) * 1'000'000);
    // The file found the reply that the events before it wrote.
    ASSERT_EQ(reply->attachments.size(), 1);
    EXPECT_EQ(reply->attachments[0].id, QStringLiteral("f1"));
    const ChatMessagePtr progress = message(id("progress"));
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->content, QStringLiteral("Reading B"));
    // The card was placed once the first reply was there, a millisecond after it.
    const ChatMessagePtr placed = message("research:a1b2c3d4-0000-4000-8000-000000000003");
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->createdAt.micros(), (kRunEventsStart + 3) * 1'000'000 + 1'000);
    // The reply moved below the card as it grew.
    EXPECT_EQ(ids(), (QStringList{id("progress"), "research:a1b2c3d4-0000-4000-8000-000000000003",
                                  id("assistant")}));
    // The reply is new once: one notification, with its first text, and one unread mark.
    ASSERT_EQ(backend->posts.size(), 1);
    EXPECT_EQ(backend->posts[0].second, QStringLiteral("Part"));
    EXPECT_EQ(stored()->unreadMessageIds, QStringList{id("assistant")});
    EXPECT_EQ(home->conversations.runEventSeqs.value(run.id), 7);
}

// An update that waits within its slice must neither change what the later events of the slice
// see nor come after what they write.
TEST_F(RunEventsTest, AResearchCardIsPlacedAfterTheReplyAsTheEventBeforeLeftIt)
{
    const char *card =
        R"({"job_id":"a1b2c3d4-0000-4000-8000-000000000004","title":"Later","size":"quick","time_limit_seconds":60})";
    apply({runEvent(1, "assistant_message", R"({"content":"One"})", 3),
           runEvent(2, "assistant_message", R"({"content":"One two"})", 5),
           runEvent(3, "research_job", card, 4)});
    const ChatMessagePtr placed = message("research:a1b2c3d4-0000-4000-8000-000000000004");
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->createdAt.micros(), (kRunEventsStart + 5) * 1'000'000 + 1'000);
    EXPECT_EQ(ids(),
              (QStringList{id("assistant"), "research:a1b2c3d4-0000-4000-8000-000000000004"}));
    EXPECT_EQ(message(id("assistant"))->content, QStringLiteral("One two"));
}

TEST_F(RunEventsTest, AProgressNoteJustBeforeTheRunEndsLeavesNoLine)
{
    apply({runEvent(1, "tool_started", R"({"name":"browser","progress_message":"Reading A"})", 1),
           runEvent(2, "tool_started", R"({"name":"browser","progress_message":"Reading B"})", 2),
           runEvent(3, "run_completed", "{}", 3)});
    EXPECT_FALSE(message(id("progress")));
}

TEST_F(RunEventsTest, AFileForAReadReplyMarksItUnreadBeforeTheMessagesAfterIt)
{
    apply({runEvent(1, "assistant_message", R"({"content":"Here"})", 1)});
    test::await(world.store->markConversationRead(conversation->id));
    apply({runEvent(2, "assistant_attachment", R"({"id":"f1","filename":"a.pdf"})", 2),
           runEvent(3, "owner_alert",
                    R"({"alert_id":"a2","kind":"alert","title":"Disk","message":"Full",)"
                    R"("push":"sent","sms":"pending"})",
                    3)});
    EXPECT_EQ(stored()->unreadMessageIds, (QStringList{id("assistant"), "alert:a2"}));
    EXPECT_EQ(message(id("assistant"))->attachments.size(), 1);
}

// The window draws between slices of a long page: by then the store holds the slice's writes.
TEST_F(RunEventsTest, EachSliceOfALongPageIsStoredBeforeTheWindowDraws)
{
    QList<AgentRunEvent> page;
    std::string reply;
    for (int seq = 1; seq <= 40; ++seq) {
        reply += "more ";
        const std::string data = R"({"content":")" + reply + R"("})";
        page.append(runEvent(seq, "assistant_message", data.c_str(), seq));
    }
    QString seenByTheWindow;
    QTimer::singleShot(0, [&] {
        const ChatMessagePtr stored = message(id("assistant"));
        seenByTheWindow = stored ? stored->content : QStringLiteral("nothing");
    });
    apply(page);
    // The first slice is 32 events long.
    EXPECT_EQ(seenByTheWindow, QStringLiteral("more ").repeated(32));
    EXPECT_EQ(message(id("assistant"))->content, QStringLiteral("more ").repeated(40));
}

TEST_F(RunEventsTest, ASliceOfToolEventsRebuildsTheHomeOnce)
{
    int rebuilds = 0;
    QObject::connect(home.get(), &OrvoHomeState::changed, [&] { ++rebuilds; });
    QList<AgentRunEvent> page;
    for (int seq = 1; seq <= 10; ++seq)
        page.append(runEvent(seq, seq % 2 == 1 ? "tool_started" : "tool_finished",
                             R"({"name":"browser","tool_call_id":"c1","result":{}})", seq));
    apply(page);
    EXPECT_EQ(rebuilds, 1);
}

TEST_F(RunEventsTest, ReplyNotifications)
{
    Bot named;
    named.id = QStringLiteral("bot-named");
    named.name = QStringLiteral("Ada Bot");
    test::await(world.store->createBot(named));
    const QString longReply = QString(300, QLatin1Char('z'));
    struct Case {
        const char *name;
        const char *botId;
        bool viewing;
        bool muted;
        bool historical;
        std::optional<QPair<QString, QString>> post;
    };
    const Case cases[] = {
        {"named bot", "bot-named", false, false, false,
         QPair<QString, QString>{"Ada Bot", QString(140, QLatin1Char('z')) + "…"}},
        {"unknown bot", "bot-gone", false, false, false,
         QPair<QString, QString>{"Your teammate", QString(140, QLatin1Char('z')) + "…"}},
        {"viewed", "bot-named", true, false, false, std::nullopt},
        {"muted", "bot-named", false, true, false, std::nullopt},
        {"older history", "bot-named", false, false, true, std::nullopt},
    };
    int n = 0;
    for (const Case &c : cases) {
        backend->posts.clear();
        run.id = QStringLiteral("00000000-0000-4000-8000-00000000000%1").arg(++n);
        run.botId = QString::fromLatin1(c.botId);
        home->selection.selectedConversationId = c.viewing ? conversation->id : other->id;
        home->selection.mutedConversationIds.clear();
        if (c.muted)
            home->selection.mutedConversationIds.insert(conversation->id);
        apply({runEvent(1, "assistant_message",
                        ("{\"content\":\"" + longReply.toUtf8() + "\"}").constData())},
              c.historical);
        QCoreApplication::processEvents();
        if (c.post) {
            ASSERT_EQ(backend->posts.size(), 1) << c.name;
            EXPECT_EQ(backend->posts[0], *c.post) << c.name;
        } else {
            EXPECT_TRUE(backend->posts.isEmpty()) << c.name;
        }
        // A viewed or older reply is not marked unread; a muted one is.
        EXPECT_EQ(
            stored()->unreadMessageIds.contains(QStringLiteral("run:") + run.id + ":assistant"),
            !c.viewing && !c.historical)
            << c.name;
        // The same reply seen later is not notified, even once the conversation is left.
        home->selection.selectedConversationId = other->id;
        home->selection.mutedConversationIds.clear();
        home->conversations.runEventSeqs.clear();
        backend->posts.clear();
        apply({runEvent(1, "assistant_message", R"({"content":"again"})")});
        EXPECT_TRUE(backend->posts.isEmpty()) << c.name;
    }
}

TEST_F(RunEventsTest, ReceiptsOnlyRise)
{
    apply({runEvent(1, "user_message", R"({"content":"Hello"})")});
    EXPECT_EQ(message(id("user"))->receipt, MessageReceipt::queued);
    apply({runEvent(2, "run_started", "{}", 9)});
    EXPECT_EQ(message(id("user"))->receipt, MessageReceipt::read);
    EXPECT_EQ(message(id("user"))->readAt->micros(), (kRunEventsStart + 9) * 1'000'000);
    apply({runEvent(3, "run_queued", "{}", 10)});
    EXPECT_EQ(message(id("user"))->receipt, MessageReceipt::read);

    // A message without a receipt stays without.
    run.id = QStringLiteral("6fa459ea-ee8a-4ca4-894e-db77e160355e");
    apply({runEvent(1, "user_message", R"({"content":"x"})", 0, false),
           runEvent(2, "run_started", "{}", 1)});
    EXPECT_EQ(message(QStringLiteral("run:") + run.id + ":user")->receipt, MessageReceipt::none);
}

TEST_F(RunEventsTest, AHeldFeedItemIsAppliedWhenItsMessageIsWritten)
{
    ChatFeedItem item;
    item.seq = 4;
    item.messageId = id("assistant");
    item.receipt = MessageReceipt::read;
    item.reactions = {ChatReaction{ChatReaction::Reactor::owner, std::nullopt, "👍"}};
    item.addressable = true;
    home->feeds.feedPending.hold(run.botId, item);
    apply({runEvent(1, "assistant_message", R"({"content":"Hi"})")});
    const ChatMessagePtr reply = message(id("assistant"));
    EXPECT_EQ(reply->addressable, true);
    EXPECT_EQ(reply->reactions.size(), 1);
    EXPECT_FALSE(home->feeds.feedPending.take(run.botId, id("assistant")));
}

TEST_F(RunEventsTest, QuestionsAlertsAndTheirTextStatus)
{
    apply({runEvent(1, "human_question",
                    R"({"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","question":"Which?",)"
                    R"("options":["A","B"]})")});
    ASSERT_TRUE(home->runs.runQuestions.contains(run.id));
    EXPECT_EQ(home->runs.runQuestions.value(run.id).runId, run.id);
    apply({runEvent(2, "human_question", R"({"id":"bad"})"), runEvent(3, "run_resumed")});
    EXPECT_FALSE(home->runs.runQuestions.contains(run.id));

    apply({runEvent(4, "owner_alert",
                    R"({"alert_id":"a1","kind":"alert","title":"Disk","message":"Full",)"
                    R"("push":"sent","sms":"pending"})"),
           runEvent(5, "owner_alert_status", R"({"alert_id":"a1","sms":"sent"})")});
    const ChatMessagePtr alert = message("alert:a1");
    ASSERT_TRUE(alert);
    EXPECT_EQ(stored()->unreadMessageIds, QStringList{"alert:a1"});
    ASSERT_TRUE(alert->alert);
    EXPECT_EQ(alert->content, alert->alert->plainText());
    EXPECT_EQ(alert->alert->sms, QStringLiteral("sent"));
    // An unknown text-message state changes nothing.
    const auto before = world.store->data();
    apply({runEvent(6, "owner_alert_status", R"({"alert_id":"a1","sms":"lost"})")});
    EXPECT_EQ(world.store->data(), before);
}

} // namespace
} // namespace orvo
