// The slide view over the 200-slide deck of tests/support/make_slide_fixtures.py --bench, in the
// real viewer window shown offscreen, each figure beside its baseline in the same run:
// - bytes to the first painted slide, with the process's peak memory, beside
//   `soffice --headless --convert-to pdf` of the same deck;
// - paging through all 200 slides with Right while the "Slides" thumbnails follow, and scrolling
//   the thumbnail list from end to end: the UI thread's longest stall and its p99 gap, beside the
//   idle event loop over the same time, and the thumbnails drawn (all on their worker);
// - the presenter: the longest step from one slide to the next, Right to the slide drawn.
// The deck is written into $ORVO_BENCH_SLIDE_DECK or the temporary directory, once.

#include "bench_slide_decks.h"
#include "qt_benchmark_main.h"
#include "ui/widgets/viewer/document_view_factory.h"
#include "ui/widgets/viewer/document_viewer_dialog.h"
#include "ui/widgets/viewer/slides/slide_panels.h"
#include "ui/widgets/viewer/slides/slide_presenter.h"
#include "ui/widgets/viewer/slides/slide_view.h"
#include "ui/widgets/viewer/viewer_shell.h"
#include "ui/widgets/viewer/viewer_sidebar.h"
#include "ui/widgets/viewer/word/word_page_view.h"
#include "ui_gap_meter.h"
#include "view_measures.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using orvo::bench::millisOf;
using orvo::bench::peakMegabytes;
using orvo::bench::runUntil;
using orvo::bench::stepThrough;
using orvo::bench::UiGapMeter;

// The bytes that the viewer opens and the file that soffice converts both come from this one path,
// so the two figures are for the same deck.
QString slideViewDeckPath()
{
    return orvo::bench::slideBenchDeckPath("ORVO_BENCH_SLIDE_DECK", "--bench",
                                           "orvo-bench-deck200.pptx");
}

// Each benchmark calls this before its timed part, so making or reading the deck is not in its
// figures. An empty array means there is no deck, which BM_BytesToFirstPaintedSlide reports as an
// error.
QByteArray slideBenchDeck()
{
    return orvo::bench::slideBenchDeckBytes(slideViewDeckPath());
}

// The deck in a shown 1,280 × 800 viewer window.
struct OpenedDeck {
    explicit OpenedDeck(const QByteArray &bytes)
    {
        // Installed before the dialog exists, because view() counts on the shell holding a
        // SlideView. Setting it again for each opened deck changes nothing.
        orvo::documentViewMakers().slides = orvo::makeSlideView;
        orvo::DocumentViewerRequest request;
        request.filename = QStringLiteral("deck200.pptx");
        request.bytes = bytes;
        viewer = std::make_unique<orvo::DocumentViewerDialog>(request);
        viewer->resize(1280, 800);
        viewer->show();
    }
    // Null while the shell has no view, or when its view is of another type, so a caller first
    // waits for painted().
    orvo::SlideView *view() const
    {
        return dynamic_cast<orvo::SlideView *>(viewer->shell()->view());
    }
    // Made for polling: it looks the view up afresh on each call and stays false until the view,
    // its document view and a first stage paint are all there.
    bool painted() const
    {
        orvo::SlideView *slides = view();
        return slides && slides->documentView() && slides->documentView()->stagePaints() > 0;
    }

    // Owns the window, so pointers taken from view() or findChild hold only as long as this struct
    // lives.
    std::unique_ptr<orvo::DocumentViewerDialog> viewer;
};

void BM_BytesToFirstPaintedSlide(benchmark::State &state)
{
    const QByteArray bytes = slideBenchDeck();
    if (bytes.isEmpty()) {
        state.SkipWithError("the deck could not be written");
        return;
    }
    double ms = 0;
    for (auto _ : state) {
        ms = millisOf([&] {
            OpenedDeck opened(bytes);
            if (!runUntil([&] { return opened.painted(); }))
                state.SkipWithError("the slide was not painted");
        });
        // Manual time is given in seconds, so 250 ms is passed as 0.25. soffice runs after the
        // loop and adds nothing to it.
        state.SetIterationTime(ms / 1000);
    }
    QTemporaryDir out;
    // A profile of its own keeps soffice from handing the job to an office already running under
    // the user's profile, which would end the timed process early. It lies in the temporary
    // directory beside the PDF, and both go when `out` does.
    const QString profile =
        QStringLiteral("-env:UserInstallation=file://") + out.path() + QStringLiteral("/profile");
    QProcess soffice;
    const double peer = millisOf([&] {
        soffice.start(QStringLiteral("soffice"),
                      {profile, QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                       QStringLiteral("pdf"), QStringLiteral("--outdir"), out.path(),
                       slideViewDeckPath()});
        // -1 waits without a limit, since the default of 30 seconds could cut a long conversion
        // short.
        soffice.waitForFinished(-1);
    });
    const bool peerRan = soffice.exitStatus() == QProcess::NormalExit && soffice.exitCode() == 0;
    state.counters["first_slide_ms"] = ms;
    state.counters["peak_MB"] = peakMegabytes();
    state.counters["soffice_pdf_ms"] = peerRan ? peer : -1;
    // Below 1 the viewer took less time than the conversion: 500 ms beside 4,000 ms gives 0.125.
    state.counters["per_soffice"] = peerRan ? ms / peer : -1;
}
BENCHMARK(BM_BytesToFirstPaintedSlide)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

// Measures three stretches with one meter: paging, scrolling the thumbnails, then idling. The
// meter's figures are copied out after each stop, before the next start. Idling comes last because
// it runs for as long as the paging took.
void BM_PagingAndThumbnailsBesideTheIdleLoop(benchmark::State &state)
{
    const QByteArray bytes = slideBenchDeck();
    OpenedDeck opened(bytes);
    if (!runUntil([&] { return opened.painted(); })) {
        state.SkipWithError("the slide was not painted");
        return;
    }
    orvo::SlideView *view = opened.view();
    orvo::ViewerShell *shell = opened.viewer->shell();
    // The shortcut is a toggle, so it is sent only while the sidebar is hidden; sent to an open
    // sidebar it would close it and leave no thumbnails to measure.
    if (!shell->sidebar()->isVisible()) {
        QKeyEvent toggle(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        QCoreApplication::sendEvent(shell, &toggle);
    }
    QCoreApplication::processEvents();
    auto *thumbnails =
        opened.viewer->findChild<orvo::SlideThumbnails *>(QStringLiteral("slide-thumbnails"));
    if (!thumbnails) {
        state.SkipWithError("no thumbnails");
        return;
    }
    QWidget *canvas = opened.viewer->findChild<QWidget *>(QStringLiteral("slide-stage-canvas"));
    UiGapMeter meter;
    int thumbnailsDrawn = 0;
    // Counts from here on: a thumbnail whose signal came before this connection is not in the
    // figure.
    QObject::connect(thumbnails->images(), &orvo::SlideThumbnailImages::rendered,
                     [&](int) { ++thumbnailsDrawn; });
    double pageLongest = 0, pageP99 = 0, scrollLongest = 0, scrollP99 = 0, idleLongest = 0,
           idleP99 = 0, pageMs = 0;
    for (auto _ : state) {
        // Pages count from 1, so the 199 key presses below lead from slide 1 to slide 200.
        view->goToPage(1);
        QCoreApplication::processEvents();
        meter.start();
        pageMs = millisOf([&] {
            stepThrough(199, [&](int) {
                QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
                QCoreApplication::sendEvent(canvas, &right);
            });
        });
        meter.stop();
        pageLongest = meter.longestMs();
        pageP99 = meter.percentileMs(0.99);

        QScrollBar *bar = thumbnails->verticalScrollBar();
        meter.start();
        // Runs from the bottom upwards, because paging has just left the list at its last slides.
        // With a maximum of 20,000, step 250 sets 20,000 * 750 / 1000 = 15,000. Multiplying before
        // the division keeps the steps even in whole numbers.
        stepThrough(1000, [&](int i) { bar->setValue(bar->maximum() * (1000 - i) / 1000); });
        meter.stop();
        scrollLongest = meter.longestMs();
        scrollP99 = meter.percentileMs(0.99);

        meter.start();
        // The condition is never met, so the loop idles for the whole limit, the paging time in
        // milliseconds.
        runUntil([] { return false; }, int(pageMs));
        meter.stop();
        idleLongest = meter.longestMs();
        idleP99 = meter.percentileMs(0.99);
        state.SetIterationTime(pageMs / 1000);
    }
    // A check on the run itself: 200 shows that every key press turned a page, 0 that the view
    // reports no page.
    state.counters["last_page"] = view->page().value_or(0);
    state.counters["page_max_stall_ms"] = pageLongest;
    state.counters["page_p99_ms"] = pageP99;
    state.counters["thumbs_scroll_max_stall_ms"] = scrollLongest;
    state.counters["thumbs_scroll_p99_ms"] = scrollP99;
    state.counters["idle_max_stall_ms"] = idleLongest;
    state.counters["idle_p99_ms"] = idleP99;
    state.counters["page_p99_per_idle"] = idleP99 > 0 ? pageP99 / idleP99 : -1;
    state.counters["thumbnails_drawn_on_worker"] = thumbnailsDrawn;
    state.counters["peak_MB"] = peakMegabytes();
    // The sum of the two caches' limits, not their measured use, to be read beside peak_MB.
    state.counters["picture_cache_bound_MB"] =
        double(orvo::WordImageCache::capacityBytes + orvo::SlideThumbnailImages::capacityBytes) /
        (1024.0 * 1024.0);
}
BENCHMARK(BM_PagingAndThumbnailsBesideTheIdleLoop)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

// Times 60 steps in the presenter, each from the key press to the end of the drawing, and keeps
// the longest and the mean.
void BM_PresenterStep(benchmark::State &state)
{
    const QByteArray bytes = slideBenchDeck();
    OpenedDeck opened(bytes);
    if (!runUntil([&] { return opened.painted(); })) {
        state.SkipWithError("the slide was not painted");
        return;
    }
    orvo::SlideDocumentView *document = opened.view()->documentView();
    double longest = 0, total = 0;
    int steps = 0;
    for (auto _ : state) {
        // Declared before the page that holds its address, so it is destroyed after it.
        orvo::SlidePaletteNotifier palette;
        orvo::SlidePresentationPage page(document->presentationHandle(), 0, &palette, nullptr);
        page.resize(1280, 720);
        page.show();
        QCoreApplication::processEvents();
        QWidget *canvas = page.findChild<QWidget *>(QStringLiteral("slide-presentation-canvas"));
        for (int i = 0; i < 60; ++i) {
            const double ms = millisOf([&] {
                QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
                QCoreApplication::sendEvent(&page, &right);
                // repaint() draws before it returns, which puts the drawing inside the measured
                // time; update() would leave it to a later turn of the event loop.
                canvas->repaint();
            });
            longest = std::max(longest, ms);
            total += ms;
            ++steps;
            // Work that a step has queued runs here, between two measurements.
            QCoreApplication::processEvents();
        }
        // The total is not reset between iterations, so this relies on the single iteration set
        // below.
        state.SetIterationTime(total / 1000);
    }
    state.counters["step_max_ms"] = longest;
    state.counters["step_mean_ms"] = steps ? total / steps : 0;
}
BENCHMARK(BM_PresenterStep)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

} // namespace

// The viewer is made of widgets, which need a QApplication rather than a QCoreApplication.
int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
