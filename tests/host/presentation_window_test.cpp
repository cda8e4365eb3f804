/*
 * Checks WidgetPresentationWindow, which turns state changes of a real widget into will and did
 * notifications, first alone and then under a PresentationBridge. The widget is looked up through
 * a function, so a test can swap or destroy it while the presentation window lives on.
 * Notifications come on later turns of the event loop, so the tests wait on the count of what was
 * seen or on the bridge's flags before comparing.
 */
#include "presentation_window.h"

#include "presentation_bridge.h"

#include "platform/host_channels.h"

#include "support/async.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace orvo::host {
namespace {

using orvo::test::processEventsUntil;
using T = FullScreenTransition;

// Records transitions in seen. Both lambdas keep the this pointer, so an object must stay where it
// was built; the widget is declared before the window that asks for it.
struct WatchedWindow {
    std::unique_ptr<QWidget> widget = std::make_unique<QWidget>();
    std::vector<T> seen;
    WidgetPresentationWindow window{[this]() -> QWidget * { return widget.get(); }};

    WatchedWindow()
    {
        widget->resize(640, 480);
        widget->show();
        window.setObserver([this](T transition) { seen.push_back(transition); });
    }
};

TEST(WidgetPresentationWindow, OwnTogglesAndOutsideChangesBothReportWillThenDid)
{
    WatchedWindow watched;
    watched.window.toggle();
    EXPECT_TRUE(watched.widget->isFullScreen());
    // Reported on later turns, like the notifications the bridge was made for.
    EXPECT_TRUE(watched.seen.empty());
    ASSERT_TRUE(processEventsUntil([&] { return watched.seen.size() == 2; }));
    EXPECT_EQ(watched.seen, (std::vector<T>{T::willEnter, T::didEnter}));

    // The user leaves full screen.
    watched.widget->showNormal();
    ASSERT_TRUE(processEventsUntil([&] { return watched.seen.size() == 4; }));
    EXPECT_EQ(watched.seen, (std::vector<T>{T::willEnter, T::didEnter, T::willExit, T::didExit}));
    EXPECT_FALSE(watched.window.isFullScreen());
}

TEST(WidgetPresentationWindow, AWindowDestroyedInFullScreenHasLeftIt)
{
    WatchedWindow watched;
    watched.window.toggle();
    ASSERT_TRUE(processEventsUntil([&] { return watched.seen.size() == 2; }));
    // From here the lookup gives null, so exists() turns false, and the exit pair must be reported
    // without a widget to ask.
    watched.widget.reset();
    EXPECT_FALSE(watched.window.exists());
    ASSERT_TRUE(processEventsUntil([&] { return watched.seen.size() == 4; }));
    EXPECT_EQ(watched.seen, (std::vector<T>{T::willEnter, T::didEnter, T::willExit, T::didExit}));
}

// The bridge over a real top-level widget: the presenter's window when App named one, else the
// main window.
TEST(PresentationBridgeOnAWidget, FullScreenGoesToThePresenterWindowAndTheUserLeavingIsReported)
{
    HostMessenger messenger;
    int exitedSent = 0;
    messenger.setAppHandler(QString::fromLatin1(kPresentationChannel),
                            [&exitedSent](const MethodCall &) { ++exitedSent; });
    QWidget mainWindow;
    mainWindow.resize(800, 600);
    mainWindow.show();
    // Clears itself when the widget it points to is destroyed, so slides.reset() further down is
    // enough to send the lookup back to the main window.
    QPointer<QWidget> presenter;
    PresentationBridge bridge(messenger,
                              std::make_unique<WidgetPresentationWindow>([&]() -> QWidget * {
                                  return presenter ? presenter.data() : &mainWindow;
                              }));

    auto slides = std::make_unique<QWidget>();
    slides->resize(400, 300);
    slides->show();
    presenter = slides.get();
    EXPECT_TRUE(bridge.enterFullScreen());
    ASSERT_TRUE(processEventsUntil([&] { return !bridge.flags().entering; }));
    EXPECT_TRUE(slides->isFullScreen());
    EXPECT_FALSE(mainWindow.isFullScreen());
    EXPECT_EQ(bridge.flags(), PresentationBridge::Flags{.ownsFullScreen = true});

    slides->showNormal();
    ASSERT_TRUE(processEventsUntil([&] { return exitedSent > 0; }));
    // The wait ends at the first message; the extra turns let a second one show up before the
    // count is compared with 1.
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(exitedSent, 1);
    // The user's exit has already ended the bridge's ownership, so there is nothing left for it to
    // leave and the answer is false.
    EXPECT_FALSE(bridge.exitFullScreen());
    EXPECT_FALSE(slides->isFullScreen());

    // Without a presenter window, the main window.
    slides.reset();
    EXPECT_TRUE(bridge.enterFullScreen());
    // Asked while the entry is still under way, so the flags clear only after both the entry and
    // the exit have ended.
    EXPECT_TRUE(bridge.exitFullScreen());
    ASSERT_TRUE(processEventsUntil([&] { return bridge.flags() == PresentationBridge::Flags{}; }));
    EXPECT_FALSE(mainWindow.isFullScreen());
    EXPECT_EQ(exitedSent, 1);
}

} // namespace
} // namespace orvo::host
