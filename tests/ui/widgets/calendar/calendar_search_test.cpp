/*
 * Covers the calendar search from typed text to clicked result, and the toolbar that holds the
 * search field. CalendarSearch waits for a pause on the manual clock, asks the fixture's searcher
 * for a stream, and collects what the test delivers into it. The results list, the toolbar and the
 * field take their data through setInputs and answer through callbacks, which the tests record in
 * lists and counters. These widgets are shown first, because Qt reports children of a hidden
 * window as not visible.
 */
#include "ui/widgets/calendar/calendar_search.h"

#include "services/calendar/calendar_search_stream.h"
#include "support/local_zone.h"
#include "ui/widgets/calendar/calendar_grid_fixtures.h"
#include "ui/widgets/calendar/calendar_toolbar.h"
#include "ui/widgets/calendar/calendar_view_events.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::allDayEvent;
using test::timedEvent;
using test::wall;

class CalendarSearchTest : public ::testing::Test {
protected:
    // Takes the place of a real search: it notes the query and keeps its own reference to the
    // stream, so a test can still deliver to it or inspect it after the search has moved on to
    // another.
    std::shared_ptr<CalendarSearchStream> searcher(const QString &query)
    {
        asked.append(query);
        auto stream = std::make_shared<CalendarSearchStream>([] {});
        streams.append(stream);
        return stream;
    }

    // The clock and both lists come before the search that uses them, so they are built earlier
    // and destroyed later.
    ManualClock clock;
    QStringList asked;
    QList<std::shared_ptr<CalendarSearchStream>> streams;
    CalendarSearch search{[this](const QString &query) { return searcher(query); }, clock};
};

TEST_F(CalendarSearchTest, WaitsForTwoCharactersAnd300MsOfQuiet)
{
    int changes = 0;
    QObject::connect(&search, &CalendarSearch::changed, [&] { ++changes; });
    // Spaces do not count, so this is one character and starts nothing, even after 500 ms.
    search.setQuery(" a ");
    EXPECT_FALSE(search.active());
    EXPECT_FALSE(search.searching());
    test::advanceCalendarClock(clock, 500);
    EXPECT_TRUE(asked.isEmpty());

    search.setQuery("ab");
    EXPECT_TRUE(search.active());
    EXPECT_TRUE(search.searching()); // at once
    test::advanceCalendarClock(clock, 200);
    // Each change restarts the wait. The query goes out 500 ms after "ab" but 300 ms after "abc",
    // and "ab" itself is never asked for.
    search.setQuery("abc");
    test::advanceCalendarClock(clock, 299);
    EXPECT_TRUE(asked.isEmpty());
    test::advanceCalendarClock(clock, 1);
    EXPECT_EQ(asked, QStringList{"abc"});

    // The same query again changes nothing.
    changes = 0;
    search.setQuery("abc");
    test::advanceCalendarClock(clock, 400);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(asked.size(), 1);

    // Typed and deleted again within 300 ms: no search.
    search.setQuery("abcd");
    test::advanceCalendarClock(clock, 100);
    search.setQuery("abc");
    test::advanceCalendarClock(clock, 100);
    search.setQuery("a");
    test::advanceCalendarClock(clock, 400);
    EXPECT_EQ(asked.size(), 1);
    // The stream for "abc" was never closed, yet searching ends, because a single character is too
    // short to search for.
    EXPECT_FALSE(search.searching());
    EXPECT_TRUE(search.results().isEmpty());
}

TEST_F(CalendarSearchTest, KeepsOnlyTheNewestQuerysResults)
{
    const auto lunch = timedEvent("lunch", wall(2025, 3, 5, 12), wall(2025, 3, 5, 13));
    search.setQuery("lu");
    test::advanceCalendarClock(clock, 300);
    ASSERT_EQ(streams.size(), 1);
    // Delivering leaves the stream open, so results can be listed while the search still runs;
    // here close() is what ends it.
    streams[0]->deliver({lunch});
    EXPECT_EQ(search.results().size(), 1);
    EXPECT_TRUE(search.searching());

    // The old stream is cancelled at once, but its results stay until the next search starts 300
    // ms later, so the list does not go empty between keystrokes.
    search.setQuery("lun");
    EXPECT_TRUE(streams[0]->isCancelled());
    streams[0]->deliver({lunch, lunch}); // too late
    EXPECT_EQ(search.results().size(), 1);
    test::advanceCalendarClock(clock, 300);
    ASSERT_EQ(streams.size(), 2);
    EXPECT_TRUE(search.results().isEmpty());
    streams[1]->deliver({lunch});
    streams[1]->close();
    EXPECT_FALSE(search.searching());
    EXPECT_EQ(search.results().size(), 1);

    search.clear();
    EXPECT_TRUE(search.results().isEmpty());
    EXPECT_FALSE(search.active());
}

class CalendarSearchResultsTest : public ::testing::Test {
protected:
    CalendarSearchResultsTest()
    {
        results.resize(600, 400);
        results.show();
    }
    QStackedWidget *body() const { return results.findChild<QStackedWidget *>(); }

    test::PinnedLocalZone zone{"Europe/Berlin"};
    CalendarSearchResults results;
};

TEST_F(CalendarSearchResultsTest, GroupsByStartDayWithTheirTimesOrAllDay)
{
    const auto untitled = timedEvent("x", wall(2025, 3, 5, 9, 15), wall(2025, 3, 5, 10));
    // The fixture hands out a const event that already has a title. It is blanked before the list
    // sees the event, to reach the "Untitled event" fallback.
    auto *blank = const_cast<AccountCalendarEvent *>(untitled.get());
    blank->title.clear();
    const auto day = allDayEvent("offsite", wall(2025, 3, 5), wall(2025, 3, 6));
    // Made as a timed event, but it lasts exactly 24 hours, from 8:00 to 8:00, and is expected
    // below as "All day".
    const auto long24 = timedEvent("flight", wall(2025, 3, 7, 8), wall(2025, 3, 8, 8));
    QList<std::pair<QString, Instant>> picked;
    // The list does its own sorting: the flight goes in first and comes out last, and on 5 March
    // the all-day event stands before the one at 9:15.
    results.setInputs({{long24, untitled, day},
                       false,
                       {},
                       [&](CalendarEventRef event, Instant on) {
                           picked.append({event->id, on});
                       },
                       {}});
    QCoreApplication::processEvents();
    EXPECT_EQ(
        results.shownKeys(),
        QStringList({"calendar-search-day-2025-03-05", "calendar-search-result-conn/work/offsite",
                     "calendar-search-result-conn/work/x", "calendar-search-day-2025-03-07",
                     "calendar-search-result-conn/work/flight"}));
    auto *header = results.findChild<QLabel *>("calendar-search-day-2025-03-05");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text(), "Wed, Mar 5, 2025");
    struct Row {
        const char *key;
        const char *name;
    };
    for (const Row row :
         {Row{"calendar-search-result-conn/work/offsite", "All day, offsite, Mar 5, 2025"},
          Row{"calendar-search-result-conn/work/x", "9:15 AM, Untitled event, Mar 5, 2025"},
          Row{"calendar-search-result-conn/work/flight", "All day, flight, Mar 7, 2025"}}) {
        auto *line = results.findChild<QAbstractButton *>(row.key);
        ASSERT_NE(line, nullptr) << row.key;
        EXPECT_EQ(line->accessibleName(), row.name);
    }
    results.findChild<QAbstractButton *>("calendar-search-result-conn/work/flight")->click();
    ASSERT_EQ(picked.size(), 1);
    // The pick reports midnight of the day the row is listed under, not the event's start at 8:00.
    EXPECT_EQ(picked[0].second, wall(2025, 3, 7));
}

TEST_F(CalendarSearchResultsTest, TheSameResultsKeepTheirRowsUntilTheColoursMayDiffer)
{
    const QList<CalendarEventRef> found = {
        timedEvent("standup", wall(2025, 3, 5, 9), wall(2025, 3, 5, 10)),
        timedEvent("review", wall(2025, 3, 6, 14), wall(2025, 3, 6, 15))};
    int asked = 0;
    // Every call makes a new colour function, and such functions cannot be compared with each
    // other. The appearance number is what tells the list that colours may differ.
    const auto inputs = [&](std::uint32_t color, std::uint64_t appearance) {
        CalendarSearchResultsInputs in;
        in.results = found;
        in.colorFor = [&asked, color](const AccountCalendarEvent &) {
            // Counts how often rows are set: two rows, one question each.
            ++asked;
            return color;
        };
        in.appearance = appearance;
        return in;
    };
    // Reads the painted colour 20 pixels from the row's left edge at half its height. A missing
    // row gives an invalid colour, so the comparison fails instead of crashing.
    const auto dot = [this] {
        auto *row = results.findChild<QAbstractButton *>("calendar-search-result-conn/work/review");
        return row ? row->grab().toImage().pixelColor(20, row->height() / 2) : QColor();
    };
    // The colour is written as alpha, red, green, blue, so this is opaque blue.
    results.setInputs(inputs(0xFF0000FF, 1));
    QCoreApplication::processEvents();
    ASSERT_EQ(asked, 2);
    EXPECT_EQ(dot(), QColor(0, 0, 255));

    // Rebuilt with the same results and colours: no row is set again.
    results.setInputs(inputs(0xFF00FF00, 1));
    QCoreApplication::processEvents();
    // The function for green came with the unchanged number 1 and is not called. With number 2
    // both rows ask again, which makes 2 + 2 = 4.
    EXPECT_EQ(asked, 2);

    // A calendar's colour may have changed: the rows take it.
    results.setInputs(inputs(0xFF00FF00, 2));
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(dot(), QColor(0, 255, 0));
    EXPECT_EQ(results.shownKeys(),
              QStringList({"calendar-search-day-2025-03-05", "calendar-search-result-conn/work/standup",
                           "calendar-search-day-2025-03-06",
                           "calendar-search-result-conn/work/review"}));
}

TEST_F(CalendarSearchResultsTest, WithoutGroupsShowsASpinnerOrNoEventsMatch)
{
    // The second value says that the search is still running. An empty list then means nothing
    // found yet, so the "No events match" page has to wait.
    results.setInputs({{}, true, {}, {}, {}});
    EXPECT_TRUE(results.findChild<QProgressBar *>("calendar-search-spinner")->isVisible());
    EXPECT_NE(body()->currentWidget()->objectName(), "calendar-search-empty");
    results.setInputs({{}, false, {}, {}, {}});
    EXPECT_FALSE(results.findChild<QProgressBar *>("calendar-search-spinner")->isVisible());
    EXPECT_EQ(body()->currentWidget()->objectName(), "calendar-search-empty");
    EXPECT_EQ(results.findChild<QLabel *>("calendar-search-empty")->text(), "No events match");
}

class CalendarToolbarTest : public ::testing::Test {
protected:
    CalendarToolbarInputs inputs(CalendarView view, bool withActions = true)
    {
        CalendarToolbarInputs in;
        in.view = view;
        in.date = wall(2026, 1, 6);
        in.ready = true;
        in.onView = [this](CalendarView v) { views.append(v); };
        in.onMove = [this](int step) { steps.append(step); };
        in.onToday = [this] { ++todays; };
        // Left out, the two callbacks stay empty, and the toolbar is expected to disable the
        // buttons that would call them.
        if (withActions) {
            in.onNewEvent = [this] { ++news; };
            in.onRefresh = [this] { ++refreshes; };
        }
        // Returns the same field on every build. Its own text is passed back in, so a rebuild at
        // another width does not lose what was typed.
        in.searchField = [this](int width) {
            field->setInputs({field->text(), {}, {}, width});
            return field;
        };
        return in;
    }
    QToolButton *button(const char *key) const { return toolbar.findChild<QToolButton *>(key); }

    test::PinnedLocalZone zone{"Europe/Berlin"};
    // Declared before the search field, which takes it as parent; the toolbar therefore deletes
    // the field, and the fixture must not.
    CalendarToolbar toolbar;
    // The toolbar takes it into its row on the first build.
    CalendarSearchField *field = new CalendarSearchField(&toolbar);
    QList<CalendarView> views;
    QList<int> steps;
    int todays = 0;
    int news = 0;
    int refreshes = 0;
};

TEST_F(CalendarToolbarTest, TurnsCompactBelow860)
{
    struct Case {
        int width;
        const char *dayText;
        const char *dayTooltip;
        int searchWidth;
    };
    toolbar.setInputs(inputs(CalendarView::month));
    toolbar.show();
    // The two widths lie on either side of the switch. One-letter labels get a tooltip with the
    // full name and whole words need none, while the accessible name stays the full word at both
    // widths.
    for (const Case c : {Case{859, "D", "Day view", 140}, Case{860, "Day", "", 200}}) {
        toolbar.resize(c.width, 66);
        // Lets the new size take effect before texts and widths are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(button("calendar-view-day")->text(), c.dayText) << c.width;
        EXPECT_EQ(button("calendar-view-day")->toolTip(), c.dayTooltip) << c.width;
        EXPECT_EQ(button("calendar-view-year")->accessibleName(), "Year");
        EXPECT_EQ(field->width(), c.searchWidth) << c.width;
    }
    // Comes back down from 860, so the change to compact is checked in this direction too.
    toolbar.resize(859, 66);
    QCoreApplication::processEvents();
    EXPECT_EQ(button("calendar-view-week")->toolTip(), "Week view");
    EXPECT_EQ(button("calendar-view-month")->toolTip(), "Month view");
    EXPECT_EQ(button("calendar-view-year")->toolTip(), "Year view");
}

TEST_F(CalendarToolbarTest, TitlesTheDateAndReportsEveryControl)
{
    toolbar.resize(1000, 66);
    toolbar.setInputs(inputs(CalendarView::month));
    toolbar.show();
    EXPECT_EQ(toolbar.titleLabel()->text(), "<b>January</b> 2026");
    EXPECT_FALSE(toolbar.weekdayLabel()->isVisible());
    EXPECT_TRUE(button("calendar-view-month")->isChecked());
    EXPECT_FALSE(button("calendar-view-week")->isChecked());
    // A click on the checked view must not uncheck it, and it is still reported, so month appears
    // in views next to year.
    button("calendar-view-month")->click(); // the current view, again
    EXPECT_TRUE(button("calendar-view-month")->isChecked());
    button("calendar-view-year")->click();
    EXPECT_EQ(views, QList<CalendarView>({CalendarView::month, CalendarView::year}));
    // The year click was only recorded, not fed back through setInputs, so the toolbar still shows
    // a month and its arrows move by months.
    EXPECT_EQ(button("calendar-previous")->toolTip(), "Previous month");
    button("calendar-previous")->click();
    button("calendar-next")->click();
    button("calendar-today")->click();
    button("calendar-new-event")->click();
    button("calendar-refresh")->click();
    EXPECT_EQ(steps, QList<int>({-1, 1}));
    EXPECT_EQ(todays, 1);
    EXPECT_EQ(news, 1);
    EXPECT_EQ(refreshes, 1);

    // 6 January 2026 is a Tuesday. The weekday is named only now, as it was hidden in the month
    // view, and the title gains the day number.
    toolbar.setInputs(inputs(CalendarView::day, false));
    EXPECT_EQ(toolbar.titleLabel()->text(), "<b>January 6,</b> 2026");
    EXPECT_TRUE(toolbar.weekdayLabel()->isVisible());
    EXPECT_EQ(toolbar.weekdayLabel()->text(), "Tuesday");
    EXPECT_FALSE(button("calendar-new-event")->isEnabled());
    EXPECT_FALSE(button("calendar-refresh")->isEnabled());
    EXPECT_EQ(button("calendar-next")->toolTip(), "Next day");

    CalendarToolbarInputs waiting = inputs(CalendarView::week);
    // Until the toolbar is ready the title stays, while the view and refresh buttons are hidden,
    // not just disabled.
    waiting.ready = false;
    toolbar.setInputs(waiting);
    EXPECT_TRUE(toolbar.titleLabel()->isVisible());
    EXPECT_FALSE(button("calendar-view-day")->isVisible());
    EXPECT_FALSE(button("calendar-refresh")->isVisible());
}

TEST(CalendarSearchFieldTest, OffersClearOnlyWithText)
{
    CalendarSearchField field;
    QStringList changes;
    int clears = 0;
    field.setInputs(
        {QString(), [&](const QString &text) { changes.append(text); }, [&] { ++clears; }, 200});
    field.show();
    EXPECT_EQ(field.placeholderText(), "Search");
    EXPECT_EQ(field.height(), 30);
    EXPECT_FALSE(field.clearAction()->isVisible());
    // The inputs are not set again after typing, so the clear action has to follow the field's own
    // text and not the empty text it was given.
    QTest::keyClicks(&field, "ab");
    EXPECT_EQ(changes, QStringList({"a", "ab"}));
    EXPECT_TRUE(field.clearAction()->isVisible());
    EXPECT_EQ(field.clearAction()->toolTip(), "Clear search");
    field.clearAction()->trigger();
    EXPECT_EQ(clears, 1);
}

} // namespace
} // namespace orvo
