/*
 * Checks how the file pages keep their bot choices and when a knowledge source may be created. The
 * fixture starts a home with two available bots, bot-a and bot-b, and begins counting change
 * signals only after that, so each test sees just its own effects. Choices are made through the
 * account callbacks and read back from the page state, where an unknown bot must leave the earlier
 * choice alone.
 */
#include "home_account_fixture.h"

namespace orvo::test {
namespace {

const QByteArray kFilesSourceReply =
    R"({"source":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Docs","scope":"shared",)"
    R"("path":"","enabled":true}})";

class HomeAccountFilesTest : public HomeAccountTest {
protected:
    // The order matters: startQuiet creates the home, addAvailableBot writes into that home's
    // computer list, and the spy comes last so that signals from the set-up are not counted.
    void SetUp() override
    {
        HomeAccountTest::SetUp();
        startQuiet();
        addAvailableBot(QStringLiteral("bot-a"));
        addAvailableBot(QStringLiteral("bot-b"));
        rebuilt = std::make_unique<QSignalSpy>(home.get(), &OrvoHomeState::changed);
    }

    std::unique_ptr<QSignalSpy> rebuilt;
};

TEST_F(HomeAccountFilesTest, TheBotFilterTakesOnlyStoredBots)
{
    struct Case {
        const char *name;
        std::optional<QString> chosen;
        std::optional<QString> filter;
        // The running total of change signals, not the number for this case. The cases build on
        // each other and must keep their order: the first sets bot-b (1), the next two change
        // nothing (still 1), and clearing the filter adds one (2).
        int rebuilds;
    };
    const Case cases[] = {
        {"a stored bot", QStringLiteral("bot-b"), QStringLiteral("bot-b"), 1},
        {"an unknown bot", QStringLiteral("bot-x"), QStringLiteral("bot-b"), 1},
        {"the same bot again", QStringLiteral("bot-b"), QStringLiteral("bot-b"), 1},
        {"all bots", std::nullopt, std::nullopt, 2},
    };
    for (const Case &c : cases) {
        home->accountCallbacks.filterFilesByBot(c.chosen);
        EXPECT_EQ(home->pages.filesBotFilterId, c.filter) << c.name;
        EXPECT_EQ(rebuilt->size(), c.rebuilds) << c.name;
    }
}

TEST_F(HomeAccountFilesTest, TheSharedPoolForgetsTheChosenBot)
{
    home->accountCallbacks.changeFileLocation(FilesLocation::botWorkspace);
    home->accountCallbacks.selectFileBot(QStringLiteral("bot-b"));
    EXPECT_EQ(home->accountCallbacks.fileBrowserBot()->id, QStringLiteral("bot-b"));
    // An unknown bot is ignored and does not clear the choice, so bot-b stays selected.
    home->accountCallbacks.selectFileBot(QStringLiteral("bot-x"));
    EXPECT_EQ(home->pages.selectedFileBotId, QStringLiteral("bot-b"));

    home->accountCallbacks.changeFileLocation(FilesLocation::sharedPool);
    EXPECT_FALSE(home->pages.selectedFileBotId);
    home->accountCallbacks.changeFileLocation(FilesLocation::botWorkspace);
    EXPECT_EQ(home->pages.filesLocation, FilesLocation::botWorkspace);
    // Going through the shared pool dropped bot-b for good. Back in the workspace nothing is
    // selected, and the browser falls back to bot-a.
    EXPECT_EQ(home->accountCallbacks.fileBrowserBot()->id, QStringLiteral("bot-a"));

    // Without an available computer there is no browser bot.
    home->computers.computers.clear();
    EXPECT_EQ(home->accountCallbacks.fileBrowserBot(), nullptr);
}

TEST_F(HomeAccountFilesTest, AWorkspaceSourceNeedsAStoredBotAndASharedOneNone)
{
    server.reply("POST", "/v1/knowledge/sources", ScriptedReply::json(200, kFilesSourceReply));
    struct Case {
        const char *name;
        std::optional<QString> botId;
        const char *scope;
        // Whether a request must go out. When it must not, the caller gets the same sentence as
        // for an ended session.
        bool sent;
    };
    const Case cases[] = {
        {"workspace without a bot", std::nullopt, "workspace", false},
        {"workspace of an unknown bot", QStringLiteral("bot-x"), "workspace", false},
        {"shared without a bot", std::nullopt, "shared", true},
        {"workspace of a stored bot", QStringLiteral("bot-a"), "workspace", true},
    };
    const KnowledgeCallbacks callbacks = home->accountCallbacks.knowledgeCallbacks();
    for (const Case &c : cases) {
        server.clearRequests();
        const QString failure = accountFailureOf(
            callbacks.createSource(c.botId, QStringLiteral("Docs"), QStringLiteral("docs"),
                                   QString::fromLatin1(c.scope), QStringLiteral("folder")));
        EXPECT_EQ(server.requestsTo("POST", "/v1/knowledge/sources").size(), c.sent ? 1 : 0)
            << c.name;
        if (!c.sent) {
            EXPECT_EQ(failure, kAccountEnded) << c.name;
        }
    }
}

} // namespace
} // namespace orvo::test
