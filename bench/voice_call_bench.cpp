// A voice call with the agent over loopback, through the call controller and the real room on the
// loopback stand-in room (its agent speaks a tone phrase, listens, thinks and answers what it
// hears), each figure beside its floor measured in the same run:
// - time to join: the controller's start until the call is connected with the agent ready;
// - time to first audio: connected until the first decoded sample of the agent's voice at the
//   client's sink, and the agent's first phrase sent until that sample;
// both beside two bare webrtcbin elements negotiating one Opus stream in one process (created
// until connected; connected until the first decoded sample), in two ways:
//   floor_first_audio_ms: a live test tone playing from the start, so that the pair's first
//   packets already carry it (the pieces held back while the pair connects go out at once);
//   floor_first_audio_once_connected_ms: the sender fed as the stand-in agent is (20 ms pieces
//   at 22050 Hz from a timer on the UI thread, through the call's own sending and playing
//   chains), silence until the sender is connected and the tone after it, as the agent's
//   greeting starts once the caller can hear it;
// - the UI thread's longest stall and p99 gap through the whole call, the call card shown, with
//   the agent changing state all along; the UI-thread time of the media's start; the time the
//   capture device takes to deliver, and what opening it blocks a thread for.
// The stand-in room runs on the UI thread too (its media hand their work to it), so the stalls
// are an upper bound on the client's own.
// ORVO_VOICE_BENCH_SECONDS sets the call's length (60 s by default); ORVO_VOICE_BENCH_SOURCE the
// capture device (a GStreamer description; a live test tone by default, "autoaudiosrc" for the
// desktop's own microphone).

#include "core/clock.h"
#include "services/voice/voice_call_controller.h"
#include "ui/design/theme.h"
#include "ui/voice/voice_call_floating_card.h"

#include "gst_support.h"
#include "voice_room.h"
#include "webrtc_audio_peer.h"

#include "qt_benchmark_main.h"
#include "ui_gap_meter.h"

#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/fake_voice_room.h"
#include "support/voice_room/voice_room_stand_in.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace orvo {
namespace {

using Steady = std::chrono::steady_clock;
const QString kToken = QStringLiteral("tok-SECRET-1");
// A decoded buffer this loud carries the agent's voice (its silence decodes near zero).
constexpr double kVoicePeak = 0.05;
constexpr int kWaitMs = 20000;

int callSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("ORVO_VOICE_BENCH_SECONDS");
    return seconds > 0 ? seconds : 60;
}

QString captureSource()
{
    const QString source = qEnvironmentVariable("ORVO_VOICE_BENCH_SOURCE");
    return source.isEmpty() ? QStringLiteral("audiotestsrc is-live=true wave=sine freq=330")
                            : source;
}

double millisBetween(Steady::time_point from, Steady::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void spin(int millis)
{
    test::processEventsUntil([] { return false; }, millis);
}

// The first moment something happened, on any thread.
class FirstTime {
public:
    void mark()
    {
        std::int64_t none = 0;
        m_ticks.compare_exchange_strong(none, Steady::now().time_since_epoch().count());
    }
    bool isSet() const { return m_ticks.load() != 0; }
    Steady::time_point at() const { return Steady::time_point(Steady::duration(m_ticks.load())); }

private:
    std::atomic<std::int64_t> m_ticks{0};
};

// A phrase of the agent: a second and a half of a 440 Hz tone, as a 16-bit mono WAV at 22050 Hz.
QString writeTonePhrase(const QString &folder)
{
    constexpr int rate = 22050;
    constexpr int samples = rate * 3 / 2;
    QByteArray data(samples * 2, Qt::Uninitialized);
    auto *pcm = reinterpret_cast<qint16 *>(data.data());
    for (int i = 0; i < samples; ++i)
        pcm[i] = qint16(9000 * std::sin(2 * std::numbers::pi * 440.0 * i / rate));
    auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    auto le16 = [](quint16 v) {
        QByteArray b(2, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    QByteArray wav = "RIFF" + le32(quint32(36 + data.size())) + "WAVEfmt " + le32(16) + le16(1) +
                     le16(1) + le32(rate) + le32(rate * 2) + le16(2) + le16(16) + "data" +
                     le32(quint32(data.size())) + data;
    const QString path = folder + QStringLiteral("/phrase.wav");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size())
        std::fprintf(stderr, "the phrase could not be written\n");
    return path;
}

// --- the call ---

struct CallFigures {
    double joinMs = 0;
    double connectedToVoiceMs = 0;
    double sentToVoiceMs = 0;
    double mediaStartMs = 0;
    double captureReadyMs = 0;
    int agentChanges = 0;
    double longestStallMs = 0;
    double p99StallMs = 0;
    bool ok = false;
};

// The room's media as the app makes them, with the UI-thread time of their start and the time
// the capture device took to deliver (it opens on a worker) taken.
class TimedRoomMedia final : public RoomMedia {
public:
    TimedRoomMedia(std::unique_ptr<RoomMedia> media, CallFigures &figures)
        : m_media(std::move(media)), m_figures(figures)
    {}
    bool start(const QList<VoiceIceServer> &iceServers, const QStringList &localAddresses,
               Events events) override
    {
        const auto begun = Steady::now();
        const bool started = m_media->start(iceServers, localAddresses, std::move(events));
        m_figures.mediaStartMs = millisBetween(begun, Steady::now());
        return started;
    }
    QCoro::Task<std::optional<QString>> publisherOffer(bool iceRestart) override
    {
        return m_media->publisherOffer(iceRestart);
    }
    QCoro::Task<bool> setPublisherAnswer(QString sdp) override
    {
        return m_media->setPublisherAnswer(std::move(sdp));
    }
    QCoro::Task<std::optional<QString>> answerSubscriber(QString offerSdp) override
    {
        return m_media->answerSubscriber(std::move(offerSdp));
    }
    void addRemoteCandidate(RoomPeerRole role, const RoomCandidate &candidate) override
    {
        m_media->addRemoteCandidate(role, candidate);
    }
    QCoro::Task<std::optional<MicrophoneFailure>> startMicrophone() override
    {
        const auto begun = Steady::now();
        auto opening = m_media->startMicrophone();
        std::optional<MicrophoneFailure> refused = co_await opening;
        m_figures.captureReadyMs = millisBetween(begun, Steady::now());
        co_return refused;
    }
    void setMicrophoneMuted(bool muted) override { m_media->setMicrophoneMuted(muted); }
    QStringList iceServerUris() const override { return m_media->iceServerUris(); }
    bool dataChannelsOpen() const override { return m_media->dataChannelsOpen(); }
    void close() override { m_media->close(); }

private:
    std::unique_ptr<RoomMedia> m_media;
    CallFigures &m_figures;
};

QCoro::Task<VoiceSessionGrant> grantAt(QString url)
{
    co_return test::voiceGrantAt(url);
}

QCoro::Task<> endedNow(QString)
{
    co_return;
}

QCoro::Task<VoiceSessionSnapshot> stillActive(QString)
{
    co_return VoiceSessionSnapshot{QStringLiteral("active")};
}

QCoro::Task<> startCall(VoiceCallController &controller, VoiceCallStart call,
                        std::shared_ptr<bool> done)
{
    co_await controller.start(std::move(call));
    *done = true;
}

bool agentReady(VoiceCallAgentState state)
{
    return state == VoiceCallAgentState::listening || state == VoiceCallAgentState::working ||
           state == VoiceCallAgentState::speaking;
}

CallFigures callTheAgent(const QString &phrase)
{
    CallFigures figures;
    test::FakeControlPlane server;
    test::VoiceRoomStandIn room(server, kToken);
    room.withMedia = true;
    room.conversational = true;
    room.phraseFiles = {phrase};
    room.agentStateOnJoin = QStringLiteral("listening");
    Steady::time_point firstSent;
    QObject::connect(&room, &test::VoiceRoomStandIn::phraseStarted, [&](int) {
        if (firstSent == Steady::time_point{})
            firstSent = Steady::now();
    });

    auto voice = std::make_shared<FirstTime>();
    LiveKitVoiceRoomConfig config;
    config.devices.source = captureSource();
    config.devices.sink = QStringLiteral("fakesink sync=false");
    config.devices.heard = [voice](int, double peak) {
        if (peak > kVoicePeak)
            voice->mark();
    };
    config.media = [&figures, devices = config.devices] {
        return std::make_unique<TimedRoomMedia>(createWebRtcRoomMedia(devices), figures);
    };
    VoiceCallController controller(
        voiceCallClients({liveKitVoiceRoomFactory(config), &Clock::system()}), &Clock::system());

    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    QWidget window;
    window.resize(1280, 800);
    auto *column = new QVBoxLayout(&window);
    Bot nova;
    nova.id = QStringLiteral("nova");
    nova.name = QStringLiteral("Nova");
    column->addWidget(new VoiceCallFloatingCard(nova, &controller, &window), 0,
                      Qt::AlignRight | Qt::AlignTop);
    column->addStretch(1);
    window.show();
    spin(200);

    Steady::time_point joined;
    VoiceCallAgentState lastAgent = VoiceCallAgentState::connecting;
    auto started = std::make_shared<bool>(false);
    QObject::connect(&controller, &VoiceCallController::changed, [&] {
        if (joined == Steady::time_point{} && controller.isConnected() &&
            agentReady(controller.agentState()))
            joined = Steady::now();
        if (joined != Steady::time_point{} && controller.agentState() != lastAgent) {
            lastAgent = controller.agentState();
            ++figures.agentChanges;
        }
    });

    VoiceCallStart call;
    call.botId = QStringLiteral("nova");
    const QString url = QStringLiteral("wss://127.0.0.1:%1/voice-media").arg(server.port());
    call.createSession = [url](QString, QString, std::optional<QString>) { return grantAt(url); };
    call.endSession = &endedNow;
    call.loadSession = &stillActive;
    call.guard = [] { return true; };
    call.isCallContextCurrent = [] { return true; };
    call.settings = {server.baseUrl(), QString::fromUtf8(server.caPem())};

    bench::UiGapMeter meter;
    meter.start();
    meter.enter("joining");
    const auto pressed = Steady::now();
    startCall(controller, call, started);
    test::processEventsUntil([&] { return joined != Steady::time_point{}; }, kWaitMs);
    if (joined == Steady::time_point{}) {
        std::fprintf(stderr, "the call did not connect with the agent ready: %s\n",
                     controller.errorMessage().value_or(QString()).toUtf8().constData());
        meter.stop();
        return figures;
    }
    figures.joinMs = millisBetween(pressed, joined);
    meter.enter("first audio");
    test::processEventsUntil([&] { return voice->isSet(); }, kWaitMs);
    if (!voice->isSet() || firstSent == Steady::time_point{}) {
        std::fprintf(stderr, "the agent's voice never reached the sink\n");
        meter.stop();
        return figures;
    }
    figures.connectedToVoiceMs = millisBetween(joined, voice->at());
    figures.sentToVoiceMs = millisBetween(firstSent, voice->at());
    meter.enter("talking");
    spin(callSeconds() * 1000);
    meter.enter("hanging up");
    test::await(controller.end());
    meter.stop();
    figures.longestStallMs = meter.longestMs();
    figures.p99StallMs = meter.percentileMs(0.99);
    figures.ok = true;
    test::processEventsUntil(
        [] {
            gst::waitForTearDowns();
            return gst::liveCounts() == gst::LiveCounts{};
        },
        8000);
    return figures;
}

// --- floor: two bare webrtcbin elements ---

struct BarePair {
    GstElement *sending = nullptr;
    GstElement *feed = nullptr; // the sender's appsrc, when the tone waits for the connection
    std::atomic<bool> senderConnected{false};
    const char *playback = nullptr; // the receiving chain after webrtcbin
    GstElement *receiving = nullptr;
    GstElement *sender = nullptr;
    GstElement *receiver = nullptr;
    FirstTime connected;
    FirstTime decoded;
};

GstPadProbeReturn onBareDecoded(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    const auto *samples = reinterpret_cast<const gint16 *>(map.data);
    int peak = 0;
    for (gsize i = 0; i < map.size / sizeof(gint16); ++i)
        peak = std::max(peak, std::abs(int(samples[i])));
    gst_buffer_unmap(buffer, &map);
    if (double(peak) / 32768.0 > kVoicePeak)
        static_cast<BarePair *>(data)->decoded.mark();
    return GST_PAD_PROBE_OK;
}

void onBarePad(GstElement *, GstPad *pad, gpointer data)
{
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    auto *pair = static_cast<BarePair *>(data);
    GstElement *play = gst_parse_bin_from_description(pair->playback, TRUE, nullptr);
    GstElement *sink = gst_bin_get_by_name(GST_BIN(play), "sink");
    GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_BUFFER, onBareDecoded, pair, nullptr);
    gst_object_unref(sinkPad);
    gst_object_unref(sink);
    gst_bin_add(GST_BIN(pair->receiving), play);
    gst_element_sync_state_with_parent(play);
    GstPad *playPad = gst_element_get_static_pad(play, "sink");
    gst_pad_link(pad, playPad);
    gst_object_unref(playPad);
}

void onBareConnection(GObject *webrtc, GParamSpec *, gpointer data)
{
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED)
        static_cast<BarePair *>(data)->connected.mark();
}

void onBareSenderConnection(GObject *webrtc, GParamSpec *, gpointer data)
{
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED)
        static_cast<BarePair *>(data)->senderConnected = true;
}

// The sender's next 20 ms piece, as the stand-in agent feeds its voice: silence until the sender
// is connected, then the tone.
void feedBarePiece(BarePair &pair, qint64 &phase)
{
    constexpr int rate = 22050;
    constexpr int pieceSamples = rate / 50;
    QByteArray piece(pieceSamples * 2, '\0');
    if (pair.senderConnected) {
        auto *samples = reinterpret_cast<qint16 *>(piece.data());
        for (int i = 0; i < pieceSamples; ++i, ++phase)
            samples[i] =
                qint16(9000 * std::sin(2 * std::numbers::pi * 440.0 * double(phase) / rate));
    }
    GstBuffer *buffer = gst_buffer_new_memdup(piece.constData(), gsize(piece.size()));
    GstFlowReturn flow = GST_FLOW_OK;
    g_signal_emit_by_name(pair.feed, "push-buffer", buffer, &flow);
    gst_buffer_unref(buffer);
}

// Candidates go to the other element through the UI thread, as the room's do; those still
// queued when the pair is gone are dropped.
struct CandidateRoute {
    GstElement *to;
    std::shared_ptr<std::atomic<bool>> alive;
};

void onBareCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
{
    const CandidateRoute route = *static_cast<CandidateRoute *>(data);
    gst::postToUi([route, mline, line = QByteArray(candidate)] {
        if (*route.alive)
            g_signal_emit_by_name(route.to, "add-ice-candidate", mline, line.constData());
    });
}

GstWebRTCSessionDescription *takeDescription(const gst::StructurePtr &reply, const char *field)
{
    GstWebRTCSessionDescription *description = nullptr;
    if (reply)
        gst_structure_get(reply.get(), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                          nullptr);
    return description;
}

void setDescription(GstElement *webrtc, const char *signal, GstWebRTCSessionDescription *d)
{
    test::await(gst::awaitPromise(
        [&](GstPromise *promise) { g_signal_emit_by_name(webrtc, signal, d, promise); }));
}

struct BareFigures {
    double joinMs = 0;
    double connectedToVoiceMs = 0;
};

// When the sender's tone starts.
enum class BareTone {
    fromTheStart,
    onceConnected,
};

BareFigures bareOpusPair(BareTone tone)
{
    BareFigures figures;
    BarePair pair;
    const auto start = Steady::now();
    const char *const rtp =
        "rtpopuspay pt=111 ssrc=4242 ! "
        "capsfilter caps=\"application/x-rtp,media=audio,encoding-name=OPUS,payload=111,"
        "ssrc=(uint)4242\" ! webrtcbin name=webrtc bundle-policy=max-bundle latency=0";
    QByteArray sending;
    if (tone == BareTone::fromTheStart) {
        sending = QByteArray("audiotestsrc is-live=true wave=sine freq=440 ! audioconvert ! "
                             "audioresample ! opusenc ! ") +
                  rtp;
        pair.playback = "queue ! rtpopusdepay ! opusdec ! audioconvert ! "
                        "capsfilter caps=audio/x-raw,format=S16LE ! fakesink name=sink sync=false";
    } else {
        // The tone fed in 20 ms pieces at the agent's rate from a timer on this thread, as the
        // stand-in agent feeds its phrases, through the call's own sending and playing chains. A
        // live test source would not do: held back while the pair connects, it makes up the
        // pieces it owes at once when the pair is up, each with the tone in it.
        sending = QByteArray("appsrc name=feed is-live=true format=time do-timestamp=true "
                             "caps=audio/x-raw,format=S16LE,rate=22050,channels=1,"
                             "layout=interleaved ! volume ! audioconvert ! audioresample ! "
                             "opusenc ! ") +
                  rtp;
        pair.playback = "queue ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! "
                        "capsfilter caps=audio/x-raw,format=S16LE,rate=48000 ! "
                        "fakesink name=sink sync=false";
    }
    pair.sending = gst_parse_launch(sending.constData(), nullptr);
    pair.feed = gst_bin_get_by_name(GST_BIN(pair.sending), "feed");
    pair.receiving = gst_pipeline_new("bare-receiving");
    pair.receiver = gst_element_factory_make("webrtcbin", "webrtc");
    g_object_set(pair.receiver, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 0,
                 nullptr);
    gst_bin_add(GST_BIN(pair.receiving), pair.receiver);
    pair.sender = gst_bin_get_by_name(GST_BIN(pair.sending), "webrtc");
    gst::restrictLocalAddresses(pair.sender, {QStringLiteral("127.0.0.1")});
    gst::restrictLocalAddresses(pair.receiver, {QStringLiteral("127.0.0.1")});
    auto alive = std::make_shared<std::atomic<bool>>(true);
    CandidateRoute toReceiver{pair.receiver, alive};
    CandidateRoute toSender{pair.sender, alive};
    g_signal_connect(pair.sender, "on-ice-candidate", G_CALLBACK(onBareCandidate), &toReceiver);
    g_signal_connect(pair.receiver, "on-ice-candidate", G_CALLBACK(onBareCandidate), &toSender);
    g_signal_connect(pair.receiver, "pad-added", G_CALLBACK(onBarePad), &pair);
    g_signal_connect(pair.receiver, "notify::connection-state", G_CALLBACK(onBareConnection),
                     &pair);
    if (tone == BareTone::onceConnected)
        g_signal_connect(pair.sender, "notify::connection-state",
                         G_CALLBACK(onBareSenderConnection), &pair);
    gst_element_set_state(pair.sending, GST_STATE_PLAYING);
    gst_element_set_state(pair.receiving, GST_STATE_PLAYING);
    QTimer pieces;
    qint64 phase = 0;
    if (pair.feed) {
        pieces.setInterval(20);
        QObject::connect(&pieces, &QTimer::timeout,
                         [&pair, &phase] { feedBarePiece(pair, phase); });
        pieces.start();
    }

    GstElement *sender = pair.sender;
    GstElement *receiver = pair.receiver;
    GstWebRTCSessionDescription *offer =
        takeDescription(test::await(gst::awaitPromise([&](GstPromise *promise) {
                            g_signal_emit_by_name(sender, "create-offer", nullptr, promise);
                        })),
                        "offer");
    setDescription(sender, "set-local-description", offer);
    setDescription(receiver, "set-remote-description", offer);
    gst_webrtc_session_description_free(offer);
    GstWebRTCSessionDescription *answer =
        takeDescription(test::await(gst::awaitPromise([&](GstPromise *promise) {
                            g_signal_emit_by_name(receiver, "create-answer", nullptr, promise);
                        })),
                        "answer");
    setDescription(receiver, "set-local-description", answer);
    setDescription(sender, "set-remote-description", answer);
    gst_webrtc_session_description_free(answer);

    test::processEventsUntil([&] { return pair.connected.isSet(); }, kWaitMs);
    test::processEventsUntil([&] { return pair.decoded.isSet(); }, kWaitMs);
    if (pair.connected.isSet() && pair.decoded.isSet()) {
        figures.joinMs = millisBetween(start, pair.connected.at());
        figures.connectedToVoiceMs = millisBetween(pair.connected.at(), pair.decoded.at());
    }
    *alive = false;
    g_signal_handlers_disconnect_by_data(pair.sender, &toReceiver);
    g_signal_handlers_disconnect_by_data(pair.receiver, &toSender);
    g_signal_handlers_disconnect_by_data(pair.receiver, &pair);
    g_signal_handlers_disconnect_by_data(pair.sender, &pair);
    pieces.stop();
    if (pair.feed)
        gst_object_unref(pair.feed);
    gst_object_unref(pair.sender);
    gst::tearDownOnWorker(pair.sending);
    gst::tearDownOnWorker(pair.receiving);
    gst::waitForTearDowns();
    QCoreApplication::processEvents();
    return figures;
}

// What opening the capture device blocks the thread that opens it for: the source brought to
// PLAYING into a fake sink, synchronously.
double captureOpenBlockingMs()
{
    const QByteArray description = captureSource().toUtf8() + " ! fakesink sync=false";
    const auto begun = Steady::now();
    GstElement *pipeline = gst_parse_launch(description.constData(), nullptr);
    if (!pipeline)
        return 0;
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const double millis = millisBetween(begun, Steady::now());
    gst::tearDownOnWorker(pipeline);
    gst::waitForTearDowns();
    return millis;
}

void BM_VoiceCall(benchmark::State &state)
{
    if (!ensureVoiceMediaStack()) {
        state.SkipWithError("the voice room's GStreamer elements are missing");
        return;
    }
    QTemporaryDir folder;
    const QString phrase = writeTonePhrase(folder.path());
    for (auto _ : state) {
        const BareFigures bare = bareOpusPair(BareTone::fromTheStart);
        const BareFigures bareOnceConnected = bareOpusPair(BareTone::onceConnected);
        const CallFigures call = callTheAgent(phrase);
        if (!call.ok || bare.joinMs <= 0 || bareOnceConnected.joinMs <= 0) {
            state.SkipWithError("the call or its floor did not complete");
            return;
        }
        state.counters["join_ms"] = call.joinMs;
        state.counters["floor_join_ms"] = bare.joinMs;
        state.counters["join_ratio"] = call.joinMs / bare.joinMs;
        state.counters["first_audio_ms"] = call.connectedToVoiceMs;
        state.counters["floor_first_audio_ms"] = bare.connectedToVoiceMs;
        state.counters["first_audio_ratio"] =
            bare.connectedToVoiceMs > 0 ? call.connectedToVoiceMs / bare.connectedToVoiceMs : 0;
        state.counters["floor_first_audio_once_connected_ms"] =
            bareOnceConnected.connectedToVoiceMs;
        state.counters["first_audio_once_connected_ratio"] =
            bareOnceConnected.connectedToVoiceMs > 0
                ? call.connectedToVoiceMs / bareOnceConnected.connectedToVoiceMs
                : 0;
        // The caller's whole wait, however it splits between the join and the first audio.
        state.counters["pressed_to_first_audio_ms"] = call.joinMs + call.connectedToVoiceMs;
        state.counters["sent_to_heard_ms"] = call.sentToVoiceMs;
        state.counters["media_start_ui_ms"] = call.mediaStartMs;
        state.counters["capture_ready_ms"] = call.captureReadyMs;
        state.counters["capture_open_blocking_ms"] = captureOpenBlockingMs();
        state.counters["agent_changes"] = call.agentChanges;
        state.counters["ui_longest_stall_ms"] = call.longestStallMs;
        state.counters["ui_p99_gap_ms"] = call.p99StallMs;
    }
}
BENCHMARK(BM_VoiceCall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace orvo

int main(int argc, char **argv) { return orvo::bench::runBenchmarks<QApplication>(argc, argv); }
