#include "home_fixture.h"

#include "ui/home/frame/account_footer.h"
#include "ui/home/orvo_home.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>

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

    // The account menu's sign-out reaches the gate's callback.
    auto *footer =
        home->findChild<OrvoAccountFooter *>(QStringLiteral("persistent-account-footer"));
    ASSERT_TRUE(footer);
    footer->click();
    ASSERT_TRUE(footer->menu());
    footer->menu()->findChild<QAction *>(QStringLiteral("account-menu-logout"))->trigger();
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

// The gate hands a renewed session to the same home; the state takes it, so every gateway it
// builds afterwards carries the handed token, and new session values start the account afresh.
TEST(OrvoHomeTest, HandedOverInputsReachTheState)
{
    test::HomeWorld world;
    world.addBot(QStringLiteral("bot-a"));
    auto home = std::make_unique<OrvoHome>(world.inputs(), world.environment());
    const auto epoch = home->state()->session.accountEpoch;
    OrvoHomeReceiver &receiver = *home;

    receiver.setInputs(world.inputs());
    EXPECT_EQ(home->state()->session.accountEpoch, epoch); // the same session changes nothing
    receiver.setInputs(world.inputs(QStringLiteral("token-2")));
    EXPECT_EQ(home->state()->inputs().accessToken, QStringLiteral("token-2"));
    EXPECT_NE(home->state()->session.accountEpoch, epoch);
    const SessionGuard guard = home->state()->captureSessionGuard();
    EXPECT_TRUE(guard());
    receiver.setInputs(world.inputs(QStringLiteral("token-3")));
    EXPECT_FALSE(guard()); // what ran under the older token is dropped
}

// Notices of the home's background work (a failed mark-read, a folder not on this computer)
// appear over the window instead of going nowhere.
TEST(OrvoHomeTest, TheStatesTransientNoticesAreShownOverTheWindow)
{
    test::HomeWorld world;
    world.addBot(QStringLiteral("bot-a"));
    auto home = std::make_unique<OrvoHome>(world.inputs(), world.environment());
    home->resize(1000, 700);
    home->show();
    emit home->state()->transientNoticeShown(
        QStringLiteral("Could not mark this conversation as read."));
    auto *notice = home->findChild<QLabel *>(QStringLiteral("transient-notice"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), QStringLiteral("Could not mark this conversation as read."));
}

} // namespace
} // namespace orvo
