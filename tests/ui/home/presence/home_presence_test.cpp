/*
 * Checks when a quiet bot turns idle and how its activity list is loaded, using a scripted server
 * and a clock the tests advance. For idleness, a refresh records since when a bot is inactive,
 * `scheduleIdleTransition` arms one timer for the earliest moment due, and its firing announces a
 * change of the home. For activity, `loadBotActivity` leaves items, errors and a loading mark
 * under the bot's id in `home->activity`. Each test calls `startPresenceHome` first, which selects
 * the bot both halves work on.
 */
#include "ui/home/presence/home_presence.h"

#include "../home_server_fixture.h"

#include "core/clock.h"
#include "services/control_plane/bot_activity/bot_activity.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// The bot id is written into the items and need not match the bot whose path is answered; the
// failure test uses that to send nova an item of atlas.
QByteArray presenceActivity(const char *botId, std::initializer_list<const char *> ids)
{
    Json items = Json::array();
    for (const char *id : ids)
        items.push_back(Json{{"id", id},
                             {"bot_id", botId},
                             {"kind", "task"},
                             {"title", std::string("Task ") + id},
                             {"summary", ""},
                             {"status", "completed"},
                             {"occurred_at", 1700000000}});
    return QByteArray::fromStdString(Json{{"activity", items}}.dump());
}

class HomePresenceTest : public HomeServerTest {
protected:
    void startPresenceHome()
    {
        startHome();
        stopBackgroundTimers();
        nova = addBotWithWorkspace(QStringLiteral("nova"));
        select(nova);
        // A selected bot, the bots section and the chat tab together are the view that may load
        // activity; later tests leave it by choosing a group or the files tab.
        home->selection.activeSection = OrvoSection::bots;
        home->selection.botTab = BotWorkspaceTab::chat;
        // Cleared last, because starting the home and selecting a bot may send requests of their
        // own, and the tests count reads from zero.
        server.clearRequests();
    }

    void makeQuiet(const QString &botId)
    {
        RemoteComputer computer;
        computer.botId = botId;
        computer.state = computer.actualState = QStringLiteral("running");
        computer.desktopReady = true;
        home->computers.computers.insert(botId, computer);
        home->runs.chatStateLoadedBots.insert(botId);
        // Comes after the running computer and the loaded history are in place, and records the
        // clock's present time as the start of the inactivity.
        home->refreshPresenceInactiveSince(botId);
    }

    BotPresenceState presenceOf(const QString &botId) const
    {
        return home->botPresences().value(botId).state();
    }

    int activityReads(const char *botId) const
    {
        return int(
            server.requestsTo("GET", QByteArray("/v1/computers/") + botId + "/activity").size());
    }

    void settle()
    {
        // One handled event may queue another, so a single pass is not enough. This does not wait
        // for an answer; where one is expected the tests use processEventsUntil.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }

    ConversationPtr nova;
};

// --- Idle ------------------------------------------------------------------------------------

TEST_F(HomePresenceTest, AQuietBotTurnsIdleExactlyTenMinutesLaterThroughTheOneTimer)
{
    startPresenceHome();
    makeQuiet(QStringLiteral("nova"));
    home->presence.scheduleIdleTransition();
    // Holding the call keeps the object alive, so the later comparison of pointers cannot be
    // fooled by a new call placed at the same address.
    const std::shared_ptr<ScheduledCall> armed = home->activity.presenceIdleTimer;
    ASSERT_TRUE(armed);
    // A build that finds the same earliest moment keeps the timer.
    world.clock.advance(1'000);
    home->presence.scheduleIdleTransition();
    EXPECT_EQ(home->activity.presenceIdleTimer, armed);

    QSignalSpy rebuilds(home.get(), &OrvoHomeState::changed);
    // With the 1,000 ms above this makes 599,999, one short of the ten minutes (600,000); the
    // single millisecond further down completes them.
    world.clock.advance(598'999);
    settle();
    EXPECT_EQ(rebuilds.size(), 0);
    EXPECT_EQ(presenceOf(QStringLiteral("nova")), BotPresenceState::available);
    world.clock.advance(1);
    settle();
    // The firing announces exactly one change, and afterwards both the timer and its moment are
    // empty.
    EXPECT_EQ(rebuilds.size(), 1);
    EXPECT_EQ(presenceOf(QStringLiteral("nova")), BotPresenceState::idle);
    EXPECT_FALSE(home->activity.presenceIdleTimer);
    EXPECT_FALSE(home->activity.presenceIdleAt);
    // Past its moment the bot needs no timer any more.
    home->presence.scheduleIdleTransition();
    EXPECT_FALSE(home->activity.presenceIdleTimer);
}

TEST_F(HomePresenceTest, TheTimerFollowsTheEarliestLoadedBot)
{
    startPresenceHome();
    addBotWithWorkspace(QStringLiteral("atlas"));
    makeQuiet(QStringLiteral("nova"));
    world.clock.advance(60'000);
    makeQuiet(QStringLiteral("atlas"));
    home->presence.scheduleIdleTransition();
    ASSERT_TRUE(home->activity.presenceIdleAt);
    // Nova has been quiet for 60,000 ms and has 540,000 left, while atlas still has the full
    // 600,000; the timer takes the smaller.
    EXPECT_EQ(home->activity.presenceIdleAt->millis() - world.clock.now().millis(), 540'000);

    // A bot whose history is not loaded counts for nothing.
    home->runs.chatStateLoadedBots.remove(QStringLiteral("nova"));
    // With nova left out, the next scheduling moves the timer to a later moment: atlas became
    // quiet just now, so all 600,000 ms remain.
    home->presence.scheduleIdleTransition();
    EXPECT_EQ(home->activity.presenceIdleAt->millis() - world.clock.now().millis(), 600'000);
}

TEST_F(HomePresenceTest, ASendRemovesTheInactiveTimeWhichRestartsWhenItEnds)
{
    startPresenceHome();
    makeQuiet(QStringLiteral("nova"));
    const Instant first = home->activity.inactiveSince.value(QStringLiteral("nova"));
    home->runs.sendingBotId = QStringLiteral("nova");
    // While the bot is being sent to, a refresh removes its entry instead of keeping the old time.
    home->refreshPresenceInactiveSince(QStringLiteral("nova"));
    EXPECT_FALSE(home->activity.inactiveSince.contains(QStringLiteral("nova")));

    world.clock.advance(30'000);
    home->runs.sendingBotId.reset();
    // The reset starts the count at the present moment, 30,000 ms after the first one, so the time
    // before the send does not count towards idleness.
    home->refreshPresenceInactiveSince(QStringLiteral("nova"), /*reset=*/true);
    EXPECT_EQ(home->activity.inactiveSince.value(QStringLiteral("nova")).millis() - first.millis(),
              30'000);
}

// --- Activity --------------------------------------------------------------------------------

TEST_F(HomePresenceTest, ReopeningWithinTwentySecondsAsksNothingAndSelectingAlwaysLoads)
{
    startPresenceHome();
    server.reply("GET", "/v1/computers/nova/activity",
                 ScriptedReply::json(200, presenceActivity("nova", {"a1", "a2"})));
    await(home->presence.loadBotActivity(QStringLiteral("nova")));
    ASSERT_EQ(home->activity.botActivity.value(QStringLiteral("nova")).size(), 2);
    EXPECT_EQ(server.requestsTo("GET", "/v1/computers/nova/activity")[0].query,
              QByteArray("limit=10"));

    // One millisecond inside the twenty seconds: the refresh sends nothing and the count stays at
    // 1.
    world.clock.advance(19'999);
    home->presence.refreshVisibleBotActivity();
    settle();
    EXPECT_EQ(activityReads("nova"), 1);
    // Selecting the conversation loads again however recent the last answer is.
    home->selectConversation(nova);
    EXPECT_TRUE(processEventsUntil([&] { return activityReads("nova") == 2; }));
    // The second load has to be over before the clock moves, or the refresh below would meet one
    // still in progress.
    EXPECT_TRUE(processEventsUntil(
        [&] { return !home->activity.botActivityLoading.contains(QStringLiteral("nova")); }));
    // Exactly twenty seconds already count as old, so this refresh makes the third read.
    world.clock.advance(20'000);
    home->presence.refreshVisibleBotActivity();
    EXPECT_TRUE(processEventsUntil([&] { return activityReads("nova") == 3; }));
    settle();
}

TEST_F(HomePresenceTest, FailuresKeepTheItemsAndSayWhy)
{
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        QString sentence;
    };
    // The first case is a failure despite its status 200: an item of another bot makes the whole
    // answer refused.
    const Case cases[] = {
        {"another teammate's item", 200, presenceActivity("atlas", {"x"}),
         QStringLiteral("The Orvo server returned activity for another teammate.")},
        {"server down", 503, R"({"error":"down"})", kServerBusySentence},
    };
    startPresenceHome();
    for (const Case &c : cases) {
        // Each case first loads one good item, so the failing load has something to keep.
        // replyOnce lets two different answers follow each other on the same path.
        server.replyOnce("GET", "/v1/computers/nova/activity",
                         ScriptedReply::json(200, presenceActivity("nova", {"a1"})));
        await(home->presence.loadBotActivity(QStringLiteral("nova")));
        server.replyOnce("GET", "/v1/computers/nova/activity",
                         ScriptedReply::json(c.status, c.body));
        await(home->presence.loadBotActivity(QStringLiteral("nova")));
        EXPECT_EQ(home->activity.botActivityErrors.value(QStringLiteral("nova")), c.sentence)
            << c.name;
        ASSERT_EQ(home->activity.botActivity.value(QStringLiteral("nova")).size(), 1) << c.name;
        EXPECT_EQ(home->activity.botActivity.value(QStringLiteral("nova"))[0]->id,
                  QStringLiteral("a1"));
        EXPECT_FALSE(home->activity.botActivityLoading.contains(QStringLiteral("nova")));
    }
}

TEST_F(HomePresenceTest, AGroupLoadsNothingAndAResultForABotNoLongerShownIsDropped)
{
    startPresenceHome();
    addBotWithWorkspace(QStringLiteral("atlas"));
    const ConversationPtr group =
        await(world.store->createConversation({QStringLiteral("nova"), QStringLiteral("atlas")}));
    select(group);
    EXPECT_FALSE(home->presence.canShowBotActivity());
    // For a group the load completes without sending anything, even though nova is one of its
    // members.
    await(home->presence.loadBotActivity(QStringLiteral("nova")));
    EXPECT_EQ(activityReads("nova"), 0);

    select(nova);
    server.reply("GET", "/v1/computers/nova/activity",
                 ScriptedReply::json(200, presenceActivity("nova", {"a1"})));
    // A QCoro task starts running when it is called, so the load is already under way when the tab
    // changes; awaiting it only at the end leaves room for that change.
    QCoro::Task<> loading = home->presence.loadBotActivity(QStringLiteral("nova"));
    // The user moves to the files tab before the answer arrives.
    home->selection.botTab = BotWorkspaceTab::files;
    await(std::move(loading));
    // A dropped result leaves neither items nor an error, but the loading mark is still taken
    // away.
    EXPECT_FALSE(home->activity.botActivity.contains(QStringLiteral("nova")));
    EXPECT_FALSE(home->activity.botActivityErrors.contains(QStringLiteral("nova")));
    EXPECT_FALSE(home->activity.botActivityLoading.contains(QStringLiteral("nova")));
}

} // namespace
} // namespace orvo::test
