// The home's computers against the HTTPS fake control plane, with the real home shown in a window
// of the host's size.
//
// BM_ComputerListing: a listing of 500 computers, 200 of them for bots the store does not hold
// yet, loaded as the heartbeat loads it. Reported: the UI thread's CPU time for the whole load
// (from the request until every placeholder bot is stored and the list replaced) beside the
// gateway's plain parse of the same reply on the same thread, the event loop's longest gap and
// 99th percentile meanwhile, and the same two for the 3 s after it (the chat-state load the
// listing starts). Goals: longest <= 16 ms, p99 <= 4 ms, load <= 2x the parse. The same listing
// with every bot already stored (argument 0) shows what the placeholder bots cost.
//
// BM_ReadinessPolls: 100 computers running with their desktops not ready yet, each polled every
// 2 s. Reported: the UI thread's CPU time per heartbeat tick with the 100 polls answered in it,
// beside the same tick with no poll running (the heartbeat's own work), and per poll. Goal: <= 1 ms
// of UI-thread time per poll tick.
//
// The fake answers from a thread of its own, so that its work is not counted as the client's.

#include "core/clock.h"
#include "core/json.h"
#include "models/chat_records.h"
#include "models/orvo_data.h"
#include "services/control_plane/computers/computers.h"
#include "services/store/app_store.h"
#include "ui/home/home_state.h"
#include "ui/home/orvo_home.h"

#include "event_loop.h"
#include "large_account.h"
#include "qt_benchmark_main.h"
#include "served_home.h"
#include "ui_gap_meter.h"

#include <QCoro/QCoroTask>

#include <QApplication>
#include <QElapsedTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

namespace orvo::bench {
namespace {

constexpr int kListedComputers = 500;
constexpr int kUnknownComputers = 200;
constexpr int kPolledComputers = 100;
constexpr int kPollTicks = 10;
constexpr int kParseRounds = 50;
constexpr int kAfterLoadMs = 3000;
constexpr int kTimeoutMs = 120'000;
const QString kComputersUser = QStringLiteral("6a1d2e3f-4b5c-4d6e-8f70-8192a3b4c5d6");

QString fleetBotId(int n)
{
    return QStringLiteral("fleet_bot-%1").arg(n, 3, 10, QLatin1Char('0'));
}

Json computerRecord(int n, const char *actualState, bool ready)
{
    return Json{{"bot_id", fleetBotId(n).toStdString()},
                {"state", "running"},
                {"desired_state", "running"},
                {"actual_state", actualState},
                {"desktop_ready", ready}};
}

QByteArray computerListing(int count, bool ready)
{
    Json list = Json::array();
    for (int n = 0; n < count; ++n)
        list.push_back(computerRecord(n, ready ? "running" : "starting", ready));
    return json::dumpCompact(Json{{"computers", std::move(list)}});
}

// The poll's answer of one round: the actual state alternates, so that the home is seen to have
// taken each round's answer.
const char *pollState(int round)
{
    return round % 2 == 0 ? "starting" : "booting";
}

// What the fake answers, changed by the bench between steps.
struct ComputersScript {
    std::atomic<int> listing{0}; // 0: no computers, 1: the 500, 2: the 100 polled ones
    std::atomic<int> round{0};
    QByteArray listed = computerListing(kListedComputers, true);
    QByteArray polled = computerListing(kPolledComputers, false);
};

std::optional<test::ScriptedReply> answerComputers(const ComputersScript &script,
                                                   const test::RecordedRequest &request)
{
    static const QByteArray prefix = "/v1/computers/";
    if (request.method != "GET")
        return std::nullopt;
    if (request.path == "/v1/computers") {
        const int listing = script.listing.load();
        return test::ScriptedReply::json(200, listing == 1   ? script.listed
                                              : listing == 2 ? script.polled
                                                             : QByteArray(R"({"computers":[]})"));
    }
    if (!request.path.startsWith(prefix) || request.path.indexOf('/', prefix.size()) >= 0)
        return std::nullopt;
    const int n = request.path.mid(prefix.size() + 10).toInt();
    return test::ScriptedReply::json(
        200, json::dumpCompact(
                 Json{{"computer", computerRecord(n, pollState(script.round.load()), false)}}));
}

// The account file with the first `count` bots of the fleet.
QByteArray fleetStoreFile(int count)
{
    OrvoData data;
    for (int n = 0; n < count; ++n) {
        Bot bot;
        bot.id = fleetBotId(n);
        bot.name = QStringLiteral("Fleet bot %1").arg(n);
        bot.description = QStringLiteral("A teammate of the benchmark.");
        data.bots.append(std::make_shared<const Bot>(bot));
    }
    return data.encode();
}

// The home of an account whose store holds the first `storedBots` bots of the fleet, signed in to
// the fake, settled with an empty computer list.
struct ComputersWorld : ServedHome {
    explicit ComputersWorld(int storedBots, std::shared_ptr<ComputersScript> script =
                                                std::make_shared<ComputersScript>())
        : ServedHome(kComputersUser, fleetStoreFile(storedBots),
                     [script](const test::RecordedRequest &request) {
                         return answerComputers(*script, request);
                     }),
          script(std::move(script))
    {
        pumpUntilOrThrow([this] { return state().computers.computersLoaded; },
                         "the home did not load its first computer list", kTimeoutMs);
        pumpFor(1000);
    }

    // Runs one list load as the heartbeat starts it, until it has finished.
    void loadComputers()
    {
        QCoro::Task<> loading = state().loadComputers();
        pumpUntilOrThrow([&] { return loading.isReady(); }, "the computer list did not load",
                         kTimeoutMs);
    }

    std::shared_ptr<ComputersScript> script;
};

// The gateway's reading of a computer list reply, as ComputersApi::listComputers does it.
QList<RemoteComputer> parseComputerListing(const QByteArray &body)
{
    const std::optional<Json> reply = json::parseObject(body);
    if (!reply)
        throw std::runtime_error("the listing is not JSON");
    QList<RemoteComputer> computers;
    for (const Json &entry : json::member(*reply, "computers")) {
        if (entry.is_object())
            computers.append(RemoteComputer::fromJson(entry));
    }
    return computers;
}

void BM_ComputerListing(benchmark::State &state)
{
    const int unknown = static_cast<int>(state.range(0));
    ComputersWorld world(kListedComputers - unknown);
    OrvoHomeState &home = world.state();
    for (auto _ : state) {
        world.script->listing = 1;
        UiGapMeter loading;
        loading.start();
        const double startCpu = threadCpuMs();
        QElapsedTimer wall;
        wall.start();
        world.loadComputers();
        const double loadMs = threadCpuMs() - startCpu;
        const qint64 wallMs = wall.elapsed();
        loading.stop();
        if (home.computers.computers.size() != kListedComputers ||
            home.computers.placeholderBots.size() != unknown)
            throw std::runtime_error("the listing was not taken whole");

        UiGapMeter after;
        after.start();
        pumpFor(kAfterLoadMs);
        after.stop();

        const double parseStart = threadCpuMs();
        qsizetype parsed = 0;
        for (int r = 0; r < kParseRounds; ++r)
            parsed += parseComputerListing(world.script->listed).size();
        const double parseMs = (threadCpuMs() - parseStart) / kParseRounds;
        benchmark::DoNotOptimize(parsed);

        state.counters["load_ui_ms"] = loadMs;
        state.counters["load_wall_ms"] = static_cast<double>(wallMs);
        state.counters["parse_ms"] = parseMs;
        state.counters["load_to_parse"] = loadMs / parseMs;
        state.counters["longest_ms"] = loading.longestMs();
        state.counters["p99_ms"] = loading.percentileMs(0.99);
        state.counters["after_longest_ms"] = after.longestMs();
        state.counters["after_p99_ms"] = after.percentileMs(0.99);
        state.counters["placeholders"] = static_cast<double>(home.computers.placeholderBots.size());
    }
}
BENCHMARK(BM_ComputerListing)
    ->Arg(kUnknownComputers)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The UI thread's CPU time of one heartbeat tick: the clock moves 2 s, then the loop runs until
// `done` holds and 50 ms more.
double tickCpuMs(ComputersWorld &world, const std::function<bool()> &done)
{
    const double start = threadCpuMs();
    world.clock.advance(OrvoHomeState::kHeartbeatMillis);
    pumpUntilOrThrow(done, "the polls of a tick were not all answered", kTimeoutMs);
    pumpFor(50);
    return threadCpuMs() - start;
}

void BM_ReadinessPolls(benchmark::State &state)
{
    ComputersWorld world(kPolledComputers);
    OrvoHomeState &home = world.state();
    for (auto _ : state) {
        double heartbeatMs = 0;
        for (int t = 0; t < kPollTicks; ++t)
            heartbeatMs += tickCpuMs(world, [] { return true; });
        heartbeatMs /= kPollTicks;

        world.script->listing = 2;
        world.loadComputers();
        if (home.computers.computers.size() != kPolledComputers)
            throw std::runtime_error("the polled computers were not listed");
        pumpFor(500);
        UiGapMeter polling;
        polling.start();
        double pollTickMs = 0;
        for (int t = 1; t <= kPollTicks; ++t) {
            world.script->round = t;
            const QString expected = QString::fromLatin1(pollState(t));
            pollTickMs += tickCpuMs(world, [&] {
                for (const RemoteComputer &computer : std::as_const(home.computers.computers))
                    if (computer.actualState != expected)
                        return false;
                return true;
            });
        }
        polling.stop();
        pollTickMs /= kPollTicks;

        const QByteArray reply =
            json::dumpCompact(Json{{"computer", computerRecord(0, pollState(1), false)}});
        const double parseStart = threadCpuMs();
        int parsed = 0;
        for (int r = 0; r < kParseRounds; ++r)
            for (int p = 0; p < kPolledComputers; ++p)
                parsed +=
                    RemoteComputer::fromJson(json::member(*json::parseObject(reply), "computer"))
                        .desktopReady;
        const double parseMs = (threadCpuMs() - parseStart) / kParseRounds;
        benchmark::DoNotOptimize(parsed);

        state.counters["tick_ui_ms"] = pollTickMs;
        state.counters["heartbeat_only_ui_ms"] = heartbeatMs;
        state.counters["polls_ui_ms_per_tick"] = pollTickMs - heartbeatMs;
        state.counters["ui_ms_per_poll"] = (pollTickMs - heartbeatMs) / kPolledComputers;
        state.counters["parse_100_replies_ms"] = parseMs;
        state.counters["longest_ms"] = polling.longestMs();
        state.counters["p99_ms"] = polling.percentileMs(0.99);
    }
}
BENCHMARK(BM_ReadinessPolls)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace orvo::bench

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
