// The account store at 100,000 messages: how long opening takes and the longest stall of the UI
// thread meanwhile; how long one message change takes to reach the disk (AppStore::upsertMessage
// with its atomic replacement of "orvo.json": encode, write, fsync, rename) and how much UI-thread
// time it costs; and a burst of 500 changes as a streamed reply asks for them. Baselines of the
// same run: a plain parse of the same text (also on a worker under the stall meter, for what the
// machine alone does to the UI thread meanwhile), a plain sequential write+fsync of a file of the
// same size, the same atomic replacement of a small file (the fixed UI-thread cost of its steps),
// and the stall meter over an idle event loop. UI-thread time is given twice: the thread's CPU
// clock and the wall time between the loop's wake-ups and its next wait. Signing out drops a
// store of 100,000 messages; BM_DropLargeStore times what that leaves to the UI thread.

#include "models/chat_records.h"
#include "models/orvo_data.h"
#include "models/server_identity.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "platform/worker_pool.h"
#include "qt_benchmark_main.h"
#include "services/store/account_data_changes.h"
#include "services/store/app_store.h"
#include "services/store/atomic_file.h"

#include "large_account.h"

#include "core/json.h"

#include <QCoro/QCoroTask>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using namespace orvo;

using namespace orvo::bench;

// The wall time the UI thread spends between waking up and going back to wait for events: a
// second measure beside its CPU clock, which on a virtual machine also counts the kernel's time
// inside every wake-up.
class UiBusyMeter {
public:
    UiBusyMeter()
    {
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        m_connections.append(
            QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] { wake(); }));
        m_connections.append(QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock,
                                              [this] { block(); }));
        wake();
    }
    ~UiBusyMeter()
    {
        for (const QMetaObject::Connection &connection : m_connections)
            QObject::disconnect(connection);
    }
    UiBusyMeter(const UiBusyMeter &) = delete;
    UiBusyMeter &operator=(const UiBusyMeter &) = delete;

    double busyMs()
    {
        block();
        wake();
        return m_busyMs;
    }

private:
    using Clock = std::chrono::steady_clock;
    void wake()
    {
        if (!m_awake)
            m_since = Clock::now();
        m_awake = true;
    }
    void block()
    {
        if (m_awake)
            m_busyMs += std::chrono::duration<double, std::milli>(Clock::now() - m_since).count();
        m_awake = false;
    }
    QList<QMetaObject::Connection> m_connections;
    Clock::time_point m_since;
    bool m_awake = false;
    double m_busyMs = 0;
};

QCoro::Task<> parseOnWorker(QByteArray text)
{
    auto parsing = onPool(storeWorkPool(), std::function<bool()>([text] {
                              Json value = Json::parse(text.constBegin(), text.constEnd());
                              return value.is_object();
                          }));
    benchmark::DoNotOptimize(co_await parsing);
}

// Setting up built 100,000 records on this thread and freed them here, which no signed-in window
// does (the store frees its records on a worker): glibc would merge those small free blocks at
// the open's first larger allocation, a stall of the set-up rather than of the open.
void forgetSetUpFrees()
{
    ::malloc_trim(0);
}

void BM_OpenLargeStore(benchmark::State &state)
{
    LargeAccount account(static_cast<int>(state.range(0)));
    forgetSetUpFrees();
    double longestStall = 0;
    double uiCpu = 0;
    double uiBusy = 0;
    // The benchmark library may call this function more than once (a first try of one
    // iteration, then the measured run): the first open of the process is kept across calls.
    static double firstMs = 0;
    for (auto _ : state) {
        StallMeter stalls;
        UiBusyMeter busy;
        const double cpuBefore = threadCpuMs();
        const auto started = std::chrono::steady_clock::now();
        auto store = QCoro::waitFor(AppStore::openForAccount(kSettings, kUser));
        if (firstMs == 0)
            firstMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                started)
                          .count();
        uiCpu += threadCpuMs() - cpuBefore;
        uiBusy += busy.busyMs();
        longestStall = std::max(longestStall, stalls.longestMs());
        benchmark::DoNotOptimize(store->data());
        store->dispose();
    }
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["ui_cpu_ms"] = uiCpu / static_cast<double>(state.iterations());
    state.counters["ui_busy_ms"] = uiBusy / static_cast<double>(state.iterations());
    // The first open of the process is the one a user waits for at sign-in: its memory is new to
    // the process, where later opens reuse what the earlier ones freed.
    state.counters["process_first_open_ms"] = firstMs;
    state.counters["file_MB"] =
        static_cast<double>(QFileInfo(accountFileName()).size()) / (1024.0 * 1024.0);
}

// Baseline: nlohmann parsing the same text, without building records.
void BM_PlainParseOfTheAccountFile(benchmark::State &state)
{
    LargeAccount account(static_cast<int>(state.range(0)));
    QFile file(accountFileName());
    file.open(QIODevice::ReadOnly);
    const QByteArray text = file.readAll();
    for (auto _ : state) {
        Json value = Json::parse(text.constBegin(), text.constEnd());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.size());
}

// Baseline: the plain parse on a worker while the UI thread only runs the stall meter: the stalls
// and UI-thread time that the machine alone causes during work of the open's size.
void BM_PlainParseOnWorkerWithMeter(benchmark::State &state)
{
    LargeAccount account(static_cast<int>(state.range(0)));
    QFile file(accountFileName());
    file.open(QIODevice::ReadOnly);
    const QByteArray text = file.readAll();
    double longestStall = 0;
    double uiCpu = 0;
    for (auto _ : state) {
        StallMeter stalls;
        const double cpuBefore = threadCpuMs();
        QCoro::waitFor(parseOnWorker(text));
        uiCpu += threadCpuMs() - cpuBefore;
        longestStall = std::max(longestStall, stalls.longestMs());
    }
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["ui_cpu_ms"] = uiCpu / static_cast<double>(state.iterations());
}

// Baseline: the stall meter alone over an idle event loop for `range(0)` ms.
void BM_IdleEventLoopWithMeter(benchmark::State &state)
{
    double longestStall = 0;
    double uiCpu = 0;
    for (auto _ : state) {
        StallMeter stalls;
        const double cpuBefore = threadCpuMs();
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(state.range(0)), &loop, &QEventLoop::quit);
        loop.exec();
        uiCpu += threadCpuMs() - cpuBefore;
        longestStall = std::max(longestStall, stalls.longestMs());
    }
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["ui_cpu_ms"] = uiCpu / static_cast<double>(state.iterations());
}

// Sign-out: the last reference to an opened store of 100,000 messages goes on the UI thread.
void BM_DropLargeStore(benchmark::State &state)
{
    LargeAccount account(static_cast<int>(state.range(0)));
    double uiCpu = 0;
    double longestStall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = QCoro::waitFor(AppStore::openForAccount(kSettings, kUser));
        store->dispose();
        StallMeter stalls;
        state.ResumeTiming();
        const double cpuBefore = threadCpuMs();
        store.reset();
        uiCpu += threadCpuMs() - cpuBefore;
        // What the worker frees meanwhile must not stall the loop either.
        QEventLoop loop;
        QTimer::singleShot(200, &loop, &QEventLoop::quit);
        loop.exec();
        longestStall = std::max(longestStall, stalls.longestMs());
    }
    state.counters["ui_cpu_ms"] = uiCpu / static_cast<double>(state.iterations());
    state.counters["longest_stall_ms"] = longestStall;
}

// Baseline: a sequential write and fsync of a file of the account file's size on the same disk.
void BM_PlainWriteAndFsync(benchmark::State &state)
{
    LargeAccount account(static_cast<int>(state.range(0)));
    const QByteArray bytes(QFileInfo(accountFileName()).size(), 'x');
    const QByteArray path = QFile::encodeName(account.root.path() + QStringLiteral("/plain.bin"));
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        qsizetype written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + written,
                                      static_cast<size_t>(bytes.size() - written));
            if (n <= 0)
                break;
            written += n;
        }
        ::fsync(fd);
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes.size());
}

void BM_UpsertMessageAndSave(benchmark::State &state)
{
    const int conversations = static_cast<int>(state.range(0));
    LargeAccount account(conversations);
    auto store = QCoro::waitFor(AppStore::openForAccount(kSettings, kUser));

    int n = 0;
    // The first save after opening encodes every message; later ones reuse the text of the
    // unchanged ones, which is the steady state measured here.
    const int last = kMessages / conversations - 1;
    QCoro::waitFor(
        store->upsertMessage(QStringLiteral("conversation-0"),
                             sampleMessage(last, QStringLiteral("Streaming reply, part 0")), {}));
    double uiCpu = 0;
    double uiBusy = 0;
    for (auto _ : state) {
        // A run event rewriting the newest assistant message of the first conversation.
        UiBusyMeter busy;
        const double cpuBefore = threadCpuMs();
        QCoro::waitFor(store->upsertMessage(
            QStringLiteral("conversation-0"),
            sampleMessage(last, QStringLiteral("Streaming reply, part %1").arg(++n)), {}));
        uiCpu += threadCpuMs() - cpuBefore;
        uiBusy += busy.busyMs();
    }
    state.counters["ui_cpu_ms"] = uiCpu / static_cast<double>(state.iterations());
    state.counters["ui_busy_ms"] = uiBusy / static_cast<double>(state.iterations());
    state.counters["file_MB"] =
        static_cast<double>(QFileInfo(accountFileName()).size()) / (1024.0 * 1024.0);
    state.counters["messages"] = kMessages;
    store->dispose();
}

// Baseline: the same atomic replacement (known-good check, ".bak", rename) of a 1 KB file: the
// UI-thread time that its dozen disk steps cost whatever the file's size.
void BM_ReplaceSmallFileBaseline(benchmark::State &state)
{
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/app-store-bench-XXXXXX"));
    const QString path = root.path() + QStringLiteral("/small.json");
    const std::shared_ptr<FileSystem> fileSystem = FileSystem::real();
    QByteArray previous(1024, 'a');
    QCoro::waitFor(replaceFileAtomically(fileSystem, path, previous));
    double uiCpu = 0;
    char fill = 'b';
    for (auto _ : state) {
        const QByteArray next(1024, fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1));
        AtomicReplaceOptions options;
        options.previousIsGood = [](const QByteArray &) { return true; };
        options.knownGoodContent = previous;
        options.keepRejectedCopy = true;
        options.backupKnownGood = true;
        const double cpuBefore = threadCpuMs();
        QCoro::waitFor(replaceFileAtomically(fileSystem, path, next, std::move(options)));
        uiCpu += threadCpuMs() - cpuBefore;
        previous = next;
    }
    state.counters["ui_cpu_ms"] = uiCpu / static_cast<double>(state.iterations());
}

QCoro::Task<> awaitAll(std::vector<QCoro::Task<>> tasks)
{
    for (QCoro::Task<> &task : tasks)
        co_await std::move(task);
}

// 500 changes of the newest assistant message asked for at once, as a streamed reply does; counts
// the writes of the file and the UI-thread time of the whole burst until the last is on disk.
void BM_BurstOf500Changes(benchmark::State &state)
{
    const int conversations = static_cast<int>(state.range(0));
    LargeAccount account(conversations);
    auto counting = std::make_shared<FaultInjectingFileSystem>();
    auto store = QCoro::waitFor(
        AppStore::openForAccount(kSettings, kUser, AppStore::Environment{counting, nullptr}));
    const int last = kMessages / conversations - 1;
    QCoro::waitFor(
        store->upsertMessage(QStringLiteral("conversation-0"),
                             sampleMessage(last, QStringLiteral("Streaming reply, part 0")), {}));
    int n = 0;
    double uiCpu = 0;
    double writes = 0;
    double uiBusy = 0;
    for (auto _ : state) {
        counting->clearLog();
        UiBusyMeter busy;
        const double cpuBefore = threadCpuMs();
        std::vector<QCoro::Task<>> burst;
        for (int i = 0; i < 500; ++i)
            burst.push_back(store->upsertMessage(
                QStringLiteral("conversation-0"),
                sampleMessage(last, QStringLiteral("Streaming reply, part %1").arg(++n)), {}));
        QCoro::waitFor(awaitAll(std::move(burst)));
        uiCpu += threadCpuMs() - cpuBefore;
        uiBusy += busy.busyMs();
        writes += static_cast<double>(counting->log().count(QStringLiteral("write orvo.json.tmp")));
    }
    state.counters["ui_cpu_ms"] = uiCpu / static_cast<double>(state.iterations());
    state.counters["writes"] = writes / static_cast<double>(state.iterations());
    state.counters["ui_busy_ms"] = uiBusy / static_cast<double>(state.iterations());
    store->dispose();
}

// The UI-thread part of one change alone: the transform of upsertMessage on 100,000 messages in
// `range(0)` conversations, and dropping the state it replaced (as the store does, off the thread
// when it is large).
void BM_UpsertTransformOnly(benchmark::State &state)
{
    const int conversations = static_cast<int>(state.range(0));
    LargeAccount account(conversations);
    QFile file(accountFileName());
    file.open(QIODevice::ReadOnly);
    auto data = std::make_shared<const OrvoData>(OrvoData::decode(file.readAll()));
    const int last = kMessages / conversations - 1;
    int n = 0;
    for (auto _ : state) {
        auto next = account_data::upsertMessage(
            data, QStringLiteral("conversation-0"),
            sampleMessage(last, QStringLiteral("Streaming reply, part %1").arg(++n)), {});
        state.PauseTiming();
        data = std::move(next);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_OpenLargeStore)->Arg(1)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainParseOfTheAccountFile)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainParseOnWorkerWithMeter)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_IdleEventLoopWithMeter)
    ->Arg(1500)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_DropLargeStore)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PlainWriteAndFsync)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpsertMessageAndSave)
    ->Arg(1)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK(BM_ReplaceSmallFileBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpsertTransformOnly)->Arg(1)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BurstOf500Changes)->Arg(1)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
