// The text documents beside their floors and peers, each measured in the same run:
// - parseCodeDocument of an 8 MiB, 100,000-line C++ file beside a strict UTF-8 decode with a line
//   scan of it (the floor), and `iconv -f UTF-8 -t UTF-16LE` of the file (the peer);
// - findCodeSymbols over 20,000 lines of C++ beside `ctags -x --kinds-C++=cf` on the file;
// - parseMarkdownBytes of a 1 MiB, 20,000-line Markdown file with lists, tables and fences beside
//   the cmark-gfm command line with the same extensions and footnotes, rendering HTML;
// - highlightCodeSync of 1 MiB of C++ and of JSON beside highlight.js under node
//   (bench/highlight_node.js), and a cache hit;
// - the longest stall of the UI thread's event loop while a Markdown and a highlighting job run.
// The inputs are written into the temporary directory at start.

#include "core/text.h"
#include "qt_benchmark_main.h"
#include "services/viewer/highlight/highlight_cache.h"
#include "services/viewer/highlight/highlight_job.h"
#include "services/viewer/text/code_document.h"
#include "services/viewer/text/code_symbols.h"
#include "services/viewer/text/markdown_parse_job.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>

namespace {

using BenchClock = std::chrono::steady_clock;

double secondsSince(BenchClock::time_point start)
{
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// Linux gives ru_maxrss in KiB, hence the single division. It is the highest value since the
// process began, so benchmarks that ran earlier count too, while the peers, being child processes,
// do not.
double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The writer and the peers' command lines both build their path here, so a name passed to a peer
// must match the one its input was written under.
QString benchTextPath(const char *name)
{
    return QDir::tempPath() + QStringLiteral("/orvo-text-bench-") + QString::fromLatin1(name);
}

// Returns the bytes it wrote, so that a static can be filled and its file created in one
// expression. A failed or short write ends the program, since a peer would otherwise be timed on a
// different input.
QByteArray writtenBenchText(const char *name, const QByteArray &bytes)
{
    QFile file(benchTextPath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::abort();
    return bytes;
}

QByteArray cppLines(int lines, qsizetype maxBytes)
{
    QByteArray out;
    for (int i = 0; out.size() < maxBytes && i < lines; ++i) {
        switch (i % 8) {
        case 0:
            out += "class Widget" + QByteArray::number(i) + " : public Base {\n";
            break;
        case 1:
            out += "    int value(int a, const std::string &name) const;\n";
            break;
        case 2:
            out += "};\n";
            break;
        case 3:
            out += "static int compute" + QByteArray::number(i) + "(int x, double y) {\n";
            break;
        case 4:
            out += "    return x * 42 + int(y) /* scaled */ + std::strlen(\"text\");\n";
            break;
        case 5:
            out += "}\n";
            break;
        case 6:
            out +=
                "// A comment that talks about line " + QByteArray::number(i) + " of this file.\n";
            break;
        default:
            out += "\n";
            break;
        }
    }
    return out;
}

// Built and written on the first call, then kept for the life of the process, as are the other
// inputs below. A benchmark must therefore call its input's function before it hands the file to a
// peer.
const QByteArray &bigCpp()
{
    // 100,000 lines, padded up to 8 MiB with longer comments.
    static const QByteArray bytes = [] {
        QByteArray text = cppLines(100'000, 8 * 1024 * 1024);
        QByteArray padded;
        padded.reserve(8 * 1024 * 1024);
        const QList<QByteArray> lines = text.split('\n');
        // The bytes still wanted, shared out over the lines. Each line grows by extra - 1, because
        // one of the added bytes only replaces the newline that split() removed: with an extra of
        // 50, the 3-byte line "};" becomes 52 bytes. Rounding down keeps the sum within 8 MiB.
        const qsizetype extra = (8 * 1024 * 1024 - text.size()) / lines.size();
        // The text ends in a newline, so the last piece of the split is empty and is left out.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            padded += lines[i] + QByteArray(extra - 1, ' ') + "\n";
        padded.truncate(8 * 1024 * 1024);
        return writtenBenchText("big.cpp", padded);
    }();
    return bytes;
}

const QByteArray &symbolsCpp()
{
    // The byte limit is far out of reach, so the line count decides. For highlightCpp below it is
    // the other way round.
    static const QByteArray bytes = writtenBenchText("symbols.cpp", cppLines(20'000, 1 << 30));
    return bytes;
}

const QByteArray &highlightCpp()
{
    static const QByteArray bytes =
        writtenBenchText("highlight.cpp", cppLines(1 << 30, 1024 * 1024));
    return bytes;
}

const QByteArray &highlightJson()
{
    static const QByteArray bytes = [] {
        QByteArray out = "[\n";
        // Stops 200 bytes early, which leaves room for one more entry and the closing lines within
        // 1 MiB.
        for (int i = 0; out.size() < 1024 * 1024 - 200; ++i)
            out += "  {\"id\": " + QByteArray::number(i) + ", \"name\": \"item " +
                   QByteArray::number(i) +
                   "\", \"price\": 12.5, \"tags\": [\"a\", \"b\"], \"active\": true, \"note\": "
                   "null},\n";
        // Each entry ends in a comma, so an empty object closes the array and keeps the JSON
        // valid.
        out += "  {}\n]\n";
        return writtenBenchText("highlight.json", out);
    }();
    return bytes;
}

const QByteArray &benchMarkdown()
{
    // Sections of a heading, a paragraph, a list, a table and a fence, to 20,000 lines.
    static const QByteArray bytes = [] {
        QByteArray out;
        int lines = 0;
        // A section has 18 lines, so the loop ends after 1,109 of them, at 19,962 lines; after
        // 1,108 it stands at 19,944, still under the limit.
        for (int s = 0; lines < 19'950; ++s) {
            QByteArray section =
                "## Section " + QByteArray::number(s) + "\n\n" +
                "Some **bold** and *italic* text with a [link](https://example.com/" +
                QByteArray::number(s) + ") and `code`.\n\n" +
                "- [x] done item\n- [ ] open item\n- plain item with ~~strike~~\n\n" +
                "| a | b | c |\n|:--|:-:|--:|\n| first cell | second cell | 3 |\n"
                "| another cell | more | 6 |\n\n" +
                "```python\ndef f(x):\n    return x + 1\n```\n\n";
            out += section;
            lines += int(section.count('\n'));
        }
        out.truncate(1024 * 1024);
        return writtenBenchText("bench.md", out);
    }();
    return bytes;
}

// Gives the wall time in seconds, the start of the process included, or -1 when the program is not
// installed or exits with an error. The lookup comes before the clock starts, and the output goes
// to the null device so that reading it costs nothing here.
double runPeer(const QString &program, const QStringList &arguments)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return -1;
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    const auto started = BenchClock::now();
    process.start(program, arguments);
    process.waitForFinished(-1);
    return process.exitCode() == 0 ? secondsSince(started) : -1;
}

// Takes both times in seconds. Ours at 0.02 and a peer at 0.08 give 80 ms and a ratio of 0.25, so
// below 1 we are faster. A negative peer time is reported as -1 in both counters, and a zero one
// gets no ratio.
void reportRatio(benchmark::State &state, const char *name, double ours, double peer)
{
    state.counters[std::string(name) + "_ms"] = peer < 0 ? -1 : 1000 * peer;
    state.counters[std::string("per_") + name] = peer <= 0 ? -1 : ours / peer;
}

// The floor, the parser and iconv take turns inside the timed loop, so the library's own time
// column covers all three. The parser's own time is the parse_ms counter.
void BM_ParseCodeDocument8MiB(benchmark::State &state)
{
    const QByteArray &bytes = bigCpp();
    double ours = 0;
    double floor = 0;
    double iconv = 0;
    for (auto _ : state) {
        auto started = BenchClock::now();
        // The generated text is plain ASCII, so the strict decode yields a value and can be
        // dereferenced without a check.
        const std::optional<QString> decoded = orvo::text::strictUtf8(bytes);
        benchmark::DoNotOptimize(decoded->count(u'\n'));
        floor += secondsSince(started);
        started = BenchClock::now();
        const orvo::CodeDocument document =
            orvo::parseCodeDocument(QStringLiteral("big.cpp"), bytes);
        benchmark::DoNotOptimize(document.text.size());
        // Taken while the document is still alive, so freeing it is not counted.
        ours += secondsSince(started);
        iconv += runPeer(QStringLiteral("iconv"),
                         {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"),
                          QStringLiteral("UTF-16LE"), benchTextPath("big.cpp")});
    }
    // A missing peer survives the averaging: five results of -1 add up to -5, and -5 / 5 is again
    // -1, which reportRatio passes on as not measured.
    const double n = double(state.iterations());
    state.counters["parse_ms"] = 1000 * ours / n;
    reportRatio(state, "decode_floor", ours / n, floor / n);
    reportRatio(state, "iconv", ours / n, iconv / n);
}
BENCHMARK(BM_ParseCodeDocument8MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_FindCodeSymbols20kLines(benchmark::State &state)
{
    // Decoded before the loop, so the scan is timed on text already in memory, while ctags also
    // starts up and reads its file.
    const QString text = QString::fromUtf8(symbolsCpp());
    double ours = 0;
    double ctags = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        const auto started = BenchClock::now();
        // Only the count is kept; the list itself is freed within this statement and so within the
        // measured time.
        found = orvo::findCodeSymbols(text, QStringLiteral("cpp")).size();
        ours += secondsSince(started);
        ctags += runPeer(
            QStringLiteral("ctags"),
            {QStringLiteral("-x"), QStringLiteral("--kinds-C++=cf"), benchTextPath("symbols.cpp")});
    }
    const double n = double(state.iterations());
    state.counters["symbols"] = double(found);
    state.counters["scan_ms"] = 1000 * ours / n;
    reportRatio(state, "ctags", ours / n, ctags / n);
}
BENCHMARK(BM_FindCodeSymbols20kLines)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ParseMarkdown1MiB(benchmark::State &state)
{
    const QByteArray &bytes = benchMarkdown();
    double ours = 0;
    double cmark = 0;
    std::size_t blocks = 0;
    for (auto _ : state) {
        const auto started = BenchClock::now();
        const orvo::MarkdownDocument document = orvo::parseMarkdownBytes(bytes);
        blocks = document.blocks.size();
        // Read before the document is destroyed, so the figure is for building the blocks and not
        // for freeing them.
        ours += secondsSince(started);
        cmark +=
            runPeer(QStringLiteral("cmark-gfm"),
                    {QStringLiteral("-e"), QStringLiteral("table"), QStringLiteral("-e"),
                     QStringLiteral("strikethrough"), QStringLiteral("-e"),
                     QStringLiteral("autolink"), QStringLiteral("-e"), QStringLiteral("tasklist"),
                     QStringLiteral("-e"), QStringLiteral("footnotes"), QStringLiteral("-t"),
                     QStringLiteral("html"), benchTextPath("bench.md")});
    }
    const double n = double(state.iterations());
    state.counters["blocks"] = double(blocks);
    state.counters["parse_ms"] = 1000 * ours / n;
    state.counters["peak_MB"] = peakMegabytes();
    reportRatio(state, "cmark_gfm", ours / n, cmark / n);
}
BENCHMARK(BM_ParseMarkdown1MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Shared by the C++ and JSON benchmarks. Our side is the mean over the iterations; node is started
// once, after the loop, and is not in the benchmark's own time.
void highlightBeside(benchmark::State &state, const QByteArray &bytes, const char *file,
                     const char *language)
{
    const QString text = QString::fromUtf8(bytes);
    // Run on a single character so that one-time set-up for the language does not fall into the
    // first of only three measured runs.
    orvo::highlightCodeSync(QStringLiteral("x"), QString::fromLatin1(language)); // the engine
    double ours = 0;
    for (auto _ : state) {
        const auto started = BenchClock::now();
        const orvo::HighlightResult lines =
            orvo::highlightCodeSync(text, QString::fromLatin1(language));
        benchmark::DoNotOptimize(lines->size());
        ours += secondsSince(started);
    }
    const double n = double(state.iterations());
    state.counters["highlight_ms"] = 1000 * ours / n;
    QProcess node;
    node.start(QStringLiteral("node"), {QStringLiteral(ORVO_SOURCE_DIR "/bench/highlight_node.js"),
                                        benchTextPath(file), QString::fromLatin1(language)});
    node.waitForFinished(-1);
    // The figure is the number the script prints, not the life of the node process measured from
    // here.
    const double nodeMillis =
        node.exitCode() == 0 ? node.readAllStandardOutput().trimmed().toDouble() : -1;
    state.counters["node_ms"] = nodeMillis;
    // Both sides are in milliseconds: 0.15 s over 3 iterations is 50 ms, and beside 200 ms from
    // node that gives 0.25.
    state.counters["per_node"] = nodeMillis <= 0 ? -1 : 1000 * ours / n / nodeMillis;
}

void BM_HighlightCpp1MiB(benchmark::State &state)
{
    // Evaluating highlightCpp() writes highlight.cpp, so the file is there by the time the helper
    // gives its name to node.
    highlightBeside(state, highlightCpp(), "highlight.cpp", "cpp");
}
BENCHMARK(BM_HighlightCpp1MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_HighlightJson1MiB(benchmark::State &state)
{
    highlightBeside(state, highlightJson(), "highlight.json", "json");
}
BENCHMARK(BM_HighlightJson1MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The key is computed anew in each iteration, so the figure is for keyFor and get together. The
// stored lines are empty ones, as only the lookup is timed.
void BM_HighlightCacheHit(benchmark::State &state)
{
    const QString text = QString::fromUtf8(highlightCpp());
    const QString key = orvo::HighlightCache::keyFor(text, QStringLiteral("cpp"));
    orvo::HighlightCache cache;
    cache.put(key, text, orvo::emptyHighlightLines(text));
    // Another copy of the text, as a view holds its own.
    const QString asked = QString::fromUtf8(highlightCpp());
    for (auto _ : state) {
        const QString askedKey = orvo::HighlightCache::keyFor(asked, QStringLiteral("cpp"));
        benchmark::DoNotOptimize(cache.get(askedKey, asked));
    }
}
BENCHMARK(BM_HighlightCacheHit)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The UI thread's event loop while a Markdown parse and a highlighting job run on their workers:
// the longest gap between two of its 1 ms timer ticks.
void BM_UiThreadStallWhileJobsRun(benchmark::State &state)
{
    const QString text = QString::fromUtf8(highlightCpp());
    double longest = 0;
    for (auto _ : state) {
        // Without this, a result kept from an earlier iteration could stand in for the
        // highlighting, and the loop would be watched with less work going on.
        orvo::HighlightCache::shared().clear();
        orvo::MarkdownParseJob markdown = orvo::startMarkdownParseJob(benchMarkdown());
        orvo::HighlightJob highlight = orvo::startHighlightJob(text, QStringLiteral("cpp"));
        QElapsedTimer sinceTick;
        // Started after both jobs, so the calls that start them lie outside the gaps.
        sinceTick.start();
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        // A loop blocked for 40 ms delivers its next tick about 40 ms after the last, and that gap
        // becomes the longest. The maximum is kept over all iterations.
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        tick.start(1);
        // WaitForMoreEvents sleeps until something arrives. The running 1 ms timer makes sure
        // something does, so both jobs are checked again even if their completion wakes nobody.
        while (!markdown.isComplete() || !highlight.isComplete())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    state.counters["longest_gap_ms"] = longest;
}
BENCHMARK(BM_UiThreadStallWhileJobsRun)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace

// No window is shown here, so a QCoreApplication is enough for the event loop, the timer and the
// processes.
int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
