// Throughput of the spreadsheet number-format engine: 1,000,000 cell values spread over 40 common
// codes, with the parsed-code cache warm (values in random code order, and in runs of one code as
// a worksheet's columns give them) and cold (every value parses its code again).

#include "services/viewer/sheets/number_format_codes.h"
#include "services/viewer/sheets/number_format_rendering.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Measures how fast cell values are turned into text, by feeding pre-generated cells through one
// shared loop. Each cell pairs an index into the table of codes with a value drawn to suit that
// code's kind, so the kind matters only while cells are generated. The index also selects the
// matching text from a converted copy of the table, which must therefore keep the table's order.
// The three benchmarks differ only in the order of the cells and in whether the parsed-code cache
// is emptied before each one.
enum class Kind { number, fraction, date, time, elapsed, text };

struct CodeSample {
    const char16_t *code;
    Kind kind;
};

const CodeSample codes[] = {
    {u"General", Kind::number},
    {u"0", Kind::number},
    {u"0.00", Kind::number},
    {u"#,##0", Kind::number},
    {u"#,##0.00", Kind::number},
    {u"#,##0_);(#,##0)", Kind::number},
    {u"#,##0_);[Red](#,##0)", Kind::number},
    {u"#,##0.00_);(#,##0.00)", Kind::number},
    {u"#,##0.00_);[Red](#,##0.00)", Kind::number},
    {u"\"$\"#,##0.00_);[Red](\"$\"#,##0.00)", Kind::number},
    {u"[$€-407]#,##0.00", Kind::number},
    {u"_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)", Kind::number},
    {u"0%", Kind::number},
    {u"0.00%", Kind::number},
    {u"0.0%;[Red]-0.0%", Kind::number},
    {u"0.00E+00", Kind::number},
    {u"##0.0E+0", Kind::number},
    {u"#,##0,\"K\"", Kind::number},
    {u"[>=1000000]0.0,,\"M\";[>=1000]0.0,\"K\";0", Kind::number},
    {u"00000", Kind::number},
    {u"# ?/?", Kind::fraction},
    {u"# ?\?/??", Kind::fraction},
    {u"# ?/8", Kind::fraction},
    {u"?/?", Kind::fraction},
    {u"m/d/yyyy", Kind::date},
    {u"d-mmm-yy", Kind::date},
    {u"d-mmm", Kind::date},
    {u"mmm-yy", Kind::date},
    {u"yyyy-mm-dd", Kind::date},
    {u"dddd, mmmm d, yyyy", Kind::date},
    {u"m/d/yyyy h:mm", Kind::date},
    {u"h:mm AM/PM", Kind::time},
    {u"h:mm:ss AM/PM", Kind::time},
    {u"h:mm", Kind::time},
    {u"hh:mm:ss.000", Kind::time},
    {u"mm:ss.0", Kind::time},
    {u"[h]:mm:ss", Kind::elapsed},
    {u"[mm]:ss", Kind::elapsed},
    {u"@", Kind::text},
    {u"\"Item: \"@", Kind::text},
};
static_assert(std::size(codes) == 40);

constexpr int valueCount = 1'000'000;

struct Cell {
    int code;
    QVariant value;
};

QVariant sampleValue(Kind kind, std::mt19937_64 &rng)
{
    switch (kind) {
    case Kind::number: {
        // Drawing the exponent evenly gives each power of ten the same share: about a quarter of
        // the magnitudes reach 1,000,000, where a plain uniform draw would leave hardly any small
        // ones.
        const double magnitude = std::pow(10.0, std::uniform_real_distribution<double>(-3, 9)(rng));
        // About one value in four is negative, so that the codes' negative sections run too.
        return (rng() % 4 == 0 ? -1 : 1) * magnitude;
    }
    case Kind::fraction:
        return std::uniform_real_distribution<double>(0, 100)(rng);
    case Kind::date:
        return std::uniform_real_distribution<double>(1, 60000)(rng);
    case Kind::time:
        return std::uniform_real_distribution<double>(0, 1)(rng);
    case Kind::elapsed:
        // Values are in days and go past 1 so that hours build up beyond 24: 1.5 is 36 hours under
        // [h].
        return std::uniform_real_distribution<double>(0, 20)(rng);
    case Kind::text:
        return QStringLiteral("item %1").arg(rng() % 1000);
    }
    return QVariant();
}

const std::vector<QString> &codeTexts()
{
    // Converted once, on first use, and before the timed loop starts.
    static const std::vector<QString> texts = [] {
        std::vector<QString> t;
        for (const auto &c : codes)
            t.push_back(QString::fromUtf16(c.code));
        return t;
    }();
    return texts;
}

// Random code order; with `runs` the cells are grouped by code, as a column of one format is.
std::vector<Cell> makeCells(bool runs)
{
    // The fixed seed gives every call the same cells, so the grouped set is a reordering of the
    // mixed one and their timings compare like with like.
    std::mt19937_64 rng(42);
    std::vector<Cell> cells;
    cells.reserve(valueCount);
    for (int i = 0; i < valueCount; ++i) {
        const int code = int(rng() % std::size(codes));
        cells.push_back({code, sampleValue(codes[code].kind, rng)});
    }
    if (runs)
        std::stable_sort(cells.begin(), cells.end(),
                         [](const Cell &a, const Cell &b) { return a.code < b.code; });
    return cells;
}

void formatAll(benchmark::State &state, const std::vector<Cell> &cells, bool cold)
{
    const auto &texts = codeTexts();
    // Outlives the iterations: a warm run parses codes in its first pass and carries the results
    // into later ones.
    orvo::NumberFormatCache cache;
    for (auto _ : state) {
        for (const Cell &cell : cells) {
            // Clearing happens inside the timed loop, so its cost counts towards the cold figure.
            if (cold)
                cache.clear();
            benchmark::DoNotOptimize(
                orvo::formatCellValue(cell.value, texts[size_t(cell.code)], false, cache));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(cells.size()));
}

void BM_FormatWarmMixedOrder(benchmark::State &state)
{
    // Static because the library may call this function several times while it settles on an
    // iteration count.
    static const std::vector<Cell> cells = makeCells(false);
    formatAll(state, cells, false);
}

void BM_FormatWarmRunsOfOneCode(benchmark::State &state)
{
    static const std::vector<Cell> cells = makeCells(true);
    formatAll(state, cells, false);
}

void BM_FormatColdCache(benchmark::State &state)
{
    static const std::vector<Cell> cells = makeCells(false);
    formatAll(state, cells, true);
}

} // namespace

BENCHMARK(BM_FormatWarmMixedOrder)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FormatWarmRunsOfOneCode)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FormatColdCache)->Unit(benchmark::kMillisecond)->MinTime(2);

BENCHMARK_MAIN();
