/*
 * Tests how the home creates a teammate on the server and how the dashboard page loads its data
 * through the home. A creation provisions the computer, then reads back the workspace and the
 * model assignment, and the bot enters the local store only when these confirm the request.
 * Failures arrive as BotCreationFailure, which also says whether another model may be chosen for
 * the retry. Replies have to be scripted before the call that needs them.
 */
#include "home_server_fixture.h"

#include "services/control_plane/home/home_snapshot.h"
#include "ui/bot_editor/bot_editor.h"
#include "ui/dashboard/home_dashboard.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

namespace orvo::test {
namespace {

// This reply and the next two describe the same bot as editorHomeBot, so its id and texts have to
// be changed in all of them together.
const QByteArray kEditorHomeComputer =
    R"({"computer":{"bot_id":"bot-new-1","state":"running","actual_state":"running",)"
    R"("desired_state":"running","desktop_ready":false}})";
const QByteArray kEditorHomeWorkspace =
    R"({"workspace":{"bot_id":"bot-new-1","name":"Nova","description":"Plans the week",)"
    R"("instructions":"Be brief","conversation_id":"server-conv-1","autonomy":"balanced"}})";
// No profile is assigned and is_default is true. That confirms a request without a model choice
// but not one that asked for a certain effort.
const QByteArray kEditorHomeDefaultAssignment =
    R"({"profile":null,"assignment":{"bot_id":"bot-new-1","profile_id":null,)"
    R"("assigned_profile_id":null,"is_default":true,"available":true}})";

Bot editorHomeBot()
{
    Bot bot;
    bot.id = QStringLiteral("bot-new-1");
    bot.name = QStringLiteral("Nova");
    bot.description = QStringLiteral("Plans the week");
    bot.instructions = QStringLiteral("Be brief");
    return bot;
}

class HomeBotEditorTest : public HomeServerTest {
protected:
    // Provisioning, the workspace and a model assignment on the server's default.
    void serveCreation()
    {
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
        // The effort goes in together with a flag that says whether there is one, so a call
        // without arguments asks for nothing special. The session guard is captured anew for each
        // call. Exceptions other than BotCreationFailure go on to the test.
        try {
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
    // The first two cases share status 409 and differ in their error code, so the code has to
    // decide: only model_profile_unavailable lets the user pick another model.
    const Case cases[] = {
        {"profile refused", 409,
         R"({"error":{"code":"model_profile_unavailable","message":"Model unavailable"}})", true},
        {"another conflict", 409, R"({"error":{"code":"bot_exists","message":"Exists"}})", false},
        {"server error", 500, R"({"error":{"code":"internal","message":"Broken"}})", false},
    };
    for (const Case &c : cases) {
        // Scripted once per round, so each case gets its own answer on the same path.
        server.replyOnce("POST", "/v1/computers/provision", ScriptedReply::json(c.status, c.body));
        const std::optional<BotCreationFailure> failure = createOnServer();
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->canChangeModel(), c.canChangeModel) << c.name;
        EXPECT_FALSE(failure->message().isEmpty()) << c.name;
        // The id is free again for the retry.
        EXPECT_FALSE(home->computers.creatingBotIds.contains(QStringLiteral("bot-new-1")));
    }
    // A refused creation must leave no bot behind, in any of the three cases.
    EXPECT_TRUE(world.store->data()->bots.isEmpty());
}

TEST_F(HomeBotEditorTest, ServerCreationStoresTheConfirmedTeammate)
{
    startHome();
    serveCreation();
    ASSERT_FALSE(createOnServer());
    const RecordedRequest provision = server.requestsTo("POST", "/v1/computers/provision").front();
    const Json sent = Json::parse(provision.body.toStdString());
    EXPECT_EQ(sent["bot_id"], "bot-new-1");
    EXPECT_EQ(sent["memory_mb"], 4096);
    // With nothing chosen, both fields are missing from the request altogether; a null value would
    // fail this check too.
    EXPECT_FALSE(sent.contains("model_profile_id"));
    EXPECT_FALSE(sent.contains("reasoning_effort"));
    ASSERT_EQ(world.store->data()->bots.size(), 1);
    EXPECT_EQ(world.store->data()->bots.front()->name, QStringLiteral("Nova"));
    EXPECT_TRUE(home->computers.computers.contains(QStringLiteral("bot-new-1")));
    // The bot passed in has no conversation id. It occurs only in the workspace reply, so finding
    // it here shows that this reply was read and kept.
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
    // Provisioning itself succeeded, and it is the assignment read back afterwards that does not
    // show the effort "high". The bot may therefore exist on the server already, which is why the
    // retry must keep the same choices and canChangeModel is false.
    EXPECT_EQ(failure->message(),
              QStringLiteral("Orvo created the reservation but could not confirm the selected "
                             "model or reasoning effort. Retry with the same choices or contact "
                             "your administrator."));
    EXPECT_FALSE(failure->canChangeModel());
    // Although the server has the bot, the local store must not show a teammate whose model is
    // unconfirmed.
    EXPECT_TRUE(world.store->data()->bots.isEmpty());
}

TEST_F(HomeBotEditorTest, DashboardLoadsThroughTheServer)
{
    // Scripted before the home starts, so that the replies are ready whoever asks first, the home
    // or the page.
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
    home->selection.activeSection = OrvoSection::home;
    HomeDashboard page(&world.clock, &world.lifecycle);
    page.resize(900, 800);
    page.setInputs(home->dashboardInputs());
    page.show();
    // Work and calendar load separately, each with its own flag. Waiting for both results and for
    // both flags to clear makes sure that the pointers read below are set and that no load is
    // still running when the requests are counted.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return page.work() && page.calendar() && !page.loadingWork() && !page.loadingCalendar();
        },
        kStartUpMillis));
    EXPECT_EQ(page.work()->section(QStringLiteral("active")).items.front().activity.summary,
              QStringLiteral("Drafting the weekly report"));
    EXPECT_EQ(page.calendar()->connectionCount, 0);
    EXPECT_FALSE(page.workError());
    // The start of the home and the page together may ask for the dashboard only once.
    EXPECT_EQ(server.requestsTo("GET", "/v1/account/home").size(), 1);
}

} // namespace
} // namespace orvo::test
