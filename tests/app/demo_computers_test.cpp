// The computer button through the window against the demo control plane: Atlas's stopped
// computer starts and comes up, and Nova's ready desktop opens the live desktop and closes again.
#include "demo_app_host.h"

#include "ui/home/home_state.h"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

QWidget *demoDesktopViewer()
{
    return test::shownTopLevel(QStringLiteral("desktop-viewer"));
}

TEST(DemoComputers, AtlasStartsAndNovasDesktopOpens)
{
    test::DemoAppService service(QStringLiteral("e2e-demo-password"));
    auto host = std::make_unique<test::DemoAppHost>();
    ASSERT_NO_FATAL_FAILURE(host->start());
    ASSERT_NO_FATAL_FAILURE(host->signIn(service.credentials));
    OrvoHome *home = host->home();
    ASSERT_TRUE(home);
    OrvoHomeState &state = *home->state();

    // Atlas's computer is stopped: the header's button starts it, and its desktop comes up after
    // a few polls.
    ASSERT_NO_FATAL_FAILURE(host->clickBotRow(QStringLiteral("atlas")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            return state.selection.selectedBotId == QStringLiteral("atlas") &&
                   state.computers.computers.value(QStringLiteral("atlas")).state ==
                       QStringLiteral("stopped");
        },
        20000));
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("workspace-action-computer")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return state.computers.computers.value(QStringLiteral("atlas")).desktopAvailable(); },
        30000));
    EXPECT_EQ(service.server.requestsTo("POST", "/v1/computers/atlas/start").size(), 1);
    EXPECT_GE(service.server.requestsTo("GET", "/v1/computers/atlas").size(), 3);

    // Nova's desktop is ready: the button opens the viewer, which holds the mark until it closes.
    ASSERT_NO_FATAL_FAILURE(host->clickBotRow(QStringLiteral("nova")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return state.selection.selectedBotId == QStringLiteral("nova"); }, 20000));
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("workspace-action-computer")));
    QWidget *viewer = nullptr;
    ASSERT_TRUE(test::processEventsUntil([&] { return (viewer = demoDesktopViewer()); }, 20000));
    EXPECT_EQ(viewer->accessibleName(), QStringLiteral("Live desktop"));
    EXPECT_TRUE(state.computers.computerActions.contains(QStringLiteral("nova")));
    EXPECT_EQ(service.server.requestsTo("POST", "/v1/computers/nova/desktop-session").size(), 1);
    auto *done = viewer->findChild<QPushButton *>(QStringLiteral("desktop-viewer-done"));
    ASSERT_TRUE(done);
    QTest::mouseClick(done, Qt::LeftButton);
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return !state.computers.computerActions.contains(QStringLiteral("nova")); }));
    EXPECT_FALSE(demoDesktopViewer());
    host.reset();
    test::demoAppSettle();
}

} // namespace
} // namespace orvo
