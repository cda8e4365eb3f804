// The live desktop dialog on screen, each figure beside its floor measured in the same run.
//
// BM_ButtonToFirstFrame: the client signed in to the demo control plane through its window, Nova
// selected; from the press of the workspace's computer button to the first paint of a frame in
// the dialog (the ticket, the dialog, the connection and the first decoded frame), beside the
// connector's own connect-to-first-frame onto the same computer with the same renderer, rounds
// alternating. Reported: medians of both and their ratio (goal <= 1.2).
// BM_KeyToChannel: in control of a 1920 x 1080 stream at 60 fps, from a QKeyEvent delivered to
// the dialog's screen to its "in" message handed to the "ctl" channel, beside the key's encoding
// alone (the event's key, its remote name, the message's events) and a send of the same events
// alone on the same session. Reported: p50 and p99 of each (goal: ours p99 <= 2 ms).
// BM_InControlStream: 60 s in control of the same stream while typing and moving the pointer at
// 120 Hz, beside the same dialog watching the stream without input. Reported: the UI thread's
// longest event-loop stall and p99 gap of both (goals: longest <= 16 ms, p99 <= 4 ms), frames
// painted per second, and the input handed over.
//
// Offscreen the screen is the texture view; under Xvfb (QT_QPA_PLATFORM=xcb) the native view,
// whose first frame is the session's first ready frame. ORVO_DESKTOP_BENCH_SECONDS sets the
// streaming time (60 s by default), ORVO_DESKTOP_BENCH_IDLE_SECONDS the floor's (20 s).

#include "services/auth/auth_api.h"
#include "ui/desktop/desktop_viewer_dialog.h"
#include "ui/desktop/desktop_viewer_keys.h"
#include "ui/home/home_state.h"

#include "screen_renderers.h"
#include "webrtc_screen.h"

#include "demo_app_bench.h"
#include "event_loop.h"
#include "loopback_desktop.h"
#include "qt_benchmark_main.h"
#include "ui_gap_meter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace orvo::bench {
namespace {

using Steady = std::chrono::steady_clock;
constexpr QSize kVideo{1920, 1080};
constexpr int kRate = 60;
constexpr int kTimeoutMs = 60'000;
const QString kDemoPassword = QStringLiteral("desktop-viewer-bench");

int secondsFrom(const char *name, int fallback)
{
    const int seconds = qEnvironmentVariableIntValue(name);
    return seconds > 0 ? seconds : fallback;
}

double millis(Steady::time_point from, Steady::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

bool nativeVideo()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// The demo scaffolding reports through GoogleTest's assertions; here a failed one ends the run.
// --- from the computer button ---

// The first paint of a frame in a texture view keyed "native-framebuffer" that is shown while it
// is installed: it catches the view as it is shown, before it can paint.
class FirstFramePaint : public QObject {
public:
    FirstFramePaint() { qApp->installEventFilter(this); }
    ~FirstFramePaint() override { qApp->removeEventFilter(this); }
    std::optional<Steady::time_point> at;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The dialog's view comes from the WebRTC module, whose copy of the class (and of its
        // meta-object) is its own: qobject_cast would compare it with this program's copy, so the
        // class is checked by name. Both copies are built from the same source.
        if (event->type() == QEvent::Show && !m_view &&
            watched->objectName() == QLatin1String("native-framebuffer") &&
            watched->inherits("orvo::ScreenTextureView")) {
            auto *view = static_cast<ScreenTextureView *>(watched);
            m_view = view;
            connect(view, &ScreenTextureView::painted, this, [this] {
                if (!at && m_view && m_view->lastPaintedSample() != Steady::time_point{})
                    at = Steady::now();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<ScreenTextureView> m_view;
};

QCoro::Task<> signInTo(ControlPlaneSettings settings, QString username, QString password,
                       std::optional<OrvoAuthSession> *session)
{
    HttpOrvoAuthApi auth;
    QCoro::Task<OrvoAuthSession> login = auth.login(settings, username, password);
    *session = co_await std::move(login);
}

QCoro::Task<> openNovasScreen(WebRtcScreenConnector *connector, ControlPlaneSettings settings,
                              std::shared_ptr<std::shared_ptr<DesktopRfbSession>> into)
{
    auto cancellation = std::make_shared<DesktopViewerCancellation>();
    try {
        auto opening = connector->connect(
            cancellation, settings,
            DesktopLaunchTicket{QStringLiteral("nova"),
                                ScreenTransportInfo{QStringLiteral("/v1/computers/nova/screen")}});
        *into = co_await opening;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "the session did not open: %s\n", error.what());
    }
}

// The connector as the app builds it for a dialog, from connect to the first frame painted in a
// view of the dialog's size (the native view: the first ready frame).
double connectorFirstFrameMs(const ControlPlaneSettings &settings, const QString &accessToken)
{
    WebRtcScreenConnector connector;
    useWebRtcScreenStack(connector, settings);
    connector.clock = &Clock::system();
    connector.accessToken = [accessToken] { return accessToken; };
    QWidget window;
    window.resize(1272, 716);
    window.show();
    const auto start = Steady::now();
    auto session = std::make_shared<std::shared_ptr<DesktopRfbSession>>();
    openNovasScreen(&connector, settings, session);
    pumpUntilOrThrow([&] { return bool(*session); }, "the connector did not open", kTimeoutMs);
    std::optional<Steady::time_point> shown;
    std::unique_ptr<QWidget> view;
    ScreenSubscription events = (*session)->events().listen([&](const RemoteScreenEvent &event) {
        if (event.type == RemoteScreenEventType::frameReady && nativeVideo() && !shown)
            shown = Steady::now();
    });
    if (const auto texture = (*session)->textureId()) {
        auto *textureView = static_cast<ScreenTextureView *>(createScreenTextureView(*texture, &window));
        view.reset(textureView);
        QObject::connect(textureView, &ScreenTextureView::painted, [&, textureView] {
            if (!shown && textureView->lastPaintedSample() != Steady::time_point{})
                shown = Steady::now();
        });
    } else {
        view.reset((*session)->viewBuilder()(&window));
    }
    view->resize(window.size());
    view->show();
    pumpUntilOrThrow([&] { return shown.has_value(); }, "the connector showed no frame",
                     kTimeoutMs);
    const double ms = millis(start, *shown);
    events = {};
    QCoro::waitFor((*session)->close());
    view.reset();
    pumpFor(300);
    return ms;
}

QAbstractButton *shownButton(QWidget &within, const QString &key)
{
    for (auto *button : within.findChildren<QAbstractButton *>(key))
        if (button->isVisible() && button->isEnabled())
            return button;
    return nullptr;
}

// From the press of the computer button to the first frame painted in the dialog; "Done" then
// closes it and the bot's mark is freed.
double buttonFirstFrameMs(test::DemoAppHost &host)
{
    OrvoHomeState &home = *host.home()->state();
    QAbstractButton *button = shownButton(host.window, QStringLiteral("workspace-action-computer"));
    if (!button)
        throw std::runtime_error("the workspace's computer button is not shown");
    FirstFramePaint paint;
    DesktopViewerDialog *dialog = nullptr;
    const auto start = Steady::now();
    QTest::mouseClick(button, Qt::LeftButton);
    pumpUntilOrThrow(
        [&] {
            if (!dialog)
                dialog = qobject_cast<DesktopViewerDialog *>(
                    test::shownTopLevel(QStringLiteral("desktop-viewer")));
            return dialog && (nativeVideo() ? dialog->state().frameReady() : paint.at.has_value());
        },
        "the dialog showed no frame", kTimeoutMs);
    const auto shown = nativeVideo() ? Steady::now() : *paint.at;
    QAbstractButton *done = shownButton(*dialog, QStringLiteral("desktop-viewer-done"));
    if (!done)
        throw std::runtime_error("the dialog has no Done button");
    QTest::mouseClick(done, Qt::LeftButton);
    pumpUntilOrThrow(
        [&] {
            return !home.computers.computerActions.contains(QStringLiteral("nova")) &&
                   !test::shownTopLevel(QStringLiteral("desktop-viewer"));
        },
        "the dialog did not close", kTimeoutMs);
    pumpFor(300);
    return millis(start, shown);
}

void BM_ButtonToFirstFrame(benchmark::State &state)
{
    ensureWebRtcScreenStack();
    test::DemoAppService service(kDemoPassword);
    std::unique_ptr<test::DemoAppHost> host =
        signedInDemoHost(service.credentials, QStringLiteral("nova"), 15000);
    OrvoHomeState &home = *host->home()->state();
    pumpUntilOrThrow(
        [&] {
            return home.selection.selectedBotId == QStringLiteral("nova") &&
                   home.computers.computers.value(QStringLiteral("nova")).desktopAvailable();
        },
        "Nova's desktop is not available", kTimeoutMs);
    const ControlPlaneSettings settings{service.server.baseUrl(),
                                        QString::fromUtf8(service.server.caPem())};
    std::optional<OrvoAuthSession> session;
    QCoro::waitFor(signInTo(settings, service.credentials.username, kDemoPassword, &session));
    // The first connection of the process loads the plug-ins: it counts for neither side.
    connectorFirstFrameMs(settings, session->accessToken());
    constexpr int kRounds = 5;
    for (auto _ : state) {
        std::vector<double> ours;
        std::vector<double> floor;
        for (int round = 0; round < kRounds; ++round) {
            floor.push_back(connectorFirstFrameMs(settings, session->accessToken()));
            ours.push_back(buttonFirstFrameMs(*host));
        }
        const double oursMedian = percentile(ours, 0.5);
        const double floorMedian = percentile(floor, 0.5);
        state.counters["button_first_frame_ms"] = oursMedian;
        state.counters["connector_first_frame_ms"] = floorMedian;
        state.counters["first_frame_ratio"] = floorMedian > 0 ? oursMedian / floorMedian : 0;
        state.counters["button_first_frame_max_ms"] = *std::max_element(ours.begin(), ours.end());
        state.counters["connector_first_frame_max_ms"] =
            *std::max_element(floor.begin(), floor.end());
    }
    host.reset();
    test::demoAppSettle();
}
BENCHMARK(BM_ButtonToFirstFrame)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- in control of a 1080p stream ---

QWidget *textureViewFor(qint64 textureId, QWidget *parent)
{
    return createScreenTextureView(textureId, parent);
}

// The dialog shown over the loopback computer's 1920 x 1080 test pattern at 60 fps, in control.
struct DialogInControl {
    DialogInControl()
        : desktop(test::LoopbackScreenComputer::Options{.size = kVideo, .framesPerSecond = kRate})
    {
        DesktopViewerViews views;
        views.textureView = &textureViewFor;
        dialog = std::make_unique<DesktopViewerDialog>(desktop.inputs(), desktop.seams(), views);
        dialog->show();
        pumpUntilOrThrow([&] { return dialog->state().frameReady(); }, "no first frame",
                         kTimeoutMs);
        dialog->state().takeControl(true);
        pumpUntilOrThrow([&] { return dialog->state().canInteract(); },
                         "control was not granted", kTimeoutMs);
        pumpUntilOrThrow([&] { return picture() != nullptr; }, "no picture", kTimeoutMs);
    }
    ~DialogInControl()
    {
        dialog.reset();
        desktop.computer.vanish();
        pumpFor(500);
    }

    DesktopScreenView &screen() { return *dialog->screen(); }
    TimedSession &session() { return *desktop.session; }
    QWidget *picture() const
    {
        auto *view = dialog->findChild<QWidget *>(QStringLiteral("native-framebuffer"));
        return view ? view : dialog->findChild<QWidget *>(QStringLiteral("webrtc-video-view"));
    }
    void requireControl() const
    {
        if (desktop.session->refused > 0 || !dialog->state().canInteract())
            throw std::runtime_error("control stopped during the run");
    }

    LoopbackDesktop desktop;
    std::unique_ptr<DesktopViewerDialog> dialog;
};

double micros(Steady::time_point from, Steady::time_point to)
{
    return std::chrono::duration<double, std::micro>(to - from).count();
}

void BM_KeyToChannel(benchmark::State &state)
{
    DialogInControl rig;
    constexpr int kSamples = 1000;
    for (auto _ : state) {
        std::vector<double> ours;
        std::vector<double> encoder;
        std::vector<double> send;
        for (int i = 0; i < kSamples; ++i) {
            const bool press = i % 2 == 0;
            QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_F5,
                            Qt::NoModifier);
            TimedSession &session = rig.session();
            const int before = session.handedOver;
            const auto delivered = Steady::now();
            QCoreApplication::sendEvent(&rig.screen(), &event);
            pumpUntilOrThrow([&] { return session.handedOver > before; }, "no hand-over", 5000);
            ours.push_back(micros(delivered, session.lastHandOver));
            settleChannel();

            const auto encoding = Steady::now();
            const std::optional<DesktopKey> key =
                desktopKeyFrom(event, QGuiApplication::queryKeyboardModifiers());
            const std::optional<QString> name = key ? serverKeyName(*key) : std::nullopt;
            if (!name)
                throw std::runtime_error("F5 has no remote name");
            const Json events = Json::array(
                {Json{{"type", "key"}, {"key", name->toStdString()}, {"pressed", press}}});
            encoder.push_back(micros(encoding, Steady::now()));

            const auto sending = Steady::now();
            if (!session.inner().sendInput(events))
                throw std::runtime_error("the send alone was refused");
            send.push_back(micros(sending, Steady::now()));
            settleChannel();
        }
        rig.requireControl();
        state.counters["ours_p50_us"] = percentile(ours, 0.5);
        state.counters["ours_p99_us"] = percentile(ours, 0.99);
        state.counters["encoder_p50_us"] = percentile(encoder, 0.5);
        state.counters["encoder_p99_us"] = percentile(encoder, 0.99);
        state.counters["send_p50_us"] = percentile(send, 0.5);
        state.counters["send_p99_us"] = percentile(send, 0.99);
        const double floorP99 = percentile(encoder, 0.99) + percentile(send, 0.99);
        state.counters["ours_to_floor_p99"] = floorP99 > 0 ? percentile(ours, 0.99) / floorP99 : 0;
    }
}
BENCHMARK(BM_KeyToChannel)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

struct StreamFigures {
    double longestMs = 0;
    double p99Ms = 0;
    double paintedPerSecond = 0;
    int keyEvents = 0;
    int moves = 0;
};

// Watches the dialog for `seconds`; with `input`, types letters and moves the pointer across
// the picture at 120 Hz meanwhile, as delivered events.
StreamFigures watch(DialogInControl &rig, int seconds, bool input)
{
    StreamFigures figures;
    int painted = 0;
    QMetaObject::Connection counting;
    if (auto *view = qobject_cast<ScreenTextureView *>(rig.picture()))
        counting = QObject::connect(view, &ScreenTextureView::painted, [&] { ++painted; });
    const QRect area = rig.picture()->geometry();
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(8); // 125 Hz: the nearest whole-millisecond period above 120 Hz
    int tick = 0;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const int n = tick++;
        // Once across the picture every 4 s, down and up again every 3 s.
        const double across = (n % 500) / 500.0;
        const double down = std::abs((n % 375) / 187.5 - 1.0);
        const QPointF at(area.left() + across * (area.width() - 1),
                         area.top() + down * (area.height() - 1));
        QMouseEvent move(QEvent::MouseMove, at, rig.screen().mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&rig.screen(), &move);
        ++figures.moves;
        const int letter = (n / 2) % 26;
        const bool press = n % 2 == 0;
        QKeyEvent key(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_A + letter,
                      Qt::NoModifier, QString(QChar(u'a' + letter)));
        QCoreApplication::sendEvent(&rig.screen(), &key);
        ++figures.keyEvents;
    });
    UiGapMeter meter;
    meter.start();
    if (input)
        ticks.start();
    const auto start = Steady::now();
    pumpFor(seconds * 1000);
    ticks.stop();
    meter.stop();
    QObject::disconnect(counting);
    figures.longestMs = meter.longestMs();
    figures.p99Ms = meter.percentileMs(0.99);
    figures.paintedPerSecond = painted / (millis(start, Steady::now()) / 1000);
    if (!input)
        figures.keyEvents = figures.moves = 0;
    return figures;
}

void BM_InControlStream(benchmark::State &state)
{
    DialogInControl rig;
    const int seconds = secondsFrom("ORVO_DESKTOP_BENCH_SECONDS", 60);
    const int idleSeconds = secondsFrom("ORVO_DESKTOP_BENCH_IDLE_SECONDS", 20);
    for (auto _ : state) {
        const int handedBefore = rig.session().handedOver;
        const StreamFigures busy = watch(rig, seconds, true);
        pumpUntil([&] { return !rig.dialog->state().inputWorkerRunning(); }, 2000);
        const int handed = rig.session().handedOver - handedBefore;
        rig.requireControl();
        const StreamFigures idle = watch(rig, idleSeconds, false);
        state.counters["ui_longest_stall_ms"] = busy.longestMs;
        state.counters["ui_p99_gap_ms"] = busy.p99Ms;
        state.counters["idle_longest_stall_ms"] = idle.longestMs;
        state.counters["idle_p99_gap_ms"] = idle.p99Ms;
        state.counters["longest_ratio"] = idle.longestMs > 0 ? busy.longestMs / idle.longestMs : 0;
        state.counters["painted_fps"] = busy.paintedPerSecond;
        state.counters["idle_painted_fps"] = idle.paintedPerSecond;
        state.counters["key_events"] = busy.keyEvents;
        state.counters["moves"] = busy.moves;
        state.counters["messages_handed_over"] = handed;
        state.counters["text_typed"] = rig.desktop.computer.typedText().size();
    }
}
BENCHMARK(BM_InControlStream)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace orvo::bench

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
