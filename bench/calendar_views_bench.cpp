// The month and year views and the search results, each figure beside a baseline of the same
// run: the month index of 10,000 events beside eventDayCounts of the same events; 24 months of
// the month list scrolled frame by frame, painted, beside the same loop over an empty month view;
// the year view built with the counts of 10,000 events beside building the counts; ten years of
// the year list scrolled frame by frame; 2,000 search results grouped and shown beside
// groupByStartDay of the same events.
// Goals: index <= 10 ms; a month frame <= 4 ms and the longest stall <= 16 ms; the year view
// built <= 16 ms and a frame <= 4 ms; the results shown <= 16 ms.
#include "qt_benchmark_main.h"

#include "services/calendar/calendar_labels.h"
#include "services/calendar/calendar_layout.h"
#include "services/control_plane/calendar/calendar_events.h"
#include "ui/design/motion_settings.h"
#include "ui/widgets/calendar/calendar_month_view.h"
#include "ui/widgets/calendar/calendar_search.h"
#include "ui/widgets/calendar/calendar_year_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <random>

namespace orvo {
namespace {

constexpr int kViewEvents = 10000;
constexpr int kResultEvents = 2000;

// Events over the days of [first, first + days): timed ones, every 20th all-day over 1 to 3 days.
QList<CalendarEventRef> eventsOver(Instant first, int days, int count)
{
    std::mt19937 random(7);
    QList<CalendarEventRef> events;
    const LocalFields f = localFields(first);
    for (int i = 0; i < count; ++i) {
        auto event = std::make_shared<AccountCalendarEvent>();
        event->id = QString::number(i);
        event->connectionId = QStringLiteral("c");
        event->calendarId = QStringLiteral("w");
        event->title = QStringLiteral("Meeting %1").arg(i);
        const int day = int(random() % days);
        if (i % 20 == 0) {
            event->allDay = true;
            event->start = formatCalendarDate(localDateTime(f.year, f.month, f.day + day));
            event->end = formatCalendarDate(
                localDateTime(f.year, f.month, f.day + day + 1 + int(random() % 3)));
        } else {
            const Instant start =
                localDateTime(f.year, f.month, f.day + day, 0, int(random() % 88) * 15);
            event->start = formatLocalDateTime(start);
            event->end = formatLocalDateTime(start.addMicros(3'600'000'000LL));
        }
        events.append(event);
    }
    return events;
}

Instant benchMonth()
{
    return localDateTime(2026, 3, 1);
}

// Three month grids: the month before, the month and the one after.
const QList<CalendarEventRef> &threeGridsOfEvents()
{
    static const QList<CalendarEventRef> events =
        eventsOver(weekStart(localDateTime(2026, 2, 1)), 126, kViewEvents);
    return events;
}

void BM_MonthIndexByDay(benchmark::State &state)
{
    const auto &events = threeGridsOfEvents();
    for (auto _ : state)
        benchmark::DoNotOptimize(calendarIndexByDay(events));
}
BENCHMARK(BM_MonthIndexByDay)->Unit(benchmark::kMillisecond);

void BM_MonthIndexBaselineDayCounts(benchmark::State &state)
{
    const auto &events = threeGridsOfEvents();
    for (auto _ : state)
        benchmark::DoNotOptimize(eventDayCounts(events));
}
BENCHMARK(BM_MonthIndexBaselineDayCounts)->Unit(benchmark::kMillisecond);

// Scrolls `view` by `pixels` per frame for `frames` frames, each frame delivered and painted.
template <typename View>
void scrollFrames(benchmark::State &state, View &view, int frames, double pixels)
{
    QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> steps;
    for (auto _ : state) {
        for (int i = 0; i < frames; ++i) {
            QElapsedTimer timer;
            timer.start();
            view.scrollBy(i < frames / 2 ? pixels : -pixels);
            QCoreApplication::processEvents();
            QPainter painter(&target);
            view.render(&painter);
            steps.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    std::sort(steps.begin(), steps.end());
    double total = 0;
    for (double step : steps)
        total += step;
    state.counters["frame_ms"] = total / steps.size();
    state.counters["longest_ms"] = steps.back();
}

void monthScroll(benchmark::State &state, bool withEvents)
{
    design::MotionSettings::instance().setReducedMotion(true);
    ManualClock clock;
    CalendarMonthView view(clock);
    view.resize(1200, 825);
    CalendarMonthViewInputs in;
    in.anchor = benchMonth();
    in.events = std::make_shared<const QList<CalendarEventRef>>(
        withEvents ? eventsOver(weekStart(localDateTime(2025, 3, 1)), 800, kViewEvents)
                   : QList<CalendarEventRef>());
    in.colorFor = [](const AccountCalendarEvent &) { return 0xFF0A84FFu; };
    in.canEdit = [](const AccountCalendarEvent &) { return true; };
    view.setInputs(in);
    view.show();
    QCoreApplication::processEvents();
    // 24 months of rows (about 104 weeks) down and back, 25 px a frame.
    const int frames = int(104 * view.rowHeight() / 25) * 2;
    scrollFrames(state, view, frames, 25);
    design::MotionSettings::instance().setReducedMotion(false);
}

void BM_MonthScroll24Months(benchmark::State &state)
{
    monthScroll(state, true);
}
BENCHMARK(BM_MonthScroll24Months)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_MonthScrollBaselineEmpty(benchmark::State &state)
{
    monthScroll(state, false);
}
BENCHMARK(BM_MonthScrollBaselineEmpty)->Unit(benchmark::kMillisecond)->Iterations(2);

CalendarDayCounts yearCounts()
{
    static const CalendarDayCounts counts = std::make_shared<const std::map<QDate, int>>(
        eventDayCounts(eventsOver(localDateTime(2026, 1, 1), 365, kViewEvents)));
    return counts;
}

void BM_YearViewBuilt(benchmark::State &state)
{
    ManualClock clock;
    const CalendarDayCounts counts = yearCounts();
    QImage target(1200, 900, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        CalendarYearView view(clock);
        view.resize(1200, 900);
        view.setInputs({localDateTime(2026, 1, 1), counts, {}, {}, {}, {}});
        view.show();
        QCoreApplication::processEvents();
        QPainter painter(&target);
        view.render(&painter);
    }
}
BENCHMARK(BM_YearViewBuilt)->Unit(benchmark::kMillisecond);

void BM_YearViewBaselineCounts(benchmark::State &state)
{
    const auto events = eventsOver(localDateTime(2026, 1, 1), 365, kViewEvents);
    for (auto _ : state)
        benchmark::DoNotOptimize(eventDayCounts(events));
}
BENCHMARK(BM_YearViewBaselineCounts)->Unit(benchmark::kMillisecond);

void BM_YearScrollTenYears(benchmark::State &state)
{
    design::MotionSettings::instance().setReducedMotion(true);
    ManualClock clock;
    CalendarYearView view(clock);
    view.resize(1200, 900);
    view.setInputs({localDateTime(2026, 1, 1), yearCounts(), {}, {}, {}, {}});
    view.show();
    QCoreApplication::processEvents();
    scrollFrames(state, view, int(10 * view.blockHeight() / 40) * 2, 40);
    design::MotionSettings::instance().setReducedMotion(false);
}
BENCHMARK(BM_YearScrollTenYears)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SearchResultsShown(benchmark::State &state)
{
    const auto events = eventsOver(localDateTime(2026, 1, 1), 365, kResultEvents);
    QImage target(900, 700, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        CalendarSearchResults results;
        results.resize(900, 700);
        results.show();
        results.setInputs({sortedByStart(events), false, {}, {}, {}});
        QCoreApplication::processEvents();
        QPainter painter(&target);
        results.render(&painter);
    }
}
BENCHMARK(BM_SearchResultsShown)->Unit(benchmark::kMillisecond);

void BM_SearchResultsBaselineGrouping(benchmark::State &state)
{
    const auto events = sortedByStart(eventsOver(localDateTime(2026, 1, 1), 365, kResultEvents));
    for (auto _ : state)
        benchmark::DoNotOptimize(groupByStartDay(events));
}
BENCHMARK(BM_SearchResultsBaselineGrouping)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace orvo

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
