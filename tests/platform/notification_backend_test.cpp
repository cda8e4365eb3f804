/*
 * Runs FreedesktopNotifications against a fake org.freedesktop.Notifications service on a real
 * D-Bus session bus. Apart from the test where no service answers, the fake goes on the bus first,
 * then the backend is initialised and posts under the application's own integer ids. The service
 * gives out ids of its own, so the tests cross between the two: signals are raised with service
 * ids, and the backend has to report the application's. Only one owner can hold the service name
 * at a time, so a fake must be gone before the next one starts.
 */
#include "platform/notification_backend.h"
#include "support/async.h"
#include "support/fake_notification_service.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::FakeNotificationService;

class NotificationBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp() also keeps the test body from running, so the bodies can rely on a
        // bus.
        if (!FakeNotificationService::sessionBusAvailable())
            GTEST_SKIP()
                << "There is no D-Bus session bus (scripts/test runs the tests inside one).";
    }

    // The service, registered; fails the test when the name cannot be taken.
    std::unique_ptr<FakeNotificationService>
    startService(QStringList capabilities = {QStringLiteral("body"), QStringLiteral("body-markup"),
                                             QStringLiteral("actions")})
    {
        auto service = std::make_unique<FakeNotificationService>(std::move(capabilities));
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is only
        // recorded here and the caller goes on with the unregistered service.
        EXPECT_TRUE(service->isRegistered())
            << "org.freedesktop.Notifications is taken on this bus";
        return service;
    }
};

TEST_F(NotificationBackendTest, InitialisationFailsWhenNoServiceAnswers)
{
    {
        // The block ends the probe before the backend starts. Were it still registered,
        // initialize() would find a service and the expected error would not come.
        FakeNotificationService probe;
        if (!probe.isRegistered())
            GTEST_SKIP() << "A real notification service owns the name on this bus.";
    }
    FreedesktopNotifications backend;
    EXPECT_THROW(test::await(backend.initialize()), NotificationError);
}

TEST_F(NotificationBackendTest, PostsWithTheServicesIdsAndEscapesBodiesOnlyWhereMarkupIsRead)
{
    struct Case {
        const char *name;
        QStringList capabilities;
        QString sentBody;
    };
    const QString body = QStringLiteral("Re: <b>bold</b> & <a href=\"https://x.invalid\">link</a>");
    // The body-markup capability decides. A service that reads markup gets the special characters
    // as entities, so that the text shows as written; one that does not would display the entities
    // themselves, so it gets the body unchanged.
    const Case cases[] = {
        {"markup",
         {QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")},
         QStringLiteral("Re: &lt;b&gt;bold&lt;/b&gt; &amp; &lt;a "
                        "href=&quot;https://x.invalid&quot;&gt;link&lt;/a&gt;")},
        {"plain text", {QStringLiteral("body"), QStringLiteral("actions")}, body},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the backend, the service is destroyed after it at the end of each pass,
        // which frees the name for the next case.
        auto service = startService(c.capabilities);
        FreedesktopNotifications backend;
        test::await(backend.initialize());
        test::await(backend.post(7, QStringLiteral("New <reply>"), body, true));
        test::await(backend.post(8, QStringLiteral("Mail"), QStringLiteral("plain"), false));
        const auto posted = service->posted();
        ASSERT_EQ(posted.size(), 2);
        EXPECT_EQ(posted[0].appName, QStringLiteral("Orvo"));
        // In the notification protocol 0 asks for a new notification instead of replacing a shown
        // one.
        EXPECT_EQ(posted[0].replacesId, 0u);
        EXPECT_EQ(posted[0].summary, QStringLiteral("New <reply>"));
        EXPECT_EQ(posted[0].body, c.sentBody);
        // The protocol's action list is flat, key followed by label. The key "default" stands for
        // activating the notification itself.
        EXPECT_EQ(posted[0].actions,
                  (QStringList{QStringLiteral("default"), QStringLiteral("Open")}));
        EXPECT_TRUE(posted[1].actions.isEmpty());
    }
}

TEST_F(NotificationBackendTest, ReportsTheDefaultActionUnderThePostedIdOnlyFromTheService)
{
    auto service = startService();
    FreedesktopNotifications backend;
    QSignalSpy activated(&backend, &NotificationBackend::activated);
    test::await(backend.initialize());
    test::await(backend.post(41, QStringLiteral("A"), QStringLiteral("a"), true));
    test::await(backend.post(42, QStringLiteral("B"), QStringLiteral("b"), true));
    const uint first = service->posted()[0].id;
    const uint second = service->posted()[1].id;

    // Another client on the bus sending the same signal is not the notification service.
    QDBusMessage spoofed = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    // The forged signal carries the valid service id of post 42, so only its sender gives it away.
    // If it were accepted, 42 would turn up in the spy.
    spoofed << second << QStringLiteral("default");
    // A connection of its own has its own unique bus name, so the sender differs from the owner of
    // the service name.
    auto intruder = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                  QStringLiteral("orvo-test-intruder"));
    ASSERT_TRUE(intruder.send(spoofed));
    // Two signals from the right sender that must still be ignored: a known id with another action
    // key, and an id that belongs to no post.
    service->invokeAction(first, QStringLiteral("other-action"));
    service->invokeAction(9999);
    service->invokeAction(first);

    ASSERT_TRUE(test::processEventsUntil([&] { return activated.count() >= 1; }));
    // Let any late delivery of the ignored signals arrive before counting.
    service->invokeAction(first);
    ASSERT_TRUE(test::processEventsUntil([&] { return activated.count() >= 2; }));
    QDBusConnection::disconnectFromBus(QStringLiteral("orvo-test-intruder"));
    EXPECT_EQ(activated.count(), 2);
    EXPECT_EQ(activated[0][0].toInt(), 41);
    EXPECT_EQ(activated[1][0].toInt(), 41);
}

TEST_F(NotificationBackendTest, CancelAllClosesWhatIsStillShown)
{
    auto service = startService();
    FreedesktopNotifications backend;
    test::await(backend.initialize());
    for (int id = 1; id <= 3; ++id)
        test::await(backend.post(id, QStringLiteral("T"), QStringLiteral("b"), false));
    const auto posted = service->posted();
    service->closeFromDesktop(posted[1].id);
    // A closing signal is followed by one more round trip, so it has arrived once that is answered.
    test::await(backend.post(4, QStringLiteral("T"), QStringLiteral("b"), false));
    test::await(backend.cancelAll());
    // Posts 1, 3 and 4, in the order they were posted. Post 2 was closed from the desktop, so the
    // backend has already dropped it.
    EXPECT_EQ(service->closedByClient(),
              (QList<uint>{posted[0].id, posted[2].id, service->posted()[3].id}));

    // The first call left nothing to close, so the count stays at 3.
    test::await(backend.cancelAll());
    EXPECT_EQ(service->closedByClient().size(), 3);
}

TEST_F(NotificationBackendTest, AnInvalidAnswerFailsThePost)
{
    auto service = startService();
    FreedesktopNotifications backend;
    test::await(backend.initialize());
    // Answers are turned off only after initialize() has succeeded, so the error can come from the
    // post alone.
    service->setAnswering(false);
    EXPECT_THROW(test::await(backend.post(1, QStringLiteral("T"), QStringLiteral("b"), true)),
                 NotificationError);
}

} // namespace
} // namespace orvo
