// The Word view on a ~550-page document (bench/make_bench_documents.py's long.docx), offscreen:
// the bytes to the first page painted, all pages paginated, the peak memory, and the UI thread's
// event-loop gaps while pagination runs with a scroll every frame, beside the same loop over a
// view that has finished; LibreOffice's PDF conversion of the same file is the peer. Also the
// reading aids over the finished view: copying the whole text, a find of about 20,000 matches
// on the worker, and the UI thread's gaps while matches are stepped through and revealed and the
// list scrolls, beside python-docx reading the same text.
//
//   ORVO_BENCH_DOCX=long.docx build/bench/bench/word_view_bench --benchmark_counters_tabular=true
//   (without ORVO_BENCH_DOCX the documents are written into the temporary directory, once)

#include "qt_benchmark_main.h"
#include "ui_gap_meter.h"

#include "ui/widgets/viewer/word/word_view.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>

#include <fstream>
#include <string>

namespace {

using namespace orvo;

class WordBenchHost : public ViewerHost {
public:
    void openInDefaultApp() override {}
};

QString wordBenchPath()
{
    const QString given = qEnvironmentVariable("ORVO_BENCH_DOCX");
    if (!given.isEmpty())
        return given;
    const QString dir = QDir::temp().filePath(QStringLiteral("orvo-bench-docs"));
    const QString path = dir + QStringLiteral("/long.docx");
    if (!QFile::exists(path))
        QProcess::execute(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral(ORVO_SOURCE_DIR "/bench/make_bench_documents.py"), dir});
    return path;
}

const QByteArray &wordBenchBytes()
{
    static const QByteArray bytes = [] {
        QFile file(wordBenchPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return bytes;
}

double wordBenchPeakMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024;
    return 0;
}

// The page list once the view shows the document.
WordPagesWidget *wordBenchPages(WordView &view)
{
    return view.documentView() ? view.documentView()->pagesWidget() : nullptr;
}

bool wordBenchPainted(WordView &view)
{
    WordPagesWidget *pages = wordBenchPages(view);
    if (!pages)
        return false;
    for (const WordPageItem &item : pages->paintedItems())
        if (item.key == u"word-page-0")
            return true;
    return false;
}

// Opens the document in a 1,000 × 1,200 window and runs the event loop until the view is
// finished; with `scroll`, the list moves by 40 px every 16 ms as a reader would; with `find`, a
// query with matches on every page is given before the document is read.
void BM_WordViewOpen(benchmark::State &state)
{
    const bool scroll = state.range(0) != 0;
    const bool find = state.range(1) != 0;
    const QByteArray &bytes = wordBenchBytes();
    if (bytes.isEmpty()) {
        state.SkipWithError("the document could not be made");
        return;
    }
    double firstMs = 0;
    double allMs = 0;
    double longest = 0;
    double p99 = 0;
    double pages = 0;
    for (auto _ : state) {
        QWidget window;
        window.resize(1000, 1200);
        WordBenchHost host;
        QElapsedTimer clock;
        clock.start();
        WordView view(ViewerDocument{QStringLiteral("long.docx"), bytes, nullptr, std::nullopt});
        if (find)
            view.find(QStringLiteral("the"));
        QWidget *body = nullptr;
        bench::UiGapMeter gaps;
        QTimer scroller;
        scroller.setInterval(16);
        QObject::connect(&scroller, &QTimer::timeout, [&] {
            if (WordPagesWidget *list = wordBenchPages(view))
                list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + 40);
        });
        while (!view.documentView())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        body = view.buildBody(&window, host);
        body->resize(window.size());
        window.show();
        while (!wordBenchPainted(view))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        firstMs = double(clock.nsecsElapsed()) / 1e6;
        if (scroll)
            scroller.start();
        gaps.start();
        while (!view.pageCountFinal())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        allMs = double(clock.nsecsElapsed()) / 1e6;
        if (!scroll) {
            // The same loop over the finished view, for as long, is the floor of the gaps.
            gaps.stop();
            gaps.start();
            QElapsedTimer idle;
            idle.start();
            scroller.start();
            while (idle.elapsed() < 2000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        gaps.stop();
        scroller.stop();
        longest = gaps.longestMs();
        p99 = gaps.percentileMs(0.99);
        pages = double(view.documentView()->paginator().pages().size());
        view.dispose();
    }
    state.counters["first_page_ms"] = firstMs;
    state.counters["all_pages_ms"] = allMs;
    state.counters["pages"] = pages;
    state.counters["longest_gap_ms"] = longest;
    state.counters["p99_gap_ms"] = p99;
    state.counters["peak_mb"] = wordBenchPeakMb();
}
// scroll 0: the idle view's loop after pagination (the gaps' floor); 1: scrolling while
// paginating. find 1: with highlights.
BENCHMARK(BM_WordViewOpen)
    ->ArgNames({"scroll", "find"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Runs the loop until `done`, at most `millis`.
template <typename Done> void wordBenchRunUntil(Done done, int millis = 60'000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < millis)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Over the finished view: the whole text to the clipboard, a find of about 20,000 matches, then
// 3 s of stepping to the next match every 50 ms while the list scrolls 40 px every 16 ms.
void BM_WordViewReadingAids(benchmark::State &state)
{
    const QByteArray &bytes = wordBenchBytes();
    if (bytes.isEmpty()) {
        state.SkipWithError("the document could not be made");
        return;
    }
    double copyMs = 0;
    double findMs = 0;
    double workerMs = 0;
    double matches = 0;
    double longest = 0;
    double p99 = 0;
    double idleLongest = 0;
    double idleP99 = 0;
    for (auto _ : state) {
        QWidget window;
        window.resize(1000, 1200);
        WordBenchHost host;
        WordView view(ViewerDocument{QStringLiteral("long.docx"), bytes, nullptr, std::nullopt});
        wordBenchRunUntil([&] { return view.documentView() != nullptr; });
        QWidget *body = view.buildBody(&window, host);
        body->resize(window.size());
        window.show();
        wordBenchRunUntil([&] { return view.pageCountFinal(); });
        WordDocumentView &pages = *view.documentView();
        WordPagesWidget &list = *pages.pagesWidget();

        QElapsedTimer clock;
        clock.start();
        pages.selectAll();
        pages.copySelection();
        copyMs = double(clock.nsecsElapsed()) / 1e6;
        if (QGuiApplication::clipboard()->text().size() < 100'000)
            state.SkipWithError("the copied text is too short");

        bench::UiGapMeter idle;
        QTimer scroller;
        scroller.setInterval(16);
        int direction = 1;
        QObject::connect(&scroller, &QTimer::timeout, [&] {
            QScrollBar *bar = list.verticalScrollBar();
            if (bar->value() >= bar->maximum() || bar->value() <= bar->minimum())
                direction = -direction;
            bar->setValue(bar->value() + 40 * direction);
        });
        idle.start();
        scroller.start();
        wordBenchRunUntil([] { return false; }, 2000);
        idle.stop();
        idleLongest = idle.longestMs();
        idleP99 = idle.percentileMs(0.99);

        bench::UiGapMeter gaps;
        gaps.start();
        clock.restart();
        view.find(QStringLiteral("e"));
        wordBenchRunUntil([&] { return pages.matchCount() > 0 && !pages.searching(); });
        // The debounce is the shell's 120 ms, not work.
        findMs = double(clock.nsecsElapsed()) / 1e6 - kViewerFindDelayMillis;
        matches = pages.matchCount();
        workerMs = double(pages.lastSearchMicros()) / 1000;
        QTimer stepper;
        stepper.setInterval(50);
        QObject::connect(&stepper, &QTimer::timeout, [&] { view.nextMatch(); });
        stepper.start();
        wordBenchRunUntil([] { return false; }, 3000);
        stepper.stop();
        scroller.stop();
        gaps.stop();
        longest = gaps.longestMs();
        p99 = gaps.percentileMs(0.99);
        view.dispose();
    }
    state.counters["copy_ms"] = copyMs;
    state.counters["find_ms"] = findMs;
    state.counters["find_worker_ms"] = workerMs;
    state.counters["matches"] = matches;
    state.counters["longest_gap_ms"] = longest;
    state.counters["p99_gap_ms"] = p99;
    state.counters["idle_longest_gap_ms"] = idleLongest;
    state.counters["idle_p99_gap_ms"] = idleP99;
    state.counters["peak_mb"] = wordBenchPeakMb();
}
BENCHMARK(BM_WordViewReadingAids)->Iterations(1)->Unit(benchmark::kMillisecond);

// python-docx reading the paragraph texts of the same file: the peer of the copy.
void BM_PythonDocxText(benchmark::State &state)
{
    const QString path = wordBenchPath();
    for (auto _ : state) {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(ORVO_SOURCE_DIR "/bench/python_docx_text.py"), path});
        if (!python.waitForFinished(300'000) || python.exitCode() != 0) {
            state.SkipWithError("python-docx failed");
            continue;
        }
        // "python-docx paragraphs: N, text: S s (processor P s)"
        const QString line = QString::fromUtf8(python.readAllStandardOutput()).trimmed();
        const qsizetype at = line.indexOf(QStringLiteral("text: "));
        state.counters["text_ms"] = line.mid(at + 6).section(u' ', 0, 0).toDouble() * 1000;
    }
}
BENCHMARK(BM_PythonDocxText)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// LibreOffice lays the same file out into a PDF.
void BM_LibreOfficePdf(benchmark::State &state)
{
    const QString path = wordBenchPath();
    for (auto _ : state) {
        QTemporaryDir out;
        QTemporaryDir profile;
        QProcess soffice;
        soffice.start(QStringLiteral("soffice"),
                      {QStringLiteral("-env:UserInstallation=file://") + profile.path(),
                       QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                       QStringLiteral("pdf"), QStringLiteral("--outdir"), out.path(), path});
        if (!soffice.waitForFinished(300'000) || soffice.exitCode() != 0)
            state.SkipWithError("soffice failed");
    }
}
BENCHMARK(BM_LibreOfficePdf)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
