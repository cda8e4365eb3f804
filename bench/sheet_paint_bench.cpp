// The sheet grid over the 1,000,000-cell workbook of bench/make_bench_workbooks.py (50,000 rows
// of 20 columns), each figure beside its baseline in the same run:
// - a 1,920 x 1,080 frame with a cold text cache, a warm one (the same cells), and frames that
//   scroll one row each (p99 and the longest), repainted whole and, as the viewport does, by
//   moving the shown pixels and painting the uncovered band, all on the calling (UI) thread,
//   beside one plain QPainter::drawText pass over the same visible texts (the floor);
// - the statistics of select-all and its tab-separated text (1,000,000 cells), each on a worker
//   while the calling thread waits, the text beside SheetJS sheet_to_csv with a tab separator on
//   the same workbook (bench/sheetjs: `npm ci` there once; without it the peer reads -1).

#include "bench_workbooks.h"
#include "qt_benchmark_main.h"
#include "services/viewer/sheets/xlsx_parser.h"
#include "ui/widgets/viewer/sheets/sheet_painter.h"
#include "ui/widgets/viewer/sheets/sheet_selection.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct PaintBench {
    PaintBench()
    {
        workbook = std::make_shared<const orvo::Workbook>(
            orvo::parseXlsx(orvo::bench::benchWorkbookBytes(50'000)));
        const orvo::Sheet &sheet = workbook->sheets.front();
        layout = std::make_unique<orvo::SheetLayout>(
            sheet, std::make_shared<const orvo::SheetMerges>(sheet.merges), 1.0);
    }

    static PaintBench &get()
    {
        static PaintBench bench;
        return bench;
    }

    std::shared_ptr<const orvo::Workbook> workbook;
    std::unique_ptr<orvo::SheetLayout> layout;
    const QSize frame{1920, 1080};
    const orvo::SheetPaintSelection selection{{3, 2, 3, 2}, {3, 2, 3, 2}};
};

double paintFrame(orvo::SheetPainter &painter, QImage &image, const orvo::SheetLayout &layout,
                  QPointF scroll, const orvo::SheetPaintSelection &selection, int *items = nullptr)
{
    const auto start = Clock::now();
    QPainter p(&image);
    const int drawn = painter.paint(p, QSizeF(image.size()), layout, scroll, selection,
                                    orvo::PaperPalette::paper());
    p.end();
    if (items)
        *items = drawn;
    return millisSince(start);
}

// What the viewport does on a scroll: the pixels already shown move up by `dy` under the column
// headers, and only the uncovered band at the bottom is painted.
double scrollBandFrame(orvo::SheetPainter &painter, QImage &image, const orvo::SheetLayout &layout,
                       QPointF scroll, int dy, const orvo::SheetPaintSelection &selection)
{
    const auto start = Clock::now();
    const int top = int(layout.headerHeight());
    const qsizetype line = image.bytesPerLine();
    std::memmove(image.bits() + top * line, image.bits() + (top + dy) * line,
                 std::size_t(image.height() - top - dy) * std::size_t(line));
    QPainter p(&image);
    p.setClipRect(QRect(0, image.height() - dy, image.width(), dy));
    painter.paint(p, QSizeF(image.size()), layout, scroll, selection, orvo::PaperPalette::paper());
    p.end();
    return millisSince(start);
}

// The floor: the visible texts of the same frame drawn once each with QPainter::drawText, in one
// font, without layout caching, alignment, clipping, fills or borders.
double drawTextFloor(orvo::SheetPainter &painter, QImage &image, const orvo::SheetLayout &layout)
{
    const auto rows = orvo::sheetRowPanes(layout, image.height(), 0).scrolling;
    const auto columns = orvo::sheetColumnPanes(layout, image.width(), 0).scrolling;
    std::vector<std::pair<QRectF, QString>> texts;
    for (const orvo::SheetCellItem &item :
         painter.cellItems(layout, rows, columns, orvo::PaperPalette::paper())) {
        if (item.text)
            texts.emplace_back(item.rect, item.text->text());
    }
    QFont font;
    font.setFamilies({QStringLiteral("Calibri"), QStringLiteral("Carlito")});
    font.setPixelSize(15);
    const auto start = Clock::now();
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    for (const auto &[rect, text] : texts)
        p.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);
    p.end();
    return millisSince(start);
}

void BM_SheetFramesBesideDrawText(benchmark::State &state)
{
    PaintBench &bench = PaintBench::get();
    QImage image(bench.frame, QImage::Format_ARGB32_Premultiplied);
    double cold = 0, warm = 0, floor = 0, p99 = 0, longest = 0, bandP99 = 0, bandLongest = 0;
    int items = 0;
    for (auto _ : state) {
        orvo::SheetPainter painter;
        painter.fontScale(); // measured once per painter, not per frame
        cold = paintFrame(painter, image, *bench.layout, {0, 0}, bench.selection, &items);
        warm = paintFrame(painter, image, *bench.layout, {0, 0}, bench.selection);
        for (int i = 0; i < 3; ++i)
            warm =
                std::min(warm, paintFrame(painter, image, *bench.layout, {0, 0}, bench.selection));
        floor = drawTextFloor(painter, image, *bench.layout);
        for (int i = 0; i < 3; ++i)
            floor = std::min(floor, drawTextFloor(painter, image, *bench.layout));
        std::vector<double> frames;
        for (int row = 1; row <= 400; ++row)
            frames.push_back(
                paintFrame(painter, image, *bench.layout, {0, 20.0 * row}, bench.selection));
        std::sort(frames.begin(), frames.end());
        p99 = frames[std::size_t(double(frames.size()) * 0.99)];
        longest = frames.back();
        std::vector<double> bands;
        paintFrame(painter, image, *bench.layout, {0, 20.0 * 1000}, bench.selection);
        for (int row = 1001; row <= 1400; ++row)
            bands.push_back(scrollBandFrame(painter, image, *bench.layout, {0, 20.0 * row}, 20,
                                            bench.selection));
        std::sort(bands.begin(), bands.end());
        bandP99 = bands[std::size_t(double(bands.size()) * 0.99)];
        bandLongest = bands.back();
        state.SetIterationTime(warm / 1000);
    }
    state.counters["items"] = items;
    state.counters["cold_ms"] = cold;
    state.counters["warm_ms"] = warm;
    state.counters["scroll_p99_ms"] = p99;
    state.counters["scroll_max_ms"] = longest;
    state.counters["scroll_band_p99_ms"] = bandP99;
    state.counters["scroll_band_max_ms"] = bandLongest;
    state.counters["scroll_band_p99_per_floor"] = bandP99 / floor;
    state.counters["floor_ms"] = floor;
    state.counters["cold_per_floor"] = cold / floor;
    state.counters["warm_per_floor"] = warm / floor;
    state.counters["scroll_p99_per_floor"] = p99 / floor;
}
BENCHMARK(BM_SheetFramesBesideDrawText)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

// The SheetJS peer: milliseconds of sheet_to_csv alone, or -1 when it is not installed.
double sheetJsMillis()
{
    const QString script = QStringLiteral(ORVO_SOURCE_DIR "/bench/sheetjs/sheet_to_tsv.js");
    if (!QFile::exists(QStringLiteral(ORVO_SOURCE_DIR "/bench/sheetjs/node_modules/xlsx")))
        return -1;
    QProcess node;
    node.start(QStringLiteral("node"), {script, orvo::bench::benchWorkbookPath(50'000)});
    node.waitForFinished(-1);
    if (node.exitCode() != 0)
        return -1;
    return node.readAllStandardOutput().trimmed().split(' ').value(0).toDouble();
}

void BM_SelectAllOnAWorker(benchmark::State &state)
{
    PaintBench &bench = PaintBench::get();
    const orvo::CellRange all{0, 0, bench.layout->rowCount() - 1, bench.layout->columnCount() - 1};
    const orvo::CellRange used = orvo::sheetCopyRange(bench.workbook->sheets.front(), all);
    double stats = 0, tsv = 0;
    qsizetype length = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const QString label =
            QtConcurrent::run([workbook = bench.workbook, all] {
                return orvo::SheetStats::of(workbook->sheets.front(), all).label();
            }).result();
        stats = millisSince(start);
        benchmark::DoNotOptimize(label);
        start = Clock::now();
        const orvo::SheetTsv text =
            QtConcurrent::run([workbook = bench.workbook, used] {
                return orvo::sheetRangeTsv(workbook->sheets.front(), used, false);
            }).result();
        tsv = millisSince(start);
        length = text.text.size();
        state.SetIterationTime((stats + tsv) / 1000);
    }
    const double peer = sheetJsMillis();
    state.counters["stats_ms"] = stats;
    state.counters["tsv_ms"] = tsv;
    state.counters["tsv_units"] = double(length);
    state.counters["sheetjs_ms"] = peer;
    state.counters["tsv_per_sheetjs"] = peer > 0 ? tsv / peer : -1;
}
BENCHMARK(BM_SelectAllOnAWorker)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
