/*
 * Opens the calendar event panel over a real window, sends it keys and clicks, and checks what it
 * shows, what it asks and which callbacks it runs. A fixture builds requests for a saved event or
 * a new draft and gives them callbacks that write into one shared log, so a test can read the
 * order of closing, creating and deleting from that list. Panel and dialogs work through
 * coroutines and posted events, so the event loop has to run between an action that opens, closes
 * or asks and the check of its result. The placement arithmetic is tested apart, without a window.
 */
#include "ui/widgets/calendar/calendar_event_panel.h"

#include "services/calendar/calendar_time_zones.h"
#include "support/local_zone.h"
#include "ui/design/motion_settings.h"
#include "ui/design/theme.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/calendar/calendar_choice_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// processEvents() can leave objects passed to deleteLater() alive, so their deletion is sent by
// hand at the end. Several rounds are run because one handled event may post another, for instance
// when a coroutine resumes and then shows a dialog.
void panelRunEvents()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Dialogs are windows of their own, so they are searched for by object name among the top-level
// widgets. A hidden dialog counts as absent, which lets a test take nullptr as proof that nothing
// is being asked.
QWidget *panelDialog(const QString &key)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->objectName() == key && top->isVisible())
            return top;
    }
    return nullptr;
}

// The ids must agree with connectionId and calendarId in panelEvent(). Joined as "c1/work" they
// are also the sourceKey that draft() uses.
CalendarSource panelSource()
{
    CalendarSource s;
    s.connection.id = QStringLiteral("c1");
    s.connection.provider = QStringLiteral("google");
    s.connection.status = QStringLiteral("connected");
    s.calendar.id = QStringLiteral("work");
    s.calendar.name = QStringLiteral("Work");
    return s;
}

// The times are in UTC, so with the zone pinned to Berlin the event runs from 10:00 to 10:30 on 10
// March 2025, before summer time starts. A recurring event also gets a series id, a weekly rule
// and its own start as occurrenceStart, which together mark it as one occurrence of a series.
AccountCalendarEvent panelEvent(bool recurring = false, const QString &title = "Standup")
{
    AccountCalendarEvent e;
    e.id = QStringLiteral("e1");
    e.connectionId = QStringLiteral("c1");
    e.calendarId = QStringLiteral("work");
    e.title = title;
    e.start = QStringLiteral("2025-03-10T09:00:00Z");
    e.end = QStringLiteral("2025-03-10T09:30:00Z");
    e.timeZone = QStringLiteral("Europe/Berlin");
    e.etag = QStringLiteral("v1");
    e.recurring = recurring;
    if (recurring) {
        e.seriesId = QStringLiteral("s1");
        e.occurrenceStart = e.start;
        EventRecurrence rule;
        rule.frequency = QStringLiteral("weekly");
        e.recurrence = rule;
    }
    return e;
}

// Finishes without a trace, so the exact log comparisons below say nothing about whether a save
// took place.
QCoro::Task<> panelNoSave(AccountCalendarEvent, CalendarEventDraft)
{
    co_return;
}

// The log comes in by value as a shared pointer that the coroutine keeps in its own frame, so it
// can still append after the panel that started it is gone.
QCoro::Task<> panelRecordCreate(std::shared_ptr<QStringList> log, CalendarEventDraft draft)
{
    log->append(QStringLiteral("create ") + draft.title);
    co_return;
}

// A missing span is written as "-", so deleting a plain event logs "delete e1 -" while deleting an
// occurrence and its followers logs "delete e1 future".
QCoro::Task<> panelRecordDelete(std::shared_ptr<QStringList> log, AccountCalendarEvent event,
                                std::optional<QString> span)
{
    log->append(QStringLiteral("delete ") + event.id + u' ' + span.value_or(QStringLiteral("-")));
    co_return;
}

// Holds what an open panel refers to. Members are built from top to bottom and destroyed in
// reverse, so the zone is pinned before the window exists and released after the window is gone.
class CalendarEventPanelTest : public ::testing::Test {
protected:
    // Reduced motion spares the tests a wait for fades, and the window is made active because the
    // focus checks depend on it.
    CalendarEventPanelTest() : m_zone("Europe/Berlin")
    {
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        design::MotionSettings::instance().setReducedMotion(true);
        CalendarTimeZones::noteDevice(QStringLiteral("Europe/Berlin"));
        window.resize(1000, 700);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    // After the panel, dialogs still waiting for an answer are closed, and the events run so that
    // coroutines waiting on them can finish while the members still exist. Reduced motion and the
    // noted device zone are shared by the whole process and would otherwise carry over into the
    // next test.
    ~CalendarEventPanelTest() override
    {
        // A panel left open ends before what its callbacks refer to.
        delete openCalendarEventPanel(&window);
        QCoreApplication::processEvents();
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog *>(top) && top->isVisible())
                top->close();
        }
        panelRunEvents();
        design::MotionSettings::instance().setReducedMotion(false);
        CalendarTimeZones::forgetDeviceForTesting();
    }

    // The anchor is given in global coordinates. Inside the window it spans x from 100 to 240 and
    // starts at y 120, and the card positions expected by the tests follow from that.
    CalendarEventPanelRequest existing(const AccountCalendarEvent &event)
    {
        CalendarEventPanelRequest r;
        r.anchor = QRect(window.mapToGlobal(QPoint(100, 120)), QSize(140, 40));
        r.event = event;
        r.source = panelSource();
        r.writableSources = {panelSource()};
        // latest and editableNow are shared objects, so a test that keeps a copy of the pointer
        // can change them while the panel is open.
        r.latest = std::make_shared<CalendarLatestEvent>(
            std::make_shared<const AccountCalendarEvent>(event));
        r.editableNow = std::make_shared<CalendarEditableFlag>(true);
        r.onSave = [](AccountCalendarEvent e, CalendarEventDraft d) { return panelNoSave(e, d); };
        // Captures this, so the panel must not outlive the fixture. With a position it logs
        // "closed at", without one "closed", and the position is kept for the test to compare.
        r.onClosed = [this](std::optional<QPoint> at) {
            log->append(at ? QStringLiteral("closed at") : QStringLiteral("closed"));
            closedAt = at;
        };
        // Captures the log pointer itself and not this, so a deletion that starts after the panel
        // has closed still has its list.
        r.onDelete = [log = log](AccountCalendarEvent e, std::optional<QString> span) {
            return panelRecordDelete(log, e, span);
        };
        return r;
    }

    // Starts from existing() and takes out what belongs to a saved event. onDelete stays set, so
    // when no deletion is offered for a draft the reason is not a missing callback. Left without a
    // title, the request shows which one the panel fills in.
    CalendarEventPanelRequest draft(const QString &title = QString())
    {
        CalendarEventPanelRequest r = existing(panelEvent());
        r.event.reset();
        r.latest.reset();
        r.editableNow.reset();
        CalendarEventDraft d;
        d.start = test::localInstant(2025, 3, 10, 9, 0);
        d.end = test::localInstant(2025, 3, 10, 10, 0);
        d.sourceKey = QStringLiteral("c1/work");
        d.title = title;
        r.draft = d;
        r.onCreate = [log = log](CalendarEventDraft created) {
            return panelRecordCreate(log, created);
        };
        return r;
    }

    // Showing the panel is a coroutine that is not awaited here, so the event loop runs before the
    // panel is looked up. The result is null when no panel is open, which is why tests assert on
    // it before use.
    CalendarEventPanel *open(CalendarEventPanelRequest request)
    {
        home_tasks::detach(showCalendarEventPanel(&window, std::move(request), clock),
                           "a panel under test");
        panelRunEvents();
        return openCalendarEventPanel(&window);
    }

    test::PinnedLocalZone m_zone;
    ManualClock clock;
    QWidget window;
    std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
    // Overwritten by each closing, so it is empty again after one that came without a position.
    std::optional<QPoint> closedAt;
};

// The card is 320 wide and keeps 8 from the anchor and from the overlay's edges. It goes to the
// right of the anchor if it fits there, otherwise to the left, and is then held inside the
// margins.
TEST(CalendarPanelPlacement, BesideTheAnchorInsideTheMargins)
{
    struct Case {
        const char *name;
        QSize overlay;
        QRect anchor;
        int cardHeight;
        QRect expected;
    };
    // Worked through: an anchor ending at 240 puts the card at 248. One from 700 to 840 would need
    // 848 + 320 = 1168 of 1000, so the card goes to 700 - 8 - 320 = 372. Near the bottom the top
    // is 700 - 8 - 300 = 392. A card of 900 in an overlay of 400 shrinks to 400 - 16 = 384, and an
    // overlay of 10 leaves no room, so the size is 0 and not negative.
    const Case cases[] = {
        {"right of the anchor", {1000, 700}, {100, 120, 140, 40}, 300, {248, 120, 320, 300}},
        {"left near the right edge", {1000, 700}, {700, 120, 140, 40}, 300, {372, 120, 320, 300}},
        {"clamped to the left margin", {500, 700}, {200, 50, 250, 40}, 300, {8, 50, 320, 300}},
        {"top clamped to the margin", {1000, 700}, {100, -30, 140, 40}, 300, {248, 8, 320, 300}},
        {"bottom kept inside", {1000, 700}, {100, 600, 140, 40}, 300, {248, 392, 320, 300}},
        {"taller than the overlay", {1000, 400}, {100, 100, 140, 40}, 900, {248, 8, 320, 384}},
        {"narrow window", {300, 700}, {40, 100, 100, 40}, 300, {8, 100, 284, 300}},
        {"tiny window", {10, 10}, {0, 0, 5, 5}, 300, {8, 8, 0, 0}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(calendarPanelPlacement(c.overlay, c.anchor, c.cardHeight), c.expected) << c.name;
}

TEST_F(CalendarEventPanelTest, OverlayHoldsTheOutsideCatcherAndTheNamedFields)
{
    CalendarEventPanel *panel = open(existing(panelEvent()));
    ASSERT_TRUE(panel);
    auto *outside = panel->findChild<QWidget *>(QStringLiteral("calendar-panel-outside"));
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->geometry(), window.rect());
    // 8 right of the anchor's right edge at 240; the top as high as the card lets it.
    EXPECT_EQ(panel->card()->x(), 248);
    EXPECT_EQ(panel->card()->width(), 320);
    // The card's height depends on its content, so only the range of its top is checked: not below
    // the anchor's top at 120 and not above the margin of 8.
    EXPECT_LE(panel->card()->y(), 120);
    EXPECT_GE(panel->card()->y(), 8);
    const std::pair<const char *, const char *> names[] = {
        {"calendar-panel-title", "calendar panel title"},
        {"calendar-panel-location", "calendar panel location"},
        {"calendar-panel-notes", "calendar panel notes"}};
    for (const auto &[key, name] : names)
        EXPECT_EQ(panel->findChild<QWidget *>(key)->accessibleName(), QString::fromUtf8(name));
    // An existing event's panel takes the keys itself.
    EXPECT_EQ(QApplication::focusWidget(), panel);
}

// The card floats over the calendar: the events below must not show through its surface.
TEST_F(CalendarEventPanelTest, TheCardSurfaceIsOpaqueOverTheCalendar)
{
    CalendarEventPanel *panel = open(existing(panelEvent()));
    ASSERT_TRUE(panel);
    const QImage card = panel->card()->grab().toImage();
    // Three pixels in from the left edge, halfway down, lies in the card's padding, where no
    // control covers the surface colour.
    const QColor padding = card.pixelColor(3, card.height() / 2);
    EXPECT_EQ(padding.alpha(), 255);
    EXPECT_EQ(padding.name(), QStringLiteral("#1b1c20"));
}

// Backspace belongs to the text field while it has the focus, and means deletion when a control
// without text has it.
TEST_F(CalendarEventPanelTest, BackspaceEditsTheTitleButAsksToDeleteFromAButton)
{
    CalendarEventPanel *panel = open(existing(panelEvent()));
    ASSERT_TRUE(panel);
    auto *title = panel->findChild<QLineEdit *>(QStringLiteral("calendar-panel-title"));
    title->setFocus();
    // Puts the cursor at the end with nothing selected, so the key removes exactly one letter,
    // from "Standup" to "Standu".
    title->end(false);
    QTest::keyClick(title, Qt::Key_Backspace);
    panelRunEvents();
    EXPECT_EQ(title->text(), QStringLiteral("Standu"));
    EXPECT_FALSE(panelDialog(QStringLiteral("calendar-delete-confirm")));

    auto *allDay = panel->findChild<QCheckBox *>(QStringLiteral("calendar-panel-all-day"));
    allDay->setFocus();
    QTest::keyClick(allDay, Qt::Key_Backspace);
    panelRunEvents();
    QWidget *dialog = panelDialog(QStringLiteral("calendar-delete-confirm"));
    ASSERT_TRUE(dialog);
    dialog->findChild<QPushButton *>(QStringLiteral("calendar-delete-confirm-button"))->click();
    panelRunEvents();
    // The panel closes before the deletion runs, and the span is "-" because this event does not
    // repeat.
    EXPECT_EQ(*log, (QStringList{"closed", "delete e1 -"}));
    EXPECT_FALSE(openCalendarEventPanel(&window));
}

TEST_F(CalendarEventPanelTest, ANewEventIsNeverDeletedByAKey)
{
    CalendarEventPanel *panel = open(draft());
    ASSERT_TRUE(panel);
    panel->setFocus();
    QTest::keyClick(panel, Qt::Key_Delete);
    panelRunEvents();
    EXPECT_FALSE(panelDialog(QStringLiteral("calendar-delete-confirm")));
    EXPECT_TRUE(openCalendarEventPanel(&window));
}

// An occurrence gets the span prompt in place of the plain confirmation. Cancelling must leave the
// same panel open with its editor still live, so that a second Delete can ask again.
TEST_F(CalendarEventPanelTest, DeletingAnOccurrenceAsksForTheSpan)
{
    CalendarEventPanel *panel = open(existing(panelEvent(true)));
    ASSERT_TRUE(panel);
    QTest::keyClick(panel, Qt::Key_Delete);
    panelRunEvents();
    QWidget *prompt = panelDialog(QStringLiteral("calendar-span-prompt"));
    ASSERT_TRUE(prompt);
    prompt->findChild<QPushButton *>(QStringLiteral("calendar-span-cancel"))->click();
    panelRunEvents();
    EXPECT_EQ(openCalendarEventPanel(&window), panel);
    EXPECT_TRUE(log->isEmpty());
    EXPECT_FALSE(panel->editor()->closed());

    QTest::keyClick(panel, Qt::Key_Delete);
    panelRunEvents();
    // Looked up anew, because the earlier pointer belongs to the prompt that was cancelled.
    prompt = panelDialog(QStringLiteral("calendar-span-prompt"));
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->findChild<QPushButton *>(QStringLiteral("calendar-span-future"))->text(),
              QStringLiteral("Delete All Future Events"));
    prompt->findChild<QPushButton *>(QStringLiteral("calendar-span-future"))->click();
    panelRunEvents();
    EXPECT_EQ(*log, (QStringList{"closed", "delete e1 future"}));
    EXPECT_FALSE(openCalendarEventPanel(&window));
}

// Checks the wording as plain data first and then the real dialog built for the same event. A
// blank title is replaced by "Untitled event", so the question still names something.
TEST_F(CalendarEventPanelTest, TheDeleteConfirmationNamesTheEventAndAnswers)
{
    struct Case {
        QString title;
        const char *button;
        bool expected;
        QString text;
    };
    const Case cases[] = {
        {"Standup", "calendar-delete-confirm-button", true,
         "Delete \u201cStandup\u201d from the original calendar?"},
        {"", "calendar-delete-keep", false,
         "Delete \u201cUntitled event\u201d from the original calendar?"},
    };
    for (const Case &c : cases) {
        const CalendarChoiceInputs inputs = calendarDeleteConfirmInputs(panelEvent(false, c.title));
        EXPECT_EQ(inputs.title, QStringLiteral("Delete event?"));
        EXPECT_EQ(inputs.text, c.text);
        EXPECT_EQ(inputs.choices.at(0).label, QStringLiteral("Keep event"));
        EXPECT_EQ(inputs.choices.at(1).label, QStringLiteral("Delete event"));

        // An empty optional means no answer has arrived yet, which keeps a dialog that is still
        // waiting apart from one that answered false.
        auto answer = std::make_shared<std::optional<bool>>();
        // What the coroutine needs comes in as parameters, which are copied into its frame.
        // Captures would live in the lambda object and could be gone when the coroutine resumes.
        const auto ask = [](std::shared_ptr<std::optional<bool>> out, QWidget *at,
                            AccountCalendarEvent event) -> QCoro::Task<> {
            *out = co_await confirmCalendarEventDelete(at, event);
        };
        home_tasks::detach(ask(answer, &window, panelEvent(false, c.title)), "asking");
        panelRunEvents();
        QWidget *dialog = panelDialog(QStringLiteral("calendar-delete-confirm"));
        ASSERT_TRUE(dialog);
        dialog->findChild<QPushButton *>(QString::fromUtf8(c.button))->click();
        panelRunEvents();
        EXPECT_EQ(*answer, std::optional<bool>(c.expected)) << c.button;
    }
    // Dismissing answers no.
    auto answer = std::make_shared<std::optional<bool>>();
    const auto ask = [](std::shared_ptr<std::optional<bool>> out, QWidget *at) -> QCoro::Task<> {
        *out = co_await confirmCalendarEventDelete(at, panelEvent());
    };
    home_tasks::detach(ask(answer, &window), "asking");
    panelRunEvents();
    // reject() is also what QDialog does on Escape, so this covers leaving the question without
    // pressing either button.
    static_cast<QDialog *>(panelDialog(QStringLiteral("calendar-delete-confirm")))->reject();
    panelRunEvents();
    EXPECT_EQ(*answer, std::optional<bool>(false));
}

// onClosed runs before onCreate and gets the press in global coordinates, so the caller knows
// where the user pressed before the new event is created.
TEST_F(CalendarEventPanelTest, AnOutsidePressCreatesAfterOnClosedHadItsPosition)
{
    CalendarEventPanel *panel = open(draft());
    ASSERT_TRUE(panel);
    auto *title = panel->findChild<QLineEdit *>(QStringLiteral("calendar-panel-title"));
    EXPECT_EQ(title->text(), QStringLiteral("New Event"));
    // The filled-in title is selected, so the typing below replaces it and does not append to it.
    EXPECT_EQ(title->selectedText(), QStringLiteral("New Event"));
    QTest::keyClicks(title, QStringLiteral("Lunch"));
    EXPECT_EQ(title->text(), QStringLiteral("Lunch"));

    auto *outside = panel->findChild<QWidget *>(QStringLiteral("calendar-panel-outside"));
    QTest::mouseClick(outside, Qt::LeftButton, Qt::NoModifier, QPoint(900, 600));
    panelRunEvents();
    EXPECT_EQ(*log, (QStringList{"closed at", "create Lunch"}));
    ASSERT_TRUE(closedAt);
    EXPECT_EQ(*closedAt, window.mapToGlobal(QPoint(900, 600)));
}

// A cleared title falls back to "New Event" on creation. Ctrl+S closes the panel as an outside
// press does, but carries no position, hence "closed" in the log.
TEST_F(CalendarEventPanelTest, AnEmptyTitleCreatesNewEventAndTheSaveKeysCreateToo)
{
    CalendarEventPanel *panel = open(draft());
    ASSERT_TRUE(panel);
    auto *title = panel->findChild<QLineEdit *>(QStringLiteral("calendar-panel-title"));
    title->setFocus();
    title->clear();
    QTest::keyClick(title, Qt::Key_S, Qt::ControlModifier);
    panelRunEvents();
    EXPECT_EQ(*log, (QStringList{"closed", "create New Event"}));
}

// Even a draft that already has a title is dropped on Escape: the log holds the closing and no
// "create Lunch".
TEST_F(CalendarEventPanelTest, EscapeDropsANewEventAndClosesAnExistingOne)
{
    CalendarEventPanel *panel = open(draft(QStringLiteral("Lunch")));
    ASSERT_TRUE(panel);
    QTest::keyClick(panel->findChild<QLineEdit *>(QStringLiteral("calendar-panel-title")),
                    Qt::Key_Escape);
    panelRunEvents();
    EXPECT_EQ(*log, QStringList{"closed"});
    EXPECT_FALSE(openCalendarEventPanel(&window));

    log->clear();
    panel = open(existing(panelEvent()));
    ASSERT_TRUE(panel);
    QTest::keyClick(panel, Qt::Key_Escape);
    panelRunEvents();
    EXPECT_EQ(*log, QStringList{"closed"});
    EXPECT_FALSE(closedAt);
}

// The focus is moved from code to a field behind the panel, and after the events have run it must
// be back on the panel or on one of its children.
TEST_F(CalendarEventPanelTest, TheFocusStaysInsideThePanel)
{
    auto *behind = new QLineEdit(&window);
    behind->setObjectName(QStringLiteral("behind"));
    CalendarEventPanel *panel = open(existing(panelEvent()));
    ASSERT_TRUE(panel);
    behind->setFocus();
    panelRunEvents();
    QWidget *focused = QApplication::focusWidget();
    EXPECT_TRUE(focused == panel || panel->isAncestorOf(focused));
}

// A calendar stand-in under the panel that keeps where it was painted.
class PaintedBeneath : public QWidget {
public:
    explicit PaintedBeneath(QWidget *parent) : QWidget(parent) {}
    QRegion painted;
    // Where it was painted beside `card`, as "x,y wxh" for each rectangle.
    std::string paintedBeside(QRect card) const
    {
        // Takes the card away from the painted region and lists what remains, so an empty text
        // means nothing beside the card was painted. With a card at 248,120 of 320x300, a painted
        // 240,120 340x300 leaves "240,120 8x300 568,120 12x300 ". Text also makes a failure show
        // the stray rectangles.
        std::string text;
        for (const QRect &r : painted - card)
            text += std::to_string(r.x()) + ',' + std::to_string(r.y()) + ' ' +
                    std::to_string(r.width()) + 'x' + std::to_string(r.height()) + ' ';
        return text;
    }

protected:
    // Regions add up over many paints until a test sets painted back to empty, which it does just
    // before the step it measures.
    void paintEvent(QPaintEvent *event) override { painted += event->region(); }
};

// Opening and closing the panel paint again only what lies under its card, fading or not; a press
// anywhere else on the window still lands on the catcher.
TEST_F(CalendarEventPanelTest, OpeningAndClosingRepaintOnlyUnderTheCard)
{
    for (const bool reduced : {true, false}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "fading");
        design::MotionSettings::instance().setReducedMotion(reduced);
        auto *beneath = new PaintedBeneath(&window);
        beneath->setGeometry(window.rect());
        beneath->show();
        // Lets the widget's first paint happen before the region is cleared, since that paint
        // covers the whole window and would hide the result.
        QTest::qWait(50);
        beneath->painted = QRegion();

        CalendarEventPanel *panel = open(existing(panelEvent()));
        ASSERT_TRUE(panel);
        // Twice the fade's length, so the measured region covers the whole fade and not just its
        // first frames.
        QTest::qWait(2 * CalendarEventPanel::kFadeMillis);
        const QRect card = panel->card()->geometry();
        EXPECT_EQ(card, QRect(248, card.y(), 320, card.height()));
        // Shows that painting is recorded at all; without it the empty result below could come
        // from a widget that is never painted.
        EXPECT_FALSE(beneath->painted.isEmpty());
        EXPECT_EQ(beneath->paintedBeside(card), "");

        auto *outside = panel->findChild<QWidget *>(QStringLiteral("calendar-panel-outside"));
        // The last point lies in the gap of 8 between the anchor, which ends at 240, and the card,
        // which starts at 248.
        for (const QPoint at : {QPoint(5, 5), QPoint(900, 600), QPoint(240, card.center().y())})
            EXPECT_EQ(window.childAt(at), outside) << at.x() << "," << at.y();
        EXPECT_TRUE(panel->card()->isAncestorOf(window.childAt(card.center())));

        beneath->painted = QRegion();
        QTest::keyClick(panel, Qt::Key_Escape);
        QTest::qWait(2 * CalendarEventPanel::kFadeMillis);
        panelRunEvents();
        EXPECT_FALSE(openCalendarEventPanel(&window));
        EXPECT_FALSE(beneath->painted.isEmpty());
        EXPECT_EQ(beneath->paintedBeside(card), "");
        delete beneath;
    }
}

// What the card shows, by the key of every named control under it.
QStringList panelShown(CalendarEventPanel *panel)
{
    // Builds one line of text per named widget, so two panels can be compared whole and a
    // difference can be read off. The order is that of findChildren(), so the comparison also
    // notices controls in a different order.
    QStringList shown;
    shown.append(QStringLiteral("card %1,%2 %3x%4")
                     .arg(panel->card()->x())
                     .arg(panel->card()->y())
                     .arg(panel->card()->width())
                     .arg(panel->card()->height()));
    for (QWidget *widget : panel->findChildren<QWidget *>()) {
        if (widget->objectName().isEmpty())
            continue;
        QString text;
        // The undo flag reveals typing left over from earlier use even when the text looks right.
        // QCheckBox has to be tried before QAbstractButton, its base class, or its checked state
        // would be lost.
        if (auto *line = qobject_cast<QLineEdit *>(widget))
            text = line->text() + u'|' + line->selectedText() + u'|' +
                   QString::number(line->isReadOnly()) + u'|' +
                   QString::number(line->isUndoAvailable());
        else if (auto *label = qobject_cast<QLabel *>(widget))
            text = label->text();
        else if (auto *box = qobject_cast<QCheckBox *>(widget))
            text = QString::number(box->isChecked());
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            text = button->text();
        else if (auto *notes = qobject_cast<QPlainTextEdit *>(widget))
            text = notes->toPlainText() + u'|' + QString::number(notes->isReadOnly());
        // isVisibleTo(panel) tells whether a control would show with the panel, whatever the state
        // of the window around it. A shown, enabled and editable title with no selection and no
        // undo gives "calendar-panel-title 11 calendar panel title Standup||0|0".
        shown.append(widget->objectName() + u' ' + QString::number(widget->isVisibleTo(panel)) +
                     QString::number(widget->isEnabled()) + u' ' + widget->accessibleName() +
                     u' ' + text);
    }
    QWidget *focused = QApplication::focusWidget();
    shown.append(QStringLiteral("focus ") + (focused ? focused->objectName() : QString()));
    return shown;
}

// After a panel is gone, a hidden one is prepared for the next opening. Each case records a panel
// made on the spot, dirties and deletes it, then opens the prepared one and expects the same
// description.
TEST_F(CalendarEventPanelTest, APanelMadeAheadShowsWhatAFreshOneWould)
{
    struct Case {
        const char *name;
        std::function<CalendarEventPanelRequest()> request;
    };
    AccountCalendarEvent located = panelEvent(false, QStringLiteral("Review"));
    located.location = QStringLiteral("Room 4");
    located.description = QStringLiteral("Bring the figures\nand the plan");
    AccountCalendarEvent allDay = panelEvent(false, QStringLiteral("Offsite"));
    allDay.allDay = true;
    allDay.start = QStringLiteral("2025-03-10");
    allDay.end = QStringLiteral("2025-03-11");
    const Case cases[] = {
        {"an event", [&] { return existing(panelEvent()); }},
        {"an event with a place and notes", [&] { return existing(located); }},
        {"an occurrence", [&] { return existing(panelEvent(true)); }},
        {"an all-day event", [&] { return existing(allDay); }},
        {"a read-only event",
         [&] {
             CalendarEventPanelRequest r = existing(panelEvent());
             r.editable = false;
             return r;
         }},
        {"a new event", [&] { return draft(); }},
        {"a new event with a title", [&] { return draft(QStringLiteral("Lunch")); }},
    };
    for (const Case &c : cases) {
        // Made at once, as with no panel made ahead.
        qDeleteAll(window.findChildren<CalendarEventPanel *>());
        CalendarEventPanel *fresh = open(c.request());
        ASSERT_TRUE(fresh) << c.name;
        const QStringList shownFresh = panelShown(fresh);
        // Typed into, then gone: what the next panel shows owes nothing to this one.
        auto *title = fresh->findChild<QLineEdit *>(QStringLiteral("calendar-panel-title"));
        title->setFocus();
        QTest::keyClicks(title, QStringLiteral("xyz"));
        delete fresh;
        for (int i = 0; i < 20; ++i)
            panelRunEvents();
        // The spare is a hidden child of the window, and openCalendarEventPanel() must not report
        // it as open. Exactly one may exist, so spares do not pile up.
        const QList<CalendarEventPanel *> made = window.findChildren<CalendarEventPanel *>();
        ASSERT_EQ(made.size(), 1) << c.name;
        EXPECT_FALSE(made.first()->isVisible()) << c.name;
        EXPECT_FALSE(openCalendarEventPanel(&window)) << c.name;

        CalendarEventPanel *ahead = open(c.request());
        ASSERT_TRUE(ahead) << c.name;
        // The same address proves that the prepared panel was used and not a new one, without
        // which the comparison below would show nothing.
        EXPECT_EQ(ahead, made.first()) << c.name;
        EXPECT_EQ(panelShown(ahead).join(u'\n').toStdString(),
                  shownFresh.join(u'\n').toStdString())
            << c.name;
        delete ahead;
        panelRunEvents();
    }
}

TEST_F(CalendarEventPanelTest, TheLatestCopyAndTheEditableFlagReachThePanel)
{
    CalendarEventPanelRequest request = existing(panelEvent());
    // Both pointers are copied before the request is moved away, as they are the test's only way
    // to reach the open panel's inputs.
    const auto latest = request.latest;
    const auto editable = request.editableNow;
    CalendarEventPanel *panel = open(std::move(request));
    ASSERT_TRUE(panel);
    auto *title = panel->findChild<QLineEdit *>(QStringLiteral("calendar-panel-title"));
    AccountCalendarEvent renamed = panelEvent();
    renamed.title = QStringLiteral("Standup (moved)");
    renamed.etag = QStringLiteral("v2");
    latest->set(std::make_shared<const AccountCalendarEvent>(renamed));
    panelRunEvents();
    EXPECT_EQ(title->text(), QStringLiteral("Standup (moved)"));
    editable->set(false);
    panelRunEvents();
    // Either a disabled or a read-only title passes; it only must not accept typing.
    EXPECT_FALSE(title->isEnabled() && !title->isReadOnly());
}

} // namespace
} // namespace orvo
