#include "webrtc_audio_peer.h"

#include "gst_support.h"

#include <gst/audio/audio.h>
#include <gst/sdp/sdp.h>

#include "core/completion.h"

#include <QCoreApplication>
#include <QDebug>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

constexpr const char *kRequiredFactories[] = {
    "webrtcbin",    "nicesrc",       "nicesink",    "dtlssrtpenc", "dtlssrtpdec",
    "sctpenc",      "sctpdec",       "opusenc",     "opusdec",     "rtpopuspay",
    "rtpopusdepay", "audioconvert",  "audioresample", "volume",    "queue",
    "identity",     "capsfilter",    "appsrc",
};

constexpr int kOpusPayload = 111;
// How long a capture device may take to open and deliver its first samples.
constexpr int kSourceStartLimitMillis = 5000;

// The sending bin: the source, its mute switch, Opus and RTP. The stream's SSRC goes into the
// description (a=ssrc), so that the far end's webrtcbin can tell which of the bundled streams a
// packet belongs to.
QByteArray sendingBinDescription(const QString &source)
{
    const quint32 ssrc = QRandomGenerator::global()->bounded(1u, 0x7fffffffu);
    return source.toUtf8() + " ! volume name=mute ! audioconvert ! audioresample ! opusenc ! "
                             "rtpopuspay pt=" + QByteArray::number(kOpusPayload) +
           " ssrc=" + QByteArray::number(ssrc) +
           " ! capsfilter caps=\"application/x-rtp,media=audio,encoding-name=OPUS,payload=" +
           QByteArray::number(kOpusPayload) + ",ssrc=(uint)" + QByteArray::number(ssrc) + "\"";
}

// GStreamer's auto-detecting bins (autoaudiosrc, autoaudiosink) put in a stand-in of these names
// when the desktop offers no usable device: the call would then be silent.
bool holdsStandInDevice(GstElement *bin)
{
    if (!GST_IS_BIN(bin))
        return false;
    bool found = false;
    GstIterator *elements = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        gchar *name = gst_element_get_name(element);
        found = g_strcmp0(name, "fake-audio-sink") == 0 ||
                g_strcmp0(name, "fake-auto-audio-src") == 0;
        g_free(name);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return found;
}

// What an error message says; `fallback` when it says nothing.
QString errorWords(GstMessage *message, const QString &fallback)
{
    GError *error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    const QString words = error ? QString::fromUtf8(error->message) : fallback;
    g_clear_error(&error);
    return words;
}

const QString &noAudioDeviceWords()
{
    static const QString words =
        QStringLiteral("The desktop offers no audio device (no sound server is running).");
    return words;
}

// Opens the device that will play the far end as far as READY, on a worker thread: none when it
// can play, else why not.
std::optional<MicrophoneFailure> checkPlayback(const QString &description)
{
    GError *error = nullptr;
    GstElement *bin =
        gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
    if (!bin) {
        MicrophoneFailure failure{
            QString::fromUtf8(error ? error->message : "no playback element")};
        g_clear_error(&error);
        return failure;
    }
    g_clear_error(&error);
    gst_object_ref_sink(bin);
    std::optional<MicrophoneFailure> failure;
    if (gst_element_set_state(bin, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE)
        failure = MicrophoneFailure{QStringLiteral("The speaker could not be opened.")};
    else if (holdsStandInDevice(bin))
        failure = MicrophoneFailure{noAudioDeviceWords(), true};
    gst_element_set_state(bin, GST_STATE_NULL);
    gst_object_unref(bin);
    return failure;
}

} // namespace

bool ensureVoiceMediaStack()
{
    return gst::startStack(kRequiredFactories, "The voice media stack");
}

// Shared by the peer and the stack's callbacks (which run on streaming threads): they hold it
// weakly and hand their work to the UI thread, where the peer may already be gone.
struct WebRtcAudioPeer::State {
    WebRtcAudioPeerConfig config;
    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr; // owned by the pipeline
    GstElement *volume = nullptr; // the source's mute switch, owned by the pipeline
    GstWebRTCDataChannel *reliable = nullptr;
    GstWebRTCDataChannel *lossy = nullptr;
    QList<std::optional<QString>> localMids;
    QList<std::optional<QString>> remoteMids;
    std::atomic<bool> closed{false};
    bool connected = false;
};

// A capture device being opened: the worker, the bus and the time limit race to complete it.
struct SourceOpening {
    Completion<std::optional<MicrophoneFailure>> done;
    std::atomic<GstElement *> bin{nullptr}; // the sending bin, once it is in the pipeline

    // From any thread: the first word wins, on the UI thread.
    void finish(std::optional<MicrophoneFailure> failure, std::shared_ptr<SourceOpening> self)
    {
        gst::postToUi([self = std::move(self), failure = std::move(failure)] {
            self->done.complete(failure);
        });
    }
};

namespace {

using StateHandle = std::weak_ptr<WebRtcAudioPeer::State>;

StateHandle *newHandle(const std::shared_ptr<WebRtcAudioPeer::State> &state)
{
    return new StateHandle(state);
}
void freeHandle(gpointer data, GClosure *) { delete static_cast<StateHandle *>(data); }

void onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
{
    const StateHandle weak = *static_cast<StateHandle *>(data);
    const auto locked = weak.lock();
    if (!locked || locked->closed || !candidate || !*candidate)
        return;
    gst::postToUi([weak, mline, line = QString::fromUtf8(candidate)] {
        const auto state = weak.lock();
        if (!state || state->closed || !state->config.localCandidate)
            return;
        RoomCandidate published{line, state->localMids.value(int(mline)), int(mline)};
        state->config.localCandidate(published);
    });
}

void onConnectionState(GObject *webrtc, GParamSpec *, gpointer data)
{
    const StateHandle weak = *static_cast<StateHandle *>(data);
    // The peer connection's state (ICE and DTLS together): webrtcbin 1.22 announces it where it
    // leaves the ICE connection state unannounced.
    GstWebRTCPeerConnectionState ice = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &ice, nullptr);
    gst::postToUi([weak, ice] {
        const auto state = weak.lock();
        if (!state || state->closed || !state->config.connected)
            return;
        const bool up = ice == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED;
        const bool down = ice == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ||
                          ice == GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED;
        if (up && !state->connected) {
            state->connected = true;
            state->config.connected(true);
        } else if (down && state->connected) {
            state->connected = false;
            state->config.connected(false);
        }
    });
}

GstPadProbeReturn tapBuffer(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    const StateHandle weak = *static_cast<StateHandle *>(data);
    const auto state = weak.lock();
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!state || state->closed || !buffer || !state->config.heard)
        return GST_PAD_PROBE_OK;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    const auto *samples = reinterpret_cast<const gint16 *>(map.data);
    const int count = int(map.size / sizeof(gint16));
    int peak = 0;
    for (int i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(int(samples[i])));
    gst_buffer_unmap(buffer, &map);
    state->config.heard(count, double(peak) / 32768.0);
    return GST_PAD_PROBE_OK;
}

void freeProbeHandle(gpointer data) { delete static_cast<StateHandle *>(data); }

// Received RTP: depayload, decode, convert to 16-bit samples, play through the configured sink.
void onPadAdded(GstElement *webrtc, GstPad *pad, gpointer data)
{
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    const StateHandle weak = *static_cast<StateHandle *>(data);
    const auto state = weak.lock();
    if (!state || state->closed || !state->config.sink)
        return;
    // This runs on a streaming thread, and the call can close on the UI thread meanwhile and let
    // go of its pipeline: the pipeline is taken here as the element's parent, with a reference of
    // this thread's own, not read from the state.
    GstObject *pipeline = gst_element_get_parent(webrtc);
    if (!pipeline)
        return;
    const QByteArray description =
        "queue ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! "
        "capsfilter caps=audio/x-raw,format=S16LE,rate=48000 ! identity name=tap ! " +
        state->config.sink->toUtf8();
    GError *error = nullptr;
    GstElement *bin = gst_parse_bin_from_description(description.constData(), TRUE, &error);
    if (!bin) {
        qWarning().noquote() << "The voice room's playback could not be made:"
                             << (error ? error->message : "unknown error");
        g_clear_error(&error);
        gst_object_unref(pipeline);
        return;
    }
    g_clear_error(&error);
    if (GstElement *tap = gst_bin_get_by_name(GST_BIN(bin), "tap")) {
        GstPad *tapPad = gst_element_get_static_pad(tap, "src");
        gst_pad_add_probe(tapPad, GST_PAD_PROBE_TYPE_BUFFER, tapBuffer, new StateHandle(weak),
                          freeProbeHandle);
        gst_object_unref(tapPad);
        gst_object_unref(tap);
    }
    gst_bin_add(GST_BIN(pipeline), bin);
    gst_element_sync_state_with_parent(bin);
    GstPad *sinkPad = gst_element_get_static_pad(bin, "sink");
    if (gst_pad_link(pad, sinkPad) != GST_PAD_LINK_OK)
        qWarning() << "The voice room's playback could not be linked";
    gst_object_unref(sinkPad);
    // Closed meanwhile: the teardown may have passed this bin by.
    if (state->closed)
        gst_element_set_state(bin, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

GstWebRTCDataChannel *createChannel(GstElement *webrtc, const char *label, bool lossy)
{
    GstStructure *options =
        lossy ? gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN, FALSE,
                                  "max-retransmits", G_TYPE_INT, 0, nullptr)
              : gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN, TRUE,
                                  nullptr);
    GstWebRTCDataChannel *channel = nullptr;
    g_signal_emit_by_name(webrtc, "create-data-channel", label, options, &channel);
    gst::countDataChannel(channel);
    gst_structure_free(options);
    return channel;
}

QString sdpText(GstWebRTCSessionDescription *description)
{
    gchar *text = gst_sdp_message_as_text(description->sdp);
    const QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

bool replyFailed(const gst::StructurePtr &reply)
{
    return !reply || gst_structure_has_field(reply.get(), "error");
}

QCoro::Task<bool> setDescription(GstElement *webrtc, const char *signal,
                                 GstWebRTCSessionDescription *description)
{
    auto setting = gst::awaitPromise([webrtc, signal, description](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, signal, description, promise);
    });
    const gst::StructurePtr reply = co_await setting;
    co_return !replyFailed(reply);
}

// The description webrtcbin created (its reply's `field`), set as the local one; its text, or
// none when there was none or it did not take.
QCoro::Task<std::optional<QString>> applyLocal(std::shared_ptr<WebRtcAudioPeer::State> state,
                                               gst::StructurePtr reply, const char *field)
{
    GstWebRTCSessionDescription *description = nullptr;
    if (reply)
        gst_structure_get(reply.get(), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                          nullptr);
    if (!description || state->closed) {
        if (description)
            gst_webrtc_session_description_free(description);
        co_return std::nullopt;
    }
    auto setting = setDescription(state->webrtc, "set-local-description", description);
    const bool set = co_await setting;
    const QString text = sdpText(description);
    gst_webrtc_session_description_free(description);
    if (!set || state->closed)
        co_return std::nullopt;
    state->localMids = gst::sdpMids(text);
    co_return text;
}

} // namespace

WebRtcAudioPeer::WebRtcAudioPeer(std::shared_ptr<State> state) : m_state(std::move(state)) {}

WebRtcAudioPeer::~WebRtcAudioPeer() { close(); }

std::unique_ptr<WebRtcAudioPeer> WebRtcAudioPeer::create(WebRtcAudioPeerConfig config)
{
    if (!ensureVoiceMediaStack())
        return nullptr;
    auto state = std::make_shared<State>();
    state->config = std::move(config);
    const QByteArray name = state->config.name.toUtf8();
    state->pipeline = gst::makeCountedPipeline(name.constData());
    gst_object_ref_sink(state->pipeline);
    std::unique_ptr<WebRtcAudioPeer> peer(new WebRtcAudioPeer(state));
    state->webrtc = gst::makeElement("webrtcbin", "webrtc");
    if (!state->webrtc)
        return nullptr;
    g_object_set(state->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency",
                 0, nullptr);
    gst_bin_add(GST_BIN(state->pipeline), state->webrtc);
    QList<gst::IceServerSpec> specs;
    for (const VoiceIceServer &server : state->config.iceServers)
        specs.append({server.urls, server.username, server.credential});
    gst::applyIceServers(state->webrtc, gst::iceUris(specs));
    gst::restrictLocalAddresses(state->webrtc, state->config.localAddresses);
    g_signal_connect_data(state->webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate),
                          newHandle(state), freeHandle, GConnectFlags(0));
    g_signal_connect_data(state->webrtc, "notify::connection-state", G_CALLBACK(onConnectionState),
                          newHandle(state), freeHandle, GConnectFlags(0));
    g_signal_connect_data(state->webrtc, "pad-added", G_CALLBACK(onPadAdded), newHandle(state),
                          freeHandle, GConnectFlags(0));
    if (gst_element_set_state(state->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        qWarning() << "The voice room's pipeline could not start";
        return nullptr;
    }
    if (state->config.dataChannels) {
        state->reliable = createChannel(state->webrtc, "_reliable", false);
        state->lossy = createChannel(state->webrtc, "_lossy", true);
        if (!state->reliable || !state->lossy) {
            qWarning() << "The voice room's data channels could not be made";
            return nullptr;
        }
    }
    return peer;
}

namespace {

// The sending bin for `source`, floating; none with the stack's words (the device's own, which go
// back as the failure's cause) when it cannot be made.
GstElement *makeSendingBin(const QString &source, QString &words)
{
    GError *error = nullptr;
    GstElement *bin =
        gst_parse_bin_from_description(sendingBinDescription(source).constData(), TRUE, &error);
    if (!bin)
        words = QString::fromUtf8(error ? error->message : "no capture element");
    g_clear_error(&error);
    return bin;
}

// The sending bin's mute switch; the bin keeps it alive.
GstElement *muteSwitchOf(GstElement *bin)
{
    GstElement *volume = gst_bin_get_by_name(GST_BIN(bin), "mute");
    if (volume)
        gst_object_unref(volume);
    return volume;
}

// Puts the sending bin into the pipeline and links it to a new sending pad of webrtcbin; false
// when it does not link.
bool joinSendingBin(GstElement *pipeline, GstElement *webrtc, GstElement *bin)
{
    gst_bin_add(GST_BIN(pipeline), bin);
    GstPad *sourcePad = gst_element_get_static_pad(bin, "src");
    GstPad *sink = gst_element_request_pad_simple(webrtc, "sink_%u");
    const bool linked = sink && gst_pad_link(sourcePad, sink) == GST_PAD_LINK_OK;
    gst_object_unref(sourcePad);
    if (sink)
        gst_object_unref(sink);
    return linked;
}

} // namespace

std::optional<QString> WebRtcAudioPeer::addAudioSource(const QString &source)
{
    State &state = *m_state;
    if (state.closed)
        return QStringLiteral("The voice room was closed.");
    QString words;
    GstElement *bin = makeSendingBin(source, words);
    if (!bin)
        return words;
    state.volume = muteSwitchOf(bin);
    if (!joinSendingBin(state.pipeline, state.webrtc, bin))
        return QStringLiteral("The capture could not join the call.");
    if (gst_element_sync_state_with_parent(bin) == FALSE)
        return QStringLiteral("The capture device could not start.");
    return std::nullopt;
}

namespace {

using OpeningHandle = std::shared_ptr<SourceOpening>;

// The pipeline's bus, on the thread that posts: an error from inside the sending bin is the
// device's refusal. Every message is dropped once seen: nothing else reads this bus.
GstBusSyncReply watchSourceErrors(GstBus *bus, GstMessage *message, gpointer data)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        const OpeningHandle &opening = *static_cast<OpeningHandle *>(data);
        GstElement *bin = opening->bin.load();
        if (bin && gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(bin)))
            opening->finish(MicrophoneFailure{errorWords(message, QString())}, opening);
    }
    return gst::dropBusMessage(bus, message, nullptr);
}

void freeOpeningHandle(gpointer data) { delete static_cast<OpeningHandle *>(data); }

GstPadProbeReturn sourceDelivered(GstPad *, GstPadProbeInfo *, gpointer data)
{
    const OpeningHandle &opening = *static_cast<OpeningHandle *>(data);
    opening->finish(std::nullopt, opening);
    return GST_PAD_PROBE_REMOVE;
}

// On a worker thread: makes the sending bin, brings it up beside `webrtc` in `pipeline` and
// links it; the probe and the bus say when it delivers or fails.
void openSourceOnWorker(const OpeningHandle &opening, GstElement *pipeline, GstElement *webrtc,
                        const std::atomic<bool> &closed, const QString &source,
                        const std::optional<QString> &playback)
{
    if (playback) {
        if (std::optional<MicrophoneFailure> failure = checkPlayback(*playback)) {
            opening->finish(std::move(failure), opening);
            return;
        }
    }
    QString words;
    GstElement *bin = makeSendingBin(source, words);
    if (!bin) {
        opening->finish(MicrophoneFailure{words}, opening);
        return;
    }
    // Opened apart first: a device that refuses says why on a bus of its own.
    GstBus *bus = gst_bus_new();
    gst_element_set_bus(bin, bus);
    const bool opened = gst_element_set_state(bin, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    std::optional<MicrophoneFailure> refused;
    if (!opened) {
        refused = MicrophoneFailure{QStringLiteral("The capture device could not be opened.")};
        if (GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            refused->words = errorWords(message, refused->words);
            gst_message_unref(message);
        }
    } else if (holdsStandInDevice(bin)) {
        refused = MicrophoneFailure{noAudioDeviceWords(), true};
    }
    gst_element_set_bus(bin, nullptr);
    gst_object_unref(bus);
    if (refused) {
        gst_element_set_state(bin, GST_STATE_NULL);
        gst_object_unref(gst_object_ref_sink(bin));
        opening->finish(std::move(refused), opening);
        return;
    }
    // Once it joins, the pipeline owns the bin, and a call closed on the UI thread meanwhile can
    // take it out of the pipeline and free it while this worker still starts it: the worker
    // keeps a reference of its own until it is done with it.
    gst_object_ref_sink(bin);
    opening->bin = bin;
    GstPad *sourcePad = gst_element_get_static_pad(bin, "src");
    gst_pad_add_probe(sourcePad, GST_PAD_PROBE_TYPE_BUFFER, sourceDelivered,
                      new OpeningHandle(opening), freeOpeningHandle);
    gst_object_unref(sourcePad);
    if (!joinSendingBin(pipeline, webrtc, bin)) {
        opening->finish(MicrophoneFailure{QStringLiteral("The capture could not join the call.")},
                        opening);
        gst_object_unref(bin);
        return;
    }
    if (!gst_element_sync_state_with_parent(bin))
        opening->finish(MicrophoneFailure{QStringLiteral("The capture device could not start.")},
                        opening);
    // Closed meanwhile: the teardown may have passed this bin by.
    if (closed)
        gst_element_set_state(bin, GST_STATE_NULL);
    gst_object_unref(bin);
}

} // namespace

QCoro::Task<std::optional<MicrophoneFailure>>
WebRtcAudioPeer::openAudioSource(QString source, std::optional<QString> playback)
{
    const std::shared_ptr<State> state = m_state;
    if (state->closed)
        co_return MicrophoneFailure{QStringLiteral("The voice room was closed.")};
    auto opening = std::make_shared<SourceOpening>();
    GstBus *bus = gst_element_get_bus(state->pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_bus_set_sync_handler(bus, watchSourceErrors, new OpeningHandle(opening),
                             freeOpeningHandle);
    gst_object_unref(bus);
    // The worker holds the pipeline and the state until it is done, whatever the UI thread
    // closes meanwhile.
    GstElement *pipeline = GST_ELEMENT(gst_object_ref(state->pipeline));
    GstElement *webrtc = GST_ELEMENT(gst_object_ref(state->webrtc));
    QThreadPool::globalInstance()->start([opening, state, pipeline, webrtc, source, playback] {
        openSourceOnWorker(opening, pipeline, webrtc, state->closed, source, playback);
        gst_object_unref(webrtc);
        gst_object_unref(pipeline);
    });
    QTimer::singleShot(kSourceStartLimitMillis, QCoreApplication::instance(), [opening] {
        opening->done.complete(
            MicrophoneFailure{QStringLiteral("The capture device did not start in time.")});
    });
    auto waiting = opening->done.wait();
    std::optional<MicrophoneFailure> failure = co_await waiting;
    if (!failure && !state->closed) {
        if (GstElement *bin = opening->bin.load())
            state->volume = muteSwitchOf(bin);
    }
    co_return failure;
}

void WebRtcAudioPeer::setSourceMuted(bool muted)
{
    if (!m_state->closed && m_state->volume)
        g_object_set(m_state->volume, "mute", gboolean(muted), nullptr);
}

bool WebRtcAudioPeer::pushAudio(const QByteArray &samples)
{
    if (m_state->closed || !m_state->pipeline)
        return false;
    GstElement *feed = gst_bin_get_by_name(GST_BIN(m_state->pipeline), "feed");
    if (!feed)
        return false;
    GstBuffer *buffer = gst_buffer_new_memdup(samples.constData(), gsize(samples.size()));
    GstFlowReturn flow = GST_FLOW_OK;
    g_signal_emit_by_name(feed, "push-buffer", buffer, &flow);
    gst_buffer_unref(buffer);
    gst_object_unref(feed);
    return flow == GST_FLOW_OK;
}

void WebRtcAudioPeer::addReceivingAudio()
{
    GstCaps *caps = gst_caps_from_string(
        "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=111");
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_signal_emit_by_name(m_state->webrtc, "add-transceiver",
                          GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &transceiver);
    gst_caps_unref(caps);
    if (transceiver)
        gst_object_unref(transceiver);
}

QCoro::Task<std::optional<QString>> WebRtcAudioPeer::createOffer(bool iceRestart)
{
    const std::shared_ptr<State> state = m_state;
    if (state->closed)
        co_return std::nullopt;
    GstElement *webrtc = state->webrtc;
    auto creating = gst::awaitPromise([webrtc, iceRestart](GstPromise *promise) {
        GstStructure *options =
            gst_structure_new("offer-options", "ice-restart", G_TYPE_BOOLEAN,
                              gboolean(iceRestart), nullptr);
        g_signal_emit_by_name(webrtc, "create-offer", options, promise);
        gst_structure_free(options);
    });
    gst::StructurePtr reply = co_await creating;
    auto applying = applyLocal(state, std::move(reply), "offer");
    co_return co_await applying;
}

QCoro::Task<bool> WebRtcAudioPeer::setAnswer(QString sdp)
{
    const std::shared_ptr<State> state = m_state;
    if (state->closed)
        co_return false;
    GstWebRTCSessionDescription *answer = gst::sessionDescription(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    if (!answer)
        co_return false;
    state->remoteMids = gst::sdpMids(sdp);
    auto setting = setDescription(state->webrtc, "set-remote-description", answer);
    const bool set = co_await setting;
    gst_webrtc_session_description_free(answer);
    co_return set && !state->closed;
}

QCoro::Task<std::optional<QString>> WebRtcAudioPeer::answerOffer(QString sdp)
{
    const std::shared_ptr<State> state = m_state;
    if (state->closed)
        co_return std::nullopt;
    GstWebRTCSessionDescription *offer = gst::sessionDescription(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    if (!offer)
        co_return std::nullopt;
    state->remoteMids = gst::sdpMids(sdp);
    GstElement *webrtc = state->webrtc;
    auto settingRemote = setDescription(webrtc, "set-remote-description", offer);
    const bool remoteSet = co_await settingRemote;
    gst_webrtc_session_description_free(offer);
    if (!remoteSet || state->closed)
        co_return std::nullopt;
    auto creating = gst::awaitPromise([webrtc](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, "create-answer", nullptr, promise);
    });
    gst::StructurePtr reply = co_await creating;
    auto applying = applyLocal(state, std::move(reply), "answer");
    co_return co_await applying;
}

void WebRtcAudioPeer::addRemoteCandidate(const RoomCandidate &candidate)
{
    if (m_state->closed || candidate.candidate.isEmpty())
        return;
    // A candidate can arrive before the description it belongs to: its index is enough, and
    // webrtcbin holds it until that description is set.
    int index = -1;
    if (candidate.sdpMLineIndex)
        index = *candidate.sdpMLineIndex;
    else if (candidate.sdpMid)
        index = int(m_state->remoteMids.indexOf(candidate.sdpMid));
    if (index < 0)
        return;
    // webrtcbin wants the bare attribute value, with or without its "candidate:" prefix.
    g_signal_emit_by_name(m_state->webrtc, "add-ice-candidate", guint(index),
                          candidate.candidate.toUtf8().constData());
}

QStringList WebRtcAudioPeer::iceServerUris() const
{
    QStringList uris;
    if (m_state->closed || !m_state->webrtc)
        return uris;
    gchar *stun = nullptr;
    gchar *turn = nullptr;
    g_object_get(m_state->webrtc, "stun-server", &stun, "turn-server", &turn, nullptr);
    if (stun)
        uris.append(QString::fromUtf8(stun));
    if (turn)
        uris.append(QString::fromUtf8(turn));
    g_free(stun);
    g_free(turn);
    return uris;
}

bool WebRtcAudioPeer::dataChannelsOpen() const
{
    const State &state = *m_state;
    if (state.closed || !state.reliable || !state.lossy)
        return false;
    for (GstWebRTCDataChannel *channel : {state.reliable, state.lossy}) {
        GstWebRTCDataChannelState ready = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
        g_object_get(channel, "ready-state", &ready, nullptr);
        if (ready != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
            return false;
    }
    return true;
}

void WebRtcAudioPeer::close()
{
    State &state = *m_state;
    if (state.closed.exchange(true))
        return;
    for (GstWebRTCDataChannel **channel : {&state.reliable, &state.lossy}) {
        if (*channel) {
            gst_webrtc_data_channel_close(*channel);
            g_object_unref(std::exchange(*channel, nullptr));
        }
    }
    state.volume = nullptr;
    state.webrtc = nullptr;
    gst::tearDownOnWorker(std::exchange(state.pipeline, nullptr));
}

} // namespace orvo
