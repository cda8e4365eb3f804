/*
 * Drives the monitor dialog through its own child widgets, looked up by object name, and checks
 * what they show and what the dialog's result resolves to. The fixture holds the content and the
 * presence source, and the dialog gets a callback to the content and a pointer to the source. A
 * test changes an open dialog by assigning `shown`, updating `source` and letting the event loop
 * run. `open` must come first in each test, because every lookup goes through `dialog`.
 */
#include "ui/home/inbox/monitor_dialog.h"

#include "support/async.h"
#include "ui/design/palette.h"
#include "ui/design/theme.h"
#include "ui/widgets/bot_presence.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Nova's signups monitor of the demo account: its inbox item and the monitor's reply.
MonitorDialogContent demoSignups(bool failing)
{
    MonitorDialogContent content;
    content.title = QStringLiteral("Weekly sign-ups");
    content.body = QStringLiteral("1,284 sign-ups last week (+9%).");
    content.botName = QStringLiteral("Nova");
    content.lastCheckFailed = failing;
    return content;
}

class MonitorDialogTest : public ::testing::Test {
protected:
    // The theme goes onto the application before any dialog is built; the colour check of the grab
    // below relies on it.
    void SetUp() override { design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme()); }

    void open(MonitorDialogContent content)
    {
        shown = std::move(content);
        MonitorDialogInputs inputs;
        // The callback reads the member each time it is called, not the argument of `open`, so a
        // later assignment to `shown` is what the next read returns.
        inputs.content = [this] { return shown; };
        inputs.source = &source;
        dialog = std::make_unique<MonitorDialog>(std::move(inputs));
        dialog->show();
        QCoreApplication::processEvents();
    }

    // The key must name an existing child of type T: findChild gives null otherwise, and `textOf`
    // and `shows` use the pointer at once.
    template <typename T> T *find(const char *key) const
    {
        return dialog->findChild<T *>(QString::fromLatin1(key));
    }

    QString textOf(const char *key) const { return find<QLabel>(key)->text(); }
    // isVisible is true only while the dialog itself is shown too, so this is asked before the
    // dialog closes.
    bool shows(const char *key) const { return find<QWidget>(key)->isVisible(); }

    std::optional<bool> answer() const { return test::await(dialog->result()); }

    // The dialog is declared last and so destroyed first, while the content and the source it
    // refers to still exist.
    MonitorDialogContent shown;
    BotPresenceSnapshot source;
    std::unique_ptr<MonitorDialog> dialog;
};

TEST_F(MonitorDialogTest, ItShowsTheItemTheBotAndTheMonitorsState)
{
    struct Case {
        bool paused;
        bool failing;
        const char *state;
    };
    // The second case is paused and failing at once: the state line still reads "paused", and the
    // failure has a label of its own instead of replacing it.
    const Case cases[] = {{false, false, "Monitoring is active."},
                          {true, true, "Monitoring is paused."}};
    for (const Case &c : cases) {
        MonitorDialogContent content = demoSignups(c.failing);
        content.paused = c.paused;
        // A second `open` builds the new dialog first and then destroys the one before it, so each
        // case reads fresh widgets.
        open(content);
        EXPECT_EQ(dialog->objectName(), QStringLiteral("inbox-monitor-dialog"));
        EXPECT_EQ(dialog->accessibleName(), QStringLiteral("Weekly sign-ups"));
        EXPECT_EQ(textOf("inbox-monitor-title"), QStringLiteral("Weekly sign-ups"));
        EXPECT_EQ(textOf("inbox-monitor-body"), QStringLiteral("1,284 sign-ups last week (+9%)."));
        EXPECT_EQ(textOf("inbox-monitor-bot"), QStringLiteral("Bot: Nova"));
        EXPECT_EQ(textOf("inbox-monitor-state"), QString::fromLatin1(c.state));
        EXPECT_EQ(shows("inbox-monitor-failure"), c.failing);
        if (c.failing) {
            EXPECT_EQ(textOf("inbox-monitor-failure"),
                      QStringLiteral("The latest check failed. Review the connection or ask "
                                     "your bot to investigate."));
        }
        const auto *scroll = find<QScrollArea>("inbox-monitor-content");
        EXPECT_EQ(scroll->width(), 440);
        EXPECT_EQ(find<QPushButton>("inbox-monitor-close")->accessibleName(),
                  QStringLiteral("Close"));
        EXPECT_EQ(find<QPushButton>("inbox-monitor-open-chat")->accessibleName(),
                  QStringLiteral("Open chat"));
    }
}

TEST_F(MonitorDialogTest, ItIsBuiltAgainWhenTheSourceChanges)
{
    open(demoSignups(false));
    shown = MonitorDialogContent{};
    shown.title = QStringLiteral("Your account changed");
    shown.accountChanged = true;
    // Assigning `shown` notifies nobody; the update of the source is what makes the dialog read
    // its content again.
    source.update({}, false, {}, QStringLiteral("nova"));
    QCoreApplication::processEvents();
    EXPECT_EQ(textOf("inbox-monitor-title"), QStringLiteral("Your account changed"));
    EXPECT_FALSE(shows("inbox-monitor-content"));
    EXPECT_FALSE(shows("inbox-monitor-open-chat"));
    EXPECT_TRUE(shows("inbox-monitor-close"));
}

TEST_F(MonitorDialogTest, OpenChatAnswersTrueAndEveryOtherWayOutFalse)
{
    struct Case {
        const char *name;
        // The dialog comes in as an argument because each case opens a new one after this table is
        // built.
        std::function<void(MonitorDialog &)> leave;
        bool expected;
    };
    const Case cases[] = {
        {"open chat",
         [](MonitorDialog &d) {
             QTest::mouseClick(
                 d.findChild<QPushButton *>(QStringLiteral("inbox-monitor-open-chat")),
                 Qt::LeftButton);
         },
         true},
        {"close",
         [](MonitorDialog &d) {
             QTest::mouseClick(d.findChild<QPushButton *>(QStringLiteral("inbox-monitor-close")),
                               Qt::LeftButton);
         },
         false},
        {"escape", [](MonitorDialog &d) { QTest::keyClick(&d, Qt::Key_Escape); }, false},
        {"click outside",
         [](MonitorDialog &d) {
             // The point is in the dialog's own coordinates, 20 past both edges: for a dialog of
             // 440 by 300 it is (460, 320).
             const QPoint outside(d.width() + 20, d.height() + 20);
             QMouseEvent press(QEvent::MouseButtonPress, outside, d.mapToGlobal(outside),
                               Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
             // sendEvent hands the press straight to the dialog, although the point lies outside
             // its rectangle.
             QApplication::sendEvent(&d, &press);
         },
         false},
    };
    for (const Case &c : cases) {
        open(demoSignups(false));
        c.leave(*dialog);
        // Comparing optionals also fails when there is no answer at all, so an empty result does
        // not pass for false.
        EXPECT_EQ(answer(), std::optional(c.expected)) << c.name;
        EXPECT_FALSE(dialog->isVisible()) << c.name;
    }
}

TEST_F(MonitorDialogTest, TabReachesBothActions)
{
    open(demoSignups(true));
    auto *close = find<QPushButton>("inbox-monitor-close");
    auto *openChat = find<QPushButton>("inbox-monitor-open-chat");
    // A focus policy is a set of flags, so the Tab bit is tested by itself; a policy that also
    // accepts clicks passes.
    EXPECT_NE(close->focusPolicy() & Qt::TabFocus, 0);
    EXPECT_EQ(close->nextInFocusChain(), openChat);
    close->setFocus(Qt::TabFocusReason);
    QTest::keyClick(close, Qt::Key_Tab);
    EXPECT_TRUE(openChat->hasFocus() || QApplication::focusWidget() == openChat);
}

// The picture in the README is this grab; ORVO_UPDATE_DOCS_IMAGES=1 with ORVO_TEST_SOURCE_DIR set
// to the checkout writes it into its docs/.
TEST_F(MonitorDialogTest, GrabOfTheDemoMonitor)
{
    open(demoSignups(false));
    dialog->hide();
    // Changing the flags of a window leaves it hidden, so the show() after it is required.
    dialog->setWindowFlags(Qt::Dialog); // a plain window, so the grab holds only the dialog
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    QCoreApplication::processEvents();
    const QImage image = dialog->grab().toImage();
    // At least, not exactly: 440 is the width of the content area, and a grab counts device
    // pixels, so a screen with a scale of 2 gives 880 or more.
    EXPECT_GE(image.width(), 440);
    EXPECT_EQ(image.pixelColor(2, 2).rgba(), design::argb(design::Role::surface));
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        // Saving an image creates no folders, so docs/ has to be there first; mkpath also succeeds
        // when it already is.
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/monitor-dialog.png")));
    }
}

} // namespace
} // namespace orvo
