// A 1920 x 1080 VP8 stream at 60 fps from the loopback computer into a screen session and its
// view, each figure beside its floor measured in the same run:
// - the first frame shown after connect, beside two bare webrtcbin elements negotiating the
//   same stream in one process;
// - decode-to-paint latency (appsink sample to the end of the paint that shows it), beside a bare
//   QWidget painting a QImage handed over from a thread at the same rate;
// - frames shown per second and CPU time per shown frame, beside gst-launch-1.0 decoding the
//   same stream to fakesink sync=false;
// - the UI thread's longest stall and p99 gap throughout.
// Offscreen it measures the texture renderer; under Xvfb (QT_QPA_PLATFORM=xcb) the native view.
// ORVO_SCREEN_BENCH_SECONDS sets the streaming time (60 s by default).

#include "core/clock.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/desktop/desktop_session.h"
#include "services/screen/screen_session.h"

#include "gst_support.h"
#include "screen_renderers.h"
#include "screen_send_peer.h"
#include "webrtc_screen.h"

#include "qt_benchmark_main.h"
#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/screen/loopback_screen_computer.h"
#include "support/screen/screen_signaling_stand_in.h"
#include "ui_gap_meter.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QWidget>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace orvo {
namespace {

using Steady = std::chrono::steady_clock;
// The session, the bare peers and the bare widget take their size and rate from here. The
// gst-launch-1.0 command spells out 1920, 1080 and 60 in its text and has to be changed along with
// them.
constexpr QSize kVideo{1920, 1080};
constexpr int kRate = 60;

// An unset, unreadable, zero or negative setting falls back to 60.
int streamSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("ORVO_SCREEN_BENCH_SECONDS");
    return seconds > 0 ? seconds : 60;
}

// Adds user and system time. RUSAGE_SELF covers all threads of this process, and RUSAGE_CHILDREN
// covers only children that have ended and been waited for.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Takes its own copy because it sorts. The position is rounded down without interpolation: for 100
// values, p = 0.99 gives 98.01 and so index 98, the second largest. p must lie between 0 and 1,
// and no values give 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::size_t(p * double(values.size() - 1))];
}

double millisSince(Steady::time_point start)
{
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// The condition is never met, so this handles events for the full time, where a sleep would block
// the UI thread.
void spin(int millis)
{
    test::processEventsUntil([] { return false; }, millis);
}

// --- the session ---

struct SessionFigures {
    // The figures stay at zero when the session does not open, and the ratios in BM_ScreenStream
    // then come out as zero too.
    double firstFrameMs = 0;
    std::vector<double> latenciesMs;
    int shown = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    double longestStallMs = 0;
    double p99StallMs = 0;
};

QCoro::Task<> openSession(const WebRtcScreenConnector &connector, ControlPlaneSettings settings,
                          std::shared_ptr<std::shared_ptr<DesktopRfbSession>> into)
{
    // The open gets a cancellation that nothing here triggers, so it ends only by succeeding or
    // failing. On failure the target stays empty and the caller's wait runs to its limit. The
    // target is shared, so storing a late result still finds it alive.
    auto cancellation = std::make_shared<DesktopViewerCancellation>();
    try {
        auto opening = connector.connect(
            cancellation, settings,
            DesktopLaunchTicket{QStringLiteral("nova"),
                                ScreenTransportInfo{QStringLiteral("/v1/computers/nova/screen")}});
        *into = co_await opening;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "the session did not open: %s\n", error.what());
    }
}

SessionFigures streamIntoSession()
{
    SessionFigures figures;
    // The order of these locals matters at the end: the computer goes first, then the signalling
    // it uses, then the server beneath both.
    test::FakeControlPlane server;
    test::ScreenSignalingStandIn signaling(server, "/v1/computers/nova/screen", "bench-token");
    test::LoopbackScreenComputer::Options options;
    options.size = kVideo;
    options.framesPerSecond = kRate;
    test::LoopbackScreenComputer computer(signaling, options);
    const ControlPlaneSettings settings{server.baseUrl(), QString::fromUtf8(server.caPem())};
    SystemClock clock;
    WebRtcScreenConnector connector;
    useWebRtcScreenStack(connector, settings);
    // Must follow useWebRtcScreenStack so that this choice is the one that stands. Any platform
    // other than xcb gets the texture renderer.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        connector.createRenderer = &createTextureScreenRenderer;
    connector.clock = &clock;
    connector.accessToken = [] { return QStringLiteral("bench-token"); };

    QWidget window;
    window.resize(kVideo);
    window.show();
    bench::UiGapMeter meter;
    meter.start();
    meter.enter("connecting");
    // Taken before the open, so the first-frame time includes signalling, negotiation and the
    // making of the view.
    const auto start = Steady::now();
    auto session = std::make_shared<std::shared_ptr<DesktopRfbSession>>();
    openSession(connector, settings, session);
    test::processEventsUntil([&] { return bool(*session); }, 20000);
    if (!*session)
        return figures;
    // The view has both a parent widget and this owner. It is declared after the window and
    // released first, so the window no longer lists it as a child when it deletes its own.
    std::unique_ptr<QWidget> view;
    if (const auto texture = (*session)->textureId())
        view.reset(createScreenTextureView(*texture, &window));
    else
        view.reset((*session)->viewBuilder()(&window));
    view->resize(kVideo);
    view->show();
    // Null for the native view, which selects the other way of spotting the first frame.
    auto *textureView = qobject_cast<ScreenTextureView *>(view.get());
    bool firstShown = false;
    auto lastSample = Steady::time_point{};
    double cpuStart = 0;
    Steady::time_point streamStart;
    if (textureView) {
        // A repaint can show a sample that was already painted, so only a change of sample counts
        // as a new frame.
        QObject::connect(textureView, &ScreenTextureView::painted, [&] {
            const auto sample = textureView->lastPaintedSample();
            if (sample == lastSample)
                return;
            lastSample = sample;
            // The first frame only starts the clocks. It is left out of the count and the
            // latencies, so setup time does not distort the streaming figures.
            if (!firstShown) {
                firstShown = true;
                figures.firstFrameMs = millisSince(start);
                cpuStart = cpuSeconds(RUSAGE_SELF);
                streamStart = Steady::now();
                return;
            }
            ++figures.shown;
            figures.latenciesMs.push_back(
                std::chrono::duration<double, std::milli>(Steady::now() - sample).count());
        });
    } else {
        // The native view draws in the sink: frames shown are the frames the session reports.
        ScreenSubscription events = (*session)->events().listen([&](const RemoteScreenEvent &e) {
            if (e.type == RemoteScreenEventType::frameReady && !firstShown) {
                firstShown = true;
                figures.firstFrameMs = millisSince(start);
                cpuStart = cpuSeconds(RUSAGE_SELF);
                streamStart = Steady::now();
            }
        });
        // The subscription ends with this block, so the wait has to happen inside it; the wait
        // after the block then returns at once.
        test::processEventsUntil([&] { return firstShown; }, 20000);
    }
    test::processEventsUntil([&] { return firstShown; }, 20000);
    meter.enter("streaming");
    spin(streamSeconds() * 1000);
    // Counted from the first frame and not from the start of the spin, which is also where the CPU
    // reading began, so both figures cover the same span.
    figures.seconds = millisSince(streamStart) / 1000;
    figures.cpuSeconds = cpuSeconds(RUSAGE_SELF) - cpuStart;
    // The meter is still running here, so a stall while closing counts towards the longest one.
    meter.enter("closing");
    test::await((*session)->close());
    meter.stop();
    figures.longestStallMs = meter.longestMs();
    figures.p99StallMs = meter.percentileMs(0.99);
    view.reset();
    computer.vanish();
    // Waits up to eight seconds for the pipelines to be torn down and the live counts to return to
    // zero, so that what is left of this session does not weigh on the next measurement.
    test::processEventsUntil(
        [] {
            gst::waitForTearDowns();
            return webRtcScreenLiveCounts() == WebRtcScreenLiveCounts{};
        },
        8000);
    return figures;
}

// --- floor: two bare webrtcbin elements ---

struct BareReceiver {
    // The flag is atomic because a GStreamer streaming thread sets it while the UI thread polls
    // it.
    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr;
    std::atomic<bool> decoded{false};
};

GstPadProbeReturn firstDecoded(GstPad *, GstPadProbeInfo *, gpointer data)
{
    // Returning OK lets the buffer through and leaves the probe in place, so later buffers merely
    // set the flag again.
    static_cast<BareReceiver *>(data)->decoded = true;
    return GST_PAD_PROBE_OK;
}

void onBareDecodedPad(GstElement *decode, GstPad *pad, gpointer data)
{
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    // Without clock sync the sink takes each buffer as it comes, so no presentation time delays
    // the measurement.
    g_object_set(sink, "sync", FALSE, nullptr);
    GstObject *pipeline = gst_object_get_parent(GST_OBJECT(decode));
    gst_bin_add(GST_BIN(pipeline), sink);
    // An element added to a running pipeline does not take on its state by itself; without this
    // the sink would refuse data.
    gst_element_sync_state_with_parent(sink);
    GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
    // The probe goes in before the link, so the very first buffer cannot slip past it.
    gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_BUFFER, firstDecoded, data, nullptr);
    gst_pad_link(pad, sinkPad);
    // The pad and the parent were both returned with a reference of their own, which has to be
    // given back.
    gst_object_unref(sinkPad);
    gst_object_unref(pipeline);
}

void onBarePad(GstElement *webrtc, GstPad *pad, gpointer data)
{
    // Only source pads carry received media; a sink pad would have nothing to decode.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    GstElement *decode = gst_element_factory_make("decodebin", nullptr);
    // Connected before any data can reach the decoder, because its output pad appears only once it
    // has recognised the stream.
    g_signal_connect(decode, "pad-added", G_CALLBACK(onBareDecodedPad), data);
    GstObject *pipeline = gst_object_get_parent(GST_OBJECT(webrtc));
    gst_bin_add(GST_BIN(pipeline), decode);
    gst_element_sync_state_with_parent(decode);
    GstPad *sinkPad = gst_element_get_static_pad(decode, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    gst_object_unref(pipeline);
}

void onBareCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
{
    auto *sender = static_cast<ScreenSendPeer *>(data);
    // The signal arrives on a GStreamer thread and its text is valid only during the call. The
    // text is therefore copied into a QString and handed to the UI thread, where the sender is
    // used.
    gst::postToUi([sender, mline, line = QString::fromUtf8(candidate)] {
        sender->addRemoteCandidate(int(mline), line);
    });
}

double bareFirstFrameMs()
{
    // Starts before either peer exists, as the session's clock starts before its connect.
    const auto start = Steady::now();
    ScreenSendOptions options;
    options.size = kVideo;
    options.framesPerSecond = kRate;
    std::unique_ptr<ScreenSendPeer> sender = ScreenSendPeer::create(options);
    BareReceiver receiver;
    receiver.pipeline = gst_pipeline_new("bare-receiver");
    receiver.webrtc = gst_element_factory_make("webrtcbin", nullptr);
    g_object_set(receiver.webrtc, "bundle-policy", 3 /* max-bundle */, "latency", 0, nullptr);
    gst_bin_add(GST_BIN(receiver.pipeline), receiver.webrtc);
    // Naming a local address makes the ICE agent gather on that one alone instead of on every
    // interface. It has to be done before negotiation starts gathering. The agent comes with a
    // reference, released below.
    GObject *ice = nullptr;
    g_object_get(receiver.webrtc, "ice-agent", &ice, nullptr);
    gboolean added = FALSE;
    g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
    g_object_unref(ice);
    // The handlers are in place before the pipeline plays, so no pad or candidate is missed.
    g_signal_connect(receiver.webrtc, "pad-added", G_CALLBACK(onBarePad), &receiver);
    g_signal_connect(receiver.webrtc, "on-ice-candidate", G_CALLBACK(onBareCandidate),
                     sender.get());
    gst_element_set_state(receiver.pipeline, GST_STATE_PLAYING);
    // The other direction of the candidate exchange: the sender's candidates go straight to the
    // receiver, with no signalling server between them.
    QObject::connect(sender.get(), &ScreenSendPeer::localCandidate,
                     [&](int mline, const QString &candidate) {
                         g_signal_emit_by_name(receiver.webrtc, "add-ice-candidate", guint(mline),
                                               candidate.toUtf8().constData());
                     });
    // The same answer step as the session's peer, without any of its own work around it.
    auto peer = test::await(createWebRtcScreenPeer({}, std::make_shared<TextureScreenRenderer>(),
                                                   {{QStringLiteral("127.0.0.1")}}));
    test::await(peer->close());
    // The order is fixed by the negotiation: the offer is applied first, the answer is made from
    // it and set locally, and only then does the sender get it. Each step is awaited, since
    // webrtcbin reports completion through a promise.
    const QString offer = test::await(sender->createOffer());
    GstWebRTCSessionDescription *description =
        gst::sessionDescription(GST_WEBRTC_SDP_TYPE_OFFER, offer);
    GstElement *webrtc = receiver.webrtc;
    test::await(gst::awaitPromise([&](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, "set-remote-description", description, promise);
    }));
    gst_webrtc_session_description_free(description);
    const gst::StructurePtr reply = test::await(gst::awaitPromise(
        [&](GstPromise *promise) { g_signal_emit_by_name(webrtc, "create-answer", nullptr, promise); }));
    GstWebRTCSessionDescription *answer = nullptr;
    // Hands out a copy of the answer that belongs to this function, which is why it is freed
    // below. Its text is taken first, as it is read from that copy.
    gst_structure_get(reply.get(), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    test::await(gst::awaitPromise([&](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, "set-local-description", answer, promise);
    }));
    gchar *answerText = gst_sdp_message_as_text(answer->sdp);
    gst_webrtc_session_description_free(answer);
    test::await(sender->setAnswer(QString::fromUtf8(answerText)));
    g_free(answerText);
    // This floor ends at the first decoded buffer, with no painting. If none arrives, the result
    // is roughly the 20-second limit plus the setup time.
    test::processEventsUntil([&] { return receiver.decoded.load(); }, 20000);
    const double millis = millisSince(start);
    sender->close();
    // The wait matters because the pad probe holds a pointer to the receiver on this stack; the
    // pipeline has to be gone before the function returns.
    gst::tearDownOnWorker(receiver.pipeline);
    gst::waitForTearDowns();
    return millis;
}

// --- floor: a bare widget painting images handed over from a thread ---

class BarePaintWidget final : public QWidget {
public:
    // Runs on the UI thread. Qt merges pending updates, so if two images arrive before a paint,
    // the second replaces the first and only the second is timed.
    void take(QImage image, Steady::time_point handed)
    {
        m_image = std::move(image);
        m_handed = handed;
        update();
    }
    std::vector<double> latenciesMs;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, m_image);
        // Clearing the time afterwards means that a repaint of the same image, such as one after
        // an expose, adds no latency.
        if (m_handed != Steady::time_point{})
            latenciesMs.push_back(
                std::chrono::duration<double, std::milli>(Steady::now() - m_handed).count());
        m_handed = {};
    }

private:
    QImage m_image;
    Steady::time_point m_handed;
};

std::vector<double> barePaintLatencies(int seconds)
{
    BarePaintWidget widget;
    widget.resize(kVideo);
    widget.show();
    std::atomic<bool> running{true};
    QPointer<BarePaintWidget> guard(&widget);
    std::thread producer([&] {
        QImage frame(kVideo, QImage::Format_RGB32);
        int n = 0;
        auto next = Steady::now();
        while (running) {
            frame.fill(QColor::fromHsv(n++ % 360, 200, 200));
            // A deep copy gives the UI thread pixels of its own while the producer goes on to fill
            // the next frame. The hand-over time is read after the copy, so copying is not counted
            // as latency.
            QImage copy = frame.copy();
            const auto handed = Steady::now();
            QMetaObject::invokeMethod(
                &widget, [&widget, copy = std::move(copy), handed]() mutable {
                    widget.take(std::move(copy), handed);
                },
                Qt::QueuedConnection);
            // The deadline moves on from the previous one and not from the present, so the time
            // spent filling frames does not add up to drift. The step is 1,000,000 / 60 = 16,666
            // microseconds.
            next += std::chrono::microseconds(1'000'000 / kRate);
            std::this_thread::sleep_until(next);
        }
    });
    spin(seconds * 1000);
    // Once the thread is joined it can post no more images, and the last processEvents delivers
    // those still queued while the widget exists.
    running = false;
    producer.join();
    QCoreApplication::processEvents();
    return widget.latenciesMs;
}

// --- floor: gst-launch-1.0 decoding the same stream ---

struct LaunchFloor {
    double framesPerSecond = 0;
    double cpuMsPerFrame = 0;
};

LaunchFloor gstLaunchFloor(int frames)
{
    // A child's time is added to this total only when it is waited for, which waitForFinished
    // does, so the difference is the cost of this one run.
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    QProcess launch;
    launch.setProgram(QStringLiteral("gst-launch-1.0"));
    // The words go to the program as separate arguments with no shell in between, so the "!" marks
    // need no quoting. Splitting at each space means that no argument may contain one.
    launch.setArguments(QStringList{QStringLiteral("-q")} +
                        QString::fromLatin1(
                            "videotestsrc num-buffers=%1 pattern=ball ! "
                            "video/x-raw,width=1920,height=1080,framerate=60/1 ! "
                            "vp8enc deadline=1 keyframe-max-dist=60 ! vp8dec ! fakesink sync=false")
                            .arg(frames)
                            .split(QLatin1Char(' ')));
    timer.start();
    launch.start();
    launch.waitForFinished(600'000);
    // Includes the program's start as well as generating and encoding the pictures, not decoding
    // alone. With 1,200 frames, 8 s and 6 s of CPU time give 150 frames per second and 5 ms per
    // frame.
    const double seconds = double(timer.elapsed()) / 1000;
    const double cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    return {seconds > 0 ? frames / seconds : 0, frames > 0 ? cpu * 1000 / frames : 0};
}

void BM_ScreenStream(benchmark::State &state)
{
    ensureWebRtcScreenStack();
    for (auto _ : state) {
        // The four measurements run one after another, so they do not compete for the processor.
        const double bareFirst = bareFirstFrameMs();
        const SessionFigures session = streamIntoSession();
        const std::vector<double> bareLatencies = barePaintLatencies(streamSeconds());
        // Capped at 20 seconds' worth of frames: the default 60 s gives 1,200 and a 5 s run gives
        // 300.
        const LaunchFloor launch = gstLaunchFloor(kRate * std::min(streamSeconds(), 20));

        const double shownRate = session.seconds > 0 ? session.shown / session.seconds : 0;
        // A live stream cannot show more than its own rate, however fast the decoder is. With 150
        // decoded per second the target is 60, and 57 shown then give a ratio of 0.95.
        const double target = std::min(launch.framesPerSecond, double(kRate));
        const double p50 = percentile(session.latenciesMs, 0.5);
        const double p99 = percentile(session.latenciesMs, 0.99);
        const double bareP50 = percentile(bareLatencies, 0.5);
        const double bareP99 = percentile(bareLatencies, 0.99);
        state.counters["first_frame_ms"] = session.firstFrameMs;
        state.counters["floor_first_frame_ms"] = bareFirst;
        state.counters["first_frame_ratio"] = bareFirst > 0 ? session.firstFrameMs / bareFirst : 0;
        state.counters["paint_p50_ms"] = p50;
        state.counters["paint_p99_ms"] = p99;
        state.counters["floor_paint_p50_ms"] = bareP50;
        state.counters["floor_paint_p99_ms"] = bareP99;
        state.counters["paint_p50_ratio"] = bareP50 > 0 ? p50 / bareP50 : 0;
        state.counters["paint_p99_ratio"] = bareP99 > 0 ? p99 / bareP99 : 0;
        state.counters["shown_fps"] = shownRate;
        state.counters["floor_decode_fps"] = launch.framesPerSecond;
        state.counters["fps_ratio"] = target > 0 ? shownRate / target : 0;
        // Divides the whole process's CPU time by the frames counted as shown, or gives 0 when
        // there were none.
        state.counters["cpu_ms_per_frame"] =
            session.shown > 0 ? session.cpuSeconds * 1000 / session.shown : 0;
        state.counters["floor_cpu_ms_per_frame"] = launch.cpuMsPerFrame;
        state.counters["ui_longest_stall_ms"] = session.longestStallMs;
        state.counters["ui_p99_gap_ms"] = session.p99StallMs;
    }
}
// A single iteration fits the loop, which assigns each counter and would keep only the last
// round's values.
BENCHMARK(BM_ScreenStream)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace orvo

// The views and the bare widget are QWidgets, which need a full QApplication.
int main(int argc, char **argv) { return orvo::bench::runBenchmarks<QApplication>(argc, argv); }
