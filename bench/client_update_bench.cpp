// Verifying and staging a client update archive from the tests' HTTPS fake control plane on
// 127.0.0.1 (on its own thread), beside `sha256sum` plus `cp` of the same file, measured in the
// same run; the allocator's in-use bytes at 20 MB and at 200 MB; and the UI thread's gaps while
// the update dialog downloads.

#include "control_plane_thread.h"
#include "qt_benchmark_main.h"
#include "ui_gap_meter.h"

#include "core/crypto.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "services/updates/client_update_service.h"
#include "ui/home/updates/client_update_dialog.h"

#include "support/async.h"
#include "support/update_signing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <malloc.h>

namespace orvo::bench {
namespace {

// Serves a made-up signed release from a local server thread and times how the update service
// downloads and verifies it, once directly and once through the dialog. The release's bytes are a
// pure function of their offset, so the file on disk, its SHA-256 and the streamed reply agree
// without sharing a buffer. The file is written and the server set up before the measured loop,
// and each pass then builds a fresh service over the same release and cache directory. Results are
// reported through counters, which each pass overwrites, so the last pass is what they show.
constexpr qint64 kMiB = 1024 * 1024;

// The archive's bytes at `offset`: a cheap pattern, so that the server holds none of it.
QByteArray archiveBytes(qint64 offset, qint64 count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // Each byte depends only on its absolute position, so any split into pieces gives the same
    // content. Position 0 gives 0; position 1 gives 2654435761 >> 13 = 324027, whose low byte is
    // 187.
    for (qint64 i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(((offset + i) * 2654435761u) >> 13);
    return bytes;
}

struct ArchiveFile {
    QString path;
    QString sha256;
};

ArchiveFile writeArchive(const QTemporaryDir &dir, qint64 size)
{
    ArchiveFile made{dir.filePath(QStringLiteral("archive-%1.zip").arg(size)), {}};
    QFile file(made.path);
    file.open(QIODevice::WriteOnly);
    crypto::Sha256Stream hash;
    // Hashing while writing keeps one 4 MiB piece in memory at a time. A 20 MiB archive takes five
    // pieces; the min shortens the last one when the size is not a multiple of 4 MiB.
    for (qint64 offset = 0; offset < size; offset += 4 * kMiB) {
        const QByteArray piece = archiveBytes(offset, std::min<qint64>(4 * kMiB, size - offset));
        hash.add(piece.constData(), piece.size());
        file.write(piece);
    }
    made.sha256 = QString::fromLatin1(hash.finish().toHex());
    return made;
}

// A feed and archive route for one release of `size` bytes.
struct Release {
    test::UpdateSigningKey key = test::UpdateSigningKey::generate();
    ArchiveFile archive;
    qint64 size = 0;

    void install(test::FakeControlPlane &server) const
    {
        // The record carries the size and hash of the file on disk, and the envelope is signed
        // with this release's key, whose public half serviceConfig passes to the client.
        nlohmann::json record = test::releaseRecord(QStringLiteral("2.0.0"), 2);
        record["artifacts"].push_back(test::releaseArtifact(
            "linux", clientUpdateArchitectureName(currentClientArchitecture()).toUtf8().constData(),
            QStringLiteral("orvo.zip"), size, archive.sha256));
        server.reply("GET", "/v1/updates/latest",
                     test::ScriptedReply::json(
                         200, test::signedEnvelope(key, test::canonicalRecordBytes(record))));
        test::ScriptedReply reply;
        // Made on demand by the function that filled the disk file, so the hash in the record also
        // holds for what is sent.
        reply.streamed = [](qint64 offset, qint64 most) { return archiveBytes(offset, most); };
        reply.streamedBytes = size;
        server.reply("GET", "/v1/updates/artifacts/rel-2.0.0/orvo.zip", reply);
    }
};

// A release of `size` bytes written to disk and served from the server's own thread.
struct Served {
    explicit Served(qint64 size) : release(makeRelease(dir, size)) {}
    static Release makeRelease(const QTemporaryDir &dir, qint64 size)
    {
        Release made;
        made.size = size;
        made.archive = writeArchive(dir, size);
        return made;
    }
    // The order of these members matters: makeRelease writes into dir, so dir comes before
    // release, and the server's callback reads release, so the server comes last. Destruction runs
    // the other way, with the server going first.
    QTemporaryDir dir;
    QTemporaryDir caches;
    Release release;
    ControlPlaneThread server{[this](test::FakeControlPlane &fake) { release.install(fake); }};
};

ClientUpdateServiceConfig serviceConfig(const ControlPlaneThread &server, const Release &release,
                                        const QTemporaryDir &caches,
                                        std::shared_ptr<SessionRequestRegistry> registry,
                                        std::shared_ptr<const void> identity)
{
    ClientUpdateServiceConfig config;
    config.platform = ClientUpdatePlatform::linux;
    config.architecture = currentClientArchitecture();
    config.accessToken = QStringLiteral("bench-token");
    // The client reports build 1 against the release's build 2, so there is a newer version to
    // offer.
    config.build = 1;
    config.version = QStringLiteral("1.0.0");
    // The lambda shares ownership of the identity and returns the same pointer on each call.
    config.sessionIdentity = [identity] { return identity; };
    config.registry = std::move(registry);
    config.settings = server.settings();
    config.publicKey = release.key.publicKeyBase64();
    // Only the path is copied; the directory itself belongs to the caller's QTemporaryDir, which
    // must outlive the service.
    config.cacheDirectory = [path = caches.path()] { return path; };
    return config;
}

std::size_t heapInUse()
{
    return mallinfo2().uordblks;
}

double sha256sumAndCpMs(const QString &path, const QString &copy)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    // With sh -c, the arguments after the script start at $0, so $0 is the archive and $1 the
    // copy. The sync puts writing the copy to disk inside the measured time, as is the start of
    // the shell.
    process.start(QStringLiteral("sh"),
                  {QStringLiteral("-c"), QStringLiteral("sha256sum \"$0\" >/dev/null && cp \"$0\" \"$1\" && sync \"$1\""),
                   path, copy});
    process.waitForFinished(-1);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    // Removed after the time is taken, so the deletion is not counted and the next pass copies to
    // a new file.
    QFile::remove(copy);
    return ms;
}

// One verified download: its wall time and the allocator's growth, at its peak and after.
struct Staged {
    double ms = 0;
    double peakGrowthMiB = 0;
};

Staged stageOnce(const ControlPlaneThread &server, const Release &release,
                 const QTemporaryDir &caches)
{
    auto registry = std::make_shared<SessionRequestRegistry>();
    auto identity = std::make_shared<int>(0);
    const auto service =
        createClientUpdateService(serviceConfig(server, release, caches, registry, identity));
    // The check runs before the timer starts, so only the download and its verification are
    // measured.
    const ClientUpdateCheck check =
        test::await(service->checkForUpdates(ClientUpdateCancellation()));
    malloc_trim(0);
    const std::size_t before = heapInUse();
    // Starting at the level before the download keeps the unsigned subtraction below from
    // wrapping, even if no progress call arrives. The heap is sampled only in progress calls, so a
    // peak between two of them is not seen.
    std::size_t peak = before;
    QElapsedTimer timer;
    timer.start();
    const auto staged = test::await(service->downloadUpdate(
        check, ClientUpdateCancellation(),
        [&](const ClientUpdateProgress &) { peak = std::max(peak, heapInUse()); }));
    Staged result;
    result.ms = double(timer.nsecsElapsed()) / 1e6;
    result.peakGrowthMiB = double(peak - before) / double(kMiB);
    // Awaited before the service closes, so the next pass does not begin with this one's staged
    // files.
    test::await(staged->deleteFiles());
    service->close();
    return result;
}

void BM_VerifyAndStageArchive(benchmark::State &state)
{
    const qint64 size = state.range(0) * kMiB;
    Served served(size);
    const ControlPlaneThread &server = served.server;
    const Release &release = served.release;
    const QTemporaryDir &dir = served.dir;
    const QTemporaryDir &caches = served.caches;
    for (auto _ : state) {
        const double baselineMs =
            sha256sumAndCpMs(release.archive.path, dir.filePath(QStringLiteral("copy.zip")));
        const Staged ours = stageOnce(server, release, caches);
        const double mb = double(size) / double(kMiB);
        state.counters["ours_MiB_per_s"] = mb / (ours.ms / 1000);
        state.counters["sha256sum_cp_MiB_per_s"] = mb / (baselineMs / 1000);
        // Above 1 means the service was faster than the tools: 300 ms for them and 400 ms for the
        // service give 0.75.
        state.counters["throughput_ratio"] = baselineMs / ours.ms;
        state.counters["heap_peak_growth_MiB"] = ours.peakGrowthMiB;
    }
}
BENCHMARK(BM_VerifyAndStageArchive)
    ->Arg(20)
    ->Arg(200)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_DialogDownloadUiGaps(benchmark::State &state)
{
    const qint64 size = state.range(0) * kMiB;
    Served served(size);
    const ControlPlaneThread &server = served.server;
    const Release &release = served.release;
    const QTemporaryDir &caches = served.caches;
    for (auto _ : state) {
        auto registry = std::make_shared<SessionRequestRegistry>();
        auto identity = std::make_shared<int>(0);
        ClientUpdateDialogInputs inputs;
        inputs.packageInfo = [] {
            return PackageInfo{QStringLiteral("1.0.0"), QStringLiteral("1"), {}, {}};
        };
        // The factory captures the registry and identity by reference; both are declared before
        // the dialog and so outlive it.
        inputs.createService = [&](PackageInfo) {
            return std::shared_ptr<ClientUpdateService>(createClientUpdateService(
                serviceConfig(server, release, caches, registry, identity)));
        };
        ClientUpdateDialog dialog(inputs);
        dialog.show();
        test::await(dialog.initialize());
        // Started once the dialog has initialized, so the gaps cover the download and not the
        // first show or the update check.
        UiGapMeter meter;
        meter.start();
        QElapsedTimer timer;
        timer.start();
        dialog.findChild<QPushButton *>(QStringLiteral("client-update-download"))->click();
        // The wait relies on the click having entered the downloading phase before it returns.
        test::processEventsUntil(
            [&] { return dialog.phase() != ClientUpdateDialog::Phase::downloading; }, 600'000);
        meter.stop();
        state.counters["download_s"] = double(timer.nsecsElapsed()) / 1e9;
        state.counters["longest_stall_ms"] = meter.longestMs();
        state.counters["p99_gap_ms"] = meter.percentileMs(0.99);
        // A download that fails or outlasts the wait reports 0 here, so the timings count only
        // beside a 1.
        state.counters["verified"] = dialog.phase() == ClientUpdateDialog::Phase::ready ? 1 : 0;
    }
}
BENCHMARK(BM_DialogDownloadUiGaps)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace orvo::bench

int main(int argc, char **argv)
{
    // A QApplication is needed because the dialog benchmark shows widgets.
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
