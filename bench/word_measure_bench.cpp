// Measuring and painting Word blocks on the UI thread: every block of a ~550-page document at
// the Letter content width, beside one plain QTextLayout pass over the same texts (the floor);
// the longest single step, which bounds how far a paginator slice can overrun; and one Letter
// page of blocks painted offscreen.
//
//   build/bench/bench/word_measure_bench --benchmark_counters_tabular=true

#include "qt_benchmark_main.h"

#include "ui/widgets/viewer/word/word_measure.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <random>

#include <time.h>

namespace {

using namespace orvo;

constexpr double kLetterContentWidth = 624; // 8.5 in less two 1 in margins, at 96 px per inch

// This thread's CPU time in ms: a step's own cost, whatever else the machine runs meanwhile.
double benchThreadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

WordTextRun benchRun(const QString &text, double size, bool bold = false)
{
    WordTextRun run;
    run.text = text;
    run.style.size = size;
    run.style.bold = bold;
    run.style.fontFamily = QStringLiteral("Times New Roman");
    return run;
}

// The shape of bench/make_bench_documents.py's long.docx: a heading every 20 paragraphs and
// 3,000 paragraphs of 90 words, a bold run in each.
const std::vector<WordBlockHandle> &benchDocument()
{
    static const std::vector<WordBlockHandle> blocks = [] {
        static const QStringList words = {"report",   "quarter", "growth", "market", "north",
                                          "south",    "plan",    "review", "paper",  "ink",
                                          "customer", "budget",  "figure", "result", "team",
                                          "office",   "measure", "value"};
        std::mt19937 random(550);
        std::vector<WordBlockHandle> out;
        WordParagraphStyle body;
        body.spaceAfter = 8;
        body.lineSpacing = {WordLineRule::automatic, 1.08};
        WordParagraphStyle heading = body;
        heading.spaceBefore = 12;
        for (int i = 0; i < 3000; ++i) {
            if (i % 20 == 0) {
                const QString title = QStringLiteral("Section %1").arg(i / 20 + 1);
                out.push_back(std::make_shared<const WordParagraph>(
                    std::vector<WordInline>{benchRun(title, 16, true)}, title, heading));
            }
            QStringList picked;
            for (int w = 0; w < 90; ++w)
                picked << words[int(random() % words.size())];
            const QString a = picked.mid(0, 30).join(u' ') + u' ';
            const QString b = picked.mid(30, 10).join(u' ') + u' ';
            const QString c = picked.mid(40).join(u' ') + u'.';
            out.push_back(std::make_shared<const WordParagraph>(
                std::vector<WordInline>{benchRun(a, 11), benchRun(b, 11, true), benchRun(c, 11)},
                a + b + c, body));
        }
        return out;
    }();
    return blocks;
}

void BM_MeasureEveryBlock(benchmark::State &state)
{
    double longestStep = 0;
    double longestStepCpu = 0;
    std::int64_t steps = 0;
    // The font database loads on the first layout of the process; that is start-up, not a step.
    WordMeasurer warm;
    warm.start(benchDocument().front(), kLetterContentWidth)->step();
    for (auto _ : state) {
        WordMeasurer measurer;
        QElapsedTimer timer;
        for (const WordBlockHandle &block : benchDocument()) {
            const std::unique_ptr<WordMeasureJob> job = measurer.start(block, kLetterContentWidth);
            bool done = false;
            while (!done) {
                timer.start();
                const double cpu = benchThreadMs();
                done = job->step();
                longestStepCpu = std::max(longestStepCpu, benchThreadMs() - cpu);
                longestStep = std::max(longestStep, double(timer.nsecsElapsed()) / 1e6);
                ++steps;
            }
            benchmark::DoNotOptimize(job->metrics().height);
        }
        state.counters["cached"] = double(measurer.cacheSize());
    }
    state.counters["longest_step_ms"] = longestStep;
    state.counters["longest_step_cpu_ms"] = longestStepCpu;
    state.counters["steps"] = benchmark::Counter(double(steps), benchmark::Counter::kAvgIterations);
    state.counters["blocks"] = double(benchDocument().size());
}
BENCHMARK(BM_MeasureEveryBlock)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: one plain layout of each paragraph's text in one font, lines broken at the width.
void BM_PlainTextLayoutFloor(benchmark::State &state)
{
    QFont font;
    font.setFamilies({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif")});
    font.setPointSizeF(11); // 14.67 px at 96 dpi, as the body runs
    for (auto _ : state) {
        double height = 0;
        for (const WordBlockHandle &block : benchDocument()) {
            QTextLayout layout(static_cast<const WordParagraph &>(*block).text, font);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(kLetterContentWidth);
                line.setPosition({0, height});
                height += line.height();
            }
            layout.endLayout();
        }
        benchmark::DoNotOptimize(height);
    }
}
BENCHMARK(BM_PlainTextLayoutFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

// One Letter page (9 in of content) of blocks whose spans are cached, painted offscreen.
void BM_PaintLetterPage(benchmark::State &state)
{
    WordSpanCache cache;
    WordBlockOptions options;
    options.cache = &cache;
    std::vector<std::unique_ptr<WordBlockPainter>> page;
    double height = 0;
    for (const WordBlockHandle &block : benchDocument()) {
        page.push_back(std::make_unique<WordBlockPainter>(block, kLetterContentWidth, options));
        height += page.back()->height();
        if (height > 864)
            break;
    }
    QImage image(816, 1056, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        double y = 96;
        for (const auto &block : page) {
            block->paint(painter, {96, y});
            y += block->height();
        }
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["blocks"] = double(page.size());
    state.counters["span_cache"] = double(cache.length());
}
BENCHMARK(BM_PaintLetterPage)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
