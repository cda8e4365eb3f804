// A send into an account of 100,000 messages: the UI-thread time from OrvoHomeState::sendMessage
// until the optimistic message is in the store and saved (the write-ahead record, then the
// message's change of the account data), and the longest stall of the event loop meanwhile. With
// no server, the failed submission's removal of the message is counted too, so the figure is an
// upper bound of a send's own cost. Baseline
// of the same run: the store's own save of one message change (AppStore::upsertMessage) into the
// same account. The goal is at most 5 ms of UI-thread time per send.
//
// BM_SendWithSubmitInFlight sends to a server that takes the connection and never answers, so the
// submission is in flight the whole time, as it is while a real server works: the UI-thread time
// and the time on the clock from sendMessage until the optimistic message is in the store (what
// the timeline reads), and until that change is saved. BM_SendWithViewAndSubmitInFlight does the
// same with the home's view shown: "shown" is then also the view having rebuilt for every change
// made until the store held the message, so the view's rebuilds are counted, and it reports how
// many rebuilds one send cost until saved. BM_SendReplyWithViewAndSubmitInFlight sends each
// message as a reply to the conversation's oldest message.

#include "core/clock.h"
#include "qt_benchmark_main.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "services/store/app_store.h"
#include "services/store/chat_recovery_store.h"
#include "ui/home/app_lifecycle.h"
#include "ui/home/home_state.h"
#include "ui/home/orvo_home.h"

#include "home_window.h"
#include "large_account.h"
#include "offline_home.h"

#include <QCoro/QCoroTask>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>

#include <chrono>

#include <benchmark/benchmark.h>

namespace {

using namespace orvo;
using namespace orvo::bench;

constexpr int kConversations = 200;
const QString kConversation = QStringLiteral("conversation-0");

// Every submission fails right after the message is shown, within the same turn of the event
// loop, which is past the part measured.
void prepareSends(OrvoHomeState &home)
{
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
    prepareSends(*offline.home);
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

// Takes connections and never answers them: a request to it stays in flight until its
// connections are dropped.
class SendBenchSilentServer {
public:
    SendBenchSilentServer()
    {
        if (!m_server.listen(QHostAddress::LocalHost))
            throw std::runtime_error("cannot listen on the loopback interface");
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                m_sockets.append(socket);
        });
    }
    QString baseUrl() const
    {
        return QStringLiteral("https://127.0.0.1:%1").arg(m_server.serverPort());
    }
    void dropConnections()
    {
        for (const QPointer<QTcpSocket> &socket : std::exchange(m_sockets, {})) {
            if (socket)
                socket->abort();
        }
    }

private:
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_sockets;
};

// The last message of the conversation is the optimistic copy of `text`.
bool sendBenchShows(const AppStore &store, const QString &text)
{
    const ConversationPtr conversation = store.conversationById(kConversation);
    if (!conversation || conversation->messages.isEmpty())
        return false;
    const ChatMessagePtr &last = conversation->messages.last();
    return last->id.startsWith(QLatin1String("pending:")) && last->content == text;
}

// What a measured send shows and sends.
struct SendBenchRun {
    // The home's view, when one is measured.
    OrvoHome *view = nullptr;
    std::optional<QString> replyTo;
};

// Gateways to `server`, which takes each submission and never answers it.
ControlPlaneGatewayFactory sendBenchGateways(const SendBenchSilentServer &server)
{
    const QString baseUrl = server.baseUrl();
    return [baseUrl](const QString &accessToken, const ControlPlaneSettings &) {
        return std::make_unique<HttpControlPlaneGateway>(accessToken,
                                                         ControlPlaneSettings{baseUrl, QString()});
    };
}

// The UI-thread time per millisecond that the meters below (the stall meter and the 1 ms probe)
// cost by themselves, with nothing sent: each wake-up of the event loop has its price, which on
// some machines is a good part of what a send seems to cost while it waits on the disk.
double sendBenchMetersCpuPerMs(const AppStore &store)
{
    StallMeter stalls;
    QTimer probe;
    probe.setInterval(1);
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout,
                     [&store] { benchmark::DoNotOptimize(sendBenchShows(store, QString())); });
    QEventLoop idle;
    QTimer::singleShot(300, &idle, &QEventLoop::quit);
    QElapsedTimer wall;
    const double cpuBefore = threadCpuMs();
    wall.start();
    probe.start();
    idle.exec();
    return (threadCpuMs() - cpuBefore) / (static_cast<double>(wall.nsecsElapsed()) / 1e6);
}

// Sends from `home` into the large account while each submission is in flight, and reports the
// UI-thread time and the time on the clock until the optimistic message is in the store and
// until that change is saved.
void measureSendsInFlight(benchmark::State &state, OrvoHomeState &home, ManualClock &clock,
                          AppStore &store, SendBenchSilentServer &server, SendBenchRun run = {})
{
    prepareSends(home);
    // Sent messages come after every stored one, so the optimistic copy is the last message.
    clock.setNow(Instant::fromMillis(1'800'000'000'000LL, true));
    QCoro::waitFor(store.upsertMessage(
        kConversation, sampleMessage(kMessages / kConversations - 1, QStringLiteral("0")), {}));
    int n = 0;
    double shownCpu = 0;
    double worstShownCpu = 0;
    double shownWall = 0;
    double savedCpu = 0;
    double savedWall = 0;
    double longestStall = 0;
    int rebuilds = 0;
    for (auto _ : state) {
        const QString text = QStringLiteral("Please summarise the report, pass %1").arg(++n);
        StallMeter stalls;
        QEventLoop waiting;
        bool saved = false;
        double cpuShown = -1;
        qint64 wallShown = -1;
        // Checked on a timer, so that waiting costs no spinning of the loop.
        QTimer probe;
        probe.setInterval(1);
        probe.setTimerType(Qt::PreciseTimer);
        const QMetaObject::Connection listening =
            QObject::connect(&store, &AppStore::changed, &waiting, [&] {
                // Saved once a write that holds the optimistic message is on the disk.
                saved = sendBenchShows(store, text);
                if (saved)
                    waiting.quit();
            });
        QElapsedTimer wall;
        const double cpuBefore = threadCpuMs();
        wall.start();
        const auto checkShown = [&] {
            if (cpuShown >= 0 || !sendBenchShows(store, text))
                return;
            // The view's rebuild for the changes made so far, if it has not run yet, is part of
            // showing the message.
            if (run.view)
                QCoreApplication::sendPostedEvents(run.view);
            cpuShown = threadCpuMs() - cpuBefore;
            wallShown = wall.nsecsElapsed();
        };
        QObject::connect(&probe, &QTimer::timeout, &waiting, checkShown);
        QMetaObject::Connection counting;
        if (run.view)
            counting = QObject::connect(run.view, &OrvoHome::rebuilt, [&] { ++rebuilds; });
        probe.start();
        QCoro::Task<bool> sending = home.sendMessage(text, {}, run.replyTo);
        checkShown();
        if (!saved)
            waiting.exec();
        const double cpuSaved = threadCpuMs() - cpuBefore;
        const qint64 wallSaved = wall.nsecsElapsed();
        probe.stop();
        QObject::disconnect(listening);
        QObject::disconnect(counting);
        longestStall = std::max(longestStall, stalls.longestMs());
        shownCpu += cpuShown;
        worstShownCpu = std::max(worstShownCpu, cpuShown);
        shownWall += static_cast<double>(wallShown) / 1e6;
        savedCpu += cpuSaved;
        savedWall += static_cast<double>(wallSaved) / 1e6;
        state.PauseTiming();
        // The submission fails once its connection goes; the send then ends. The submission
        // starts as the save ends, so its connection may not have arrived yet: drop until done.
        QTimer dropping;
        dropping.setInterval(5);
        QObject::connect(&dropping, &QTimer::timeout, [&server] { server.dropConnections(); });
        server.dropConnections();
        dropping.start();
        benchmark::DoNotOptimize(QCoro::waitFor(std::move(sending)));
        dropping.stop();
        state.ResumeTiming();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["ui_cpu_ms_until_shown"] = shownCpu / iterations;
    // What the send costs beyond the meters' own wake-ups over the same time on the clock.
    const double metersPerMs = sendBenchMetersCpuPerMs(store);
    state.counters["meters_ui_cpu_ms_per_ms"] = metersPerMs;
    state.counters["ui_cpu_ms_until_shown_without_meters"] =
        (shownCpu - metersPerMs * shownWall) / iterations;
    state.counters["worst_ui_cpu_ms_until_shown"] = worstShownCpu;
    state.counters["wall_ms_until_shown"] = shownWall / iterations;
    state.counters["ui_cpu_ms_until_saved"] = savedCpu / iterations;
    state.counters["wall_ms_until_saved"] = savedWall / iterations;
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["messages"] = kMessages;
    if (run.view)
        state.counters["view_rebuilds_per_send"] = rebuilds / iterations;
}

void BM_SendWithSubmitInFlight(benchmark::State &state)
{
    LargeAccount account(kConversations);
    const std::shared_ptr<AppStore> store = openStore();
    SendBenchSilentServer server;
    OfflineHome offline(store, sendBenchGateways(server));
    measureSendsInFlight(state, *offline.home, offline.clock, *store, server);
    offline.home->dispose();
    server.dropConnections();
    store->dispose();
}

// The home's view, shown offscreen at the main window's size, over the offline environment with
// gateways to `server`.
struct SendBenchHomeView {
    SendBenchHomeView(std::shared_ptr<AppStore> store, const SendBenchSilentServer &server)
    {
        OrvoHomeInputs inputs = offlineHomeInputs(std::move(store));
        OrvoHomeEnvironment environment;
        environment.clock = &clock;
        environment.lifecycle = &lifecycle;
        environment.gatewayFactory = sendBenchGateways(server);
        home = showHomeInHostWindow(window, std::move(inputs), std::move(environment));
        QCoreApplication::processEvents();
    }

    ManualClock clock;
    AppLifecycle lifecycle;
    QWidget window;
    OrvoHome *home = nullptr;
};

// Sends with the home's view shown; with `reply`, each replies to the conversation's oldest message.
void measureSendsWithView(benchmark::State &state, bool reply)
{
    LargeAccount account(kConversations);
    const std::shared_ptr<AppStore> store = openStore();
    SendBenchSilentServer server;
    SendBenchHomeView view(store, server);
    OrvoHomeState &home = *view.home->state();
    SendBenchRun run;
    run.view = view.home;
    if (reply)
        run.replyTo = store->conversationById(kConversation)->messages.first()->id;
    measureSendsInFlight(state, home, view.clock, *store, server, run);
    home.dispose();
    server.dropConnections();
    store->dispose();
}

void BM_SendWithViewAndSubmitInFlight(benchmark::State &state)
{
    measureSendsWithView(state, false);
}

void BM_SendReplyWithViewAndSubmitInFlight(benchmark::State &state)
{
    measureSendsWithView(state, true);
}

// One rebuild of the shown home over the large account for a change that alters nothing shown
// (a heartbeat's, say): the UI-thread time from the change until the view has rebuilt, with
// every event it posted delivered. Beside it, in the same run, the UI-thread time of delivering
// the events of a turn with nothing changed, which the first figure includes.
void BM_ViewRebuildWithNothingChanged(benchmark::State &state)
{
    LargeAccount account(kConversations);
    const std::shared_ptr<AppStore> store = openStore();
    SendBenchSilentServer server;
    SendBenchHomeView view(store, server);
    OrvoHomeState &home = *view.home->state();
    prepareSends(home);
    emit home.changed();
    QCoreApplication::processEvents();
    int rebuilds = 0;
    QObject::connect(view.home, &OrvoHome::rebuilt, [&] { ++rebuilds; });
    double rebuildCpu = 0;
    double idleCpu = 0;
    for (auto _ : state) {
        double before = threadCpuMs();
        QCoreApplication::processEvents();
        idleCpu += threadCpuMs() - before;
        before = threadCpuMs();
        emit home.changed();
        QCoreApplication::processEvents();
        rebuildCpu += threadCpuMs() - before;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["ui_cpu_ms_per_rebuild"] = rebuildCpu / iterations;
    state.counters["ui_cpu_ms_idle_turn"] = idleCpu / iterations;
    state.counters["rebuilds_per_change"] = rebuilds / iterations;
    home.dispose();
    server.dropConnections();
    store->dispose();
}

// The reply reference of a send that replies to the oldest message of the conversation last in
// the store's order, in the 100,000-message account: the lookup by id through the message lists'
// kept id hashes. Baseline of the same run: a walk of every message comparing ids, as a lookup
// without them would do.
void BM_ReplyReferenceLookup(benchmark::State &state)
{
    LargeAccount account(kConversations);
    const std::shared_ptr<AppStore> store = openStore();
    OfflineHome offline(store);
    const auto data = store->data();
    const QString id = data->conversations.last()->messages.first()->id;
    const bool walk = state.range(0) == 1;
    for (auto _ : state) {
        if (walk) {
            const ChatMessage *found = nullptr;
            for (const ConversationPtr &conversation : data->conversations) {
                for (const ChatMessagePtr &message : conversation->messages) {
                    if (!found && message->id == id)
                        found = message.get();
                }
            }
            benchmark::DoNotOptimize(found);
        } else {
            benchmark::DoNotOptimize(offline.home->replyRefFor(id));
        }
    }
    state.SetLabel(walk ? "baseline: walk of every message" : "replyRefFor");
    offline.home->dispose();
    store->dispose();
}

BENCHMARK(BM_StoreSaveOfOneMessage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SendUntilShown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_SendWithSubmitInFlight)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_SendWithViewAndSubmitInFlight)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);
BENCHMARK(BM_SendReplyWithViewAndSubmitInFlight)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);
BENCHMARK(BM_ReplyReferenceLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ViewRebuildWithNothingChanged)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
