/*
 * Runs a whole home window against a scripted server and follows one storage report from the HTTP
 * reply to the banner, the account menu and the names a screen reader gets. The reply is scripted
 * before the home is built, because the home sends its requests without being asked by the test.
 * After that the test only processes events and waits for visible results. The last step advances
 * the world's clock and expects one more request.
 */
#include "../home_fixture.h"

#include "ui/home/frame/account_footer.h"
#include "ui/home/orvo_home.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QMenu>
#include <QTest>

namespace orvo {
namespace {

// A home against the fake control plane, whose storage report fills the banner and the menu.
TEST(HomeStorageTest, TheServersReportReachesTheBannerAndTheAccountMenuEveryMinute)
{
    test::HomeWorld world;
    test::FakeControlPlane server;
    test::answerHomeStartUp(server, /*agentRuns=*/false);
    server.reply(
        "GET", "/v1/account/storage",
        test::ScriptedReply::json(200, R"({"storage":{"limit_label":"10 GB","used_label":"8.6 GB",)"
                                       R"("percent":86,"level":"warning","enforced":true}})"));
    // Counts afresh on each call, so the wait at the end sees requests that arrive while events
    // are processed.
    const auto storageRequests = [&] {
        int n = 0;
        for (const test::RecordedRequest &request : server.requests())
            n += request.path == "/v1/account/storage" ? 1 : 0;
        return n;
    };
    OrvoHomeInputs inputs = world.inputs();
    inputs.settings = ControlPlaneSettings{server.baseUrl(), QString::fromUtf8(server.caPem())};
    OrvoHomeEnvironment environment = world.environment();
    environment.gatewayFactory = {};
    environment.controllers.timeZoneReporter = [](DeviceTimeZoneReporter::Config config) {
        // The reader finishes at once without a value, so the zone of the machine running the test
        // plays no part. It captures nothing, so the coroutine depends on no captured state.
        config.reader = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        return std::make_unique<DeviceTimeZoneReporter>(std::move(config));
    };
    OrvoHome home(inputs, std::move(environment));
    home.resize(1280, 800);
    home.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&home));

    // Several HTTPS calls under the sanitizers on a busy machine.
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // Looked up again on each pass and checked for null, as the banner need not exist
            // before the report has arrived.
            auto *banner = home.findChild<QWidget *>(QStringLiteral("storage-banner"));
            return banner && banner->isVisible();
        },
        30'000));
    EXPECT_EQ(home.findChild<QLabel *>(QStringLiteral("storage-banner-message"))->text(),
              QStringLiteral("Storage is 86% full (8.6 GB of 10 GB)."));
    for (const test::RecordedRequest &request : server.requests()) {
        if (request.path == "/v1/account/storage") {
            EXPECT_EQ(request.header("authorization"), QByteArray("Bearer token-1"));
        }
    }
    auto *footer = home.findChild<OrvoAccountFooter *>(QStringLiteral("persistent-account-footer"));
    ASSERT_TRUE(footer);
    footer->click();
    ASSERT_TRUE(footer->menu());
    EXPECT_EQ(
        footer->menu()->findChild<QLabel *>(QStringLiteral("account-menu-storage-label"))->text(),
        QStringLiteral("8.6 GB of 10 GB"));
    // The menu's drawn lines (who is signed in, the storage line) are items a screen reader
    // names, not blank entries.
    QStringList itemNames;
    if (QAccessibleInterface *menu = QAccessible::queryAccessibleInterface(footer->menu())) {
        for (int index = 0; index < menu->childCount(); ++index) {
            // Separators are left out because a divider has nothing to read, while the check below
            // rejects an empty name.
            if (menu->child(index)->role() != QAccessible::Separator)
                itemNames << menu->child(index)->text(QAccessible::Name);
        }
    }
    EXPECT_TRUE(itemNames.contains(QStringLiteral("8.6 GB of 10 GB")))
        << itemNames.join(u'|').toStdString();
    EXPECT_FALSE(itemNames.contains(QString())) << itemNames.join(u'|').toStdString();
    footer->menu()->close();

    // Taken before the clock moves. The wait asks for exactly one more request, so a burst of two
    // between passes would not satisfy it.
    const int before = storageRequests();
    world.clock.advance(OrvoHomeState::kStorageMillis);
    EXPECT_TRUE(test::processEventsUntil([&] { return storageRequests() == before + 1; }, 30'000));
}

} // namespace
} // namespace orvo
