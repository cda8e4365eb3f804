/*
 * Drives a controller through a real method channel bridge and a real preferences file, while a
 * fake host plays the calendar side and a fake gateway plays the server. The tests follow one
 * share through its life: access, start, stop, account reset and a removal that has to be
 * repeated. The preferences carry the share list and the pending removal from one call to the
 * next, and the gateway's log gives the order in which the server was told things. Pushes run on
 * after the awaited call returns, so tests that look at them settle the event loop first.
 */
#include "services/calendar/mac_calendar_controller.h"

#include "core/clock.h"
#include "services/calendar/mac_calendar_sync.h"
#include "support/async.h"
#include "support/fake_mac_calendar_gateway.h"
#include "support/fake_mac_calendar_host.h"
#include "support/temp_dir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace orvo {
namespace {

const QString kControllerAccount = QStringLiteral("https://orvo.example|alice");

// Everything the controller uses is declared before it and so destroyed after it. Only the notices
// go earlier, which is why the destructor body has to dispose of the controller while they still
// exist.
class MacCalendarControllerTest : public ::testing::Test {
protected:
    MacCalendarControllerTest()
    {
        host.grant({test::macCalendarMap("work", "Work", true)});
        gateway->status.connected = true;
        gateway->status.calendarIds = {"work"};
        controller.setGateway(gateway);
        controller.setPrefs(prefs);
        controller.setClock(clock);
        // The gateway log is copied at the moment of each signal, so a test can tell what the
        // server had heard before listeners were told.
        QObject::connect(&controller, &MacCalendarController::changed, [this] {
            notices << Notice{controller.status(), controller.needsAccess(), gateway->log};
        });
    }
    ~MacCalendarControllerTest() override { controller.dispose(); }

    // The first round of events lets queued work begin, since a sync that has not started yet
    // would look idle. The last one delivers what the finished work has queued. A controller
    // without a sync counts as settled.
    void settle()
    {
        QCoreApplication::processEvents();
        test::processEventsUntil([this] {
            const auto &sync = controller.sync();
            return !sync || (!sync->pushing() && !sync->applying());
        });
        QCoreApplication::processEvents();
    }

    struct Notice {
        std::optional<MacCalendarStatus> status;
        bool needsAccess = false;
        QStringList serverCalls; // what the server had been told by then
    };

    test::ScopedAppDirectories directories;
    ManualClock clock;
    HostMessenger messenger;
    test::FakeMacCalendarHost host{messenger};
    std::shared_ptr<test::FakeMacCalendarGateway> gateway =
        std::make_shared<test::FakeMacCalendarGateway>();
    std::shared_ptr<FileMacCalendarPrefs> prefs = std::make_shared<FileMacCalendarPrefs>(kControllerAccount);
    MacCalendarController controller{std::make_shared<MethodChannelMacCalendarBridge>(&messenger)};
    QList<Notice> notices;
};

TEST_F(MacCalendarControllerTest, AccessIsNeededOnlyWhenTheAccountSharesWhileDenied)
{
    host.answerValue("authorizationStatus", "denied");
    test::await(controller.startSharing());
    EXPECT_FALSE(controller.needsAccess()); // never shared

    // No stored list means the account does not share, so the same denial is of no interest above
    // but has to be shown from here on.
    test::await(prefs->setSharedCalendarIds(QStringList{}));
    test::await(controller.startSharing());
    EXPECT_TRUE(controller.needsAccess()); // an empty list shares too
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_TRUE(notices.last().needsAccess);

    // Without a host that serves the channel, sharing stays off and nothing is asked.
    {
        // No fake host is attached to this messenger, so calls on the channel find nobody to
        // answer them.
        HostMessenger bare;
        MacCalendarController hostless(std::make_shared<MethodChannelMacCalendarBridge>(&bare));
        hostless.setGateway(gateway);
        hostless.setPrefs(prefs);
        test::await(hostless.startSharing());
        EXPECT_FALSE(hostless.needsAccess());
        EXPECT_FALSE(hostless.sync()->running());
    }
    // Both controllers use this one gateway, so the empty log covers the denied starts and the
    // hostless one alike.
    EXPECT_TRUE(gateway->log.isEmpty());
}

TEST_F(MacCalendarControllerTest, RestoringAccessThatStaysDeniedMarksIt)
{
    // An undetermined status makes the controller ask once. The refusal is marked although no list
    // is stored, unlike in startSharing, which reports a need only for an account that shares.
    host.answerValue("authorizationStatus", "notDetermined");
    host.answerValue("requestAccess", "denied");
    EXPECT_EQ(test::await(controller.restoreAccess()), QStringLiteral("denied"));
    EXPECT_TRUE(controller.needsAccess());
    EXPECT_EQ(host.count("requestAccess"), 1);

    host.answerValue("authorizationStatus", "fullAccess");
    test::await(prefs->setSharedCalendarIds(QStringList{"work"}));
    EXPECT_EQ(test::await(controller.restoreAccess()), QStringLiteral("fullAccess"));
    EXPECT_FALSE(controller.needsAccess());
    EXPECT_TRUE(controller.sync()->running());
    // Access was already granted this time, so the count stays at the one request made earlier.
    EXPECT_EQ(host.count("requestAccess"), 1);
}

TEST_F(MacCalendarControllerTest, SharingStartsASyncWhoseStatusIsKept)
{
    test::await(controller.share(QStringList{"work"}));
    settle();
    EXPECT_EQ(test::await(controller.sharedCalendarIds()), QStringList{"work"});
    ASSERT_TRUE(controller.status());
    EXPECT_TRUE(controller.status()->connected);
    EXPECT_TRUE(controller.sync()->running());
    EXPECT_EQ(gateway->pushes.size(), 1);

    // A reset forgets the share's status and the sync; started again when asked.
    const auto previous = controller.sync();
    controller.resetForAccount(false);
    EXPECT_FALSE(controller.status());
    EXPECT_FALSE(previous->running());
    EXPECT_FALSE(controller.sync());
    // The reset leaves the stored list alone, so the account still shares and a new sync can
    // start. It starts asynchronously, hence the wait.
    controller.resetForAccount(true);
    EXPECT_TRUE(test::processEventsUntil(
        [this] { return controller.sync() && controller.sync()->running(); }));
}

TEST_F(MacCalendarControllerTest, StoppingTellsListenersBeforeTheServer)
{
    test::await(controller.share(QStringList{"work"}));
    settle();
    // Drops the notices of sharing itself, so that the one counted below comes from stopping.
    notices.clear();
    test::await(controller.stopSharing());
    ASSERT_EQ(notices.size(), 1);
    EXPECT_FALSE(notices[0].status);
    EXPECT_FALSE(notices[0].needsAccess);
    EXPECT_FALSE(notices[0].serverCalls.contains("remove"));
    EXPECT_EQ(gateway->log.last(), "remove");
    // The entry is gone rather than empty, because an empty list would still count as sharing.
    EXPECT_EQ(test::await(controller.sharedCalendarIds()), std::nullopt);
    EXPECT_FALSE(test::await(prefs->removalPending()));
}

TEST_F(MacCalendarControllerTest, AFailedRemovalIsSentAgainAtTheNextStart)
{
    test::await(controller.share(QStringList{"work"}));
    settle();
    // The first failure meets stopSharing and the second the next startSharing, so the removal
    // sent by the later share is the first to succeed.
    gateway->failingRemovals = 2;
    EXPECT_THROW(test::await(controller.stopSharing()), ControlPlaneException);
    EXPECT_FALSE(controller.status()); // the local share is gone all the same
    EXPECT_TRUE(test::await(prefs->removalPending()));

    gateway->log.clear();
    // Unlike stopSharing, this call does not pass the failure on to its caller. The attempt shows
    // in the log, and no push follows because the list is already gone.
    test::await(controller.startSharing()); // fails again: still pending
    EXPECT_EQ(gateway->log, QStringList{"remove"});
    EXPECT_TRUE(test::await(prefs->removalPending()));

    // Shared again meanwhile: the old share goes before the new one is pushed.
    gateway->log.clear();
    test::await(controller.share(QStringList{"work"}));
    settle();
    // In the other order the late removal would take away the share that had just been pushed.
    EXPECT_EQ(gateway->log.mid(0, 2), (QStringList{"remove", "push"}));
    EXPECT_FALSE(test::await(prefs->removalPending()));

    gateway->log.clear();
    // Once a removal has succeeded the mark is cleared, so a further start does not repeat it and
    // cannot remove the live share.
    test::await(controller.startSharing());
    EXPECT_FALSE(gateway->log.contains("remove"));
}

} // namespace
} // namespace orvo
