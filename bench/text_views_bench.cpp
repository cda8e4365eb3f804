// The code and Markdown views' goals, each beside its baseline measured in the same run:
// - the code view on a 100,000-line, 6 MB C++ file (20,000 lines shown): open, page to the end,
//   find "return" (the cap is reached), toggle wrapping and go to the last symbol, with the UI
//   thread's longest stall and p99; the UI-thread time to the first painted rows beside
//   QPlainTextEdit::setPlainText of the same shown text (goals: longest <= 16 ms, p99 <= 4 ms,
//   first rows <= 0.1x); the same stall goal for a one-line 8 MiB minified JSON;
// - the Markdown view on a 1 MiB, 20,000-line file with 300 code blocks and 50 tables: the time to
//   the first painted blocks, their UI-thread time beside QTextDocument::setMarkdown of the same
//   text (<= 300 ms, <= 0.1x), then scrolling it whole, revealing the last heading and typing a
//   query with the stall goals.
//   scripts/build bench text_views_bench && build/bench/bench/text_views_bench
#include "qt_benchmark_main.h"
#include "ui_gap_meter.h"

#include "ui/widgets/viewer/code/code_body.h"
#include "ui/widgets/viewer/code/code_view.h"
#include "ui/widgets/viewer/markdown/markdown_block_list.h"
#include "ui/widgets/viewer/markdown/markdown_view.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>

#include <ctime>

namespace {

using namespace orvo;
using orvo::bench::UiGapMeter;

class TextBenchHost : public ViewerHost {
public:
    void openInDefaultApp() override {}
};

// CPU time used so far by the calling thread, in milliseconds. Only the difference of two readings
// on the same thread means something: time asleep and work done on other threads are left out.
// Example: 2 s and 500,000,000 ns give 2500.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

// Checks `done` before each pass, so a condition that already holds processes no events.
// processEvents returns when nothing is pending instead of sleeping, so this loop polls, and its
// turns count in a threadCpuMs difference taken around it.
void textBenchRunUntil(const std::function<bool()> &done, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Keeps the loop turning for the whole time, even when nothing is pending, so that queued paints
// and timer ticks run before the next step.
void textBenchSettle(int millis)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < millis)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Built on the first call and kept, so fetch it before a meter starts or its generation counts as
// a stall. The loop ends at whichever limit comes first: at about 44 bytes a line that is the line
// count, near 4.4 MB.
const QByteArray &benchCpp()
{
    static const QByteArray bytes = [] {
        QByteArray out;
        for (int i = 0; out.size() < 6'000'000 && i < 100'000; ++i) {
            switch (i % 6) {
            case 0:
                out += "static int compute" + QByteArray::number(i) + "(int x, double y) {\n";
                break;
            case 1:
                out += "    // scale the value by the factor of line " + QByteArray::number(i) +
                       " and some padding words\n";
                break;
            case 2:
                // The one line of the cycle that holds "return", which the benchmark searches for:
                // 16,667 matches in 100,000 lines.
                out += "    return x * 42 + int(y) + std::strlen(\"text of the line\");\n";
                break;
            case 3:
                out += "}\n";
                break;
            default:
                out += "int value" + QByteArray::number(i) + " = " + QByteArray::number(i * 7) +
                       "; // a declaration\n";
                break;
            }
        }
        return out;
    }();
    return bytes;
}

const QByteArray &benchJson()
{
    static const QByteArray bytes = [] {
        QByteArray out = "[";
        // An object takes at most 38 bytes, so stopping 200 bytes early keeps the finished text
        // under 8 MiB. No newline is ever added, which makes it a single line.
        for (int i = 0; out.size() < 8 * 1024 * 1024 - 200; ++i)
            out += "{\"id\":" + QByteArray::number(i) + ",\"name\":\"item\",\"on\":true},";
        // Each object ends with a comma, so the empty object is needed to close the array as valid
        // JSON.
        out += "{}]";
        return out;
    }();
    return bytes;
}

const QByteArray &benchMarkdown()
{
    static const QByteArray bytes = [] {
        QByteArray out;
        int lines = 0;
        // Limits are checked between whole sections, so no block is cut in half. A section has 24
        // lines, or 29 with a table; the line limit ends the loop after 802 sections, at 19,918
        // lines.
        for (int s = 0; lines < 19'900 && out.size() < 1024 * 1024 - 2000; ++s) {
            QByteArray section = "## Section " + QByteArray::number(s) + "\n\n";
            for (int p = 0; p < 6; ++p)
                section += "Some **bold** and *italic* text with a [link](https://example.com/) "
                           "and `code` in paragraph " +
                           QByteArray::number(p) + ".\n\n";
            section += "- first item\n- second item\n  - nested item\n\n";
            // Sections 0, 6, 12 and so on get a table; every section gets a code block.
            if (s % 6 == 0)
                section +=
                    "| a | b | c |\n|---|:-:|--:|\n| one | two | 3 |\n| four | five | 6 |\n\n";
            section += "```cpp\nint main() {\n    return 0;\n}\n```\n\n";
            out += section;
            lines += int(section.count('\n'));
        }
        return out;
    }();
    return bytes;
}

void BM_CodeViewLargeFile(benchmark::State &state)
{
    const QByteArray &bytes = benchCpp();
    double firstRows = 0;
    double baseline = 0;
    double longest = 0;
    double p99 = 0;
    for (auto _ : state) {
        // The baseline: the shown text put into a plain text editor on the UI thread.
        {
            // Decoding and cutting the text happen before the clock is read, so the baseline holds
            // only the editor's own work.
            const QString shown = codeFirstLines(QString::fromUtf8(bytes));
            QPlainTextEdit edit;
            edit.resize(1000, 700);
            edit.show();
            const double started = threadCpuMs();
            edit.setPlainText(shown);
            // repaint() paints at once, where update() would only queue it, so the painting falls
            // inside the baseline as it does in the view's figure.
            edit.repaint();
            baseline = threadCpuMs() - started;
        }
        QWidget window;
        window.resize(1000, 700);
        window.show();
        TextBenchHost host;
        // Started before the view is constructed, so that construction and buildBody also count
        // towards the longest stall.
        UiGapMeter meter;
        meter.start();
        const double started = threadCpuMs();
        CodeView view(ViewerDocument{QStringLiteral("big.cpp"), bytes, nullptr, std::nullopt});
        QWidget *body = view.buildBody(&window, host);
        body->setGeometry(window.rect());
        body->show();
        // body() stays null until the view has its content, and the event loop has to run for that
        // to happen.
        textBenchRunUntil([&] { return view.body() != nullptr; });
        view.body()->viewport()->repaint();
        firstRows = threadCpuMs() - started;
        CodeBody *lines = view.body();
        // Page to the end.
        QScrollBar *bar = lines->verticalScrollBar();
        // Jumps 40 pages at a time and lets the loop turn after each jump. The maximum is read
        // again on each pass, so a range that changes while scrolling is followed.
        for (int at = 0; at < bar->maximum(); at += bar->pageStep() * 40) {
            bar->setValue(at);
            QCoreApplication::processEvents();
        }
        // The loop stops short of the maximum, so the end is set explicitly.
        bar->setValue(bar->maximum());
        textBenchSettle(20);
        view.findNow(QStringLiteral("return"));
        textBenchSettle(20);
        view.toggleWrap();
        textBenchSettle(20);
        // back() on an empty list is undefined, so a document without symbols skips this step.
        if (!view.document()->symbols.empty())
            view.goToSymbol(view.document()->symbols.back().line);
        textBenchSettle(50);
        // stop() closes the last gap and sorts the gaps; the two figures below rely on that order.
        meter.stop();
        longest = meter.longestMs();
        p99 = meter.percentileMs(0.99);
        // Comes after the meter has stopped, so teardown is not in the figures, and while the host
        // and window still exist.
        view.dispose();
    }
    state.counters["first_rows_ui_ms"] = firstRows;
    state.counters["plain_text_edit_ms"] = baseline;
    // A ratio of CPU times: 5 ms against 100 ms gives 0.05. With no measurable baseline it is -1,
    // which no real ratio can be.
    state.counters["per_plain_text_edit"] = baseline > 0 ? firstRows / baseline : -1;
    state.counters["longest_stall_ms"] = longest;
    state.counters["p99_ms"] = p99;
}
// One pass, timed by the wall clock, since part of the time goes in waiting rather than in this
// thread's CPU time.
BENCHMARK(BM_CodeViewLargeFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Same course as the C++ benchmark without the baseline and symbol steps; "item" occurs in every
// object but the last, so the search meets matches all along the one line.
void BM_CodeViewMinifiedJson(benchmark::State &state)
{
    const QByteArray &bytes = benchJson();
    double longest = 0;
    double p99 = 0;
    for (auto _ : state) {
        QWidget window;
        window.resize(1000, 700);
        window.show();
        TextBenchHost host;
        UiGapMeter meter;
        meter.start();
        CodeView view(ViewerDocument{QStringLiteral("min.json"), bytes, nullptr, std::nullopt});
        QWidget *body = view.buildBody(&window, host);
        body->setGeometry(window.rect());
        body->show();
        textBenchRunUntil([&] { return view.body() != nullptr; });
        QScrollBar *bar = view.body()->verticalScrollBar();
        for (int at = 0; at < bar->maximum(); at += bar->pageStep() * 20) {
            bar->setValue(at);
            QCoreApplication::processEvents();
        }
        view.findNow(QStringLiteral("item"));
        textBenchSettle(20);
        view.toggleWrap();
        textBenchSettle(50);
        meter.stop();
        longest = meter.longestMs();
        p99 = meter.percentileMs(0.99);
        view.dispose();
    }
    state.counters["longest_stall_ms"] = longest;
    state.counters["p99_ms"] = p99;
}
BENCHMARK(BM_CodeViewMinifiedJson)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_MarkdownViewLargeFile(benchmark::State &state)
{
    const QByteArray &bytes = benchMarkdown();
    double firstBlocksMs = 0;
    double firstBlocksUi = 0;
    double baseline = 0;
    double longest = 0;
    double p99 = 0;
    for (auto _ : state) {
        {
            QTextDocument document;
            const QString text = QString::fromUtf8(bytes);
            const double started = threadCpuMs();
            // Only the setMarkdown call is timed; this document is never shown or painted.
            document.setMarkdown(text);
            baseline = threadCpuMs() - started;
        }
        QWidget window;
        window.resize(1000, 760);
        window.show();
        TextBenchHost host;
        UiGapMeter meter;
        meter.start();
        // Wall time beside the thread's CPU time: the first also includes waiting for work done
        // elsewhere, the second only what this thread spent.
        QElapsedTimer wall;
        wall.start();
        const double started = threadCpuMs();
        MarkdownView view(ViewerDocument{QStringLiteral("big.md"), bytes, nullptr, std::nullopt});
        QWidget *body = view.buildBody(&window, host);
        body->setGeometry(window.rect());
        body->show();
        textBenchRunUntil([&] { return view.blocks() != nullptr; });
        view.blocks()->viewport()->repaint();
        firstBlocksUi = threadCpuMs() - started;
        firstBlocksMs = double(wall.nsecsElapsed()) / 1e6;
        QScrollBar *bar = view.blocks()->verticalScrollBar();
        // Moves one page at a time, so that successive pages get their turn to be laid out and
        // painted.
        for (int at = 0; at < bar->maximum(); at += bar->pageStep()) {
            bar->setValue(at);
            QCoreApplication::processEvents();
        }
        if (const MarkdownDocument *model = view.model(); model && !model->headings.empty())
            view.revealBlock(model->headings.back().blockIndex);
        textBenchSettle(100);
        const QString query = QStringLiteral("paragraph");
        // Searches for each longer prefix, "p", "pa" and so on up to all nine letters, with 30 ms
        // of event loop between them as between keystrokes.
        for (int i = 1; i <= query.size(); ++i) {
            view.find(query.left(i));
            textBenchSettle(30);
        }
        textBenchSettle(200);
        meter.stop();
        longest = meter.longestMs();
        p99 = meter.percentileMs(0.99);
        view.dispose();
    }
    state.counters["first_blocks_ms"] = firstBlocksMs;
    state.counters["first_blocks_ui_ms"] = firstBlocksUi;
    state.counters["set_markdown_ms"] = baseline;
    state.counters["per_set_markdown"] = baseline > 0 ? firstBlocksUi / baseline : -1;
    state.counters["longest_stall_ms"] = longest;
    state.counters["p99_ms"] = p99;
}
BENCHMARK(BM_MarkdownViewLargeFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // The benchmarks create widgets, which need a QApplication rather than a plain
    // QCoreApplication.
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
