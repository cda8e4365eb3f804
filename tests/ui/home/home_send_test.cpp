/*
 * Follows a chat send from its text to the run that the server makes of it. In the normal course a
 * record and an optimistic message are stored, the submission is posted, and on acceptance the
 * record goes and the run's own message replaces the optimistic one. Each test starts a home
 * against a scripted server, selects a conversation and compares the requests received, the
 * pending records and the stored messages. The failure tests break one step of that course and
 * check what remains for a resend. Bots need a workspace and the replies must be scripted before
 * the send.
 */
#include "home_server_fixture.h"

#include "core/patterns.h"
#include "platform/directories.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace orvo {
namespace {

using test::HomeServerTest;
using test::runReply;
using test::ScriptedReply;
using test::serverRunId;

// The nonces are read from the requests that the server recorded, so they are what was really
// submitted and not what the home remembers.
class SendPipeline : public HomeServerTest {
protected:
    // Answers the submission of `botId` with run `runId` (and the sync that follows with the run
    // completed, without events).
    void acceptRun(const QString &botId, const QString &runId)
    {
        // Only scripts replies, so it has to come before the send it is meant for. Where a test
        // has already scripted a failure for the same bot, the failure is used up first.
        test::acceptRunOf(server, botId, runId);
    }

    // A body that is not valid JSON gives a null value.
    static Json bodyOf(const test::RecordedRequest &request)
    {
        return json::parse(request.body).value_or(Json());
    }

    // In order of arrival: index 0 is the first attempt and index 1 the resend. Each attempt is
    // listed, also one that was refused or dropped.
    QList<QString> noncesSentTo(const QString &botId) const
    {
        QList<QString> nonces;
        for (const auto &request :
             server.requestsTo("POST", ("/v1/computers/" + botId + "/runs").toUtf8()))
            nonces.append(json::toQString(bodyOf(request)["client_nonce"]));
        return nonces;
    }

    // Waits for the outcome, so the replies cannot be changed between the submission and its
    // answer. In a group the result is false as soon as one recipient failed.
    bool send(const QString &text) { return test::await(home->sendMessage(text, {})); }
};

TEST_F(SendPipeline, WritesTheSendAheadThenConfirmsItAsTheRunsMessage)
{
    startHome();
    const ConversationPtr conversation = addBotWithWorkspace(QStringLiteral("bot-a"));
    select(conversation);
    const QString runId = serverRunId(1);

    // What the store holds at the moment the submission arrives.
    Json pendingAtSubmit;
    QStringList messagesAtSubmit;
    std::optional<MessageReceipt> receiptAtSubmit;
    // Replies scripted so far are dropped, so the handler and the two run replies below decide
    // what the server answers.
    server.clearReplies();
    // Looks into the store while the send still waits for its answer. Once the send is confirmed,
    // the record and the optimistic message are gone and could not be checked.
    server.setHandler([&](const test::RecordedRequest &request) -> std::optional<ScriptedReply> {
        // An empty result passes the request on to the scripted replies, which serve the sync's
        // reads.
        if (request.method != "POST")
            return std::nullopt;
        pendingAtSubmit = pendingSends();
        messagesAtSubmit = messageIds(conversation->id);
        // With no message stored the receipt stays unset, so the comparison below fails instead of
        // reading past the end of the list.
        if (const ConversationPtr now = stored(conversation->id); now && !now->messages.isEmpty())
            receiptAtSubmit = now->messages.last()->receipt;
        return ScriptedReply::json(
            200, runReply(runId, QStringLiteral("bot-a"), QStringLiteral("server-bot-a")));
    });
    server.reply("GET", ("/v1/runs/" + runId).toUtf8(),
                 ScriptedReply::json(200, runReply(runId, QStringLiteral("bot-a"),
                                                   QStringLiteral("server-bot-a"), "completed")));
    server.reply("GET", ("/v1/runs/" + runId + "/events").toUtf8(),
                 ScriptedReply::json(200, R"({"events":[]})"));

    // The spaces around the text are deliberate input: the request, the record and the message all
    // have to keep them.
    ASSERT_TRUE(send(QStringLiteral(" hello ")));

    const auto posts = server.requestsTo("POST", "/v1/computers/bot-a/runs");
    ASSERT_EQ(posts.size(), 1);
    const Json body = bodyOf(posts.first());
    const QString nonce = json::toQString(body["client_nonce"]);
    // For example "client-nonce-12-0af" matches, while "client-nonce-12-" does not, since at least
    // one hex digit is needed.
    EXPECT_TRUE(fullMatch(anchored(QStringLiteral(R"(client-nonce-\d+-[0-9a-f]{1,6})")), nonce))
        << nonce.toStdString();
    EXPECT_EQ(body["prompt"], Json(" hello "));
    EXPECT_EQ(body["conversation_id"], Json("server-bot-a"));
    // Parts that are not used are left out of the request. The record below keeps their keys, with
    // an empty list or null.
    EXPECT_FALSE(body.contains("attachment_ids"));
    EXPECT_FALSE(body.contains("reply_to"));
    EXPECT_FALSE(body.contains("context"));

    // Written ahead: the record, and the optimistic message with receipt "sent".
    ASSERT_TRUE(pendingAtSubmit.contains(nonce.toStdString()));
    const Json record = pendingAtSubmit[nonce.toStdString()];
    // The keys are gathered in iteration order, so the comparison fixes their order as well as
    // their names.
    QStringList keys;
    for (auto it = record.begin(); it != record.end(); ++it)
        keys.append(QString::fromStdString(it.key()));
    EXPECT_EQ(keys,
              (QStringList{"bot_id", "conversation_id", "local_conversation_id", "fingerprint",
                           "text", "attachment_ids", "reply_to", "context", "created_at"}));
    EXPECT_EQ(record["bot_id"], Json("bot-a"));
    EXPECT_EQ(record["conversation_id"], Json("server-bot-a"));
    EXPECT_EQ(record["local_conversation_id"], json::fromString(conversation->id));
    EXPECT_EQ(record["text"], Json(" hello "));
    EXPECT_EQ(record["attachment_ids"], Json::array());
    EXPECT_TRUE(record["reply_to"].is_null());
    EXPECT_TRUE(record["context"].is_null());
    const QString fingerprint = json::toQString(record["fingerprint"]);
    // Six parts joined by five null characters: bot, server conversation, an empty part, the text
    // and two more empty parts. Empty parts keep their separators, so a value cannot slide into
    // the place of its neighbour.
    EXPECT_EQ(fingerprint, QStringLiteral("bot-a") + QChar(u'\0') + "server-bot-a" + QChar(u'\0') +
                               QChar(u'\0') + " hello " + QChar(u'\0') + QChar(u'\0'));
    EXPECT_EQ(fingerprint.count(QChar(u'\0')), 5);
    // The time must be in UTC with a trailing Z. A fraction of a second is allowed but not
    // required.
    EXPECT_TRUE(fullMatch(anchored(QStringLiteral(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)")),
                          json::toQString(record["created_at"])));
    // The optimistic message is named after the nonce, which ties it to its record.
    EXPECT_EQ(messagesAtSubmit, QStringList{"pending:" + nonce});
    EXPECT_EQ(receiptAtSubmit, MessageReceipt::sent);

    // Confirmed: the record is gone and the run's user message replaced the optimistic one.
    EXPECT_TRUE(pendingSends().empty());
    EXPECT_EQ(messageIds(conversation->id), QStringList{"run:" + runId + ":user"});
    const ChatMessagePtr confirmed = stored(conversation->id)->messages.first();
    // The receipt moves on from "sent", seen during the submission, to "queued" once the server
    // has accepted.
    EXPECT_EQ(confirmed->receipt, MessageReceipt::queued);
    EXPECT_EQ(confirmed->content, QStringLiteral(" hello "));
    // The time comes from the run in the server's reply and not from the local clock.
    EXPECT_EQ(confirmed->createdAt.micros(), 1'700'000'000'000'000LL);
    EXPECT_TRUE(home->runs.runs.contains(runId));
    EXPECT_EQ(home->conversations.runConversations.value(runId), conversation->id);
    EXPECT_TRUE(home->runs.chatStateLoadedBots.contains(QStringLiteral("bot-a")));
    // Both marks have to be cleared, because a send that finds one in flight is refused without a
    // notice.
    EXPECT_FALSE(home->runs.sendingConversationId);
    EXPECT_FALSE(home->runs.sendingBotId);
    EXPECT_TRUE(home->conversations.sendNonces.isEmpty());
    // The run is synchronised right away.
    settleRuns();
    EXPECT_EQ(server.requestsTo("GET", ("/v1/runs/" + runId).toUtf8()).size(), 1);
    // The answer to the submission did not say "completed". That status comes from the sync's
    // read, so it shows that the result was stored.
    EXPECT_EQ(home->runs.runs.value(runId).status, AgentRunStatus::completed);
}

TEST_F(SendPipeline, AFailedSubmissionKeepsTheRecordAndTheResendReusesItsNonce)
{
    startHome();
    const ConversationPtr conversation = addBotWithWorkspace(QStringLiteral("bot-a"));
    select(conversation);
    server.replyOnce("POST", "/v1/computers/bot-a/runs",
                     ScriptedReply::json(503, R"({"error":{"code":"busy","message":"x"}})"));

    EXPECT_FALSE(send(QStringLiteral("same text")));
    // The notice is put together from the reason for the failure and a fixed ending.
    EXPECT_EQ(home->conversations.conversationNotices.value(conversation->id),
              test::kServerBusySentence + test::kNotResentEnding);
    // The optimistic message is taken back while the record stays, so the conversation shows
    // nothing unsent but a resend can still find its nonce.
    EXPECT_TRUE(messageIds(conversation->id).isEmpty());
    const QList<QString> first = noncesSentTo(QStringLiteral("bot-a"));
    ASSERT_EQ(first.size(), 1);
    ASSERT_TRUE(pendingSends().contains(first.first().toStdString()));
    EXPECT_FALSE(home->runs.sendingConversationId);

    const QString runId = serverRunId(2);
    acceptRun(QStringLiteral("bot-a"), runId);
    // No nonce is passed in. The same text to the same conversation has to lead the pipeline back
    // to the saved record.
    EXPECT_TRUE(send(QStringLiteral("same text")));
    const QList<QString> both = noncesSentTo(QStringLiteral("bot-a"));
    ASSERT_EQ(both.size(), 2);
    // A new nonce here would turn the repeat into a separate send for the server.
    EXPECT_EQ(both.at(1), both.at(0));
    // The new send cleared the notice; the confirmation removed the record.
    EXPECT_FALSE(home->conversations.conversationNotices.contains(conversation->id));
    EXPECT_TRUE(pendingSends().empty());
    EXPECT_EQ(messageIds(conversation->id), QStringList{"run:" + runId + ":user"});
    settleRuns();
}

TEST_F(SendPipeline, ARepeatOfTheSubmitAfterADroppedConnectionCarriesTheSameNonce)
{
    startHome();
    const ConversationPtr conversation = addBotWithWorkspace(QStringLiteral("bot-a"));
    select(conversation);
    // The connection closes without an answer, so the client cannot tell whether the submission
    // was accepted.
    ScriptedReply dropped;
    dropped.closeConnection = true;
    server.replyOnce("POST", "/v1/computers/bot-a/runs", dropped);
    const QString runId = serverRunId(3);
    acceptRun(QStringLiteral("bot-a"), runId);

    // Qt may repeat the request by itself; when it does not, the user's resend does.
    if (!send(QStringLiteral("hi"))) {
        EXPECT_TRUE(send(QStringLiteral("hi")));
    }
    const QList<QString> nonces = noncesSentTo(QStringLiteral("bot-a"));
    // Two requests arrive whichever side made the repeat, so the check does not depend on which of
    // them did.
    ASSERT_EQ(nonces.size(), 2);
    EXPECT_EQ(nonces.at(1), nonces.at(0));
    EXPECT_EQ(messageIds(conversation->id), QStringList{"run:" + runId + ":user"});
    settleRuns();
}

TEST_F(SendPipeline, AGroupGetsOneRunPerBotAndAFailureInTheMiddleDoesNotStopTheRest)
{
    startHome();
    for (const char *id : {"bot-a", "bot-b", "bot-c"})
        addBotWithWorkspace(QString::fromLatin1(id));
    // The order of the ids sets the order of the submissions and of the messages expected below.
    const ConversationPtr group = test::await(world.store->createConversation(
        {QStringLiteral("bot-a"), QStringLiteral("bot-b"), QStringLiteral("bot-c")}));
    select(group);

    acceptRun(QStringLiteral("bot-a"), serverRunId(11));
    acceptRun(QStringLiteral("bot-b"), serverRunId(12));
    acceptRun(QStringLiteral("bot-c"), serverRunId(13));
    EXPECT_TRUE(send(QStringLiteral("team")));
    // One message for each run, in the group's order, even though the text is the same.
    EXPECT_EQ(messageIds(group->id),
              (QStringList{"run:" + serverRunId(11) + ":user", "run:" + serverRunId(12) + ":user",
                           "run:" + serverRunId(13) + ":user"}));
    for (int n : {11, 12, 13})
        EXPECT_EQ(home->runs.runs.value(serverRunId(n)).createdAt.micros(),
                  1'700'000'000'000'000LL);
    const QString nonceA = noncesSentTo(QStringLiteral("bot-a")).value(0);
    // The bot is part of what identifies a send, so the same text to two bots gets two nonces.
    EXPECT_NE(nonceA, noncesSentTo(QStringLiteral("bot-b")).value(0));

    // The second round is accepted for the first and last bot and refused for the one between
    // them.
    acceptRun(QStringLiteral("bot-a"), serverRunId(21));
    server.replyOnce("POST", "/v1/computers/bot-b/runs",
                     ScriptedReply::json(503, R"({"error":{"code":"busy","message":"x"}})"));
    acceptRun(QStringLiteral("bot-c"), serverRunId(23));
    // One failed recipient makes the whole send false, although the other two were accepted.
    EXPECT_FALSE(send(QStringLiteral("again")));
    // One submission from each round: the last bot was still asked after the failure before it.
    EXPECT_EQ(noncesSentTo(QStringLiteral("bot-c")).size(), 2);
    const QStringList ids = messageIds(group->id);
    EXPECT_TRUE(ids.contains("run:" + serverRunId(21) + ":user"));
    EXPECT_TRUE(ids.contains("run:" + serverRunId(23) + ":user"));
    // Three messages from the first round and two from the second. The refused one leaves none.
    EXPECT_EQ(ids.size(), 5);
    // Accepted sends lose their records one by one, so only the refused bot's is left.
    EXPECT_EQ(pendingSends().size(), 1u);
    EXPECT_FALSE(home->runs.sendingConversationId);
    settleRuns();
}

TEST_F(SendPipeline, RefusesQuietlyWhenItCannotSend)
{
    startHome();
    const ConversationPtr conversation = addBotWithWorkspace(QStringLiteral("bot-a"));
    struct Case {
        const char *name;
        std::function<void()> arrange;
    };
    // A run of the same bot that still needs reconciliation blocks a new send to it.
    AgentRun review;
    review.id = serverRunId(5);
    review.botId = QStringLiteral("bot-a");
    review.conversationId = QStringLiteral("server-bot-a");
    review.status = AgentRunStatus::needsReconciliation;
    // Each entry sets up one obstacle. The functions work on the fixture's home and run only when
    // the loop calls them.
    const Case cases[] = {
        {"no conversation selected", [&] { home->selection.selectedConversationId.reset(); }},
        {"agent runs unavailable", [&] { home->session.agentRunsAvailable = false; }},
        {"a send in flight", [&] { home->runs.sendingConversationId = QStringLiteral("other"); }},
        {"a recipient's run needs review", [&] { home->runs.runs.insert(review.id, review); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The selection, the availability flag and the run state are put back before each case, so
        // one obstacle at a time is in force and none is carried over.
        select(conversation);
        home->session.agentRunsAvailable = true;
        home->runs = {};
        c.arrange();
        EXPECT_FALSE(send(QStringLiteral("hello")));
        // A quiet refusal leaves no trace: no notice, no message and no record.
        EXPECT_TRUE(home->conversations.conversationNotices.isEmpty());
        EXPECT_TRUE(messageIds(conversation->id).isEmpty());
        EXPECT_TRUE(pendingSends().empty());
    }
    // Checked once after the loop, so it covers the submissions of all four cases.
    EXPECT_TRUE(server.requestsTo("POST", "/v1/computers/bot-a/runs").isEmpty());
}

TEST_F(SendPipeline, TellsWhyNothingWasSent)
{
    startHome();
    const ConversationPtr conversation = addBotWithWorkspace(QStringLiteral("bot-a"));
    select(conversation);

    // The workspace holds the server's conversation id, so without it the submission has no
    // conversation to name.
    home->conversations.workspaces.remove(QStringLiteral("bot-a"));
    EXPECT_FALSE(send(QStringLiteral("hello")));
    EXPECT_EQ(home->conversations.conversationNotices.value(conversation->id),
              QStringLiteral("Orvo has not loaded this teammate’s workspace yet. Refresh the "
                             "server connection before sending."));
    EXPECT_TRUE(pendingSends().empty());

    // A saved send of another bot cannot be resent here.
    addBotWithWorkspace(QStringLiteral("bot-b"));
    // Puts back just the conversation id, so the next attempts get past the workspace check and
    // reach the one on the record.
    BotWorkspace workspace;
    workspace.conversationId = QStringLiteral("server-bot-a");
    home->conversations.workspaces.insert(QStringLiteral("bot-a"), workspace);
    // Only the fields that say whose send it is. The refusal has to come before the text or the
    // attachments would be needed.
    Json foreign = Json::object();
    foreign["bot_id"] = "bot-b";
    foreign["conversation_id"] = "server-bot-b";
    test::await(
        world.store->chatRecovery()->putPending(QStringLiteral("client-nonce-1-a"), foreign));
    const BotPtr botA = home->workspaceBot();
    ASSERT_TRUE(botA);
    // The saved nonce is handed straight to the submission for one bot, because sendMessage as
    // used here takes only the text and the attachments.
    OrvoHomeState::SubmitOptions retry;
    retry.retryNonce = QStringLiteral("client-nonce-1-a");
    EXPECT_FALSE(test::await(
        home->submitToBot(botA, conversation, QStringLiteral("hello"), {}, std::nullopt, retry)));
    EXPECT_EQ(home->conversations.conversationNotices.value(conversation->id),
              QStringLiteral("This saved send belongs to a different conversation."));
    retry.retryNonce = QStringLiteral("client-nonce-2-b"); // no record at all
    // Cleared so that the next check cannot pass on the notice left by the first attempt.
    home->conversations.conversationNotices.clear();
    EXPECT_FALSE(test::await(
        home->submitToBot(botA, conversation, QStringLiteral("hello"), {}, std::nullopt, retry)));
    // A nonce without a record is refused like a foreign one. It is not treated as a new send,
    // which could deliver the message twice.
    EXPECT_EQ(home->conversations.conversationNotices.value(conversation->id),
              QStringLiteral("This saved send belongs to a different conversation."));
    EXPECT_TRUE(server.requestsTo("POST", "/v1/computers/bot-a/runs").isEmpty());
    EXPECT_TRUE(messageIds(conversation->id).isEmpty());
}

// Saved sends that could not be read when the account opened: nothing is sent, because nothing
// could be written ahead, and the notice says why.
TEST_F(SendPipeline, ARecoveryStoreThatDidNotOpenStopsTheSendWithItsSentence)
{
    world.reopenWithUnreadableRecovery();
    ASSERT_FALSE(world.store->chatRecovery());

    // The fixture's home is replaced by one built after the reopening, so it works with the store
    // whose recovery part is missing.
    home = std::make_unique<test::RecordingHomeState>(serverInputs(), serverEnvironment());
    home->start();
    // Waits for a load that has both begun and ended. An empty key alone could also mean that none
    // has started.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return home->session.chatStateLoadCount > 0 && !home->session.chatStateLoadKey; },
        kStartUpMillis));
    const ConversationPtr conversation = addBotWithWorkspace(QStringLiteral("bot-a"));
    select(conversation);

    EXPECT_FALSE(send(QStringLiteral("hello")));
    EXPECT_EQ(home->conversations.conversationNotices.value(conversation->id),
              QStringLiteral("Saved drafts could not be opened. Reopen Orvo before sending."));
    EXPECT_TRUE(server.requestsTo("POST", "/v1/computers/bot-a/runs").isEmpty());
    EXPECT_TRUE(messageIds(conversation->id).isEmpty());
}

TEST_F(SendPipeline, ARecordThatCannotBeWrittenStopsTheSendBeforeAnythingIsShownOrSent)
{
    startHome();
    const ConversationPtr conversation = addBotWithWorkspace(QStringLiteral("bot-a"));
    select(conversation);
    // The container's name taken by a non-empty directory: its replacement cannot succeed.
    const QString container = world.store->chatRecovery()->directory() + "/chat-recovery.json";
    // The file has to go first, since a directory cannot be made under a name that a file holds.
    QFile::remove(container);
    ASSERT_TRUE(QDir().mkpath(container + "/occupied"));

    EXPECT_FALSE(send(QStringLiteral("hello")));
    EXPECT_EQ(home->conversations.conversationNotices.value(conversation->id),
              QStringLiteral("Your message could not be saved. Free some space and retry."));
    // No message and no request: the record is written before either, so a failed write stops
    // both.
    EXPECT_TRUE(messageIds(conversation->id).isEmpty());
    EXPECT_TRUE(server.requestsTo("POST", "/v1/computers/bot-a/runs").isEmpty());
    // The mark is cleared on this path too, otherwise the retry that the notice asks for would be
    // refused.
    EXPECT_FALSE(home->runs.sendingConversationId);
}

TEST_F(SendPipeline, AFailureThatIsNoServerRefusalIsUnconfirmed)
{
    OrvoHomeEnvironment environment = serverEnvironment();
    // Shared with the factory, which the home keeps, so the test can switch it after the start.
    const auto failGateways = std::make_shared<bool>(false);
    const QString baseUrl = server.baseUrl();
    environment.gatewayFactory =
        [failGateways](
            const QString &token,
            const ControlPlaneSettings &settings) -> std::unique_ptr<ControlPlaneGateway> {
        // A plain exception carries no server error code or message, which leads to the general
        // sentence instead of the busy one.
        if (*failGateways)
            throw std::runtime_error("no gateway");
        return std::make_unique<HttpControlPlaneGateway>(token, settings);
    };
    // The flag is still false here, so the home starts with a working gateway and only the send
    // meets the failure.
    startHome(std::move(environment));
    const ConversationPtr conversation = addBotWithWorkspace(QStringLiteral("bot-a"));
    select(conversation);
    *failGateways = true;

    EXPECT_FALSE(send(QStringLiteral("hello")));
    EXPECT_EQ(home->conversations.conversationNotices.value(conversation->id),
              QStringLiteral("The request could not be confirmed.") + test::kNotResentEnding);
    EXPECT_TRUE(messageIds(conversation->id).isEmpty());
    // The record stays as it does after a refusal, so the same send can be repeated with its
    // nonce.
    EXPECT_EQ(pendingSends().size(), 1u);
}

// The home closes while the refused send's shown copy is being taken out of the store: the send
// ends quietly and touches nothing of the closed home (the sanitizers catch a use after free).
TEST_F(SendPipeline, AHomeClosedWhileTheRefusedCopyIsRemovedIsNotTouchedAgain)
{
    startHome();
    const ConversationPtr conversation = addBotWithWorkspace(QStringLiteral("bot-a"));
    select(conversation);
    server.replyOnce("POST", "/v1/computers/bot-a/runs",
                     ScriptedReply::json(503, R"({"error":{"code":"busy","message":"x"}})"));

    // The task is held and not awaited, so the test can act between two steps of the send.
    QCoro::Task<bool> sending = home->sendMessage(QStringLiteral("hello"), {});
    // The removal takes effect in memory at once; its write to the disk is still to come.
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // The conversation is also empty before the send begins. Only together with a received
            // request does it mean that the copy was shown and then taken out.
            return !server.requestsTo("POST", "/v1/computers/bot-a/runs").isEmpty() &&
                   messageIds(conversation->id).isEmpty();
        },
        kStartUpMillis));
    // Confirms that the send is still waiting for the removal to finish. If it had ended, closing
    // the home would test nothing.
    ASSERT_FALSE(sending.isReady());
    home.reset();

    // The task outlives the home and has to run to its end without it.
    ASSERT_TRUE(test::processEventsUntil([&] { return sending.isReady(); }, kStartUpMillis));
    EXPECT_FALSE(test::await(std::move(sending)));
    // Closing the home does not take the record, so the send can still be reviewed later.
    EXPECT_EQ(pendingSends().size(), 1u);
}

// Without a request registry nothing aborts the submission when the home closes, so the server's
// acceptance arrives after it: nothing of the closed home is touched, and the record and the
// shown copy stay for the saved-sends review.
TEST_F(SendPipeline, AnAcceptanceThatArrivesAfterTheHomeClosedIsNotConfirmed)
{
    OrvoHomeInputs inputs = serverInputs();
    inputs.sessionRegistry = nullptr;
    home = std::make_unique<test::RecordingHomeState>(std::move(inputs), serverEnvironment());
    // Starts the home built just above, the one without a registry, in place of building another.
    startGivenHome();
    const ConversationPtr conversation = addBotWithWorkspace(QStringLiteral("bot-a"));
    select(conversation);
    ScriptedReply late = ScriptedReply::json(
        200, runReply(serverRunId(8), QStringLiteral("bot-a"), QStringLiteral("server-bot-a")));
    // The delay leaves time to see the request arrive and to close the home before the answer
    // comes.
    late.delayMs = 200;
    server.replyOnce("POST", "/v1/computers/bot-a/runs", late);

    QCoro::Task<bool> sending = home->sendMessage(QStringLiteral("hello"), {});
    // Once the request has arrived, the record and the optimistic message are already stored, as
    // they are written before it.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return !server.requestsTo("POST", "/v1/computers/bot-a/runs").isEmpty(); },
        kStartUpMillis));
    ASSERT_FALSE(sending.isReady());
    home.reset();

    ASSERT_TRUE(test::processEventsUntil([&] { return sending.isReady(); }, kStartUpMillis));
    EXPECT_FALSE(test::await(std::move(sending)));
    // Read from the request, because the home that made the nonce no longer exists.
    const QString nonce = noncesSentTo(QStringLiteral("bot-a")).value(0);
    EXPECT_TRUE(pendingSends().contains(nonce.toStdString()));
    EXPECT_EQ(messageIds(conversation->id), QStringList{"pending:" + nonce});
}

TEST_F(SendPipeline, AWriteThatFailsAfterTheServerAcceptedStillLeavesTheRunKnown)
{
    startHome();
    const ConversationPtr conversation = addBotWithWorkspace(QStringLiteral("bot-a"));
    select(conversation);
    const QString runId = serverRunId(7);
    // The path is taken before the send, so the handler only has to block it.
    const QString container = world.store->chatRecovery()->directory() + "/chat-recovery.json";
    // Once the submission arrives, the record can no longer be removed.
    server.setHandler([&](const test::RecordedRequest &request) -> std::optional<ScriptedReply> {
        // Reads pass through untouched. Only the submission makes the container unwritable.
        if (request.method != "POST")
            return std::nullopt;
        // Done on arrival and not earlier, so the write ahead has succeeded and the first write to
        // fail is the one that removes the record.
        QFile::remove(container);
        QDir().mkpath(container + "/occupied");
        return ScriptedReply::json(
            200, runReply(runId, QStringLiteral("bot-a"), QStringLiteral("server-bot-a")));
    });

    // The server accepted, yet the result is false, because the confirmation could not be carried
    // through.
    EXPECT_FALSE(send(QStringLiteral("hello")));
    // The run and its conversation are registered in spite of the failed write, so an accepted run
    // is not lost from view.
    EXPECT_TRUE(home->runs.runs.contains(runId));
    EXPECT_EQ(home->conversations.runConversations.value(runId), conversation->id);
    EXPECT_EQ(home->conversations.conversationNotices.value(conversation->id),
              QStringLiteral("The request could not be confirmed.") + test::kNotResentEnding);
    // The optimistic copy must not remain, since the notice says that the send was not confirmed.
    EXPECT_FALSE(
        messageIds(conversation->id).contains("pending:" + noncesSentTo("bot-a").value(0)));
}

TEST_F(SendPipeline, TheRecipientIsThePreferredActiveBotElseTheFirst)
{
    startHome();
    addBotWithWorkspace(QStringLiteral("bot-a"));
    addBotWithWorkspace(QStringLiteral("bot-b"));
    // bot-x was not added to the store, and it is listed first to show that the first member is
    // not taken blindly.
    const ConversationPtr group = test::await(world.store->createConversation(
        {QStringLiteral("bot-x"), QStringLiteral("bot-b"), QStringLiteral("bot-a")}));
    select(group);
    QStringList active;
    for (const BotPtr &bot : home->activeBots())
        active.append(bot->id);
    // The group's order is kept and the unknown bot is dropped. The order in which the bots were
    // added would give bot-a first.
    EXPECT_EQ(active, (QStringList{"bot-b", "bot-a"}));
    home->selection.selectedRecipientId = QStringLiteral("bot-a");
    EXPECT_EQ(home->recipient()->id, QStringLiteral("bot-a"));
    // The preferred bot is not active, so the choice falls to the first active one, bot-b.
    home->selection.selectedRecipientId = QStringLiteral("bot-x");
    EXPECT_EQ(home->recipient()->id, QStringLiteral("bot-b"));
    // With no conversation selected the selected bot is the recipient, even though the preferred
    // recipient is still set to bot-x.
    home->selection.selectedConversationId.reset();
    home->selection.selectedBotId = QStringLiteral("bot-a");
    EXPECT_EQ(home->recipient()->id, QStringLiteral("bot-a"));
    // With neither a conversation nor a bot selected there is no recipient, and callers get a null
    // pointer.
    home->selection.selectedBotId.reset();
    EXPECT_EQ(home->recipient(), nullptr);
}

} // namespace
} // namespace orvo
