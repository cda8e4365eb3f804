/*
 * Checks how a home stops a run, closes one whose outcome is unknown, answers a run's question and
 * decides whether chat actions are offered. Runs and questions are placed directly into the home's
 * maps, so each test starts from a chosen state without server traffic. Stopping and closing share
 * one path: a POST, then a read of the run, then a read of its events, after which the new status
 * and a notice or message appear. Failures are scripted at each of the first two steps to show
 * what is kept and which sentence the user gets. Answers that fail are also thrown to the caller.
 */
#include "home_server_fixture.h"
#include "support/json_text.h"

#include <QSignalSpy>

namespace orvo {
namespace {

using test::HomeServerTest;
using test::kServerBusySentence;
using test::runReply;
using test::ScriptedReply;
using test::serverRunId;

// The notice expected when both the closing and the sync after it succeed. ClosingFailures expects
// a different sentence when the sync fails.
const QString kRunControlClosed = QStringLiteral(
    "The previous action’s outcome remains unknown. It was not retried; this teammate can accept a "
    "new task.");
// Used for the local question and in the server's answer, which have to refer to the same one.
const QString kRunControlQuestion = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// Base for all tests here; it has a started home with the conversation of "bot-a" selected, which
// is where stopActiveRun looks for a run.
class RunControl : public HomeServerTest {
protected:
    void SetUp() override
    {
        HomeServerTest::SetUp();
        startHome();
        home->interpretEvents = true;
        chat = addBotWithWorkspace(QStringLiteral("bot-a"));
        select(chat);
        // Starting the home and selecting the chat may send requests of their own. Clearing them
        // last lets the tests compare exact request lists and expect a count of zero.
        server.clearRequests();
    }

    // Makes the home aware of a run without asking the server. The run itself carries the server's
    // conversation id, while runConversations maps it to the local one, and that mapping decides
    // to which chat the run belongs. Calling it again with the same number overwrites the run,
    // which is how a test resets its status.
    AgentRun knownRun(int n, AgentRunStatus status, const QString &conversationId)
    {
        AgentRun run;
        run.id = serverRunId(n);
        run.botId = QStringLiteral("bot-a");
        run.conversationId = QStringLiteral("server-bot-a");
        run.status = status;
        home->runs.runs.insert(run.id, run);
        home->conversations.runConversations.insert(run.id, conversationId);
        return run;
    }

    // The method and path of every request, in order.
    QStringList wire() const
    {
        QStringList calls;
        for (const test::RecordedRequest &request : server.requests())
            calls.append(QString::fromUtf8(request.method + " " + request.path));
        return calls;
    }

    // For example, path(2, "/cancel") is "/v1/runs/", the id of run 2, then "/cancel".
    static QByteArray path(int n, const char *leaf = "")
    {
        return ("/v1/runs/" + serverRunId(n)).toUtf8() + leaf;
    }

    // The conversation as it was at set-up. Its id stays valid, but messages added later have to
    // be read through stored().
    ConversationPtr chat;
};

// One run belongs to the chat but is finished, the other is active but belongs elsewhere, so
// neither qualifies. The second attempt has no selected conversation at all.
TEST_F(RunControl, StoppingWithoutAnActiveRunInTheConversationSendsNothing)
{
    knownRun(1, AgentRunStatus::completed, chat->id);
    knownRun(2, AgentRunStatus::running, QStringLiteral("another-conversation"));
    test::await(home->stopActiveRun());
    home->selection.selectedConversationId.reset();
    test::await(home->stopActiveRun());
    EXPECT_EQ(server.requestCount(), 0);
}

// Run 1 is active in another conversation and must be passed over. Runs 2 and 3 both belong to
// this one; run 2 is taken although it is merely queued, and run 3 is left alone.
TEST_F(RunControl, StoppingCancelsTheFirstActiveRunOfTheConversationAndAppliesItsEvents)
{
    knownRun(1, AgentRunStatus::running, QStringLiteral("another-conversation"));
    knownRun(2, AgentRunStatus::queued, chat->id);
    knownRun(3, AgentRunStatus::running, chat->id);
    // The cancel answer still says "running". The final status comes from the read that follows,
    // so the test would fail if the home stopped after the POST.
    server.reply(
        "POST", path(2, "/cancel"),
        ScriptedReply::json(200, runReply(serverRunId(2), "bot-a", "server-bot-a", "running")));
    server.reply(
        "GET", path(2),
        ScriptedReply::json(200, runReply(serverRunId(2), "bot-a", "server-bot-a", "cancelled")));
    server.reply("GET", path(2, "/events"),
                 ScriptedReply::json(200, R"({"events":[{"seq":1,"event_type":"run_cancelled",)"
                                          R"("data_json":{},"created_at":1700000005}]})"));
    test::await(home->stopActiveRun());

    // Exactly three requests in this order; a cancel for run 3 would show up here.
    EXPECT_EQ(wire(), (QStringList{"POST " + path(2, "/cancel"), "GET " + path(2),
                                   "GET " + path(2, "/events")}));
    EXPECT_EQ(server.requests().first().body, "{}");
    EXPECT_EQ(home->runs.runs.value(serverRunId(2)).status, AgentRunStatus::cancelled);
    const ConversationPtr conversation = stored(chat->id);
    // The run_cancelled event turns into a single chat message, which the store must hold.
    ASSERT_EQ(conversation->messages.size(), 1);
    EXPECT_EQ(conversation->messages[0]->content, QStringLiteral("Run stopped."));
    EXPECT_EQ(conversation->messages[0]->statusLabel, QStringLiteral("Stopped"));
}

// Goes through a refused cancel and then an accepted one whose follow-up read is unusable. Both
// leave a notice on the conversation and neither throws.
TEST_F(RunControl, AFailedStopBecomesTheNotice)
{
    knownRun(2, AgentRunStatus::running, chat->id);
    server.reply("POST", path(2, "/cancel"), ScriptedReply::json(503, R"({"error":{}})"));
    test::await(home->stopActiveRun());
    EXPECT_EQ(home->conversations.conversationNotices.value(chat->id), kServerBusySentence);
    // A refused cancel must not mark the run as stopped, since it is still going on the server.
    EXPECT_EQ(home->runs.runs.value(serverRunId(2)).status, AgentRunStatus::running);

    // The cancellation went through but its synchronisation did not.
    server.clearReplies();
    // The earlier replies were dropped first, so the 503 no longer answers this path.
    server.reply(
        "POST", path(2, "/cancel"),
        ScriptedReply::json(200, runReply(serverRunId(2), "bot-a", "server-bot-a", "cancelled")));
    // A run object without any fields cannot be read as a run, which leads to the sentence about
    // an invalid agent run.
    server.reply("GET", path(2), ScriptedReply::json(200, R"({"run":{}})"));
    test::await(home->stopActiveRun());
    EXPECT_EQ(home->conversations.conversationNotices.value(chat->id),
              QStringLiteral("The Orvo server returned an invalid agent run."));
}

// A running run and one the home does not know are both ignored without a request. Only
// needsReconciliation leads to a closing in these tests.
TEST_F(RunControl, ClosingIsOnlyForARunThatNeedsReview)
{
    knownRun(1, AgentRunStatus::running, chat->id);
    test::await(home->closeUncertainRun(serverRunId(1)));
    test::await(home->closeUncertainRun(serverRunId(9))); // unknown to the home
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(RunControl, ClosingWithAnUnknownOutcome)
{
    knownRun(1, AgentRunStatus::needsReconciliation, chat->id);
    // An earlier notice is put in place to show that the closing sentence replaces it.
    home->conversations.conversationNotices.insert(chat->id, QStringLiteral("Needs review"));
    // The same run serves as the answer to the POST and to the read after it, both already in the
    // closed state.
    const QByteArray closed = runReply(serverRunId(1), "bot-a", "server-bot-a", "closed_uncertain");
    server.reply("POST", path(1, "/close-uncertain"), ScriptedReply::json(200, closed));
    server.reply("GET", path(1), ScriptedReply::json(200, closed));
    server.reply("GET", path(1, "/events"), ScriptedReply::json(200, R"({"events":[]})"));
    test::await(home->closeUncertainRun(serverRunId(1)));

    EXPECT_EQ(wire(), (QStringList{"POST " + path(1, "/close-uncertain"), "GET " + path(1),
                                   "GET " + path(1, "/events")}));
    // Both sides are parsed before comparing, so spacing and the order of keys play no part.
    EXPECT_EQ(test::parsed(server.requests().first().body),
              test::parsed(R"({"acknowledge_unknown_outcome":true})"));
    EXPECT_EQ(home->conversations.conversationNotices.value(chat->id), kRunControlClosed);
    // The bot takes new messages again: nothing of it awaits review.
    EXPECT_EQ(home->runs.runs.value(serverRunId(1)).status, AgentRunStatus::closedUncertain);
}

// Separates a closing that was refused from one that succeeded but could not be synced. The user
// has to learn which of the two happened, because in the second case the run is closed for good.
TEST_F(RunControl, ClosingFailures)
{
    // The field sync is empty where the closing fails, because no read of the run is expected to
    // follow.
    struct Case {
        const char *name;
        ScriptedReply close;
        std::optional<ScriptedReply> sync;
        QString notice;
        AgentRunStatus status;
    };
    const Case cases[] = {
        {"refused", ScriptedReply::json(503, "{}"), std::nullopt, kServerBusySentence,
         AgentRunStatus::needsReconciliation},
        {"closed, history not loaded",
         ScriptedReply::json(200,
                             runReply(serverRunId(1), "bot-a", "server-bot-a", "closed_uncertain")),
         ScriptedReply::json(503, "{}"),
         QStringLiteral("The task is closed with an unknown outcome and was not retried. Its "
                        "audit history is still loading."),
         AgentRunStatus::closedUncertain},
    };
    // Each round drops the old replies and puts run 1 back to needsReconciliation. Without that
    // reset the second round would depend on what the first one left behind.
    for (const Case &c : cases) {
        server.clearReplies();
        knownRun(1, AgentRunStatus::needsReconciliation, chat->id);
        server.reply("POST", path(1, "/close-uncertain"), c.close);
        if (c.sync)
            server.reply("GET", path(1), *c.sync);
        test::await(home->closeUncertainRun(serverRunId(1)));
        EXPECT_EQ(home->conversations.conversationNotices.value(chat->id), c.notice) << c.name;
        // In the second case the read fails, yet the status is closedUncertain: the answer to the
        // POST is enough to change it.
        EXPECT_EQ(home->runs.runs.value(serverRunId(1)).status, c.status) << c.name;
    }
}

// Adds a question of run 1 and a way to answer it that turns a failure into its sentence.
class RunControlAnswers : public RunControl {
protected:
    // Builds an equal question on each call, so the one stored in the home and the one being
    // answered match by id and run.
    RunQuestion question() const
    {
        RunQuestion q;
        q.id = kRunControlQuestion;
        q.runId = serverRunId(1);
        q.question = QStringLiteral("Which?");
        return q;
    }

    // The failure's sentence; empty when the answer went through.
    QString answer(const QString &text)
    {
        try {
            // Failures of other types are not caught here and would fail the test.
            test::await(home->answerQuestion(question(), text));
        } catch (const UserFacingError &failure) {
            return failure.message();
        }
        return {};
    }
};

// The 5000 letters exceed the limit and are refused with the same sentence as a missing answer. It
// arrives twice, as the thrown failure and as a transient notice, and the question stays open for
// another try.
TEST_F(RunControlAnswers, ATooLongAnswerIsRefusedBeforeAnyRequest)
{
    home->runs.runQuestions.insert(serverRunId(1), question());
    QSignalSpy notices(home.get(), &OrvoHomeState::transientNoticeShown);
    EXPECT_EQ(answer(QString(5000, QLatin1Char('a'))),
              QStringLiteral("Enter an answer before sending."));
    EXPECT_EQ(server.requestCount(), 0);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0][0].toString(), QStringLiteral("Enter an answer before sending."));
    EXPECT_TRUE(home->runs.runQuestions.contains(serverRunId(1)));
}

// The question goes away once the server has accepted the answer, without waiting for the run to
// report that it resumed.
TEST_F(RunControlAnswers, ASentAnswerRemovesTheQuestionAtOnce)
{
    knownRun(1, AgentRunStatus::waitingForChild, chat->id);
    home->runs.runQuestions.insert(serverRunId(1), question());
    server.reply("POST", path(1, "/answer"),
                 ScriptedReply::json(200, ("{\"question\":{\"id\":\"" + kRunControlQuestion +
                                           "\",\"run_id\":\"" + serverRunId(1) +
                                           "\",\"question\":\"Which?\",\"options\":[]}}")
                                              .toUtf8()));
    // The run has not reported that it resumed; its synchronisation fails, which is ignored.
    server.reply("GET", path(1), ScriptedReply::json(503, "{}"));
    // The spaces around the letter are sent as typed; the body below expects "  B  " unchanged. An
    // empty result means that nothing was thrown, even though reading the run answers 503.
    EXPECT_EQ(answer(QStringLiteral("  B  ")), QString());
    EXPECT_FALSE(home->runs.runQuestions.contains(serverRunId(1)));
    const QList<test::RecordedRequest> sent = server.requestsTo("POST", path(1, "/answer"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(
        test::parsed(sent[0].body),
        test::parsed(
            ("{\"question_id\":\"" + kRunControlQuestion + "\",\"answer\":\"  B  \"}").toUtf8()));
    // The attention inbox was asked again.
    EXPECT_TRUE(server.waitForRequests(3));
    EXPECT_FALSE(server.requestsTo("GET", "/v1/account/inbox").isEmpty());
}

// After a 503 the question has to remain, or the user could not answer it again. The sentence is
// both thrown and shown once as a notice.
TEST_F(RunControlAnswers, AFailedAnswerKeepsTheQuestionAndTellsWhy)
{
    home->runs.runQuestions.insert(serverRunId(1), question());
    server.reply("POST", path(1, "/answer"), ScriptedReply::json(503, "{}"));
    QSignalSpy notices(home.get(), &OrvoHomeState::transientNoticeShown);
    EXPECT_EQ(answer(QStringLiteral("B")), kServerBusySentence);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0][0].toString(), kServerBusySentence);
    EXPECT_TRUE(home->runs.runQuestions.contains(serverRunId(1)));
}

// Steps through the states in turn: nothing known about the bot's feed, known as unavailable,
// available, and finally feeds disabled as a whole, which outweighs the bot's own entry that is
// still true.
TEST_F(RunControl, ChatActionsNeedTheBotsFeed)
{
    const QString bot = QStringLiteral("bot-a");
    EXPECT_FALSE(home->chatActionsAvailableFor(bot)); // not learned yet
    home->feeds.feedAvailable.insert(bot, false);
    EXPECT_FALSE(home->chatActionsAvailableFor(bot));
    home->feeds.feedAvailable.insert(bot, true);
    EXPECT_TRUE(home->chatActionsAvailableFor(bot));
    home->feeds.feedsDisabled = true;
    EXPECT_FALSE(home->chatActionsAvailableFor(bot));
}

} // namespace
} // namespace orvo
