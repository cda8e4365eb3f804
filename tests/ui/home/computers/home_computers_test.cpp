/*
 * Runs the home's computer handling against a scripted server, a clock moved by hand and a
 * recorder of opened desktop viewers. A test typically starts the home, seeds bots and computers,
 * scripts replies by method and path, calls one coroutine and then reads the state back. That
 * state is three collections keyed by bot id: the known computers, the error texts and the marks
 * of actions under way. Replies have to be scripted before the call that needs them. Where timing
 * or overlap matters, the task is kept in a local and awaited only after the clock or another call
 * has moved on.
 */
#include "home_computers_fixture.h"

#include "support/json_mutations.h"
#include "ui/chat/floating_chat_binding.h"
#include "ui/home/home_chat_panel_inputs.h"

namespace orvo::test {
namespace {

// Expected when an action fails without any server answer. The comparison is exact, so rewording
// the message means changing it here as well.
const QString kUnreachable =
    QStringLiteral("Could not contact the Orvo server. Check server settings and try again.");
// Expected when a reply is well formed but names a bot other than the one asked about.
const QString kInvalidRecord =
    QStringLiteral("The Orvo server returned an invalid computer record.");

// --- The list --------------------------------------------------------------------------------

TEST_F(HomeComputersTest, AListingAddsPlaceholdersDropsDeletedBotsAndKeepsTheLaterEntry)
{
    startQuietHome();
    world.addBot(QStringLiteral("bot-gone"));
    world.addBot(QStringLiteral("bot-a"));
    // Each record has its own job: sales_bot-2 has no stored bot and needs a placeholder, bot-gone
    // has a stored bot that must go, and bot-a comes twice, so its state must end as the later
    // "failed" and not "stopped".
    server.reply("GET", "/v1/computers",
                 ScriptedReply::json(200, "{\"computers\":[" +
                                              computerRecord("sales_bot-2", "stopped") + "," +
                                              computerRecord("bot-gone", "deleted") + "," +
                                              computerRecord("bot-a", "stopped") + "," +
                                              computerRecord("bot-a", "failed") + "]}"));
    // Whatever else the home asks for during the load gets an empty page of runs with no next
    // cursor.
    server.answerUnscripted(ScriptedReply::json(200, R"({"runs":[],"next_cursor":null})"));
    // When the placeholder reaches the store, the list is still the old one.
    std::optional<bool> listedWhenStored;
    QObject::connect(world.store.get(), &AppStore::changed, home.get(), [&] {
        // Only the first sighting counts. Later change signals can come after the list was
        // replaced and would overwrite the answer with true.
        if (!listedWhenStored && home->storedBot(QStringLiteral("sales_bot-2")))
            listedWhenStored = home->computers.computers.contains(QStringLiteral("sales_bot-2"));
    });
    await(home->loadComputers());

    const BotPtr placeholder = home->storedBot(QStringLiteral("sales_bot-2"));
    // An assertion that stops the test, because the next lines dereference the placeholder.
    ASSERT_TRUE(placeholder);
    // The expected name is the id with its separators as spaces and its words capitalised:
    // sales_bot-2 reads "Sales Bot 2".
    EXPECT_EQ(placeholder->name, QStringLiteral("Sales Bot 2"));
    EXPECT_EQ(placeholder->colorValue, 0xFFFF895Eu);
    EXPECT_TRUE(home->computers.placeholderBots.contains(QStringLiteral("sales_bot-2")));
    // Comparing with optional(false) proves two things: the placeholder was seen in the store,
    // since otherwise the value would be empty, and the list did not hold its computer at that
    // moment.
    EXPECT_EQ(listedWhenStored, std::optional(false));
    // The listing names sales_bot-2 first, yet bot-a is expected first, so the check relies on the
    // keys being sorted. The deleted bot-gone must not appear at all.
    EXPECT_EQ(home->computers.computers.keys(),
              (QList<QString>{QStringLiteral("bot-a"), QStringLiteral("sales_bot-2")}));
    EXPECT_EQ(home->computers.computers.value(QStringLiteral("bot-a")).state,
              QStringLiteral("failed"));
    EXPECT_TRUE(home->computers.computersLoaded);
    // The stored bot may disappear only after loadComputers() has returned, so events are
    // processed until it is gone.
    ASSERT_TRUE(processEventsUntil([&] { return !home->storedBot(QStringLiteral("bot-gone")); }));
    EXPECT_FALSE(home->computers.computers.contains(QStringLiteral("bot-gone")));
}

// A computer counts as running only when its state, desired state and actual state all say so.
TEST_F(HomeComputersTest, RunningBotsAreThoseWhoseComputerRunsInEveryState)
{
    startQuietHome();
    struct Case {
        const char *botId;
        const char *state;
        const char *desired;
        const char *actual;
        bool running;
    };
    // Three rows differ from the matching first one in a single field: bot-starting in the actual
    // state, bot-stopping in the desired state and bot-stale in the state. Dropping any one of the
    // three comparisons would therefore let a wrong bot through.
    const Case cases[] = {
        {"bot-runs", "running", "running", "running", true},
        {"bot-starting", "running", "running", "provisioning", false},
        {"bot-stopping", "running", "stopped", "running", false},
        {"bot-stale", "stopped", "running", "running", false},
        {"bot-stopped", "stopped", "stopped", "stopped", false},
        {"bot-deleting", "deleting", "running", "running", false},
    };
    for (const Case &c : cases) {
        world.addBot(QString::fromLatin1(c.botId));
        RemoteComputer computer;
        computer.botId = QString::fromLatin1(c.botId);
        computer.state = QString::fromLatin1(c.state);
        computer.desiredState = QString::fromLatin1(c.desired);
        computer.actualState = QString::fromLatin1(c.actual);
        // Written straight into the map, so the result depends on these fields alone and not on a
        // listing being parsed.
        home->computers.computers.insert(computer.botId, computer);
    }
    // A stored bot with no computer entry must be left out as well.
    world.addBot(QStringLiteral("bot-without-computer"));
    QStringList running;
    for (const BotPtr &bot : home->computers.runningComputerBots())
        running.append(bot->id);
    EXPECT_EQ(running, QStringList{QStringLiteral("bot-runs")});
}

// A failed load is told by its flag alone: the computers known before stay, the loading flag falls
// again and no notice is raised.
TEST_F(HomeComputersTest, AFailedListingSetsTheFlagAndShowsNothing)
{
    startQuietHome();
    putComputer(QStringLiteral("bot-a"), "running", true);
    server.reply("GET", "/v1/computers", ScriptedReply::json(503, R"({"error":"down"})"));
    await(home->loadComputers());
    EXPECT_TRUE(home->computers.computersLoadFailed);
    EXPECT_TRUE(home->computers.computers.contains(QStringLiteral("bot-a")));
    EXPECT_FALSE(home->computers.loadingComputers);
    EXPECT_TRUE(notices->isEmpty());
}

// Listings and polls of every mutation of a good reply: nothing crashes, and a refused record
// writes nothing into the list.
TEST_F(HomeComputersTest, DamagedListingsAndPollRepliesNeverCrashAndRefusedOnesWriteNothing)
{
    startQuietHome();
    world.addBot(QStringLiteral("bot-a"));
    // An accepted listing may lead to further requests; they get an empty page of runs.
    server.answerUnscripted(ScriptedReply::json(200, R"({"runs":[],"next_cursor":null})"));
    JsonMutator mutator(46);
    const QByteArray listing = "{\"computers\":[" + computerRecord("bot-a", "running", true) + "]}";
    for (int i = 0; i < 60; ++i) {
        const QByteArray mutated = mutator.mutate(listing);
        // List and flag are reset for each reply, as a leftover from one mutation would otherwise
        // decide the check of the next.
        home->computers.computers.clear();
        home->computers.computersLoadFailed = false;
        server.reply("GET", "/v1/computers", ScriptedReply::json(200, mutated));
        await(home->loadComputers());
        // A mutated listing can still be acceptable, so the flag decides whether there is anything
        // to check. A refused listing must leave the map empty, without entries taken from its
        // readable part.
        if (home->computers.computersLoadFailed) {
            EXPECT_TRUE(home->computers.computers.isEmpty()) << mutated.toStdString();
        }
    }
    const QByteArray record = computerReply("bot-a", "running");
    for (int i = 0; i < 60; ++i) {
        const QByteArray mutated = mutator.mutate(record);
        // The stored state is "stopped" while the undamaged reply says "running", so a refused
        // reply that still reached the map would show.
        putComputer(QStringLiteral("bot-a"), "stopped");
        home->computers.computerErrors.clear();
        server.reply("GET", "/v1/computers/bot-a", ScriptedReply::json(200, mutated));
        await(home->computers.refreshComputer(QStringLiteral("bot-a")));
        // An error text for the bot is the sign that the reply was refused; other replies may
        // change the entry.
        if (home->computers.computerErrors.contains(QStringLiteral("bot-a"))) {
            EXPECT_EQ(home->computers.computers.value(QStringLiteral("bot-a")).state,
                      QStringLiteral("stopped"))
                << mutated.toStdString();
        }
        // Checked for accepted and refused replies alike. A mark left behind would make the next
        // turn's refresh return without asking, and the loop would test nothing more.
        EXPECT_FALSE(home->computers.computerActions.contains(QStringLiteral("bot-a")));
    }
}

// --- Readiness polls -------------------------------------------------------------------------

TEST_F(HomeComputersTest, SettledComputersAreNeverPolled)
{
    startQuietHome();
    // In these states a computer is not on its way to readiness, so asking again has nothing to
    // wait for.
    for (const char *state : {"stopped", "failed", "reconcile_required"}) {
        RemoteComputer computer;
        computer.botId = QStringLiteral("bot-a");
        computer.state = QString::fromLatin1(state);
        EXPECT_FALSE(HomeComputers::needsReadinessPoll(computer)) << state;
        // Calls the starter too, and not only the predicate, so that the request count at the end
        // covers both.
        home->computers.pollIfNeeded(computer, home->captureSessionGuard());
    }
    // Running with its desktop ready is the goal of the polling. The bot id stays empty because
    // this record is put to the predicate only.
    RemoteComputer ready;
    ready.state = ready.actualState = QStringLiteral("running");
    ready.desktopReady = true;
    EXPECT_FALSE(HomeComputers::needsReadinessPoll(ready));
    // Ten seconds is well past the two seconds that a poll waits before its first request, so a
    // poll started by mistake would show in the count.
    world.clock.advance(10'000);
    QCoreApplication::processEvents();
    EXPECT_EQ(readsOf(QStringLiteral("bot-a")), 0);
}

// The reply stays unready throughout, so only the limit can end the loop. Ninety requests two
// seconds apart make three minutes in all.
TEST_F(HomeComputersTest, AnUnreadyComputerIsAskedEveryTwoSecondsNinetyTimesAtMost)
{
    startQuietHome();
    server.reply("GET", "/v1/computers/bot-a",
                 ScriptedReply::json(200, computerReply("bot-a", "running")));
    // Kept and not awaited here, because the task can only go on once the clock is moved below.
    QCoro::Task<> polling =
        home->computers.pollComputer(QStringLiteral("bot-a"), home->captureSessionGuard());
    // Nothing is asked before the first two seconds have passed.
    world.clock.advance(1'999);
    QCoreApplication::processEvents();
    EXPECT_EQ(readsOf(QStringLiteral("bot-a")), 0);
    // The 1,999 ms above and this one make exactly the 2,000 ms after which the first request is
    // due.
    world.clock.advance(1);
    ASSERT_TRUE(processEventsUntil([&] { return readsOf(QStringLiteral("bot-a")) == 1; }));
    // One request is already counted, so turns 2 to 95 offer 94 more. The loop may use 89 of them
    // to reach 90, and the last five must ask nothing.
    for (int poll = 2; poll <= 95; ++poll)
        advanceOnePoll(QStringLiteral("bot-a"));
    EXPECT_EQ(readsOf(QStringLiteral("bot-a")), 90);
    // Finishing here shows that the loop has really ended and is not merely waiting for more time.
    await(std::move(polling));
}

TEST_F(HomeComputersTest, APollEndsOnReadinessDeletionOrAnError)
{
    startQuietHome();
    struct Case {
        const char *name;
        ScriptedReply reply;
        bool botKept;
        std::optional<QString> error;
    };
    // An empty error means that none may be recorded. Only the deleted computer takes its bot
    // along; a failed request keeps the bot. The last row is a sound, ready record, refused solely
    // because it belongs to bot-b while bot-a was asked for.
    const Case cases[] = {
        {"ready", ScriptedReply::json(200, computerReply("bot-a", "running", true)), true, {}},
        {"deleted", ScriptedReply::json(200, computerReply("bot-a", "deleted")), false, {}},
        {"server error", ScriptedReply::json(500, R"({"error":{"code":"internal"}})"), true,
         QStringLiteral(
             "The Orvo server returned HTTP 500. Check the server settings and try again.")},
        {"another bot's record", ScriptedReply::json(200, computerReply("bot-b", "running", true)),
         true, kInvalidRecord},
    };
    for (const Case &c : cases) {
        // The deleted case removes bot-a from the store, so the case after it has to add the bot
        // again.
        if (!home->storedBot(QStringLiteral("bot-a")))
            world.addBot(QStringLiteral("bot-a"));
        // Computers, errors and recorded requests outlive a case. Without clearing them, readsOf()
        // would count earlier polls and an old error could pass for a new one.
        home->computers.computers.clear();
        home->computers.computerErrors.clear();
        server.clearRequests();
        server.reply("GET", "/v1/computers/bot-a", c.reply);
        QCoro::Task<> polling =
            home->computers.pollComputer(QStringLiteral("bot-a"), home->captureSessionGuard());
        advanceOnePoll(QStringLiteral("bot-a"));
        // A second round is offered although one request is expected. It shows that the first
        // answer ended the loop.
        advanceOnePoll(QStringLiteral("bot-a"));
        await(std::move(polling));
        EXPECT_EQ(readsOf(QStringLiteral("bot-a")), 1) << c.name;
        EXPECT_EQ(home->storedBot(QStringLiteral("bot-a")) != nullptr, c.botKept) << c.name;
        EXPECT_EQ(home->computers.computerErrors.contains(QStringLiteral("bot-a")),
                  c.error.has_value())
            << c.name;
        if (c.error) {
            EXPECT_EQ(home->computers.computerErrors.value(QStringLiteral("bot-a")), *c.error)
                << c.name;
        }
        // An entry here would mean that the record was filed under the id in the reply and not
        // refused.
        EXPECT_FALSE(home->computers.computers.contains(QStringLiteral("bot-b"))) << c.name;
    }
}

// --- The computer button ---------------------------------------------------------------------

TEST_F(HomeComputersTest, ASecondActionWhileOneRunsSendsNothing)
{
    startQuietHome();
    world.addBot(QStringLiteral("bot-a"));
    putComputer(QStringLiteral("bot-a"), "stopped");
    server.reply("POST", "/v1/computers/bot-a/start",
                 ScriptedReply::json(200, computerReply("bot-a", "running", true)));
    // The task runs up to its first suspension before control returns, so the mark is already set
    // when the next line looks for it.
    QCoro::Task<> starting = home->computers.changeComputerState(QStringLiteral("bot-a"));
    EXPECT_TRUE(home->computers.computerActions.contains(QStringLiteral("bot-a")));
    // Start, refresh and provision share one mark per bot, so all three calls return without a
    // request while the first start is pending. A separate mark for each kind of action would let
    // the last two through.
    await(home->computers.changeComputerState(QStringLiteral("bot-a")));
    await(home->computers.refreshComputer(QStringLiteral("bot-a")));
    await(home->computers.provisionComputer(*home->storedBot(QStringLiteral("bot-a"))));
    await(std::move(starting));
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_FALSE(home->computers.computerActions.contains(QStringLiteral("bot-a")));
    EXPECT_TRUE(home->computers.computers.value(QStringLiteral("bot-a")).desktopAvailable());
}

TEST_F(HomeComputersTest, WithoutAServerTheActionsSendNothingAndProvisionAndRefreshSaySo)
{
    startQuietHome();
    const Bot bot = world.addBot(QStringLiteral("bot-a"));
    // The scripted server is still there, so the request count of zero at the end shows that
    // nothing was even tried.
    home->session.hasAccessToken = false;
    await(home->computers.provisionComputer(bot));
    EXPECT_EQ(home->computers.computerErrors.value(QStringLiteral("bot-a")),
              QStringLiteral("Connect an Orvo server to create this teammate’s computer."));
    await(home->computers.refreshComputer(QStringLiteral("bot-a")));
    EXPECT_EQ(home->computers.computerErrors.value(QStringLiteral("bot-a")),
              QStringLiteral("Connect an Orvo server to check this computer."));
    // The refresh text from above is still stored; clearing it lets the next check show that
    // changeComputerState() writes none of its own.
    home->computers.computerErrors.clear();
    await(home->computers.changeComputerState(QStringLiteral("bot-a")));
    EXPECT_TRUE(home->computers.computerErrors.isEmpty());
    EXPECT_EQ(server.requestCount(), 0);
}

// A 404 is taken as an answer and not as a failure: the computer's entry goes, but without an
// error or a notice. The bot stays, unlike after a record whose state is "deleted".
TEST_F(HomeComputersTest, ARefreshAnsweredNotFoundForgetsTheComputerAndKeepsTheBot)
{
    startQuietHome();
    world.addBot(QStringLiteral("bot-a"));
    putComputer(QStringLiteral("bot-a"), "running");
    server.reply("GET", "/v1/computers/bot-a",
                 ScriptedReply::json(404, R"({"error":{"code":"not_found"}})"));
    await(home->computers.refreshComputer(QStringLiteral("bot-a")));
    EXPECT_FALSE(home->computers.computers.contains(QStringLiteral("bot-a")));
    EXPECT_TRUE(home->storedBot(QStringLiteral("bot-a")));
    EXPECT_TRUE(home->computers.computerErrors.isEmpty());
    EXPECT_TRUE(notices->isEmpty());
}

TEST_F(HomeComputersTest, AStartAnsweredForAnotherBotIsRefusedAndStoresNothing)
{
    startQuietHome();
    world.addBot(QStringLiteral("bot-a"));
    putComputer(QStringLiteral("bot-a"), "stopped");
    // The status and the record are both good; only the bot id is wrong. Neither id may profit
    // from it: bot-a stays stopped and bot-b gets no entry.
    server.reply("POST", "/v1/computers/bot-a/start",
                 ScriptedReply::json(200, computerReply("bot-b", "running", true)));
    await(home->computers.changeComputerState(QStringLiteral("bot-a")));
    EXPECT_EQ(home->computers.computerErrors.value(QStringLiteral("bot-a")), kInvalidRecord);
    EXPECT_EQ(home->computers.computers.keys(), QList<QString>{QStringLiteral("bot-a")});
    EXPECT_EQ(home->computers.computers.value(QStringLiteral("bot-a")).state,
              QStringLiteral("stopped"));
}

TEST_F(HomeComputersTest, ProvisioningKeepsTheOpenDirectConversationUnderItsServerId)
{
    startQuietHome();
    const Bot bot = world.addBot(QStringLiteral("bot-a"));
    const ConversationPtr direct = await(world.store->createConversation({bot.id}));
    // The conversation is selected under its local id, so the test can see whether the selection
    // follows when the server's id takes over. Otherwise the open chat would point to an id that
    // is no longer used.
    home->selectConversation(direct);
    server.reply("POST", "/v1/computers/provision",
                 ScriptedReply::json(200, computerReply("bot-a", "running", true)));
    // Provisioning goes on to read the workspace, and this reply supplies the conversation id
    // expected below.
    server.reply("GET", "/v1/computers/bot-a/workspace",
                 ScriptedReply::json(200, workspaceReplyFor("bot-a", "server-bot-a")));
    await(home->computers.provisionComputer(bot));
    EXPECT_EQ(home->selection.selectedConversationId, QStringLiteral("server-bot-a"));
    EXPECT_TRUE(world.store->conversationById(QStringLiteral("server-bot-a")));
    EXPECT_EQ(home->conversations.workspaces.value(QStringLiteral("bot-a")).conversationId,
              QStringLiteral("server-bot-a"));
    const Json sent = Json::parse(
        server.requestsTo("POST", "/v1/computers/provision").front().body.toStdString());
    EXPECT_EQ(sent["bot_id"], "bot-a");
    EXPECT_EQ(sent["memory_mb"], 4096);
    // The key has to be absent altogether: contains() is also true for a key that holds null.
    EXPECT_FALSE(sent.contains("model_profile_id"));
    EXPECT_FALSE(home->computers.computerActions.contains(QStringLiteral("bot-a")));
}

TEST_F(HomeComputersTest, AFailureWithoutAServerAnswerRecordsTheContactSentence)
{
    OrvoHomeEnvironment environment = serverEnvironment();
    // Throws before a request can exist, and throws a plain runtime_error and not a
    // ControlPlaneException, so the general failure path is the one that must produce the text.
    environment.gatewayFactory =
        [](const QString &, const ControlPlaneSettings &) -> std::unique_ptr<ControlPlaneGateway> {
        throw std::runtime_error("no network");
    };
    // Built by hand because the failing factory has to be in the environment when the home is
    // constructed.
    home = std::make_unique<RecordingHomeState>(serverInputs(), std::move(environment));
    home->start();
    // Cancelled so that the home's periodic work does not mix with the single action under test.
    home->heartbeat.homeHeartbeat->cancel();
    world.addBot(QStringLiteral("bot-a"));
    putComputer(QStringLiteral("bot-a"), "stopped");
    await(home->computers.changeComputerState(QStringLiteral("bot-a")));
    EXPECT_EQ(home->computers.computerErrors.value(QStringLiteral("bot-a")), kUnreachable);
    EXPECT_FALSE(home->computers.computerActions.contains(QStringLiteral("bot-a")));
}

TEST_F(HomeComputersTest, TheChatPanelsComputerButtonRunsTheActionsForItsRecipient)
{
    startQuietHome();
    const Bot bot = world.addBot(QStringLiteral("bot-a"));
    // The panel acts for the recipient of the selected conversation, so the selection has to come
    // before the inputs are built.
    home->selectConversation(await(world.store->createConversation({bot.id})));
    putComputer(QStringLiteral("bot-a"), "stopped");
    server.reply("POST", "/v1/computers/bot-a/start",
                 ScriptedReply::json(200, computerReply("bot-a", "running", true)));
    const ChatPanelInputs inputs = buildChatPanelInputs(*home, 900);
    ASSERT_TRUE(inputs.onStartComputer && inputs.onRefreshComputer && inputs.onProvisionComputer &&
                inputs.onOpenDesktop);
    // The callback takes no id. The bot-a in the request path shows that the recipient was bound
    // when the inputs were built.
    await(inputs.onStartComputer());
    EXPECT_EQ(server.requestsTo("POST", "/v1/computers/bot-a/start").size(), 1);
    EXPECT_TRUE(home->computers.computers.value(QStringLiteral("bot-a")).desktopAvailable());
}

// --- The live desktop ------------------------------------------------------------------------

TEST_F(HomeComputersTest, ADoublePressAsksOneTicketAndOpensOneDialogUntilItCloses)
{
    startQuietHome();
    world.addBot(QStringLiteral("bot-a"));
    putComputer(QStringLiteral("bot-a"), "running", true);
    server.reply("POST", "/v1/computers/bot-a/desktop-session",
                 ScriptedReply::json(200, R"({"bot_id":"bot-a","screen":{"transport":"webrtc",)"
                                          R"("version":1,"path":"/v1/computers/bot-a/screen"}})"));
    // Not awaited, since this task ends only when the dialog closes. The second press finds the
    // bot's mark set and returns at once.
    QCoro::Task<> first = home->computers.openDesktop(QStringLiteral("bot-a"));
    await(home->computers.openDesktop(QStringLiteral("bot-a")));
    // The viewer appears only after the ticket reply has arrived, so events must be processed
    // first.
    ASSERT_TRUE(processEventsUntil([&] { return viewers.shown.size() == 1; }));
    const DesktopViewerInputs &shown = viewers.shown.front();
    EXPECT_EQ(shown.botId, QStringLiteral("bot-a"));
    EXPECT_EQ(shown.ticket.screen.path, QStringLiteral("/v1/computers/bot-a/screen"));
    EXPECT_EQ(shown.accessToken, QStringLiteral("token-1"));
    // The viewer has to share the home's registry and not get one of its own.
    EXPECT_EQ(shown.registry, world.registry);
    EXPECT_EQ(shown.settings.baseUrl, server.baseUrl());
    ASSERT_TRUE(shown.floatingChat);
    EXPECT_EQ(shown.floatingChat->bot->id, QStringLiteral("bot-a"));
    EXPECT_EQ(server.requestsTo("POST", "/v1/computers/bot-a/desktop-session").size(), 1);
    // While it is open the other actions are refused.
    await(home->computers.refreshComputer(QStringLiteral("bot-a")));
    EXPECT_TRUE(server.requestsTo("GET", "/v1/computers/bot-a").isEmpty());

    // The renewal asks again while the session holds.
    const DesktopLaunchTicket renewed = await(shown.renewTicket());
    // The mark that refused the refresh above does not hold back a renewal: the open viewer gets
    // its ticket and the count of session requests goes from one to two.
    EXPECT_EQ(renewed.botId, QStringLiteral("bot-a"));
    EXPECT_EQ(server.requestsTo("POST", "/v1/computers/bot-a/desktop-session").size(), 2);

    // Must come before the await, because the first task is still waiting for the viewer to close
    // and would otherwise never finish.
    viewers.open->release();
    await(std::move(first));
    EXPECT_FALSE(home->computers.computerActions.contains(QStringLiteral("bot-a")));
    server.reply("GET", "/v1/computers/bot-a",
                 ScriptedReply::json(200, computerReply("bot-a", "running", true)));
    // The same call that sent nothing while the viewer was open now sends its request, so the
    // refusal ended with the dialog.
    await(home->computers.refreshComputer(QStringLiteral("bot-a")));
    EXPECT_EQ(server.requestsTo("GET", "/v1/computers/bot-a").size(), 1);
}

TEST_F(HomeComputersTest, ADesktopThatCannotOpenAsksNothingOrOpensNothing)
{
    startQuietHome();
    world.addBot(QStringLiteral("bot-a"));
    // Running, but with its desktop not ready: the stored record alone is enough to refuse, so no
    // ticket is asked for.
    putComputer(QStringLiteral("bot-a"), "running", false);
    await(home->computers.openDesktop(QStringLiteral("bot-a")));
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(home->computers.computerErrors.value(QStringLiteral("bot-a")),
              QStringLiteral("The desktop is not ready. Check computer status and try again."));

    // Now the stored record says ready and the server disagrees with a 409. The request goes out,
    // no viewer opens and the mark must be lifted again.
    putComputer(QStringLiteral("bot-a"), "running", true);
    server.reply("POST", "/v1/computers/bot-a/desktop-session",
                 ScriptedReply::json(409, R"({"error":{"code":"desktop_not_ready",)"
                                          R"("message":"The desktop is not ready yet."}})"));
    await(home->computers.openDesktop(QStringLiteral("bot-a")));
    EXPECT_TRUE(viewers.shown.isEmpty());
    EXPECT_FALSE(home->computers.computerActions.contains(QStringLiteral("bot-a")));
    EXPECT_FALSE(home->computers.computerErrors.value(QStringLiteral("bot-a")).isEmpty());
}

TEST_F(HomeComputersTest, ATicketThatComesAfterTheSessionChangedOpensNothing)
{
    startQuietHome();
    world.addBot(QStringLiteral("bot-a"));
    putComputer(QStringLiteral("bot-a"), "running", true);
    // The handler changes the session while the ticket request is being answered, so the home
    // asked with token-1 but receives a successful reply when token-2 is already in force.
    server.setHandler([&](const RecordedRequest &request) -> std::optional<ScriptedReply> {
        // Other requests fall through to the unscripted reply set below.
        if (request.path != "/v1/computers/bot-a/desktop-session")
            return std::nullopt;
        home->updateInputs(serverInputs().accessToken == QStringLiteral("token-1")
                               ? [&] {
                                     OrvoHomeInputs next = serverInputs();
                                     next.accessToken = QStringLiteral("token-2");
                                     return next;
                                 }()
                               : serverInputs());
        return ScriptedReply::json(200, R"({"screen":{"transport":"webrtc","version":1,)"
                                        R"("path":"/v1/computers/bot-a/screen"}})");
    });
    // The new session may load its computers again; an empty list answers that.
    server.answerUnscripted(ScriptedReply::json(200, R"({"computers":[]})"));
    await(home->computers.openDesktop(QStringLiteral("bot-a")));
    EXPECT_TRUE(viewers.shown.isEmpty());
    // This path must lift the mark too, or later actions for the bot would be refused.
    EXPECT_FALSE(home->computers.computerActions.contains(QStringLiteral("bot-a")));
}

TEST_F(HomeComputersTest, ARenewalAfterSignOutFailsWithoutARequest)
{
    startQuietHome();
    world.registry->closeAll();
    try {
        await(home->computers.renewDesktopTicket(QStringLiteral("bot-a")));
        // Without this line a renewal that returned normally would pass the test, because the only
        // other check on the exception sits in the catch block.
        ADD_FAILURE() << "the renewal went through";
    } catch (const ControlPlaneException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Your Orvo session has ended. Sign in again."));
    }
    // The ended session has to be noticed before sending, not learned from a server's refusal.
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
} // namespace orvo::test
