// Nova's live desktop through the window against the demo control plane: the computer button
// opens the dialog onto the loopback computer, control is taken, typing and a click reach the
// computer, and "Done" gives control back before the dialog closes.
#include "demo_app_host.h"

#include "core/json.h"
#include "support/screen/loopback_screen_computer.h"
#include "ui/desktop/desktop_viewer_dialog.h"
#include "ui/home/home_state.h"

#include <QApplication>
#include <QPushButton>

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

TEST(DemoLiveDesktop, TakeControlTypeClickAndGiveBack)
{
    test::ScopedEnv video("ORVO_NATIVE_VIDEO", QByteArray("0"));
    test::DemoAppService service(QStringLiteral("e2e-demo-password"));
    test::LoopbackScreenComputer *computer = service.credentials.novasComputer;
    ASSERT_TRUE(computer);
    auto host = std::make_unique<test::DemoAppHost>();
    ASSERT_NO_FATAL_FAILURE(host->start());
    ASSERT_NO_FATAL_FAILURE(host->signIn(service.credentials));
    OrvoHomeState &state = *host->home()->state();

    ASSERT_NO_FATAL_FAILURE(host->clickBotRow(QStringLiteral("nova")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            return state.selection.selectedBotId == QStringLiteral("nova") &&
                   state.computers.computers.value(QStringLiteral("nova")).desktopAvailable();
        },
        20000));
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("workspace-action-computer")));
    DesktopViewerDialog *dialog = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            return (dialog = qobject_cast<DesktopViewerDialog *>(
                        test::shownTopLevel(QStringLiteral("desktop-viewer")))) != nullptr;
        },
        20000));
    DesktopViewerDialogState &viewer = dialog->state();
    ASSERT_TRUE(test::processEventsUntil([&] { return viewer.frameReady(); }, 20000))
        << viewer.connectionError().value_or(QString()).toStdString();
    ASSERT_TRUE(dialog->findChild<QWidget *>(QStringLiteral("native-framebuffer")));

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
    QWidget *picture = dialog->findChild<QWidget *>(QStringLiteral("native-framebuffer"));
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
    auto *done = dialog->findChild<QPushButton *>(QStringLiteral("desktop-viewer-done"));
    ASSERT_TRUE(done);
    QTest::mouseClick(done, Qt::LeftButton);
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return !state.computers.computerActions.contains(QStringLiteral("nova")); },
        20000));
    EXPECT_EQ(service.server.requestsTo("POST", "/v1/computers/nova/control/release").size(), 1);
    EXPECT_FALSE(test::shownTopLevel(QStringLiteral("desktop-viewer")));
    host.reset();
    test::demoAppSettle();
}

} // namespace
} // namespace orvo
