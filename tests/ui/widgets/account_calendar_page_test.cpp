/*
 * Drives a calendar page in a real window against a fake gateway and a hand-set clock, and checks
 * its body, its displayed events and what it sends. The fixture answers event listings from its
 * own list, while connection listings and writes wait until a test answers, fails or refuses them.
 * Tests act through the controller, the page or simulated keys and clicks, then run the event loop
 * before looking at the result. Time-outs pass only when a test advances the clock. Order matters:
 * controller first, then its refresh, then the page.
 */
#include "ui/widgets/account_calendar_page.h"

#include "services/calendar/account_calendar_fixture.h"
#include "services/calendar/calendar_layout.h"
#include "services/calendar/calendar_time_zones.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/design/motion_settings.h"
#include "ui/design/theme.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/calendar/calendar_event_locator.h"
#include "ui/widgets/calendar/calendar_message.h"
#include "ui/widgets/calendar/calendar_month_view.h"
#include "ui/widgets/calendar/calendar_pager.h"
#include "ui/widgets/calendar/calendar_search.h"
#include "ui/widgets/calendar/calendar_view_events.h"
#include "ui/widgets/calendar/calendar_year_view.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

namespace orvo {
namespace {

// Connection id and calendar id joined by a slash. An event's key adds its id after another slash,
// and that key is used for the displayed map, the selection and the chips' object names.
const QString kWorkKey = kWork + QStringLiteral("/work");

// A timed event of the work calendar on 20 May 2026 (Berlin), as the server writes it.
AccountCalendarEvent pageEvent(const QString &id, const QString &title, int hour, int minutes = 30,
                               bool recurring = false)
{
    // The connection and calendar ids must match the ones the fixture connects, because the event
    // key is made of them and the listing filters by calendar.
    AccountCalendarEvent e;
    e.id = id;
    e.connectionId = kWork;
    e.calendarId = QStringLiteral("work");
    e.title = title;
    // The hour is local and Berlin is two hours ahead of UTC in May, so hour 9 is written as 07:00
    // UTC. The local zone has to be set before this is called.
    const Instant start = localDateTime(2026, 5, 20, hour).toUtc();
    e.start = start.toIso8601();
    e.end = start.addMillis(std::int64_t(minutes) * 60'000).toIso8601();
    e.timeZone = QStringLiteral("Europe/Berlin");
    e.etag = QStringLiteral("v1");
    e.peopleLoaded = true;
    e.recurring = recurring;
    // A series id and a rule are set only for a repeating event. Its own id stays that of the
    // single occurrence: "review" belongs to "series-review".
    if (recurring) {
        e.seriesId = QStringLiteral("series-") + id;
        e.occurrenceStart = e.start;
        EventRecurrence rule;
        rule.frequency = QStringLiteral("monthly");
        e.recurrence = rule;
    }
    return e;
}

// Handlers post further events, so one pass is not enough. A plain processEvents call can leave
// objects given to deleteLater alive, so their deletion is sent explicitly, and a last pass
// handles what the destructors posted.
void pageRunEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Finds an open dialog by object name among the top-level windows. A dialog that is closed but not
// yet deleted is skipped, so null means that none is on screen.
QWidget *pageDialog(const QString &key)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->objectName() == key && top->isVisible())
            return top;
    }
    return nullptr;
}

// Adds a window, a page and a list of server events to the controller fixture. The constructor
// sets process-wide state (reduced motion and the device's time zone) that the destructor resets
// for the next test.
class AccountCalendarPageTest : public AccountCalendarControllerTest {
protected:
    AccountCalendarPageTest()
    {
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        design::MotionSettings::instance().setReducedMotion(true);
        // Must come before the events are built, since their UTC times are worked out from local
        // hours.
        CalendarTimeZones::noteDevice(QStringLiteral("Europe/Berlin"));
        events = {pageEvent("standup", "Standup", 9, 15),
                  pageEvent("review", "Monthly review", 14, 60, true)};
        // Reads the list anew at each listing, so a test can change an event after the start and
        // the page sees it on its next load.
        gateway->autoEvents = [this](const test::FakeEventsCall &call) {
            QList<AccountCalendarEvent> inRange;
            for (const AccountCalendarEvent &event : events) {
                const Instant start = *Instant::parseIso8601(event.start);
                // The range includes its start and excludes its end: an event starting exactly at
                // the end is left for the following range. Only the start is compared, so an event
                // that began earlier is not listed even if it reaches into the range.
                if (call.calendarId == event.calendarId && !start.isBefore(call.start.toUtc()) &&
                    start.isBefore(call.end.toUtc()))
                    inRange.append(event);
            }
            return std::optional<AccountCalendarEventPage>(controllerTestPage(inRange));
        };
        window.resize(1200, 800);
    }
    ~AccountCalendarPageTest() override
    {
        // A panel left open ends before what its callbacks refer to.
        delete openCalendarEventPanel(&window);
        QCoreApplication::processEvents();
        // Confirmation and span prompts are windows of their own and would outlive a test that
        // stopped at a failed assertion.
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog *>(top) && top->isVisible())
                top->close();
        }
        // The page goes while the controller and the clock it was given still exist. Deleting it
        // also takes it out of the window's children, so the window does not delete it again.
        delete page;
        pageRunEvents();
        design::MotionSettings::instance().setReducedMotion(false);
        CalendarTimeZones::forgetDeviceForTesting();
    }

    // The controller with one connected Google calendar, and the page over it in a window.
    void start(bool configured = true)
    {
        // The refresh is answered before the page exists, so the first body is already the week.
        // Tests that need the loading or refused states call make and build themselves.
        make(configured);
        if (configured) {
            answerRefresh({controllerTestConnection(kWork)}, {{QStringLiteral("work")}});
            pageRunEvents();
        }
        build(configured);
    }

    // The flag here reaches only the page's inputs; whether the controller is configured was
    // settled by make, which has to have run before.
    void build(bool configured = true)
    {
        page = new AccountCalendarPage(clock, &window);
        page->resize(window.size());
        // The window must be shown and active: the tests check visibility, which needs visible
        // parents, and send keys to whichever widget has the focus.
        window.show();
        QApplication::setActiveWindow(&window);
        AccountCalendarPageInputs in;
        in.controller = controller.get();
        in.active = true;
        in.configured = configured;
        in.onAddCalendar = [this] { ++addCalendar; };
        in.onUpdate = [this] { ++updates; };
        page->setInputs(in);
        pageRunEvents();
    }

    // Searches by the bare event id, not by the full key, and returns null when the event is not
    // displayed. The draft's ghost is found this way too, under its fixed id.
    CalendarEventRef shown(const QString &id) const
    {
        for (const CalendarEventRef &event : page->displayed()) {
            if (event->id == id)
                return event;
        }
        return nullptr;
    }

    // A hidden label may still hold the text of an earlier notice, so it counts as no notice.
    QString notice() const
    {
        auto *label = window.findChild<QLabel *>(QStringLiteral("calendar-notice"));
        return label && label->isVisible() ? label->text() : QString();
    }

    // Returns the calls of one kind in the order they were sent, answered ones included, so the
    // last entry is the newest. The pointers are shared, so answering an entry answers the page's
    // own call. Fetches of a single event are recorded here too, under "get".
    QList<std::shared_ptr<test::FakeWriteCall<AccountCalendarEvent>>> writes(const QString &kind)
    {
        QList<std::shared_ptr<test::FakeWriteCall<AccountCalendarEvent>>> found;
        for (const auto &call : gateway->eventWrites) {
            if (call->args.kind == kind)
                found.append(call);
        }
        return found;
    }

    QList<AccountCalendarEvent> events;
    QWidget window;
    // A child of the window once built; null until then.
    AccountCalendarPage *page = nullptr;
    int addCalendar = 0;
    int updates = 0;
};

TEST_F(AccountCalendarPageTest, TheBodySaysWhyThereIsNoCalendar)
{
    // Not configured.
    make(false);
    build(false);
    auto *message = qobject_cast<CalendarMessage *>(page->body());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), QStringLiteral("Connect an Orvo server to use account calendars."));

    // Configured for the page, but the controller has no server.
    AccountCalendarPageInputs in = page->inputs();
    // Only the page's flag changes; the controller is still the unconfigured one, which is what
    // selects the second message.
    in.configured = true;
    page->setInputs(in);
    // The body is fetched again without running events: setInputs changes it before returning, and
    // the earlier message may be gone.
    message = qobject_cast<CalendarMessage *>(page->body());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), QStringLiteral("Calendar is unavailable on this Orvo server."));
}

TEST_F(AccountCalendarPageTest, LoadingFailingAndEmptyBodies)
{
    // No refresh is answered here, so the connection listing is still open when the page is built.
    make(true);
    build(true);
    // The first listing is still out: a spinner.
    EXPECT_EQ(page->body()->objectName(), QStringLiteral("calendar-loading"));

    gateway->connectionCalls.back()->fail(QStringLiteral("The server is busy."));
    pageRunEvents();
    auto *message = qobject_cast<CalendarMessage *>(page->body());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), QStringLiteral("The server is busy."));
    ASSERT_TRUE(message->retryButton());
    EXPECT_EQ(message->retryButton()->text(), QStringLiteral("Try again"));
    // The count is taken first to show that one click on the button sends exactly one new listing.
    const qsizetype before = gateway->connectionCalls.size();
    message->retryButton()->click();
    pageRunEvents();
    ASSERT_EQ(gateway->connectionCalls.size(), before + 1);

    // An answer without connections is a success, so the page offers to add a calendar and not to
    // try again.
    AccountCalendarConnections none;
    gateway->connectionCalls.back()->answer(none);
    pageRunEvents();
    QWidget *empty = page->body();
    EXPECT_EQ(empty->objectName(), QStringLiteral("calendar-empty-state"));
    EXPECT_EQ(empty->findChild<QLabel *>(QStringLiteral("calendar-empty-title"))->text(),
              QStringLiteral("Connect a calendar"));
    EXPECT_EQ(empty->findChild<QLabel *>(QStringLiteral("calendar-empty-text"))->text(),
              QStringLiteral("Google Calendar and CalDAV calendars can read and write events. ICS "
                             "subscriptions are read only."));
    auto *add = empty->findChild<QPushButton *>(QStringLiteral("calendar-empty-add"));
    EXPECT_EQ(add->accessibleName(), QStringLiteral("Add calendar"));
    add->click();
    EXPECT_EQ(addCalendar, 1);
}

TEST_F(AccountCalendarPageTest, TheWeekShowsTheEventsAndTheSearchTakesOverFromTwoCharacters)
{
    start();
    ASSERT_TRUE(qobject_cast<CalendarPager *>(page->body()));
    // A guarded pointer becomes null if the page deletes the week, so the later comparison proves
    // that the widget was kept and not rebuilt.
    const QPointer<QWidget> week = page->body();
    ASSERT_TRUE(shown("standup"));
    EXPECT_TRUE(page->displayed().contains(kWorkKey + QStringLiteral("/standup")));
    EXPECT_EQ(page->accessibleName(), QStringLiteral("calendar page"));
    ASSERT_TRUE(page->searchField());
    EXPECT_EQ(page->searchField()->accessibleName(), QStringLiteral("calendar search"));

    // Spaces at the ends do not count: " r " has three characters but only one after trimming, so
    // the week stays. The next key makes it " r e", which is long enough.
    QTest::keyClicks(page->searchField(), QStringLiteral(" r "));
    pageRunEvents();
    EXPECT_TRUE(qobject_cast<CalendarPager *>(page->body()));
    QTest::keyClicks(page->searchField(), QStringLiteral("e"));
    pageRunEvents();
    EXPECT_TRUE(qobject_cast<CalendarSearchResults *>(page->body()));
    // The results put nothing in the displayed map: the selection cannot be opened by key.
    EXPECT_TRUE(page->displayed().isEmpty());

    // Escape with text clears the search and gives the page the keys.
    page->escape();
    pageRunEvents();
    EXPECT_TRUE(qobject_cast<CalendarPager *>(page->body()));
    EXPECT_TRUE(page->searchField()->text().isEmpty());
    // The week under the results comes back as it was, its events displayed again.
    EXPECT_EQ(page->body(), week.data());
    EXPECT_TRUE(week->isVisible());
    EXPECT_TRUE(page->displayed().contains(kWorkKey + QStringLiteral("/standup")));
    EXPECT_TRUE(shown("standup"));

    // A second search takes over again from the week, which leaves the displayed map once more.
    QTest::keyClicks(page->searchField(), QStringLiteral("st"));
    pageRunEvents();
    auto *results = qobject_cast<CalendarSearchResults *>(page->body());
    ASSERT_TRUE(results);
    EXPECT_TRUE(results->isVisible());
    EXPECT_FALSE(week->isVisible());
    EXPECT_TRUE(page->displayed().isEmpty());
    // New results start at the top.
    EXPECT_EQ(results->scroller()->verticalScrollBar()->value(), 0);
}

TEST_F(AccountCalendarPageTest, KeptViewsComeBackOnTheAnchorWithTheEventsChangedMeanwhile)
{
    start();
    // Motion is switched on again because this test is about scrolling that settles and turning
    // that must not happen; with reduced motion there would be little to tell apart.
    design::MotionSettings::instance().setReducedMotion(false);
    const QPointer<QWidget> week = page->body();
    ASSERT_TRUE(qobject_cast<CalendarPager *>(week.data()));
    controller->setView(CalendarView::month);
    pageRunEvents();
    const QPointer<CalendarMonthView> month = qobject_cast<CalendarMonthView *>(page->body());
    ASSERT_TRUE(month);
    const QString standupKey = kWorkKey + QStringLiteral("/standup");
    // Looks for the chip inside the cell of one date, so it tells on which day the event is drawn.
    // A missing cell, a missing chip and a hidden chip all give false.
    const auto chipIn = [&](const QString &date) {
        QWidget *cell = month->findChild<QWidget *>(QStringLiteral("month-cell-") + date);
        QWidget *chip = cell ? cell->findChild<QWidget *>(standupKey) : nullptr;
        return chip && chip->isVisible();
    };
    ASSERT_TRUE(chipIn(QStringLiteral("2026-05-20")));

    // The month scrolled by hand to June, then left before it settles: the date stays.
    month->scrollBy(month->rowHeight() * 4);
    controller->setView(CalendarView::week);
    pageRunEvents();
    EXPECT_EQ(page->body(), week.data());
    // One second lets a settling timer left over from the scroll run out. Were it still active, it
    // would move the anchor to June or bring the month back.
    test::advanceCalendarClock(clock, 1000);
    EXPECT_EQ(controller->anchor().toLocal().date(), QDate(2026, 5, 20));
    EXPECT_EQ(controller->view(), CalendarView::week);

    // Three weeks on while the month is hidden, and the stand-up moved to the next day.
    controller->move(3);
    pageRunEvents();
    test::advanceCalendarClock(clock, 1000);
    ASSERT_TRUE(page->findChild<QWidget *>(QStringLiteral("calendar-grid-2026-06-08")));
    AccountCalendarEvent moved = events.first();
    const Instant movedStart = localDateTime(2026, 5, 21, 9).toUtc();
    moved.start = movedStart.toIso8601();
    moved.end = movedStart.addMillis(15 * 60'000).toIso8601();
    // Only the server's list changes here. The page still holds the old time until it lists the
    // events again.
    events.first() = moved;
    // Sets view and date together, so the month never has to appear on June first.
    controller->showAt(CalendarView::month, localDateTime(2026, 5, 20));
    pageRunEvents();
    // The same month view, on May at once, with the stand-up on its new day once reloaded.
    EXPECT_EQ(page->body(), month.data());
    EXPECT_EQ(month->title(), localDateTime(2026, 5, 1));
    EXPECT_TRUE(test::processEventsUntil([&] { return chipIn(QStringLiteral("2026-05-21")); }));
    // The chip must have moved, not been added: a copy left on the old day would mean the reload
    // was merged without removing the former entry.
    EXPECT_FALSE(chipIn(QStringLiteral("2026-05-20")));

    // Back to the week: the same pager, on the anchor's week at once, not turned to.
    controller->setView(CalendarView::week);
    pageRunEvents();
    EXPECT_EQ(page->body(), week.data());
    QWidget *grid = page->findChild<QWidget *>(QStringLiteral("calendar-grid-2026-05-18"));
    ASSERT_TRUE(grid);
    EXPECT_TRUE(grid->isVisible());
    // Sitting at the pager's origin shows that the grid is in its final place and not part way
    // through a slide.
    EXPECT_EQ(grid->mapTo(week.data(), QPoint(0, 0)), QPoint(0, 0));
    EXPECT_TRUE(page->displayed().contains(standupKey));
    EXPECT_EQ(eventStart(page->displayed().value(standupKey)), movedStart.toLocal());
}

// Thousands of events the page has not seen are taken into the month over several turns; once
// done, every one of them is shown, each once.
TEST_F(AccountCalendarPageTest, AMonthOfThousandsOfEventsShowsEveryOneOnceItsSlicesAreDone)
{
    for (int i = 0; i < 3000; ++i) {
        AccountCalendarEvent bulk = pageEvent(QStringLiteral("bulk-%1").arg(i), "Bulk", 8);
        // Spreads the events over the 28 days from 4 to 31 May, between 8:00 and 17:45. For
        // example i = 2999 gives day 4 + 3 = 7, hour 8 + 9 = 17 and minute 3 * 15 = 45. Each day
        // gets 107 or 108 events.
        const Instant start = localDateTime(2026, 5, 4 + i % 28, 8 + i % 10, (i / 28) % 4 * 15);
        bulk.start = start.toUtc().toIso8601();
        bulk.end = start.toUtc().addMillis(30 * 60'000).toIso8601();
        events.append(bulk);
    }
    // Comes after the list is filled, so that the first listings already include the bulk events.
    start();
    controller->setView(CalendarView::month);
    // Counts by id prefix, because the stand-up and the review are in the displayed map as well.
    const auto bulkShown = [&] {
        int count = 0;
        for (auto it = page->displayed().cbegin(); it != page->displayed().cend(); ++it)
            count += it.value()->id.startsWith(QLatin1String("bulk-")) ? 1 : 0;
        return count;
    };
    EXPECT_TRUE(test::processEventsUntil([&] { return bulkShown() == 3000; }));
    // Further turns after the count is reached show that no late slice adds or drops an event.
    pageRunEvents();
    EXPECT_EQ(bulkShown(), 3000);
    EXPECT_TRUE(page->displayed().contains(kWorkKey + QStringLiteral("/bulk-2999")));
    const auto *month = qobject_cast<CalendarMonthView *>(page->body());
    ASSERT_TRUE(month);
    QWidget *cell = month->findChild<QWidget *>(QStringLiteral("month-cell-2026-05-04"));
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->findChild<QWidget *>(kWorkKey + QStringLiteral("/bulk-0")));
}

TEST_F(AccountCalendarPageTest, TheYearViewLeavesTheDisplayedMapEmpty)
{
    start();
    // Opening and then closing with Escape leaves the event selected without a panel, which is the
    // state the year view has to cope with.
    page->open(shown("standup"), QRect(100, 100, 50, 20));
    pageRunEvents();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    pageRunEvents();
    ASSERT_EQ(page->selectedKey(), std::optional<QString>(kWorkKey + QStringLiteral("/standup")));
    controller->setView(CalendarView::year);
    pageRunEvents();
    ASSERT_TRUE(qobject_cast<CalendarYearView *>(page->body()));
    EXPECT_TRUE(page->displayed().isEmpty());
    // The selection is still set from before, but no displayed event belongs to it, so neither a
    // panel nor a confirmation may appear.
    page->openSelected();
    page->deleteSelected();
    pageRunEvents();
    EXPECT_FALSE(page->panelOpen());
    EXPECT_FALSE(pageDialog(QStringLiteral("calendar-delete-confirm")));
}

TEST_F(AccountCalendarPageTest, NewEventStartsAtTheNextFullHourOfTheAnchorDay)
{
    start();
    struct Case {
        int hour;
        int minute;
        int startHour;
        int endDayOffset;
        int endHour;
    };
    // At 22:30 the next full hour is 23:00 and the hour-long event ends at midnight, on the 21st.
    // At 23:30 the next full hour would fall on the 21st, so the start is held at 23:00 to stay on
    // the anchor day. At 9:10 it is simply 10:00 to 11:00.
    const Case cases[] = {{22, 30, 23, 1, 0}, {23, 30, 23, 1, 0}, {9, 10, 10, 0, 11}};
    for (const Case &c : cases) {
        clock.setNow(localDateTime(2026, 5, 20, c.hour, c.minute).toUtc());
        page->newEvent();
        // The draft is there as soon as newEvent returns, before the panel opens.
        ASSERT_TRUE(page->draft()) << c.hour;
        EXPECT_EQ(page->draft()->start, localDateTime(2026, 5, 20, c.startHour)) << c.hour;
        EXPECT_EQ(page->draft()->end, localDateTime(2026, 5, 20 + c.endDayOffset, c.endHour))
            << c.hour;
        EXPECT_FALSE(page->draft()->allDay);
        EXPECT_EQ(page->draft()->sourceKey, kWorkKey);
        // The ghost stands in the views as "New Event".
        const CalendarEventRef ghost = shown(QStringLiteral("__draft__"));
        ASSERT_TRUE(ghost);
        EXPECT_EQ(ghost->title, QStringLiteral("New Event"));

        // A second draft while this one is open does nothing and says nothing.
        const CalendarEventDraft first = *page->draft();
        page->startDraft(localDateTime(2026, 5, 21, 8), localDateTime(2026, 5, 21, 9), false);
        EXPECT_EQ(page->draft(), std::optional<CalendarEventDraft>(first));
        EXPECT_TRUE(notice().isEmpty());

        // The invite check times out on the clock after 3 s; then the panel opens.
        clock.advance(3000);
        pageRunEvents();
        CalendarEventPanel *panel = openCalendarEventPanel(&window);
        ASSERT_TRUE(panel) << c.hour;
        // Escape drops the draft with the panel. The next case depends on it, since a new draft is
        // refused while one is open.
        QTest::keyClick(panel->findChild<QLineEdit *>(QStringLiteral("calendar-panel-title")),
                        Qt::Key_Escape);
        pageRunEvents();
        EXPECT_FALSE(page->draft());
        EXPECT_FALSE(page->panelOpen());
    }
}

TEST_F(AccountCalendarPageTest, WithoutAWritableCalendarADraftIsRefused)
{
    make(true);
    AccountCalendarConnection readOnly = controllerTestConnection(kWork);
    // The calendar is still listed and shown; it just cannot take a new event, so the page shows a
    // notice and makes no draft.
    readOnly.readOnly = true;
    answerRefresh({readOnly}, {{QStringLiteral("work")}});
    build(true);
    page->newEvent();
    EXPECT_FALSE(page->draft());
    EXPECT_EQ(notice(), QStringLiteral("Turn on a calendar you can edit to add events."));
}

TEST_F(AccountCalendarPageTest, ADraftTypedAndSavedByKeyIsCreatedWithAnOperationId)
{
    start();
    page->newEvent();
    pageRunEvents();
    // Lets the invite check time out, as the panel does not open before that.
    clock.advance(3000);
    pageRunEvents();
    CalendarEventPanel *panel = openCalendarEventPanel(&window);
    ASSERT_TRUE(panel);
    auto *title = panel->findChild<QLineEdit *>(QStringLiteral("calendar-panel-title"));
    // The default title is selected, so typing replaces it; otherwise the saved title would hold
    // both texts.
    EXPECT_EQ(title->selectedText(), QStringLiteral("New Event"));
    QTest::keyClicks(title, QStringLiteral("Dentist"));
    QTest::keyClick(title, Qt::Key_S, Qt::ControlModifier);
    pageRunEvents();
    const auto creates = writes(QStringLiteral("create"));
    ASSERT_EQ(creates.size(), 1);
    EXPECT_EQ(creates.first()->args.fields.title, QStringLiteral("Dentist"));
    // The operation id lets a repeated request be recognised as the same creation when the first
    // result is unknown.
    EXPECT_FALSE(creates.first()->args.operationId.isEmpty());
    EXPECT_EQ(creates.first()->args.calendarId, QStringLiteral("work"));
    // The draft and its ghost stay until the creation has answered.
    EXPECT_TRUE(page->draft());
    AccountCalendarEvent created = pageEvent("dentist", "Dentist", 11, 60);
    creates.first()->answer(created);
    pageRunEvents();
    EXPECT_FALSE(page->draft());
    EXPECT_FALSE(shown(QStringLiteral("__draft__")));
}

// The wording is a static function of the error, so no controller or page is needed.
TEST_F(AccountCalendarPageTest, CreateFailuresAreWordedByTheirCertainty)
{
    const QString uncertain = QStringLiteral(
        "The event result could not be confirmed. The agenda was refreshed; check it before "
        "retrying. Repeating the exact same event details reuses the same request.");
    struct Case {
        std::exception_ptr error;
        QString expected;
    };
    // Only a refusal that is certain keeps the server's words. A 502, an error without a status
    // and an exception of another type may all hide a creation that went through. The fourth row
    // has the same 409 as the first, so it is the code that makes it uncertain.
    const Case cases[] = {
        {std::make_exception_ptr(ControlPlaneException("Calendar is full.", 409, "calendar_full")),
         "Calendar is full."},
        {std::make_exception_ptr(ControlPlaneException("Bad gateway.", 502)), uncertain},
        {std::make_exception_ptr(ControlPlaneException("Timed out.")), uncertain},
        {std::make_exception_ptr(
             ControlPlaneException("Unsure.", 409, "calendar_operation_uncertain")),
         uncertain},
        {std::make_exception_ptr(std::runtime_error("reset")), uncertain},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AccountCalendarPage::createFailureMessage(c.error), c.expected);
}

TEST_F(AccountCalendarPageTest, ClickingAnotherEventThroughTheOpenPanelOpensIt)
{
    start();
    page->open(shown("standup"), QRect(100, 100, 50, 20));
    pageRunEvents();
    CalendarEventPanel *panel = openCalendarEventPanel(&window);
    ASSERT_TRUE(panel);
    EXPECT_TRUE(page->panelOpen());
    EXPECT_EQ(panel->findChild<QLineEdit *>(QStringLiteral("calendar-panel-title"))->text(),
              QStringLiteral("Standup"));

    // Where the review is drawn, pressing outside the card closes this panel and opens that one.
    const QString reviewKey = kWorkKey + QStringLiteral("/review");
    // The locator finds where an event is drawn from its key, and it needs the displayed map for
    // that. The result is empty if the event is not found in the area.
    CalendarEventLocator locator(page->area());
    locator.setDisplayed(page->displayed());
    const std::optional<QRect> review = locator.rectOf(reviewKey);
    ASSERT_TRUE(review);
    // This widget of the panel receives presses beside the card, so the click goes to it and not
    // to the event underneath.
    auto *outside = panel->findChild<QWidget *>(QStringLiteral("calendar-panel-outside"));
    // The locator's rectangles are in window coordinates.
    QTest::mouseClick(outside, Qt::LeftButton, Qt::NoModifier,
                      outside->mapFrom(&window, review->center()));
    pageRunEvents();
    // The pointer is fetched again because the first panel was closed, and may have been deleted,
    // while events ran.
    panel = openCalendarEventPanel(&window);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->findChild<QLineEdit *>(QStringLiteral("calendar-panel-title"))->text(),
              QStringLiteral("Monthly review"));
    EXPECT_EQ(page->selectedKey(), std::optional<QString>(reviewKey));

    // Empty calendar area closes it and clears the selection.
    const QRect area(page->area()->mapToGlobal(QPoint(0, 0)), page->area()->size());
    // Near the bottom right corner, in the last day's column, well away from the two events on
    // Wednesday.
    const QPoint empty = area.topLeft() + QPoint(area.width() - 30, area.height() - 10);
    outside = panel->findChild<QWidget *>(QStringLiteral("calendar-panel-outside"));
    QTest::mouseClick(outside, Qt::LeftButton, Qt::NoModifier, outside->mapFromGlobal(empty));
    pageRunEvents();
    EXPECT_FALSE(openCalendarEventPanel(&window));
    EXPECT_FALSE(page->panelOpen());
    EXPECT_FALSE(page->selectedKey());
    // Closing without a save leaves no newer copy of the event behind.
    EXPECT_TRUE(page->latestMap().isEmpty());
}

TEST_F(AccountCalendarPageTest, ChangingARepeatingEventAsksTheSpanAndCancelSendsNothing)
{
    start();
    const CalendarEventRef review = shown("review");
    ASSERT_TRUE(review);
    // The task waits for the prompt's answer, so it is detached and the test goes on to press the
    // button itself.
    home_tasks::detach(page->changeTimes(review, localDateTime(2026, 5, 20, 15),
                                         localDateTime(2026, 5, 20, 16), false),
                       "moving under test");
    pageRunEvents();
    QWidget *prompt = pageDialog(QStringLiteral("calendar-span-prompt"));
    ASSERT_TRUE(prompt);
    prompt->findChild<QPushButton *>(QStringLiteral("calendar-span-cancel"))->click();
    pageRunEvents();
    EXPECT_TRUE(writes(QStringLiteral("update")).isEmpty());

    home_tasks::detach(page->changeTimes(review, localDateTime(2026, 5, 20, 15),
                                         localDateTime(2026, 5, 20, 16), false),
                       "moving under test");
    pageRunEvents();
    pageDialog(QStringLiteral("calendar-span-prompt"))
        ->findChild<QPushButton *>(QStringLiteral("calendar-span-this"))
        ->click();
    pageRunEvents();
    const auto updates = writes(QStringLiteral("update"));
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(updates.first()->args.span, std::optional<QString>(QStringLiteral("this")));
    // The update names the occurrence and not the series; the span tells the server how far the
    // change reaches.
    EXPECT_EQ(updates.first()->args.eventId, QStringLiteral("review"));
}

TEST_F(AccountCalendarPageTest, MoveFailuresAreWordedByTheirCode)
{
    start();
    struct Case {
        const char *message;
        std::optional<int> status;
        const char *code;
        QString expected;
        QString action;
    };
    // A split that stopped half way keeps the server's words and offers a refresh; an outdated Mac
    // app and a conflict get the page's own words. A save already under way is passed over in
    // silence, hence the empty expectation. Other codes show the server's message.
    const Case cases[] = {
        {"The series was only partly split.", 502, "calendar_split_incomplete",
         "The series was only partly split.", "Refresh"},
        {"Old Mac app.", 409, "mac_app_update_required", "Update Orvo on your Mac to change this.",
         "Update"},
        {"Changed.", 409, "calendar_conflict", "This event changed elsewhere. Showing the latest.",
         ""},
        {"Someone else is saving.", 409, "calendar_event_saving", "", ""},
        {"The calendar said no.", 400, "bad_request", "The calendar said no.", ""},
    };
    for (const Case &c : cases) {
        // Hides the notice of the previous row, so that the silent row does not read its text.
        if (auto *previous = window.findChild<QLabel *>(QStringLiteral("calendar-notice")))
            previous->hide();
        // Fetched anew for each row, since the page may have replaced its copy after the last
        // refusal.
        const CalendarEventRef standup = shown("standup");
        ASSERT_TRUE(standup);
        home_tasks::detach(page->changeTimes(standup, localDateTime(2026, 5, 20, 10),
                                             localDateTime(2026, 5, 20, 10, 15), false),
                           "moving under test");
        pageRunEvents();
        const auto updates = writes(QStringLiteral("update"));
        ASSERT_FALSE(updates.isEmpty());
        // The list holds the updates of the earlier rows too, so the last one is this row's.
        updates.back()->refuse(QString::fromUtf8(c.message), c.status, QString::fromUtf8(c.code));
        pageRunEvents();
        EXPECT_EQ(notice(), c.expected) << c.code;
        auto *action = window.findChild<QPushButton *>(QStringLiteral("transient-notice-action"));
        if (!c.action.isEmpty()) {
            ASSERT_TRUE(action) << c.code;
            EXPECT_EQ(action->text(), c.action);
            EXPECT_EQ(action->accessibleName().isEmpty() ? action->text() : action->accessibleName(),
                      c.action);
        }
        // Calls left open by this row are settled before the next one starts.
        answerAllOpen();
        pageRunEvents();
    }
}

TEST_F(AccountCalendarPageTest, TheDeleteKeyAsksForAOneOffEventAndTheSpanForASeries)
{
    start();
    struct Case {
        const char *id;
        const char *dialog;
    };
    const Case cases[] = {{"standup", "calendar-delete-confirm"},
                          {"review", "calendar-span-prompt"}};
    for (const Case &c : cases) {
        page->open(shown(QString::fromUtf8(c.id)), QRect(100, 100, 50, 20));
        pageRunEvents();
        // Closing the panel keeps the event selected, and the Delete key then acts on that
        // selection.
        QTest::keyClick(openCalendarEventPanel(&window), Qt::Key_Escape);
        pageRunEvents();
        ASSERT_FALSE(page->panelOpen());
        // The page itself must have the focus, as the key is meant for it and not for a text
        // field.
        page->setFocus();
        QTest::keyClick(page, Qt::Key_Delete);
        pageRunEvents();
        QWidget *dialog = pageDialog(QString::fromUtf8(c.dialog));
        ASSERT_TRUE(dialog) << c.id;
        static_cast<QDialog *>(dialog)->reject();
        pageRunEvents();
    }
    // Both dialogs were rejected, so nothing may have been sent.
    EXPECT_TRUE(gateway->deletes.isEmpty());

    // Confirmed, the one-off event is deleted and leaves the selection.
    page->open(shown("standup"), QRect(100, 100, 50, 20));
    pageRunEvents();
    QTest::keyClick(openCalendarEventPanel(&window), Qt::Key_Escape);
    pageRunEvents();
    page->deleteSelected();
    pageRunEvents();
    pageDialog(QStringLiteral("calendar-delete-confirm"))
        ->findChild<QPushButton *>(QStringLiteral("calendar-delete-confirm-button"))
        ->click();
    pageRunEvents();
    ASSERT_EQ(gateway->deletes.size(), 1);
    EXPECT_EQ(gateway->deletes.first()->args.eventId, QStringLiteral("standup"));
    // A one-off event has no span to choose, so none is sent.
    EXPECT_EQ(gateway->deletes.first()->args.span, std::nullopt);
    gateway->deletes.first()->answer(std::nullopt);
    pageRunEvents();
    EXPECT_FALSE(page->selectedKey());
}

TEST_F(AccountCalendarPageTest, APendingSaveBecomesAWaitingChangeWithItsBanner)
{
    start();
    page->open(shown("standup"), QRect(100, 100, 50, 20));
    pageRunEvents();
    CalendarEventPanel *panel = openCalendarEventPanel(&window);
    ASSERT_TRUE(panel);
    auto *title = panel->findChild<QLineEdit *>(QStringLiteral("calendar-panel-title"));
    title->setFocus();
    // The whole title is selected so that the typed one replaces it.
    title->selectAll();
    QTest::keyClicks(title, QStringLiteral("Stand-up"));
    QTest::keyClick(title, Qt::Key_S, Qt::ControlModifier);
    pageRunEvents();
    // Closing hands later results to the page.
    QTest::keyClick(panel, Qt::Key_Escape);
    pageRunEvents();
    const auto updates = writes(QStringLiteral("update"));
    ASSERT_EQ(updates.size(), 1);
    // The save is still unanswered, so it is counted for this key, and the page keeps the newest
    // copy of the event although the panel is gone.
    EXPECT_EQ(page->savesRunning(kWorkKey + QStringLiteral("/standup")), 1);
    EXPECT_TRUE(page->latestMap().contains(kWorkKey + QStringLiteral("/standup")));
    // This refusal means that the change is waiting and has not failed. It therefore gives a
    // banner and no notice, and the kept copy is dropped.
    updates.first()->refuse(QStringLiteral("Waiting for the Mac."), 409, "calendar_pending");
    pageRunEvents();
    EXPECT_TRUE(notice().isEmpty());
    EXPECT_TRUE(page->latestMap().isEmpty());
    auto *banner = page->findChild<CalendarWaitingChangeBanner *>(
        QStringLiteral("calendar-pending-change"));
    ASSERT_TRUE(banner);
    // The banner names the event by the title that was being saved, not by the old one.
    EXPECT_EQ(banner->label()->text(),
              QStringLiteral("Changes to \"Stand-up\" are waiting for your Mac to sync."));
    auto *retry = banner->findChild<QPushButton *>(QStringLiteral("calendar-pending-retry"));
    auto *dismiss = banner->findChild<QPushButton *>(QStringLiteral("calendar-pending-dismiss"));
    EXPECT_TRUE(retry->isEnabled());
    retry->click();
    pageRunEvents();
    // Both buttons are off while the retry is running, so it can be neither sent twice nor
    // dismissed midway.
    EXPECT_FALSE(retry->isEnabled());
    EXPECT_FALSE(dismiss->isEnabled());
    // The newest update is the retry. Being refused again after a click, it now gets a notice,
    // unlike the first time.
    writes(QStringLiteral("update")).back()->refuse(QStringLiteral("Still waiting."), 409,
                                                    "calendar_pending");
    pageRunEvents();
    EXPECT_EQ(notice(), QStringLiteral("Your Mac is still syncing this event. Orvo will try again "
                                       "after it syncs."));
    // An event without a title is named as a new one, so the sentence never has empty quotes.
    EXPECT_EQ(CalendarWaitingChangeBanner::text(QString()),
              QStringLiteral("Changes to \"New Event\" are waiting for your Mac to sync."));
}

TEST_F(AccountCalendarPageTest, AConflictRefreshesThePanelCopyThenSaysSo)
{
    start();
    page->open(shown("standup"), QRect(100, 100, 50, 20));
    pageRunEvents();
    CalendarEventPanel *panel = openCalendarEventPanel(&window);
    auto *title = panel->findChild<QLineEdit *>(QStringLiteral("calendar-panel-title"));
    title->setFocus();
    // Puts the cursor at the end with nothing selected, so the key adds to the title and the field
    // has unsaved text when the conflict arrives.
    title->end(false);
    QTest::keyClicks(title, QStringLiteral("!"));
    QTest::keyClick(title, Qt::Key_S, Qt::ControlModifier);
    pageRunEvents();
    auto updates = writes(QStringLiteral("update"));
    ASSERT_EQ(updates.size(), 1);
    updates.first()->refuse(QStringLiteral("Changed."), 409, "calendar_conflict");
    pageRunEvents();
    // A conflict makes the page side fetch the event by itself; no further key or click comes
    // before this call.
    const auto gets = writes(QStringLiteral("get"));
    ASSERT_FALSE(gets.isEmpty());
    AccountCalendarEvent fresh = pageEvent("standup", "Standup (moved)", 9, 15);
    // The stored copy had "v1", so finding "v2" afterwards proves that the fetched event took its
    // place.
    fresh.etag = QStringLiteral("v2");
    gets.back()->answer(fresh);
    pageRunEvents();
    const auto latest = page->latestMap().value(kWorkKey + QStringLiteral("/standup"));
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->value()->etag, QStringLiteral("v2"));
    // The panel holds the refreshed copy; the field being typed in keeps its text.
    ASSERT_TRUE(panel->editor()->currentEvent());
    EXPECT_EQ(panel->editor()->currentEvent()->title, QStringLiteral("Standup (moved)"));
}

} // namespace
} // namespace orvo
