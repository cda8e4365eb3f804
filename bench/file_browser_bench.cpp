// The file browser of a bot's computer, against the tests' HTTPS fake (its file-API fixture on a
// thread of its own).
//
// BM_FileBrowserListing/<page size>: a folder of 10,000 entries shown in a window, as one page
// (10000) or as 100 pages through "Load more" (100), then scrolled from top to bottom a screenful
// at a time. Reported: the UI thread's CPU time from the load's start to the first paint beside a
// plain parse of the same reply on the UI thread (goal <= 1.5x), and the longest event-loop gap
// and 99th percentile over the run (goals <= 16 ms and <= 4 ms).
//
// BM_FileBrowserTransfer: a 10 MB upload and a 10 MB download through the browser. Reported: the
// UI thread's CPU time per transfer beside Base64 of the same bytes alone, and the longest gap.
//
// BM_FileBrowserFolderArchive: a 1 GiB folder archive through the browser (the service's cap
// raised). Reported: the browser's redraws during it (goal <= 101) and the longest gap and p99.

#include "core/json.h"
#include "models/control_plane_settings.h"
#include "services/files/http_computer_file_service.h"
#include "ui/design/theme.h"
#include "ui/files/file_browser.h"
#include "ui/files/file_browser_rows.h"
#include "ui/home/home_tasks.h"

#include "control_plane_thread.h"
#include "event_loop.h"
#include "large_account.h"
#include "qt_benchmark_main.h"
#include "support/file_api_fixture.h"
#include "support/test_bots.h"
#include "ui_gap_meter.h"

#include <QCoro/QCoroTask>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

namespace orvo::bench {
namespace {

// Times a real FileBrowser widget on the UI thread while a fake control plane answers its requests
// from another thread. BrowserBench holds the server and the browser's replaceable surfaces, and
// BrowserWindow puts one browser in a window. The three benchmarks share an order: fill the fake,
// show a window, set the inputs to start the load, then pump the event loop until the browser's
// state or a returned task says the work is done. CPU readings and a gap meter bracket only the
// part under study, and baselines run after the meter has stopped. Failures and time-outs throw,
// so a broken run leaves no plausible figures.
constexpr int kBrowserTimeoutMs = 600'000;
constexpr int kBrowserEntries = 10'000;
// 10 * 1024 * 1024 bytes. The served file, the reported upload length and the check on the
// downloaded file all use it, so they agree.
constexpr std::int64_t kTenMegabytes = 10'485'760;

// Must outlive the windows built from it. The server is declared first because the settings are
// read from it, and so it is also destroyed last.
struct BrowserBench {
    explicit BrowserBench(const std::function<void(test::FakeControlPlane &)> &setUp,
                          FileServiceOptions options = {})
        : server(setUp)
    {
        settings = std::make_shared<const ControlPlaneSettings>(server.settings());
        surfaces = FileBrowserSurfaces::standard();
        // The options are captured by value because the service is made later, after the
        // constructor's parameter is gone.
        surfaces.makeService = [options](QString token, const ControlPlaneSettings &s) {
            return std::unique_ptr<FileService>(new HttpComputerFileService(token, s, options));
        };
        // Notices are swallowed and their callbacks never run, so a failed transfer shows itself
        // only through the checks and time-outs of the benchmarks.
        surfaces.notice = [](QWidget *, QString, QString, std::int64_t, QString,
                             std::function<void()>) {};
    }

    FileBrowserInputs inputs(const QString &path) const
    {
        FileBrowserInputs in;
        in.bot = test::namedBot("nova", "Nova");
        in.settings = settings;
        // Completes without suspending, so fetching the token adds no trip through the event loop
        // to the measured load.
        in.readBearerToken = []() -> QCoro::Task<std::optional<QString>> {
            co_return QStringLiteral("bench-token");
        };
        in.configured = true;
        in.active = true;
        in.showScopeSelector = true;
        in.initialPath = path;
        return in;
    }

    ControlPlaneThread server;
    std::shared_ptr<const ControlPlaneSettings> settings;
    FileBrowserSurfaces surfaces;
};

// The browser in a 1280x800 window with the app's theme.
struct BrowserWindow {
    explicit BrowserWindow(const FileBrowserSurfaces &surfaces)
    {
        window.resize(1280, 800);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The window owns the browser as its child; the `browser` member is only a borrowed
        // pointer, valid as long as the window.
        browser = new FileBrowser(surfaces, &window);
        layout->addWidget(browser);
    }
    QWidget window;
    FileBrowser *browser = nullptr;
};

// Runs as the server's set-up. The names are padded to five digits, "report 00000.pdf" to "report
// 09999.pdf", and the sizes cycle from 1 to 97 bytes: i = 96 gives 97, i = 97 gives 1 again.
// plainParseMs repeats the same pattern, so a change here belongs there too.
void fillBulkFolder(test::FakeControlPlane &fake, int pageSize)
{
    auto *files = new test::FileApiFixture(fake); // lives as long as the server's thread
    // Without a receiver object the lambda runs directly on the thread that destroys the fake, so
    // the fixture is freed there.
    QObject::connect(&fake, &QObject::destroyed, [files] { delete files; });
    files->setPageSize(pageSize);
    for (int i = 0; i < kBrowserEntries; ++i)
        files->addFile(QStringLiteral("nova"), QStringLiteral("workspace"),
                       QStringLiteral("bulk/report %1.pdf").arg(i, 5, 10, QLatin1Char('0')),
                       QByteArray(1 + i % 97, 'x'));
}

// One listing reply of the same 10,000 entries read plainly: JSON, then one entry each.
double plainParseMs()
{
    // The reply is built and serialized before the clock is read, so only parsing and conversion
    // count.
    Json entries = Json::array();
    for (int i = 0; i < kBrowserEntries; ++i) {
        const QString path = QStringLiteral("bulk/report %1.pdf").arg(i, 5, 10, QLatin1Char('0'));
        // mid(5) drops the five characters of "bulk/", so "bulk/report 00042.pdf" gets the name
        // "report 00042.pdf".
        entries.push_back(Json{{"name", path.mid(5).toStdString()},
                               {"path", path.toStdString()},
                               {"type", "file"},
                               {"size", 1 + i % 97},
                               {"modified_at", "2026-03-02T10:15:00Z"}});
    }
    const QByteArray reply = json::dumpCompact(Json{
        {"scope", "workspace"}, {"path", "bulk"}, {"entries", entries}, {"next_cursor", nullptr}});
    const double start = threadCpuMs();
    const std::optional<Json> parsed = json::parseObject(reply);
    QList<RemoteFileEntry> read;
    for (const Json &entry : json::member(*parsed, "entries"))
        read.append(RemoteFileEntry{
            json::toQString(json::member(entry, "name")),
            json::toQString(json::member(entry, "path")),
            json::toQString(json::member(entry, "type")),
            json::toInt64(json::member(entry, "size")).value_or(0),
            Instant::parseIso8601(json::toQString(json::member(entry, "modified_at")))});
    // Keeps the optimizer from discarding the list, which nothing else reads.
    benchmark::DoNotOptimize(read);
    // The difference is taken before the locals are destroyed, so freeing the JSON and the list is
    // not counted.
    return threadCpuMs() - start;
}

void BM_FileBrowserListing(benchmark::State &state)
{
    // 10000 puts the whole folder in the first reply; 100 leaves a cursor that the loadMore loop
    // follows.
    const int pageSize = int(state.range(0));
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    BrowserBench bench(
        [pageSize](test::FakeControlPlane &fake) { fillBulkFolder(fake, pageSize); });
    for (auto _ : state) {
        BrowserWindow shown(bench.surfaces);
        shown.window.show();
        if (!QTest::qWaitForWindowExposed(&shown.window))
            throw std::runtime_error("the window was not shown");
        // Lets the new window's own start-up events drain, so they are charged neither to the gaps
        // nor to the first paint.
        pumpFor(200);
        UiGapMeter meter;
        meter.start();
        FileBrowserState &browser = shown.browser->state();
        // Thread CPU time, not wall time: the sleeps in the pump while the server prepares its
        // reply add almost nothing.
        const double start = threadCpuMs();
        shown.browser->setInputs(bench.inputs(QStringLiteral("bulk")));
        // Both conditions are needed: there is no listing before the first reply, and a listing
        // may be present while a load is still running.
        pumpUntilOrThrow([&] { return browser.listing() && !browser.isLoading(); },
                         "the folder did not load", kBrowserTimeoutMs);
        // repaint() paints before it returns, whereas update() would only queue a paint for the
        // event loop, after the reading below.
        shown.browser->repaint();
        const double firstPaintMs = threadCpuMs() - start;
        while (browser.listing()->nextCursor) {
            // The task is held until it is ready, so pages load strictly one after another and the
            // next cursor is read only from a finished page.
            QCoro::Task<> more = browser.loadMore();
            pumpUntilOrThrow([&] { return more.isReady(); }, "a page did not load",
                             kBrowserTimeoutMs);
        }
        // Guards the figures: a load that stopped early or took a page twice would otherwise look
        // like a valid result.
        if (browser.listing()->entries.size() != kBrowserEntries)
            throw std::runtime_error("the browser did not take all 10,000 entries");
        QScrollBar *bar = shown.browser->list()->verticalScrollBar();
        for (int at = 0; at <= bar->maximum(); at += bar->pageStep()) {
            bar->setValue(at);
            // Returns to the event loop after each step, so the rows are painted and a slow step
            // shows up as its own gap instead of one long block.
            pumpFor(2);
        }
        // Stopped before the plain parse, which holds the UI thread and would be recorded as a gap
        // of the browser's.
        meter.stop();
        const double parseMs = plainParseMs();
        state.counters["first_paint_ui_ms"] = firstPaintMs;
        state.counters["plain_parse_ms"] = parseMs;
        // 30 ms to the first paint beside a 20 ms parse gives 1.5, just at the goal.
        state.counters["first_paint_to_parse"] = firstPaintMs / parseMs;
        // Read after the scroll, so rows built on the way and kept are included.
        state.counters["built_rows"] = double(shown.browser->list()->builtRows().size());
        state.counters["longest_ms"] = meter.longestMs();
        state.counters["p99_ms"] = meter.percentileMs(0.99);
    }
}
// One pass per page size. The counters are assigned, not summed, so with more iterations only the
// last pass would be reported. The benchmark's own time also covers showing the window and the
// plain parse; the counters are the figures to read.
BENCHMARK(BM_FileBrowserListing)
    ->Arg(10'000)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FileBrowserTransfer(benchmark::State &state)
{
    const QByteArray payload(kTenMegabytes, 'q');
    // The closure's payload shares its bytes with the local one, as QByteArray copies only on
    // write.
    BrowserBench bench([payload](test::FakeControlPlane &fake) {
        auto *files = new test::FileApiFixture(fake);
        QObject::connect(&fake, &QObject::destroyed, [files] { delete files; });
        files->addFile(QStringLiteral("nova"), QStringLiteral("workspace"),
                       QStringLiteral("big.bin"), payload);
    });
    QTemporaryDir dir;
    // The coroutine reaches its captures through the closure, not its own frame. With no co_await
    // it finishes within the call, while the closure and `dir` still exist.
    bench.surfaces.savePath = [&dir](QWidget *, QString) -> QCoro::Task<std::optional<QString>> {
        co_return dir.filePath(QStringLiteral("down.bin"));
    };
    // Only a label for the upload: the length and the bytes come from the two replacements below,
    // not from this path.
    bench.surfaces.openPath = [](QWidget *) -> QCoro::Task<std::optional<QString>> {
        co_return QStringLiteral("/local/up.bin");
    };
    bench.surfaces.fileLength = [](QString) -> QCoro::Task<std::int64_t> {
        co_return kTenMegabytes;
    };
    // Ignores its arguments and hands back the whole payload on each call.
    bench.surfaces.readFile = [payload](QString, std::int64_t) -> QCoro::Task<QByteArray> {
        co_return QByteArray(payload); // a copy: the closure keeps it
    };
    for (auto _ : state) {
        BrowserWindow shown(bench.surfaces);
        shown.window.show();
        if (!QTest::qWaitForWindowExposed(&shown.window))
            throw std::runtime_error("the window was not shown");
        FileBrowserState &browser = shown.browser->state();
        shown.browser->setInputs(bench.inputs(QString()));
        pumpUntilOrThrow([&] { return browser.listing() && !browser.isLoading(); },
                         "the folder did not load", kBrowserTimeoutMs);
        // big.bin is the only file the fixture was given. The entry is copied, so it stays valid
        // if the listing is replaced during a transfer.
        const RemoteFileEntry big = browser.listing()->entries.first();
        UiGapMeter meter;
        meter.start();
        double start = threadCpuMs();
        {
            QCoro::Task<> down = browser.download(big);
            pumpUntilOrThrow([&] { return down.isReady(); }, "the download did not end",
                             kBrowserTimeoutMs);
        }
        // Checks the file itself as well as the task. A new QFileInfo is made for each poll
        // because one object may cache the size it first read.
        pumpUntilOrThrow(
            [&] { return QFileInfo(dir.filePath("down.bin")).size() == kTenMegabytes; },
            "the download was not written", kBrowserTimeoutMs);
        const double downloadMs = threadCpuMs() - start;
        start = threadCpuMs();
        {
            QCoro::Task<> up = browser.upload();
            pumpUntilOrThrow([&] { return up.isReady(); }, "the upload did not end",
                             kBrowserTimeoutMs);
        }
        const double uploadMs = threadCpuMs() - start;
        meter.stop();
        // The baseline turns 10,485,760 bytes into 13,981,016 characters: 3,495,254 groups of
        // three bytes, the last one padded, at four characters each.
        start = threadCpuMs();
        const QByteArray encoded = payload.toBase64();
        const double base64Ms = threadCpuMs() - start;
        benchmark::DoNotOptimize(encoded);
        state.counters["download_ui_ms"] = downloadMs;
        state.counters["upload_ui_ms"] = uploadMs;
        state.counters["base64_ms"] = base64Ms;
        state.counters["download_to_base64"] = downloadMs / base64Ms;
        state.counters["upload_to_base64"] = uploadMs / base64Ms;
        // One meter spans both directions, so this gap may come from either the download or the
        // upload.
        state.counters["longest_ms"] = meter.longestMs();
        state.counters["p99_ms"] = meter.percentileMs(0.99);
    }
}
BENCHMARK(BM_FileBrowserTransfer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileBrowserFolderArchive(benchmark::State &state)
{
    const qint64 bytes = 1LL << 30;
    FileServiceOptions options;
    // Raised to exactly the archive's size, 1,073,741,824 bytes; a larger archive needs both
    // changed, which sharing `bytes` ensures.
    options.limits.folderZipBytes = bytes;
    BrowserBench bench(
        [bytes](test::FakeControlPlane &fake) {
            // The fixture lists the folder; its archive is the streamed one below.
            auto files = std::make_shared<test::FileApiFixture>();
            files->addFolder(QStringLiteral("nova"), QStringLiteral("workspace"),
                             QStringLiteral("docs"));
            // The handler's closure owns the fixture. An empty optional for the download leaves
            // that request to the scripted reply registered below; the rest goes to the fixture.
            fake.setHandler([files](const test::RecordedRequest &request) {
                if (request.path.endsWith("/files/download"))
                    return std::optional<test::ScriptedReply>();
                return files->answer(request);
            });
            // The path names the same bot as inputs() does; renaming one without the other would
            // leave the download unanswered by this reply.
            fake.reply("GET", "/v1/computers/nova/files/download",
                       test::ScriptedReply::streamedZip(bytes));
        },
        options);
    QTemporaryDir dir;
    bench.surfaces.savePath = [&dir](QWidget *, QString) -> QCoro::Task<std::optional<QString>> {
        co_return dir.filePath(QStringLiteral("docs.zip"));
    };
    for (auto _ : state) {
        BrowserWindow shown(bench.surfaces);
        shown.window.show();
        if (!QTest::qWaitForWindowExposed(&shown.window))
            throw std::runtime_error("the window was not shown");
        FileBrowserState &browser = shown.browser->state();
        shown.browser->setInputs(bench.inputs(QString()));
        pumpUntilOrThrow([&] { return browser.listing() && !browser.isLoading(); },
                         "the folder did not load", kBrowserTimeoutMs);
        const RemoteFileEntry docs = browser.listing()->entries.first();
        int redraws = 0;
        // Connected after the listing has loaded, so the load's own changes are not counted. What
        // is counted is `changed` signals, not paint events.
        QObject::connect(&browser, &FileBrowserState::changed, [&] { ++redraws; });
        UiGapMeter meter;
        meter.start();
        QCoro::Task<> archive = browser.download(docs);
        pumpUntilOrThrow([&] { return archive.isReady(); }, "the archive did not end",
                         kBrowserTimeoutMs);
        meter.stop();
        // The size must match to the byte, so a truncated archive cannot pass as a fast one.
        if (QFileInfo(dir.filePath(QStringLiteral("docs.zip"))).size() != bytes)
            throw std::runtime_error("the archive on disk has the wrong size");
        // Frees the gigabyte at once and makes the size check of another pass depend on a newly
        // written file.
        QFile::remove(dir.filePath(QStringLiteral("docs.zip")));
        state.counters["redraws"] = redraws;
        state.counters["longest_ms"] = meter.longestMs();
        state.counters["p99_ms"] = meter.percentileMs(0.99);
    }
}
BENCHMARK(BM_FileBrowserFolderArchive)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace orvo::bench

// QApplication, not QCoreApplication, because the benchmarks show widgets. The BENCHMARK lines
// have registered their functions during static initialization, before main runs.
int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
