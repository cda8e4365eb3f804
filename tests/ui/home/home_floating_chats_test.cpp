/*
 * Exercises the bindings that a home gives out per bot for floating chats, together with the state
 * behind them. Each test starts a home against the scripted server and gives it a bot, then acts
 * through a binding or on the home itself. Results are read from the requests the server recorded,
 * from the home's public state, such as the slot that marks one send as in progress, and from the
 * stored messages. A binding is tied to the session it was made in, so closing the session or
 * resetting the account matters as much here as a send does. Tests whose submission is accepted
 * end with settleRuns.
 */
#include "home_server_fixture.h"

#include "ui/chat/floating_chat_binding.h"

namespace orvo {
namespace {

using test::HomeServerTest;
using test::runReply;
using test::ScriptedReply;
using test::serverRunId;

// The full sentence a send returns when its session is over. It is compared word for word, both
// for a guard that no longer holds and for a binding kept across an account reset.
const QString kFloatingEnded = QStringLiteral("Your Orvo session has ended. Sign in again.");

class FloatingChats : public HomeServerTest {
protected:
    // Sends the way a box does and waits for the outcome: nullopt means the send was accepted, a
    // string is the sentence that explains the refusal. The bot must be stored and the session
    // open, because the binding is used straight away.
    std::optional<QString> sendFrom(const QString &botId, const QString &text,
                                    std::optional<ChatContextRef> context = std::nullopt)
    {
        const auto binding = home->floatingChatFor(botId);
        EXPECT_TRUE(binding);
        return test::await(binding->send(text, std::move(context)));
    }

    // A body that does not parse becomes a default Json, so callers can look up fields without
    // handling an optional first.
    static Json floatingBody(const test::RecordedRequest &request)
    {
        return json::parse(request.body).value_or(Json());
    }

    // Every run made here carries the same id, so the home's run map, which is keyed by id, holds
    // at most one of them. The conversation id has the form "server-bot-a", the server's name for
    // the chat and not the local one.
    static AgentRun floatingRun(const QString &botId, AgentRunStatus status)
    {
        AgentRun run;
        run.id = serverRunId(90);
        run.botId = botId;
        run.conversationId = QStringLiteral("server-") + botId;
        run.status = status;
        return run;
    }

    // Counts the feed requests recorded so far, not those since the last call. A test therefore
    // waits for 1 and then for 2, and checks that the number stays at 2.
    qsizetype feedRequestsFor(const char *botId) const
    {
        return server.requestsTo("GET", QByteArray("/v1/computers/") + botId + "/chat/feed").size();
    }
};

TEST_F(FloatingChats, OneBindingPerStoredBotAndNoneForOthers)
{
    startHome();
    addBotWithWorkspace(QStringLiteral("bot-a"));

    // The second call below must give the same object and not an equal one, since the home keeps
    // one binding for each bot it has been asked about.
    const auto first = home->floatingChatFor(QStringLiteral("bot-a"));
    ASSERT_TRUE(first);
    EXPECT_EQ(home->floatingChatFor(QStringLiteral("bot-a")), first);
    EXPECT_EQ(first->bot->id, QStringLiteral("bot-a"));
    EXPECT_EQ(first->store, world.store);
    EXPECT_EQ(first->conversation(), stored(*home->directConversationFor(QStringLiteral("bot-a"))));
    EXPECT_FALSE(home->floatingChatFor(QStringLiteral("not-stored")));
    EXPECT_TRUE(first->hasOlderHistory && first->loadOlderHistory && first->olderHistoryError &&
                first->conversationReader && first->onSend && first->onSendReply &&
                first->onMarkRead && first->onSetVisible && first->onReact &&
                first->chatActionsAvailable);

    // A reaction from the box reaches the server as the chat panel's does.
    ChatMessage message;
    // Messages of a run are named after it: "run:", the run id and the role. The scripted reply
    // repeats this id as its message_id.
    message.id = QStringLiteral("run:") + serverRunId(3) + QStringLiteral(":assistant");
    message.role = MessageRole::assistant;
    message.botId = QStringLiteral("bot-a");
    server.reply(
        "PUT", "/v1/computers/bot-a/chat/reactions",
        ScriptedReply::json(200, R"({"item":{"seq":7,"message_id":")" + message.id.toUtf8() +
                                     R"(","receipt":null,"read_at":null,"reactions":[]}})"));
    test::await(first->onReact(std::make_shared<const ChatMessage>(message), QStringLiteral("👍")));
    const auto reactions = server.requestsTo("PUT", "/v1/computers/bot-a/chat/reactions");
    ASSERT_EQ(reactions.size(), 1);
    EXPECT_EQ(json::toQString(floatingBody(reactions.first())["emoji"]), QStringLiteral("👍"));

    // Both steps matter. Forgetting drops the kept binding, so the next call would have to make a
    // new one, and the closed session makes it return none although the bot is still stored.
    world.registry->closeAll();
    home->forgetFloatingChats();
    EXPECT_FALSE(home->floatingChatFor(QStringLiteral("bot-a")));
}

// The four refusals form a ladder: ended session, runs not available, a run to review, another
// send in progress. Moving a check in the send changes which sentence the user sees when several
// conditions hold at once.
TEST_F(FloatingChats, SendRefusalsComeInTheirOrderBeforeAnyRequest)
{
    const QString review = QStringLiteral("Review the previous run before sending.");
    const QString busy = QStringLiteral("Another chat is in progress. Try again in a moment.");
    const QString unavailable = QStringLiteral("Agent runs are not available yet.");
    struct Case {
        const char *name;
        bool staleGuard, runsUnavailable, needsReview, sending;
        QString expected;
    };
    // Each row also sets every later condition, so the first that holds is the one told.
    const Case cases[] = {
        {"ended session", true, true, true, true, kFloatingEnded},
        {"runs not available", false, true, true, true, unavailable},
        {"previous run to review", false, false, true, true, review},
        {"another send", false, false, false, true, busy},
    };
    startHome();
    const ConversationPtr chat = addBotWithWorkspace(QStringLiteral("bot-a"));
    const BotPtr bot = world.store->data()->bots.first();
    // Starting the home and adding the bot may have made requests of their own. Clearing them lets
    // the check in the loop demand an empty list.
    server.clearRequests();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one home, so each pass sets every condition again instead of relying on
        // what the row before left behind.
        home->session.agentRunsAvailable = !c.runsUnavailable;
        home->runs.runs.clear();
        if (c.needsReview) {
            const AgentRun run = floatingRun(bot->id, AgentRunStatus::needsReconciliation);
            home->runs.runs.insert(run.id, run);
        }
        // The slot is taken by a conversation that is not this bot's, as if a send were under way
        // in another chat.
        home->runs.sendingConversationId =
            c.sending ? std::optional(QStringLiteral("elsewhere")) : std::nullopt;
        // A guard that answers false stands for an ended session. The home is called directly
        // because a binding's send has no parameter for a guard.
        const SessionGuard guard =
            c.staleGuard ? SessionGuard([] { return false; }) : home->captureSessionGuard();
        EXPECT_EQ(
            test::await(home->sendFromFloatingChat(bot, QStringLiteral("hi"), std::nullopt, guard)),
            c.expected);
        EXPECT_TRUE(server.requests().isEmpty());
        // A refused send must not touch the slot, which belongs to the other send. Clearing it
        // here would let a second submission start beside the first.
        EXPECT_EQ(home->runs.sendingConversationId,
                  c.sending ? std::optional(QStringLiteral("elsewhere")) : std::nullopt);
    }
    // None of the refused texts was added to the chat either.
    EXPECT_EQ(messageIds(chat->id), QStringList{});
}

// Covers a bot that has a workspace but no local chat yet. The send has to make the chat, submit
// under the server's conversation id and leave out the attached file reference, all without
// reporting an error.
TEST_F(FloatingChats, ASendCreatesTheMissingDirectChatAndDropsTheContextWithoutAFeed)
{
    startHome();
    world.addBot(QStringLiteral("bot-b"));
    BotWorkspace workspace;
    workspace.conversationId = QStringLiteral("server-bot-b");
    // The workspace supplies the conversation id that the request body must carry, "server-bot-b".
    // The local chat gets an id of its own.
    home->conversations.workspaces.insert(QStringLiteral("bot-b"), workspace);
    ASSERT_FALSE(home->directConversationFor(QStringLiteral("bot-b")));
    const QString runId = serverRunId(1);
    const ScriptedReply accepted = ScriptedReply::json(
        200, runReply(runId, QStringLiteral("bot-b"), QStringLiteral("server-bot-b")));
    test::answerRunSync(server, QStringLiteral("bot-b"), runId);

    // The slot is held while the submission is on the wire.
    std::optional<QString> sendingAtSubmit;
    server.setHandler([&](const test::RecordedRequest &request) -> std::optional<ScriptedReply> {
        if (request.method != "POST")
            return std::nullopt;
        // Read inside the handler because the slot is already empty again by the time the send
        // returns, as the last checks show.
        sendingAtSubmit = home->runs.sendingBotId;
        return accepted;
    });

    EXPECT_EQ(sendFrom(QStringLiteral("bot-b"), QStringLiteral("look"),
                       ChatContextRef::file(QStringLiteral("plan.pdf"))),
              std::nullopt);

    const std::optional<QString> direct = home->directConversationFor(QStringLiteral("bot-b"));
    ASSERT_TRUE(direct);
    const auto posts = server.requestsTo("POST", "/v1/computers/bot-b/runs");
    ASSERT_EQ(posts.size(), 1);
    const Json body = floatingBody(posts.first());
    EXPECT_EQ(body["prompt"], Json("look"));
    EXPECT_EQ(body["conversation_id"], Json("server-bot-b"));
    // Nothing marked a feed as available for bot-b, so the file reference is left out. The next
    // test sets that mark and finds the reference in the body.
    EXPECT_FALSE(body.contains("context"));
    EXPECT_EQ(sendingAtSubmit, QStringLiteral("bot-b"));
    // The stored user message takes its id from the run the server accepted, and it is the only
    // message in the new chat.
    EXPECT_EQ(messageIds(*direct), QStringList{"run:" + runId + ":user"});
    EXPECT_FALSE(home->runs.sendingConversationId);
    EXPECT_FALSE(home->runs.sendingBotId);
    settleRuns();
}

TEST_F(FloatingChats, AFeedOfTheBotLetsTheContextGoAlong)
{
    startHome();
    addBotWithWorkspace(QStringLiteral("bot-a"));
    // This mark is what makes the difference to the test above: with it, the same kind of send
    // carries its context.
    home->feeds.feedAvailable.insert(QStringLiteral("bot-a"), true);
    test::acceptRunOf(server, QStringLiteral("bot-a"), serverRunId(2));

    EXPECT_EQ(sendFrom(QStringLiteral("bot-a"), QStringLiteral("see"),
                       ChatContextRef::file(QStringLiteral("plan.pdf"))),
              std::nullopt);
    const auto posts = server.requestsTo("POST", "/v1/computers/bot-a/runs");
    ASSERT_EQ(posts.size(), 1);
    const Json body = floatingBody(posts.first());
    ASSERT_TRUE(body.contains("context"));
    EXPECT_EQ(body["context"]["kind"], Json("file"));
    settleRuns();
}

TEST_F(FloatingChats, AFailedSubmissionReturnsTheConversationsNoticeAndFreesTheSlot)
{
    startHome();
    const ConversationPtr chat = addBotWithWorkspace(QStringLiteral("bot-a"));
    server.reply("POST", "/v1/computers/bot-a/runs", ScriptedReply::json(503, "{}"));

    const std::optional<QString> error = sendFrom(QStringLiteral("bot-a"), QStringLiteral("hi"));

    EXPECT_EQ(error, test::kServerBusySentence + test::kNotResentEnding);
    // The notice is filed under the local conversation id and has the same text that the sender
    // got back.
    EXPECT_EQ(home->conversations.conversationNotices.value(chat->id), *error);
    // If the slot stayed taken after a failure, later sends would be refused as if another chat
    // were in progress.
    EXPECT_FALSE(home->runs.sendingConversationId);
    EXPECT_FALSE(home->runs.sendingBotId);
    // The write-ahead record stays for the saved sends.
    EXPECT_EQ(pendingSends().size(), 1u);
}

// The home keeps a count of visible boxes for each bot. Showing adds one and polls the feeds,
// hiding takes one away, and the bot stays listed until the count runs out.
TEST_F(FloatingChats, BoxesCountOneByOneAndShowingOnePollsTheFeeds)
{
    startHome();
    addBotWithWorkspace(QStringLiteral("bot-a"));
    home->runs.chatStateLoadedBots.insert(QStringLiteral("bot-a"));
    // An empty page with has_more false ends a poll after one request, so the number of requests
    // equals the number of polls.
    server.reply("GET", "/v1/computers/bot-a/chat/feed",
                 ScriptedReply::json(200, R"({"items":[],"next_after_seq":0,"has_more":false})"));
    const auto binding = home->floatingChatFor(QStringLiteral("bot-a"));

    binding->setVisible(true);
    // Waiting for the request alone is not enough. Only one feed pass runs at a time, so a box
    // shown before the first pass has ended might not start a second one.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return feedRequestsFor("bot-a") == 1 && !home->heartbeat.pollingFeeds; }));
    binding->setVisible(true);
    ASSERT_TRUE(test::processEventsUntil([&] { return feedRequestsFor("bot-a") == 2; }));
    EXPECT_EQ(home->floating.openFloatingChats.value(QStringLiteral("bot-a")), 2);
    EXPECT_EQ(home->floatingChatBotIds(), QStringList{"bot-a"});

    binding->setVisible(false);
    EXPECT_EQ(home->floatingChatBotIds(), QStringList{"bot-a"});
    // Going from 2 to 1 kept the bot listed. Going from 1 to 0 removes its entry altogether
    // instead of leaving a zero.
    binding->setVisible(false);
    EXPECT_TRUE(home->floatingChatBotIds().isEmpty());
    EXPECT_FALSE(home->floating.openFloatingChats.contains(QStringLiteral("bot-a")));
    QCoreApplication::processEvents();
    EXPECT_EQ(feedRequestsFor("bot-a"), 2); // hiding polls nothing
}

TEST_F(FloatingChats, AStaleBindingDoesNothingAfterTheAccountReset)
{
    startHome();
    const ConversationPtr chat = addBotWithWorkspace(QStringLiteral("bot-a"));
    const auto stale = home->floatingChatFor(QStringLiteral("bot-a"));
    server.clearRequests();

    home->updateInputs(serverInputs()); // same values: no reset
    EXPECT_EQ(home->floatingChatFor(QStringLiteral("bot-a")), stale);
    // A different access token is the only change, and it is enough to reset the account and drop
    // the bindings.
    OrvoHomeInputs renewed = serverInputs();
    renewed.accessToken = QStringLiteral("token-2");
    server.answerUnscripted(ScriptedReply::json(503, "{}")); // the reset's own loads
    home->updateInputs(renewed);

    EXPECT_TRUE(home->floating.floatingChats.isEmpty());
    // The old binding can still be called, but showing it must not add to the counts of the new
    // session, and sending with it gives the ended sentence without a request.
    stale->setVisible(true);
    EXPECT_TRUE(home->floating.openFloatingChats.isEmpty());
    EXPECT_EQ(test::await(stale->send(QStringLiteral("hi"), std::nullopt)), kFloatingEnded);
    EXPECT_TRUE(server.requestsTo("POST", "/v1/computers/bot-a/runs").isEmpty());
    const auto fresh = home->floatingChatFor(QStringLiteral("bot-a"));
    EXPECT_NE(fresh, stale);
    Q_UNUSED(chat);
}

TEST_F(FloatingChats, WorkingFlagsFollowTheRunsAFrameAfterARebuild)
{
    startHome();
    addBotWithWorkspace(QStringLiteral("bot-a"));
    const AgentRun running = floatingRun(QStringLiteral("bot-a"), AgentRunStatus::running);
    home->runs.runs.insert(running.id, running);
    const auto binding = home->floatingChatFor(QStringLiteral("bot-a"));
    EXPECT_TRUE(*binding->working); // taken from the runs when made

    home->runs.runs.clear();
    // The update is deferred: right after the calls the flag still shows the old value, and it
    // changes only while events are processed. The scheduled mark is cleared then, so that a later
    // change can schedule another update.
    home->scheduleFloatingChatSync();
    home->scheduleFloatingChatSync(); // one update serves both
    EXPECT_TRUE(home->floating.floatingChatSyncScheduled);
    EXPECT_TRUE(*binding->working);
    ASSERT_TRUE(test::processEventsUntil([&] { return !*binding->working; }));
    EXPECT_FALSE(home->floating.floatingChatSyncScheduled);
}

TEST_F(FloatingChats, MarkReadOfABoxNeedsTheForeground)
{
    startHome();
    const ConversationPtr chat = addBotWithWorkspace(QStringLiteral("bot-a"));
    // Another section is active, so that the read mark can be put down to the box and not to the
    // chat section.
    home->changeActiveSection(OrvoSection::files);
    ChatMessage reply;
    reply.id = QStringLiteral("m1");
    reply.role = MessageRole::assistant;
    reply.botId = QStringLiteral("bot-a");
    UpsertMessageOptions unread;
    unread.markUnread = true;
    test::await(world.store->upsertMessage(chat->id, reply, {}, unread));
    const auto binding = home->floatingChatFor(QStringLiteral("bot-a"));

    world.lifecycle.setState(AppLifecycleState::paused);
    binding->markRead();
    // Gives any write that was started by mistake the chance to finish before the message is
    // checked to be still unread.
    QCoreApplication::processEvents();
    EXPECT_EQ(stored(chat->id)->unreadMessageIds, QStringList{"m1"});

    world.lifecycle.setState(AppLifecycleState::resumed);
    binding->markRead();
    EXPECT_TRUE(
        test::processEventsUntil([&] { return stored(chat->id)->unreadMessageIds.isEmpty(); }));
}

} // namespace
} // namespace orvo
