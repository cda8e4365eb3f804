// Handing a verified 200 MB update to the host's updater on 127.0.0.1: App's relay serves it, our
// updater downloads it, checks its Ed25519 signature over the mapped file, unpacks it and swaps
// it in for the program's folder (removing the older ".previous" folder on the way), beside `cp`,
// `openssl pkeyutl -verify -rawin` and `unzip -q` of the same file in the same run; the
// allocator's in-use bytes during the hand-off; and the UI thread's gaps meanwhile.

#include "event_loop.h"
#include "qt_benchmark_main.h"
#include "ui_gap_meter.h"

#include "core/crypto.h"
#include "platform/host_channels.h"
#include "services/updates/client_update_installer.h"
#include "services/updates/client_update_service.h"
#include "services/updates/staged_client_update.h"
#include "updater/orvo_updater.h"
#include "updater_bridge.h"

#include "support/async.h"
#include "support/office_zip_writer.h"
#include "support/update_signing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>
#include <unistd.h>

#include <cstdint>

namespace orvo::bench {
namespace {

constexpr qint64 kMiB = 1024 * 1024;
const QString kVersion = QStringLiteral("2.0.0");
constexpr qint64 kBuild = 2;

// Program-like bytes: random 4-bit symbols, which deflate to about half their size as machine
// code does.
QByteArray programBytes(qint64 size, std::uint64_t seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (qint64 i = 0; i < size; i += 16) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        for (qint64 j = 0; j < 16 && i + j < size; ++j)
            bytes[i + j] = char(0x40 + ((state >> (4 * j)) & 0x0F));
    }
    return bytes;
}

test::ZipTestEntry deflatedEntry(const QByteArray &name, const QByteArray &data, bool executable)
{
    test::ZipTestEntry entry;
    entry.name = name;
    entry.rawData = test::rawDeflate(data, 1);
    entry.crc32 = test::zipCrc32(data);
    entry.uncompressedSize = std::uint64_t(data.size());
    entry.versionMadeBy = (3 << 8) | 20;
    entry.externalAttributes = (executable ? 0100755u : 0100644u) << 16;
    return entry;
}

// A release shaped like ours, about `unpackedMiB` * 0.52 MiB as a ZIP: the host program, the
// launcher, the App library, a folder of plug-ins and the package description.
QByteArray releaseArchive(qint64 unpackedMiB, const QString &archiveKey)
{
    test::ZipTestArchive zip;
    const qint64 plugins = 240;
    const qint64 pluginBytes = 512 * 1024;
    const qint64 hostBytes = 24 * kMiB;
    const qint64 libraryBytes =
        std::max<qint64>(kMiB, unpackedMiB * kMiB - plugins * pluginBytes - hostBytes - kMiB);
    zip.entries.push_back(deflatedEntry("OrvoHost", programBytes(hostBytes, 1), true));
    zip.entries.push_back(deflatedEntry("Orvo", programBytes(kMiB, 2), true));
    zip.entries.push_back(deflatedEntry("libOrvoApp.so", programBytes(libraryBytes, 3), false));
    for (qint64 i = 0; i < plugins; ++i) {
        zip.entries.push_back(deflatedEntry("plugins/plugin-" + QByteArray::number(i) + ".so",
                                            programBytes(pluginBytes, 10 + std::uint64_t(i)),
                                            false));
    }
    const QByteArray description =
        QStringLiteral("{\n  \"version\": \"%1\",\n  \"build\": \"%2\",\n"
                       "  \"update_archive_public_key\": \"%3\"\n}\n")
            .arg(kVersion)
            .arg(kBuild)
            .arg(archiveKey)
            .toUtf8();
    zip.entries.push_back(deflatedEntry("package-info.json", description, false));
    return test::writeZip(zip);
}

std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    // Large blocks are mapped on their own and counted apart from the arenas.
    return info.uordblks + info.hblkhd;
}

double runMs(const QString &script, const QStringList &arguments)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("sh"), QStringList{QStringLiteral("-c"), script} + arguments);
    process.waitForFinished(-1);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        std::fprintf(stderr, "baseline failed: %s\n", qPrintable(script));
    return ms;
}

// The archive on disk with what the baseline tools and the updater need beside it.
struct Release {
    QTemporaryDir root;
    test::UpdateSigningKey key = test::UpdateSigningKey::generate();
    QString archive = root.filePath(QStringLiteral("orvo-2.0.0-linux.zip"));
    QString publicPem = root.filePath(QStringLiteral("archive-key.pub.pem"));
    QString signatureFile = root.filePath(QStringLiteral("archive.sig"));
    ClientUpdateArtifact artifact;
    std::shared_ptr<ClientUpdateRelease> release = std::make_shared<ClientUpdateRelease>();

    explicit Release(qint64 unpackedMiB)
    {
        QByteArray bytes = releaseArchive(unpackedMiB, key.publicKeyBase64());
        const QByteArray signature = key.sign(bytes);
        artifact.platform = ClientUpdatePlatform::linux;
        artifact.architecture = currentClientArchitecture();
        artifact.filename = QFileInfo(archive).fileName();
        artifact.size = bytes.size();
        artifact.sha256 = crypto::sha256Hex(bytes);
        artifact.edSignature = QString::fromLatin1(signature.toBase64());
        writeFile(archive, bytes);
        writeFile(signatureFile, signature);
        bytes = {};
        const QString privatePem = root.filePath(QStringLiteral("archive-key.pem"));
        key.writePrivateKeyPem(privatePem);
        runMs(QStringLiteral("openssl pkey -in \"$0\" -pubout -out \"$1\""),
              {privatePem, publicPem});
        release->releaseId = QStringLiteral("rel-2.0.0");
        release->version = kVersion;
        release->build = kBuild;
        release->publishedAt = *Instant::parseIso8601(u"2026-12-14T09:30:00Z");
        release->notes = QStringLiteral("Faster start.");
    }
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
};

// The three tools one after the other on the same file, each file they write made durable as
// the updater makes its unpacked files.
struct Baseline {
    double cpMs = 0;
    double verifyMs = 0;
    double unzipMs = 0;
    double totalMs() const { return cpMs + verifyMs + unzipMs; }
};

Baseline runBaseline(const Release &release, const QString &work)
{
    const QString copy = QDir(work).filePath(QStringLiteral("copy.zip"));
    const QString unpacked = QDir(work).filePath(QStringLiteral("unzipped"));
    Baseline baseline;
    baseline.cpMs = runMs(QStringLiteral("cp \"$0\" \"$1\""), {release.archive, copy});
    baseline.verifyMs = runMs(
        QStringLiteral("openssl pkeyutl -verify -pubin -inkey \"$1\" -rawin -in \"$0\" "
                       "-sigfile \"$2\" >/dev/null"),
        {copy, release.publicPem, release.signatureFile});
    baseline.unzipMs = runMs(QStringLiteral("unzip -q \"$0\" -d \"$1\" && "
                                            "find \"$1\" -type f -exec sync {} +"),
                             {copy, unpacked});
    runMs(QStringLiteral("rm -rf \"$0\" \"$1\""), {copy, unpacked});
    return baseline;
}

// The App side (installer and relay) and the host side (bridge and our updater) in one process
// on one UI thread, as in Orvo; the program's folder, with the ".previous" that an earlier update
// left, in a temporary directory; the restart recorded instead of done.
struct HandOff {
    const Release &release;
    QTemporaryDir root;
    QString program = root.filePath(QStringLiteral("orvo"));
    HostMessenger messenger;
    QStringList restarts;
    std::unique_ptr<host::OrvoUpdaterBridge> bridge;
    ClientUpdateInstaller installer{QStringLiteral("linux"), QStringLiteral("dev.orvo/updater"),
                                    [](int count) { return crypto::secureRandomBytes(count); },
                                    &messenger};

    explicit HandOff(const Release &made) : release(made)
    {
        // Both folders as large as the release unpacked, so that the swap drops a full one.
        for (const QString &folder : {program, program + QStringLiteral(".previous")}) {
            runMs(QStringLiteral("mkdir -p \"$1\" && unzip -q \"$0\" -d \"$1\" && sync"),
                  {release.archive, folder});
        }
        const PackageInfo installed{QStringLiteral("1.0.0"), QStringLiteral("1"), {},
                                    release.key.publicKeyBase64()};
        bridge = std::make_unique<host::OrvoUpdaterBridge>(
            messenger,
            [this, installed](host::UpdateFrameworkDelegate &delegate) {
                host::updater::OrvoUpdaterEnvironment environment;
                environment.programDirectory = program;
                environment.programPath = QDir(program).filePath(QStringLiteral("OrvoHost"));
                environment.installed = [installed] { return installed; };
                environment.isWritable = [](const QString &) { return true; };
                environment.restart = [this](const QString &path) { restarts << path; };
                return std::make_unique<host::updater::OrvoUpdater>(delegate,
                                                                    std::move(environment));
            },
            [installed] { return installed; }, [] { return true; });
    }

    // The verified archive in a staging folder of its own, as the download leaves it: a hard
    // link to the release, which the installer's clean-up removes.
    std::shared_ptr<StagedClientUpdate> staged()
    {
        const QString folder = root.filePath(QStringLiteral("staged"));
        QDir().mkpath(folder);
        const QString file = QDir(folder).filePath(release.artifact.filename);
        QFile::remove(file);
        ::link(QFile::encodeName(release.archive).constData(),
               QFile::encodeName(file).constData());
        return std::make_shared<StagedClientUpdate>(StagedClientUpdate::Parts{
            release.release, release.artifact, file, folder, [] {}, [] {}});
    }
};

// Presses "Install and Restart" as soon as the updater offers the update.
class OfferAccepter : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->objectName() == u"updater-offer") {
            QPointer<QObject> offer = watched;
            QTimer::singleShot(0, this, [offer] {
                if (auto *install = offer ? offer->findChild<QAbstractButton *>(
                                                QStringLiteral("updater-install"))
                                          : nullptr)
                    install->click();
            });
        }
        return false;
    }
};

const char *stepOf(const QString &event)
{
    if (event == u"updateAvailable")
        return "download";
    if (event == u"downloaded")
        return "verify and unpack";
    if (event == u"installing")
        return "swap";
    return "after the cycle";
}

void BM_HandOffArchive(benchmark::State &state)
{
    // About 0.52 of the unpacked size: a 200 MB archive from 385 MiB of program files.
    const Release release(state.range(0));
    HandOff handOff(release);
    OfferAccepter accepter;
    qApp->installEventFilter(&accepter);
    // Orvo's own window is on screen while it updates, so the widget stack (styles, fonts, text
    // editing) is already running when the offer window is made; without it the first window of
    // the process pays for that start in the middle of the hand-off.
    QMainWindow window;
    window.setCentralWidget(new QPlainTextEdit(QStringLiteral("Message Nova"), &window));
    window.resize(800, 600);
    window.show();
    pumpFor(200);
    for (auto _ : state) {
        const Baseline baseline = runBaseline(release, handOff.root.path());
        runMs(QStringLiteral("sync"), {});
        handOff.restarts.clear();
        const std::shared_ptr<StagedClientUpdate> update = handOff.staged();

        malloc_trim(0);
        const std::size_t before = heapInUse();
        std::size_t peak = before;
        QTimer heapSampler;
        QObject::connect(&heapSampler, &QTimer::timeout,
                         [&peak] { peak = std::max(peak, heapInUse()); });
        heapSampler.start(5);
        UiGapMeter meter;
        meter.start();
        QElapsedTimer timer;
        timer.start();
        const ClientUpdateInstallResult result = test::await(
            handOff.installer.install(update, [&meter](const QString &event) {
                meter.enter(stepOf(event));
            }));
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        meter.stop();
        heapSampler.stop();
        peak = std::max(peak, heapInUse());

        const double mib = double(release.artifact.size) / double(kMiB);
        state.counters["archive_MiB"] = mib;
        state.counters["ours_MiB_per_s"] = mib / (ms / 1000);
        state.counters["tools_MiB_per_s"] = mib / (baseline.totalMs() / 1000);
        state.counters["throughput_ratio"] = baseline.totalMs() / ms;
        state.counters["cp_s"] = baseline.cpMs / 1000;
        state.counters["verify_s"] = baseline.verifyMs / 1000;
        state.counters["unzip_s"] = baseline.unzipMs / 1000;
        state.counters["heap_peak_growth_MiB"] = double(peak - before) / double(kMiB);
        state.counters["longest_stall_ms"] = meter.longestMs();
        state.counters["p99_gap_ms"] = meter.percentileMs(0.99);
        state.counters["installed"] =
            result.status == u"installing" && handOff.restarts.size() == 1 ? 1 : 0;
        if (result.status != u"installing")
            std::fprintf(stderr, "hand-off ended %s: %s\n", qPrintable(result.status),
                         qPrintable(result.sentence.value_or(QString())));
    }
    qApp->removeEventFilter(&accepter);
}
BENCHMARK(BM_HandOffArchive)->Arg(385)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace orvo::bench

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
