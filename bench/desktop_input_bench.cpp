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
#include "qt_benchmark_main.h"
#include "support/fake_control_plane.h"
#include "support/screen/loopback_screen_computer.h"
#include "support/screen/screen_signaling_stand_in.h"
#include "ui/desktop/desktop_viewer_fixture.h"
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

const QByteArray kScreenToken = "desktop-input-bench-token";
const QByteArray kScreenPath = "/v1/computers/bot-desk/screen";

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

// The viewer's session with a clock on its hand-over: the time each sendInput returned.
class TimedSession final : public DesktopViewerSession {
public:
    explicit TimedSession(std::shared_ptr<DesktopViewerSession> inner) : m_inner(std::move(inner))
    {}

    DesktopViewerSession &inner() { return *m_inner; }
    int handedOver = 0;
    int refused = 0;
    SteadyClock::time_point lastHandOver;

    bool hasNativeVideo() const override { return m_inner->hasNativeVideo(); }
    const ScreenBroadcast<RemoteScreenEvent> &events() const override { return m_inner->events(); }
    bool hasInputChannel() const override { return m_inner->hasInputChannel(); }
    bool sendInput(const Json &events) override
    {
        const bool sent = m_inner->sendInput(events);
        lastHandOver = SteadyClock::now();
        ++(sent ? handedOver : refused);
        return sent;
    }
    void setInputEnabled(bool enabled) override { m_inner->setInputEnabled(enabled); }
    void sendMove(std::int64_t x, std::int64_t y) override { m_inner->sendMove(x, y); }
    QCoro::Task<QString> barrier() override { return m_inner->barrier(); }
    const ScreenValueNotifier<std::optional<bool>> &control() const override
    {
        return m_inner->control();
    }
    const ScreenValueNotifier<std::optional<QString>> &cursorShape() const override
    {
        return m_inner->cursorShape();
    }
    bool canReconnect() const override { return m_inner->canReconnect(); }
    QCoro::Task<> close() override { return m_inner->close(); }

private:
    std::shared_ptr<DesktopViewerSession> m_inner;
};

QCoro::Task<std::shared_ptr<DesktopViewerSession>>
openTimed(DesktopViewerConnect connect, std::shared_ptr<DesktopViewerCancellation> cancellation,
          ControlPlaneSettings settings, DesktopLaunchTicket ticket,
          std::shared_ptr<TimedSession> *latest)
{
    auto opening = connect(std::move(cancellation), std::move(settings), std::move(ticket));
    std::shared_ptr<DesktopViewerSession> inner = co_await opening;
    auto session = std::make_shared<TimedSession>(std::move(inner));
    *latest = session;
    co_return session;
}

// A dialog state in control of the loopback computer's screen.
struct InControl {
    InControl()
        : computer(signaling, test::LoopbackScreenComputer::Options{.size = {640, 480}})
    {
        useWebRtcScreenStack(connector, settings);
        connector.createRenderer = &createTextureScreenRenderer;
        connector.clock = &clock;
        connector.accessToken = [] { return QString::fromLatin1(kScreenToken); };

        DesktopViewerInputs inputs;
        inputs.settings = settings;
        inputs.ticket = {test::kBot, ScreenTransportInfo{QString::fromLatin1(kScreenPath)}};
        inputs.botId = test::kBot;
        inputs.registry = std::make_shared<SessionRequestRegistry>();
        inputs.accessToken = QStringLiteral("access-token");
        inputs.onSessionExpired = [] {};
        inputs.renewTicket = [] { return freshTicket(); };
        DesktopViewerDialogState::Seams seams;
        seams.connect = [this](std::shared_ptr<DesktopViewerCancellation> cancellation,
                               ControlPlaneSettings settings, DesktopLaunchTicket ticket) {
            return openTimed(connectThrough(&connector), std::move(cancellation),
                             std::move(settings), std::move(ticket), &session);
        };
        seams.buildGateway = [this](const QString &, const ControlPlaneSettings &, Clock *) {
            return std::make_unique<test::FakeViewerGateway>(desk, teaching, gatewayCloses);
        };
        seams.clock = &clock;
        state = std::make_unique<DesktopViewerDialogState>(inputs, seams);
        state->start();
        pumpUntilOrThrow([&] { return state->frameReady(); }, "no first frame", 20000);
        state->takeControl(true);
        pumpUntilOrThrow([&] { return state->canInteract(); }, "control was not granted", 20000);
    }

    ~InControl()
    {
        state->dispose();
        state.reset();
        computer.vanish();
        pumpFor(500);
    }

    static QCoro::Task<DesktopLaunchTicket> freshTicket()
    {
        co_return DesktopLaunchTicket{test::kBot,
                                      ScreenTransportInfo{QString::fromLatin1(kScreenPath)}};
    }

    test::FakeControlPlane server;
    test::ScreenSignalingStandIn signaling{server, kScreenPath, kScreenToken};
    test::LoopbackScreenComputer computer;
    SystemClock clock;
    ControlPlaneSettings settings{server.baseUrl(), QString::fromUtf8(server.caPem())};
    WebRtcScreenConnector connector;
    test::FakeDesktopServer desk{clock};
    test::FakeTeachingServer teaching;
    int gatewayCloses = 0;
    std::shared_ptr<TimedSession> session;
    std::unique_ptr<DesktopViewerDialogState> state;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::size_t(p * double(values.size() - 1))];
}

// Waits past the data channel's rate window share of one message, so neither path is refused.
void settle()
{
    const auto until = SteadyClock::now() + std::chrono::microseconds(1500);
    while (SteadyClock::now() < until)
        QCoreApplication::processEvents();
}

void BM_DesktopInputLatency(benchmark::State &state)
{
    InControl rig;
    constexpr int kSamples = 1000;
    for (auto _ : state) {
        std::vector<double> ours;
        std::vector<double> direct;
        for (int i = 0; i < kSamples; ++i) {
            const Json events = test::keyEvent("KeyA", i % 2 == 0);
            TimedSession &session = *rig.session;
            const int before = session.handedOver;
            const auto queued = SteadyClock::now();
            if (!rig.state->queueInput(events))
                throw std::runtime_error("input refused");
            pumpUntilOrThrow([&] { return session.handedOver > before; }, "no hand-over", 5000);
            ours.push_back(micros(queued, session.lastHandOver));
            settle();

            const auto sending = SteadyClock::now();
            if (!session.inner().sendInput(events))
                throw std::runtime_error("the direct send was refused");
            direct.push_back(micros(sending, SteadyClock::now()));
            settle();
        }
        if (rig.session->refused > 0 || !rig.state->canInteract())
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
                                            : rig.session->inner().sendInput(events);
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
        if (rig.session->refused > 0 || !rig.state->canInteract())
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
