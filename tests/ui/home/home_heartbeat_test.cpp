/*
 * Checks which periodic duties a home starts on each heartbeat. The home under test replaces its
 * passes with ones that only note their name, so a test sets the home's flags by hand, advances
 * the manual clock and compares the noted names. The tick number decides what is due, and it goes
 * on counting while the app is in the background. Flags for each duty keep a pass from starting
 * again while the previous one is still running.
 */
#include "home_fixture.h"

#include <gtest/gtest.h>

#include <QSet>

namespace orvo {
namespace {

using test::HomeWorld;
using test::ProbeHomeState;

class HomeHeartbeatTest : public ::testing::Test {
protected:
    // The home takes the registry that the world holds at this moment, so a test that needs a new
    // one must replace it before calling this. Starting may already note events, which tick
    // clears.
    std::unique_ptr<ProbeHomeState> makeHome()
    {
        auto home = std::make_unique<ProbeHomeState>(world.inputs(), world.environment());
        home->start();
        return home;
    }

    // Advances one heartbeat and gives what that tick started.
    QStringList tick(ProbeHomeState &home)
    {
        home.events.clear();
        // The events are read with no event loop in between, so the passes have to be started
        // within advance itself.
        world.clock.advance(OrvoHomeState::kHeartbeatMillis);
        return home.events;
    }

    // Homes are locals of the test bodies and so are destroyed before this member, whose clock and
    // lifecycle they point to.
    HomeWorld world;
};

// Gives the names in the order the home starts them, assuming a computer reload is wanted. Tick 30
// is in three tables and gives runs, computers, discover, feeds-forced; tick 18 gives runs,
// discover-full, feeds-forced, the full discovery taking the place of the ordinary one. The tables
// end at 36, and the result holds up to 38, since 39 would need another discovery.
QStringList expectedForegroundTick(int n)
{
    static const QSet<int> computerTicks{5, 10, 15, 20, 25, 30, 35};
    static const QSet<int> discoveryTicks{3, 6, 9, 12, 15, 21, 24, 27, 30, 33};
    static const QSet<int> fullDiscoveryTicks{18, 36};
    static const QSet<int> forcedFeedTicks{6, 12, 18, 24, 30, 36};
    QStringList events{QStringLiteral("runs")};
    if (computerTicks.contains(n))
        events << QStringLiteral("computers");
    if (discoveryTicks.contains(n))
        events << QStringLiteral("discover");
    if (fullDiscoveryTicks.contains(n))
        events << QStringLiteral("discover-full");
    events << (forcedFeedTicks.contains(n) ? QStringLiteral("feeds-forced")
                                           : QStringLiteral("feeds"));
    return events;
}

TEST_F(HomeHeartbeatTest, ThirtySixForegroundTicksRunEachDutyOnItsSchedule)
{
    auto home = makeHome();
    home->session.agentRunsAvailable = true;
    // Without a failed load no reload would be due, and the computers entries expected on every
    // fifth tick would be missing.
    home->computers.computersLoadFailed = true;
    home->events.clear();

    // Nothing happens before the first 2 s have passed.
    world.clock.advance(OrvoHomeState::kHeartbeatMillis - 1);
    EXPECT_TRUE(home->events.isEmpty());
    world.clock.advance(1);
    EXPECT_EQ(home->events, expectedForegroundTick(1));
    for (int n = 2; n <= 36; ++n)
        EXPECT_EQ(tick(*home), expectedForegroundTick(n)) << "tick " << n;
    EXPECT_EQ(home->heartbeat.heartbeatTicks, 36);
}

TEST_F(HomeHeartbeatTest, InTheBackgroundOnlyRunsArePolled)
{
    auto home = makeHome();
    home->session.agentRunsAvailable = true;
    home->computers.computersLoadFailed = true;
    world.lifecycle.setState(AppLifecycleState::hidden);
    for (int n = 1; n <= 36; ++n)
        EXPECT_EQ(tick(*home), QStringList{QStringLiteral("runs")}) << "tick " << n;

    // Back in the foreground the schedule goes on from the count reached.
    world.lifecycle.setState(AppLifecycleState::resumed);
    // 37 is in none of the tables, so only runs and an unforced feed poll are expected.
    EXPECT_EQ(tick(*home), expectedForegroundTick(37));
}

TEST_F(HomeHeartbeatTest, ComputerReloadsFollowTheServerState)
{
    struct Case {
        const char *name;
        bool agentRunsAvailable;
        bool serverUnreachable;
        bool loadFailed;
        bool reloads;
    };
    const Case cases[] = {
        {"last load failed", true, false, true, true},
        {"unreachable without agent runs", false, true, false, true},
        {"unreachable but agent runs available", true, true, false, false},
        {"all well", true, false, false, false},
    };
    for (const Case &c : cases) {
        // Disposing of a home closes the registry it was given, so each row gets an open one.
        world.registry = std::make_shared<SessionRequestRegistry>();
        auto home = makeHome();
        home->session.agentRunsAvailable = c.agentRunsAvailable;
        home->account.serverUnreachable = c.serverUnreachable;
        home->computers.computersLoadFailed = c.loadFailed;
        int loads = 0;
        // Fifteen ticks contain three reload points, 5, 10 and 15, hence the 3 expected for rows
        // that reload.
        for (int n = 1; n <= 15; ++n) {
            const QStringList events = tick(*home);
            const bool loaded = events.contains(QStringLiteral("computers"));
            loads += loaded;
            if (loaded) {
                EXPECT_EQ(n % 5, 0) << c.name << " tick " << n;
            }
        }
        EXPECT_EQ(loads, c.reloads ? 3 : 0) << c.name;
    }
}

TEST_F(HomeHeartbeatTest, WithoutAgentRunsOrAfterFeedsAreDisabledNothingIsPolled)
{
    auto home = makeHome();
    for (int n = 1; n <= 6; ++n)
        EXPECT_TRUE(tick(*home).isEmpty()) << "tick " << n;

    // Now runs are available but feeds are off. Ticks 7 to 12 include 12, where a forced poll
    // would be due, and the search for "feeds" matches both kinds.
    home->session.agentRunsAvailable = true;
    home->feeds.feedsDisabled = true;
    for (int n = 7; n <= 12; ++n)
        EXPECT_FALSE(tick(*home).join(',').contains(QStringLiteral("feeds"))) << "tick " << n;
}

TEST_F(HomeHeartbeatTest, EachPeriodicOperationRunsOnceAtATime)
{
    // Built without makeHome because the holds must be in place before start begins the first load
    // of the computers.
    auto home = std::make_unique<ProbeHomeState>(world.inputs(), world.environment());
    home->holdRuns = std::make_shared<test::Hold>();
    home->holdFeeds = std::make_shared<test::Hold>();
    home->holdDiscovery = std::make_shared<test::Hold>();
    home->holdComputers = std::make_shared<test::Hold>();
    home->start();
    home->session.agentRunsAvailable = true;
    home->computers.computersLoadFailed = true;
    // The load started at creation is still running.
    EXPECT_TRUE(home->computers.loadingComputers);

    home->events.clear();
    for (int n = 1; n <= 12; ++n)
        world.clock.advance(OrvoHomeState::kHeartbeatMillis);
    // Each duty starts once and then blocks itself: runs and feeds on tick 1, discovery on tick 3.
    // Computers are absent because the load from the start is still held when ticks 5 and 10 come.
    EXPECT_EQ(home->events, (QStringList{QStringLiteral("runs"), QStringLiteral("feeds"),
                                         QStringLiteral("discover")}));
    EXPECT_TRUE(home->heartbeat.pollingRuns);
    EXPECT_TRUE(home->heartbeat.pollingFeeds);
    EXPECT_TRUE(home->heartbeat.discoveringRuns);

    home->holdRuns->release();
    home->holdFeeds->release();
    home->holdDiscovery->release();
    home->holdComputers->release();
    test::processEventsUntil([&] { return !home->heartbeat.pollingRuns; }, 1000);
    EXPECT_FALSE(home->heartbeat.pollingRuns);
    EXPECT_FALSE(home->heartbeat.pollingFeeds);
    EXPECT_FALSE(home->heartbeat.discoveringRuns);
    EXPECT_FALSE(home->computers.loadingComputers);

    home->holdRuns.reset();
    home->holdFeeds.reset();
    home->holdDiscovery.reset();
    home->holdComputers.reset();
    // Passes missed during the hold are not made up for. Tick 13 starts its own duties only, and
    // tick 15 brings computers and discovery back.
    EXPECT_EQ(tick(*home), expectedForegroundTick(13));
    EXPECT_EQ(tick(*home), expectedForegroundTick(14));
    EXPECT_EQ(tick(*home), expectedForegroundTick(15));
}

TEST_F(HomeHeartbeatTest, AClosedSessionStopsPollingAndDisposalStopsTheHeartbeat)
{
    auto home = makeHome();
    home->session.agentRunsAvailable = true;
    world.registry->closeAll();
    EXPECT_TRUE(tick(*home).isEmpty());

    world.registry = std::make_shared<SessionRequestRegistry>();
    auto second = makeHome();
    second->session.agentRunsAvailable = true;
    EXPECT_EQ(tick(*second), expectedForegroundTick(1));
    second->dispose();
    EXPECT_TRUE(world.registry->isClosed());
    second->events.clear();
    // The first home is still on the same clock, but events and ticks are kept per home. The
    // second stays at the one tick it had before it was disposed of.
    world.clock.advance(10 * OrvoHomeState::kHeartbeatMillis);
    EXPECT_EQ(second->heartbeat.heartbeatTicks, 1);
    EXPECT_TRUE(second->events.isEmpty());
}

} // namespace
} // namespace orvo
