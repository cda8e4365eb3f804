/*
 * Drives CalendarSettling with a hand-moved list and a manual clock, once with motion and once
 * with reduced motion. The fixture plays the user: it reports scroll phases, then steps the clock
 * and the event loop so that due work runs. The settling reads and moves the list and answers
 * through the host callbacks, which record where it came to rest and how often visible rows were
 * reported. The tests check these records at times just before and after a deadline.
 */
#include "ui/widgets/calendar/calendar_settling.h"

#include "ui/design/motion_settings.h"

#include <QCoreApplication>

#include <cmath>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// A list of 100 px rows that the test scrolls by hand.
class RowList : public CalendarSettlingList {
public:
    bool hasPosition() const override { return true; }
    double offset() const override { return value; }
    void jumpTo(double offset) override { value = offset; }
    bool isUserScrolling() const override { return dragging; }

    double value = 0;
    // Set by a test to act as a pointer still held down, which must hold the settling off.
    bool dragging = false;
};

class CalendarSettlingTest : public ::testing::TestWithParam<bool> {
protected:
    // The members, settling included, are built before this body runs, so the setting is made
    // after the settling exists.
    CalendarSettlingTest() { design::MotionSettings::instance().setReducedMotion(GetParam()); }
    // The setting lives in a shared instance, so it is put back for later tests.
    ~CalendarSettlingTest() override { design::MotionSettings::instance().setReducedMotion(false); }

    // The offset changes between start and update, so the settling hears of the update with the
    // new offset in place.
    void userScrollTo(double offset)
    {
        settling.handleScroll(CalendarSettling::Scroll::start);
        list.value = offset;
        settling.handleScroll(CalendarSettling::Scroll::update);
        settling.handleScroll(CalendarSettling::Scroll::end);
    }
    // Steps by 5 ms and shortens the last step: 119 ms is 23 steps of 5 and one of 4. Events run
    // after each step, so work posted by one is done before the next.
    void advance(int ms)
    {
        for (int elapsed = 0; elapsed < ms; elapsed += 5) {
            clock.advance(std::min(5, ms - elapsed));
            QCoreApplication::processEvents();
        }
    }

    ManualClock clock;
    RowList list;
    double rowHeight = 100;
    QList<double> settledAt;
    int visibleReports = 0;
    // Declared last, so it is built after and destroyed before the list and records its callbacks
    // use. The first callback names the nearest row: both 410 and 390 give 400.
    CalendarSettling settling{
        list,
        CalendarSettlingHost{[this] { return std::round(list.value / rowHeight) * rowHeight; },
                             [this] { settledAt.append(list.value); },
                             [this] { ++visibleReports; },
                             {},
                             {}},
        clock};
};

TEST_P(CalendarSettlingTest, RestsOnAWholeRow120MsAfterTheScrollEnds)
{
    userScrollTo(300.4);
    advance(119);
    EXPECT_TRUE(settledAt.isEmpty());
    advance(1);
    ASSERT_EQ(settledAt.size(), 1);
    EXPECT_DOUBLE_EQ(settledAt[0], 300.4); // close enough: no move

    settledAt.clear();
    // Had the report from this scroll survived, it would fall due 60 ms into the second wait of
    // 119 ms.
    userScrollTo(410);
    advance(60);
    userScrollTo(390); // scrolling again cancels the pending report
    advance(119);
    EXPECT_TRUE(settledAt.isEmpty());
    advance(1);
    if (GetParam()) {
        ASSERT_FALSE(settledAt.isEmpty());
        EXPECT_DOUBLE_EQ(settledAt[0], 400);
        return;
    }
    EXPECT_TRUE(settling.isAnimating());
    advance(125);
    EXPECT_GT(list.value, 390);
    EXPECT_LT(list.value, 400);
    EXPECT_TRUE(settledAt.isEmpty());
    advance(130);
    ASSERT_EQ(settledAt.size(), 1);
    EXPECT_DOUBLE_EQ(settledAt[0], 400);
}

// Row 5 starts at 500 with 100 px rows and at 600 with 120 px rows. The later 500 ms is far beyond
// the 120 ms wait, so the held drag alone keeps the report back.
TEST_P(CalendarSettlingTest, KeepsTheTopRowWhenRowsGrowAndHoldsOffWhileDragging)
{
    list.value = 500;
    settling.rescale(100, 120);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(list.value, 600);

    list.dragging = true;
    userScrollTo(655);
    advance(500);
    EXPECT_TRUE(settledAt.isEmpty());
}

TEST_P(CalendarSettlingTest, AnOutsideMoveReportsOnlyWhereItEnds)
{
    int reportsBefore = visibleReports;
    settling.moveFromOutside([] { return 4000.0; }, false);
    EXPECT_TRUE(settling.isMovingFromOutside());
    QCoreApplication::processEvents();
    advance(150);
    // Without motion the move may have ended by now, so silence is required just for the animated
    // run.
    if (!GetParam()) {
        EXPECT_EQ(visibleReports, reportsBefore);
    }
    advance(200);
    EXPECT_DOUBLE_EQ(list.value, 4000);
    EXPECT_FALSE(settling.isMovingFromOutside());
    EXPECT_EQ(visibleReports, reportsBefore + 1);

    // A later move replaces the target; the earlier one finishes without reporting.
    reportsBefore = visibleReports;
    settling.moveFromOutside([] { return 100.0; }, false);
    QCoreApplication::processEvents();
    advance(50);
    settling.moveFromOutside([] { return 900.0; }, true);
    QCoreApplication::processEvents();
    advance(400);
    EXPECT_DOUBLE_EQ(list.value, 900);
    // Without motion the first move was already over when the second came.
    EXPECT_EQ(visibleReports, reportsBefore + (GetParam() ? 2 : 1));
}

INSTANTIATE_TEST_SUITE_P(Motion, CalendarSettlingTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Reduced" : "Animated"; });

} // namespace
} // namespace orvo
