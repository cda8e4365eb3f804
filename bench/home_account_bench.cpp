// The account pages' server callbacks of the home against the HTTPS fake control plane, which
// answers from a thread of its own so that its work is not counted as the client's.
//
// BM_ActivityRunLoad: loadActivityRun of a run with 5,000 events, read in 10 pages of 500, each on
// a gateway of its own. Reported: the UI thread's CPU time for the whole load beside the
// gateway's plain parse of the same 10 page replies on the same thread (load_to_parse), and the
// event loop's longest gap and 99th percentile while it runs. Goals: load_to_parse <= 1.3,
// longest <= 16 ms, p99 <= 4 ms.
//
// BM_CallbackCost: what a callback costs the UI thread around its operation (session guard, bot
// check, gateway made and closed), per call, beside a bare withControlPlane call of the same
// operation in the same run: the scheduled-tasks list (guard and stored-bot check before and
// after), the connectors list of the chat details (session test after), and the scheduled-tasks
// page's series call with an operation that answers at once (no request: guards and the gateway's
// making and closing only). Goal: <= 50 us of UI time per call above the bare call.

#include "core/clock.h"
#include "core/json.h"
#include "models/orvo_data.h"
#include "models/server_identity.h"
#include "platform/directories.h"
#include "services/control_plane/connectors/connectors.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "services/control_plane/runs/agent_runs.h"
#include "services/control_plane/schedules/schedules.h"
#include "services/store/app_store.h"
#include "ui/home/account/home_account.h"
#include "ui/home/app_lifecycle.h"
#include "ui/home/home_state.h"

#include "control_plane_thread.h"
#include "event_loop.h"
#include "large_account.h"
#include "offline_home.h"
#include "qt_benchmark_main.h"
#include "ui_gap_meter.h"

#include <QCoro/QCoroTask>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <memory>
#include <stdexcept>
#include <vector>

namespace orvo::bench {
namespace {

constexpr int kAccountBots = 20;
constexpr int kRunPages = 10;
constexpr int kRunPageEvents = 500;
constexpr int kRunLoads = 5;
constexpr int kRunParseRounds = 5;
constexpr int kCostCalls = 300;
constexpr int kAccountTimeoutMs = 120'000;
const QString kAccountBenchUser = QStringLiteral("7b2e3f40-5c6d-4e7f-8a91-a2b3c4d5e6f7");
const QString kAccountRunId = QStringLiteral("5e0c7a3b-2f1d-4b8e-9c6a-7d4e3f2a1b0c");

QString accountBotId(int n)
{
    return QStringLiteral("team_bot-%1").arg(n, 2, 10, QLatin1Char('0'));
}

// One page of the run's events after `after`: status lines, tool calls and replies, as a run of
// an agent writes them.
QByteArray runEventPage(int after)
{
    Json events = Json::array();
    for (int seq = after + 1; seq <= after + kRunPageEvents; ++seq) {
        Json data;
        const char *type = "status";
        switch (seq % 3) {
        case 0:
            type = "assistant_message";
            data = Json{{"content", QStringLiteral("Step %1: the export of the March invoices "
                                                   "is checked against the ledger; two totals "
                                                   "differ by a rounding cent and are noted.")
                                        .arg(seq)
                                        .toStdString()}};
            break;
        case 1:
            type = "tool_call";
            data = Json{{"name", "browser.open"},
                        {"arguments", Json{{"url", "https://ledger.example/invoices?page=" +
                                                       std::to_string(seq)}}}};
            break;
        default:
            data = Json{{"text", "Reading the invoices folder"}};
        }
        events.push_back(Json{{"seq", seq},
                              {"event_type", type},
                              {"data_json", std::move(data)},
                              {"created_at", 1'765'000'000 + seq}});
    }
    return json::dumpCompact(Json{{"events", std::move(events)}});
}

struct AccountScript {
    std::vector<QByteArray> pages;
    QByteArray computers;
    QByteArray run;
    QByteArray tasks;
    QByteArray connectors;
};

std::shared_ptr<const AccountScript> accountScript()
{
    auto script = std::make_shared<AccountScript>();
    for (int page = 0; page < kRunPages; ++page)
        script->pages.push_back(runEventPage(page * kRunPageEvents));
    Json computers = Json::array();
    for (int n = 0; n < kAccountBots; ++n)
        computers.push_back(Json{{"bot_id", accountBotId(n).toStdString()},
                                 {"state", "running"},
                                 {"desired_state", "running"},
                                 {"actual_state", "running"},
                                 {"desktop_ready", true}});
    script->computers = json::dumpCompact(Json{{"computers", std::move(computers)}});
    script->run = json::dumpCompact(Json{{"run", Json{{"id", kAccountRunId.toStdString()},
                                                      {"bot_id", accountBotId(0).toStdString()},
                                                      {"conversation_id", "conv-bench"},
                                                      {"status", "completed"},
                                                      {"created_at", 1'765'000'000}}}});
    script->tasks = QByteArray(R"({"schedules":[{"id":"8a1f2e3d-4c5b-4a69-8e7f-1a2b3c4d5e6f",)"
                               R"("bot_id":"team_bot-00","prompt":"Check the leads inbox.",)"
                               R"("run_at":1765000000,"status":"pending"}]})");
    script->connectors = QByteArray(
        R"({"connectors":[{"id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","label":"Helpdesk",)"
        R"("slug":"helpdesk","endpoint":"https://mcp.example/helpdesk","transport":"http",)"
        R"("auth_required":true,"enabled":true,"available":true,"tool_count":4}]})");
    return script;
}

std::optional<test::ScriptedReply> answerAccount(const AccountScript &script,
                                                 const test::RecordedRequest &request)
{
    const QByteArray runPath = "/v1/runs/" + kAccountRunId.toUtf8();
    if (request.method != "GET")
        return std::nullopt;
    if (request.path == "/v1/computers")
        return test::ScriptedReply::json(200, script.computers);
    if (request.path == runPath)
        return test::ScriptedReply::json(200, script.run);
    if (request.path == runPath + "/events") {
        const QUrlQuery query(QString::fromUtf8(request.query));
        const int after = query.queryItemValue(QStringLiteral("after_seq")).toInt();
        const auto page = static_cast<std::size_t>(after / kRunPageEvents);
        if (after % kRunPageEvents != 0 || page >= script.pages.size())
            return test::ScriptedReply::json(200, R"({"events":[]})");
        return test::ScriptedReply::json(200, script.pages[page]);
    }
    if (request.path == "/v1/computers/team_bot-00/schedules")
        return test::ScriptedReply::json(200, script.tasks);
    if (request.path == "/v1/connectors")
        return test::ScriptedReply::json(200, script.connectors);
    return std::nullopt;
}

// A signed-in home over an account of 20 bots whose computers run, with its first computer list
// loaded. No window: what is measured is the state's work.
struct AccountWorld {
    AccountWorld()
    {
        Directories::setRootForTesting(root.path());
        server =
            std::make_unique<ControlPlaneThread>([script = script](test::FakeControlPlane &fake) {
                fake.answerUnscripted();
                fake.setHandler([script](const test::RecordedRequest &request) {
                    return answerAccount(*script, request);
                });
            });
        const ControlPlaneSettings settings = server->settings();
        const QString directory = Directories::orvoData() + QStringLiteral("/accounts/") +
                                  accountStorageNamespace(settings, kAccountBenchUser);
        QDir().mkpath(directory);
        OrvoData data;
        for (int n = 0; n < kAccountBots; ++n) {
            Bot bot;
            bot.id = accountBotId(n);
            bot.name = QStringLiteral("Teammate %1").arg(n);
            data.bots.append(std::make_shared<const Bot>(bot));
        }
        QFile storeFile(directory + QStringLiteral("/orvo.json"));
        if (!storeFile.open(QIODevice::WriteOnly) || storeFile.write(data.encode()) < 0)
            throw std::runtime_error("cannot write the account file");
        storeFile.close();
        store = QCoro::waitFor(AppStore::openForAccount(settings, kAccountBenchUser));

        OrvoHomeInputs inputs = offlineHomeInputs(store);
        inputs.key = QStringLiteral("account-callbacks-bench");
        inputs.settings = settings;
        OrvoHomeEnvironment environment;
        environment.clock = &clock;
        environment.lifecycle = &lifecycle;
        home = std::make_unique<OrvoHomeState>(std::move(inputs), std::move(environment));
        home->start();
        pumpUntilOrThrow(
            [this] { return home->computers.availableComputerBots().size() == kAccountBots; },
            "the home did not list the account's computers", kAccountTimeoutMs);
        // The start-up loads settle before anything is measured.
        pumpFor(1500);
    }
    ~AccountWorld()
    {
        home.reset();
        store.reset();
        pumpFor(200);
        server.reset();
        Directories::setRootForTesting(QString());
    }

    template <typename T> T finish(QCoro::Task<T> task)
    {
        if (!task.isReady())
            pumpUntilOrThrow([&] { return task.isReady(); }, "a call did not finish",
                             kAccountTimeoutMs);
        return QCoro::waitFor(std::move(task));
    }

    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/home-account-bench-XXXXXX")};
    std::shared_ptr<const AccountScript> script = accountScript();
    std::unique_ptr<ControlPlaneThread> server;
    ManualClock clock{Instant::fromMillis(QDateTime::currentMSecsSinceEpoch(), true)};
    AppLifecycle lifecycle;
    std::shared_ptr<AppStore> store;
    std::unique_ptr<OrvoHomeState> home;
};

void BM_ActivityRunLoad(benchmark::State &state)
{
    AccountWorld world;
    HomeAccountCallbacks &callbacks = world.home->accountCallbacks;
    for (auto _ : state) {
        const auto loadRun = [&] {
            const ActivityRunDetails details =
                world.finish(callbacks.loadActivityRun(kAccountRunId, accountBotId(0)));
            if (details.events.size() != kRunPages * kRunPageEvents || !details.truncated)
                throw std::runtime_error("the run was not read whole");
        };
        // The CPU time without the gap meter, whose 1 ms ticks would count as the load's; then
        // the gaps over as many loads again.
        const double start = threadCpuMs();
        for (int load = 0; load < kRunLoads; ++load)
            loadRun();
        const double loadMs = (threadCpuMs() - start) / kRunLoads;
        UiGapMeter loading;
        loading.start();
        for (int load = 0; load < kRunLoads; ++load)
            loadRun();
        loading.stop();

        const double parseStart = threadCpuMs();
        qsizetype parsed = 0;
        for (int round = 0; round < kRunParseRounds; ++round)
            for (const QByteArray &page : world.script->pages)
                parsed += runs::eventPageOfReply(page).size();
        const double parseMs = (threadCpuMs() - parseStart) / kRunParseRounds;
        benchmark::DoNotOptimize(parsed);

        state.counters["load_ui_ms"] = loadMs;
        state.counters["parse_ms"] = parseMs;
        state.counters["load_to_parse"] = loadMs / parseMs;
        state.counters["longest_ms"] = loading.longestMs();
        state.counters["p99_ms"] = loading.percentileMs(0.99);
    }
}
BENCHMARK(BM_ActivityRunLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

QCoro::Task<ScheduleSeries> answeredSeries(ControlPlaneGateway &)
{
    co_return ScheduleSeries{};
}

// The UI thread's CPU time per call of `call`, over kCostCalls calls one after another.
template <typename T>
double microsPerCall(AccountWorld &world, const std::function<QCoro::Task<T>()> &call)
{
    const double start = threadCpuMs();
    for (int n = 0; n < kCostCalls; ++n)
        benchmark::DoNotOptimize(world.finish(call()));
    return (threadCpuMs() - start) * 1000.0 / kCostCalls;
}

void BM_CallbackCost(benchmark::State &state)
{
    AccountWorld world;
    OrvoHomeState &home = *world.home;
    const QString botId = accountBotId(0);
    const ScheduledTasksCallbacks tasks = home.accountCallbacks.scheduledTasksCallbacks();
    const std::function<QCoro::Task<QList<ScheduledTask>>()> bareTasks = [&] {
        return home.withControlPlane<QList<ScheduledTask>>([botId](ControlPlaneGateway &gateway) {
            return gateway.scheduledTasks().listScheduledTasks(botId);
        });
    };
    const std::function<QCoro::Task<QList<ScheduledTask>>()> callbackTasks = [&] {
        return tasks.loadTasks(botId);
    };
    const std::function<QCoro::Task<QList<Connector>>()> bareConnectors = [&] {
        return home.withControlPlane<QList<Connector>>(
            [](ControlPlaneGateway &gateway) { return gateway.connectors().listConnectors(); });
    };
    const std::function<QCoro::Task<QList<Connector>>()> callbackConnectors = [&] {
        return home.accountCallbacks.loadConnectors();
    };
    const std::function<QCoro::Task<ScheduleSeries>()> bareAnswered = [&] {
        return home.withControlPlane<ScheduleSeries>(answeredSeries);
    };
    const std::function<QCoro::Task<ScheduleSeries>()> callbackAnswered = [&] {
        return tasks.seriesCall(answeredSeries);
    };
    for (auto _ : state) {
        UiGapMeter calling;
        calling.start();
        // Warm both paths once, then measure them in turn so that the machine's load falls on
        // both alike.
        microsPerCall(world, bareTasks);
        microsPerCall(world, callbackTasks);
        const double bareTasksUs =
            (microsPerCall(world, bareTasks) + microsPerCall(world, bareTasks)) / 2;
        const double tasksUs =
            (microsPerCall(world, callbackTasks) + microsPerCall(world, callbackTasks)) / 2;
        const double bareConnectorsUs = microsPerCall(world, bareConnectors);
        const double connectorsUs = microsPerCall(world, callbackConnectors);
        const double bareAnsweredUs = microsPerCall(world, bareAnswered);
        const double answeredUs = microsPerCall(world, callbackAnswered);
        calling.stop();

        state.counters["tasks_bare_us"] = bareTasksUs;
        state.counters["tasks_callback_us"] = tasksUs;
        state.counters["tasks_own_us"] = tasksUs - bareTasksUs;
        state.counters["connectors_bare_us"] = bareConnectorsUs;
        state.counters["connectors_callback_us"] = connectorsUs;
        state.counters["connectors_own_us"] = connectorsUs - bareConnectorsUs;
        state.counters["no_request_bare_us"] = bareAnsweredUs;
        state.counters["no_request_callback_us"] = answeredUs;
        state.counters["no_request_own_us"] = answeredUs - bareAnsweredUs;
        state.counters["longest_ms"] = calling.longestMs();
    }
}
BENCHMARK(BM_CallbackCost)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace orvo::bench

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
