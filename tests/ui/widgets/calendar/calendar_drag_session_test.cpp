#include "ui/widgets/calendar/calendar_drag_session.h"

#include "core/clock.h"
#include "support/local_zone.h"
#include "ui/widgets/calendar/calendar_grid_fixtures.h"
#include "ui/widgets/calendar/calendar_pager.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::timedEvent;
using test::wall;

// A save that ends when the test finishes its gate.
QCoro::Task<> waitForGate(std::shared_ptr<CalendarTurnCompletion> gate)
{
    if (!gate->isDone())
        co_await qCoro(gate.get(), &CalendarTurnCompletion::finished);
}

// A grid of seven 100 px columns: the strip spans global y 36..62, the body starts at 63 and is
// scrolled to its top, 48 px per hour.
class FakeGrid : public CalendarDragGrid {
public:
    FakeGrid(CalendarDragSession &session, Instant firstDay) : m_session(session), first(firstDay)
    {
        session.attach(this);
    }
    ~FakeGrid() override { m_session.detach(this); }

    Instant dragFirstDay() const override { return first; }
    CalendarGridProbe dragProbe(QPointF global) const override
    {
        CalendarGridProbe probe;
        probe.days = weekDays(first);
        probe.hourHeight = 48;
        probe.stripHeight = 26;
        probe.stripY = global.y() - 36;
        probe.bodyY = global.y() - 63;
        return probe;
    }
    void dragEdge(int direction) override { edges.append(direction); }
    QCoro::Task<> dragChangeTimes(CalendarLanding landing) override
    {
        saves.append(landing);
        gates.append(std::make_shared<CalendarTurnCompletion>());
        return waitForGate(gates.last());
    }
    bool dragShows(const CalendarLanding &) const override { return shows; }

    CalendarDragSession &m_session;
    Instant first;
    QList<int> edges;
    QList<CalendarLanding> saves;
    QList<std::shared_ptr<CalendarTurnCompletion>> gates;
    bool shows = false;
};

class CalendarDragSessionTest : public ::testing::Test {
protected:
    // The middle of a column at a time of day.
    static QPointF at(int column, int minutes)
    {
        return {56.0 + column * 100 + 50, 63 + minutes * 0.8};
    }

    CalendarPendingDrag pressOn(CalendarEventRef event, QPointF origin)
    {
        CalendarPendingDrag drag;
        drag.event = std::move(event);
        drag.kind = CalendarDragKind::move;
        drag.origin = origin;
        drag.columnWidth = 100;
        drag.dayIndex = int((origin.x() - 56) / 100);
        drag.firstDay = monday;
        drag.dayCount = 7;
        drag.gridRect = QRectF(0, 0, 756, 900);
        return drag;
    }

    void begin(FakeGrid &grid, QPointF origin)
    {
        session.begin(&grid, pressOn(event, origin), [this] { ++opened; });
    }

    static void deliver() { QCoreApplication::processEvents(); }

    test::PinnedLocalZone zone{"Europe/Berlin"};
    ManualClock clock;
    CalendarDragSession session{clock};
    Instant monday = wall(2025, 1, 6);
    CalendarEventRef event = timedEvent("e", wall(2025, 1, 7, 9), wall(2025, 1, 7, 10));
    int opened = 0;
};

TEST_F(CalendarDragSessionTest, ShortMovesOpenTheEventAndChangeNothing)
{
    FakeGrid grid(session, monday);
    const QPointF origin = at(1, 570);
    struct Case {
        const char *name;
        QList<QPointF> moves;
        int opens;
    } cases[] = {
        {"press and release", {}, 1},
        {"3 px", {origin + QPointF(0, 3)}, 1},
        {"away and back within 4 px", {origin + QPointF(0, 40), origin + QPointF(3, 0)}, 1},
        {"4 px away on its own times", {origin + QPointF(0, 4)}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        opened = 0;
        begin(grid, origin);
        for (const QPointF &p : c.moves)
            session.update(p);
        EXPECT_EQ(session.active(), !c.moves.isEmpty());
        session.end();
        EXPECT_EQ(opened, c.opens);
        EXPECT_TRUE(grid.saves.isEmpty());
        EXPECT_EQ(session.landing(), nullptr);
        EXPECT_FALSE(session.pending());
        EXPECT_FALSE(session.active());
    }
}

TEST_F(CalendarDragSessionTest, TheGhostStaysUntilTheSaveEndsOrTheGridShowsIt)
{
    FakeGrid grid(session, monday);
    int notified = 0;
    QObject::connect(&session, &CalendarDragSession::changed, [&] { ++notified; });
    begin(grid, at(1, 570));
    session.update(at(1, 570) + QPointF(0, 48));
    ASSERT_NE(session.landing(), nullptr);
    EXPECT_EQ(session.landing()->start, wall(2025, 1, 7, 10));
    session.end();
    ASSERT_EQ(grid.saves.size(), 1);
    EXPECT_EQ(grid.saves[0].start, wall(2025, 1, 7, 10));
    EXPECT_TRUE(session.committing());
    EXPECT_NE(session.landing(), nullptr);
    EXPECT_EQ(opened, 0);

    // A new press does not re-save the landing of the drag that is still saving.
    begin(grid, at(3, 600));
    session.end();
    EXPECT_EQ(grid.saves.size(), 1);
    EXPECT_NE(session.landing(), nullptr);
    EXPECT_EQ(opened, 1);

    grid.gates.last()->finish();
    deliver();
    EXPECT_EQ(session.landing(), nullptr);
    EXPECT_FALSE(session.committing());

    // The grid's update showing the new times retires the ghost before the save ends.
    begin(grid, at(1, 570));
    session.update(at(1, 570) + QPointF(0, 96));
    session.end();
    grid.shows = true;
    session.dropGhostIfShown(&grid);
    EXPECT_EQ(session.landing(), nullptr);
    const int before = notified;
    deliver();
    EXPECT_GT(notified, before);
    grid.gates.last()->finish();
    deliver();
}

TEST_F(CalendarDragSessionTest, HoldingAtTheEdgeTurnsPagesEvery600Ms)
{
    auto grid = std::make_unique<FakeGrid>(session, monday);
    begin(*grid, at(1, 570));
    session.update(QPointF(740, 63 + 570 * 0.8)); // 16 px from the right edge: Sunday
    EXPECT_EQ(session.landing()->start, wall(2025, 1, 12, 9));
    clock.advance(599);
    EXPECT_TRUE(grid->edges.isEmpty());
    clock.advance(1);
    EXPECT_EQ(grid->edges, QList<int>{1});
    EXPECT_EQ(session.pagesTurned(), 1);
    // Until the next page is built, the old grid measures with the turned week's dates.
    EXPECT_EQ(session.landing()->start, wall(2025, 1, 19, 9));
    clock.advance(600);
    EXPECT_EQ(grid->edges, (QList<int>{1, 1}));

    // The page of the week now in view claims the drag; the page where it began goes.
    FakeGrid turned(session, wall(2025, 1, 20));
    session.claim(&turned);
    deliver();
    grid.reset();
    EXPECT_EQ(session.landing()->start, wall(2025, 1, 26, 9));
    clock.advance(600);
    EXPECT_EQ(turned.edges, QList<int>{1});

    // Leaving the edge stops the turns; the release the page reports ends the drag.
    session.pointerMoved(1, QPointF(400, 63 + 570 * 0.8));
    clock.advance(3000);
    EXPECT_EQ(turned.edges, QList<int>{1});
    EXPECT_EQ(session.landing()->start, wall(2025, 1, 30, 9));
    session.pointerUp(1);
    ASSERT_EQ(turned.saves.size(), 1);
    EXPECT_EQ(turned.saves[0].start, wall(2025, 1, 30, 9));
    EXPECT_EQ(turned.saves[0].end, wall(2025, 1, 30, 10));
    turned.gates.last()->finish();
    deliver();
}

TEST_F(CalendarDragSessionTest, PointersAndGridsComingAndGoing)
{
    FakeGrid grid(session, monday);
    begin(grid, at(1, 570));
    session.update(at(1, 570) + QPointF(0, 48));
    // The origin grid still exists: its own release normally comes first, the page's release is
    // only a fallback after the event.
    session.pointerUp(7);
    EXPECT_TRUE(session.pending());
    session.pointerUp(8); // another pointer
    deliver();
    EXPECT_FALSE(session.pending());
    EXPECT_EQ(grid.saves.size(), 1);
    grid.gates.last()->finish();
    deliver();

    begin(grid, at(1, 570));
    session.update(at(1, 570) + QPointF(0, 48));
    session.pointerCancelled(3);
    EXPECT_FALSE(session.pending());
    EXPECT_EQ(session.landing(), nullptr);

    {
        FakeGrid lonely(session, monday);
        begin(lonely, at(1, 570));
    }
    // `grid` is still registered: the drag survives its page.
    deliver();
    EXPECT_TRUE(session.pending());
    session.cancel();
    EXPECT_FALSE(session.pending());

    int notified = 0;
    QObject::connect(&session, &CalendarDragSession::changed, [&] { ++notified; });
    begin(grid, at(1, 570));
    session.update(at(1, 570) + QPointF(0, 48));
    EXPECT_TRUE(session.active());
    session.dispose();
    EXPECT_FALSE(session.active());
    const int before = notified;
    session.update(at(1, 570) + QPointF(0, 96));
    EXPECT_EQ(notified, before);
}

TEST_F(CalendarDragSessionTest, TheLastGridLeavingCancelsThePendingDrag)
{
    auto grid = std::make_unique<FakeGrid>(session, monday);
    begin(*grid, at(1, 570));
    grid.reset();
    EXPECT_TRUE(session.pending());
    deliver();
    EXPECT_FALSE(session.pending());
}

} // namespace
} // namespace orvo
