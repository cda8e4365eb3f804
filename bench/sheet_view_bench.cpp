// The workbook view over the 1,000,000-cell workbook of bench/make_bench_workbooks.py (50,000
// rows of 20 columns), in the real WorkbookView shown offscreen, each figure beside its baseline
// in the same run:
// - bytes to the first painted grid, with the process's peak memory, beside SheetJS
//   (bench/sheetjs: `npm ci` there once), openpyxl and LibreOffice (to csv) reading the same file;
// - scrolling all 50,000 rows by the wheel and by dragging the scroll bar: the UI thread's longest
//   stall and its p99 gap, beside the idle event loop over the same time;
// - select-all to its status text, a find over every cell and Ctrl+C of the 1,000,000 cells: the
//   time to the result and the longest stall meanwhile.

#include "bench_workbooks.h"
#include "qt_benchmark_main.h"
#include "ui/widgets/viewer/sheets/sheet_grid.h"
#include "ui/widgets/viewer/sheets/sheet_view.h"
#include "ui/widgets/viewer/sheets/workbook_view.h"
#include "ui_gap_meter.h"
#include "view_measures.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <functional>
#include <memory>

namespace {

using orvo::bench::millisOf;
using orvo::bench::peakMegabytes;
using orvo::bench::runUntil;
using orvo::bench::stepThrough;
using orvo::bench::UiGapMeter;

// Opens workbook bytes in a real window and runs the event loop until a visible result appears, so
// the figures cover work queued on the loop as well as direct calls. The scrolling and selection
// benchmarks open the workbook once, before their measured loop, and must see a painted grid
// before they touch it. One UiGapMeter serves several stretches in turn, so its figures are read
// after stop() and before the next start(). Results leave through state.counters, where a peer
// time or a ratio of -1 means there was no usable figure.
class BenchHost : public orvo::ViewerHost {
public:
    void openInDefaultApp() override {}
};

// One opened workbook in a shown 1,280 x 800 window.
struct OpenedWorkbook {
    explicit OpenedWorkbook(const QByteArray &bytes)
        : view(orvo::ViewerDocument{QStringLiteral("bench.xlsx"), bytes, nullptr, std::nullopt})
    {
        // The size is set before show(), so the first layout and paint already happen at the
        // measured size.
        window.resize(1280, 800);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        // Adding the body to the layout makes it a child of the window, which then owns and
        // deletes it.
        column->addWidget(view.buildBody(&window, host));
        window.show();
    }
    // The view is disposed of while the window and its widgets still exist, because members are
    // destroyed only after this body has run.
    ~OpenedWorkbook() { view.dispose(); }

    // Looks the grid up by object name on each call, so it gives null until the view has created
    // one.
    orvo::SheetGrid *grid() const
    {
        return window.findChild<orvo::SheetGrid *>(QStringLiteral("sheet-grid"));
    }
    // Needs both a paint and at least one item in the last paint, so an empty grid drawn before
    // its cells arrive does not count.
    bool painted() const
    {
        orvo::SheetGrid *shown = grid();
        return shown && shown->sheetViewport()->paintCount() > 0 &&
               shown->sheetViewport()->lastItemCount() > 0;
    }

    // The order of these members matters: they are destroyed in reverse, so the window and the
    // body inside it go before the view and the host they were built from.
    BenchHost host;
    orvo::WorkbookView view;
    QWidget window;
};

// Gives the wall time of a whole peer process, its startup included, or -1 when it crashed or
// ended with a non-zero exit code.
double peerMillis(const QString &program, const QStringList &arguments)
{
    QProcess process;
    const double ms = millisOf([&] {
        process.start(program, arguments);
        // The -1 lifts the default limit of 30 seconds, since a peer may need longer for a file of
        // this size.
        process.waitForFinished(-1);
    });
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? ms : -1;
}

void BM_BytesToFirstPaintedGrid(benchmark::State &state)
{
    // The bytes are fetched before the loop, so making or reading the workbook is not part of the
    // measured time.
    const QByteArray bytes = orvo::bench::benchWorkbookBytes(50'000);
    double ms = 0;
    for (auto _ : state) {
        ms = millisOf([&] {
            OpenedWorkbook opened(bytes);
            if (!runUntil([&] { return opened.painted(); }))
                state.SkipWithError("the grid was not painted");
        });
        // UseManualTime takes seconds, hence the division by 1000.
        state.SetIterationTime(ms / 1000);
    }
    const QString path = orvo::bench::benchWorkbookPath(50'000);
    double sheetjs = -1;
    // The npm package is optional: without its folder the time stays at -1 and the ratio below
    // becomes -1 too.
    if (QFile::exists(QStringLiteral(ORVO_SOURCE_DIR "/bench/sheetjs/node_modules/xlsx")))
        sheetjs = peerMillis(
            QStringLiteral("node"),
            {QStringLiteral("-e"),
             QStringLiteral("process.chdir('" ORVO_SOURCE_DIR
                            "/bench/sheetjs'); require('" ORVO_SOURCE_DIR
                            "/bench/sheetjs/node_modules/xlsx').readFile(process.argv[1])"),
             path});
    const double openpyxl =
        peerMillis(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(ORVO_SOURCE_DIR "/bench/openpyxl_dump.py"), path});
    // The converted csv goes to a temporary directory that is deleted with this object.
    QTemporaryDir out;
    const double libreoffice =
        peerMillis(QStringLiteral("soffice"),
                   {QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                    QStringLiteral("csv"), QStringLiteral("--outdir"), out.path(), path});
    state.counters["first_grid_ms"] = ms;
    state.counters["peak_MB"] = peakMegabytes();
    state.counters["sheetjs_ms"] = sheetjs;
    state.counters["openpyxl_ms"] = openpyxl;
    state.counters["libreoffice_ms"] = libreoffice;
    // Below 1 the grid was quicker than the peer: 500 ms against 2,000 ms gives 0.25. The guard
    // keeps a missing peer time out of the division.
    state.counters["per_sheetjs"] = sheetjs > 0 ? ms / sheetjs : -1;
    state.counters["per_openpyxl"] = openpyxl > 0 ? ms / openpyxl : -1;
    state.counters["per_libreoffice"] = libreoffice > 0 ? ms / libreoffice : -1;
}
BENCHMARK(BM_BytesToFirstPaintedGrid)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

void BM_ScrollEveryRowBesideTheIdleLoop(benchmark::State &state)
{
    const QByteArray bytes = orvo::bench::benchWorkbookBytes(50'000);
    OpenedWorkbook opened(bytes);
    // Returning here also keeps a null grid from being used in the lines below.
    if (!runUntil([&] { return opened.painted(); })) {
        state.SkipWithError("the grid was not painted");
        return;
    }
    orvo::SheetGrid *grid = opened.grid();
    QWidget *viewport = grid->viewport();
    QScrollBar *bar = grid->verticalScrollBar();
    UiGapMeter meter;
    double wheelLongest = 0, wheelP99 = 0, barLongest = 0, barP99 = 0, idleLongest = 0, idleP99 = 0,
           wheelMs = 0;
    for (auto _ : state) {
        // Three notches a step, as a quick flick of the wheel gives.
        const int wheelSteps = bar->maximum() / (3 * bar->singleStep() * 3) + 1;
        meter.start();
        wheelMs = millisOf([&] {
            stepThrough(wheelSteps, [&](int) {
                const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
                // Qt counts 120 units of angle to a notch, so -360 is three notches, and the minus
                // sign scrolls towards the end.
                QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -360),
                                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(viewport, &wheel);
            });
        });
        meter.stop();
        wheelLongest = meter.longestMs();
        wheelP99 = meter.percentileMs(0.99);

        // Dragging the bar's handle from the top to the end in 1,000 moves.
        meter.start();
        // While the slider is marked as down, setSliderPosition also emits sliderMoved, as a drag
        // with the mouse does.
        bar->setSliderDown(true);
        stepThrough(1000,
                    [&](int i) { bar->setSliderPosition(bar->maximum() * (1000 - i) / 1000); });
        bar->setSliderDown(false);
        meter.stop();
        barLongest = meter.longestMs();
        barP99 = meter.percentileMs(0.99);

        meter.start();
        // The condition is never true, so the loop idles for its full time limit, as long as the
        // wheel run took.
        runUntil([] { return false; }, int(wheelMs));
        meter.stop();
        idleLongest = meter.longestMs();
        idleP99 = meter.percentileMs(0.99);
        state.SetIterationTime(wheelMs / 1000);
    }
    state.counters["wheel_max_stall_ms"] = wheelLongest;
    state.counters["wheel_p99_ms"] = wheelP99;
    state.counters["bar_max_stall_ms"] = barLongest;
    state.counters["bar_p99_ms"] = barP99;
    state.counters["idle_max_stall_ms"] = idleLongest;
    state.counters["idle_p99_ms"] = idleP99;
    // Sets the p99 gap against that of the idle loop: 24 ms over 16 ms gives 1.5, and -1 avoids
    // dividing by zero.
    state.counters["wheel_p99_per_idle"] = idleP99 > 0 ? wheelP99 / idleP99 : -1;
    state.counters["bar_p99_per_idle"] = idleP99 > 0 ? barP99 / idleP99 : -1;
}
BENCHMARK(BM_ScrollEveryRowBesideTheIdleLoop)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

void BM_SelectAllFindAndCopy(benchmark::State &state)
{
    const QByteArray bytes = orvo::bench::benchWorkbookBytes(50'000);
    OpenedWorkbook opened(bytes);
    if (!runUntil([&] { return opened.painted(); })) {
        state.SkipWithError("the grid was not painted");
        return;
    }
    orvo::SheetView *view = opened.view.sheetView();
    orvo::SheetGrid *grid = opened.grid();
    UiGapMeter meter;
    double statusMs = 0, statusStall = 0, findMs = 0, findStall = 0, copyMs = 0, copyStall = 0;
    for (auto _ : state) {
        // The wait for the status ends at the first text that is not empty, so the selection goes
        // back to one cell and pending events are handled before the clock starts.
        view->selectCell(0, 0);
        QCoreApplication::processEvents();
        meter.start();
        statusMs = millisOf([&] {
            QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
            // The key press is sent straight to the grid, so the result does not depend on the
            // window having keyboard focus.
            QCoreApplication::sendEvent(grid, &selectAll);
            runUntil([&] { return !view->status().isEmpty(); });
        });
        meter.stop();
        statusStall = meter.longestMs();

        // Every cell is looked at whatever matches; the find delay is not counted.
        meter.start();
        findMs = millisOf([&] {
                     view->find(QStringLiteral("49999"));
                     // The query has to occur in the workbook, or this condition cannot become
                     // true.
                     runUntil([&] { return view->matchCount() > 0; });
                 }) -
                 orvo::kViewerFindDelayMillis;
        meter.stop();
        findStall = meter.longestMs();

        // Find selected its match; the copy is of the whole used range again.
        view->selectUsedRange();
        // The clipboard is emptied first, because the wait below takes any text on it as the
        // finished copy.
        QApplication::clipboard()->setText(QString());
        meter.start();
        copyMs = millisOf([&] {
            QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
            QCoreApplication::sendEvent(grid, &copy);
            runUntil([&] { return !QApplication::clipboard()->text().isEmpty(); });
        });
        meter.stop();
        copyStall = meter.longestMs();
        // Only the select-all time becomes the benchmark's own time; the find and the copy are
        // reported in the counters alone.
        state.SetIterationTime(statusMs / 1000);
    }
    state.counters["status_ms"] = statusMs;
    state.counters["status_max_stall_ms"] = statusStall;
    state.counters["find_ms"] = findMs;
    state.counters["find_max_stall_ms"] = findStall;
    state.counters["copy_ms"] = copyMs;
    state.counters["copy_max_stall_ms"] = copyStall;
    // QString::size() counts UTF-16 code units, not bytes or cells.
    state.counters["copied_units"] = double(QApplication::clipboard()->text().size());
}
BENCHMARK(BM_SelectAllFindAndCopy)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
