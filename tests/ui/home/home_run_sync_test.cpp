/*
 * Checks how the home keeps agent runs in step with the server: polling active runs, syncing one
 * run, loading newer and older history, discovering unknown runs, and picking each bot's latest
 * reply. The tests follow one pattern: start the home, script the server's replies or install a
 * handler, await one home operation, then compare the home's state with the requests the server
 * recorded. Run state, event marks, notices and paging cursors live in the home and carry over
 * between calls within a test, so the order of calls matters. Recorded requests add up too, which
 * is why several tests clear them before the step they measure.
 */
#include "home_server_fixture.h"

#include "ui/chat/floating_chat_binding.h"
#include "ui/home/home_chat_panel_inputs.h"

namespace orvo {
namespace {

using test::eventPages;
using test::eventsReply;
using test::HomeServerTest;
using test::queryNumber;
using test::runObject;
using test::runReply;
using test::ScriptedReply;
using test::serverRunId;

// Compared as a whole string, both in the status table and in the history test where a poll gets
// in first, so a change of wording in the home has to be made here as well.
const QString kNeedsReview =
    QStringLiteral("This run may have changed the computer before its result was saved. Review "
                   "the desktop before sending another message.");

// Adds shortcuts for seeding runs, reading back which runs were fetched and scripting bot-a's
// history. The home, server and world objects come from the base fixture.
class RunSync : public HomeServerTest {
protected:
    // Puts the run straight into the home's in-memory map, with no request and no stored message.
    // It does not link the run to a conversation in runConversations; a test that needs the link
    // adds it itself. The returned value is a copy, so changing it does not change the home's run.
    AgentRun knownRun(int n, AgentRunStatus status = AgentRunStatus::running)
    {
        AgentRun run;
        run.id = serverRunId(n);
        run.botId = QStringLiteral("bot-a");
        run.conversationId = QStringLiteral("server-bot-a");
        run.status = status;
        home->runs.runs.insert(run.id, run);
        return run;
    }

    // The run ids whose state was fetched, in order.
    QStringList fetchedRuns() const
    {
        QStringList ids;
        for (const auto &request : server.requests()) {
            // Paths under a run that end in "/events" are skipped, so event paging does not count
            // as a state fetch. The prefix "/v1/runs/" is 9 characters long, so mid(9) leaves just
            // the run id.
            const QString path = QString::fromUtf8(request.path);
            if (request.method == "GET" && path.startsWith("/v1/runs/") &&
                !path.endsWith("/events"))
                ids.append(path.mid(9));
        }
        return ids;
    }

    // Answers history pages of bot-a: `runs` as one page, with "has_more" false.
    void historyOf(const QList<QByteArray> &runs)
    {
        QByteArray list = "[";
        // The comma goes before every item but the first; an empty list gives "[]", which is still
        // valid JSON.
        for (qsizetype i = 0; i < runs.size(); ++i)
            list += (i > 0 ? "," : "") + runs.at(i);
        server.reply("GET", "/v1/computers/bot-a/runs",
                     ScriptedReply::json(200, "{\"runs\":" + list + "]}"));
    }

    // Looks the workspace up by bot id and returns a copy. If bot-a was not added first, value()
    // gives a default-constructed workspace instead of failing.
    BotWorkspace workspaceA() const { return home->conversations.workspaces.value("bot-a"); }
};

// Six active runs and a limit of four per tick force the rotation to wrap around, which a multiple
// of four would not show as clearly.
TEST_F(RunSync, PollingRotatesThroughTheActiveRunsFourAtATime)
{
    startHome();
    for (int n = 1; n <= 6; ++n) {
        knownRun(n);
        server.reply(
            "GET", ("/v1/runs/" + serverRunId(n)).toUtf8(),
            ScriptedReply::json(200, runReply(serverRunId(n), "bot-a", "server-bot-a", "running")));
    }
    knownRun(7, AgentRunStatus::completed); // final: not polled
    const QStringList ids = {serverRunId(1), serverRunId(2), serverRunId(3),
                             serverRunId(4), serverRunId(5), serverRunId(6)};
    // Each tick starts after the last run of the tick before: runs 1 to 4, then 5, 6, 1, 2, then 3
    // to 6. After three ticks each run has been fetched exactly twice.
    const QList<QStringList> expected = {
        ids.mid(0, 4), {ids[4], ids[5], ids[0], ids[1]}, ids.mid(2, 4)};
    for (const QStringList &tick : expected) {
        // Clearing the record first lets each tick's fetches be compared on their own.
        server.clearRequests();
        test::await(home->pollActiveRuns());
        EXPECT_EQ(fetchedRuns(), tick);
    }
    EXPECT_FALSE(home->heartbeat.pollingRuns);

    // After 900 polls a run is left alone.
    for (int n = 1; n <= 6; ++n)
        home->heartbeat.runPollCounts.insert(serverRunId(n), n == 3 ? 899 : 900);
    server.clearRequests();
    // Run 3 stands at 899 and gets one more poll, which brings it to 900; the other five are
    // already at the limit. The next tick therefore fetches nothing.
    test::await(home->pollActiveRuns());
    EXPECT_EQ(fetchedRuns(), QStringList{serverRunId(3)});
    server.clearRequests();
    test::await(home->pollActiveRuns());
    EXPECT_TRUE(fetchedRuns().isEmpty());
}

// A failed poll still counts towards the poll limit, and the run keeps its last known status. The
// failure shows only as a notice on the run's conversation.
TEST_F(RunSync, APollFailureBecomesTheConversationsNotice)
{
    startHome();
    const ConversationPtr conversation = addBotWithWorkspace(QStringLiteral("bot-a"));
    const AgentRun run = knownRun(1);
    // Notices are stored by conversation id, so the run has to be linked to its conversation for
    // the failure to have a place to appear.
    home->conversations.runConversations.insert(run.id, conversation->id);
    server.reply("GET", ("/v1/runs/" + run.id).toUtf8(),
                 ScriptedReply::json(503, R"({"error":{"code":"busy","message":"x"}})"));
    test::await(home->pollActiveRuns());
    EXPECT_EQ(home->conversations.conversationNotices.value(conversation->id),
              test::kServerBusySentence);
    EXPECT_EQ(home->heartbeat.runPollCounts.value(run.id), 1);
    EXPECT_EQ(home->runs.runs.value(run.id).status, AgentRunStatus::running);
}

// Runs one sync per table row and checks the notice, the progress message, the conversation link,
// the stored status and the event mark together.
TEST_F(RunSync, TheRunsStatusSetsOrClearsTheNoticeAndAFinalRunLosesItsProgressLine)
{
    struct Case {
        const char *status;
        QString noticeBefore;
        QString noticeAfter;
        bool progressKept;
    };
    const QString refreshFailed =
        QStringLiteral("Could not refresh this agent run. It was not resent.");
    const QString unconfirmed =
        QStringLiteral("The request could not be confirmed.") + test::kNotResentEnding;
    // An empty noticeBefore means no notice was set. The two "failed" rows differ on purpose:
    // failure clears a notice about a failed refresh, since the state is now known, but keeps one
    // about an unconfirmed request. Completion clears the unconfirmed notice, and an unrelated
    // notice survives a final status.
    const Case cases[] = {
        {"needs_reconciliation", {}, kNeedsReview, true},
        {"closed_uncertain",
         {},
         QStringLiteral("The previous action’s outcome remains unknown. It was not retried; this "
                        "teammate can accept a new task."),
         false},
        {"completed", unconfirmed, {}, false},
        {"failed", unconfirmed, unconfirmed, false},
        {"failed", refreshFailed, {}, false},
        {"running", refreshFailed, refreshFailed, true},
        {"cancelled", QStringLiteral("Another notice."), QStringLiteral("Another notice."), false},
    };
    startHome();
    const ConversationPtr conversation = addBotWithWorkspace(QStringLiteral("bot-a"));
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.status) + " / " + c.noticeBefore.toStdString());
        // A new run id per row keeps the link, status and event mark of earlier rows from
        // affecting this one.
        const QString runId = serverRunId(++n);
        // All rows share one conversation, so the notice left by the previous row must go before
        // this row's starting notice is set.
        home->conversations.conversationNotices.remove(conversation->id);
        if (!c.noticeBefore.isEmpty())
            home->conversations.conversationNotices.insert(conversation->id, c.noticeBefore);
        ChatMessage progress;
        // The sync has no runConversations entry for this run yet. The run id inside this message
        // id is what ties the run to the conversation.
        progress.id = "run:" + runId + ":progress";
        progress.role = MessageRole::assistant;
        progress.botId = QStringLiteral("bot-a");
        test::await(world.store->upsertMessage(conversation->id, progress, {}));
        server.reply("GET", ("/v1/runs/" + runId).toUtf8(),
                     ScriptedReply::json(200, runReply(runId, "bot-a", "server-bot-a", c.status)));
        // The page holds events 1 and 2, so the mark must stand at 2 after the sync.
        server.reply("GET", ("/v1/runs/" + runId + "/events").toUtf8(),
                     ScriptedReply::json(200, eventsReply(1, 2)));

        test::await(home->syncRun(runId));
        EXPECT_EQ(home->conversations.conversationNotices.value(conversation->id), c.noticeAfter);
        EXPECT_EQ(messageIds(conversation->id).contains(progress.id), c.progressKept);
        // Found through its progress line, and remembered.
        EXPECT_EQ(home->conversations.runConversations.value(runId), conversation->id);
        EXPECT_EQ(home->runs.runs.value(runId).status, agentRunStatusNamed(c.status));
        EXPECT_EQ(home->conversations.runEventSeqs.value(runId), 2);
    }
}

// One sync fetches one page of at most 500 events. A full page puts the run in runsWithMoreEvents,
// so that a later sync can go on from the mark.
TEST_F(RunSync, SyncAsksOnlyForEventsAfterTheMarkAndNotesAFullPage)
{
    startHome();
    const ConversationPtr conversation = addBotWithWorkspace(QStringLiteral("bot-a"));
    const QString runId = serverRunId(1);
    home->conversations.runConversations.insert(runId, conversation->id);
    server.reply("GET", ("/v1/runs/" + runId).toUtf8(),
                 ScriptedReply::json(200, runReply(runId, "bot-a", "server-bot-a", "running")));
    server.setHandler(eventPages(runId, 700));

    // With 700 events, the first sync asks after 0 and gets 500, a full page. The second asks
    // after 500, gets the remaining 200 and takes the run off the list.
    test::await(home->syncRun(runId));
    EXPECT_TRUE(home->runs.runsWithMoreEvents.contains(runId));
    test::await(home->syncRun(runId));
    EXPECT_FALSE(home->runs.runsWithMoreEvents.contains(runId));
    QList<std::int64_t> afters;
    for (const auto &request : server.requestsTo("GET", ("/v1/runs/" + runId + "/events").toUtf8()))
        afters.append(queryNumber(request, "after_seq"));
    EXPECT_EQ(afters, (QList<std::int64_t>{0, 500}));
    EXPECT_EQ(home->appliedEvents.size(), 700);
    EXPECT_EQ(home->appliedEvents.last(), qMakePair(runId, std::int64_t{700}));
}

// Unlike a single sync, the history load keeps asking for pages until one comes back short or
// twenty have been read.
TEST_F(RunSync, TheHistoryLoadCollectsEveryEventPageUpToTwenty)
{
    struct Case {
        std::int64_t total;
        QList<std::int64_t> afters;
        bool moreWaiting;
    };
    // The marks sent for twenty full pages: 0, 500 and so on up to 9500.
    QList<std::int64_t> twentyPages;
    for (int page = 0; page < 20; ++page)
        twentyPages.append(page * 500);
    // 1200 events end with a short page of 200. 1000 events need a third, empty page, because a
    // full second page cannot show that it was the last. With 10001 events the load stops after
    // 10000, and the one left over keeps the run marked as having more.
    const Case cases[] = {
        {1200, {0, 500, 1000}, false},
        {1000, {0, 500, 1000}, false},
        {20 * 500 + 1, twentyPages, true},
    };
    startHome();
    addBotWithWorkspace(QStringLiteral("bot-a"));
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.total);
        const QString runId = serverRunId(++n);
        server.clearRequests();
        home->appliedEvents.clear();
        // Marked beforehand, so the first two rows prove that a finished load removes the mark and
        // does not merely leave it unset.
        home->runs.runsWithMoreEvents.insert(runId);
        historyOf({runObject(runId, "bot-a", "server-bot-a", "completed")});
        server.setHandler(eventPages(runId, c.total));

        test::await(home->loadRunHistory("bot-a", workspaceA(), home->captureSessionGuard()));
        QList<std::int64_t> afters;
        for (const auto &request :
             server.requestsTo("GET", ("/v1/runs/" + runId + "/events").toUtf8())) {
            afters.append(queryNumber(request, "after_seq"));
            EXPECT_EQ(queryNumber(request, "limit"), 500);
        }
        EXPECT_EQ(afters, c.afters);
        EXPECT_EQ(home->runs.runsWithMoreEvents.contains(runId), c.moreWaiting);
        EXPECT_EQ(home->appliedEvents.size(), std::min<std::int64_t>(c.total, 10'000));
        EXPECT_EQ(home->conversations.runConversations.value(runId),
                  QStringLiteral("server-bot-a"));
        EXPECT_TRUE(home->runs.runs.contains(runId));
        EXPECT_TRUE(home->runs.chatStateLoadedBots.contains("bot-a"));
    }
    // The flags are not cleared between rows, so this covers all three loads: events from the
    // newest history page are not applied as historical. The older-page test expects the opposite.
    EXPECT_FALSE(home->historicalFlags.contains(true));
}

// The first page ends at 500, so the second request asks for events after 500 and gets 1 to 500
// again. The load must give up with an error at that point instead of applying the same events
// over and over.
TEST_F(RunSync, AHistoryPageThatDoesNotAdvanceFails)
{
    startHome();
    addBotWithWorkspace(QStringLiteral("bot-a"));
    const QString runId = serverRunId(1);
    historyOf({runObject(runId, "bot-a", "server-bot-a", "completed")});
    // Every page starts again at 1.
    server.setHandler([](const test::RecordedRequest &request) -> std::optional<ScriptedReply> {
        // Returning nullopt leaves the request to the scripted replies, here the runs list.
        if (!request.path.endsWith("/events"))
            return std::nullopt;
        return ScriptedReply::json(200, eventsReply(1, 500));
    });
    // Called on the spot to turn the exception into its message. If nothing is thrown the result
    // is empty and the comparison below fails.
    const auto failure = [&]() -> QString {
        try {
            test::await(home->loadRunHistory("bot-a", workspaceA(), home->captureSessionGuard()));
        } catch (const ControlPlaneException &error) {
            return error.message();
        }
        return {};
    }();
    EXPECT_EQ(failure, QStringLiteral("Could not finish loading this exchange. Please retry."));
    EXPECT_EQ(server.requestsTo("GET", ("/v1/runs/" + runId + "/events").toUtf8()).size(), 2);
}

// Follows the cursor through its states: a run id while older pages exist, then a stored nullopt
// once the oldest page has been read. Both chat views must agree with it at each stage.
TEST_F(RunSync, OlderHistoryPagesDownToTheOldestAndThenStops)
{
    startHome();
    addBotWithWorkspace(QStringLiteral("bot-a"));
    const QString newer = serverRunId(9);
    const QString older = serverRunId(8);
    server.reply("GET", "/v1/computers/bot-a/runs",
                 ScriptedReply::json(
                     200, "{\"runs\":[" + runObject(newer, "bot-a", "server-bot-a", "completed") +
                              "],\"has_more\":true,\"next_before\":\"" + newer.toUtf8() + "\"}"));
    server.reply("GET", "/v1/computers/bot-a/chat/state",
                 ScriptedReply::json(200, R"({"items":[],"next_after_seq":4,"has_more":false})"));
    server.setHandler([](const test::RecordedRequest &request) -> std::optional<ScriptedReply> {
        if (!request.path.endsWith("/events"))
            return std::nullopt;
        return ScriptedReply::json(200, R"({"events":[]})");
    });
    // buildChatPanelInputs takes no bot id, so bot-a has to be the selected bot for the panel
    // checks below.
    home->selection.selectedBotId = QStringLiteral("bot-a");
    test::await(home->loadRunHistory("bot-a", workspaceA(), home->captureSessionGuard()));
    EXPECT_EQ(home->runs.historyCursors.value("bot-a"), std::optional(newer));
    EXPECT_TRUE(home->feeds.feedAvailable.value("bot-a"));
    EXPECT_TRUE(buildChatPanelInputs(*home, 1200).hasServerHistory);
    EXPECT_TRUE(home->floatingChatFor("bot-a")->hasOlderHistory());

    server.clearRequests();
    server.reply("GET", "/v1/computers/bot-a/runs",
                 ScriptedReply::json(
                     200, "{\"runs\":[" + runObject(older, "bot-a", "server-bot-a", "completed") +
                              "],\"has_more\":false,\"next_before\":null}"));
    server.setHandler([&](const test::RecordedRequest &request) -> std::optional<ScriptedReply> {
        if (!request.path.endsWith("/events"))
            return std::nullopt;
        return ScriptedReply::json(200, eventsReply(1, 1));
    });
    // Sends the stored cursor as "before", so the page returned holds runs older than run 9.
    test::await(home->loadOlderRunHistory("bot-a"));
    const auto pages = server.requestsTo("GET", "/v1/computers/bot-a/runs");
    ASSERT_EQ(pages.size(), 1);
    EXPECT_EQ(QUrlQuery(QString::fromUtf8(pages.first().query)).queryItemValue("before"), newer);
    // value() also gives nullopt for a missing key, so contains() is needed to tell "oldest page
    // reached" from "never loaded".
    ASSERT_TRUE(home->runs.historyCursors.contains("bot-a"));
    EXPECT_EQ(home->runs.historyCursors.value("bot-a"), std::nullopt);
    EXPECT_FALSE(home->runs.olderHistoryLoads.contains("bot-a"));
    EXPECT_FALSE(home->runs.olderHistoryErrors.contains("bot-a"));
    // The older page carried a single event, hence a single flag, and it is true because the event
    // came from older history.
    EXPECT_EQ(home->historicalFlags, QList<bool>{true});
    // "Load older messages" goes away in the chat tab and in the floating chat.
    EXPECT_FALSE(buildChatPanelInputs(*home, 1200).hasServerHistory);
    EXPECT_FALSE(home->floatingChatFor("bot-a")->hasOlderHistory());

    server.clearRequests();
    // With the cursor stored as nullopt, another call must return without sending any request.
    test::await(home->loadOlderRunHistory("bot-a"));
    EXPECT_EQ(server.requestCount(), 0);
}

// The failure ends the load and stores the message under the bot, while the cursor stays at run 5,
// so a retry asks for the same page.
TEST_F(RunSync, AFailedOlderLoadIsKeptAsTheBotsError)
{
    startHome();
    addBotWithWorkspace(QStringLiteral("bot-a"));
    home->runs.historyCursors.insert("bot-a", serverRunId(5));
    server.reply("GET", "/v1/computers/bot-a/runs",
                 ScriptedReply::json(503, R"({"error":{"code":"busy","message":"x"}})"));
    test::await(home->loadOlderRunHistory("bot-a"));
    EXPECT_EQ(home->runs.olderHistoryErrors.value("bot-a"), test::kServerBusySentence);
    EXPECT_FALSE(home->runs.olderHistoryLoads.contains("bot-a"));
    EXPECT_EQ(home->runs.historyCursors.value("bot-a"), std::optional(serverRunId(5)));
}

// The run list is read before the events are fetched, so its status can be out of date by the time
// the load finishes. A status that reached the home in between has to win.
TEST_F(RunSync, ARunStateLearntDuringTheHistoryLoadIsNotOverwritten)
{
    startHome();
    addBotWithWorkspace(QStringLiteral("bot-a"));
    const QString runId = serverRunId(1);
    historyOf({runObject(runId, "bot-a", "server-bot-a", "needs_reconciliation")});
    AgentRun newer;
    newer.id = runId;
    newer.botId = QStringLiteral("bot-a");
    newer.conversationId = QStringLiteral("server-bot-a");
    newer.status = AgentRunStatus::closedUncertain;
    // The events request is the moment between reading the list and finishing the load, which
    // makes it the place to slip in the newer status.
    server.setHandler([&](const test::RecordedRequest &request) -> std::optional<ScriptedReply> {
        if (!request.path.endsWith("/events"))
            return std::nullopt;
        home->runs.runs.insert(runId, newer); // as a poll would meanwhile
        return ScriptedReply::json(200, R"({"events":[]})");
    });
    test::await(home->loadRunHistory("bot-a", workspaceA(), home->captureSessionGuard()));
    EXPECT_EQ(home->runs.runs.value(runId).status, AgentRunStatus::closedUncertain);
    // The map keeps closedUncertain, while the notice still comes from the listed
    // needs_reconciliation status.
    EXPECT_EQ(home->conversations.conversationNotices.value("server-bot-a"), kNeedsReview);
}

// The argument decides how far discovery looks: false asks only for the selected bot's runs, true
// for those of the other bot too. Runs already in the map are not loaded again.
TEST_F(RunSync, DiscoveryTakesUpOnlyRunsUnknownToTheHome)
{
    startHome();
    addBotWithWorkspace(QStringLiteral("bot-a"));
    addBotWithWorkspace(QStringLiteral("bot-b"));
    home->selection.selectedBotId = QStringLiteral("bot-a");
    const QString known = serverRunId(1);
    const QString fresh = serverRunId(2);
    knownRun(1);
    server.reply("GET", "/v1/computers/bot-a/runs",
                 ScriptedReply::json(
                     200, "{\"runs\":[" + runObject(fresh, "bot-a", "server-bot-a", "running") +
                              "," + runObject(known, "bot-a", "server-bot-a", "running") + "]}"));
    server.reply("GET", "/v1/computers/bot-b/runs", ScriptedReply::json(200, R"({"runs":[]})"));
    // Exactly 500 events make one full page. Discovery reads just that page and notes that more
    // may wait, even though none do.
    server.setHandler(eventPages(fresh, 500));
    // Set beforehand so that the check after the call shows a successful discovery clearing it.
    // The 503 at the end sets it again.
    home->account.serverUnreachable = true;

    test::await(home->discoverServerRuns(false));
    EXPECT_TRUE(server.requestsTo("GET", "/v1/computers/bot-b/runs").isEmpty());
    EXPECT_EQ(server.requestsTo("GET", ("/v1/runs/" + fresh + "/events").toUtf8()).size(), 1);
    EXPECT_TRUE(server.requestsTo("GET", ("/v1/runs/" + known + "/events").toUtf8()).isEmpty());
    EXPECT_TRUE(home->runs.runs.contains(fresh));
    EXPECT_TRUE(home->runs.runsWithMoreEvents.contains(fresh));
    EXPECT_EQ(home->conversations.runConversations.value(fresh), QStringLiteral("server-bot-a"));
    EXPECT_EQ(home->appliedEvents.size(), 500);
    EXPECT_FALSE(home->account.serverUnreachable);

    test::await(home->discoverServerRuns(true));
    // Requests were not cleared, but the earlier check found none for bot-b, so this one came from
    // the wider call.
    EXPECT_EQ(server.requestsTo("GET", "/v1/computers/bot-b/runs").size(), 1);

    server.reply("GET", "/v1/computers/bot-a/runs",
                 ScriptedReply::json(503, R"({"error":{"code":"busy","message":"x"}})"));
    test::await(home->discoverServerRuns(false));
    EXPECT_TRUE(home->account.serverUnreachable);
    // The in-progress flag must be reset after a failure as well.
    EXPECT_FALSE(home->heartbeat.discoveringRuns);
}

// Replies from direct and group conversations are merged by bot. An error message does not count,
// nor does a message from a bot outside the conversation's members.
TEST_F(RunSync, TheLatestReplyOfEachBotComesFromItsNewestAnswer)
{
    startHome();
    const ConversationPtr direct = addBotWithWorkspace(QStringLiteral("bot-a"));
    world.addBot(QStringLiteral("bot-b"));
    const ConversationPtr group = test::await(
        world.store->createConversation({QStringLiteral("bot-a"), QStringLiteral("bot-b")}));
    // Writes straight to the store, so the times are fixed by the test. They are given in
    // milliseconds, while the checks read microseconds.
    const auto reply = [&](const QString &conversationId, const QString &id, const char *bot,
                           std::int64_t millis, bool error = false) {
        ChatMessage message;
        message.id = id;
        message.role = MessageRole::assistant;
        message.botId = QString::fromLatin1(bot);
        message.error = error;
        message.createdAt = Instant::fromMillis(millis, true);
        test::await(world.store->upsertMessage(conversationId, message, {}));
    };
    reply(direct->id, "a1", "bot-a", 1'000);
    reply(direct->id, "a2", "bot-a", 3'000, true); // an error is no reply
    reply(group->id, "g1", "bot-a", 2'000);
    reply(group->id, "g2", "bot-b", 4'000);
    reply(group->id, "g3", "bot-c", 9'000); // not a member

    // For bot-a the error at 3000 ms is skipped, so the group reply at 2000 ms beats the direct
    // one at 1000 ms and gives 2,000,000 microseconds. The message at 9000 ms adds no bot-c entry.
    const QMap<QString, Instant> latest = home->latestBotReplies();
    EXPECT_EQ(latest.keys(), (QStringList{"bot-a", "bot-b"}));
    EXPECT_EQ(latest.value("bot-a").micros(), 2'000'000);
    EXPECT_EQ(latest.value("bot-b").micros(), 4'000'000);
}

} // namespace
} // namespace orvo
