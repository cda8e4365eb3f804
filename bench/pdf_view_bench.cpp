// The PDF view's goals over a 500-page text document with a 600-entry outline (written by
// bench/make_bench_pdf.py at the start), each beside its peer or baseline measured in the same run:
// - the first page painted after the open, against `pdftoppm -r 96 -f 1 -l 1` (<= 150 ms and at
//   or under the peer);
// - scrolling all pages at 100 % and 200 %, zooming in steps and typing a query: the UI thread's
//   longest stall and p99 (<= 16 ms, <= 4 ms), beside the same meter over an idle loop;
// - the thumbnails of all pages at 120 px against `pdftoppm -scale-to 120`, with the peak
//   memory (<= 300 MB);
// - a search for "the" over all pages against `pdftotext FILE - | grep -o -i the | wc -l`;
// - the paper palette: a cache hit, a miss and the uncached rule (<= 50 ns, <= 5 us);
// - closing the view while its engine renders, beside closing it while the engine is idle.
//   scripts/build bench pdf_view_bench && build/bench/bench/pdf_view_bench
#include "large_account.h"
#include "qt_benchmark_main.h"
#include "ui_gap_meter.h"

#include "ui/widgets/viewer/paper_palette.h"
#include "ui/widgets/viewer/pdf/pdf_page_column.h"
#include "ui/widgets/viewer/pdf/pdf_sidebar.h"
#include "ui/widgets/viewer/pdf/pdf_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHBoxLayout>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <memory>

namespace {

using namespace orvo;

QTemporaryDir &pdfBenchDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString pdfBenchFile()
{
    static const QString path = [] {
        const QString file = pdfBenchDir().filePath(QStringLiteral("long.pdf"));
        QProcess tool;
        tool.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(ORVO_SOURCE_DIR "/bench/make_bench_pdf.py"), file});
        tool.waitForFinished(120'000);
        return file;
    }();
    return path;
}

QByteArray pdfBenchBytes()
{
    static const QByteArray bytes = [] {
        QFile file(pdfBenchFile());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    return bytes;
}

// Runs the event loop for `millis`, sleeping between events as the application does (a loop
// that spins would lose the scheduler's favour on this shared machine and show its stalls).
void pdfBenchWait(int millis)
{
    QEventLoop loop;
    QTimer::singleShot(millis, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename Done> bool pdfBenchUntil(Done done, int timeoutMs = 120'000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        pdfBenchWait(1);
    }
    return true;
}

void runPdfPeer(benchmark::State &state, const QString &command)
{
    for (auto _ : state) {
        QProcess peer;
        peer.setStandardOutputFile(QProcess::nullDevice());
        peer.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        if (!peer.waitForFinished(300'000) || peer.exitCode() != 0) {
            state.SkipWithError("the peer did not run");
            return;
        }
    }
}

class PdfBenchHost : public ViewerHost {
public:
    void openInDefaultApp() override {}
};

// The view with its body in a shown window of a usual size.
struct PdfBenchViewer {
    PdfBenchViewer()
        : view(std::make_unique<PdfView>(
              ViewerDocument{QStringLiteral("long.pdf"), pdfBenchBytes(), nullptr, std::nullopt}))
    {
        window.resize(1280, 800);
        auto *layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view->buildBody(&window, host));
        window.show();
    }
    PdfPageColumn *column() const { return window.findChild<PdfPageColumn *>(); }
    bool firstPagePainted() const
    {
        return view->ready() && view->pageImages() && view->pageImages()->best(1, 1);
    }

    PdfBenchHost host;
    QWidget window;
    std::unique_ptr<PdfView> view;
};

// The UI thread's longest stall and p99 gap, and its CPU time since `uiCpuFrom`.
void reportGaps(benchmark::State &state, const bench::UiGapMeter &meter, double uiCpuFrom)
{
    state.counters["longest_ms"] = meter.longestMs();
    state.counters["p99_ms"] = meter.percentileMs(0.99);
    state.counters["ui_cpu_ms"] = bench::threadCpuMs() - uiCpuFrom;
}

void BM_FirstPagePaintedOrvo(benchmark::State &state)
{
    pdfBenchBytes();
    for (auto _ : state) {
        bench::UiGapMeter meter;
        meter.start();
        const double uiCpu = bench::threadCpuMs();
        QElapsedTimer clock;
        clock.start();
        PdfBenchViewer viewer;
        if (!pdfBenchUntil([&] { return viewer.firstPagePainted(); })) {
            state.SkipWithError("the first page never came");
            return;
        }
        viewer.column()->viewport()->repaint();
        state.counters["open_to_paint_ms"] = double(clock.elapsed());
        meter.stop();
        reportGaps(state, meter, uiCpu);
    }
}
BENCHMARK(BM_FirstPagePaintedOrvo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FirstPagePdftoppmPeer(benchmark::State &state)
{
    const QString out = pdfBenchDir().filePath(QStringLiteral("first"));
    runPdfPeer(state,
               QStringLiteral("pdftoppm -r 96 -f 1 -l 1 '%1' '%2'").arg(pdfBenchFile(), out));
}
BENCHMARK(BM_FirstPagePdftoppmPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The UI thread's time to close the view (the shell's dispose, then the view goes) while its
// engine renders page after page at 800 %, beside the same close of a view whose engine is idle.
void closePdfBenchViewer(benchmark::State &state, bool rendering)
{
    pdfBenchBytes();
    const QSize huge(6528, 8448);
    for (auto _ : state) {
        PdfBenchViewer viewer;
        if (!pdfBenchUntil([&] { return viewer.firstPagePainted(); })) {
            state.SkipWithError("the first page never came");
            return;
        }
        if (rendering) {
            int hugeRendered = 0;
            QObject::connect(viewer.view->engine(), &PdfEngine::pageRendered, viewer.view->engine(),
                             [&](int, int, int width, const QImage &) {
                                 if (width == huge.width())
                                     ++hugeRendered;
                             });
            QVector<std::pair<int, QSize>> pages;
            for (int page = 1; page <= 20; ++page)
                pages.push_back({page, huge});
            viewer.view->engine()->setWanted(PdfEngine::thumbnailsClient, pages);
            if (!pdfBenchUntil([&] { return hugeRendered > 0; })) {
                state.SkipWithError("no page at 800 % came");
                return;
            }
        } else {
            pdfBenchWait(300);
        }
        QElapsedTimer clock;
        clock.start();
        viewer.view->dispose();
        viewer.view.reset();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
}

void BM_CloseWhileRenderingUiTime(benchmark::State &state)
{
    closePdfBenchViewer(state, true);
}
BENCHMARK(BM_CloseWhileRenderingUiTime)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

void BM_CloseIdleBaselineUiTime(benchmark::State &state)
{
    closePdfBenchViewer(state, false);
}
BENCHMARK(BM_CloseIdleBaselineUiTime)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// The meter over an idle event loop: what the machine itself costs the UI thread.
void BM_IdleLoopBaselineUiStalls(benchmark::State &state)
{
    for (auto _ : state) {
        bench::UiGapMeter meter;
        meter.start();
        const double uiCpu = bench::threadCpuMs();
        pdfBenchWait(2000);
        meter.stop();
        reportGaps(state, meter, uiCpu);
    }
}
BENCHMARK(BM_IdleLoopBaselineUiStalls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Scrolls from the first page to the last at a steady pace (half a screen a frame, a fast flick),
// at the zoom of the argument in percent, rendering as it goes.
void BM_ScrollAllPagesUiStalls(benchmark::State &state)
{
    const double zoom = double(state.range(0)) / 100.0;
    for (auto _ : state) {
        PdfBenchViewer viewer;
        pdfBenchUntil([&] { return viewer.firstPagePainted(); });
        viewer.view->setZoom(zoom);
        PdfController &controller = viewer.view->controller();
        bench::UiGapMeter meter;
        meter.start();
        const double uiCpu = bench::threadCpuMs();
        QElapsedTimer clock;
        clock.start();
        while (controller.currentPage() != controller.pageCount()) {
            controller.scrollBy(QPointF(0, controller.viewportSize().height() / 2.0));
            pdfBenchWait(16);
        }
        meter.stop();
        reportGaps(state, meter, uiCpu);
        state.counters["scroll_ms"] = double(clock.elapsed());
    }
}
BENCHMARK(BM_ScrollAllPagesUiStalls)
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_ZoomInStepsUiStalls(benchmark::State &state)
{
    for (auto _ : state) {
        PdfBenchViewer viewer;
        pdfBenchUntil([&] { return viewer.firstPagePainted(); });
        viewer.view->controller().goToPage(40, 0);
        pdfBenchWait(200);
        bench::UiGapMeter meter;
        meter.start();
        const double uiCpu = bench::threadCpuMs();
        double zoom = 1.0;
        for (int step = 0; step < 8; ++step) {
            zoom *= 1.2;
            viewer.view->setZoom(zoom);
            pdfBenchWait(120);
        }
        for (int step = 0; step < 8; ++step) {
            zoom /= 1.2;
            viewer.view->setZoom(zoom);
            pdfBenchWait(120);
        }
        meter.stop();
        reportGaps(state, meter, uiCpu);
    }
}
BENCHMARK(BM_ZoomInStepsUiStalls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Typing "the river" a key every 40 ms, each edit restarting the search, then until it ends.
void BM_TypeQueryUiStalls(benchmark::State &state)
{
    for (auto _ : state) {
        PdfBenchViewer viewer;
        pdfBenchUntil([&] { return viewer.firstPagePainted() && viewer.view->searcher(); });
        bench::UiGapMeter meter;
        meter.start();
        const double uiCpu = bench::threadCpuMs();
        const QString query = QStringLiteral("the river");
        for (int length = 1; length <= query.size(); ++length) {
            viewer.view->find(query.left(length));
            pdfBenchWait(40);
        }
        pdfBenchUntil([&] { return !viewer.view->searcher()->searching(); });
        meter.stop();
        reportGaps(state, meter, uiCpu);
        state.counters["matches"] = viewer.view->matchCount();
    }
}
BENCHMARK(BM_TypeQueryUiStalls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SearchTheOrvo(benchmark::State &state)
{
    PdfBenchViewer viewer;
    pdfBenchUntil([&] { return viewer.firstPagePainted() && viewer.view->searcher(); });
    for (auto _ : state) {
        bench::UiGapMeter meter;
        meter.start();
        const double uiCpu = bench::threadCpuMs();
        QElapsedTimer clock;
        clock.start();
        viewer.view->find(QStringLiteral("the"));
        pdfBenchUntil([&] { return viewer.view->matchCount() > 0; });
        state.counters["first_match_ms"] = double(clock.elapsed());
        pdfBenchUntil([&] { return !viewer.view->searcher()->searching(); });
        meter.stop();
        reportGaps(state, meter, uiCpu);
        state.counters["matches"] = viewer.view->matchCount();
    }
}
BENCHMARK(BM_SearchTheOrvo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SearchThePdftotextPeer(benchmark::State &state)
{
    runPdfPeer(state,
               QStringLiteral("pdftotext '%1' - | grep -o -i the | wc -l").arg(pdfBenchFile()));
}
BENCHMARK(BM_SearchThePdftotextPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Every page's thumbnail at 120 px through the thumbnail cache, with the page cache filled by a
// scroll to the end first; the peak memory of the process after it.
void BM_AllThumbnailsOrvo(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        PdfBenchViewer viewer;
        pdfBenchUntil([&] { return viewer.firstPagePainted(); });
        state.ResumeTiming();
        PdfPageImages *thumbnails = viewer.view->thumbnailImages();
        QVector<QSizeF> sizes;
        for (int page = 1; page <= viewer.view->controller().pageCount(); ++page)
            sizes.push_back(viewer.view->controller().pagePointSize(page));
        QVector<std::pair<int, QSize>> wanted;
        for (int page = 1; page <= sizes.size(); ++page)
            wanted.push_back({page, pdfThumbnailPixelSize(sizes[page - 1], 1.0)});
        thumbnails->want(wanted);
        if (!pdfBenchUntil([&] { return thumbnails->cachedCount() == int(sizes.size()); })) {
            state.SkipWithError("the thumbnails did not all come");
            return;
        }
        state.counters["thumbnails"] = thumbnails->cachedCount();
        state.counters["thumbnail_mb"] = double(thumbnails->cachedBytes()) / (1 << 20);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_AllThumbnailsOrvo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_AllThumbnailsPdftoppmPeer(benchmark::State &state)
{
    const QString out = pdfBenchDir().filePath(QStringLiteral("thumb"));
    runPdfPeer(state, QStringLiteral("pdftoppm -scale-to 120 '%1' '%2'").arg(pdfBenchFile(), out));
}
BENCHMARK(BM_AllThumbnailsPdftoppmPeer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_PaletteCacheHit(benchmark::State &state)
{
    const PaperPalette &dark = PaperPalette::dark();
    benchmark::DoNotOptimize(dark.text(0xFF1F4E79));
    for (auto _ : state)
        benchmark::DoNotOptimize(dark.text(0xFF1F4E79));
}
BENCHMARK(BM_PaletteCacheHit);

// Each colour once, more than the cache holds, so every call computes and evicts.
void BM_PaletteCacheMiss(benchmark::State &state)
{
    const PaperPalette &dark = PaperPalette::dark();
    std::uint32_t colour = 0xFF000001;
    for (auto _ : state)
        benchmark::DoNotOptimize(dark.text(colour += 7919));
}
BENCHMARK(BM_PaletteCacheMiss);

void BM_PaletteUncachedRule(benchmark::State &state)
{
    std::uint32_t colour = 0xFF000001;
    for (auto _ : state)
        benchmark::DoNotOptimize(paperDarkTextUncached(colour += 7919, 0xFF222328));
}
BENCHMARK(BM_PaletteUncachedRule);

} // namespace

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
