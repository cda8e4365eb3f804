// The calendar section of the whole client against the demo control plane: the week with the
// stand-up, a drag of one occurrence, an edit of the monthly review through the panel, a new event
// drawn on empty time, the month by key, the search and the delete question.
#include "demo_app_host.h"
#include "demo_calendar_probe.h"

#include "support/docs_picture.h"

#include "core/json.h"
#include "services/calendar/account_calendar_controller.h"
#include "services/calendar/calendar_layout.h"
#include "ui/design/motion_settings.h"
#include "ui/home/home_state.h"
#include "ui/widgets/account_calendar_page.h"
#include "ui/widgets/calendar/calendar_month_view.h"
#include "ui/widgets/calendar/calendar_pager.h"
#include "ui/widgets/calendar/calendar_search.h"
#include "ui/widgets/calendar/calendar_time_grid.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Brings the whole client up to the calendar section before the test body runs and takes it down
// again in a fixed order. The test acts on the window with mouse and keys, then reads the outcome
// in two places: the page's own state and the requests the demo service recorded. Most steps end
// in a wait, because answers arrive through the event loop and the next step needs the state they
// bring.
class DemoCalendarPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The setting belongs to a process-wide instance, so it is set before the client starts
        // and put back in TearDown; otherwise it would carry over into later tests.
        design::MotionSettings::instance().setReducedMotion(true);
        host = std::make_unique<test::DemoAppHost>();
        // A fatal assertion inside a helper only returns from that helper. The wrapper makes SetUp
        // stop too, instead of going on with a window that never started.
        ASSERT_NO_FATAL_FAILURE(host->start());
        host->window.resize(1400, 900);
        ASSERT_NO_FATAL_FAILURE(host->signIn(service.credentials));
        ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("rail-section-calendar")));
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return (page = host->window.findChild<AccountCalendarPage *>()) != nullptr; },
            15000));
    }
    void TearDown() override
    {
        // Dialogs go first, while the app that opened them still exists. Resetting the host then
        // destroys App's views and runs the loop until they are quiet; the service is a member of
        // the fixture, so it is still there to answer.
        test::closeShownDialogs();
        host.reset();
        design::MotionSettings::instance().setReducedMotion(false);
    }

    // Gives the first displayed event with the title, or null when none is loaded yet, which lets
    // it serve as a wait condition. For a series, that is one of its occurrences.
    CalendarEventRef displayedTitled(const QString &title) const
    {
        return test::demoCalendarEventTitled(*page, title);
    }
    // Null while the page's body is something other than the week's pager, such as the search
    // results or the month. The grid therefore has to be fetched again after each change of view.
    CalendarTimeGrid *currentGrid() const { return test::demoCalendarGrid(*page); }
    // Filters the record of the whole test, which is not cleared between steps. The indices below
    // rely on this: the first PATCH belongs to the drag, the second to the rename.
    QList<test::RecordedRequest> calendarWrites(const QByteArray &method) const
    {
        return test::demoCalendarWrites(service.server, method);
    }

    test::DemoAppService service{QStringLiteral("e2e-calendar-password")};
    // Held by pointer so that TearDown can end the client while the service declared above it
    // lives on.
    std::unique_ptr<test::DemoAppHost> host;
    AccountCalendarPage *page = nullptr;
};

TEST_F(DemoCalendarPageTest, TheWeekTheEditorTheMonthAndTheSearchAgainstTheDemo)
{
    // The week with the demo's weekday stand-up.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return displayedTitled(QStringLiteral("Team stand-up")) && currentGrid(); }, 20000));
    test::demoAppSettle(300, 5000);
    // The README's pictures: the section, then the panel beside a clicked stand-up.
    test::saveDocsPicture(host->window.grab().toImage(), QStringLiteral("calendar.png"));
    {
        CalendarTimeGrid *shownGrid = currentGrid();
        const CalendarEventRef clicked = displayedTitled(QStringLiteral("Team stand-up"));
        // The grid names an event's block by a prefix and the event's key, so the rectangle is
        // looked up and not worked out from the time.
        const auto slot = shownGrid->element(QStringLiteral("calendar-block-slot-") +
                                             AccountCalendarController::eventKey(*clicked));
        ASSERT_TRUE(slot);
        QWidget *body = shownGrid->bodyContent();
        // The grid reports the rectangle in screen coordinates, while mouseClick expects
        // coordinates of the widget it is given, hence the mapping to the body.
        QTest::mouseClick(body, Qt::LeftButton, Qt::NoModifier,
                          body->mapFromGlobal(shownGrid->globalRect(*slot).center()));
        CalendarEventPanel *shownPanel = nullptr;
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return (shownPanel = openCalendarEventPanel(&host->window)) != nullptr; },
            10000));
        test::demoAppSettle(300, 5000);
        test::saveDocsPicture(host->window.grab().toImage(), QStringLiteral("calendar-editor.png"));
        // Escape leaves the stand-up unchanged. A write here would become the first PATCH and be
        // mistaken for the drag's. The wait makes sure the panel is gone before the drag begins.
        QTest::keyClick(shownPanel, Qt::Key_Escape);
        ASSERT_TRUE(test::processEventsUntil([&] { return !page->panelOpen(); }));
    }

    // Dragging one stand-up an hour later, this occurrence only.
    CalendarTimeGrid *grid = currentGrid();
    ASSERT_TRUE(grid);
    // This reference is taken before the drag, and its start is the base from which the shift is
    // measured below.
    const CalendarEventRef standUp = displayedTitled(QStringLiteral("Team stand-up"));
    const QString standUpKey = AccountCalendarController::eventKey(*standUp);
    const std::optional<CalendarGridElement> block =
        grid->element(QStringLiteral("calendar-block-slot-") + standUpKey);
    ASSERT_TRUE(block);
    QWidget *content = grid->bodyContent();
    const QPoint from = content->mapFromGlobal(grid->globalRect(*block).center());
    // One hour of the day is hourHeight pixels tall, so a pointer moved down by that distance asks
    // for a start one hour later.
    const int hour = int(grid->inputs().hourHeight);
    QTest::mousePress(content, Qt::LeftButton, Qt::NoModifier, from);
    // Moves in quarters so that the grid sees a drag and not one jump. Multiplying before dividing
    // keeps the last step exact: with a height of 60 the offsets are 15, 30, 45 and 60.
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(content, from + QPoint(0, hour * step / 4));
    QTest::mouseRelease(content, Qt::LeftButton, Qt::NoModifier, from + QPoint(0, hour));
    // The stand-up recurs, so the drop is followed by the question of which occurrences are meant;
    // the PATCH is sent after the answer.
    ASSERT_NO_FATAL_FAILURE(test::demoClickDialogButton(QStringLiteral("calendar-span-prompt"),
                                              QStringLiteral("calendar-span-this")));
    ASSERT_TRUE(test::processEventsUntil([&] { return !calendarWrites("PATCH").isEmpty(); }, 15000));
    const Json moved = test::demoRequestBody(calendarWrites("PATCH").first());
    EXPECT_EQ(moved.value("span", std::string()), "this");
    const Instant newStart =
        *Instant::parseIso8601(QString::fromStdString(moved.value("start", std::string())));
    // One hour is 60 * 60 * 1000 = 3,600,000 ms. Comparing the difference keeps the check valid
    // for whichever weekday's stand-up was found first.
    EXPECT_EQ(newStart.millis() - standUp->startsAt().millis(), 3'600'000);

    // The monthly review through the search: its occurrences are listed, the first one opens.
    // The span prompt was a window of its own: the main window takes the keys again.
    QApplication::setActiveWindow(&host->window);
    // The shortcut is sent to the page, so the page takes the focus first; the next check shows
    // that Ctrl+F has passed it on to the search field.
    page->setFocus();
    QTest::keyClick(page, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(page->searchField()->hasFocus());
    QTest::keyClicks(page->searchField(), QStringLiteral("review"));
    CalendarSearchResults *results = nullptr;
    // The results take the pager's place as the page's body. Waiting for two rows shows that
    // several occurrences of the monthly series are listed, not just the one nearby.
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            results = qobject_cast<CalendarSearchResults *>(page->body());
            return results && results->shownKeys().filter("calendar-search-result-").size() >= 2;
        },
        20000));
    const QString firstRow = results->shownKeys().filter("calendar-search-result-").first();
    QWidget *row = results->findChild<QWidget *>(firstRow);
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, row->rect().center());
    // A selected key is not enough: the event it names must also be among the displayed ones
    // before Return can open it, and its period may still be loading after the jump.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return page->selectedKey() && page->displayed().contains(*page->selectedKey()); },
        15000));
    QApplication::setActiveWindow(&host->window);
    QTest::keyClick(page, Qt::Key_Return);
    CalendarEventPanel *panel = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return (panel = openCalendarEventPanel(&host->window)) != nullptr; }, 10000));
    auto *title = panel->findChild<QLineEdit *>(QStringLiteral("calendar-panel-title"));
    EXPECT_EQ(title->text(), QStringLiteral("Monthly studio review"));
    title->setFocus();
    // The field holds the old title, so all of it is selected and the typing replaces it instead
    // of adding to it.
    title->selectAll();
    QTest::keyClicks(title, QStringLiteral("Studio review"));
    auto *outside = panel->findChild<QWidget *>(QStringLiteral("calendar-panel-outside"));
    // A click beside the panel commits the edit, where Escape would drop it. The point lies 20
    // pixels in from the top right corner of the surrounding area, away from the panel.
    QTest::mouseClick(outside, Qt::LeftButton, Qt::NoModifier, QPoint(outside->width() - 20, 20));
    ASSERT_NO_FATAL_FAILURE(test::demoClickDialogButton(QStringLiteral("calendar-span-prompt"),
                                              QStringLiteral("calendar-span-this")));
    // The drag's PATCH is still in the record, so the rename has arrived only when there are two.
    ASSERT_TRUE(test::processEventsUntil([&] { return calendarWrites("PATCH").size() >= 2; }, 15000));
    const Json renamed = test::demoRequestBody(calendarWrites("PATCH").at(1));
    EXPECT_EQ(renamed.value("title", std::string()), "Studio review");
    EXPECT_EQ(renamed.value("span", std::string()), "this");
    ASSERT_TRUE(test::processEventsUntil([&] { return !openCalendarEventPanel(&host->window); }));

    // A double-click on empty time, a title and a click outside create the event.
    ASSERT_TRUE(test::processEventsUntil([&] { return currentGrid() != nullptr; }, 10000));
    // The search replaced the pager as the page's body in the meantime, so neither the earlier
    // grid nor its content may be used again.
    grid = currentGrid();
    content = grid->bodyContent();
    // A point close to the lower right corner of the day area, chosen because no event lies there;
    // on an event the double-click would not draw a new one.
    const QPoint emptySlot(content->width() - 20, content->height() - 30);
    QTest::mouseDClick(content, Qt::LeftButton, Qt::NoModifier, emptySlot);
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return (panel = openCalendarEventPanel(&host->window)) != nullptr; }, 10000));
    title = panel->findChild<QLineEdit *>(QStringLiteral("calendar-panel-title"));
    title->setFocus();
    QTest::keyClicks(title, QStringLiteral("Portfolio call"));
    outside = panel->findChild<QWidget *>(QStringLiteral("calendar-panel-outside"));
    QTest::mouseClick(outside, Qt::LeftButton, Qt::NoModifier, QPoint(outside->width() - 20, 20));
    // No span question comes this time, since a new event without recurrence has no other
    // occurrences. The click outside leads straight to the POST.
    ASSERT_TRUE(test::processEventsUntil([&] { return !calendarWrites("POST").isEmpty(); }, 15000));
    const Json created = test::demoRequestBody(calendarWrites("POST").first());
    EXPECT_EQ(created.value("title", std::string()), "Portfolio call");
    // The client must send an operation id with a creation, because the service uses it to
    // recognise a repeated request and not make a second event.
    EXPECT_FALSE(created.value("operation_id", std::string()).empty());

    // Ctrl+3 shows the month.
    ASSERT_TRUE(test::processEventsUntil([&] { return !page->panelOpen(); }));
    QApplication::setActiveWindow(&host->window);
    page->setFocus();
    QTest::keyClick(page, Qt::Key_3, Qt::ControlModifier);
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return qobject_cast<CalendarMonthView *>(page->body()) != nullptr; }, 10000));

    // Delete on a selected one-off event asks first.
    CalendarEventRef oneOff;
    // The new event can be displayed as a draft under the id "__draft__" with the same title. Only
    // the saved one is accepted, and recurring or read-only events are left out because the plain
    // delete question is wanted.
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            for (const CalendarEventRef &event : page->displayed()) {
                if (!event->recurring && !event->readOnly && event->id != "__draft__" &&
                    event->title == QStringLiteral("Portfolio call"))
                    oneOff = event;
            }
            return oneOff != nullptr;
        },
        15000));
    // Opening and then closing the panel leaves this event selected, and the Delete key acts on
    // the selection. The rectangle is in screen coordinates and tells the panel where the event
    // stands.
    page->open(oneOff, QRect(page->mapToGlobal(QPoint(200, 200)), QSize(40, 20)));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return (panel = openCalendarEventPanel(&host->window)) != nullptr; }, 10000));
    QTest::keyClick(panel, Qt::Key_Escape);
    ASSERT_TRUE(test::processEventsUntil([&] { return !page->panelOpen(); }));
    QApplication::setActiveWindow(&host->window);
    page->setFocus();
    QTest::keyClick(page, Qt::Key_Delete);
    QWidget *confirm = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return (confirm = test::shownTopLevel(QStringLiteral("calendar-delete-confirm"))); },
        10000));
    EXPECT_EQ(confirm->windowTitle(), QStringLiteral("Delete event?"));
    // Answers the question with no. The test covers that Delete asks first, and rejecting also
    // closes the dialog's window.
    static_cast<QDialog *>(confirm)->reject();
}

} // namespace
} // namespace orvo
