/*
 * Drives a CalendarPager with made-up wheel events, controller calls and a hand-moved clock, and
 * checks which page number and date it ends on. The fixture acts as the owner: it feeds a reported
 * anchor back through setInputs and builds plain widgets whose object names carry the date, which
 * shownPage reads. Animated turns need advance, which steps the clock and runs pending events;
 * jumps can be checked right after the call. Numbering starts at 10000 for the week of 8 January
 * 2025.
 */
#include "ui/widgets/calendar/calendar_pager.h"

#include "support/local_zone.h"
#include "ui/design/motion_settings.h"
#include "ui/widgets/calendar/calendar_grid_fixtures.h"

#include <QApplication>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::wall;

// Raises the flag once the turn's task finishes, which the page number alone would not show. The
// task is taken by value so that it lives in the coroutine's frame while it waits; done must
// outlive the turn.
QCoro::Task<> markDone(QCoro::Task<> turn, bool *done)
{
    co_await std::move(turn);
    *done = true;
}

class CalendarPagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The setting is shared by the whole process and some tests turn it on, so it is reset
        // before and after each test.
        design::MotionSettings::instance().setReducedMotion(false);
        pager.resize(800, 600);
        pager.setInputs(inputs(wall(2025, 1, 8)));
    }
    void TearDown() override { design::MotionSettings::instance().setReducedMotion(false); }

    CalendarPagerInputs inputs(Instant anchor, CalendarView view = CalendarView::week)
    {
        CalendarPagerInputs in;
        in.view = view;
        in.anchor = anchor;
        in.onAnchorChanged = [this](Instant a) {
            reported.append(a);
            // The page answers by making it the anchor, as the calendar page does.
            CalendarPagerInputs next = pager.inputs();
            // The next turn counts from this anchor: 8 January plus 3 weeks is 29 January, and 9
            // weeks back from there is 27 November 2024.
            next.anchor = a;
            pager.setInputs(next);
        };
        in.pageBuilder = [this](QWidget *existing, Instant anchor,
                                CalendarScrollController *vertical) -> QWidget * {
            ++builds;
            QWidget *page = existing;
            // The view is attached once, when the widget is made, and detached when it dies. With
            // vertical as the context object, the connection goes away if the controller is
            // destroyed first.
            if (!page) {
                page = new QWidget;
                vertical->attachView(2000);
                QObject::connect(page, &QObject::destroyed, vertical,
                                 [vertical] { vertical->detachView(); });
            }
            // Set on every call, because a reused widget may now stand for another date.
            page->setObjectName(QStringLiteral("page-") + formatCalendarDate(anchor));
            return page;
        };
        in.controller = &controller;
        in.initialVerticalOffset = 384;
        return in;
    }

    void wheel(QPoint pixels, QPoint angle = {}, Qt::ScrollPhase phase = Qt::NoScrollPhase)
    {
        QWheelEvent event(QPointF(400, 300), pager.mapToGlobal(QPointF(400, 300)), pixels, angle,
                          Qt::NoButton, Qt::NoModifier, phase, false);
        QApplication::sendEvent(&pager, &event);
        lastAccepted = event.isAccepted();
    }

    void advance(int ms)
    {
        // Small steps let timers and waiting coroutines run at the times in between. The min trims
        // the last step: advance(301) makes 60 steps of 5 ms and one of 1 ms.
        for (int elapsed = 0; elapsed < ms; elapsed += 5) {
            clock.advance(std::min(5, ms - elapsed));
            QCoreApplication::processEvents();
        }
    }

    QString shownPage() const
    {
        QWidget *page = pager.pageWidget(pager.currentPage());
        return page ? page->objectName() : QString();
    }

    test::PinnedLocalZone zone{"Europe/Berlin"};
    // The clock and the controller come before the pager, which refers to both, so they still
    // exist while it is destroyed.
    ManualClock clock;
    CalendarPagerController controller;
    CalendarPager pager{clock};
    QList<Instant> reported;
    int builds = 0;
    bool lastAccepted = false;
};

TEST_F(CalendarPagerTest, ShortTurnsAnimateAndLongOnesFadeThrough)
{
    EXPECT_EQ(shownPage(), "page-2025-01-08");
    EXPECT_EQ(pager.currentPage(), 10000);
    bool done = false;
    const auto turn = [&](int steps) {
        done = false;
        markDone(controller.animateBy(steps, false), &done);
    };
    turn(3);
    advance(150);
    EXPECT_GT(controller.page(), 10001);
    EXPECT_LT(controller.page(), 10003);
    EXPECT_FALSE(done);
    advance(160);
    EXPECT_TRUE(done);
    EXPECT_EQ(controller.page(), 10003);
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported[0], wall(2025, 1, 29));
    EXPECT_EQ(shownPage(), "page-2025-01-29");

    turn(-9);
    // Nine pages fade instead of sliding: the number stays at 10003 during the first part, is
    // 10003 - 9 = 9994 by 155 ms with the task finished, and the fade is back at 1 by 315 ms.
    advance(75);
    EXPECT_GT(pager.fade(), 0);
    EXPECT_LT(pager.fade(), 1);
    EXPECT_EQ(controller.page(), 10003);
    advance(80);
    EXPECT_TRUE(done);
    EXPECT_EQ(controller.page(), 9994);
    EXPECT_EQ(shownPage(), "page-2024-11-27");
    advance(160);
    EXPECT_EQ(pager.fade(), 1);
    EXPECT_EQ(reported.size(), 2);
}

TEST_F(CalendarPagerTest, ReducedMotionJumpsWithoutAFade)
{
    design::MotionSettings::instance().setReducedMotion(true);
    bool faded = false;
    auto check = [&] { faded = faded || pager.fade() < 1; };
    controller.animateBy(12, true);
    check();
    EXPECT_EQ(controller.page(), 10012);
    EXPECT_EQ(reported.size(), 1);
    // Wheel turns jump too.
    wheel(QPoint(-60, 0));
    check();
    EXPECT_EQ(controller.page(), 10013);
    // A new anchor from outside far away: a re-base in place, without movement.
    pager.setInputs(inputs(wall(2026, 6, 3)));
    check();
    EXPECT_EQ(controller.page(), 10013);
    EXPECT_EQ(shownPage(), "page-2026-06-03");
    EXPECT_FALSE(faded);
}

TEST_F(CalendarPagerTest, WheelSignalsAddUpToOnePage)
{
    design::MotionSettings::instance().setReducedMotion(true);
    wheel(QPoint(-30, 0));
    advance(100);
    // -30 and -19 make -49, one short of the 50 that turns a page. The -1 sent exactly 300 ms
    // later still counts and completes it.
    wheel(QPoint(-19, 0));
    EXPECT_EQ(controller.page(), 10000);
    advance(300);
    wheel(QPoint(-1, 0));
    EXPECT_EQ(controller.page(), 10001);

    wheel(QPoint(-30, 0));
    // One millisecond more and the sum starts over, so the second -30 stands alone and needs a
    // further -20.
    advance(301);
    wheel(QPoint(-30, 0));
    EXPECT_EQ(controller.page(), 10001);
    wheel(QPoint(-20, 0));
    EXPECT_EQ(controller.page(), 10002);
    wheel(QPoint(50, 0));
    EXPECT_EQ(controller.page(), 10001);

    // Mostly vertical: left to the page's hours.
    wheel(QPoint(-40, -60));
    EXPECT_FALSE(lastAccepted);
    // Added up sideways, the two would make -80 and turn the page, so the unchanged number shows
    // that neither was counted.
    wheel(QPoint(-40, -60));
    EXPECT_EQ(controller.page(), 10001);
}

TEST_F(CalendarPagerTest, PagesKeepTheHoursInStep)
{
    CalendarScrollController *first = nullptr;
    for (QObject *child : pager.children()) {
        if (child->objectName() == "calendar-pager-vertical-10000")
            first = qobject_cast<CalendarScrollController *>(child);
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->offset(), 384);
    // 480 differs from the initial 384, so the next page can only have it from this scroll.
    first->userScrolled(8 * 60);
    controller.animateBy(1, true);
    CalendarScrollController *next = nullptr;
    for (QObject *child : pager.children()) {
        if (child->objectName() == "calendar-pager-vertical-10001")
            next = qobject_cast<CalendarScrollController *>(child);
    }
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->offset(), 8 * 60);
}

TEST_F(CalendarPagerTest, SwipesReportOtherPagesOnce)
{
    const auto swipe = [&](int pixels) {
        wheel(QPoint(0, 0), QPoint(), Qt::ScrollBegin);
        for (int i = 0; i < 10; ++i)
            wheel(QPoint(pixels / 10, 0), QPoint(), Qt::ScrollUpdate);
        wheel(QPoint(0, 0), QPoint(), Qt::ScrollEnd);
        // Gives the page time to settle, forward or back, before the checks.
        advance(320);
    };
    swipe(-500); // more than half a page to the left: the next week
    EXPECT_EQ(controller.page(), 10001);
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported[0], wall(2025, 1, 15));
    swipe(-100); // not far enough: back to the same week, nothing new
    EXPECT_EQ(controller.page(), 10001);
    EXPECT_EQ(reported.size(), 1);
    swipe(500);
    EXPECT_EQ(controller.page(), 10000);
    EXPECT_EQ(reported.size(), 2);

    // While an event is dragged, neither swipes nor the wheel turn; animateBy still does.
    CalendarPagerInputs dragging = pager.inputs();
    dragging.dragActive = true;
    pager.setInputs(dragging);
    swipe(-500);
    // With reduced motion a wheel turn would show at once, so a page still at 10000 after -80
    // means that the wheel was ignored.
    design::MotionSettings::instance().setReducedMotion(true);
    wheel(QPoint(-80, 0));
    EXPECT_EQ(controller.page(), 10000);
    controller.animateBy(1, true);
    EXPECT_EQ(controller.page(), 10001);
}

TEST_F(CalendarPagerTest, SwitchingViewsKeepsThePageAndRenumberingKeepsPagingBack)
{
    controller.animateBy(2, true);
    const int page = pager.currentPage();
    pager.setInputs(inputs(wall(2025, 1, 22), CalendarView::day));
    EXPECT_EQ(pager.currentPage(), page);
    EXPECT_FALSE(pager.isTurning());
    EXPECT_EQ(shownPage(), "page-2025-01-22");
    pager.setInputs(inputs(wall(2025, 1, 22), CalendarView::week));
    EXPECT_EQ(pager.currentPage(), page);
    EXPECT_EQ(shownPage(), "page-2025-01-22");

    // 1200 turns of -8 go back 9600 weeks. Plain counting from 10002 would reach 401 after the
    // last turn, so a number of at least 1000 shows that the pages were renumbered, while the date
    // is still exactly 9601 weeks back.
    for (int i = 0; i < 1200; ++i)
        controller.animateBy(-8, true);
    reported.clear();
    controller.animateBy(-1, true);
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported[0], stepAnchor(CalendarView::week, wall(2025, 1, 22), -9601));
    EXPECT_GE(pager.currentPage(), 1000);
}

} // namespace
} // namespace orvo
