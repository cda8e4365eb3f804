/*
 * Drives the home's server check and its per-bot scheduled-tasks opening, then reads the outcome
 * from three places: the home's state, the requests the fake server recorded and the last notice
 * shown. The set-up starts a full home first and then drops its start-up requests, so each test
 * counts only its own traffic. Replies must be scripted before the call that fetches them.
 */
#include "home_server_fixture.h"

#include <QSignalSpy>

namespace orvo {
namespace {

using test::HomeServerTest;
using test::ScriptedReply;

// The chat panel's "Check server" and the scheduled tasks it opens for a bot, against the HTTPS
// fake control plane and a real store.
class HomeServerCheck : public HomeServerTest {
protected:
    void SetUp() override
    {
        HomeServerTest::SetUp();
        world.addBot(QStringLiteral("bot-a"));
        startHome();
        // The spy needs a live home, so it comes after startHome; notices emitted during start-up
        // are not in it.
        notices = std::make_unique<QSignalSpy>(home.get(), &OrvoHomeState::transientNoticeShown);
        server.clearRequests();
    }

    QString lastNotice() const
    {
        // An empty string stands for no notice yet, so a missing notice fails the comparison
        // instead of reading past an empty list.
        return notices->isEmpty() ? QString() : notices->last().at(0).toString();
    }

    std::unique_ptr<QSignalSpy> notices;
};

TEST_F(HomeServerCheck, ACheckAsksTheServerReloadsTheComputersAndSaysSo)
{
    server.reply("GET", "/v1/auth/me", ScriptedReply::json(200, R"({"username":"ada"})"));
    // A QCoro task runs at once up to its first suspension, so the flag can be checked before
    // anything is awaited.
    QCoro::Task<> checking = home->checkServer();
    EXPECT_TRUE(home->session.checkingServer);
    // A second press while the first runs asks nothing more.
    test::await(home->checkServer());
    test::await(std::move(checking));
    EXPECT_FALSE(home->session.checkingServer);
    EXPECT_EQ(server.requestsTo("GET", "/v1/auth/me").size(), 1);
    EXPECT_EQ(server.requestsTo("GET", "/v1/settings").size(), 1);
    EXPECT_TRUE(home->session.agentRunsAvailable);
    // The reload is started, not awaited.
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return server.requestsTo("GET", "/v1/computers").size() == 1; }));
    EXPECT_EQ(lastNotice(), QStringLiteral("Orvo server connection checked."));
}

TEST_F(HomeServerCheck, AFailedCheckSaysWhyAndEndsTheCheck)
{
    server.reply("GET", "/v1/auth/me", ScriptedReply::json(500, R"({"error":{"code":"upkeep"}})"));
    test::await(home->checkServer());
    EXPECT_FALSE(home->session.checkingServer);
    EXPECT_EQ(lastNotice(), QStringLiteral("The Orvo server returned HTTP 500. Check the server "
                                           "settings and try again."));
    // The failed first request ends the sequence: neither the settings nor the computers are asked
    // for.
    EXPECT_TRUE(server.requestsTo("GET", "/v1/settings").isEmpty());
    EXPECT_TRUE(server.requestsTo("GET", "/v1/computers").isEmpty());
}

TEST_F(HomeServerCheck, ScheduledTasksOpenOnlyForAStoredBot)
{
    // Compared relative to this starting value, as start-up may already have raised the counter.
    const std::int64_t reloads = home->selection.scheduledTasksReloads;
    home->openScheduledTasksFor(QStringLiteral("bot-unknown"));
    EXPECT_NE(home->selection.activeSection, OrvoSection::scheduledTasks);
    EXPECT_EQ(home->selection.scheduledTasksReloads, reloads);

    home->openScheduledTasksFor(QStringLiteral("bot-a"));
    EXPECT_EQ(home->selection.activeSection, OrvoSection::scheduledTasks);
    EXPECT_EQ(home->pages.scheduledTasksBotId, QStringLiteral("bot-a"));
    EXPECT_EQ(home->selection.scheduledTasksReloads, reloads + 1);
}

} // namespace
} // namespace orvo
