// Sharing this computer's calendars, against an instant fake host and the tests' fake service:
// - a push of 5,000 occurrence maps with 60 attendees each: `splitMacSeries`, `capMacAttendees`
//   and the encoded body beside a plain encoding of the same maps, then the whole push through
//   the sync with the UI thread's time and longest stall;
// - a pass over 100 queued changes: the UI thread's time per change.

#include "core/clock.h"
#include "core/json.h"
#include "event_loop.h"
#include "large_account.h"
#include "qt_benchmark_main.h"
#include "services/calendar/mac_calendar_bridge.h"
#include "services/calendar/mac_calendar_prefs.h"
#include "services/calendar/mac_calendar_sync.h"
#include "support/fake_mac_calendar_gateway.h"
#include "support/fake_mac_calendar_host.h"
#include "ui_gap_meter.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace orvo;

// An even count puts as many event starts before kNow as from it on: `eventStart` subtracts half
// of this, so 2,500 lie behind and 2,500 at or after it.
constexpr int kEvents = 5000;
constexpr int kAttendees = 60;
constexpr int kOps = 100;
constexpr int kTimeoutMs = 120'000;
const Instant kNow = Instant::fromMillis(1'740'816'000'000LL, true);

// Start of occurrence i, one hour after that of i - 1 and centred on kNow: i = 0 is 2,500 hours
// before it, i = 2,500 is kNow itself. Callers pass i + 1 for the end, so events last an hour and
// follow each other without gaps.
QString eventStart(int i)
{
    return kNow.addMicros(std::int64_t(i - kEvents / 2) * 3'600'000'000LL)
        .toQDateTime()
        .toUTC()
        .toString(Qt::ISODate);
}

// The host's occurrence maps: every tenth one of a weekly series.
QVariantList hostEvents()
{
    QVariantList events;
    for (int i = 0; i < kEvents; ++i) {
        QVariantList attendees;
        for (int a = 0; a < kAttendees; ++a)
            attendees.append(QVariantMap{{"email", QStringLiteral("p%1@example.com").arg(a)},
                                         {"name", QStringLiteral("Person %1").arg(a)},
                                         {"status", "accepted"}});
        QVariantMap event{{"id", QStringLiteral("e%1").arg(i)},
                          {"calendar_id", "work"},
                          {"title", QStringLiteral("Planning session %1").arg(i)},
                          {"start", eventStart(i)},
                          {"end", eventStart(i + 1)},
                          {"attendees", attendees}};
        // Events 0, 10, 20 and so on get series s0, s1, s2: 500 series with one occurrence each,
        // as no series id repeats.
        if (i % 10 == 0) {
            event.insert("series_id", QStringLiteral("s%1").arg(i / 10));
            event.insert("_rrule", "FREQ=WEEKLY;BYDAY=MO");
            event.insert("_time_zone", "Europe/Berlin");
        }
        events.append(event);
    }
    return events;
}

// The same maps as the push reads them.
QList<Json> jsonEvents()
{
    // Each map goes through JSON text and is parsed back, which is costly, so the benchmarks call
    // this before their timed loops.
    QList<Json> events;
    for (const QVariant &event : hostEvents())
        events.append(Json::parse(QJsonDocument::fromVariant(event).toJson().toStdString()));
    return events;
}

// Takes the task by value so that the coroutine's own frame keeps it alive across the suspension.
// If the task throws, the flag stays false, so a failure does not pass for completion in
// `runTask`.
QCoro::Task<> runMarked(QCoro::Task<> task, bool *done)
{
    co_await std::move(task);
    *done = true;
}

// Drives a coroutine from plain code: the task runs to its first suspension, then the pump turns
// the event loop until the flag is set. `marked` holds the wrapper for the whole wait.
void runTask(QCoro::Task<> task, const char *what)
{
    bool done = false;
    QCoro::Task<> marked = runMarked(std::move(task), &done);
    bench::pumpUntilOrThrow([&] { return done; }, what, kTimeoutMs);
}

// One account's sharing against the instant host and the fake service, in its own folder.
struct SharingRig {
    SharingRig()
    {
        // The host's calendar, the events' calendar_id and the shared id below must all be "work";
        // the calendar and the choice of it are in place before the sync starts.
        host.grant({test::macCalendarMap("work", "Work", true)}, hostEvents());
        gateway->status.connected = true;
        runTask(prefs->setSharedCalendarIds(QStringList{"work"}), "the shared calendars");
        MacCalendarSync::Config config;
        config.bridge = bridge;
        config.gateway = gateway;
        config.prefs = prefs;
        // The sync gets a plain pointer to the rig's clock, which stands at kNow, the middle of
        // the events' range.
        config.clock = &clock;
        config.onStatus = [](MacCalendarStatus) {};
        config.onFailures = [](QList<MacCalendarFailure>) {};
        sync = MacCalendarSync::create(std::move(config));
        runTask(sync->start(), "the first push");
    }

    // Order matters below: the messenger comes before the host and bridge built on it, the folder
    // before the preferences that ask for its path, and `sync` last, so the rig lets go of it
    // before the things it uses.
    QTemporaryDir folder;
    ManualClock clock{kNow};
    HostMessenger messenger;
    test::FakeMacCalendarHost host{messenger};
    std::shared_ptr<MethodChannelMacCalendarBridge> bridge =
        std::make_shared<MethodChannelMacCalendarBridge>(&messenger);
    std::shared_ptr<test::FakeMacCalendarGateway> gateway =
        std::make_shared<test::FakeMacCalendarGateway>();
    std::shared_ptr<FileMacCalendarPrefs> prefs = std::make_shared<FileMacCalendarPrefs>(
        QStringLiteral("https://orvo.example|alice"), [this] { return folder.path(); });
    std::shared_ptr<MacCalendarSync> sync;
};

void BM_SplitCapAndEncode5000(benchmark::State &state)
{
    const QList<Json> events = jsonEvents();
    for (auto _ : state) {
        // As the push does it: the host's maps handed over, the body built by moving.
        state.PauseTiming();
        QList<Json> handed = events;
        // Assigning a QList only shares its data. Detaching here makes the deep copy while the
        // timer is paused; otherwise the first change to the list would copy all 5,000 maps inside
        // the measured time, and `events` must stay whole for the next iteration.
        handed.detach();
        state.ResumeTiming();
        auto [maps, series] = splitMacSeries(std::move(handed));
        capMacAttendees(maps, kNow);
        Json body = Json::object();
        body["events"] = std::move(maps);
        body["series"] = std::move(series);
        const std::string text = body.dump();
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_SplitCapAndEncode5000)->Unit(benchmark::kMillisecond);

void BM_PlainEncoding5000(benchmark::State &state)
{
    // The array is built once, so the loop times `dump` alone, with all 60 attendees on every
    // event.
    Json events = Json::array();
    for (const Json &event : jsonEvents())
        events.push_back(event);
    for (auto _ : state) {
        const std::string body = events.dump();
        benchmark::DoNotOptimize(body.data());
    }
}
BENCHMARK(BM_PlainEncoding5000)->Unit(benchmark::kMillisecond);

void BM_PushThroughTheSync(benchmark::State &state)
{
    // One rig serves all five iterations, and its constructor has already run the first push, so
    // these are repeat pushes of unchanged events.
    SharingRig rig;
    double uiMs = 0;
    double longest = 0;
    double p99 = 0;
    for (auto _ : state) {
        bench::UiGapMeter meter;
        meter.start();
        const double started = bench::threadCpuMs();
        runTask(rig.sync->push(), "the push");
        // Overwritten each time, so the counter reports the last push, while the stall figures
        // below keep the worst over all iterations.
        uiMs = bench::threadCpuMs() - started;
        meter.stop();
        longest = std::max(longest, meter.longestMs());
        p99 = std::max(p99, meter.percentileMs(0.99));
    }
    // Counts every push the gateway holds, including any made while the rig was set up.
    state.counters["pushes"] = double(rig.gateway->pushes.size());
    state.counters["events_pushed"] =
        rig.gateway->pushes.isEmpty() ? 0 : double(rig.gateway->pushes.back().events.size());
    state.counters["ui_cpu_ms"] = uiMs;
    state.counters["longest_ms"] = longest;
    state.counters["p99_ms"] = p99;
}
BENCHMARK(BM_PushThroughTheSync)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The service's queued changes as it sends them.
std::string queuedChangesText()
{
    Json ops = Json::array();
    // Nested braces become JSON objects only while each inner list is a pair starting with a
    // string; any other shape would turn the whole level into an array.
    for (int i = 0; i < kOps; ++i)
        ops.push_back(Json{{"id", QStringLiteral("op-%1").arg(i).toStdString()},
                           {"kind", "create"},
                           {"calendar_id", "work"},
                           {"payload",
                            {{"title", "Prep for the quarterly review"},
                             {"start", eventStart(i).toStdString()},
                             {"end", eventStart(i + 1).toStdString()}}}});
    return ops.dump();
}

// The baseline of a pass: a plain parse of the same changes into their records.
void BM_ParseQueuedChangesBaseline(benchmark::State &state)
{
    const std::string text = queuedChangesText();
    double perChange = 0;
    for (auto _ : state) {
        const double started = bench::threadCpuMs();
        QList<MacCalendarOp> ops;
        for (const Json &op : Json::parse(text))
            ops.append(MacCalendarOp::fromPayload(op));
        // Thread time shared over the 100 changes: a 5 ms parse gives 0.05 ms per change. The last
        // iteration's value is reported.
        perChange = (bench::threadCpuMs() - started) / kOps;
        benchmark::DoNotOptimize(ops.data());
    }
    state.counters["cpu_ms_per_change"] = perChange;
}
BENCHMARK(BM_ParseQueuedChangesBaseline)->Unit(benchmark::kMillisecond);

void BM_PassOverQueuedChanges(benchmark::State &state)
{
    const std::string text = queuedChangesText();
    double perChange = 0;
    int finished = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new rig for each pass, so that each begins with exactly the changes queued here. They
        // are added after the constructor's first push has ended, leaving them to the timed
        // `applyOps`.
        SharingRig rig;
        for (const Json &op : Json::parse(text))
            rig.gateway->ops.append(MacCalendarOp::fromPayload(op));
        // Finishes already recorded during setup are subtracted below, so "reported" counts this
        // pass alone.
        const qsizetype before = rig.gateway->finishes.size();
        state.ResumeTiming();
        const double started = bench::threadCpuMs();
        runTask(rig.sync->applyOps(), "the pass");
        // Read before the rig is destroyed at the end of the iteration, so this figure leaves its
        // teardown out, whereas the benchmark's own real time includes it.
        perChange = (bench::threadCpuMs() - started) / kOps;
        finished = int(rig.gateway->finishes.size() - before);
    }
    state.counters["reported"] = finished;
    state.counters["ui_cpu_ms_per_change"] = perChange;
}
BENCHMARK(BM_PassOverQueuedChanges)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // The coroutines and timers need an event loop but no widgets, so the core application is
    // enough.
    return orvo::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
