/*
 * Tests how a home loads its chat state from the server for a list of computers: settings, then
 * each bot's workspace, with the results written to the local store. Along the way local profiles
 * may be pushed, one-bot conversations move to their server ids, and the selection follows unless
 * the user has chosen something else. Tests that call the load themselves start the home first and
 * pass a guard captured at that moment. The last two script the computers listing before the
 * start, because the home's own start then sets the load off.
 */
#include "home_server_fixture.h"

namespace orvo {
namespace {

using test::HomeServerTest;
using test::ScriptedReply;

class ChatStateLoad : public HomeServerTest {
protected:
    // The conversation id is always "server-" and the bot's id, which is what the tests look for.
    // A reply whose name is the bot's id, with no description or instructions, stands for a blank
    // workspace.
    static QByteArray workspaceReply(const QString &botId, const QString &name,
                                     const QString &description = {})
    {
        Json workspace = Json::object();
        workspace["bot_id"] = json::fromString(botId);
        workspace["name"] = json::fromString(name);
        workspace["description"] = json::fromString(description);
        workspace["instructions"] = "";
        workspace["conversation_id"] = json::fromString("server-" + botId);
        return json::dumpCompact(Json{{"workspace", workspace}});
    }

    // The server's side of one bot: its workspace and an empty newest history page.
    void serveBot(const QString &botId, const QString &name)
    {
        // All the bot's replies are set together, so one call is enough for a load to find its
        // workspace and runs.
        server.reply("GET", ("/v1/computers/" + botId + "/workspace").toUtf8(),
                     ScriptedReply::json(200, workspaceReply(botId, name)));
        server.reply("GET", ("/v1/computers/" + botId + "/runs").toUtf8(),
                     ScriptedReply::json(200, R"({"runs":[]})"));
        // A local bot named otherwise than its placeholder counts as edited and is pushed.
        server.reply("PATCH", ("/v1/computers/" + botId + "/workspace").toUtf8(),
                     ScriptedReply::json(200, workspaceReply(botId, name)));
    }

    static RemoteComputer computer(const QString &botId, const char *state = "running")
    {
        RemoteComputer result;
        result.botId = botId;
        result.state = QString::fromLatin1(state);
        return result;
    }

    // The guard is taken at the call, so it matches the session of that moment. The await returns
    // when the whole load has ended, and expectations may follow directly.
    void load(const QList<RemoteComputer> &computers)
    {
        test::await(home->loadServerChatState(computers, home->captureSessionGuard()));
    }

    // Looks in the store's current data each time, as a bot found before a load is an old object.
    // Gives null for an unknown id.
    BotPtr storedBot(const QString &id) const
    {
        for (const BotPtr &bot : world.store->data()->bots)
            if (bot->id == id)
                return bot;
        return nullptr;
    }
};

TEST_F(ChatStateLoad, WithoutAgentRunsEveryLiveComputersBotCountsAsLoadedAtOnce)
{
    startHome();
    server.reply("GET", "/v1/settings",
                 ScriptedReply::json(200, R"({"settings":{"agent_runs":false}})"));
    // Stays empty until the first workspace request, then keeps that moment's answer; the handler
    // does not overwrite it later.
    std::optional<bool> loadedWhenAsked;
    server.setHandler([&](const test::RecordedRequest &request) -> std::optional<ScriptedReply> {
        if (request.path == "/v1/computers/bot-a/workspace" && !loadedWhenAsked)
            loadedWhenAsked = home->runs.chatStateLoadedBots.contains("bot-a");
        // An empty result passes the request on to the scripted replies, so the handler watches
        // without answering.
        return std::nullopt;
    });
    serveBot("bot-a", "bot-a");
    load({computer("bot-a"), computer("bot-gone", "deleted")});
    EXPECT_FALSE(home->session.agentRunsAvailable);
    // The bot was already counted as loaded when its workspace was asked for, so without agent
    // runs this does not wait for the reply.
    EXPECT_EQ(loadedWhenAsked, std::optional(true));
    EXPECT_EQ(home->runs.chatStateLoadedBots, QSet<QString>{"bot-a"});
    // A deleted computer is passed over before any request is made for it.
    EXPECT_TRUE(server.requestsTo("GET", "/v1/computers/bot-gone/workspace").isEmpty());
    EXPECT_EQ(home->conversations.workspaces.value("bot-a").conversationId,
              QStringLiteral("server-bot-a"));
}

TEST_F(ChatStateLoad, AFailedSettingsCallMarksTheServerUnreachableAndGoesOn)
{
    startHome();
    // The settings fail, but the bot's own replies work, which shows that the load does not stop
    // at the first error.
    server.reply("GET", "/v1/settings", ScriptedReply::json(503, R"({"error":"down"})"));
    serveBot("bot-a", "bot-a");
    load({computer("bot-a")});
    EXPECT_FALSE(home->session.agentRunsAvailable);
    EXPECT_TRUE(home->account.serverUnreachable);
    EXPECT_TRUE(home->conversations.workspaces.contains("bot-a"));
    // The key must be cleared after a load with a failure too, or the next load for the account
    // would be taken for a second one.
    EXPECT_FALSE(home->session.chatStateLoadKey);
}

TEST_F(ChatStateLoad, AnEditedLocalProfilePushesIntoABlankWorkspaceButAPlaceholderNever)
{
    // Either a changed name or a description is enough for a push; the last case has both but is
    // marked as a placeholder, and the mark wins.
    struct Case {
        const char *botId;
        const char *name;
        QString localName; // empty: the placeholder name made from the id
        QString localDescription;
        bool placeholder;
        bool pushed;
    };
    const Case cases[] = {
        {"bot-a", "edited locally", "Research Lead", "Finds things", false, true},
        {"bot-b", "only a description", {}, "Finds things", false, true},
        {"bot-c", "the placeholder profile", {}, {}, false, false},
        {"bot-d", "a placeholder bot", "Research Lead", "Finds things", true, false},
    };
    startHome();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString botId = QString::fromLatin1(c.botId);
        Bot bot;
        bot.id = botId;
        // Takes the placeholder name from the code that makes it, so the test does not depend on
        // its wording.
        bot.name = c.localName.isEmpty()
                       ? HomeComputers::botProfileFromComputer(computer(botId)).name
                       : c.localName;
        bot.description = c.localDescription;
        test::await(world.store->createBot(bot));
        if (c.placeholder)
            home->computers.placeholderBots.insert(botId);
        serveBot(botId, botId); // blank on the server
        // Must come after serveBot, whose PATCH reply still has the blank profile; this one
        // returns the pushed name and description, as a server would after taking them.
        server.reply("PATCH", ("/v1/computers/" + botId + "/workspace").toUtf8(),
                     ScriptedReply::json(200, workspaceReply(botId, bot.name, bot.description)));

        load({computer(botId)});
        const auto patches =
            server.requestsTo("PATCH", ("/v1/computers/" + botId + "/workspace").toUtf8());
        // Fatal on a mismatch, since the first request is read below. Each case has its own bot
        // id, so requests of earlier cases are not counted.
        ASSERT_EQ(patches.size(), c.pushed ? 1 : 0);
        if (c.pushed) {
            // Compared as parsed JSON, so the text layout does not matter, but the body must hold
            // exactly these three fields.
            EXPECT_EQ(json::parse(patches.first().body),
                      std::optional<Json>(Json{{"name", bot.name.toStdString()},
                                               {"description", bot.description.toStdString()},
                                               {"instructions", ""}}));
            EXPECT_EQ(storedBot(botId)->name, bot.name);
        }
        EXPECT_TRUE(home->conversations.workspaces.contains(botId));
    }
}

TEST_F(ChatStateLoad, TheOpenOneBotConversationMovesToItsServerId)
{
    startHome();
    world.addBot(QStringLiteral("bot-a"));
    const ConversationPtr direct =
        test::await(world.store->createConversation({QStringLiteral("bot-a")}));
    select(direct);
    serveBot("bot-a", "bot-a");
    load({computer("bot-a")});
    EXPECT_EQ(home->selection.selectedConversationId, std::optional<QString>("server-bot-a"));
    EXPECT_EQ(home->selection.selectedBotId, std::optional<QString>("bot-a"));
    ASSERT_TRUE(stored("server-bot-a"));
    EXPECT_EQ(stored("server-bot-a")->botIds, QStringList{"bot-a"});
    // The local id is gone, so the conversation was moved and not copied.
    EXPECT_FALSE(stored(direct->id));
}

TEST_F(ChatStateLoad, AConversationChosenWhileTheLoadRunsStaysChosen)
{
    startHome();
    world.addBot(QStringLiteral("bot-a"));
    world.addBot(QStringLiteral("bot-b"));
    const ConversationPtr direct =
        test::await(world.store->createConversation({QStringLiteral("bot-a")}));
    const ConversationPtr other =
        test::await(world.store->createConversation({QStringLiteral("bot-b")}));
    select(direct);
    serveBot("bot-a", "bot-a");
    // The user opens bot-b's chat while bot-a's conversation is being stored under its server id.
    bool chosen = false;
    // Runs inside the load, at the first store change that shows the server conversation. The flag
    // is set before the selection, so further changes do not select again. With the home as
    // context, the connection ends when the home is destroyed.
    QObject::connect(world.store.get(), &AppStore::changed, home.get(), [&] {
        if (!chosen && stored("server-bot-a")) {
            chosen = true;
            home->selectConversation(other);
        }
    });
    load({computer("bot-a")});
    // Without this the test could pass although the selection never happened in the middle of the
    // load.
    ASSERT_TRUE(chosen);
    EXPECT_EQ(home->selection.selectedConversationId, std::optional(other->id));
    EXPECT_EQ(home->selection.selectedBotId, std::optional<QString>("bot-b"));
}

TEST_F(ChatStateLoad, ABotWithoutAConversationOpenGetsItsServerConversationSelected)
{
    startHome();
    world.addBot(QStringLiteral("bot-a"));
    home->selection.selectedBotId = QStringLiteral("bot-a");
    // A bot is selected but no conversation is, and no local one exists to be moved, so the
    // selected id can only come from the server.
    home->selection.selectedConversationId.reset();
    serveBot("bot-a", "bot-a");
    load({computer("bot-a")});
    EXPECT_EQ(home->selection.selectedConversationId, std::optional<QString>("server-bot-a"));
}

TEST_F(ChatStateLoad, ASecondLoadForTheSameAccountDoesNotStartWhileOneRuns)
{
    startHome();
    // The delay keeps the first load waiting for its settings while the second one is tried.
    ScriptedReply slow = ScriptedReply::json(200, R"({"settings":{"agent_runs":true}})");
    slow.delayMs = 300;
    server.reply("GET", "/v1/settings", slow);
    // Clears earlier requests, so both the wait and the counts below concern this test's loads
    // alone.
    server.clearRequests();
    QCoro::Task<> first = home->loadServerChatState({}, home->captureSessionGuard());
    // The request shows that the first load is under way and holds the key before the second one
    // starts.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_TRUE(home->session.chatStateLoadKey);
    // Returns without asking for the settings, as the key of the running load is the same.
    test::await(home->loadServerChatState({}, home->captureSessionGuard()));
    // The task can be moved but not copied, so awaiting it takes it over; by then the second call
    // has already come back.
    test::await(std::move(first));
    EXPECT_EQ(server.requestsTo("GET", "/v1/settings").size(), 1);
    EXPECT_FALSE(home->session.chatStateLoadKey);

    // Done, the gate forgets it: the next listing loads again.
    test::await(home->loadServerChatState({}, home->captureSessionGuard()));
    EXPECT_EQ(server.requestsTo("GET", "/v1/settings").size(), 2);
}

TEST_F(ChatStateLoad, AComputersListingStartsTheLoad)
{
    // Scripted before the start, because startHome asks for the computers itself and would
    // otherwise miss this reply.
    server.reply(
        "GET", "/v1/computers",
        ScriptedReply::json(200, R"({"computers":[{"bot_id":"bot-a","state":"running"}]})"));
    serveBot("bot-a", "bot-a");
    startHome();
    EXPECT_TRUE(home->session.agentRunsAvailable);
    // The load goes on after startHome has returned, so the test processes events until the bot
    // counts as loaded.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return home->runs.chatStateLoadedBots.contains("bot-a"); }, kStartUpMillis));
    EXPECT_EQ(home->conversations.workspaces.value("bot-a").conversationId,
              QStringLiteral("server-bot-a"));
    EXPECT_EQ(server.requestsTo("GET", "/v1/model-profiles").size(), 1);
}

// A fresh account has no local bots: each listed computer gets a placeholder bot, which the
// workspace then names and gives its server conversation, without pushing the placeholder.
TEST_F(ChatStateLoad, AFreshAccountStoresAPlaceholderBotForEachComputer)
{
    // The precondition of the test: any bot found later was made from the listing.
    ASSERT_TRUE(world.store->data()->bots.isEmpty());
    server.reply(
        "GET", "/v1/computers",
        ScriptedReply::json(200, R"({"computers":[{"bot_id":"research-bot","state":"running"}]})"));
    serveBot("research-bot", "Nova");
    startHome();
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // Waits for both signs, the stored conversation and the loaded mark, as the checks
            // below need the two of them.
            return world.store->conversationById(QStringLiteral("server-research-bot")) &&
                   home->runs.chatStateLoadedBots.contains("research-bot");
        },
        kStartUpMillis));
    const BotPtr bot = storedBot("research-bot");
    ASSERT_TRUE(bot);
    // The name comes from the workspace and has replaced the one the placeholder was stored with.
    EXPECT_EQ(bot->name, QStringLiteral("Nova"));
    // The mark outlasts the new name, so the bot still counts as a placeholder after its workspace
    // has been applied.
    EXPECT_TRUE(home->computers.placeholderBots.contains("research-bot"));
    EXPECT_EQ(world.store->conversationById(QStringLiteral("server-research-bot"))->botIds,
              QStringList{QStringLiteral("research-bot")});
    EXPECT_TRUE(server.requestsTo("PATCH", "/v1/computers/research-bot/workspace").isEmpty());
}

} // namespace
} // namespace orvo
