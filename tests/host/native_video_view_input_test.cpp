/*
 * Checks that mouse presses over a video widget of a named class go to the layer beneath it, while
 * a widget of another class keeps its own. The check is made at two levels: clicks that Qt's test
 * library sends to the layer's window, and presses that an X server delivers to native windows.
 * The second kind needs an X11 display, so UnderXvfb starts this same program again under Xvfb,
 * limited to that one test, and judges its exit code and output. In both, the classes are
 * registered and passThrough is called before the widgets are made.
 */
#include "native_video_view_input.h"

#include "video_widgets.h"

#include "support/async.h"
#include "support/under_xvfb.h"

#include <QScreen>
#include <QTest>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <functional>

namespace orvo::host {
namespace {

using orvo::test::processEventsUntil;
using test::InputLayer;
using test::NativeVideoWidget;
using test::OtherVideoWidget;

const QByteArray kTestVideoClass = "orvo::host::test::NativeVideoWidget";

void registerTestVideoClasses()
{
    qRegisterMetaType<NativeVideoWidget *>();
    qRegisterMetaType<OtherVideoWidget *>();
}

// The input layer with a video widget over its middle.
struct RemoteScreen {
    InputLayer layer;
    NativeVideoWidget *video = nullptr;
    OtherVideoWidget *other = nullptr;

    // The video covers x 50 to 199 and y 50 to 149 of the layer, the other widget x 220 to 369 at
    // the same height. With nativeWindows both get a window of their own, which the tests need for
    // windowHandle() and for the X server to choose between them.
    explicit RemoteScreen(bool nativeWindows)
    {
        layer.setGeometry(100, 100, 400, 300);
        video = new NativeVideoWidget(&layer);
        video->setGeometry(50, 50, 150, 100);
        other = new OtherVideoWidget(&layer);
        other->setGeometry(220, 50, 150, 100);
        if (nativeWindows) {
            video->setAttribute(Qt::WA_NativeWindow);
            other->setAttribute(Qt::WA_NativeWindow);
        }
        layer.show();
    }
};

TEST(NativeVideoViewInput, WithTheClassAbsentNothingIsInstalled)
{
    EXPECT_FALSE(NativeVideoViewInput::passThrough("orvo::host::test::NoSuchVideoWidget"));
    // The remote screen's own class is not compiled into this program.
    EXPECT_FALSE(NativeVideoViewInput::passThrough());
    RemoteScreen screen(false);
    EXPECT_FALSE(screen.video->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(NativeVideoViewInput, APressOverTheVideoReachesTheLayerBelow)
{
    registerTestVideoClasses();
    ASSERT_TRUE(NativeVideoViewInput::passThrough(kTestVideoClass));
    RemoteScreen screen(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen.layer));

    // The point (120, 100) lies inside the video's rectangle, but the click is sent to the layer's
    // window, so Qt's choice of child widget decides who counts it.
    QTest::mouseClick(screen.layer.windowHandle(), Qt::LeftButton, {}, QPoint(120, 100));
    EXPECT_EQ(screen.layer.presses, 1);
    EXPECT_EQ(screen.video->presses, 0);
    EXPECT_TRUE(screen.video->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));

    // A widget of another class keeps its input.
    QTest::mouseClick(screen.layer.windowHandle(), Qt::LeftButton, {}, QPoint(290, 100));
    EXPECT_EQ(screen.other->presses, 1);
    EXPECT_EQ(screen.layer.presses, 1);
    EXPECT_FALSE(screen.other->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
}

// Presses made by the X server itself, through the XTEST extension, at a point on the screen.
void pressWithTheXServer(const QPoint &global)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // A detail of 0 makes the motion absolute, so the pointer is at the point before button 1 goes
    // down; the button events carry no position of their own.
    xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root,
                        static_cast<int16_t>(global.x()), static_cast<int16_t>(global.y()), 0);
    xcb_test_fake_input(connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // Requests are buffered by xcb, so they have to be flushed before the connection closes.
    xcb_flush(connection);
    xcb_disconnect(connection);
}

// Presses at most ten times and stops once a press has arrived. Several may get through, so
// callers compare the counters with 0 or with an earlier count, not with 1.
bool pressUntil(const QPoint &global, const std::function<bool()> &arrived)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        pressWithTheXServer(global);
        if (processEventsUntil(arrived, 500))
            return true;
    }
    return false;
}

// Runs only inside the X server that the test below starts.
TEST(NativeVideoOverX11, APressOnTheNativeVideoWindowReachesTheLayerBelow)
{
    if (!orvo::test::runningUnderXvfb())
        GTEST_SKIP() << "runs under the X server of NativeVideoViewInput.UnderXvfb";
    registerTestVideoClasses();
    ASSERT_TRUE(NativeVideoViewInput::passThrough(kTestVideoClass));
    RemoteScreen screen(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen.layer));
    ASSERT_TRUE(screen.video->internalWinId());

    // Until the server knows where the windows are, a press may land beside them: press again.
    ASSERT_TRUE(pressUntil(screen.video->mapToGlobal(QPoint(20, 20)),
                           [&] { return screen.layer.presses + screen.video->presses > 0; }));
    // The wait above ends on a press in either widget, so a press that the video kept shows up
    // here and not as a timeout.
    EXPECT_EQ(screen.video->presses, 0);
    EXPECT_GT(screen.layer.presses, 0);

    // The same press on a native window of another class stays there: the X server delivers it.
    const int layerPresses = screen.layer.presses;
    ASSERT_TRUE(pressUntil(screen.other->mapToGlobal(QPoint(20, 20)),
                           [&] { return screen.other->presses > 0; }));
    EXPECT_EQ(screen.layer.presses, layerPresses);
}

TEST(NativeVideoViewInput, UnderXvfb)
{
    if (orvo::test::runningUnderXvfb())
        GTEST_SKIP() << "already under Xvfb";
    const std::optional<orvo::test::XvfbRun> run = orvo::test::runSelfUnderXvfb(
        QStringLiteral("NativeVideoOverX11.*"), QStringLiteral("1024x768x24"), 60000);
    if (!run)
        GTEST_SKIP() << "xvfb-run is not installed";
    ASSERT_TRUE(run->finished) << run->output.constData();
    EXPECT_EQ(run->exitCode, 0) << run->output.constData();
    // A skipped test also leaves the exit code at 0, so the count of passed tests shows that the
    // X11 test really ran.
    EXPECT_TRUE(run->output.contains("[  PASSED  ] 1 test")) << run->output.constData();
}

} // namespace
} // namespace orvo::host
