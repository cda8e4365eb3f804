/*
 * Checks a notification front end placed over a backend: it numbers notifications, keeps the
 * action given with one, and runs that action when the backend reports its id as activated. Most
 * cases use an in-memory backend, where a test sets failure flags, reads the recorded posts and
 * fires activations by hand; the last case goes over D-Bus to a fake desktop service. The front
 * end has to be initialised before a post can reach the backend, and its store of actions is
 * bounded.
 */
#include "platform/notification_backend.h"
#include "services/notifications/orvo_notifications.h"
#include "support/async.h"
#include "support/fake_notification_service.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// A backend in memory: records posts and lets the test activate a posted id.
class RecordingBackend final : public NotificationBackend {
public:
    struct Post {
        int id;
        QString title;
        QString body;
        bool tappable;
    };

    bool failInitialize = false;
    bool failPost = false;
    QList<Post> posts;
    int cancelCalls = 0;

    // As a coroutine it keeps the exception in its task and rethrows it where the caller awaits. A
    // test has to set the flag before that call.
    QCoro::Task<> initialize() override
    {
        if (failInitialize)
            throw NotificationError();
        co_return;
    }
    QCoro::Task<> post(int id, QString title, QString body, bool tappable) override
    {
        // The check comes before the append, so a failed post leaves no entry and posts holds
        // successful ones only.
        if (failPost)
            throw NotificationError();
        posts.append(Post{id, title, body, tappable});
        co_return;
    }
    QCoro::Task<> cancelAll() override
    {
        ++cancelCalls;
        co_return;
    }
    // The id need not be in posts: the failed-post case taps id 1, which was never recorded.
    void tap(int id) { emit activated(id); }
};

class OrvoNotificationsTest : public ::testing::Test {
protected:
    // Has to stay above notifications: members are initialised in order of declaration, and the
    // next one reads this pointer.
    std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
    OrvoNotifications notifications{backend};
};

TEST_F(OrvoNotificationsTest, TheOldestOfMoreThan256ActionsIsForgottenAndAnActionRunsOnce)
{
    test::await(notifications.initialize());
    // One slot more than the 257 notifications, so that the 1-based n can index it directly; slot
    // 0 stays unused.
    std::vector<int> runs(258, 0);
    for (int n = 1; n <= 257; ++n)
        test::await(notifications.show(QStringLiteral("T"), QStringLiteral("B"),
                                       [&runs, n] { ++runs[n]; }));
    ASSERT_EQ(backend->posts.size(), 257);
    // All 257 posts reach the backend, but storing the last action pushes out that of the first.
    EXPECT_EQ(notifications.storedActionCount(), 256);

    const int firstId = backend->posts.first().id;
    const int lastId = backend->posts.last().id;
    backend->tap(firstId);
    EXPECT_EQ(runs[1], 0);
    backend->tap(lastId);
    // The first tap used the action up, so the second finds none and the count stays at 1.
    backend->tap(lastId);
    EXPECT_EQ(runs[257], 1);
    // The second notification is now the oldest with an action, which shows that just one was
    // dropped.
    backend->tap(backend->posts[1].id);
    EXPECT_EQ(runs[2], 1);
}

TEST_F(OrvoNotificationsTest, ShowBeforeInitialisationDoesNothingAndUsesNoId)
{
    bool ran = false;
    test::await(
        notifications.show(QStringLiteral("Early"), QStringLiteral("B"), [&ran] { ran = true; }));
    EXPECT_TRUE(backend->posts.isEmpty());
    EXPECT_EQ(notifications.storedActionCount(), 0);

    test::await(notifications.initialize());
    test::await(notifications.show(QStringLiteral("First"), QStringLiteral("B")));
    test::await(notifications.show(QStringLiteral("Second"), QStringLiteral("B")));
    ASSERT_EQ(backend->posts.size(), 2);
    // Numbering starts at 1 here, so the call made before initialisation took no id.
    EXPECT_EQ(backend->posts[0].id, 1);
    EXPECT_EQ(backend->posts[1].id, 2);
    // No action was passed, so the backend is told that a tap has no use.
    EXPECT_FALSE(backend->posts[0].tappable);
    EXPECT_FALSE(ran);
}

TEST_F(OrvoNotificationsTest, AfterAFailedInitialisationEveryCallDoesNothing)
{
    backend->failInitialize = true;
    // The await returns normally although the backend throws; the failure shows only in
    // isAvailable().
    test::await(notifications.initialize());
    EXPECT_FALSE(notifications.isAvailable());
    test::await(notifications.show(QStringLiteral("T"), QStringLiteral("B"), [] {}));
    test::await(notifications.clear());
    EXPECT_TRUE(backend->posts.isEmpty());
    EXPECT_EQ(backend->cancelCalls, 0);
    EXPECT_EQ(notifications.storedActionCount(), 0);
}

TEST_F(OrvoNotificationsTest, ClearForgetsActionsAndCancelsShownNotifications)
{
    test::await(notifications.initialize());
    bool ran = false;
    test::await(
        notifications.show(QStringLiteral("T"), QStringLiteral("B"), [&ran] { ran = true; }));
    test::await(notifications.clear());
    EXPECT_EQ(backend->cancelCalls, 1);
    // The recording backend keeps its entry after cancelAll(), so the id can still be tapped; the
    // action is what is gone.
    backend->tap(backend->posts.first().id);
    EXPECT_FALSE(ran);
}

// A reason is logged once per process, so this is the only test whose posts fail.
TEST_F(OrvoNotificationsTest, AFailedPostKeepsItsActionNeverFailsAndIsLoggedOnce)
{
    test::await(notifications.initialize());
    const test::LogCapture log;
    backend->failPost = true;
    bool ran = false;
    EXPECT_NO_THROW(test::await(
        notifications.show(QStringLiteral("T"), QStringLiteral("B"), [&ran] { ran = true; })));
    EXPECT_NO_THROW(test::await(notifications.show(QStringLiteral("Again"), QStringLiteral("B"))));
    // Both posts failed, but only the first call brought an action.
    EXPECT_EQ(notifications.storedActionCount(), 1);
    // The id is written out because posts is empty at this point.
    backend->tap(1);
    EXPECT_TRUE(ran);

    backend->failPost = false;
    test::await(notifications.show(QStringLiteral("Later"), QStringLiteral("B")));
    ASSERT_EQ(backend->posts.size(), 1);
    EXPECT_EQ(backend->posts[0].title, QStringLiteral("Later"));
    // The two failed posts used up ids 1 and 2.
    EXPECT_EQ(backend->posts[0].id, 3);
    EXPECT_EQ(log.lines(), (QStringList{"warning: Ignored a failure while posting a notification: "
                                        "The system notification service is not available."}));
}

TEST_F(OrvoNotificationsTest, AnActionThatShowsAnotherNotificationRunsOnce)
{
    test::await(notifications.initialize());
    int runs = 0;
    test::await(notifications.show(QStringLiteral("T"), QStringLiteral("B"), [&] {
        ++runs;
        // The task is not awaited. QCoro starts a task at once and this backend never suspends, so
        // the post is made within the call.
        notifications.show(QStringLiteral("Again"), QStringLiteral("B"));
        // Taps the id whose action is running. The count stays at 1 only if the action leaves the
        // store before it is called; otherwise this would recurse.
        backend->tap(1);
    }));
    backend->tap(1);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(backend->posts.size(), 2);
}

TEST(OrvoNotificationsOverDBus, ATapOnTheDesktopRunsTheActionOfThatNotification)
{
    if (!test::FakeNotificationService::sessionBusAvailable())
        GTEST_SKIP() << "There is no D-Bus session bus (scripts/test runs the tests inside one).";
    test::FakeNotificationService service;
    ASSERT_TRUE(service.isRegistered()) << "org.freedesktop.Notifications is taken on this bus";
    OrvoNotifications notifications(std::make_shared<FreedesktopNotifications>());
    test::await(notifications.initialize());
    ASSERT_TRUE(notifications.isAvailable());

    QStringList opened;
    test::await(notifications.show(QStringLiteral("Orvo needs you"),
                                   QStringLiteral("Open Orvo to review new questions and alerts."),
                                   [&opened] { opened << QStringLiteral("inbox"); }));
    test::await(notifications.show(QStringLiteral("Ada"), QStringLiteral("<i>hi</i>"),
                                   [&opened] { opened << QStringLiteral("chat"); }));
    ASSERT_EQ(service.posted().size(), 2);
    // Notification bodies may carry markup, so the angle brackets must arrive escaped to be shown
    // as typed.
    EXPECT_EQ(service.posted()[1].body, QStringLiteral("&lt;i&gt;hi&lt;/i&gt;"));

    service.invokeAction(service.posted()[0].id);
    // The activation comes back over the bus, so the event loop has to run before the action can.
    ASSERT_TRUE(test::processEventsUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{QStringLiteral("inbox")});

    test::await(notifications.clear());
    EXPECT_EQ(service.closedByClient().size(), 2);
}

} // namespace
} // namespace orvo
