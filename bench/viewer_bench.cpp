// The document viewer's goals, each beside its peer measured in the same run:
// - decoding a 24-megapixel JPEG against `djpeg -outfile /dev/null`, and from the open of the
//   image view to its first painted frame the UI thread's longest stall and p99 (goals: decode
//   <= 1.2x djpeg, longest <= 16 ms, p99 <= 4 ms);
// - findInTexts over 20,000 lines of 100 characters with a common query (cap reached) against
//   `grep -o -i -F`, and typing a query into a find bar over such a view (longest <= 16 ms);
// - the copy of "Open in default app" for a 100 MB file against `cp` (<= 1.2x, no UI stall
//   over 16 ms).
//   scripts/build bench viewer_bench && build/bench/bench/viewer_bench
#include "qt_benchmark_main.h"

#include "ui/widgets/viewer/image_view.h"
#include "ui/widgets/viewer/viewer_file_actions.h"
#include "ui/widgets/viewer/viewer_find.h"
#include "ui/widgets/viewer/viewer_find_bar.h"

#include <QCoro/QCoroTask>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

using namespace orvo;

QTemporaryDir &viewerBenchDir()
{
    static QTemporaryDir dir;
    return dir;
}

// A 6000 × 4000 photo-like JPEG: gradients and noise, so the decoder has real work.
QString viewerBenchJpeg()
{
    static const QString path = [] {
        QImage image(6000, 4000, QImage::Format_RGB32);
        std::uint32_t seed = 7;
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = int(seed >> 28);
                line[x] = qRgb((x * 255 / 6000 + noise) & 255, (y * 255 / 4000 + noise) & 255,
                               ((x + y) / 40 + noise) & 255);
            }
        }
        const QString file = viewerBenchDir().filePath(QStringLiteral("photo.jpg"));
        image.save(file, "JPEG", 88);
        return file;
    }();
    return path;
}

QString viewerBenchText()
{
    static const QString path = [] {
        QByteArray text;
        const QByteArray sentence =
            "The quick brown fox jumps over the lazy dog near the river bank. ";
        for (int line = 0; line < 20'000; ++line) {
            QByteArray row = (sentence + sentence).left(99);
            text += row + '\n';
        }
        const QString file = viewerBenchDir().filePath(QStringLiteral("lines.txt"));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(text);
        return file;
    }();
    return path;
}

QString viewerBenchBigFile()
{
    static const QString path = [] {
        const QString file = viewerBenchDir().filePath(QStringLiteral("big.bin"));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < block.size(); ++i)
            block[i] = char(i * 31);
        for (int i = 0; i < 100; ++i)
            out.write(block);
        return file;
    }();
    return path;
}

// Runs the event loop for `millis`, as a person's pause between keys, sleeping between events
// as the application does (a spinning loop loses the scheduler's favour on a loaded machine).
void viewerBenchWait(int millis)
{
    QEventLoop loop;
    QTimer::singleShot(millis, &loop, &QEventLoop::quit);
    loop.exec();
}

void runViewerPeer(benchmark::State &state, const QString &program, const QStringList &arguments)
{
    for (auto _ : state) {
        QProcess peer;
        peer.setStandardOutputFile(QProcess::nullDevice());
        peer.start(program, arguments);
        if (!peer.waitForFinished(120'000) || peer.exitStatus() != QProcess::NormalExit) {
            state.SkipWithError("the peer did not run");
            return;
        }
    }
}

// Gaps between ticks of a 1 ms timer on the UI thread.
class ViewerGapMeter {
public:
    ViewerGapMeter()
    {
        m_timer.setInterval(1);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_last = std::chrono::steady_clock::now();
        m_timer.start();
    }
    void tick()
    {
        const auto now = std::chrono::steady_clock::now();
        m_gaps.push_back(std::chrono::duration<double, std::milli>(now - m_last).count());
        m_last = now;
    }
    void report(benchmark::State &state)
    {
        tick();
        std::sort(m_gaps.begin(), m_gaps.end());
        state.counters["longest_ms"] = m_gaps.back();
        state.counters["p99_ms"] = m_gaps[std::size_t(0.99 * double(m_gaps.size() - 1))];
    }

private:
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_last;
    std::vector<double> m_gaps;
};

void BM_DecodeJpeg24MegapixelsOrvo(benchmark::State &state)
{
    QFile file(viewerBenchJpeg());
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    for (auto _ : state) {
        const auto decoded = decodeViewerImage(bytes, QStringLiteral("photo.jpg"));
        if (!decoded)
            state.SkipWithError("did not decode");
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_DecodeJpeg24MegapixelsOrvo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeJpeg24MegapixelsDjpegPeer(benchmark::State &state)
{
    runViewerPeer(state, QStringLiteral("djpeg"),
                  {QStringLiteral("-outfile"), QStringLiteral("/dev/null"), viewerBenchJpeg()});
}
BENCHMARK(BM_DecodeJpeg24MegapixelsDjpegPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the open of the view to the first painted frame of the picture, on the UI thread.
void BM_OpenJpegToFirstFrameUiStalls(benchmark::State &state)
{
    QFile file(viewerBenchJpeg());
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    class BenchHost : public ViewerHost {
    public:
        void openInDefaultApp() override {}
    } host;
    for (auto _ : state) {
        ViewerGapMeter meter;
        QWidget page;
        page.resize(1280, 800);
        page.show();
        ImageView view(ViewerDocument{QStringLiteral("photo.jpg"), bytes, nullptr, std::nullopt});
        QWidget *body = view.buildBody(&page, host);
        body->resize(page.size());
        body->show();
        QElapsedTimer clock;
        clock.start();
        while (view.state() == ImageView::State::decoding && clock.elapsed() < 60'000)
            viewerBenchWait(1);
        QWidget *canvas = body->findChild<QWidget *>(QStringLiteral("viewer-image"));
        while (!canvas && clock.elapsed() < 60'000) {
            viewerBenchWait(1);
            canvas = body->findChild<QWidget *>(QStringLiteral("viewer-image"));
        }
        if (canvas)
            canvas->repaint();
        meter.report(state);
        state.counters["open_to_frame_ms"] = double(clock.elapsed());
    }
}
BENCHMARK(BM_OpenJpegToFirstFrameUiStalls)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The same meter over an idle event loop for as long as the open takes: the gaps the machine
// itself causes (other processes, the scheduler), against which the stall figures are read.
void BM_IdleLoopBaselineUiStalls(benchmark::State &state)
{
    for (auto _ : state) {
        ViewerGapMeter meter;
        viewerBenchWait(1000);
        meter.report(state);
    }
}
BENCHMARK(BM_IdleLoopBaselineUiStalls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FindInTextsOrvo(benchmark::State &state)
{
    QFile file(viewerBenchText());
    file.open(QIODevice::ReadOnly);
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (auto _ : state) {
        const auto result = findInTexts<int>(
            QStringLiteral("the"), int(lines.size()), [&lines](int unit) { return lines[unit]; },
            [](int, int start, int) { return start; });
        if (!result.capped)
            state.SkipWithError("the cap was not reached");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_FindInTextsOrvo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindInTextsGrepPeer(benchmark::State &state)
{
    runViewerPeer(state, QStringLiteral("grep"),
                  {QStringLiteral("-o"), QStringLiteral("-i"), QStringLiteral("-F"),
                   QStringLiteral("the"), viewerBenchText()});
}
BENCHMARK(BM_FindInTextsGrepPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

// Typing a query into the find bar of a view that searches those lines 120 ms after the edit.
void BM_TypeQueryIntoFindBarUiStalls(benchmark::State &state)
{
    QFile file(viewerBenchText());
    file.open(QIODevice::ReadOnly);
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (auto _ : state) {
        ViewerGapMeter meter;
        ViewerFindBar bar;
        ViewerFindDebouncer debouncer;
        int matches = 0;
        ViewerFindBarInputs inputs;
        inputs.onChanged = [&](const QString &query) {
            debouncer.schedule(query, [&, query] {
                matches =
                    int(findInTexts<int>(
                            query, int(lines.size()), [&lines](int unit) { return lines[unit]; },
                            [](int, int start, int) { return start; })
                            .matches.size());
            });
        };
        bar.setInputs(inputs);
        bar.show();
        for (QChar c : QStringLiteral("the river")) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(bar.field(), &press);
            viewerBenchWait(40);
        }
        viewerBenchWait(200);
        meter.report(state);
        state.counters["matches"] = matches;
    }
}
BENCHMARK(BM_TypeQueryIntoFindBarUiStalls)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

QCoro::Task<> viewerBenchWrite(QString path, QByteArray bytes, bool *done)
{
    QCoro::Task<> writing = writeViewerFile(path, bytes);
    co_await std::move(writing);
    *done = true;
}

// The copy step of "Open in default app": written off the UI thread while the loop runs.
void BM_OpenInDefaultAppCopy100MbOrvo(benchmark::State &state)
{
    QFile file(viewerBenchBigFile());
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    const QString target = viewerBenchDir().filePath(QStringLiteral("copy-orvo.bin"));
    for (auto _ : state) {
        // The real flow writes into a new directory, so the copy is always a new file (as is
        // the peer's); rewriting a truncated file would also measure the file system's forced
        // write-back of the old one.
        state.PauseTiming();
        QFile::remove(target);
        state.ResumeTiming();
        ViewerGapMeter meter;
        bool done = false;
        QCoro::Task<> writing = viewerBenchWrite(target, bytes, &done);
        while (!done)
            viewerBenchWait(1);
        meter.report(state);
    }
}
BENCHMARK(BM_OpenInDefaultAppCopy100MbOrvo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenInDefaultAppCopy100MbCpPeer(benchmark::State &state)
{
    const QString target = viewerBenchDir().filePath(QStringLiteral("copy-cp.bin"));
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(target);
        state.ResumeTiming();
        QProcess peer;
        peer.start(QStringLiteral("cp"), {viewerBenchBigFile(), target});
        if (!peer.waitForFinished(120'000) || peer.exitStatus() != QProcess::NormalExit) {
            state.SkipWithError("the peer did not run");
            return;
        }
    }
}
BENCHMARK(BM_OpenInDefaultAppCopy100MbCpPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
