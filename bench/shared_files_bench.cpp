// The computer file service's folder archive and the shared files page.
//
// BM_FolderZipDownload/<bytes>/<cap>: one folder archive of 100 MB, of 629,145,600 bytes (the real
// cap) and of 1 GiB (cap raised through the service's limits) streamed by the tests' HTTPS fake on
// 127.0.0.1 (answering from a thread of its own) through downloadFolderZip to a temporary
// directory, beside `curl --cacert` fetching the same URL to the same directory. Reported: both
// throughputs and their ratio (goal >= 0.8), the growth of the process's peak resident memory
// during our download (goal: flat, a few MB apart between 100 MB and 1 GiB), and the UI thread's
// longest event-loop gap and 99th percentile meanwhile (goals <= 16 ms and <= 4 ms).
//
// BM_SharedFilesPageFeed: the page shown in a window, fed 100 pages of 100 attachments, then a
// search typed key by key over the 10,000. Reported: the UI thread's CPU time per page and per
// keystroke (each with the loop's idle time over the same slice taken off) beside the gateway's
// plain reading of the same page replies, and the longest gap and p99 over the whole run.

#include "core/cancellation.h"
#include "core/json.h"
#include "models/chat_records.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/account_files/account_files.h"
#include "services/files/http_computer_file_service.h"
#include "ui/design/theme.h"
#include "ui/files/shared_files_page.h"

#include "control_plane_thread.h"
#include "event_loop.h"
#include "large_account.h"
#include "qt_benchmark_main.h"
#include "support/shared_files_fakes.h"
#include "support/test_bots.h"
#include "ui_gap_meter.h"

#include <QCoro/QCoroTask>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <stdexcept>

namespace orvo::bench {
namespace {

// Ten minutes, in milliseconds: the limit for each pumped wait and for curl's run. It bounds a
// hang and is no speed goal.
constexpr int kFilesTimeoutMs = 600'000;
const QString kFilesToken = QStringLiteral("files-bench-token");

// --- the folder archive --------------------------------------------------------------------------

// A figure of /proc/self/status in MiB ("VmHWM", "VmRSS").
double statusMiB(const char *field)
{
    // Reads 0 when the file can't be opened or the field is absent, so a figure of 0 means "not
    // known".
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The colon makes the match cover the whole field name. A line "VmHWM:  204800 kB" is cut to
    // "204800 kB", its first word is taken, and 204800 / 1024 gives 200 MiB.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Starts the peak resident memory afresh from the resident memory of now.
void resetPeakMemory()
{
    // Without this reset VmHWM would still hold the peak of an earlier, larger run, and the growth
    // measured for the next archive would be wrong.
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (!refs.open(QIODevice::WriteOnly) || refs.write("5") != 1)
        throw std::runtime_error("cannot reset the peak resident memory");
}

// Turns the end of a download into two plain variables that a pumping loop can poll. The task is
// taken by value, so this coroutine's frame keeps it alive; `failure` and `done` are written when
// it ends and must still exist then. `failure` is set before `done`, so whoever sees `done` can
// rely on it.
QCoro::Task<> settleDownload(QCoro::Task<> task, std::exception_ptr *failure, bool *done)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *failure = std::current_exception();
    }
    *done = true;
}

void BM_FolderZipDownload(benchmark::State &state)
{
    const qint64 bytes = state.range(0);
    const bool raisedCap = state.range(1) != 0;
    ControlPlaneThread server([bytes](test::FakeControlPlane &fake) {
        fake.reply("GET", "/v1/computers/ada/files/download",
                   test::ScriptedReply::streamedZip(bytes));
    });
    const ControlPlaneSettings settings = server.settings();
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/shared-files-bench-XXXXXX"));
    // curl takes its trusted certificate as a file, so the one our client gets through the
    // settings is written out for it.
    const QString caFile = dir.filePath(QStringLiteral("ca.pem"));
    {
        QFile ca(caFile);
        if (!ca.open(QIODevice::WriteOnly) || ca.write(settings.trustedCaPem.toUtf8()) < 0)
            throw std::runtime_error("cannot write the CA file");
    }
    FileServiceOptions options;
    // The first two sizes run under the service's default limit. Only the 1 GiB run raises it, to
    // exactly the archive's size.
    if (raisedCap)
        options.limits.folderZipBytes = bytes;
    HttpComputerFileService files(kFilesToken, settings, options);
    // Names the same folder as `scope=workspace&path=docs` in curl's URL below, so both sides ask
    // for the same archive.
    const RemoteFileEntry folder{QStringLiteral("docs"), QStringLiteral("docs"),
                                 QStringLiteral("directory"), 0, std::nullopt};
    const QString ours = dir.filePath(QStringLiteral("ours.zip"));
    const QString theirs = dir.filePath(QStringLiteral("curl.zip"));

    for (auto _ : state) {
        // Read before the peak is reset: the growth is the later VmHWM less this figure, so memory
        // already in use is not charged to the download.
        const double residentBefore = statusMiB("VmRSS");
        resetPeakMemory();
        UiGapMeter meter;
        meter.start();
        QElapsedTimer wall;
        wall.start();
        std::exception_ptr failure;
        bool done = false;
        // The returned task is dropped on purpose; the coroutine runs on and reports through
        // `failure` and `done`.
        settleDownload(files.downloadFolderZip(QStringLiteral("ada"), FileScope::workspace, folder,
                                               ours, nullptr,
                                               [](std::int64_t, std::optional<std::int64_t>) {}),
                       &failure, &done);
        // The loop is pumped rather than blocked because the download advances through this
        // thread's events, and the gap meter measures that same loop.
        pumpUntilOrThrow([&] { return done; }, "the folder download did not end", kFilesTimeoutMs);
        const double oursSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        meter.stop();
        // Taken before curl starts. curl is a process of its own, so its memory would not show in
        // /proc/self anyway.
        const double peakGrowth = statusMiB("VmHWM") - residentBefore;
        if (failure)
            std::rethrow_exception(failure);
        // A short archive would look like a fast one, so the size is checked before any throughput
        // is reported.
        if (QFileInfo(ours).size() != bytes)
            throw std::runtime_error("the archive on disk has the wrong size");
        // Removed before curl runs, so the directory never holds both archives at once, up to 1
        // GiB each.
        QFile::remove(ours);

        QProcess curl;
        wall.restart();
        // The stopwatch already runs, so curl's time includes its process start and TLS handshake.
        // `--fail` turns an HTTP error into a non-zero exit code, which the check below needs;
        // `-sS` hides the progress but keeps the error text.
        curl.start(
            QStringLiteral("curl"),
            {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--cacert"), caFile,
             QStringLiteral("-H"), QStringLiteral("Authorization: Bearer ") + kFilesToken,
             QStringLiteral("-H"), QStringLiteral("Accept-Encoding: identity"),
             QStringLiteral("-o"), theirs,
             settings.baseUrl +
                 QStringLiteral("/v1/computers/ada/files/download?scope=workspace&path=docs")});
        // This blocks the UI thread, which is fine here: the fake answers from its own thread and
        // the gap meter has stopped.
        if (!curl.waitForFinished(kFilesTimeoutMs) || curl.exitCode() != 0)
            throw std::runtime_error("curl failed: " + curl.readAllStandardError().toStdString());
        const double curlSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        if (QFileInfo(theirs).size() != bytes)
            throw std::runtime_error("curl's file has the wrong size");
        QFile::remove(theirs);

        const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
        state.counters["ours_MiB_per_s"] = mib / oursSeconds;
        state.counters["curl_MiB_per_s"] = mib / curlSeconds;
        // Both sides moved the same bytes, so the throughput ratio is the inverse ratio of the
        // times: 5 s for ours against curl's 4 s gives 0.8.
        state.counters["ours_to_curl"] = curlSeconds / oursSeconds;
        state.counters["peak_rss_growth_MiB"] = peakGrowth;
        state.counters["longest_ms"] = meter.longestMs();
        state.counters["p99_ms"] = meter.percentileMs(0.99);
    }
}
// One iteration for each size, since the counters are overwritten on each pass. Real time is used
// because much of the work happens in other threads and in curl's process.
BENCHMARK(BM_FolderZipDownload)
    ->Args({100LL << 20, 0})
    ->Args({629'145'600LL, 0})
    ->Args({1LL << 30, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// --- the page ------------------------------------------------------------------------------------

constexpr int kPages = 100;
constexpr int kPageSize = 100;
// The idle baseline and each measured step must pump for this same slice, or subtracting one from
// the other means nothing.
constexpr int kIdleSliceMs = 16;
const char *const kSharedFileKinds[] = {"pdf", "docx", "xlsx", "csv", "png", "md"};
const char *const kSharedFileWords[] = {"Quarterly report", "Meeting notes", "Budget",
                                        "Customer list",    "Screenshot",    "Plan"};
const char *const kSharedFileBots[] = {"nova", "atlas", "juniper"};

// Builds file `n` from its number alone, so each run sees the same data. For 9900, the kind is
// 9900 % 6 = 0 and the word (9900 / 6) % 6 = 0, giving "Quarterly report 9900.pdf", a name
// containing the text typed into the search later. Each higher number is a minute older, so the
// listing runs newest first.
Json attachmentJson(int n)
{
    const int kind = n % 6;
    const std::string name = std::string(kSharedFileWords[(n / 6) % 6]) + " " + std::to_string(n) +
                             "." + kSharedFileKinds[kind];
    return Json{{"id", QStringLiteral("00000000-0000-4000-8000-%1")
                           .arg(n, 12, 10, QLatin1Char('0'))
                           .toStdString()},
                {"bot_id", kSharedFileBots[n % 3]},
                {"filename", name},
                {"size_bytes", 1000 + (n * 7919) % 9'000'000},
                {"sha256", std::string(64, "0123456789abcdef"[n % 16])},
                {"created_at", 1'772'446'500.0 - n * 60.0},
                {"direction", n % 2 == 0 ? "incoming" : "outgoing"}};
}

// The server's replies of the 100 pages, as the attachment listing sends them.
QList<QByteArray> pageReplies()
{
    // Each reply names the next page, "page-1" after the first, and the hundredth carries a null
    // cursor, which ends the listing.
    QList<QByteArray> replies;
    for (int p = 0; p < kPages; ++p) {
        Json list = Json::array();
        for (int i = 0; i < kPageSize; ++i)
            list.push_back(attachmentJson(p * kPageSize + i));
        replies.append(json::dumpCompact(
            Json{{"attachments", std::move(list)},
                 {"next_cursor",
                  p + 1 < kPages ? Json("page-" + std::to_string(p + 1)) : Json(nullptr)}}));
    }
    return replies;
}

// The gateway's reading of one listing reply, as AccountAttachmentsApi does it.
AccountAttachmentPage readPage(const QByteArray &reply)
{
    const std::optional<Json> parsed = json::parseObject(reply);
    if (!parsed)
        throw std::runtime_error("a page reply is not JSON");
    AccountAttachmentPage page;
    for (const Json &entry : json::member(*parsed, "attachments"))
        page.attachments.append(AccountAttachment::fromJson(entry));
    if (const auto next = json::stringOrNone(json::member(*parsed, "next_cursor")))
        page.nextCursor = *next;
    return page;
}

// Stands in for the network: no cursor means page 0, and "page-37" loses its five-character prefix
// to give 37. It returns a copy and never suspends, so neither waiting nor JSON parsing enters the
// page's figures. `pages` must outlive the task.
QCoro::Task<AccountAttachmentPage> servePage(const QList<AccountAttachmentPage> *pages,
                                             std::optional<QString> cursor)
{
    const int index = cursor ? cursor->mid(5).toInt() : 0;
    co_return AccountAttachmentPage(pages->at(index));
}

// The UI thread's CPU time of `step` and the loop's events for one slice after it.
double stepCpuMs(const std::function<void()> &step)
{
    // CPU time leaves out the time spent asleep in the loop. The slice after the step catches
    // layout and painting that the step only queued.
    const double start = threadCpuMs();
    step();
    pumpFor(kIdleSliceMs);
    return threadCpuMs() - start;
}

void BM_SharedFilesPageFeed(benchmark::State &state)
{
    // The replies are kept after parsing, because the same bytes are read again below to time the
    // gateway's share.
    const QList<QByteArray> replies = pageReplies();
    QList<AccountAttachmentPage> pages;
    for (const QByteArray &reply : replies)
        pages.append(readPage(reply));

    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    for (auto _ : state) {
        test::FakeAttachmentCallbacks callbacks;
        test::FakeSharedFilesSurfaces surfaces;
        SharedFilesPageInputs inputs =
            callbacks.inputs({test::namedBot("nova", "Nova"), test::namedBot("atlas", "Atlas"),
                              test::namedBot("juniper", "Juniper")});
        inputs.listAttachments = [&pages](int, std::optional<QString> cursor,
                                          std::optional<QString>) {
            return servePage(&pages, std::move(cursor));
        };
        // Declared after the callbacks and surfaces, so the window, and the page it owns, is
        // destroyed before them.
        QWidget window;
        window.resize(1280, 800);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *page = new SharedFilesPage(surfaces.surfaces(), &window);
        layout->addWidget(page);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            throw std::runtime_error("the window was not shown");
        // Lets the work of first showing the window settle, so it does not inflate the idle
        // figure.
        pumpFor(200);
        const double idleMs = stepCpuMs([] {});

        UiGapMeter meter;
        meter.start();
        double feedMs = stepCpuMs([&] {
            page->setInputs(inputs);
            pumpUntilOrThrow(
                [&] { return !page->isLoading() && !page->loadedAttachments().isEmpty(); },
                "the first page did not load", kFilesTimeoutMs);
        });
        // Starts at 1 because `setInputs` loaded page 0. Each load is awaited before the next, as
        // its cursor comes from the reply before.
        for (int p = 1; p < kPages; ++p) {
            feedMs += stepCpuMs([&] {
                QCoro::Task<> more = page->loadMore();
                pumpUntilOrThrow([&] { return more.isReady(); }, "a page did not load",
                                 kFilesTimeoutMs);
            });
        }
        if (page->loadedAttachments().size() != kPages * kPageSize)
            throw std::runtime_error("the page did not take all 10,000 files");

        auto *search = page->findChild<QLineEdit *>(QStringLiteral("account-files-search"));
        if (!search)
            throw std::runtime_error("the page has no search field");
        search->setFocus();
        const QString typed = QStringLiteral("report 99");
        double typingMs = 0;
        // One step for each key, so every keystroke gets its own slice for the filtering and
        // repaint it causes.
        for (const QChar c : typed)
            typingMs += stepCpuMs([&] { QTest::keyClicks(search, QString(c)); });
        meter.stop();
        const qsizetype matches = page->visibleAttachments().size();

        const double parseStart = threadCpuMs();
        qsizetype parsed = 0;
        for (const QByteArray &reply : replies)
            parsed += readPage(reply).attachments.size();
        const double parseMs = (threadCpuMs() - parseStart) / kPages;
        benchmark::DoNotOptimize(parsed);

        // `feedMs` holds 100 slices, each with one idle share, so the mean is taken first and one
        // share removed: 300 ms fed with 0.5 ms idle gives 2.5 ms a page. The keystroke figure
        // does the same over its nine keys.
        const double perPage = feedMs / kPages - idleMs;
        state.counters["ui_ms_per_page"] = perPage;
        state.counters["parse_ms_per_page"] = parseMs;
        state.counters["page_to_parse"] = perPage / parseMs;
        state.counters["ui_ms_per_keystroke"] = typingMs / typed.size() - idleMs;
        state.counters["idle_slice_ms"] = idleMs;
        state.counters["matches"] = static_cast<double>(matches);
        state.counters["longest_ms"] = meter.longestMs();
        state.counters["p99_ms"] = meter.percentileMs(0.99);
    }
}
BENCHMARK(BM_SharedFilesPageFeed)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace orvo::bench

// The benchmarks register themselves before `main` runs. QApplication is needed, since the page is
// made of widgets.
int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
