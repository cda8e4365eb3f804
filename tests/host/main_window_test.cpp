/*
 * Checks the host's main window: its sizes, what setUp puts in place, which window full screen
 * goes to, and what callers get once the window is destroyed. The bridge tests act as the app
 * would, sending a method name over a channel of the messenger and reading the MethodResult. A
 * HostContext ties the messenger, the plugin registry and the window together and is passed to
 * setUp before a bridge is used. Tests that call setUp first require the private calendar store.
 */
#include "main_window.h"

#include "main.h"
#include "plugin_registration.h"

#include "platform/host_channels.h"

#include "support/async.h"
#include "support/host_calls.h"
#include "support/private_calendar_store.h"

#include <QTest>

#include <gtest/gtest.h>


namespace orvo::host {
namespace {

using orvo::test::processEventsUntil;

MethodResult callHost(HostMessenger &messenger, const char *channel, const char *method)
{
    return orvo::test::callHostAndWait(messenger, QString::fromLatin1(channel),
                                       QString::fromLatin1(method));
}

// Members are destroyed in reverse order, so the window goes while the messenger and the registry
// still exist. The context comes last because it stores the addresses of the other three.
struct Host {
    HostMessenger messenger;
    PluginRegistry plugins;
    MainWindow window;
    HostContext context{&window, &messenger, &plugins};
};

TEST(MainWindow, OpensAt1280By800AndKeepsAtLeast800By600)
{
    MainWindow window;
    EXPECT_EQ(window.size(), QSize(1280, 800));
    window.show();
    window.resize(500, 400);
    EXPECT_EQ(window.size(), QSize(800, 600));
}

TEST(MainWindow, SetUpRegistersThePluginsAndMakesTheBridgesBeforeTheWindowShows)
{
    // The calendar bridge reaches the store on the session bus: ours, never the user's.
    ORVO_REQUIRE_PRIVATE_CALENDAR_STORE();
    Host host;
    EXPECT_EQ(host.window.presentationBridge(), nullptr);
    host.window.setUp(host.context, QStringLiteral(ORVO_HOST_MODULE_DIR));
    EXPECT_FALSE(host.window.isVisible());
    EXPECT_EQ(host.plugins.names().size(), 14);
    ASSERT_NE(host.window.updaterBridge(), nullptr);
    ASSERT_NE(host.window.calendarBridge(), nullptr);
    ASSERT_NE(host.window.presentationBridge(), nullptr);
    const MethodResult access = callHost(host.messenger, kMacCalendarChannel, "requestAccess");
    ASSERT_TRUE(access.isSuccess()) << access.message.toStdString();
    EXPECT_EQ(access.value.toString(), QStringLiteral("fullAccess"));
    EXPECT_EQ(callHost(host.messenger, "dev.orvo/updater", "capabilities").value.toMap().value(
                  QStringLiteral("supported")),
              QVariant(true));
}

TEST(MainWindow, TheBridgeTakesThePresenterWindowElseTheMainWindow)
{
    ORVO_REQUIRE_PRIVATE_CALENDAR_STORE();
    Host host;
    host.window.setUp(host.context);
    host.window.show();
    QWidget presenter;
    presenter.resize(400, 300);
    presenter.show();
    // Set after setUp has run: the bridge has to look at the context when a call comes, instead of
    // keeping the window it found at set-up.
    host.context.presentationWindow = &presenter;

    const MethodResult entered = callHost(host.messenger, kPresentationChannel, "enterFullScreen");
    EXPECT_EQ(entered.value, QVariant(true));
    EXPECT_TRUE(presenter.isFullScreen());
    EXPECT_FALSE(host.window.isFullScreen());
    const MethodResult exited = callHost(host.messenger, kPresentationChannel, "exitFullScreen");
    EXPECT_EQ(exited.value, QVariant(true));
    // The exit is answered before its transition has ended, so the window state is read once the
    // flags are back to their defaults.
    ASSERT_TRUE(processEventsUntil(
        [&] { return host.window.presentationBridge()->flags() == PresentationBridge::Flags{}; }));
    EXPECT_FALSE(presenter.isFullScreen());

    host.context.presentationWindow = nullptr;
    EXPECT_EQ(callHost(host.messenger, kPresentationChannel, "enterFullScreen").value,
              QVariant(true));
    EXPECT_TRUE(host.window.isFullScreen());
}

TEST(MainWindow, TheBridgesStayAnsweringAfterTheWindowIsGone)
{
    ORVO_REQUIRE_PRIVATE_CALENDAR_STORE();
    HostMessenger messenger;
    PluginRegistry plugins;
    {
        // The window and the context live in this block alone, while the messenger outlives them
        // and still has to answer.
        MainWindow window;
        HostContext context{&window, &messenger, &plugins};
        window.setUp(context, QStringLiteral(ORVO_HOST_MODULE_DIR));
    }
    const MethodResult result = callHost(messenger, kPresentationChannel, "enterFullScreen");
    ASSERT_TRUE(result.isError());
    EXPECT_EQ(result.code, QStringLiteral("unavailable"));
    EXPECT_EQ(result.message, QStringLiteral("Full screen is unavailable."));
    const MethodResult calendars = callHost(messenger, kMacCalendarChannel, "calendars");
    EXPECT_EQ(calendars.code, QStringLiteral("unavailable"));
    EXPECT_EQ(calendars.message, QStringLiteral("Calendar access is unavailable."));
}

} // namespace
} // namespace orvo::host
