// The spreadsheet package reader on the benchmark workbooks, beside its floor and its peer in
// the same run:
// - reading the 50,000 x 20 workbook whole (1,000,000 cells: display texts and styles) on the
//   calling thread, beside `unzip -p` of its sheet part drained from a pipe (the floor) and
//   openpyxl in read-only mode reading every value (the peer);
// - the 200,000 x 20 workbook, cut at the 50,000-row cap;
// - the whole read and `unzip -p` by turns, for their ratio under the same load.
// The workbooks are made by bench/make_bench_workbooks.py (python3-openpyxl) into
// $ORVO_BENCH_WORKBOOKS or the temporary directory, once.

#include "bench_workbooks.h"
#include "qt_benchmark_main.h"
#include "services/viewer/sheets/xlsx_parser.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <sys/resource.h>

#include <chrono>

#include <cstdlib>

namespace {

using orvo::bench::benchWorkbookBytes;
using orvo::bench::benchWorkbookPath;

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void readWorkbook(benchmark::State &state, int rows)
{
    const QByteArray bytes = benchWorkbookBytes(rows);
    std::int64_t cells = 0;
    for (auto _ : state) {
        orvo::Workbook workbook;
        try {
            workbook = orvo::parseXlsx(bytes);
        } catch (const orvo::WorkbookRejected &rejected) {
            // The 200,000-row sheet part is larger than the package limits allow.
            state.SkipWithError(rejected.what());
            return;
        }
        cells = 0;
        for (const auto &row : workbook.sheets.front().cells.rowData())
            cells += std::int64_t(row.size());
        benchmark::DoNotOptimize(workbook.sheets.data());
    }
    state.counters["cells"] = double(cells);
    state.counters["peak_MB"] = peakMegabytes();
}

void BM_ReadWorkbook1MCells(benchmark::State &state)
{
    readWorkbook(state, 50'000);
}
BENCHMARK(BM_ReadWorkbook1MCells)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReadWorkbook200kRowsCut(benchmark::State &state)
{
    readWorkbook(state, 200'000);
}
BENCHMARK(BM_ReadWorkbook200kRowsCut)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_UnzipSheetFloor(benchmark::State &state)
{
    const QString path = benchWorkbookPath(50'000);
    for (auto _ : state) {
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"),
                    {QStringLiteral("-p"), path, QStringLiteral("xl/worksheets/sheet1.xml")});
        std::int64_t inflated = 0;
        while (unzip.waitForReadyRead(-1))
            inflated += unzip.readAllStandardOutput().size();
        unzip.waitForFinished(-1);
        state.counters["inflated_MB"] = double(inflated) / 1e6;
    }
}
BENCHMARK(BM_UnzipSheetFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The read and its floor taken by turns in each iteration, so that both see the same load: the
// ratio is the figure to compare across machines.
void BM_ReadWorkbookBesideFloor(benchmark::State &state)
{
    const QByteArray bytes = benchWorkbookBytes(50'000);
    const QString path = benchWorkbookPath(50'000);
    double readSeconds = 0;
    double floorSeconds = 0;
    for (auto _ : state) {
        const auto floorStarted = std::chrono::steady_clock::now();
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"),
                    {QStringLiteral("-p"), path, QStringLiteral("xl/worksheets/sheet1.xml")});
        while (unzip.waitForReadyRead(-1))
            unzip.readAllStandardOutput();
        unzip.waitForFinished(-1);
        const auto readStarted = std::chrono::steady_clock::now();
        const orvo::Workbook workbook = orvo::parseXlsx(bytes);
        benchmark::DoNotOptimize(workbook.sheets.data());
        const auto readEnded = std::chrono::steady_clock::now();
        floorSeconds += std::chrono::duration<double>(readStarted - floorStarted).count();
        readSeconds += std::chrono::duration<double>(readEnded - readStarted).count();
    }
    const double iterations = double(state.iterations());
    state.counters["read_ms"] = 1000 * readSeconds / iterations;
    state.counters["floor_ms"] = 1000 * floorSeconds / iterations;
    state.counters["read_per_floor"] = readSeconds / floorSeconds;
}
BENCHMARK(BM_ReadWorkbookBesideFloor)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_OpenpyxlReadOnlyPeer(benchmark::State &state)
{
    const QString path = benchWorkbookPath(50'000);
    for (auto _ : state) {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(ORVO_SOURCE_DIR "/bench/openpyxl_dump.py"), path});
        python.waitForFinished(-1);
        if (python.exitCode() != 0)
            state.SkipWithError("openpyxl failed");
    }
}
BENCHMARK(BM_OpenpyxlReadOnlyPeer)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
