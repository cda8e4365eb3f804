// Nova's live desktop through the window against the demo control plane: the computer button
// opens the dialog onto the loopback computer, its first frame is painted, control is taken,
// typing and a click reach the computer, and "Done" gives control back before the dialog closes.
// Offscreen the screen is the texture view; under an X server (started by the test when Xvfb is
// installed) the native video window.
#include "demo_app_host.h"
#include "demo_service_process.h"

#include "core/json.h"
#include "support/screen/loopback_screen_computer.h"
#include "support/under_xvfb.h"
#include "ui/desktop/desktop_viewer_dialog.h"
#include "ui/home/home_state.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Every event of the "in" messages the computer received, in order.
std::vector<Json> receivedEvents(const test::LoopbackScreenComputer &computer)
{
    std::vector<Json> events;
    for (const QByteArray &message : computer.inputs()) {
        const Json parsed = Json::parse(message.toStdString(), nullptr, false);
        if (parsed.is_object() && parsed.contains("e") && parsed["e"].is_array())
            for (const Json &event : parsed["e"])
                events.push_back(event);
    }
    return events;
}

// What the screen shows: the X server's pixels for a native window (the video sink draws there,
// not Qt), else the widget's own paint.
QImage shownPicture(QWidget *picture)
{
    if (picture->testAttribute(Qt::WA_NativeWindow))
        return picture->screen()->grabWindow(picture->winId()).toImage();
    return picture->grab().toImage();
}

bool near(QRgb pixel, QRgb expected)
{
    // The stream is lossy VP8 in 4:2:0: flat areas come back within a few steps.
    constexpr int kTolerance = 24;
    return std::abs(qRed(pixel) - qRed(expected)) <= kTolerance &&
           std::abs(qGreen(pixel) - qGreen(expected)) <= kTolerance &&
           std::abs(qBlue(pixel) - qBlue(expected)) <= kTolerance;
}

// The loopback computer's drawn desktop: its blue background in the corner, the window's light
// grey in the middle.
bool showsTheDrawnDesktop(const QImage &image)
{
    if (image.width() < 40 || image.height() < 40)
        return false;
    const QRgb corner = image.pixel(image.width() / 20, image.height() / 20);
    const QRgb middle = image.pixel(image.width() / 2, image.height() * 3 / 4);
    return near(corner, qRgb(0x2d, 0x5a, 0x88)) && near(middle, qRgb(0xf4, 0xf4, 0xf4));
}

// Signs in to `credentials`, picks Nova and opens its desktop; `dialog` is the viewer once it
// shows its first frame, and `picture` its widget named `pictureKey` once it shows the drawn
// desktop.
void openNovasDesktop(test::DemoAppHost &host, const test::DemoCredentials &credentials,
                      const QString &pictureKey, DesktopViewerDialog *&dialog, QWidget *&picture)
{
    ASSERT_NO_FATAL_FAILURE(host.start());
    ASSERT_NO_FATAL_FAILURE(host.signIn(credentials));
    OrvoHomeState &state = *host.home()->state();
    ASSERT_NO_FATAL_FAILURE(host.clickBotRow(QStringLiteral("nova")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            return state.selection.selectedBotId == QStringLiteral("nova") &&
                   state.computers.computers.value(QStringLiteral("nova")).desktopAvailable();
        },
        20000));
    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("workspace-action-computer")));
    dialog = test::waitForShown<DesktopViewerDialog>(QStringLiteral("desktop-viewer"));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(test::processEventsUntil([&] { return dialog->state().frameReady(); }, 20000))
        << dialog->state().connectionError().value_or(QString()).toStdString();
    picture = dialog->findChild<QWidget *>(pictureKey);
    ASSERT_TRUE(picture);
    QImage painted;
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return showsTheDrawnDesktop(painted = shownPicture(picture)); }, 20000))
        << "shown " << painted.width() << " by " << painted.height();
}

// Presses the viewer's "Done" and waits until the bot's computer mark is freed.
void pressDone(DesktopViewerDialog &dialog, const OrvoHomeState &state)
{
    auto *done = dialog.findChild<QPushButton *>(QStringLiteral("desktop-viewer-done"));
    ASSERT_TRUE(done);
    QTest::mouseClick(done, Qt::LeftButton);
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return !state.computers.computerActions.contains(QStringLiteral("nova")); },
        20000));
}

// The whole visit; `pictureKey` names the screen's picture widget the session's renderer gives.
void takeControlTypeClickAndGiveBack(const QString &pictureKey)
{
    test::DemoAppService service(QStringLiteral("e2e-demo-password"));
    test::LoopbackScreenComputer *computer = service.credentials.novasComputer;
    ASSERT_TRUE(computer);
    auto host = std::make_unique<test::DemoAppHost>();
    DesktopViewerDialog *dialog = nullptr;
    QWidget *firstPicture = nullptr;
    ASSERT_NO_FATAL_FAILURE(
        openNovasDesktop(*host, service.credentials, pictureKey, dialog, firstPicture));
    OrvoHomeState &state = *host->home()->state();
    DesktopViewerDialogState &viewer = dialog->state();

    auto *control = dialog->findChild<QPushButton *>(QStringLiteral("desktop-viewer-control"));
    ASSERT_TRUE(control);
    ASSERT_TRUE(control->isEnabled());
    QTest::mouseClick(control, Qt::LeftButton);
    ASSERT_TRUE(test::processEventsUntil([&] { return viewer.canInteract(); }, 20000))
        << viewer.controlMessage().value_or(QString()).toStdString();
    EXPECT_EQ(control->text(), QStringLiteral("Give back control"));
    EXPECT_EQ(service.server.requestsTo("POST", "/v1/computers/nova/control").size(), 1);

    DesktopScreenView *screen = dialog->screen();
    QTest::keyClicks(screen, QStringLiteral("hello"));
    QWidget *picture = dialog->findChild<QWidget *>(pictureKey);
    ASSERT_TRUE(picture);
    // A quarter across and down the shown picture: pixel (320, 200) of the 1280 by 800 screen.
    const QRect shown = picture->geometry();
    const QPoint at(shown.left() + shown.width() / 4, shown.top() + shown.height() / 4);
    QTest::mouseClick(screen, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return computer->typedText() == QStringLiteral("hello") &&
                     receivedEvents(*computer).size() >= 7; },
        15000))
        << computer->typedText().toStdString();
    std::vector<Json> buttons;
    for (const Json &event : receivedEvents(*computer))
        if (event.value("type", std::string()) == "pointer.button")
            buttons.push_back(event);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].value("pressed", false), true);
    EXPECT_EQ(buttons[1].value("pressed", true), false);
    for (const Json &button : buttons) {
        EXPECT_EQ(button.value("button", 0), 1);
        EXPECT_NEAR(button.value("x", 0), 320, 2);
        EXPECT_NEAR(button.value("y", 0), 200, 2);
    }

    // "Done" gives control back first, then the dialog closes and the bot's mark is freed.
    ASSERT_NO_FATAL_FAILURE(pressDone(*dialog, state));
    EXPECT_EQ(service.server.requestsTo("POST", "/v1/computers/nova/control/release").size(), 1);
    EXPECT_FALSE(test::shownTopLevel(QStringLiteral("desktop-viewer")));
    host.reset();
    test::demoAppSettle();
}

TEST(DemoLiveDesktop, TakeControlTypeClickAndGiveBack)
{
    test::ScopedEnv video("ORVO_NATIVE_VIDEO", QByteArray("0"));
    takeControlTypeClickAndGiveBack(QStringLiteral("native-framebuffer"));
}

// The demo program as scripts/run starts it, beside the client: Nova's computer draws its desktop
// (text takes a GUI application there) and the dialog shows it, and the service still answers
// after it.
TEST(DemoLiveDesktop, TheDemoProgramOnItsOwnStreamsNovasDesktop)
{
    test::ScopedEnv video("ORVO_NATIVE_VIDEO", QByteArray("0"));
    test::DemoServiceProcess service(QStringLiteral("e2e-demo-password"));
    auto host = std::make_unique<test::DemoAppHost>();
    DesktopViewerDialog *dialog = nullptr;
    QWidget *picture = nullptr;
    ASSERT_NO_FATAL_FAILURE(openNovasDesktop(*host, service.credentials,
                                             QStringLiteral("native-framebuffer"), dialog, picture));
    OrvoHomeState &state = *host->home()->state();
    EXPECT_TRUE(service.isRunning());

    ASSERT_NO_FATAL_FAILURE(pressDone(*dialog, state));
    EXPECT_TRUE(service.isRunning());
    host.reset();
    test::demoAppSettle();
}

// Runs only inside the X server that the test below starts.
TEST(DemoLiveDesktopOverX11, TheNativeViewShowsTheDesktopAndTakesInput)
{
    if (!test::runningUnderXvfb())
        GTEST_SKIP() << "runs under the X server of DemoLiveDesktop.NativeViewUnderXvfb";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    test::ScopedEnv video("ORVO_NATIVE_VIDEO", std::nullopt);
    takeControlTypeClickAndGiveBack(QStringLiteral("webrtc-video-view"));
}

TEST(DemoLiveDesktop, NativeViewUnderXvfb)
{
    if (test::runningUnderXvfb())
        GTEST_SKIP() << "already under Xvfb";
    // Large enough that the whole dialog lies on the screen, so its pixels can be read back.
    const std::optional<test::XvfbRun> run = test::runSelfUnderXvfb(
        QStringLiteral("DemoLiveDesktopOverX11.*"), QStringLiteral("1920x1200x24"), 240000);
    if (!run)
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
    ASSERT_TRUE(run->finished) << run->output.constData();
    EXPECT_EQ(run->exitCode, 0) << run->output.constData();
    EXPECT_TRUE(run->output.contains("[  PASSED  ] 1 test")) << run->output.constData();
}

} // namespace
} // namespace orvo
