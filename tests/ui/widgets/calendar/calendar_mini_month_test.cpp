/*
 * Checks the small month calendar: the month it shows, the days it shades, and the day it reports
 * when one is clicked. The month follows the anchor day in the inputs, but the arrow buttons can
 * page away from it, and the tests pin down which of the two wins after new inputs.
 */
#include "ui/widgets/calendar/calendar_mini_month.h"

#include "support/local_zone.h"
#include "ui/widgets/calendar/calendar_grid_fixtures.h"

#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::wall;

class CalendarMiniMonthTest : public ::testing::Test {
protected:
    // Counts the days inside the range of the main view, not the days of the month.
    int shaded() const
    {
        int count = 0;
        for (CalendarMiniDay *day : mini.days())
            count += day->inRange();
        return count;
    }
    void pageBy(const char *key, int times)
    {
        for (int i = 0; i < times; ++i)
            mini.findChild<QToolButton *>(key)->click();
    }

    // Members are built in this order: the zone must be pinned before the clock turns a local noon
    // into an instant, and the calendar needs the clock.
    test::PinnedLocalZone zone{"Europe/Berlin"};
    ManualClock clock{Instant::fromQDateTime(QDateTime(QDate(2026, 3, 5), QTime(12, 0)))};
    CalendarMiniMonth mini{clock};
};

TEST_F(CalendarMiniMonthTest, ShowsTheAnchorsMonthAndFollowsIt)
{
    QList<Instant> picked;
    const CalendarRange week = visibleRange(CalendarView::week, wall(2026, 3, 5));
    mini.setInputs({wall(2026, 3, 5), week.start, week.end, [&](Instant d) { picked.append(d); }});
    EXPECT_EQ(mini.headerText(), "March 2026");
    EXPECT_EQ(shaded(), 7);
    auto *today = mini.findChild<CalendarMiniDay *>("mini-day-2026-03-05");
    ASSERT_NE(today, nullptr);
    EXPECT_TRUE(today->isToday());
    EXPECT_EQ(today->accessibleName(), "Mar 5, 2026");
    // 1 March 2026 is a Sunday, so the grid starts on Monday 23 February with days outside the
    // month.
    EXPECT_EQ(mini.days().first()->objectName(), "mini-day-2026-02-23");
    EXPECT_FALSE(mini.days().first()->inMonth());
    mini.findChild<CalendarMiniDay *>("mini-day-2026-03-12")->click();
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked[0], wall(2026, 3, 12));

    pageBy("mini-next", 3);
    EXPECT_EQ(mini.headerText(), "June 2026");
    // The same anchor keeps the paged month; a new anchor brings its month back.
    mini.setInputs({wall(2026, 3, 5), week.start, week.end, {}});
    EXPECT_EQ(mini.headerText(), "June 2026");
    // 12 March is in the same month as the old anchor, yet being a different day is enough to undo
    // the paging.
    mini.setInputs({wall(2026, 3, 12), week.start, week.end, {}});
    EXPECT_EQ(mini.headerText(), "March 2026");

    const CalendarRange month = visibleRange(CalendarView::month, wall(2026, 3, 12));
    mini.setInputs({wall(2026, 3, 13), month.start, month.end, {}});
    // The month view's range covers six whole weeks, 6 x 7 = 42 days, so the days of February and
    // April are shaded too.
    EXPECT_EQ(shaded(), 42);
}

TEST_F(CalendarMiniMonthTest, PagingBackFromJanuaryShowsTheYearBefore)
{
    mini.setInputs({wall(2026, 1, 20), wall(2026, 1, 20), wall(2026, 1, 21), {}});
    pageBy("mini-previous", 1);
    EXPECT_EQ(mini.headerText(), "December 2025");
    EXPECT_NE(mini.findChild<CalendarMiniDay *>("mini-day-2025-12-31"), nullptr);
    EXPECT_EQ(mini.findChild<QToolButton *>("mini-previous")->accessibleName(), "Previous month");
}

} // namespace
} // namespace orvo
