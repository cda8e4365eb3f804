/*
 * Runs the creation, editing and deletion of teammates, and one load of the dashboard, through the
 * real home state against a scripted HTTP server. A test scripts the replies, starts the home,
 * awaits an action and then compares what was sent, what the local store and the home's maps hold,
 * and which failure or notice came out. Replies have to be in place before the action that asks
 * for them. Time comes from the test world's clock, so polls happen when a test moves that clock,
 * while the answers still need the event loop to run.
 */
#include "../computers/home_computers_fixture.h"

#include "services/control_plane/home/home_snapshot.h"
#include "ui/bot_editor/bot_editor.h"
#include "ui/dashboard/home_dashboard.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

namespace orvo::test {
namespace {

// The desktop is not ready in this answer, which is what makes the home poll the computer after a
// creation. The bot id has to agree with editorHomeBot and with the paths scripted below.
const QByteArray kEditorHomeComputer =
    R"({"computer":{"bot_id":"bot-new-1","state":"running","actual_state":"running",)"
    R"("desired_state":"running","desktop_ready":false}})";
// The conversation id here is the value that must turn up in the home's workspaces once a creation
// succeeds.
const QByteArray kEditorHomeWorkspace =
    R"({"workspace":{"bot_id":"bot-new-1","name":"Nova","description":"Plans the week",)"
    R"("instructions":"Be brief","conversation_id":"server-conv-1","autonomy":"balanced"}})";
// A default assignment that is available confirms a creation without a chosen model. It does not
// confirm one that asked for an effort.
const QByteArray kEditorHomeDefaultAssignment =
    R"({"profile":null,"assignment":{"bot_id":"bot-new-1","profile_id":null,)"
    R"("assigned_profile_id":null,"is_default":true,"available":true}})";

// Has the same id and texts as the workspace answer above, so a creation is confirmed with what
// was asked for. The editing tests reuse it under another id.
Bot editorHomeBot()
{
    Bot bot;
    bot.id = QStringLiteral("bot-new-1");
    bot.name = QStringLiteral("Nova");
    bot.description = QStringLiteral("Plans the week");
    bot.instructions = QStringLiteral("Be brief");
    return bot;
}

// Creates teammates through the home state directly, without the editor dialog. A creation reports
// trouble by throwing, and the helper turns that into an optional, so an empty result means
// success.
class HomeBotEditorTest : public HomeServerTest {
protected:
    // Provisioning, the workspace and a model assignment on the server's default.
    void serveCreation()
    {
        // These are standing replies, found by method and path. A test that wants one step to fail
        // adds a one-time reply or a handler, which is used ahead of them.
        server.reply("POST", "/v1/computers/provision",
                     ScriptedReply::json(200, kEditorHomeComputer));
        server.reply("GET", "/v1/computers/bot-new-1/workspace",
                     ScriptedReply::json(200, kEditorHomeWorkspace));
        server.reply("GET", "/v1/computers/bot-new-1/model-profile",
                     ScriptedReply::json(200, kEditorHomeDefaultAssignment));
    }

    // The failure of one server creation, or none when it succeeded.
    std::optional<BotCreationFailure> createOnServer(std::optional<QString> effort = std::nullopt)
    {
        try {
            // The session guard is taken here, before any request is answered, so a session that
            // changes while the creation runs can be told from the one that began it. Any
            // exception other than BotCreationFailure passes through and fails the test.
            await(home->createServerBot(editorHomeBot(), std::nullopt, effort, effort.has_value(),
                                        home->captureSessionGuard()));
        } catch (const BotCreationFailure &failure) {
            return failure;
        }
        return std::nullopt;
    }
};

TEST_F(HomeBotEditorTest, ServerCreationFailuresSayWhetherTheModelMayChange)
{
    startHome();
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        bool canChangeModel;
    };
    // The error code decides, not the status: both conflicts are 409, but only the refused profile
    // lets the user pick another model.
    const Case cases[] = {
        {"profile refused", 409,
         R"({"error":{"code":"model_profile_unavailable","message":"Model unavailable"}})", true},
        {"another conflict", 409, R"({"error":{"code":"bot_exists","message":"Exists"}})", false},
        {"server error", 500, R"({"error":{"code":"internal","message":"Broken"}})", false},
    };
    for (const Case &c : cases) {
        // Answers a single request, so each round meets its own error and none is left for the
        // next.
        server.replyOnce("POST", "/v1/computers/provision", ScriptedReply::json(c.status, c.body));
        const std::optional<BotCreationFailure> failure = createOnServer();
        // Has to stop the test when there is no failure, because the lines below read through the
        // optional.
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->canChangeModel(), c.canChangeModel) << c.name;
        EXPECT_FALSE(failure->message().isEmpty()) << c.name;
        // The id is free again for the retry.
        EXPECT_FALSE(home->computers.computerActions.contains(QStringLiteral("bot-new-1")));
    }
    // Checked once after all rounds: a provision that was refused leaves no bot in the local
    // store.
    EXPECT_TRUE(world.store->data()->bots.isEmpty());
}

TEST_F(HomeBotEditorTest, ServerCreationStoresTheConfirmedTeammate)
{
    startHome();
    serveCreation();
    ASSERT_FALSE(createOnServer());
    const RecordedRequest provision = server.requestsTo("POST", "/v1/computers/provision").front();
    // With no model chosen, the profile is sent as an explicit null, while the effort is left out
    // of the body altogether.
    const Json sent = Json::parse(provision.body.toStdString());
    EXPECT_EQ(sent["bot_id"], "bot-new-1");
    EXPECT_EQ(sent["memory_mb"], 4096);
    EXPECT_TRUE(sent.at("model_profile_id").is_null());
    EXPECT_FALSE(sent.contains("reasoning_effort"));
    // The bot reaches the store only through the confirmed creation; the test adds none itself.
    // The size is asserted first because front() needs an element.
    ASSERT_EQ(world.store->data()->bots.size(), 1);
    EXPECT_EQ(world.store->data()->bots.front()->name, QStringLiteral("Nova"));
    EXPECT_TRUE(home->computers.computers.contains(QStringLiteral("bot-new-1")));
    EXPECT_EQ(home->conversations.workspaces.value(QStringLiteral("bot-new-1")).conversationId,
              QStringLiteral("server-conv-1"));
}

TEST_F(HomeBotEditorTest, AnUnconfirmedModelIsACreationFailure)
{
    startHome();
    serveCreation();
    // The server put the bot on its default although an effort was asked for.
    const std::optional<BotCreationFailure> failure = createOnServer(QStringLiteral("high"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(),
              QStringLiteral("Orvo created the reservation but could not confirm the selected "
                             "model or reasoning effort. Retry with the same choices or contact "
                             "your administrator."));
    // The message asks for a retry with the same choices, so the model must stay as it was. The
    // provision itself had succeeded by then.
    EXPECT_FALSE(failure->canChangeModel());
    EXPECT_TRUE(world.store->data()->bots.isEmpty());
}

TEST_F(HomeBotEditorTest, CreationFailuresAfterTheProvisionKeepTheModelChoiceAndStoreNothing)
{
    startHome();
    struct Case {
        const char *name;
        std::function<void()> script;
        QString sentence; // empty: the server's own sentence
    };
    // Differs from the default assignment above only in being unavailable, and that alone is
    // enough to leave the model unconfirmed.
    const QByteArray unavailableDefault =
        R"({"profile":null,"assignment":{"bot_id":"bot-new-1","profile_id":null,)"
        R"("assigned_profile_id":null,"is_default":true,"available":false}})";
    const Case cases[] = {
        {"default unavailable",
         [&] {
             server.replyOnce("GET", "/v1/computers/bot-new-1/model-profile",
                              ScriptedReply::json(200, unavailableDefault));
         },
         QStringLiteral("Orvo created the reservation but could not confirm the selected model or "
                        "reasoning effort. Retry with the same choices or contact your "
                        "administrator.")},
        {"workspace refused for its profile",
         [&] {
             // The same error code allows a change of model when the provision itself is refused.
             // Here the provision has already gone through, so the choice stays fixed.
             server.replyOnce("GET", "/v1/computers/bot-new-1/workspace",
                              ScriptedReply::json(409,
                                                  R"({"error":{"code":"model_profile_unavailable",)"
                                                  R"("message":"Model unavailable"}})"));
         },
         {}},
        {"session changed before the workspace",
         [&] {
             // Acts while the provision is waiting for its answer; a request for another path gets
             // nullopt and falls back to the scripted replies.
             server.setHandler([&](const RecordedRequest &request) -> std::optional<ScriptedReply> {
                 if (request.path != "/v1/computers/provision")
                     return std::nullopt;
                 server.setHandler({});
                 OrvoHomeInputs next = serverInputs();
                 // The new token changes the session under the running creation, yet the provision
                 // is still answered with success. The failure therefore comes from the session
                 // check, not from the server.
                 next.accessToken = QStringLiteral("token-2");
                 home->updateInputs(next);
                 return ScriptedReply::json(200, kEditorHomeComputer);
             });
         },
         QStringLiteral("Your Orvo session changed before creation was confirmed. Sign in and "
                        "check the teammate list.")},
    };
    // Requests without a script of their own get an empty computer list.
    server.answerUnscripted(ScriptedReply::json(200, R"({"computers":[]})"));
    for (const Case &c : cases) {
        // The standing replies go in anew each round, since the end of the round clears them. The
        // case's script follows and overrides the step it wants to break.
        serveCreation();
        c.script();
        const std::optional<BotCreationFailure> failure = createOnServer();
        ASSERT_TRUE(failure) << c.name;
        // For the case without a sentence the wording is the server's, so just the failure and its
        // effects are checked.
        if (!c.sentence.isEmpty()) {
            EXPECT_EQ(failure->message(), c.sentence) << c.name;
        }
        EXPECT_FALSE(failure->canChangeModel()) << c.name;
        EXPECT_TRUE(world.store->data()->bots.isEmpty()) << c.name;
        // A creation that broke off halfway must leave neither an assignment nor a running action;
        // a leftover action would keep the id busy for the retry.
        EXPECT_FALSE(home->account.modelAssignments.contains(QStringLiteral("bot-new-1")));
        EXPECT_FALSE(home->computers.computerActions.contains(QStringLiteral("bot-new-1")));
        // Also drops a one-time reply that the case did not use, so that it cannot answer a
        // request of the next round.
        server.clearReplies();
    }
}

TEST_F(HomeBotEditorTest, AStoreThatEndsDuringTheSaveSaysSo)
{
    startHome();
    serveCreation();
    // The store has to live until the last answers are on their way, so it is disposed of from
    // inside the model profile request. That request still succeeds, which leaves the local save
    // as the step that fails. Other paths use the replies from serveCreation.
    server.setHandler([&](const RecordedRequest &request) -> std::optional<ScriptedReply> {
        if (request.path != "/v1/computers/bot-new-1/model-profile")
            return std::nullopt;
        world.store->dispose();
        return ScriptedReply::json(200, kEditorHomeDefaultAssignment);
    });
    const std::optional<BotCreationFailure> failure = createOnServer();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), QStringLiteral("Your Orvo session ended during local save. Sign "
                                                 "in and check the teammate list."));
}

TEST_F(HomeBotEditorTest, ASuccessStoresTheAssignmentAndPollsAnUnreadyComputer)
{
    startHome();
    // Without this, moving the clock could also set off the heartbeat, and the count of reads at
    // the end expects the computer's own poll alone.
    home->heartbeat.homeHeartbeat->cancel();
    serveCreation();
    // The provision said the desktop was not ready; this answer says it is, so a single poll
    // settles the matter.
    server.reply("GET", "/v1/computers/bot-new-1",
                 ScriptedReply::json(200, R"({"computer":{"bot_id":"bot-new-1","state":"running",)"
                                          R"("actual_state":"running","desktop_ready":true}})"));
    ASSERT_FALSE(createOnServer());
    const BotModelProfileAssignment assignment =
        home->account.modelAssignments.value(QStringLiteral("bot-new-1"));
    EXPECT_TRUE(assignment.isDefault);
    EXPECT_TRUE(assignment.available);
    // Moving the clock makes the poll due, but its answer arrives over the event loop, hence the
    // wait that follows.
    world.clock.advance(HomeComputers::kPollMillis);
    ASSERT_TRUE(processEventsUntil([&] {
        return home->computers.computers.value(QStringLiteral("bot-new-1")).desktopAvailable();
    }));
    EXPECT_EQ(server.requestsTo("GET", "/v1/computers/bot-new-1").size(), 1);
}

// Owns the task it is given and sets the flag once that task has finished. If the task throws, the
// flag stays false. The flag must outlive the returned task, because it is written through a plain
// pointer.
QCoro::Task<> markDone(QCoro::Task<> task, bool *done)
{
    co_await std::move(task);
    *done = true;
}

// Plays out a deletion against scripted computer states, with the clock moved by hand so that a
// long wait takes no real time.
class HomeTeammateDeletion : public HomeComputersTest {
protected:
    // The state in this answer steers what follows: "deleted" ends the deletion at once, while
    // "deleting" makes the home poll the computer.
    void deleteAnswered(const char *state)
    {
        server.reply("DELETE", "/v1/computers/bot-a",
                     ScriptedReply::json(200, computerReply("bot-a", state)));
    }
    // Runs the deletion, moving the clock on poll by poll while it waits.
    void runDeletion(int maxPolls = 100)
    {
        // The deletion starts running here and comes back at its first wait. The flag is declared
        // before the watching task, so it is destroyed after it.
        QCoro::Task<> deleting = home->deleteBot(home->storedBot(QStringLiteral("bot-a")));
        bool done = false;
        QCoro::Task<> watching = markDone(std::move(deleting), &done);
        // The clock moves only when a poll is armed, as a deletion that ends at once arms none.
        // The limit of 100 lies above the 90 polls after which the home gives up, so that outcome
        // can be reached and a deletion that hangs still ends the loop.
        for (int i = 0; i < maxPolls && !done; ++i)
            if (pollArmed(2'000))
                advanceOnePoll(QStringLiteral("bot-a"));
        ASSERT_TRUE(processEventsUntil([&] { return done; }));
    }
};

TEST_F(HomeTeammateDeletion, TheOutcomesOfADeletionAndWhatTheySay)
{
    struct Case {
        const char *name;
        const char *deleteState;
        const char *pollState; // null: not polled
        bool removed;
        QStringList notices;
        int reads;
    };
    const QString waiting = QStringLiteral("Waiting for Orvo to destroy the teammate’s computer…");
    // The waiting notice appears only when the first answer is not final. "reconcile_required"
    // ends the wait on the first poll and keeps the teammate. A computer that stays in "deleting"
    // is read 90 times before the home gives up and keeps the teammate too.
    const Case cases[] = {
        {"deleted at once",
         "deleted",
         nullptr,
         true,
         {QStringLiteral("Teammate deleted. Its private workspace was retained by Orvo.")},
         0},
        {"deleted on the first poll",
         "deleting",
         "deleted",
         true,
         {waiting, QStringLiteral("Teammate deleted. Its private workspace was retained by Orvo.")},
         1},
        {"reconcile required",
         "deleting",
         "reconcile_required",
         false,
         {waiting, QStringLiteral("The Orvo server could not safely delete this computer. The "
                                  "teammate was kept.")},
         1},
        {"still deleting",
         "deleting",
         "deleting",
         false,
         {waiting, QStringLiteral("Computer deletion is still pending. The teammate was kept so "
                                  "you can retry.")},
         90},
    };
    startQuietHome();
    for (const Case &c : cases) {
        // The first two cases remove the bot, so it is added again for the second and third. The
        // third keeps it, and the fourth goes on with the same one.
        if (!home->storedBot(QStringLiteral("bot-a")))
            world.addBot(QStringLiteral("bot-a"));
        notices->clear();
        server.clearRequests();
        // Clearing takes the start-up answers away as well, so they are restored before the
        // deletion is scripted. The cleared request log makes the count of reads below belong to
        // this round.
        server.clearReplies();
        answerHomeStartUp(server, true);
        deleteAnswered(c.deleteState);
        if (c.pollState)
            server.reply("GET", "/v1/computers/bot-a",
                         ScriptedReply::json(200, computerReply("bot-a", c.pollState)));
        runDeletion();
        EXPECT_EQ(home->storedBot(QStringLiteral("bot-a")) == nullptr, c.removed) << c.name;
        EXPECT_EQ(noticeTexts(), c.notices) << c.name;
        EXPECT_EQ(readsOf(QStringLiteral("bot-a")), c.reads) << c.name;
        EXPECT_FALSE(home->computers.computerActions.contains(QStringLiteral("bot-a"))) << c.name;
        // The computer entry shares the teammate's fate: gone after a deletion, still there when
        // the teammate was kept.
        EXPECT_EQ(home->computers.computers.contains(QStringLiteral("bot-a")), !c.removed)
            << c.name;
    }
}

TEST_F(HomeTeammateDeletion, WithoutAServerOrWhileOneRunsNothingIsDeleted)
{
    startQuietHome();
    world.addBot(QStringLiteral("bot-a"));
    // The answer "deleting" holds the first deletion at its poll, so the second call meets one
    // that is still running.
    deleteAnswered("deleting");
    server.reply("GET", "/v1/computers/bot-a",
                 ScriptedReply::json(200, computerReply("bot-a", "deleted")));
    // The first call is not awaited yet. It has to be under way when the second starts, and the
    // second must return by itself without sending a request of its own.
    QCoro::Task<> first = home->deleteBot(home->storedBot(QStringLiteral("bot-a")));
    await(home->deleteBot(home->storedBot(QStringLiteral("bot-a"))));
    ASSERT_TRUE(pollArmed(5'000));
    advanceOnePoll(QStringLiteral("bot-a"));
    await(std::move(first));
    // Two calls but one request: the second one found the bot's deletion already running.
    EXPECT_EQ(server.requestsTo("DELETE", "/v1/computers/bot-a").size(), 1);
    EXPECT_FALSE(home->storedBot(QStringLiteral("bot-a")));

    world.addBot(QStringLiteral("bot-b"));
    // Without a token the home counts as not connected: the deletion ends with a notice and the
    // bot stays.
    home->session.hasAccessToken = false;
    notices->clear();
    await(home->deleteBot(home->storedBot(QStringLiteral("bot-b"))));
    EXPECT_TRUE(home->storedBot(QStringLiteral("bot-b")));
    EXPECT_EQ(noticeTexts(), QStringList{QStringLiteral(
                                 "Connect to the Orvo server to delete this teammate and its "
                                 "computer.")});
}

// The editor answers what the test scripts, once.
class HomeTeammateEditing : public HomeComputersTest {
protected:
    void startWithEditor(std::optional<BotEditorResult> answer)
    {
        // The dialog has to be replaced before the start, because the environment is moved into
        // the home there.
        OrvoHomeEnvironment environment = serverEnvironment();
        environment.dialogs.botEditor = [this, answer](std::optional<Bot> bot, BotCreateCallback,
                                                       BotModelLoader, QString) {
            // Keeps the bot the editor was opened with; an empty entry means it was opened for a
            // new teammate.
            editedBots.append(bot);
            return answerWith(answer);
        };
        startHome(std::move(environment));
        home->heartbeat.homeHeartbeat->cancel();
        // The spy is attached after the start and the request log is emptied, so notices and
        // requests from the start-up do not count in the tests.
        notices = std::make_unique<QSignalSpy>(home.get(), &OrvoHomeState::transientNoticeShown);
        server.clearRequests();
    }
    // Wraps a ready value in a task, as the dialog hook has to return one. The value is taken by
    // copy, so the coroutine holds its own.
    static QCoro::Task<std::optional<BotEditorResult>>
    answerWith(std::optional<BotEditorResult> answer)
    {
        co_return answer;
    }
    // The texts of the new teammate under the id of the stored "bot-a", so the home takes it as an
    // edit of that bot.
    Bot edited()
    {
        Bot bot = editorHomeBot();
        bot.id = QStringLiteral("bot-a");
        return bot;
    }
    QList<std::optional<Bot>> editedBots;
};

TEST_F(HomeTeammateEditing, AnEditSendsTheThreeIdentityFieldsAndFollowsTheDirectChat)
{
    startWithEditor(BotEditorResult{edited(), false, std::nullopt});
    world.addBot(QStringLiteral("bot-a"));
    // A local direct chat is selected first, so that there is a selection to move when the server
    // names another conversation.
    home->selectConversation(await(world.store->createConversation({QStringLiteral("bot-a")})));
    // The description in the answer, "Plans", differs on purpose from the "Plans the week" that is
    // sent. Which of the two ends up in the store shows that the server's version counts.
    server.reply("PATCH", "/v1/computers/bot-a/workspace",
                 ScriptedReply::json(
                     200, R"({"workspace":{"bot_id":"bot-a","name":"Nova","description":"Plans",)"
                          R"("instructions":"Be brief","conversation_id":"server-bot-a"}})"));
    await(home->createBot(edited()));
    const Json sent = Json::parse(
        server.requestsTo("PATCH", "/v1/computers/bot-a/workspace").front().body.toStdString());
    // Compares the whole body, so an additional field would fail the test just like a missing one.
    EXPECT_EQ(sent, Json::parse(R"({"name":"Nova","description":"Plans the week",)"
                                R"("instructions":"Be brief"})"));
    EXPECT_EQ(home->storedBot(QStringLiteral("bot-a"))->description, QStringLiteral("Plans"));
    // The selection moved from the local chat to the conversation id in the server's answer.
    EXPECT_EQ(home->selection.selectedConversationId, QStringLiteral("server-bot-a"));
    EXPECT_EQ(home->conversations.workspaces.value(QStringLiteral("bot-a")).conversationId,
              QStringLiteral("server-bot-a"));
}

TEST_F(HomeTeammateEditing, AnEditThatCannotReachTheServerSaysWhyAndChangesNothing)
{
    struct Case {
        const char *name;
        bool configured;
        std::optional<ScriptedReply> reply;
        QString notice;
    };
    // An empty notice means that the wording is left open and only the number of notices is
    // checked. The case without a server has no reply, since no request may go out.
    const Case cases[] = {
        {"no server", false, std::nullopt,
         QStringLiteral("Connect to Orvo to edit teammate identity.")},
        {"refused",
         true,
         ScriptedReply::json(400, R"({"error":{"code":"invalid","message":"Bad"}})"),
         {}},
        {"unreadable answer", true, ScriptedReply::json(200, R"({"workspace":7})"),
         QStringLiteral("The Orvo server returned invalid teammate settings.")},
    };
    startWithEditor(BotEditorResult{edited(), false, std::nullopt});
    world.addBot(QStringLiteral("bot-a"));
    for (const Case &c : cases) {
        notices->clear();
        server.clearReplies();
        home->session.hasAccessToken = c.configured;
        if (c.reply)
            server.reply("PATCH", "/v1/computers/bot-a/workspace", *c.reply);
        await(home->createBot(edited()));
        // The stored bot is named after its id, so "bot-a" means unchanged; an edit that got
        // through would have made it "Nova".
        EXPECT_EQ(home->storedBot(QStringLiteral("bot-a"))->name, QStringLiteral("bot-a"))
            << c.name;
        ASSERT_EQ(notices->size(), 1) << c.name;
        if (!c.notice.isEmpty()) {
            EXPECT_EQ(noticeTexts().front(), c.notice) << c.name;
        }
        // A request must go out exactly when the home is configured, so the refused and the
        // unreadable answers really came from the server.
        EXPECT_EQ(server.requestsTo("PATCH", "/v1/computers/bot-a/workspace").isEmpty(),
                  !c.configured)
            << c.name;
    }
}

TEST_F(HomeTeammateEditing, DismissingTheServerEditorReloadsTheComputers)
{
    startWithEditor(std::nullopt);
    // No bot is passed, so the editor opens for a new teammate, and it answers with nothing, as if
    // dismissed.
    await(home->createBot());
    // The start-up requests were cleared, so a read of the list seen here comes from after the
    // editor was opened. It may still be on its way when createBot returns, hence the wait.
    ASSERT_TRUE(
        processEventsUntil([&] { return !server.requestsTo("GET", "/v1/computers").isEmpty(); }));
    ASSERT_EQ(editedBots.size(), 1);
    EXPECT_FALSE(editedBots.front());
}

TEST_F(HomeBotEditorTest, DashboardLoadsThroughTheServer)
{
    // Both answers are scripted before the start, so they are there whenever the page asks. One
    // running item is enough to see that the work list was read.
    server.reply("GET", "/v1/account/home",
                 ScriptedReply::json(
                     200, R"({"generated_at":1700000000,)"
                          R"("active":{"items":[{"id":"act-1","bot_id":"bot-1","kind":"task",)"
                          R"("title":"Weekly report","summary":"Drafting the weekly report",)"
                          R"("status":"running","occurred_at":1700000000,"result_preview":""}],)"
                          R"("total":1},"scheduled":{"items":[],"total":0},)"
                          R"("overdue":{"items":[],"total":0},"recent":{"items":[],"total":0}})"));
    server.reply("GET", "/v1/calendar/connections",
                 ScriptedReply::json(200, R"({"connections":[],"providers":[]})"));
    startHome();
    // The section is set before the inputs are taken from the home, so the page receives them with
    // the home section active.
    home->selection.activeSection = OrvoSection::home;
    HomeDashboard page(&world.clock, &world.lifecycle);
    page.resize(900, 800);
    page.setInputs(home->dashboardInputs());
    page.show();
    // Work and calendar load separately, so the wait covers both results and both loading flags
    // before anything is read from them.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return page.work() && page.calendar() && !page.loadingWork() && !page.loadingCalendar();
        },
        kStartUpMillis));
    EXPECT_EQ(page.work()->section(QStringLiteral("active")).items.front().activity.summary,
              QStringLiteral("Drafting the weekly report"));
    EXPECT_EQ(page.calendar()->connectionCount, 0);
    EXPECT_FALSE(page.workError());
    // Setting the inputs and showing the page must together cause one load, not one each.
    EXPECT_EQ(server.requestsTo("GET", "/v1/account/home").size(), 1);
}

} // namespace
} // namespace orvo::test
