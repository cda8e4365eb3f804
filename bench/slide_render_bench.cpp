// The slide canvas over a generated 200-slide deck (pictures on every other slide, tables, four
// dashed shapes and a box of rich text with bullets on every slide), beside its floor and its
// peer in the same run:
// - BM_StageSlides: each slide drawn at the stage's 1,280 × 720 px on the calling (UI) thread with
//   its pictures already decoded, reporting the median and longest slide;
// - BM_StageFloor: the floor of the same frames: filling the 1,280 × 720 image alone;
// - BM_Thumbnails: all 200 thumbnails 160 px wide drawn on one worker thread, decoding their
//   pictures there at the thumbnail limit, and the memory the decoded pictures took;
// - BM_SofficePng: `soffice --headless --convert-to png` of the same deck (its first slide).
// The deck is made by tests/support/make_slide_fixtures.py --render into $ORVO_BENCH_RENDER_DECK
// or the temporary directory, once.

#include "bench_slide_decks.h"
#include "qt_benchmark_main.h"
#include "services/viewer/slides/slide_parser.h"
#include "ui/widgets/viewer/slides/slide_canvas.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

QString renderDeckPath()
{
    return orvo::bench::slideBenchDeckPath("ORVO_BENCH_RENDER_DECK", "--render",
                                           "orvo-bench-render200.pptx");
}

const orvo::Presentation &renderDeck()
{
    static const orvo::Presentation deck = [] {
        return orvo::parsePptx(orvo::bench::slideBenchDeckBytes(renderDeckPath()));
    }();
    return deck;
}

double drawSlide(const orvo::Presentation &deck, const orvo::SlideHandle &slide, double scale,
                 int limit, orvo::SlideImageSource &images, QImage &image)
{
    const auto started = Clock::now();
    image.fill(Qt::white);
    QPainter painter(&image);
    const orvo::SlideCanvas canvas(slide, deck.width, deck.height, scale, {}, limit,
                                   orvo::PaperPalette::paper(), images);
    canvas.paint(painter);
    painter.end();
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

void BM_StageSlides(benchmark::State &state)
{
    const orvo::Presentation &deck = renderDeck();
    const double scale = 1280.0 / deck.width; // 960 pt wide: 1,280 × 720 px
    QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
    orvo::SlideDecodedImages images;
    for (const orvo::SlideHandle &slide : *deck.slides) // the pictures decoded beforehand
        drawSlide(deck, slide, scale, orvo::kSlideDecodeLimit, images, image);
    std::vector<double> times;
    for (auto _ : state)
        for (const orvo::SlideHandle &slide : *deck.slides)
            times.push_back(drawSlide(deck, slide, scale, orvo::kSlideDecodeLimit, images, image));
    std::sort(times.begin(), times.end());
    state.counters["slides"] = double(deck.slides->size());
    state.counters["median_ms"] = times.empty() ? 0 : times[times.size() / 2];
    state.counters["longest_ms"] = times.empty() ? 0 : times.back();
}
BENCHMARK(BM_StageSlides)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_StageFloor(benchmark::State &state)
{
    const orvo::Presentation &deck = renderDeck();
    QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        for (std::size_t i = 0; i < deck.slides->size(); ++i) {
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.fillRect(QRectF(0, 0, 1280, 720), QColor(0xFFFFFFFF));
            benchmark::DoNotOptimize(image.constBits());
        }
}
BENCHMARK(BM_StageFloor)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_Thumbnails(benchmark::State &state)
{
    const orvo::Presentation &deck = renderDeck();
    const double scale = 160.0 / deck.width;
    qsizetype peakBytes = 0;
    for (auto _ : state) {
        std::thread worker([&] {
            QImage image(160, int(160 * deck.height / deck.width),
                         QImage::Format_ARGB32_Premultiplied);
            orvo::SlideDecodedImages images; // the 256 px pictures of the whole deck
            for (const orvo::SlideHandle &slide : *deck.slides)
                drawSlide(deck, slide, scale, orvo::kSlideThumbnailDecodeLimit, images, image);
            peakBytes = std::max(peakBytes, images.bytes());
        });
        worker.join();
    }
    state.counters["thumbnails"] = double(deck.slides->size());
    state.counters["decoded_MB"] = double(peakBytes) / (1024.0 * 1024.0);
    state.counters["cache_bound_MB"] =
        double(orvo::WordImageCache::capacityBytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_Thumbnails)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_SofficePng(benchmark::State &state)
{
    QTemporaryDir out;
    const QString profile =
        QStringLiteral("-env:UserInstallation=file://") + out.path() + QStringLiteral("/profile");
    for (auto _ : state) {
        const int status = QProcess::execute(
            QStringLiteral("soffice"),
            {profile, QStringLiteral("--headless"), QStringLiteral("--convert-to"),
             QStringLiteral("png"), QStringLiteral("--outdir"), out.path(), renderDeckPath()});
        if (status != 0)
            state.SkipWithError("soffice failed");
    }
}
BENCHMARK(BM_SofficePng)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    orvo::host::restartWithLargePageMemory(argv);
    QGuiApplication app(argc, argv);
    return orvo::bench::runRegisteredBenchmarks(argc, argv);
}
