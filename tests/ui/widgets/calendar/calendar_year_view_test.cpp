/*
 * Checks a year calendar that stacks one block per year: how many months share a row, which days
 * carry a dot, what a click reports and how the offset moves between years. The fixture wires the
 * view's callbacks to lists, so a test drives the view and then reads what was reported. Time
 * comes from a manual clock, so scrolling and settling go on as a test advances it.
 */
#include "ui/widgets/calendar/calendar_year_view.h"

#include "support/local_zone.h"
#include "ui/design/motion_settings.h"
#include "ui/widgets/calendar/calendar_grid_fixtures.h"
#include "ui/widgets/calendar/calendar_view_events.h"

#include <QAbstractButton>
#include <QCoreApplication>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::wall;

class CalendarYearViewTest : public ::testing::Test {
protected:
    // The motion settings are one shared instance, so each test sets them itself instead of
    // relying on what ran before; the animation test needs motion on.
    CalendarYearViewTest() { design::MotionSettings::instance().setReducedMotion(false); }

    // The callbacks capture the fixture, so a view given these inputs must not be used after it is
    // gone.
    CalendarYearViewInputs inputs(Instant anchor)
    {
        CalendarYearViewInputs in;
        in.anchor = anchor;
        in.dayCounts = counts;
        in.onOpenDay = [this](Instant day) { days.append(day); };
        in.onOpenMonth = [this](Instant month) { months.append(month); };
        in.onYearSettled = [this](int year) { settled.append(year); };
        in.onYearShown = [this](int year) { shown.append(year); };
        return in;
    }
    void show(Instant anchor, int width = 800, int height = 400)
    {
        // The size comes first because a year's block is as high as the view: at the default
        // height of 400, one year is 400 of offset.
        view.resize(width, height);
        view.setInputs(inputs(anchor));
        view.show();
        QCoreApplication::processEvents();
    }
    QWidget *find(const QString &key) const { return view.findChild<QWidget *>(key); }

    // Members are built in this order: the zone must be pinned before the clock's local noon is
    // turned into an instant, and the view needs the clock.
    test::PinnedLocalZone zone{"Europe/Berlin"};
    ManualClock clock{Instant::fromQDateTime(QDateTime(QDate(2025, 3, 12), QTime(12, 0)))};
    CalendarDayCounts counts = std::make_shared<const std::map<QDate, int>>(
        std::map<QDate, int>{{QDate(2025, 3, 3), 1}, {QDate(2025, 3, 4), 3}});
    CalendarYearView view{clock};
    QList<Instant> days;
    QList<Instant> months;
    QList<int> settled;
    QList<int> shown;
};

TEST_F(CalendarYearViewTest, PutsThreeMonthsInARowBelow600AndFourFrom600)
{
    struct Case {
        int width;
        bool aprilOnFirstRow;
    };
    // April is the fourth month, so it starts the second row with three per row and ends the first
    // with four.
    for (const Case c : {Case{599, false}, Case{600, true}}) {
        CalendarYearView sized(clock);
        sized.resize(c.width, 500);
        sized.setInputs(inputs(wall(2025, 6, 1)));
        sized.show();
        QCoreApplication::processEvents();
        QWidget *january = sized.findChild<QWidget *>("year-month-2025-01");
        QWidget *april = sized.findChild<QWidget *>("year-month-2025-04");
        ASSERT_NE(april, nullptr);
        const int januaryTop = january->mapTo(&sized, QPoint()).y();
        const int aprilTop = april->mapTo(&sized, QPoint()).y();
        EXPECT_EQ(aprilTop == januaryTop, c.aprilOnFirstRow) << c.width;
        EXPECT_EQ(sized.monthsPerRow(), c.aprilOnFirstRow ? 4 : 3);
    }
}

TEST_F(CalendarYearViewTest, DaysWithEventsHaveDimOrBrightDots)
{
    show(wall(2025, 6, 1));
    QWidget *one = find("year-dot-2025-03-03");
    QWidget *three = find("year-dot-2025-03-04");
    ASSERT_NE(one, nullptr);
    ASSERT_NE(three, nullptr);
    EXPECT_TRUE(one->isVisible());
    EXPECT_FALSE(one->property("bright").toBool());
    EXPECT_TRUE(three->property("bright").toBool());
    // A day without a count has no dot widget at all, not a hidden one.
    EXPECT_EQ(find("year-dot-2025-03-05"), nullptr);
    QWidget *day = find("year-day-2025-03-04");
    ASSERT_NE(day, nullptr);
    EXPECT_EQ(day->accessibleName(), "Mar 4, 2025, 3 events");
    static_cast<QAbstractButton *>(day)->click();
    ASSERT_EQ(days.size(), 1);
    EXPECT_EQ(days[0], wall(2025, 3, 4));

    static_cast<QAbstractButton *>(find("year-month-2025-03"))->click();
    ASSERT_EQ(months.size(), 1);
    EXPECT_EQ(months[0], wall(2025, 3, 1));
}

TEST_F(CalendarYearViewTest, ScrollingByHandReportsTheYearsPassedThenTheOneSettled)
{
    show(wall(2025, 6, 1));
    for (int step = 0; step < 7; ++step)
        view.scrollBy(100);
    // The seven steps make 700, which is 1.75 blocks: 2027 counts as shown before its block
    // reaches the top at 800.
    EXPECT_EQ(shown, QList<int>({2026, 2027}));
    EXPECT_TRUE(settled.isEmpty());
    test::advanceCalendarClock(clock, 600);
    EXPECT_EQ(settled, QList<int>{2027});
    EXPECT_DOUBLE_EQ(view.offset(), 800);
    ASSERT_NE(find("year-block-2027"), nullptr);
    EXPECT_EQ(find("year-block-2027")->mapTo(&view, QPoint()).y(), 0);
}

TEST_F(CalendarYearViewTest, ElevenYearsAwayJumpsAndTenAnimate)
{
    show(wall(2025, 6, 1));
    view.setInputs(inputs(wall(2036, 1, 1)));
    QCoreApplication::processEvents();
    // The clock has not moved yet, so being at 4400 already means the view jumped.
    EXPECT_DOUBLE_EQ(view.offset(), 11 * 400);
    // From 2036 to 2026 is ten years, which still animates from 4400 down to 400.
    view.setInputs(inputs(wall(2026, 1, 1)));
    QCoreApplication::processEvents();
    test::advanceCalendarClock(clock, 100);
    EXPECT_GT(view.offset(), 400);
    EXPECT_LT(view.offset(), 11 * 400);
    test::advanceCalendarClock(clock, 250);
    EXPECT_DOUBLE_EQ(view.offset(), 400);
    // The extra time would bring out a late report; moves made through the inputs report nothing.
    test::advanceCalendarClock(clock, 400);
    EXPECT_TRUE(settled.isEmpty());
    EXPECT_TRUE(shown.isEmpty());
}

} // namespace
} // namespace orvo
