/*
 * Runs the whole dialog as real widgets over the rig's fakes and checks what a user sees: labels,
 * enabled buttons, focus, the chat box and the teaching toolbar. ShownViewer builds and shows the
 * dialog with a plain widget in place of the streamed picture. A test usually calls live() for the
 * first frame, then takeControl(), and then works the widgets, which it looks up by object name.
 * Changes travel from a click or a fake session event through the dialog state to the widgets, so
 * runLoop() comes before the checks.
 */
#include "ui/desktop/desktop_viewer_fixture.h"

#include "ui/chat/floating_chat_binding.h"
#include "ui/design/theme.h"
#include "ui/desktop/desktop_viewer_dialog.h"

#include "support/async.h"
#include "support/docs_picture.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// The dialog over the rig's fakes, shown and active.
struct ShownViewer {
    // Declared first and so destroyed last: the dialog works through the rig's seams until it is
    // gone.
    DesktopViewerRig rig;
    std::unique_ptr<DesktopViewerDialog> dialog;
    // Null until the chat box is made, and null again once Qt deletes the field.
    QPointer<QLineEdit> chatField;
    std::function<void()> chatReturnFocus;

    // The rig is scripted before the dialog is built, so that its first session already follows
    // the script. After the constructor the session exists but has shown no frame yet.
    explicit ShownViewer(bool withChat = false)
    {
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        rig.server.nativeInPlace = true;
        // Together with nativeInPlace this leaves a taken lease unconfirmed until a test sets the
        // value to true, and the same session is kept.
        rig.connector.prepare = [](FakeScreenSession &s) { s.controlValue.setValue(false); };
        DesktopViewerViews views;
        views.textureView = [](qint64, QWidget *parent) { return new QWidget(parent); };
        DesktopViewerInputs inputs = rig.inputs();
        if (withChat) {
            inputs.floatingChat = std::make_shared<FloatingChatBinding>();
            // Captures this, so a ShownViewer must stay where it is while its dialog lives.
            views.floatingChat = [this](std::shared_ptr<FloatingChatBinding>,
                                        std::function<void()> returnFocus, QWidget *surface) {
                auto *box = new QWidget(surface);
                box->setObjectName(QStringLiteral("test-chat"));
                chatField = new QLineEdit(box);
                chatReturnFocus = std::move(returnFocus);
                return box;
            };
        }
        dialog = std::make_unique<DesktopViewerDialog>(std::move(inputs), rig.seams(),
                                                       std::move(views));
        dialog->resize(1000, 700);
        dialog->show();
        // Keyboard focus needs an active window; without one the hasFocus() checks would fail.
        QApplication::setActiveWindow(dialog.get());
        runLoop();
        // The chat box comes a little after the dialog first shows.
        if (withChat) {
            // EXPECT and not ASSERT, which cannot be used in a constructor.
            EXPECT_TRUE(processEventsUntil([this] { return bool(chatField); }, 2000));
        }
    }
    DesktopViewerDialogState &state() { return dialog->state(); }
    std::shared_ptr<FakeScreenSession> session() { return rig.connector.last(); }
    // A widget passed to deleteLater() is still found as a child until its deferred delete runs,
    // so those deletes are carried out first. A pointer from an earlier find() may therefore be
    // dead after a rebuild; look the widget up again.
    template <typename T = QWidget>
    T *find(const char *key)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog->findChild<T *>(QString::fromLatin1(key));
    }
    // A missing label gives a text that fails the comparison readably, with no null pointer to
    // follow.
    QString textOf(const char *key)
    {
        auto *label = find<QLabel>(key);
        return label ? label->text() : QStringLiteral("<missing>");
    }
    // Tells whether the widget would show if the dialog does, so hiding the dialog itself does not
    // change the answer. A missing widget counts as not shown.
    bool shown(const char *key)
    {
        QWidget *widget = find(key);
        return widget && widget->isVisibleTo(dialog.get());
    }
    void live()
    {
        session()->showFrame();
        runLoop();
    }
    // Needs live() first, because the button is disabled before a frame. The same button gives
    // control back, so this must not be called while in control. The second step plays the host
    // confirming the lease. A failed ASSERT leaves this helper only, and the calling test goes on.
    void takeControl()
    {
        find<QPushButton>("desktop-viewer-control")->click();
        runLoop();
        session()->controlValue.setValue(true);
        runLoop();
        ASSERT_TRUE(state().controlIsActive());
    }
};

// Walks one dialog through connecting, watching and controlling. The teaching toolbar appears with
// control, and a resize then pauses input without ending control.
TEST(DesktopViewerDialog, BeforeTheFirstFrameThenLiveThenInControl)
{
    ShownViewer v;
    EXPECT_TRUE(v.shown("desktop-viewer-spinner"));
    EXPECT_FALSE(v.find<QPushButton>("desktop-viewer-control")->isEnabled());
    EXPECT_EQ(v.find<QPushButton>("desktop-viewer-control")->text(), QStringLiteral("Take control"));
    EXPECT_EQ(v.find("desktop-viewer-status")->accessibleName(), QStringLiteral("Connecting"));
    EXPECT_EQ(v.textOf("desktop-viewer-title"), QStringLiteral("Live desktop"));
    EXPECT_EQ(v.textOf("desktop-viewer-subtitle"),
              QStringLiteral("Read-only view of the bot’s existing session"));
    EXPECT_FALSE(v.shown("teaching-toolbar"));

    v.live();
    EXPECT_FALSE(v.shown("desktop-viewer-spinner"));
    EXPECT_EQ(v.find("desktop-viewer-status")->accessibleName(), QStringLiteral("Live"));
    EXPECT_TRUE(v.find<QPushButton>("desktop-viewer-control")->isEnabled());
    ASSERT_TRUE(v.find("native-framebuffer"));
    EXPECT_EQ(v.find("native-framebuffer")->accessibleName(),
              QStringLiteral("Remote desktop framebuffer 1280 by 800 pixels"));
    // A 1280 by 800 picture fitted into the screen area, centred.
    const QRect picture = v.find("native-framebuffer")->geometry();
    const QRect area = v.find("desktop-viewer-screen")->rect();
    EXPECT_EQ(picture.center().x(), area.center().x());
    // 1280 / 800 is 1.6; the tolerance allows for rounding to whole pixels.
    EXPECT_NEAR(double(picture.width()) / picture.height(), 1.6, 0.01);
    EXPECT_EQ(v.textOf("desktop-viewer-footer-text"),
              QStringLiteral("This is the same persistent desktop the bot uses. Take control to "
                             "use its keyboard and mouse."));
    EXPECT_EQ(v.find<QToolButton>("screen-diagnostics-toggle")->accessibleName(),
              QStringLiteral("Show connection details"));
    EXPECT_EQ(v.dialog->findChildren<QWidget *>(QStringLiteral("desktop-viewer-screen")).size(), 1);
    // While watching, the screen cannot take the focus, so typed keys do not land on it. Control
    // changes the policy to StrongFocus.
    EXPECT_EQ(v.find("desktop-viewer-screen")->focusPolicy(), Qt::NoFocus);

    v.takeControl();
    EXPECT_EQ(v.textOf("desktop-viewer-subtitle"),
              QStringLiteral("You have keyboard and mouse control of this bot’s live session"));
    EXPECT_EQ(v.find<QPushButton>("desktop-viewer-control")->text(),
              QStringLiteral("Give back control"));
    EXPECT_TRUE(v.shown("desktop-viewer-control-indicator"));
    EXPECT_EQ(v.find("desktop-viewer-screen")->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(v.textOf("desktop-viewer-footer-text"),
              QStringLiteral("You control this same persistent desktop. Input is sent through "
                             "Orvo’s control lease."));
    EXPECT_TRUE(v.shown("teaching-toolbar"));
    EXPECT_EQ(v.textOf("teaching-status"),
              QStringLiteral("Teach this bot by demonstrating on its desktop"));

    // A resize announced while in control.
    v.session()->stream.add({RemoteScreenEventType::framebufferChanged, 1920, 1080, {}});
    runLoop();
    EXPECT_EQ(v.textOf("desktop-viewer-subtitle"),
              QStringLiteral("Desktop resized; input is paused until the new frame appears"));
    // The ready frame has the announced size, which is what lets input resume.
    v.session()->stream.add({RemoteScreenEventType::frameReady, 1920, 1080, {}});
    runLoop();
    EXPECT_EQ(v.textOf("desktop-viewer-subtitle"),
              QStringLiteral("You have keyboard and mouse control of this bot’s live session"));
}

// Counts the restyling and layout requests of a widget and everything inside it.
class RestyleCounter : public QObject {
public:
    // Installed on the application, so it also sees events of widgets created later; eventFilter()
    // picks out those that belong to the root.
    explicit RestyleCounter(QWidget *root) : m_root(root) { qApp->installEventFilter(this); }
    ~RestyleCounter() override { qApp->removeEventFilter(this); }
    int restyled = 0;
    int relaid = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        // isAncestorOf() is false for the root itself, hence the separate comparison. It also
        // leaves out widgets in another window.
        if (widget && (widget == m_root || m_root->isAncestorOf(widget))) {
            restyled += event->type() == QEvent::StyleChange ? 1 : 0;
            relaid += event->type() == QEvent::LayoutRequest ? 1 : 0;
        }
        // False passes the event on, so counting does not change how the dialog behaves.
        return false;
    }

private:
    QWidget *m_root;
};

// The dialog is rebuilt at every change of the session's state: a rebuild that changes nothing
// restyles no widget and lays nothing out again, while the glyphs still follow what changes.
TEST(DesktopViewerDialog, ARebuildThatChangesNothingRestylesAndLaysOutNothing)
{
    const struct {
        const char *name;
        bool inControl;
    } cases[] = {{"watching", false}, {"in control", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ShownViewer v;
        v.live();
        if (c.inControl)
            v.takeControl();
        // Delivers style and layout events still queued from the set-up, which would otherwise be
        // counted.
        runLoop();
        RestyleCounter counter(v.dialog.get());
        for (int i = 0; i < 3; ++i)
            emit v.state().changed();
        runLoop();
        EXPECT_EQ(counter.restyled, 0);
        EXPECT_EQ(counter.relaid, 0);
    }

    ShownViewer v;
    v.live();
    // Kept across the state changes below, so the label has to be updated in place and not
    // replaced.
    auto *footer = v.find<QLabel>("desktop-viewer-footer-icon");
    const QImage watching = footer->pixmap().toImage();
    ASSERT_FALSE(watching.isNull());
    v.takeControl();
    const QImage controlling = footer->pixmap().toImage();
    EXPECT_NE(controlling, watching);
    v.find<QPushButton>("desktop-viewer-control")->click();
    runLoop();
    // The host confirms the end of control, so the give-back finishes on the same session without
    // the 4 s wait.
    v.session()->controlValue.setValue(false);
    runLoop();
    ASSERT_FALSE(v.state().controlIsActive());
    EXPECT_EQ(footer->pixmap().toImage(), watching);
    v.takeControl();
    EXPECT_EQ(footer->pixmap().toImage(), controlling);
}

// An error hides the screen and offers a retry. Pressing it brings the connecting text, and the
// screen returns with the new session, before any frame.
TEST(DesktopViewerDialog, AConnectionErrorReplacesTheScreenWithTryAgain)
{
    ShownViewer v;
    v.session()->disconnect(QStringLiteral("The screen connection was lost."));
    runLoop();
    EXPECT_FALSE(v.shown("desktop-viewer-screen"));
    EXPECT_EQ(v.textOf("desktop-viewer-message-text"),
              QStringLiteral("The screen connection was lost."));
    EXPECT_TRUE(v.shown("desktop-viewer-retry"));
    EXPECT_EQ(v.find("desktop-viewer-status")->accessibleName(), QStringLiteral("Offline"));
    // Keeps the new connect unanswered, so the text shown in between can be read.
    v.rig.connector.gates.hold(QStringLiteral("connect"));
    v.find<QPushButton>("desktop-viewer-retry")->click();
    runLoop();
    EXPECT_FALSE(v.shown("desktop-viewer-retry"));
    EXPECT_EQ(v.textOf("desktop-viewer-message-text"),
              QStringLiteral("Connecting to the bot’s current screen…"));
    v.rig.connector.gates.letGo(QStringLiteral("connect"));
    runLoop();
    EXPECT_TRUE(v.shown("desktop-viewer-screen"));
}

// Close and Done are disabled while a give-back waits for the server. Escape in control starts a
// release too, and the dialog stays visible until that is answered, so it does not vanish with the
// lease still held.
TEST(DesktopViewerDialog, ClosingIsHeldDuringAGiveBackAndEscapeGivesControlBackFirst)
{
    ShownViewer v;
    v.live();
    v.takeControl();
    v.rig.server.gates.hold(QStringLiteral("release"));
    v.find<QPushButton>("desktop-viewer-control")->click();
    runLoop();
    EXPECT_FALSE(v.find<QToolButton>("desktop-viewer-close")->isEnabled());
    EXPECT_FALSE(v.find<QPushButton>("desktop-viewer-done")->isEnabled());
    v.rig.server.gates.letGo(QStringLiteral("release"));
    runLoop();
    v.session()->controlValue.setValue(false); // the host ends controlled mode
    runLoop();
    EXPECT_TRUE(v.find<QPushButton>("desktop-viewer-done")->isEnabled());

    v.takeControl();
    v.rig.server.gates.hold(QStringLiteral("release"));
    // Moves the focus off the screen, where keys go to the computer while in control.
    v.find("desktop-viewer-done")->setFocus();
    QTest::keyClick(v.dialog.get(), Qt::Key_Escape);
    runLoop();
    EXPECT_TRUE(v.dialog->isVisible());
    // One release from the button above and one from Escape.
    EXPECT_EQ(v.rig.server.count(QStringLiteral("release")), 2);
    v.rig.server.gates.letGo(QStringLiteral("release"));
    runLoop();
    EXPECT_FALSE(v.dialog->isVisible());
    EXPECT_FALSE(v.state().lease());
}

// The same key press sends nothing while watching. In control, letters go out as text events, one
// for each character, while Tab goes as a press and a release and must not move the focus to the
// next widget.
TEST(DesktopViewerDialog, KeysOnTheFocusedScreenReachTheComputerOnlyInControl)
{
    ShownViewer v;
    v.live();
    QWidget *screen = v.find("desktop-viewer-screen");
    QTest::keyClick(screen, Qt::Key_A, Qt::NoModifier);
    runLoop();
    EXPECT_TRUE(v.session()->sent.empty());
    v.takeControl();
    EXPECT_TRUE(screen->hasFocus());
    QTest::keyClicks(screen, QStringLiteral("hi"));
    QTest::keyClick(screen, Qt::Key_Tab);
    runLoop();
    // Flattened, because how events are grouped into batches is not part of what is checked.
    std::vector<Json> sent;
    for (const Json &batch : v.session()->sent)
        for (const Json &event : batch)
            sent.push_back(event);
    EXPECT_EQ(sent, (std::vector<Json>{
                        Json{{"type", "text"}, {"text", "h"}},
                        Json{{"type", "text"}, {"text", "i"}},
                        Json{{"type", "key"}, {"key", "Tab"}, {"pressed", true}},
                        Json{{"type", "key"}, {"key", "Tab"}, {"pressed", false}},
                    }));
    EXPECT_TRUE(screen->hasFocus());
    // A click on the picture is the computer's button 1 at the mapped pixel.
    const QPoint centre = v.find("native-framebuffer")->geometry().center();
    QTest::mouseClick(screen, Qt::LeftButton, Qt::NoModifier, centre);
    runLoop();
    // The last event belongs to the button release. The centre of the picture maps to half of 1280
    // by 800, that is 640 by 400, and the 2 pixels allow for scaling.
    const Json &last = v.session()->sent.back().back();
    EXPECT_EQ(last["type"], "pointer.button");
    EXPECT_EQ(last["button"], 1);
    EXPECT_NEAR(last["x"].get<int>(), 640, 2);
    EXPECT_NEAR(last["y"].get<int>(), 400, 2);
}

// Builds the dialog by hand, since ShownViewer shows it at once and waits for the chat box. The
// factory counts its calls: none before the first show, none if the dialog is destroyed first, and
// one however often it is shown.
TEST(DesktopViewerDialog, TheFloatingChatComesOnceAfterTheDialogFirstShows)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    for (const bool closedBeforeIt : {false, true}) {
        SCOPED_TRACE(closedBeforeIt ? "closed before the chat box comes" : "left open");
        DesktopViewerRig rig;
        rig.connector.prepare = [](FakeScreenSession &s) { s.controlValue.setValue(false); };
        int made = 0;
        DesktopViewerViews views;
        views.textureView = [](qint64, QWidget *parent) { return new QWidget(parent); };
        views.floatingChat = [&made](std::shared_ptr<FloatingChatBinding>, std::function<void()>,
                                     QWidget *surface) {
            ++made;
            auto *box = new QWidget(surface);
            box->setObjectName(QStringLiteral("test-chat"));
            return box;
        };
        DesktopViewerInputs inputs = rig.inputs();
        inputs.floatingChat = std::make_shared<FloatingChatBinding>();
        auto dialog = std::make_unique<DesktopViewerDialog>(std::move(inputs), rig.seams(),
                                                            std::move(views));
        dialog->resize(1000, 700);
        runLoop();
        EXPECT_EQ(made, 0) << "a dialog not yet shown has no chat box";
        dialog->show();
        if (closedBeforeIt) {
            // Closed in the turn it shows: the box is due a frame later, which a busy machine
            // can reach within any fixed number of turns.
            dialog.reset();
            // Waits in real time, so a box still due would be made now and counted.
            QTest::qWait(100);
            EXPECT_EQ(made, 0);
            continue;
        }
        runLoop();
        ASSERT_TRUE(processEventsUntil([&] { return made > 0; }, 2000));
        auto *box = dialog->findChild<QWidget *>(QStringLiteral("test-chat"));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->parentWidget()->objectName(), QStringLiteral("desktop-viewer-screen-area"));
        EXPECT_TRUE(box->isVisible());
        // The box covers the whole screen area, not just the picture.
        EXPECT_EQ(box->geometry(), box->parentWidget()->rect());
        dialog->hide();
        dialog->show();
        QTest::qWait(100);
        EXPECT_EQ(made, 1) << "showing the dialog again makes no second box";
    }
}

// Taking control normally moves the focus to the screen, but not away from someone typing in the
// chat. Keys typed there stay in the chat. The returnFocus callback does nothing while watching
// and moves the focus to the screen in control.
TEST(DesktopViewerDialog, TheFloatingChatKeepsItsFocusWhenControlIsTaken)
{
    ShownViewer v(true);
    v.live();
    ASSERT_TRUE(v.chatField);
    v.chatField->setFocus();
    runLoop();
    ASSERT_TRUE(v.chatField->hasFocus());
    v.chatReturnFocus(); // not in control: the focus stays
    EXPECT_TRUE(v.chatField->hasFocus());
    v.takeControl();
    EXPECT_TRUE(v.chatField->hasFocus());
    QTest::keyClicks(v.chatField, QStringLiteral("x"));
    runLoop();
    EXPECT_TRUE(v.session()->sent.empty());
    EXPECT_EQ(v.chatField->text(), QStringLiteral("x"));
    v.chatReturnFocus();
    EXPECT_TRUE(v.find("desktop-viewer-screen")->hasFocus());
}

// Follows one lesson through start, pause and stop. The three steps set on the fake come back in
// the review status at the end.
TEST(DesktopViewerDialog, TheTeachingToolbarFollowsTheSession)
{
    ShownViewer v;
    v.rig.teaching.stepsRecorded = 3;
    v.live();
    v.takeControl();
    auto *start = v.find<QPushButton>("teaching-start");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->accessibleName(), QStringLiteral("Start teaching"));
    v.rig.teaching.gates.hold(QStringLiteral("start"));
    start->click();
    runLoop();
    // Looked up again and not read through start, because a rebuild may have replaced the button.
    EXPECT_EQ(v.find<QPushButton>("teaching-start")->text(), QStringLiteral("Starting…"));
    EXPECT_FALSE(v.find<QPushButton>("teaching-start")->isEnabled());
    EXPECT_FALSE(v.find<QPushButton>("desktop-viewer-done")->isEnabled());
    v.rig.teaching.gates.letGo(QStringLiteral("start"));
    runLoop();
    EXPECT_EQ(v.textOf("teaching-status"), QStringLiteral("Teaching · recording confirmed inputs"));
    EXPECT_FALSE(v.find("teaching-start"));
    EXPECT_TRUE(v.shown("desktop-viewer-teaching-indicator"));
    EXPECT_EQ(v.find("desktop-viewer-teaching-indicator")->accessibleName(),
              QStringLiteral("Recording"));
    v.find<QPushButton>("teaching-pause")->click();
    runLoop();
    EXPECT_EQ(v.textOf("teaching-status"),
              QStringLiteral("Teaching paused · desktop input is not recorded"));
    EXPECT_EQ(v.find("desktop-viewer-teaching-indicator")->accessibleName(),
              QStringLiteral("Teaching paused"));
    EXPECT_TRUE(v.find<QPushButton>("teaching-resume")->isEnabled());
    EXPECT_EQ(v.find("teaching-stop")->accessibleName(), QStringLiteral("Stop & review"));
    // In Qt button text a single & marks a shortcut letter, so a visible one is written twice; the
    // accessible name has no such rule.
    EXPECT_EQ(v.find<QPushButton>("teaching-stop")->text(), QStringLiteral("Stop && review"));
    // Stopping opens the review dialog over the desktop and shows the steps.
    v.find<QPushButton>("teaching-stop")->click();
    runLoop();
    EXPECT_EQ(v.textOf("teaching-status"), QStringLiteral("Review demonstration · 3 steps"));
    EXPECT_TRUE(v.find("teaching-review-dialog"));
    EXPECT_TRUE(v.state().reviewOpen());
    EXPECT_TRUE(v.find("teaching-review"));
    EXPECT_FALSE(v.shown("desktop-viewer-teaching-indicator"));
}

// Each row leaves the outcome of a teaching call open or the recording incomplete, and the toolbar
// must say so and offer the way on. Widgets beyond those listed are not checked.
TEST(DesktopViewerDialog, ToolbarStatusWhenTheOutcomeIsOpen)
{
    struct Case {
        const char *name;
        std::function<void(ShownViewer &)> arrange;
        QString status;
        std::vector<const char *> buttons;
    };
    const std::vector<Case> cases = {
        {"uncertain start",
         [](ShownViewer &v) {
             // The exception carries no status, so it is unknown whether the start took effect;
             // the toolbar then offers a check beside a new start.
             v.rig.teaching.failures[QStringLiteral("start")] = [] {
                 throw ControlPlaneException(QStringLiteral("Timed out."));
             };
             v.state().startTeaching();
         },
         QStringLiteral("Teaching start not confirmed"), {"teaching-start", "teaching-check-start"}},
        {"fenced pause",
         [](ShownViewer &v) {
             // The start has to finish in runLoop() before a pause can be asked for.
             v.state().startTeaching();
             runLoop();
             v.rig.teaching.failures[QStringLiteral("pause")] = [] {
                 throw std::runtime_error("lost");
             };
             v.state().changeTeachingState(QStringLiteral("pause"));
         },
         QStringLiteral("Teaching status not confirmed"), {"teaching-stop", "teaching-check-status"}},
        {"capture overflow",
         [](ShownViewer &v) {
             v.state().startTeaching();
             runLoop();
             // Bound by reference, so the flag is set on the stored sessions and not on copies. It
             // is set between the start and the pause, once a session exists.
             for (auto &[id, session] : v.rig.teaching.sessions)
                 session.captureOverflow = true;
             v.state().changeTeachingState(QStringLiteral("pause"));
         },
         QStringLiteral("Teaching capture overflowed · incomplete demo"),
         {"teaching-resume", "teaching-overflow-note", "teaching-stop"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ShownViewer v;
        v.live();
        v.takeControl();
        c.arrange(v);
        runLoop();
        EXPECT_EQ(v.textOf("teaching-status"), c.status);
        for (const char *key : c.buttons)
            EXPECT_TRUE(v.shown(key)) << key;
    }
}

// A stand-in for the streamed picture: a desktop with a notes window, as the demo's computer draws.
QWidget *drawnDesktop(QWidget *parent)
{
    // As large as the fake's framebuffer, so the scaled picture keeps its proportions. The pixels
    // start out undefined, and the gradient has to cover the whole image.
    QImage image(1280, 800, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 800);
    sky.setColorAt(0, QColor(0x2B, 0x3A, 0x55));
    sky.setColorAt(1, QColor(0x5A, 0x4B, 0x6E));
    painter.fillRect(image.rect(), sky);
    painter.fillRect(QRect(0, 0, 1280, 32), QColor(0x1C, 0x1C, 0x22));
    painter.setPen(Qt::white);
    painter.drawText(QRect(16, 0, 400, 32), Qt::AlignVCenter, QStringLiteral("Activities"));
    painter.drawText(QRect(1100, 0, 160, 32), Qt::AlignVCenter | Qt::AlignRight,
                     QStringLiteral("09:41"));
    painter.fillRect(QRect(160, 110, 720, 460), QColor(0xF4, 0xF1, 0xEA));
    painter.fillRect(QRect(160, 110, 720, 36), QColor(0xDD, 0xD6, 0xC8));
    painter.setPen(QColor(0x33, 0x33, 0x33));
    painter.drawText(QRect(176, 110, 600, 36), Qt::AlignVCenter, QStringLiteral("Notes"));
    QFont font = painter.font();
    font.setPixelSize(22);
    painter.setFont(font);
    painter.drawText(QRect(190, 170, 660, 60), Qt::AlignLeft,
                     QStringLiteral("Weekly status: shipping on Friday|"));
    // Ends painting before the image is turned into a pixmap.
    painter.end();
    auto *label = new QLabel(parent);
    label->setPixmap(QPixmap::fromImage(image));
    label->setScaledContents(true);
    return label;
}

// Lays the drawn desktop over the plain picture as its child, then starts a lesson so that the
// grabbed image shows control and teaching together.
TEST(DesktopViewerPicture, InControlWhileTeaching)
{
    ShownViewer v;
    v.rig.teaching.stepsRecorded = 2;
    v.live();
    v.takeControl();
    // The stand-in picture replaces the plain one the fixture made.
    QWidget *picture = v.find("native-framebuffer");
    ASSERT_TRUE(picture);
    QWidget *drawn = drawnDesktop(picture);
    // A child is placed in its parent's coordinates, hence rect() and not geometry().
    drawn->setGeometry(picture->rect());
    // A child added to a parent that is already visible stays hidden until it is shown.
    drawn->show();
    v.state().startTeaching();
    runLoop();
    v.rig.advance(3'000); // the in-control notice has gone
    // ASSERT stops here, so no picture of the wrong state is saved.
    ASSERT_EQ(v.textOf("teaching-status"), QStringLiteral("Teaching · recording confirmed inputs"));
    // ORVO_UPDATE_DOCS_IMAGES=1 saves docs/desktop-viewer.png: in control, recording a lesson.
    test::saveDocsPicture(v.dialog->grab().toImage(), QStringLiteral("desktop-viewer.png"));
}

} // namespace
} // namespace orvo::test
