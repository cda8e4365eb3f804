// Presence on every build of a large home: 200 bots, each with a ready desktop and a loaded
// history, and 10,000 known runs (one live run for every fourth bot, the rest finished). The UI
// time of one build's presence work, beside the baseline of the same run, a bare loop of
// BotPresence::resolve over the same inputs prepared beforehand.
//   BM_PresenceBareResolve   the baseline: resolve for every bot, inputs ready
//   BM_PresenceBuild         botPresences() and the idle scheduling, as the home's build runs them
// The goal: the build within 0.5 ms and within 1.2 × the baseline.

#include "offline_home.h"
#include "qt_benchmark_main.h"

#include "ui/widgets/bot_presence.h"

#include <QHash>

#include <benchmark/benchmark.h>

namespace {

using namespace orvo;

constexpr int kPresenceBots = 200;
constexpr int kPresenceRuns = 10'000;

struct PresenceWorld {
    bench::TemporaryDataRoot root; // before the store opens in it
    bench::OfflineHome offline{bench::openStore()};
    QList<QString> botIds;

    PresenceWorld()
    {
        OrvoHomeState &home = *offline.home;
        const std::shared_ptr<AppStore> store = home.inputs().store;
        for (int i = 0; i < kPresenceBots; ++i) {
            Bot bot;
            bot.id = QStringLiteral("presence-bot-%1").arg(i);
            bot.name = QStringLiteral("Presence %1").arg(i);
            QCoro::waitFor(store->createBot(bot));
        }
        for (const BotPtr &bot : store->data()->bots) {
            botIds.append(bot->id);
            RemoteComputer computer;
            computer.botId = bot->id;
            computer.state = computer.actualState = QStringLiteral("running");
            computer.desktopReady = true;
            home.computers.computers.insert(bot->id, computer);
            home.runs.chatStateLoadedBots.insert(bot->id);
        }
        home.computers.computersLoaded = true;
        for (int i = 0; i < kPresenceRuns; ++i) {
            AgentRun run;
            run.id = bench::runId(i);
            run.botId = botIds.at(i % botIds.size());
            run.status = i < botIds.size() && i % 4 == 0 ? AgentRunStatus::running
                                                         : AgentRunStatus::completed;
            home.runs.runs.insert(run.id, run);
        }
        for (const QString &botId : botIds)
            home.refreshPresenceInactiveSince(botId);
    }
};

PresenceWorld &presenceWorld()
{
    static PresenceWorld world;
    return world;
}

void BM_PresenceBareResolve(benchmark::State &state)
{
    OrvoHomeState &home = *presenceWorld().offline.home;
    const QList<RunQuestion> questions = home.runs.runQuestions.values();
    QHash<QString, QList<AgentRun>> live;
    for (const AgentRun &run : std::as_const(home.runs.runs))
        if (run.isActive() || run.needsReconciliation())
            live[run.botId].append(run);
    const Instant now = home.clock().nowLocal();
    double cpu = 0;
    for (auto _ : state) {
        const double start = bench::threadCpuMs();
        int idle = 0;
        for (const QString &botId : std::as_const(presenceWorld().botIds)) {
            const BotPresence presence =
                BotPresence::resolve(botId, home.computers.computers.value(botId), true,
                                     home.activity.inactiveSince.value(botId), now, questions, true,
                                     live.value(botId), false);
            idle += presence.state() == BotPresenceState::idle;
        }
        benchmark::DoNotOptimize(idle);
        cpu += bench::threadCpuMs() - start;
    }
    state.counters["ui_ms"] = cpu / double(state.iterations());
}

void BM_PresenceBuild(benchmark::State &state)
{
    OrvoHomeState &home = *presenceWorld().offline.home;
    double cpu = 0;
    for (auto _ : state) {
        const double start = bench::threadCpuMs();
        const QMap<QString, BotPresence> presences = home.botPresences();
        home.presence.scheduleIdleTransition();
        benchmark::DoNotOptimize(presences.size());
        cpu += bench::threadCpuMs() - start;
    }
    state.counters["ui_ms"] = cpu / double(state.iterations());
}

BENCHMARK(BM_PresenceBareResolve)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresenceBuild)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
