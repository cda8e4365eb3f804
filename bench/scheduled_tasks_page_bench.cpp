// The scheduled tasks page over 40 bots, each with 50 one-off tasks and 40 repeating tasks, loaded
// 4 bots at a time from replies that are parsed as the gateway parses them: the UI thread's time per
// batch (parse, store and rebuild) and its longest event-loop gap, beside a plain parse of the same
// replies.

#include "core/json.h"
#include "event_loop.h"
#include "qt_benchmark_main.h"
#include "services/control_plane/schedules/schedules.h"
#include "ui/scheduled_tasks/scheduled_tasks_page.h"
#include "ui_gap_meter.h"

#include <QCoro/QCoroSignal>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

namespace orvo {
namespace {

// The per-batch counters divide by the integer kBots / 4, here 10, so kBots has to stay a multiple
// of the batch size or the remainder is dropped.
constexpr int kBots = 40;
constexpr int kTasks = 50;
constexpr int kSeries = 40;

// Bot and kind share the first group, so a kind below 10 cannot run into the next bot's ids. Bot
// 3, kind 2, index 10 puts 32 and 10 in hex: "00000020-0000-4000-8000-00000000000a".
QString uuidOf(int bot, int kind, int index)
{
    return QStringLiteral("%1-0000-4000-8000-%2")
        .arg(bot * 10 + kind, 8, 16, QLatin1Char('0'))
        .arg(index, 12, 16, QLatin1Char('0'));
}

// The status cycles with the index, so 50 tasks hold 13 pending, 13 submitted, 12 failed and 12
// cancelled. Only the failed ones (i % 4 == 2) carry an error code, and run_at moves on by an hour
// per task.
QByteArray tasksReply(int bot)
{
    Json list = Json::array();
    static const char *statuses[] = {"pending", "submitted", "failed", "cancelled"};
    for (int i = 0; i < kTasks; ++i)
        list.push_back({{"id", uuidOf(bot, 1, i).toStdString()},
                        {"bot_id", QStringLiteral("bot%1").arg(bot).toStdString()},
                        {"prompt", "Check the nightly import and report anything unusual"},
                        {"run_at", 1'800'000'000.0 + i * 3600},
                        {"status", statuses[i % 4]},
                        {"error_code", i % 4 == 2 ? Json("computer_offline") : Json(nullptr)},
                        {"run_id", nullptr},
                        {"series_id", nullptr}});
    return json::dumpCompact(Json{{"schedules", list}});
}

// Forty series give ten in each state. Every fifth one has a pending change, eight in all, and
// since 4 and 5 share no factor these spread over the four states, two in each.
QByteArray seriesReply(int bot)
{
    Json list = Json::array();
    static const char *states[] = {"active", "paused", "awaiting_approval", "ended"};
    for (int i = 0; i < kSeries; ++i)
        list.push_back({{"id", uuidOf(bot, 2, i).toStdString()},
                        {"bot_id", QStringLiteral("bot%1").arg(bot).toStdString()},
                        {"prompt", "Post the stand-up agenda in the team channel"},
                        {"repeat", {{"pattern", "days_of_week"}, {"weekdays", {"MO", "WE", "FR"}}}},
                        {"time", "09:00"},
                        {"time_zone", "Europe/Berlin"},
                        {"time_zone_pinned", false},
                        {"starts_on", "2026-11-01"},
                        {"ends_on", nullptr},
                        {"max_runs", nullptr},
                        {"run_count", 3},
                        {"state", states[i % 4]},
                        {"end_reason", nullptr},
                        {"summary", ""},
                        {"created_by", "owner"},
                        {"authority", "owner_app"},
                        {"version", 1},
                        {"pending_change", i % 5 == 0 ? Json{{"time", "08:00"}} : Json(nullptr)},
                        {"next_run_at", 1'800'000'000.0},
                        {"last_run_at", nullptr}});
    return json::dumpCompact(
        Json{{"series", list}, {"enabled", true}, {"time_zone", "Europe/Berlin"}});
}

// A reply's position in its list is the bot number, which the loaders read back out of the bot's
// id.
struct Replies {
    QList<QByteArray> tasks;
    QList<QByteArray> series;
    Replies()
    {
        for (int bot = 0; bot < kBots; ++bot) {
            tasks << tasksReply(bot);
            series << seriesReply(bot);
        }
    }
};

// The first call builds all 80 bodies and later calls return the same object, so a caller that is
// timed has to make sure an earlier call came first.
const Replies &replies()
{
    static const Replies all;
    return all;
}

// The UI thread's own processor time: on a machine shared with builds the wall clock also counts
// the turns the thread waited for a processor.
double threadCpuMs()
{
    // The clock belongs to the calling thread, so both readings of a difference must be taken on
    // the UI thread. 2 s and 500,000,000 ns come out as 2,500 ms.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The page's loader and the plain parse both go through here, so the two sides of the ratio do the
// same parsing. The body has to be a JSON object.
QList<ScheduledTask> parseTasks(const QByteArray &body)
{
    QList<ScheduledTask> tasks;
    for (const Json &entry : json::member(*json::parseObject(body), "schedules"))
        tasks.append(ScheduledTask::fromJson(entry));
    return tasks;
}

// The answer arrives on a later turn of the event loop, as a network reply would.
QCoro::Task<> nextTurn()
{
    // The timer lives in the coroutine's frame and so survives the suspension. Starting it before
    // the await loses nothing, as it can fire only once control is back in the event loop.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await qCoro(&timer, &QTimer::timeout);
}

// The id is taken by value because it is read after the suspension, when the caller's string may
// be gone.
QCoro::Task<QList<ScheduledTask>> loadTasks(QString botId)
{
    co_await nextTurn();
    // Dropping the first three characters turns "bot12" into index 12, so the ids made in the
    // benchmark must keep their "bot" prefix.
    co_return parseTasks(replies().tasks[botId.mid(3).toInt()]);
}

QCoro::Task<std::optional<ScheduleSeriesPage>> loadSeries(QString botId)
{
    co_await nextTurn();
    co_return ScheduleSeriesPage::fromJson(
        *json::parseObject(replies().series[botId.mid(3).toInt()]));
}

void BM_ScheduledTasksPageLoad(benchmark::State &state)
{
    QList<BotPtr> bots;
    for (int i = 0; i < kBots; ++i) {
        auto bot = std::make_shared<Bot>();
        bot->id = QStringLiteral("bot%1").arg(i);
        bot->name = QStringLiteral("Bot %1").arg(i);
        bots << bot;
    }
    // Builds the replies now, so that the first batch is not charged for it.
    replies();
    double uiMs = 0;
    double uiCpuMs = 0;
    double longest = 0;
    double p99 = 0;
    int rebuilds = 0;
    for (auto _ : state) {
        ScheduledTasksPage page;
        page.resize(1100, 900);
        ScheduledTasksPageInputs inputs;
        inputs.bots = bots;
        inputs.assignableBots = bots;
        inputs.configured = true;
        inputs.loadTasks = [](QString id) { return loadTasks(std::move(id)); };
        inputs.loadSeries = [](QString id) { return loadSeries(std::move(id)); };
        // The page gets its inputs before the clocks start: building and configuring it is left
        // out of the figures, showing and loading it is not.
        page.setInputs(inputs);
        bench::UiGapMeter gaps;
        gaps.start();
        QElapsedTimer cpu;
        // This one is wall-clock time in spite of its name; the thread's processor time is taken
        // from cpuStart.
        cpu.start();
        const double cpuStart = threadCpuMs();
        page.show();
        // A page that has not rebuilt yet does not count as loaded, even if it reports no loading.
        // The limit is ten minutes.
        bench::pumpUntilOrThrow([&] { return !page.isLoading() && page.rebuilds() > 0; },
                                "the page did not load", 600'000);
        // The figures are assigned, not added up, which fits the single iteration registered
        // below.
        uiMs = double(cpu.nsecsElapsed()) / 1e6;
        uiCpuMs = threadCpuMs() - cpuStart;
        gaps.stop();
        longest = gaps.longestMs();
        p99 = gaps.percentileMs(0.99);
        rebuilds = page.rebuilds();
    }
    state.counters["ui_ms_per_batch"] = uiMs / (kBots / 4);
    state.counters["ui_cpu_ms_per_batch"] = uiCpuMs / (kBots / 4);
    state.counters["longest_stall_ms"] = longest;
    state.counters["p99_stall_ms"] = p99;
    state.counters["rebuilds"] = rebuilds;

    QElapsedTimer parse;
    parse.start();
    // The plain parse runs after the page is gone and outside the benchmark loop, so it adds
    // nothing to the page's times.
    const double parseCpuStart = threadCpuMs();
    std::size_t parsed = 0;
    for (int bot = 0; bot < kBots; ++bot) {
        parsed += parseTasks(replies().tasks[bot]).size();
        parsed +=
            ScheduleSeriesPage::fromJson(*json::parseObject(replies().series[bot])).series.size();
    }
    const double parseMs = double(parse.nsecsElapsed()) / 1e6;
    const double parseCpuMs = threadCpuMs() - parseCpuStart;
    benchmark::DoNotOptimize(parsed);
    state.counters["parse_ms_per_batch"] = parseMs / (kBots / 4);
    // Both totals cover the same ten batches, so the batch count cancels out: 300 ms for the page
    // over 100 ms of parsing gives 3.
    state.counters["ratio"] = parseMs > 0 ? uiMs / parseMs : 0;
    state.counters["parse_cpu_ms_per_batch"] = parseCpuMs / (kBots / 4);
    state.counters["cpu_ratio"] = parseCpuMs > 0 ? uiCpuMs / parseCpuMs : 0;
}
BENCHMARK(BM_ScheduledTasksPageLoad)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace orvo

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
