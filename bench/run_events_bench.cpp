// One run of 1,200 events (its user message, replies growing in place, shared files, progress
// notes, research cards, tool calls and status changes) applied by the home's run-event
// interpreter to an account of 100,000 messages, in the pages of 500 that run synchronisation
// fetches: the UI-thread time per page (and the part of it until the page's last event was
// applied, before the wait for its writes), the home's rebuilds per page (in the window each one
// rebuilds the views) and the longest stall of the event loop, then the same events applied a
// second time (they must write nothing). Baseline of the same run: the store's own saves of as
// many message changes as the interpreter wrote for one page. The goal is at most 10 ms of
// UI-thread time per page.

#include "core/clock.h"
#include "core/json.h"
#include "qt_benchmark_main.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "services/store/app_store.h"
#include "services/store/chat_recovery_store.h"
#include "ui/home/app_lifecycle.h"
#include "ui/home/home_state.h"

#include "large_account.h"
#include "offline_home.h"

#include <QCoro/QCoroTask>

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

namespace {

using namespace orvo;
using namespace orvo::bench;

constexpr int kRunEvents = 1'200;
constexpr int kEventPage = 500;
const QString kRunConversation = QStringLiteral("conversation-0");

AgentRunEvent benchEvent(std::int64_t seq, const char *type, Json data)
{
    AgentRunEvent event;
    event.seq = seq;
    event.eventType = QString::fromLatin1(type);
    event.dataJson = std::make_shared<const Json>(std::move(data));
    event.createdAt = Instant::fromMillis(1'800'000'000'000LL + seq * 100, true);
    return event;
}

// The events of one long run, in sequence order.
QList<AgentRunEvent> longRun()
{
    QList<AgentRunEvent> events;
    events.append(benchEvent(1, "run_queued", Json::object()));
    events.append(
        benchEvent(2, "user_message", Json{{"content", "Research the market and write a report"}}));
    events.append(benchEvent(3, "run_started", Json::object()));
    QString reply;
    for (std::int64_t seq = 4; seq < kRunEvents; ++seq) {
        Json data = Json::object();
        if (seq % 10 == 0) {
            data["id"] = QStringLiteral("file-%1").arg(seq).toStdString();
            data["filename"] = QStringLiteral("part-%1.pdf").arg(seq).toStdString();
            data["size_bytes"] = 4096;
            events.append(benchEvent(seq, "assistant_attachment", std::move(data)));
        } else if (seq % 50 == 5) {
            data["job_id"] = QStringLiteral("job-%1").arg(seq).toStdString();
            data["title"] = "Market study";
            data["size"] = "quick";
            data["time_limit_seconds"] = 300;
            events.append(benchEvent(seq, "research_job", std::move(data)));
        } else if (seq % 3 == 0) {
            reply += QStringLiteral("Another paragraph of the answer, step %1. ").arg(seq);
            data["content"] = reply.toStdString();
            events.append(benchEvent(seq, "assistant_message", std::move(data)));
        } else if (seq % 4 == 0) {
            data["name"] = "browser";
            data["progress_message"] = QStringLiteral("Reading source %1").arg(seq).toStdString();
            events.append(benchEvent(seq, "tool_started", std::move(data)));
        } else {
            data["tool_call_id"] = QStringLiteral("call-%1").arg(seq).toStdString();
            data["result"] = Json::object();
            events.append(benchEvent(seq, "tool_finished", std::move(data)));
        }
    }
    events.append(benchEvent(kRunEvents, "run_completed", Json::object()));
    return events;
}

std::shared_ptr<AppStore> openRunEventsStore()
{
    const std::shared_ptr<AppStore> store = openStore();
    // The first save after opening encodes every message; later ones reuse the text of the
    // unchanged ones, the steady state measured here.
    QCoro::waitFor(
        store->upsertMessage(kRunConversation, sampleMessage(1, QStringLiteral("0")), {}));
    return store;
}

// How often `source` emitted `signal` while `work` ran.
template <typename Source, typename Signal>
int emissionsDuring(Source &source, Signal signal, const std::function<void()> &work)
{
    int emitted = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&source, signal, [&emitted] { ++emitted; });
    work();
    QObject::disconnect(counting);
    return emitted;
}

int savesOf(AppStore &store, const std::function<void()> &work)
{
    return emissionsDuring(store, &AppStore::changed, work);
}

AgentRun benchRun(int n)
{
    AgentRun run;
    run.id = runId(900'000 + n);
    run.botId = QStringLiteral("bot-0");
    run.conversationId = QStringLiteral("server-bot-0");
    run.status = AgentRunStatus::running;
    run.createdAt = Instant::fromMillis(1'800'000'000'000LL, true);
    return run;
}

// The UI-thread time of one full page: in all, and until its last event was applied (the rest
// is the wait for its writes to reach the disk, the store's save path).
struct PageCpu {
    double total = 0;
    double applied = 0;
};

// Runs the event loop until `task` is done, noting the UI-thread time at which the run's mark
// reached `lastSeq` (the page loop raises it as each event is applied).
void awaitPage(QCoro::Task<> task, OrvoHomeState &home, const AgentRun &run, std::int64_t lastSeq,
               double before, PageCpu &cpu)
{
    bool applied = false;
    const auto noteApplied = [&] {
        if (!applied && home.conversations.runEventSeqs.value(run.id, 0) >= lastSeq) {
            cpu.applied = threadCpuMs() - before;
            applied = true;
        }
    };
    noteApplied();
    while (!task.isReady()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        noteApplied();
    }
    QCoro::waitFor(std::move(task)); // raises its failure
}

// The UI-thread time of each full page of `events` applied for `run`.
QList<PageCpu> applyInPages(OrvoHomeState &home, const AgentRun &run,
                            const QList<AgentRunEvent> &events)
{
    QList<PageCpu> fullPages;
    for (qsizetype first = 0; first < events.size(); first += kEventPage) {
        const QList<AgentRunEvent> page = events.mid(first, kEventPage);
        PageCpu cpu;
        const double before = threadCpuMs();
        awaitPage(home.applyRunEvents(run, kRunConversation, page, home.captureSessionGuard()),
                  home, run, page.last().seq, before, cpu);
        cpu.total = threadCpuMs() - before;
        if (page.size() == kEventPage)
            fullPages.append(cpu);
    }
    return fullPages;
}

// Each iteration applies two runs. The first is timed with nothing else on the event loop: a
// page waits seconds for its writes, and a 1 ms timer woken all that time would cost the UI thread
// more than the page itself. The second runs under the stall meter, for the longest stall; its
// UI-thread time, meter included, is reported apart.
void BM_ApplyRunEventPages(benchmark::State &state)
{
    LargeAccount account(static_cast<int>(state.range(0)));
    const std::shared_ptr<AppStore> store = openRunEventsStore();
    OfflineHome offline(store);
    // The conversation is on screen, so no notification is raised.
    offline.home->selection.selectedConversationId = kRunConversation;
    const QList<AgentRunEvent> events = longRun();
    OrvoHomeState &home = *offline.home;
    int n = 0;
    double pageCpu = 0;
    double appliedCpu = 0;
    double worstPageCpu = 0;
    double meteredPageCpu = 0;
    int fullPages = 0;
    int saves = 0;
    int rebuilds = 0;
    double secondCpu = 0;
    int secondSaves = 0;
    double longestStall = 0;
    for (auto _ : state) {
        const AgentRun run = benchRun(++n);
        rebuilds += emissionsDuring(home, &OrvoHomeState::changed, [&] {
            saves += savesOf(*store, [&] {
                for (const PageCpu &spent : applyInPages(home, run, events)) {
                    pageCpu += spent.total;
                    appliedCpu += spent.applied;
                    worstPageCpu = std::max(worstPageCpu, spent.total);
                    ++fullPages;
                }
            });
        });
        secondSaves += savesOf(*store, [&] {
            const double before = threadCpuMs();
            QCoro::waitFor(
                home.applyRunEvents(run, kRunConversation, events, home.captureSessionGuard()));
            secondCpu += threadCpuMs() - before;
        });
        StallMeter stalls;
        for (const PageCpu &spent : applyInPages(home, benchRun(++n), events))
            meteredPageCpu += spent.total;
        longestStall = std::max(longestStall, stalls.longestMs());
    }
    const auto iterations = static_cast<double>(state.iterations());
    const double pages = std::max(fullPages, 1);
    state.counters["ui_cpu_ms_per_page"] = pageCpu / pages;
    state.counters["applied_ui_cpu_ms_per_page"] = appliedCpu / pages;
    state.counters["worst_page_ui_cpu_ms"] = worstPageCpu;
    state.counters["metered_ui_cpu_ms_per_page"] = meteredPageCpu / pages;
    state.counters["saves_per_run"] = saves / iterations;
    state.counters["home_rebuilds_per_page"] = rebuilds / (iterations * events.size() / kEventPage);
    state.counters["second_pass_ui_cpu_ms"] = secondCpu / iterations;
    state.counters["second_pass_saves"] = secondSaves / iterations;
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["messages"] = kMessages;
    offline.home->dispose();
    store->dispose();
}

// Baseline: the store's own saves of one message change each, as many as a page of the run
// above writes on average (measured there as saves_per_run / 2.4 pages).
void BM_StoreSavesOfAPage(benchmark::State &state)
{
    LargeAccount account(static_cast<int>(state.range(0)));
    const std::shared_ptr<AppStore> store = openRunEventsStore();
    const int savesPerPage = static_cast<int>(state.range(1));
    int n = 0;
    double uiCpu = 0;
    for (auto _ : state) {
        const double before = threadCpuMs();
        for (int i = 0; i < savesPerPage; ++i)
            QCoro::waitFor(store->upsertMessage(
                kRunConversation, sampleMessage(1, QStringLiteral("change %1").arg(++n)), {}));
        uiCpu += threadCpuMs() - before;
    }
    state.counters["ui_cpu_ms_per_page"] = uiCpu / static_cast<double>(state.iterations());
    store->dispose();
}

// Arguments: the conversations the 100,000 messages are spread over (200: the run's conversation
// holds 500; 1: it holds them all), and for the baseline the saves of one page (the run above
// makes six, 2.5 a page).
BENCHMARK(BM_StoreSavesOfAPage)
    ->Args({200, 3})
    ->Args({1, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_ApplyRunEventPages)
    ->Arg(200)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
