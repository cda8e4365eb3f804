/*
 * Drives the event card's widgets as a user would and checks what reaches the editor behind them.
 * Tests build a CalendarEventEditor from inputs, put a CalendarEventCard on it, find fields by
 * object name, and flush events before reading results. Saves of a stored event land in the
 * fixture's vector through onSave, while a new event reports its drafts through onDraftChanged.
 * The zone is pinned to Berlin, so the UTC times of the sample event show one hour later.
 */
#include "ui/widgets/calendar/calendar_event_card.h"

#include "services/calendar/calendar_time_zones.h"
#include "support/local_zone.h"
#include "ui/design/theme.h"
#include "ui/widgets/calendar/calendar_invitees_field.h"
#include "ui/widgets/calendar/calendar_moment_picker.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using F = CalendarPanelField;
using test::localInstant;

// Posted work can post more work, hence the two passes. Without a running event loop processEvents
// leaves deferred deletions pending, so they are sent explicitly; otherwise widgets given up with
// deleteLater would stay among the top-level widgets.
void cardRunEvents()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Only the exact provider string google gets the Google label; any other provider is labelled as
// CalDAV. Connection and calendar ids together form the source key, so c2 and home give c2/home.
CalendarSource cardSource(const QString &connection, const QString &provider, const QString &calendar,
                      const QString &name, std::optional<QString> group = std::nullopt)
{
    CalendarSource s;
    s.connection.id = connection;
    s.connection.provider = provider;
    s.connection.label = provider == QLatin1String("google") ? QStringLiteral("Work (Google)")
                                                             : QStringLiteral("Personal (CalDAV)");
    s.calendar.id = calendar;
    s.calendar.name = name;
    s.calendar.group = std::move(group);
    return s;
}

// On 10 March Berlin is one hour ahead of UTC, so 09:00Z to 10:30Z reads as 10:00 to 11:30 in the
// card.
AccountCalendarEvent cardEvent()
{
    AccountCalendarEvent e;
    e.id = QStringLiteral("e1");
    e.connectionId = QStringLiteral("c1");
    e.calendarId = QStringLiteral("work");
    e.title = QStringLiteral("Planning");
    e.location = QStringLiteral("Room 4");
    e.start = QStringLiteral("2025-03-10T09:00:00Z");
    e.end = QStringLiteral("2025-03-10T10:30:00Z");
    e.timeZone = QStringLiteral("Europe/Berlin");
    return e;
}

// Finds a picker that is open now: the first visible top-level widget named dialogKey is searched
// for a child of type T named key. The visibility test passes over a dialog that was closed but
// not yet deleted. The result is null when no such dialog is open or it has no such child, so
// callers assert on it before use.
template <typename T> T *cardDialogChild(const QString &dialogKey, const QString &key)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->objectName() == dialogKey && top->isVisible())
            return top->findChild<T *>(key);
    }
    return nullptr;
}

// Completes without suspending, so a save or invitee action built on it is over by the time it
// returns.
QCoro::Task<void> cardNeverFails(AccountCalendarEvent, CalendarEventDraft)
{
    co_return;
}

// The zone is pinned while members are built, before the constructor body notes the device zone.
// The destructor body runs before members go, so the noted device is forgotten while the zone is
// still pinned; it would otherwise carry over into later tests.
class CalendarEventCardTest : public ::testing::Test {
protected:
    CalendarEventCardTest() : m_zone("Europe/Berlin")
    {
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        CalendarTimeZones::noteDevice(QStringLiteral("Europe/Berlin"));
    }
    ~CalendarEventCardTest() override { CalendarTimeZones::forgetDeviceForTesting(); }

    // The save callback captures the fixture, which outlives the editors because those are locals
    // of the test body. It stores the draft first and then returns a finished task, so saved holds
    // the drafts in the order they were sent.
    CalendarEventEditorInputs existing()
    {
        CalendarEventEditorInputs in;
        in.event = cardEvent();
        in.source = cardSource(QStringLiteral("c1"), QStringLiteral("google"), QStringLiteral("work"),
                           QStringLiteral("Work"));
        in.onSave = [this](AccountCalendarEvent e, CalendarEventDraft d) {
            saved.push_back(d);
            return cardNeverFails(e, d);
        };
        return in;
    }

    test::PinnedLocalZone m_zone;
    ManualClock clock;
    std::vector<CalendarEventDraft> saved;
};

TEST_F(CalendarEventCardTest, TypedTextIsCommittedWhenTheFieldLosesFocusAndSurvivesRebuilds)
{
    CalendarEventEditor editor(clock, existing());
    CalendarEventCard card(&editor, {});
    card.show();
    // Qt gives keyboard focus only within the active window; the hasFocus check and the commit on
    // focus loss both depend on it.
    QApplication::setActiveWindow(&card);
    auto *title = card.findChild<QLineEdit *>(QStringLiteral("calendar-panel-title"));
    auto *location = card.findChild<QLineEdit *>(QStringLiteral("calendar-panel-location"));
    ASSERT_TRUE(title && location);
    EXPECT_EQ(title->accessibleName(), QStringLiteral("Title"));
    EXPECT_EQ(title->text(), QStringLiteral("Planning"));
    EXPECT_EQ(card.objectName(), QStringLiteral("calendar-event-panel"));

    title->setFocus();
    // Puts the cursor behind the text without selecting it, so the typed part is appended to
    // Planning instead of replacing it.
    title->end(false);
    QTest::keyClicks(title, QStringLiteral(" review"));
    editor.setTravel(15); // a rebuild while typing
    EXPECT_EQ(title->text(), QStringLiteral("Planning review"));
    EXPECT_TRUE(title->hasFocus());
    // Moving focus away is what commits the title. The save then waits out 250 ms of the manual
    // clock and carries the travel change in the same draft.
    location->setFocus();
    clock.advance(250);
    cardRunEvents();
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.back().title, QStringLiteral("Planning review"));
    EXPECT_EQ(saved.back().travelMinutes, 15);

    location->setFocus();
    location->setText(QStringLiteral("Room\a")); // a pasted control character
    title->setFocus();
    auto *error = card.findChild<QLabel *>(QStringLiteral("calendar-panel-error-location"));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("The location has characters calendars can\u2019t store."));

    // The page's verdict turns: every field is disabled at once, the error stays.
    editor.setEditableNow(false);
    EXPECT_TRUE(card.findChild<QLabel *>(QStringLiteral("calendar-panel-read-only"))->isVisible());
    EXPECT_FALSE(title->isEnabled());
    EXPECT_FALSE(location->isEnabled());
    EXPECT_FALSE(card.findChild<QCheckBox *>(QStringLiteral("calendar-panel-all-day"))->isEnabled());
    EXPECT_FALSE(card.findChild<QPushButton *>(QStringLiteral("calendar-start-picker"))->isEnabled());
    EXPECT_FALSE(card.findChild<QPushButton *>(QStringLiteral("calendar-panel-delete"))->isVisible());
    EXPECT_TRUE(error->isVisible());
}

// Choosing a moment takes two dialogs in a row, and the editor changes only after the second is
// confirmed. The first round confirms a date and cancels the time; the second round confirms both.
TEST_F(CalendarEventCardTest, TheMomentRowsOpenTheDateThenTheTimePicker)
{
    CalendarEventEditor editor(clock, existing());
    CalendarEventCard card(&editor, {CalendarDisplay{true}, {}, {}, {}, {}});
    card.show();
    auto *start = card.findChild<QPushButton *>(QStringLiteral("calendar-start-picker"));
    ASSERT_TRUE(start);
    EXPECT_EQ(start->accessibleName(), QStringLiteral("Starts Mar 10, 2025  10:00"));
    EXPECT_EQ(card.findChild<QPushButton *>(QStringLiteral("calendar-end-picker"))->accessibleName(),
              QStringLiteral("Ends Mar 10, 2025  11:30"));

    // The click has to return with the dialog still open, as the test drives the dialog from here;
    // a picker that blocked would stop the test at this line.
    QTest::mouseClick(start, Qt::LeftButton);
    cardRunEvents();
    auto *month = cardDialogChild<QCalendarWidget>(QStringLiteral("calendar-date-picker"),
                                               QStringLiteral("calendar-date-picker-month"));
    ASSERT_TRUE(month);
    EXPECT_EQ(month->window()->windowTitle(), QStringLiteral("Choose start date"));
    EXPECT_EQ(month->minimumDate(), QDate(1900, 1, 1));
    EXPECT_EQ(month->maximumDate(), QDate(2100, 12, 31));
    month->setSelectedDate(QDate(2025, 3, 12));
    QTest::keyClick(month->window(), Qt::Key_Return);
    cardRunEvents();
    auto *time = cardDialogChild<QTimeEdit>(QStringLiteral("calendar-time-picker"),
                                        QStringLiteral("calendar-time-picker-field"));
    ASSERT_TRUE(time);
    EXPECT_EQ(time->window()->windowTitle(), QStringLiteral("Choose start time"));
    EXPECT_EQ(time->time(), QTime(10, 0));
    QTest::keyClick(time->window(), Qt::Key_Escape);
    cardRunEvents();
    EXPECT_EQ(editor.start().date(), QDate(2025, 3, 10)) << "cancelling the time drops the date";

    QTest::mouseClick(start, Qt::LeftButton);
    cardRunEvents();
    // The first dialog was closed, so its pointers are looked up anew instead of being reused.
    month = cardDialogChild<QCalendarWidget>(QStringLiteral("calendar-date-picker"),
                                         QStringLiteral("calendar-date-picker-month"));
    ASSERT_TRUE(month);
    month->setSelectedDate(QDate(2025, 3, 12));
    QTest::keyClick(month->window(), Qt::Key_Return);
    cardRunEvents();
    time = cardDialogChild<QTimeEdit>(QStringLiteral("calendar-time-picker"),
                                  QStringLiteral("calendar-time-picker-field"));
    ASSERT_TRUE(time);
    time->setTime(QTime(14, 0));
    QTest::keyClick(time->window(), Qt::Key_Return);
    cardRunEvents();
    // The editor hands out wall-clock values in a QDateTime marked UTC. This 14:00 is the time
    // shown in Berlin, which is 13:00Z as an instant.
    EXPECT_EQ(editor.start(), QDateTime(QDate(2025, 3, 12), QTime(14, 0), Qt::UTC));
    EXPECT_EQ(start->accessibleName(), QStringLiteral("Starts Mar 12, 2025  14:00"));
}

// A draft that starts on c2/home is moved to another calendar. In the first round the target is
// Google's c1/team and the negative alert -540 is dropped, leaving 900. In the second it is
// another CalDAV calendar and both alerts stay.
TEST_F(CalendarEventCardTest, ANewEventsCalendarPickerAndTheGoogleAlertRewrite)
{
    const QList<CalendarSource> writable = {
        cardSource(QStringLiteral("c2"), QStringLiteral("caldav"), QStringLiteral("home"),
               QStringLiteral("Personal")),
        cardSource(QStringLiteral("c1"), QStringLiteral("google"), QStringLiteral("team"),
               QStringLiteral("Team"), QStringLiteral("Shared with me")),
    };
    for (const bool google : {true, false}) {
        SCOPED_TRACE(google ? "google" : "caldav");
        CalendarEventDraft draft;
        draft.allDay = true;
        draft.start = localInstant(2025, 3, 10, 0, 0);
        draft.end = localInstant(2025, 3, 11, 0, 0);
        draft.sourceKey = QStringLiteral("c2/home");
        draft.alerts = QList<int>{-540, 900};
        std::vector<CalendarEventDraft> reported;
        CalendarEventEditorInputs in;
        in.draft = draft;
        in.writableSources = writable;
        if (!google) {
            // Copying the first source keeps its connection, so picking index 2 changes the
            // calendar but not the provider.
            CalendarSource other = writable[0];
            other.calendar.id = QStringLiteral("kids");
            other.calendar.name = QStringLiteral("Kids");
            in.writableSources.append(other);
        }
        in.onDraftChanged = [&](const CalendarEventDraft &d) { reported.push_back(d); };
        CalendarEventEditor editor(clock, in);
        CalendarEventCard card(&editor, {});
        card.show();
        auto *title = card.findChild<QLineEdit *>(QStringLiteral("calendar-panel-title"));
        // The default title starts out selected, so the first key typed replaces it.
        EXPECT_EQ(title->selectedText(), QStringLiteral("New Event"));
        auto *picker = card.findChild<QComboBox *>(QStringLiteral("calendar-source-picker"));
        ASSERT_TRUE(picker);
        // A calendar without a group is followed by its connection's label, one with a group by
        // the group name.
        EXPECT_EQ(picker->itemText(0), QStringLiteral("Personal \u2014 Personal (CalDAV)"));
        EXPECT_EQ(picker->itemText(1), QStringLiteral("Team \u2014 Shared with me"));
        EXPECT_EQ(picker->currentIndex(), 0);
        const int target = google ? 1 : 2;
        picker->setCurrentIndex(target);
        // QComboBox emits activated only for a choice made by the user, so after setCurrentIndex
        // the signal is sent by hand.
        emit picker->activated(target);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].sourceKey, google ? QStringLiteral("c1/team") : QStringLiteral("c2/kids"));
        const QList<int> wantAlerts = google ? QList<int>{900} : QList<int>{-540, 900};
        EXPECT_EQ(reported[0].alerts, wantAlerts);
        EXPECT_TRUE(reported[0].alertsChanged);
        EXPECT_FALSE(card.findChild<QWidget *>(QStringLiteral("calendar-panel-delete"))->isVisible());
    }
}

// peopleLoaded decides whether the field shows. The first card leaves it at its default and hides
// the field; the second sets it and, with canInvite off, explains why and offers no remove button.
TEST_F(CalendarEventCardTest, InviteesShowOnlyForCopiesThatCarriedThem)
{
    {
        CalendarEventEditor editor(clock, existing());
        CalendarEventCard card(&editor, {});
        card.show();
        EXPECT_FALSE(card.findChild<CalendarInviteesField *>()->isVisible());
    }
    CalendarEventEditorInputs in = existing();
    in.event->peopleLoaded = true;
    in.event->canInvite = false;
    in.event->canInviteReason = QStringLiteral("not_organizer");
    CalendarInvitee held;
    held.email = QStringLiteral("sam@x.com");
    held.status = QStringLiteral("held");
    in.event->invitees = {held};
    CalendarEventEditor editor(clock, in);
    CalendarEventCard card(&editor, {});
    card.show();
    EXPECT_TRUE(card.findChild<CalendarInviteesField *>()->isVisible());
    auto *blocked = card.findChild<QLabel *>(QStringLiteral("calendar-invitees-blocked"));
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->text(), QStringLiteral("Only the organizer can change who is invited."));
    EXPECT_FALSE(card.findChild<QWidget *>(QStringLiteral("calendar-invitee-remove-sam@x.com")));
}

// The demo's monthly review, pinned to New York and opened on a device in Berlin; the README's
// picture is this grab (ORVO_UPDATE_DOCS_IMAGES=1 with ORVO_TEST_SOURCE_DIR saves it).
TEST_F(CalendarEventCardTest, GrabOfTheMonthlyReview)
{
    AccountCalendarEvent review = cardEvent();
    review.id = QStringLiteral("evt-review-2025-03-11");
    review.title = QStringLiteral("Monthly studio review");
    review.location = QString();
    review.description = QStringLiteral("Numbers, pipeline and hiring: one page each.");
    review.start = QStringLiteral("2025-03-11T14:00:00Z");
    review.end = QStringLiteral("2025-03-11T15:30:00Z");
    // 14:00Z is 15:00 in Berlin and 10:00 in New York, where summer time began two days earlier;
    // 15:30Z is 16:30 and 11:30. The caption checked below shows both ranges.
    review.timeZone = QStringLiteral("America/New_York");
    review.timeZoneSet = true;
    review.travelMinutes = 15;
    review.alerts = QList<int>{30, 1440};
    review.recurring = true;
    EventRecurrence rule;
    rule.frequency = QStringLiteral("monthly");
    rule.editable = true;
    // 11 March 2025 is the second Tuesday of its month, so the rule fits the event's own date.
    rule.position = RecurrencePosition{2, QStringLiteral("TU")};
    review.recurrence = rule;
    const auto invitee = [](const char *email, const char *name, const char *status,
                            const char *reason = nullptr, bool managed = true) {
        CalendarInvitee i;
        i.email = QString::fromUtf8(email);
        i.name = QString::fromUtf8(name);
        i.status = QString::fromUtf8(status);
        if (reason)
            i.reason = QString::fromUtf8(reason);
        i.managed = managed;
        return i;
    };
    review.invitees = {
        invitee("lee.chen@lindqvist-studio.example", "Lee Chen", "accepted"),
        invitee("sam.ortiz@mail.example", "Sam Ortiz", "held", "waiting to send"),
        invitee("board@lindqvist-studio.example", "", "failed", "could not be delivered"),
        invitee("advisor@partners.example", "Outside advisor", "accepted", nullptr, false),
    };
    review.invitees[0].comment = QStringLiteral("May join late.");
    review.peopleLoaded = true;
    review.canInvite = true;
    CalendarEventEditorInputs in = existing();
    in.event = review;
    CalendarEventEditor editor(clock, in);
    const CalendarEventEditor::InviteeAction action = [](AccountCalendarEvent e, QString) {
        return cardNeverFails(e, {});
    };
    CalendarEventCard card(&editor, {CalendarDisplay{true}, {}, action, action, [] {}});
    // 1100 is a provisional height: the content's size hint is read only after the rows have been
    // laid out once.
    card.resize(CalendarEventCard::kWidth, 1100);
    card.show();
    cardRunEvents();
    // As tall as its rows, so that nothing scrolls.
    auto *scroll = card.findChild<QScrollArea *>(QStringLiteral("calendar-panel-scroll"));
    ASSERT_TRUE(scroll);
    card.resize(CalendarEventCard::kWidth, scroll->widget()->sizeHint().height() + 4);
    cardRunEvents();
    EXPECT_EQ(card.findChild<QLabel *>(QStringLiteral("calendar-repeat-label"))->accessibleName(),
              QStringLiteral("Every month on the second Tuesday"));
    EXPECT_EQ(card.findChild<QLabel *>(QStringLiteral("calendar-time-zone-label"))->accessibleName(),
              QStringLiteral("New York"));
    EXPECT_EQ(card.findChild<QLabel *>(QStringLiteral("calendar-zone-caption"))->text(),
              QStringLiteral("15:00 \u2013 16:30 \u00b7 10:00 \u2013 11:30 New York"));
    EXPECT_TRUE(card.findChild<QWidget *>(QStringLiteral("calendar-invitee-send-sam.ortiz@mail.example")));
    EXPECT_TRUE(card.findChild<QWidget *>(QStringLiteral("calendar-invitee-note-board@lindqvist-studio.example")));
    // The README's picture of the editor is the panel in the home, taken by the app's tests.
    const QImage image = card.grab().toImage();
    ASSERT_FALSE(image.isNull());
}

} // namespace
} // namespace orvo
