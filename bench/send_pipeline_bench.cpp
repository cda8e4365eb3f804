// A send into an account of 100,000 messages: the UI-thread time from OrvoHomeState::sendMessage
// until the optimistic message is in the store and saved (the write-ahead record, then the
// message's change of the account data), and the longest stall of the event loop meanwhile. With
// no server, the failed submission's removal of the message is counted too, so the figure is an
// upper bound of a send's own cost. Baseline
// of the same run: the store's own save of one message change (AppStore::upsertMessage) into the
// same account. The goal is at most 5 ms of UI-thread time per send.

#include "core/clock.h"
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

#include <chrono>

#include <benchmark/benchmark.h>

namespace {

using namespace orvo;
using namespace orvo::bench;

constexpr int kConversations = 200;
const QString kConversation = QStringLiteral("conversation-0");

// Every submission fails right after the message is shown, within the same turn of the event
// loop, which is past the part measured.
void prepareSends(OfflineHome &offline)
{
    OrvoHomeState &home = *offline.home;
    home.session.agentRunsAvailable = true;
    BotWorkspace workspace;
    workspace.name = QStringLiteral("bot-0");
    workspace.conversationId = QStringLiteral("server-bot-0");
    home.conversations.workspaces.insert(QStringLiteral("bot-0"), workspace);
    home.selection.selectedBotId = QStringLiteral("bot-0");
    home.selection.selectedRecipientId = QStringLiteral("bot-0");
    home.selection.selectedConversationId = kConversation;
}

void BM_SendUntilShown(benchmark::State &state)
{
    LargeAccount account(kConversations);
    const std::shared_ptr<AppStore> store = openStore();
    OfflineHome offline(store);
    prepareSends(offline);
    // The first save after opening encodes every message; later ones reuse the text of the
    // unchanged ones, the steady state measured here (as in the baseline).
    QCoro::waitFor(store->upsertMessage(
        kConversation, sampleMessage(kMessages / kConversations - 1, QStringLiteral("0")), {}));
    int n = 0;
    double uiCpu = 0;
    double worstUiCpu = 0;
    double longestStall = 0;
    for (auto _ : state) {
        const QString text = QStringLiteral("Please summarise the report, take %1").arg(++n);
        StallMeter stalls;
        const double cpuBefore = threadCpuMs();
        // The store tells its listeners once the optimistic message's change is saved; by then the
        // failed submission may already have taken it out again, in the same save. The loop waits
        // without spinning, so the thread's CPU time is the work done.
        QEventLoop saved;
        const QMetaObject::Connection listening =
            QObject::connect(store.get(), &AppStore::changed, &saved, &QEventLoop::quit);
        QCoro::Task<bool> sending = offline.home->sendMessage(text, {});
        saved.exec();
        QObject::disconnect(listening);
        const double spent = threadCpuMs() - cpuBefore;
        longestStall = std::max(longestStall, stalls.longestMs());
        uiCpu += spent;
        worstUiCpu = std::max(worstUiCpu, spent);
        state.PauseTiming();
        benchmark::DoNotOptimize(QCoro::waitFor(std::move(sending)));
        state.ResumeTiming();
    }
    state.counters["ui_cpu_ms"] = uiCpu / static_cast<double>(state.iterations());
    state.counters["worst_ui_cpu_ms"] = worstUiCpu;
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["messages"] = kMessages;
    offline.home->dispose();
    store->dispose();
}

// Baseline: one message change saved by the store itself, into the same account.
void BM_StoreSaveOfOneMessage(benchmark::State &state)
{
    LargeAccount account(kConversations);
    const std::shared_ptr<AppStore> store = openStore();
    const int last = kMessages / kConversations - 1;
    QCoro::waitFor(
        store->upsertMessage(kConversation, sampleMessage(last, QStringLiteral("0")), {}));
    int n = 0;
    double uiCpu = 0;
    for (auto _ : state) {
        const double cpuBefore = threadCpuMs();
        QCoro::waitFor(store->upsertMessage(
            kConversation, sampleMessage(last, QStringLiteral("change %1").arg(++n)), {}));
        uiCpu += threadCpuMs() - cpuBefore;
    }
    state.counters["ui_cpu_ms"] = uiCpu / static_cast<double>(state.iterations());
    store->dispose();
}

BENCHMARK(BM_StoreSaveOfOneMessage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SendUntilShown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

} // namespace

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
