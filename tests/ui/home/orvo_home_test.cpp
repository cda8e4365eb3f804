#include "home_fixture.h"

#include "ui/home/orvo_home.h"

#include <gtest/gtest.h>

#include <QPushButton>

namespace orvo {
namespace {

TEST(OrvoHomeTest, RunsItsStateWhileItLivesAndEndsTheSessionRequestsWhenItGoes)
{
    test::HomeWorld world;
    Bot bot = world.addBot(QStringLiteral("bot-a"));
    bool signedOut = false;
    OrvoHomeInputs inputs = world.inputs();
    inputs.onSignOut = [&] { signedOut = true; };
    auto home = std::make_unique<OrvoHome>(inputs, world.environment());
    ASSERT_TRUE(home->state()->isMounted());
    EXPECT_EQ(home->state()->selection.selectedBotId, bot.id);

    // The frame's sign-out reaches the gate's callback.
    auto *signOut = home->findChild<QPushButton *>(QStringLiteral("orvo-home-sign-out"));
    ASSERT_TRUE(signOut);
    signOut->click();
    EXPECT_TRUE(signedOut);

    // A rebuild publishes the presences after the frame.
    ASSERT_TRUE(test::processEventsUntil([&] {
        return home->state()->controllers.presenceSnapshot->presences().contains(
            QStringLiteral("bot-a"));
    }));
    EXPECT_TRUE(home->state()->controllers.presenceSnapshot->appInForeground());

    world.clock.advance(OrvoHomeState::kHeartbeatMillis);
    EXPECT_EQ(home->state()->heartbeat.heartbeatTicks, 1);
    home.reset();
    EXPECT_TRUE(world.registry->isClosed());
}

} // namespace
} // namespace orvo
