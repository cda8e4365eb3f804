// The week time grid's UI-thread work, each figure beside a baseline of the same run: a week of
// 2,000 events laid out and first painted beside 2,000 plain rounded rectangles painted in one
// pass; 300 drag moves with edge-hold turns beside the same moves over an idle grid; Ctrl+wheel
// zoom steps; and week turns without motion from already-loaded events.
// Goals: first paint <= 16 ms; drag longest stall <= 16 ms and p99 <= 4 ms; zoom <= 4 ms a step
// with the anchor exact; a turn <= 8 ms.
#include "event_loop.h"
#include "large_account.h"
#include "qt_benchmark_main.h"
#include "ui_gap_meter.h"

#include "services/calendar/calendar_labels.h"
#include "services/calendar/calendar_layout.h"
#include "services/control_plane/calendar/calendar_events.h"
#include "ui/design/motion_settings.h"
#include "ui/widgets/calendar/calendar_drag_session.h"
#include "ui/widgets/calendar/calendar_pager.h"
#include "ui/widgets/calendar/calendar_shortcuts.h"
#include "ui/widgets/calendar/calendar_time_grid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <random>

namespace orvo {
namespace {

// Shared by the grid and the plain-rectangle baseline, so both draw the same number of items.
constexpr int kGridEvents = 2000;

CalendarEventList weekOfEvents(Instant monday, int count)
{
    // With a fixed seed the same count gives the same pattern in any week, and only the dates
    // differ.
    std::mt19937 random(11);
    auto events = std::make_shared<QList<CalendarEventRef>>();
    const LocalFields f = localFields(monday);
    for (int i = 0; i < count; ++i) {
        auto event = std::make_shared<AccountCalendarEvent>();
        event->id = QString::number(i);
        event->connectionId = QStringLiteral("c");
        event->calendarId = QStringLiteral("w");
        event->title = QStringLiteral("Meeting %1").arg(i);
        // The day is added to the day of the month and may run past its end: from Monday 30 June,
        // 3 gives day 33. The code relies on localDateTime carrying that into 3 July, as it does
        // for minutes above 59.
        const int day = int(random() % 7);
        // Every fortieth event is all-day, starting with the first: 50 out of 2,000, or 8 out of
        // 300.
        if (i % 40 == 0) {
            event->allDay = true;
            event->start = formatCalendarDate(localDateTime(f.year, f.month, f.day + day));
            event->end = formatCalendarDate(localDateTime(f.year, f.month, f.day + day + 1));
        } else {
            // The latest start is 87 × 15 = 1,305 minutes, or 21:45, and the longest meeting lasts
            // 90 minutes, so timed events end by 23:15 on the day they start.
            const int minutes = int(random() % 88) * 15;
            const Instant start = localDateTime(f.year, f.month, f.day + day, 0, minutes);
            event->start = formatLocalDateTime(start);
            event->end = formatLocalDateTime(start.addMicros((1 + random() % 6) * 900'000'000LL));
            event->travelMinutes = i % 17 == 0 ? 30 : 0;
        }
        events->append(event);
    }
    return events;
}

// Holds a grid with everything its inputs point to. The controller and session are declared before
// the grid so that they outlive it, and the rig must stay where it was built because a handler
// captures `this`. The constructor only fills `inputs`; the caller passes them to the grid, so
// that step can be timed.
struct GridRig {
    CalendarScrollController vertical;
    CalendarDragSession session;
    CalendarTimeGrid grid;
    CalendarTimeGridInputs inputs;

    GridRig(Instant monday, CalendarEventList events)
    {
        // Eight hours at 48 pixels each puts 08:00 at the top of the view.
        vertical.setInitialOffset([] { return 8 * 48.0; });
        inputs.days = weekDays(monday);
        inputs.events = std::move(events);
        inputs.colorFor = [](const AccountCalendarEvent &) { return 0xFF0A84FFu; };
        inputs.canEdit = [](const AccountCalendarEvent &) { return true; };
        inputs.hourHeight = 48;
        // The height is kept in `inputs` and handed back to the grid, which closes the loop: after
        // a zoom event the benchmark reads the new height from there.
        inputs.onHourHeight = [this](double value) {
            inputs.hourHeight = value;
            grid.setInputs(inputs);
        };
        inputs.verticalController = &vertical;
        inputs.dragSession = &session;
        grid.resize(1280, 800);
    }
};

// render() paints the whole widget into the image before it returns, so no window or event loop
// pass is needed to time a paint.
void renderOnce(QWidget &widget, QImage &target)
{
    QPainter painter(&target);
    widget.render(&painter);
}

void BM_FirstPaintOfABusyWeek(benchmark::State &state)
{
    const Instant monday = weekStart(Instant::nowLocal());
    const CalendarEventList events = weekOfEvents(monday, kGridEvents);
    QImage target(1280, 800, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // The events are shared and built once outside the loop, but each iteration creates and
        // destroys a whole rig, so the figure covers construction, layout, painting and teardown.
        GridRig rig(monday, events);
        rig.grid.setInputs(rig.inputs);
        renderOnce(rig.grid, target);
    }
}
BENCHMARK(BM_FirstPaintOfABusyWeek)->Unit(benchmark::kMillisecond);

void BM_FirstPaintBaselinePlainRects(benchmark::State &state)
{
    QImage target(1280, 800, QImage::Format_ARGB32_Premultiplied);
    std::mt19937 random(11);
    for (auto _ : state) {
        QPainter painter(&target);
        painter.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < kGridEvents; ++i) {
            QPainterPath path;
            // Positions stay inside the image: the last column ends at 56 + 6 × 170 + 168 = 1,244
            // and the lowest rectangle at 759 + 40 = 799. The colour is translucent, so
            // overlapping rectangles have to be blended.
            path.addRoundedRect(QRectF(56 + (random() % 7) * 170, random() % 760, 168, 40), 4, 4);
            painter.fillPath(path, QColor(10, 132, 255, 51));
        }
    }
}
BENCHMARK(BM_FirstPaintBaselinePlainRects)->Unit(benchmark::kMillisecond);

// Repaints of the body's content, so a run shows that its steps were really drawn.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The comparison adds 0 or 1, and returning false lets the event go on to the widget,
        // which still paints itself.
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

// 300 moves of one block through the event loop, each painted as the window repaints it; five of
// every thirty moves hold at the right edge for 600 ms in all, which turns the week. The UI
// thread's gaps are measured by a 1 ms timer. The baseline makes the same moves over an idle grid.
void dragLoop(benchmark::State &state, bool dragging)
{
    // The setting belongs to a shared instance, so it is switched back at the end for the
    // benchmarks that follow.
    design::MotionSettings::instance().setReducedMotion(true);
    const Instant monday = weekStart(Instant::nowLocal());
    // This clock moves only through advance(), so hold times depend on the loop below and not on
    // how fast the machine is.
    ManualClock clock;
    CalendarPagerController pagerController;
    CalendarPager pager(clock);
    CalendarDragSession session(clock);
    const CalendarEventList events = weekOfEvents(monday, kGridEvents);
    CalendarPagerInputs in;
    in.view = CalendarView::week;
    in.anchor = monday;
    in.controller = &pagerController;
    PaintCounter painted;
    in.pageBuilder = [&](QWidget *existing, Instant anchor, CalendarScrollController *vertical) {
        // The pager passes back a page it wants reused, or null for a new one. The cast holds
        // because this builder creates every page, and a reused page keeps the paint filter it got
        // when it was created.
        auto *grid =
            existing ? static_cast<CalendarTimeGrid *>(existing) : new CalendarTimeGrid(clock);
        if (!existing)
            grid->bodyContent()->installEventFilter(&painted);
        CalendarTimeGridInputs page;
        page.days = weekDays(anchor);
        page.events = events;
        page.hourHeight = 48;
        page.verticalController = vertical;
        page.dragSession = &session;
        // The grid only reports that the pointer is held at an edge; the week turns because this
        // handler passes the direction to the pager.
        page.onEdge = [&](int direction) { pagerController.animateBy(direction, true); };
        grid->setInputs(page);
        return static_cast<QWidget *>(grid);
    };
    pager.resize(1280, 800);
    pager.setInputs(in);
    pager.show();
    // Lets the first showing and painting finish before the meter runs.
    bench::pumpFor(50);
    double longest = 0;
    double p99 = 0;
    int turns = 0;
    int paints = 0;
    for (auto _ : state) {
        auto *grid = static_cast<CalendarTimeGrid *>(pager.pageWidget(pager.currentPage()));
        QWidget *content = grid->bodyContent();
        const QPointF start(400, 600);
        painted.paints = 0;
        bench::UiGapMeter meter;
        meter.start();
        if (dragging) {
            QMouseEvent press(QEvent::MouseButtonPress, start, content->mapToGlobal(start),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(content, &press);
        }
        for (int i = 0; i < 300; ++i) {
            meter.enter("a drag move");
            // Moves 25 to 29 of every thirty are at the edge, which makes 50 of the 300.
            const bool atEdge = i % 30 >= 25;
            // The page under the pointer changes with each turn; the pointer stays on screen.
            auto *page = static_cast<CalendarTimeGrid *>(pager.pageWidget(pager.currentPage()));
            QWidget *target = page ? page->bodyContent() : content;
            // Positions are in the pager's coordinates: move 12 is at (660, 312), while move 27 is
            // at the edge, at (1250, 327).
            const QPointF at(atEdge ? pager.width() - 30 : 300 + (i % 25) * 30, 300 + i % 200);
            const QPointF global = pager.mapToGlobal(at);
            // Qt reports no button for a move itself; a drag shows in the held buttons. The
            // baseline holds none, so its moves are plain hovering.
            QMouseEvent moveEvent(QEvent::MouseMove, target->mapFromGlobal(global), global,
                                  Qt::NoButton, dragging ? Qt::LeftButton : Qt::NoButton,
                                  Qt::NoModifier);
            QApplication::sendEvent(target, &moveEvent);
            // Manual time passes only at the edge, so moves in the middle never add to a hold.
            if (atEdge)
                clock.advance(120);
            meter.enter("the events after a move");
            // Runs the event loop so that repaints happen and the meter's timer can fire. This
            // waiting is part of the iteration's time, so the counters are the figures to read.
            bench::pumpFor(4);
        }
        meter.stop();
        turns = session.pagesTurned();
        if (dragging) {
            auto *page = static_cast<CalendarTimeGrid *>(pager.pageWidget(pager.currentPage()));
            QWidget *target = page ? page->bodyContent() : content;
            // The release goes to the page now on screen, which may not be the one that was
            // pressed.
            QMouseEvent releaseEvent(QEvent::MouseButtonRelease, start, target->mapToGlobal(start),
                                     Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(target, &releaseEvent);
        }
        // Ends the session in both modes, so the next iteration does not begin in the middle of a
        // drag.
        session.cancel();
        // The two gap figures keep the worst of all iterations, while turns and paints come from
        // the last one.
        longest = std::max(longest, meter.longestMs());
        p99 = std::max(p99, meter.percentileMs(0.99));
        paints = painted.paints;
    }
    state.counters["longest_ms"] = longest;
    state.counters["p99_ms"] = p99;
    state.counters["turns"] = turns;
    state.counters["paints"] = paints;
    design::MotionSettings::instance().setReducedMotion(false);
}

void BM_DragWithEdgeTurns(benchmark::State &state)
{
    dragLoop(state, true);
}
BENCHMARK(BM_DragWithEdgeTurns)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_DragBaselineIdleGrid(benchmark::State &state)
{
    // Without a press no drag begins, so what remains is the cost of delivering the same moves and
    // pumping the loop.
    dragLoop(state, false);
}
BENCHMARK(BM_DragBaselineIdleGrid)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CtrlWheelZoomStep(benchmark::State &state)
{
    const Instant monday = weekStart(Instant::nowLocal());
    GridRig rig(monday, weekOfEvents(monday, kGridEvents));
    rig.grid.setInputs(rig.inputs);
    rig.grid.show();
    QImage target(1280, 800, QImage::Format_ARGB32_Premultiplied);
    int direction = 1;
    int misses = 0;
    for (auto _ : state) {
        // Turning round at 119 and 33 makes the steps sweep back and forth instead of running one
        // way.
        if (rig.inputs.hourHeight >= 119)
            direction = -1;
        if (rig.inputs.hourHeight <= 33)
            direction = 1;
        const QPointF local(400, 300);
        const double contentY = local.y() + rig.vertical.offset();
        // The value is in hours from the top of the content: at y 300 with offset 384 and 48
        // pixels an hour, 684 / 48 = 14.25, or 14:15. The same sum after the event must give the
        // same time if the zoom kept its anchor.
        const double minute = contentY / rig.inputs.hourHeight;
        // A full wheel notch is 120, so 24 is a fifth of one, as fine-grained wheels send.
        QWheelEvent wheel(local, rig.grid.body()->mapToGlobal(local), QPoint(),
                          QPoint(0, 24 * direction), Qt::NoButton, Qt::ControlModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(rig.grid.body(), &wheel);
        renderOnce(rig.grid, target);
        const double after = (local.y() + rig.vertical.offset()) / rig.inputs.hourHeight;
        // A miss counts only while the offset is strictly between its limits. At the top or bottom
        // there is no room left to scroll, so the time under the pointer may have to shift.
        misses += std::abs(after - minute) > 1e-6 && rig.vertical.offset() > 0 &&
                  rig.vertical.offset() < rig.vertical.maxOffset();
    }
    state.counters["anchor_misses"] = misses;
}
BENCHMARK(BM_CtrlWheelZoomStep)->Unit(benchmark::kMillisecond)->Iterations(100);

// A week pager over 121 weeks of 300 events each, every week's events already at hand.
struct WeekPagerRig {
    WeekPagerRig()
    {
        // Each list is stored under the start of its week in microseconds, and the page builder
        // looks it up by the same value.
        for (int w = -60; w <= 60; ++w) {
            const Instant week = stepAnchor(CalendarView::week, monday, w);
            cache.insert(week.micros(), weekOfEvents(week, 300));
        }
        CalendarPagerInputs in;
        in.view = CalendarView::week;
        in.anchor = monday;
        in.controller = &pagerController;
        in.pageBuilder = [this](QWidget *existing, Instant anchor,
                                CalendarScrollController *vertical) {
            auto *grid =
                existing ? static_cast<CalendarTimeGrid *>(existing) : new CalendarTimeGrid(clock);
            CalendarTimeGridInputs page;
            page.days = weekDays(anchor);
            // A week outside the 121 gives a null list, so the benchmarks have to stay within 60
            // weeks of `monday`.
            page.events = cache.value(weekStart(anchor).micros());
            page.hourHeight = 48;
            page.verticalController = vertical;
            page.dragSession = &session;
            grid->setInputs(page);
            return static_cast<QWidget *>(grid);
        };
        pager.resize(1280, 800);
        pager.setInputs(in);
        pager.show();
    }

    // These initialisers run before the constructor's body, which already uses them. `clock` has
    // to come before the pager and the session that are built from it.
    const Instant monday = weekStart(Instant::nowLocal());
    ManualClock clock;
    CalendarPagerController pagerController;
    CalendarPager pager{clock};
    CalendarDragSession session{clock};
    QHash<qint64, CalendarEventList> cache;
};

void BM_WeekTurnWithoutMotion(benchmark::State &state)
{
    WeekPagerRig rig;
    QImage target(1280, 800, QImage::Format_ARGB32_Premultiplied);
    int direction = 1;
    int turns = 0;
    for (auto _ : state) {
        // The fiftieth turn goes back, so a run of 50 reaches at most 49 weeks ahead and stays
        // within the cache.
        if (++turns % 50 == 0)
            direction = -direction;
        rig.pagerController.animateBy(direction, true);
        renderOnce(rig.pager, target);
    }
}
BENCHMARK(BM_WeekTurnWithoutMotion)->Unit(benchmark::kMillisecond)->Iterations(50);

// Ctrl+Right held for 50 steps: key repeats through the calendar's key table to the pager, each
// step painted, over the warm cache of weeks; the UI thread's processor time per step.
void BM_CtrlRightHeldOverAWarmCache(benchmark::State &state)
{
    WeekPagerRig rig;
    CalendarShortcutHandlers handlers;
    handlers.ready = [] { return true; };
    handlers.move = [&rig](int step) { rig.pagerController.animateBy(step, true); };
    CalendarShortcuts shortcuts(handlers, &rig.pager);
    rig.pager.activateWindow();
    rig.pager.setFocus();
    QImage target(1280, 800, QImage::Format_ARGB32_Premultiplied);
    double perStep = 0;
    int moved = 0;
    for (auto _ : state) {
        const double before = rig.pagerController.page();
        const double started = bench::threadCpuMs();
        for (int step = 0; step < 50; ++step) {
            // The first press is a fresh one and the other 49 carry the auto-repeat flag, as a
            // held key sends them.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::ControlModifier, QString(),
                            step > 0);
            QApplication::sendEvent(&rig.pager, &press);
            renderOnce(rig.pager, target);
        }
        // Taken before the pager is wound back, so the rewind adds to the iteration's time but not
        // to this counter.
        perStep = (bench::threadCpuMs() - started) / 50;
        // The page is a fractional number, hence the rounding. The result is 50 when every press
        // moved one week.
        moved = int(std::lround(rig.pagerController.page() - before));
        // Goes back to the starting week. Without this, three iterations would end 150 weeks
        // ahead, far past the cached ones.
        for (int step = 0; step < 50; ++step)
            rig.pagerController.animateBy(-1, true);
    }
    state.counters["ui_cpu_ms_per_step"] = perStep;
    state.counters["weeks_moved"] = moved;
}
BENCHMARK(BM_CtrlRightHeldOverAWarmCache)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WeekTurnBaselineRepaint(benchmark::State &state)
{
    // An empty widget of the same size shows what render() costs by itself, which is part of every
    // turn measured above.
    QWidget plain;
    plain.resize(1280, 800);
    QImage target(1280, 800, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        renderOnce(plain, target);
}
BENCHMARK(BM_WeekTurnBaselineRepaint)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
} // namespace orvo

int main(int argc, char **argv)
{
    // Widgets need a full QApplication, not only the core one.
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
