// The live desktop's input over the screen's data channel, with the loopback computer on
// 127.0.0.1 (webrtcbin at both ends, the tests' signalling stand-in).
//
// BM_DesktopInputLatency: one key event at a time from the dialog state's queueInput to the
// moment its "in" message is handed to the "ctl" channel, beside a direct sendInput of the same
// event on the same session, alternating in the same run. Reported: p50 and p99 of both and the
// p99 added by the queue and worker (goal <= 1 ms).
// BM_DesktopInputSteady: a steady 1,000 key events per second for 3 s through queueInput, beside
// the same pacing with direct sends. Reported: the UI thread's CPU time per event of both and
// the difference (goal <= 20 us), and the longest event-loop stall while ours ran (goal <= 16 ms).

#include "core/clock.h"
#include "core/json.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/desktop/desktop_session.h"
#include "services/screen/screen_session.h"
#include "ui/desktop/desktop_viewer_state.h"

#include "webrtc_screen.h"

#include "event_loop.h"
#include "loopback_desktop.h"
#include "qt_benchmark_main.h"
#include "ui_gap_meter.h"

#include <QApplication>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

namespace orvo::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;

double threadCpuMicros()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

double micros(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// A dialog state in control of the loopback computer's screen.
struct InControl {
    InControl() : desktop(test::LoopbackScreenComputer::Options{.size = {640, 480}})
    {
        state = std::make_unique<DesktopViewerDialogState>(desktop.inputs(), desktop.seams());
        state->start();
        pumpUntilOrThrow([&] { return state->frameReady(); }, "no first frame", 20000);
        state->takeControl(true);
        pumpUntilOrThrow([&] { return state->canInteract(); }, "control was not granted", 20000);
    }

    ~InControl()
    {
        state->dispose();
        state.reset();
        desktop.computer.vanish();
        pumpFor(500);
    }

    LoopbackDesktop desktop;
    std::unique_ptr<DesktopViewerDialogState> state;
};

void BM_DesktopInputLatency(benchmark::State &state)
{
    InControl rig;
    constexpr int kSamples = 1000;
    for (auto _ : state) {
        std::vector<double> ours;
        std::vector<double> direct;
        for (int i = 0; i < kSamples; ++i) {
            const Json events = test::keyEvent("KeyA", i % 2 == 0);
            TimedSession &session = *rig.desktop.session;
            const int before = session.handedOver;
            const auto queued = SteadyClock::now();
            if (!rig.state->queueInput(events))
                throw std::runtime_error("input refused");
            pumpUntilOrThrow([&] { return session.handedOver > before; }, "no hand-over", 5000);
            ours.push_back(micros(queued, session.lastHandOver));
            settleChannel();

            const auto sending = SteadyClock::now();
            if (!session.inner().sendInput(events))
                throw std::runtime_error("the direct send was refused");
            direct.push_back(micros(sending, SteadyClock::now()));
            settleChannel();
        }
        if (rig.desktop.session->refused > 0 || !rig.state->canInteract())
            throw std::runtime_error("control stopped during the run");
        const double oursP99 = percentile(ours, 0.99);
        const double directP99 = percentile(direct, 0.99);
        state.counters["ours_p50_us"] = percentile(ours, 0.5);
        state.counters["ours_p99_us"] = oursP99;
        state.counters["direct_p50_us"] = percentile(direct, 0.5);
        state.counters["direct_p99_us"] = directP99;
        state.counters["added_p99_us"] = oursP99 - directP99;
        state.counters["ours_to_direct_p99"] = directP99 > 0 ? oursP99 / directP99 : 0;
    }
}
BENCHMARK(BM_DesktopInputLatency)->Unit(benchmark::kMillisecond)->Iterations(1);

struct SteadyRun {
    double cpuMicrosPerEvent = 0;
    double eventsPerSecond = 0;
    double longestStallMs = 0;
};

// Sends one key event whenever at least 1 ms has passed since the last, for `seconds`: never
// faster than 1,000 a second, so the channel's rate guard refuses nothing.
SteadyRun runSteady(InControl &rig, bool throughQueue, int seconds)
{
    UiGapMeter meter;
    meter.start();
    const double cpuBefore = threadCpuMicros();
    const auto start = SteadyClock::now();
    const auto end = start + std::chrono::seconds(seconds);
    auto last = start - std::chrono::milliseconds(1);
    int sent = 0;
    while (SteadyClock::now() < end) {
        const auto now = SteadyClock::now();
        if (now - last >= std::chrono::milliseconds(1)) {
            last = now;
            const Json events = test::keyEvent("KeyA", sent % 2 == 0);
            const bool taken = throughQueue ? rig.state->queueInput(events)
                                            : rig.desktop.session->inner().sendInput(events);
            if (!taken)
                throw std::runtime_error("input refused");
            ++sent;
        }
        QCoreApplication::processEvents();
    }
    pumpUntil([&] { return !rig.state->inputWorkerRunning(); }, 2000);
    const double cpu = threadCpuMicros() - cpuBefore;
    const double wall = micros(start, SteadyClock::now()) / 1e6;
    meter.stop();
    return {cpu / sent, sent / wall, meter.longestMs()};
}

void BM_DesktopInputSteady(benchmark::State &state)
{
    InControl rig;
    for (auto _ : state) {
        const SteadyRun direct = runSteady(rig, false, 3);
        pumpFor(1100);
        const SteadyRun ours = runSteady(rig, true, 3);
        if (rig.desktop.session->refused > 0 || !rig.state->canInteract())
            throw std::runtime_error("control stopped during the run");
        state.counters["ours_ui_us_per_event"] = ours.cpuMicrosPerEvent;
        state.counters["direct_ui_us_per_event"] = direct.cpuMicrosPerEvent;
        state.counters["added_ui_us_per_event"] = ours.cpuMicrosPerEvent - direct.cpuMicrosPerEvent;
        state.counters["ours_events_per_s"] = ours.eventsPerSecond;
        state.counters["direct_events_per_s"] = direct.eventsPerSecond;
        state.counters["ours_longest_stall_ms"] = ours.longestStallMs;
        state.counters["direct_longest_stall_ms"] = direct.longestStallMs;
    }
}
BENCHMARK(BM_DesktopInputSteady)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace orvo::bench

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
