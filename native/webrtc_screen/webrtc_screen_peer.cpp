/*
 * Receives a remote screen through webrtcbin: answers its offer, decodes the video and leads it to
 * the renderer's sink. createWebRtcScreenPeer builds and starts the pipeline on a worker and then
 * adopts it; answerOffer has to come before remote candidates, because it fills the list of media
 * ids they are resolved against. GStreamer's threads hold a PeerLink instead of the peer: their
 * callbacks check its closed flag and post to the UI thread, where the weak peer is locked.
 * Closing sets that flag, ends the broadcasts and gives the pipeline to a worker to stop.
 */
#include "gst_support.h"
#include "screen_channels.h"
#include "stream_renderer.h"
#include "webrtc_screen.h"

#include "services/screen/screen_errors.h"

#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QDebug>
#include <QRegularExpression>

#include <QTimer>

#include <atomic>
#include <chrono>

namespace orvo {

// onIceState casts GStreamer's number straight to this enum, so both must keep the same order; a
// difference stops the build here instead of publishing wrong states.
static_assert(int(WebRtcIceConnectionState::fresh) == GST_WEBRTC_ICE_CONNECTION_STATE_NEW);
static_assert(int(WebRtcIceConnectionState::checking) == GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING);
static_assert(int(WebRtcIceConnectionState::connected) ==
              GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED);
static_assert(int(WebRtcIceConnectionState::completed) ==
              GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED);
static_assert(int(WebRtcIceConnectionState::failed) == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED);
static_assert(int(WebRtcIceConnectionState::disconnected) ==
              GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED);
static_assert(int(WebRtcIceConnectionState::closed) == GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED);

// Ids start at 1. The atomic increment keeps them distinct when decode branches of several peers
// ask at the same time from different streaming threads.
std::uint64_t nextScreenStreamId()
{
    static std::atomic<std::uint64_t> next{0};
    return ++next;
}

class WebRtcScreenPeerImpl;

namespace {

// The label showStream falls back on when the offer's section names no stream.
const QString &defaultStreamLabel()
{
    static const QString label = QStringLiteral("orvo-screen");
    return label;
}

// The stream id of the "a=msid:" line in the section with media id `mid`, if any.
std::optional<QString> sectionStreamId(const QString &sdp, const QString &mid)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    // Stays false through the session-level lines, so an attribute ahead of the first m-line is
    // not taken for a section's own.
    bool inSection = false;
    std::optional<QString> streamId;
    bool matched = false;
    for (const QString &line : sdp.split(lineBreak)) {
        if (line.startsWith(QLatin1String("m="))) {
            // The matching section ends at the next m-line. Its msid may stand before or after its
            // mid, so the search can stop only here and not at the mid line itself.
            if (matched)
                break;
            inSection = true;
            // An id found in an earlier section must not pass for this one's.
            streamId.reset();
        } else if (inSection && line.startsWith(QLatin1String("a=mid:"))) {
            matched = line.mid(6).trimmed() == mid;
        } else if (inSection && line.startsWith(QLatin1String("a=msid:"))) {
            // "a=msid:desk track1" gives "desk", the part before the first space. A "-" means that
            // the track belongs to no stream, so it leaves the id unset.
            const QString id = line.mid(7).section(QLatin1Char(' '), 0, 0).trimmed();
            if (!id.isEmpty() && id != QLatin1String("-"))
                streamId = id;
        }
    }
    return matched ? streamId : std::nullopt;
}

// "bytes-received" becomes "bytesReceived". The first word keeps its case, and an empty word, as a
// doubled dash makes, adds nothing.
QString camelCase(const char *name)
{
    const QStringList words = QString::fromLatin1(name).split(QLatin1Char('-'));
    QString out = words.value(0);
    for (qsizetype i = 1; i < words.size(); ++i) {
        if (!words[i].isEmpty())
            out += words[i].left(1).toUpper() + words[i].mid(1);
    }
    return out;
}

// The switch has no default, so a compiler can warn about a type it does not list; a number
// outside the enum ends at "unknown".
QString statsTypeName(GstWebRTCStatsType type)
{
    switch (type) {
    case GST_WEBRTC_STATS_CODEC: return QStringLiteral("codec");
    case GST_WEBRTC_STATS_INBOUND_RTP: return QStringLiteral("inbound-rtp");
    case GST_WEBRTC_STATS_OUTBOUND_RTP: return QStringLiteral("outbound-rtp");
    case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP: return QStringLiteral("remote-inbound-rtp");
    case GST_WEBRTC_STATS_REMOTE_OUTBOUND_RTP: return QStringLiteral("remote-outbound-rtp");
    case GST_WEBRTC_STATS_CSRC: return QStringLiteral("csrc");
    case GST_WEBRTC_STATS_PEER_CONNECTION: return QStringLiteral("peer-connection");
    case GST_WEBRTC_STATS_DATA_CHANNEL: return QStringLiteral("data-channel");
    case GST_WEBRTC_STATS_STREAM: return QStringLiteral("stream");
    case GST_WEBRTC_STATS_TRANSPORT: return QStringLiteral("transport");
    case GST_WEBRTC_STATS_CANDIDATE_PAIR: return QStringLiteral("candidate-pair");
    case GST_WEBRTC_STATS_LOCAL_CANDIDATE: return QStringLiteral("local-candidate");
    case GST_WEBRTC_STATS_REMOTE_CANDIDATE: return QStringLiteral("remote-candidate");
    case GST_WEBRTC_STATS_CERTIFICATE: return QStringLiteral("certificate");
    }
    return QStringLiteral("unknown");
}

// Unsigned and 64-bit numbers become Qt's long long types and a float becomes a double, so fewer
// kinds reach the summary. Any type not listed, such as a nested structure, gives an invalid
// QVariant, which statsInput leaves out.
QVariant statValue(const GValue *value)
{
    const GType type = G_VALUE_TYPE(value);
    switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_BOOLEAN: return bool(g_value_get_boolean(value));
    case G_TYPE_INT: return g_value_get_int(value);
    case G_TYPE_UINT: return qulonglong(g_value_get_uint(value));
    case G_TYPE_INT64: return qlonglong(g_value_get_int64(value));
    case G_TYPE_UINT64: return qulonglong(g_value_get_uint64(value));
    case G_TYPE_DOUBLE: return g_value_get_double(value);
    case G_TYPE_FLOAT: return double(g_value_get_float(value));
    case G_TYPE_STRING: return QString::fromUtf8(g_value_get_string(value));
    case G_TYPE_ENUM: {
        // The class reference keeps the enum's value table loaded while the nick is looked up; the
        // nick is copied into the result before the reference is given back.
        GEnumClass *klass = G_ENUM_CLASS(g_type_class_ref(type));
        const GEnumValue *named = g_enum_get_value(klass, g_value_get_enum(value));
        QVariant result = named ? QVariant(QString::fromUtf8(named->value_nick)) : QVariant();
        g_type_class_unref(klass);
        return result;
    }
    default: return {};
    }
}

// One report of the stack turned into the standard member names the summary reads.
ScreenStatsInput statsInput(const GstStructure *report)
{
    ScreenStatsInput input;
    // Zero is no GStreamer statistics type, so a report without a readable type becomes "unknown".
    GstWebRTCStatsType type{};
    gst_structure_get_enum(report, "type", GST_TYPE_WEBRTC_STATS_TYPE, reinterpret_cast<gint *>(&type));
    input.type = statsTypeName(type);
    if (const gchar *id = gst_structure_get_string(report, "id"))
        input.id = QString::fromUtf8(id);
    const int fields = gst_structure_n_fields(report);
    for (int i = 0; i < fields; ++i) {
        const char *name = gst_structure_nth_field_name(report, i);
        // These two have members of their own in the input and are not repeated among the values.
        if (!g_strcmp0(name, "type") || !g_strcmp0(name, "id"))
            continue;
        const QVariant value = statValue(gst_structure_get_value(report, name));
        if (value.isValid())
            input.values.insert(camelCase(name), value);
    }
    return input;
}

// The shared part that GStreamer's threads hold: it outlives the peer until the pipeline has gone.
struct PeerLink {
    // Weak, so that handlers living in the pipeline do not keep the peer alive. It is locked only
    // in work posted to the UI thread.
    std::weak_ptr<WebRtcScreenPeerImpl> peer;
    // Set before the worker starts building and not changed after that, so the streaming threads
    // read it without a lock. The link's share keeps the feed alive for late callbacks.
    std::shared_ptr<ScreenVideoFeed> feed;
    // Written by the peer and read on streaming threads, hence atomic.
    std::atomic<bool> closed{false};
    // When the transport last received a packet (steady clock, nanoseconds); 0 before any.
    std::atomic<std::int64_t> lastPacketNanos{0};
};

// A steady clock, so that setting the system time can neither make a live transport look silent
// nor hide a silent one.
std::int64_t steadyNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// webrtcbin 1.22 has no consent freshness: a far end that went away leaves ICE connected for
// a long time. A connected transport that hears nothing this long counts as disconnected.
constexpr std::int64_t kSilenceMillis = 3000;
// With a check each 250 ms, silence is noticed roughly 3.0 to 3.25 seconds after the last packet,
// as long as the UI thread keeps up.
constexpr int kSilenceCheckMillis = 250;
using LinkHandle = std::shared_ptr<PeerLink>;

// Every signal handler and probe gets its own heap copy of the shared pointer, deleted when GLib
// or GStreamer drops that handler. The link thus lives as long as the last callback that could use
// it.
LinkHandle *newHandle(const LinkHandle &link) { return new LinkHandle(link); }
void freeHandle(gpointer data, GClosure *) { delete static_cast<LinkHandle *>(data); }
const LinkHandle &handleOf(gpointer data) { return *static_cast<LinkHandle *>(data); }

} // namespace

// Must be made by make_shared: coroutines that suspend take a shared reference to stay alive, and
// the silence timer takes a weak one.
class WebRtcScreenPeerImpl final : public ScreenPeer,
                                   public std::enable_shared_from_this<WebRtcScreenPeerImpl> {
public:
    // A peer dropped without close() still marks the link closed and lets go of its pipeline.
    ~WebRtcScreenPeerImpl() override { releaseStack(); }

    // The pipeline as the worker made it; what is not adopted goes with it.
    struct Stack {
        Stack() = default;
        Stack(Stack &&other) noexcept { *this = std::move(other); }
        // Swapping leaves the target's former contents in the source, whose destructor then
        // releases them. Each pointer so has one owner at any time and nothing is released twice.
        Stack &operator=(Stack &&other) noexcept
        {
            std::swap(pipeline, other.pipeline);
            std::swap(webrtc, other.webrtc);
            std::swap(ctl, other.ctl);
            std::swap(ptr, other.ptr);
            std::swap(complete, other.complete);
            return *this;
        }
        ~Stack() { release(); }
        void release();

        GstElement *pipeline = nullptr;
        GstElement *webrtc = nullptr; // owned by the pipeline
        // This and the next are references the struct owns itself, unlike webrtc; release() gives
        // them back.
        GObject *ctl = nullptr;
        GObject *ptr = nullptr;
        // Set as the last step of build(), so any early return there leaves a stack that adopt()
        // turns down.
        bool complete = false;
    };

    // Makes and starts the pipeline: on the set-up worker, touching nothing of the peer but its
    // shared link. Not complete (with a log line) when an element cannot be made.
    static Stack build(const LinkHandle &link, const WebRtcIceUris &uris,
                       const WebRtcScreenPeerOptions &options);
    // On the UI thread: the peer takes the stack over. False when it is not complete.
    bool adopt(Stack stack);

    QCoro::Task<QString> answerOffer(QString sdp) override;
    QCoro::Task<> addRemoteCandidate(std::optional<QString> candidate, std::optional<QString> mid,
                                     int mline) override;
    void setIceServers(QList<ScreenIceServer> servers) override;
    bool sendControl(const QByteArray &message) override { return send(m_stack.ctl, message); }
    bool sendPointer(const QByteArray &message) override { return send(m_stack.ptr, message); }
    QCoro::Task<ScreenStatsSummary> stats() override;
    QCoro::Task<> close() override;

    const ScreenBroadcast<ScreenLocalCandidate> &localCandidates() const override
    {
        return m_localCandidates;
    }
    const ScreenBroadcast<ScreenIceState> &iceStates() const override { return m_iceStates; }
    const ScreenBroadcast<QByteArray> &controlMessages() const override
    {
        return m_controlMessages;
    }

private:
    friend QCoro::Task<std::shared_ptr<ScreenPeer>>
    createWebRtcScreenPeer(QList<ScreenIceServer> iceServers,
                           std::shared_ptr<ScreenRenderer> renderer,
                           WebRtcScreenPeerOptions options);

    // Each of these gets a LinkHandle as its data, except onDecodedPad, which gets a DecodeBranch.
    static void onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data);
    static void onIceState(GObject *, GParamSpec *, gpointer data);
    static void onPadAdded(GstElement *, GstPad *pad, gpointer data);
    static void onDecodedPad(GstElement *, GstPad *pad, gpointer data);
    static void onControlText(GObject *, gchar *text, gpointer data);
    static void onElementAdded(GstBin *, GstBin *, GstElement *element, gpointer data);

    void onStackIce(ScreenIceState state);
    void checkSilence();
    void publishCandidate(int mline, const QString &line);
    void showStream(const QString &mid, std::uint64_t streamId);
    bool send(GObject *channel, const QByteArray &message) const;
    void releaseStack();

    LinkHandle m_link = std::make_shared<PeerLink>();
    Stack m_stack; // none until adopted
    std::weak_ptr<StreamScreenRenderer> m_renderer;
    // The offer's media ids in m-line order, empty until answerOffer. They serve both directions:
    // finding the index of a remote candidate and naming the mid of a local one.
    QList<std::optional<QString>> m_mids;
    // Kept after the answer because a stream's label is looked up in it only when its decoded
    // video appears.
    QString m_offer;
    bool m_closed = false;
    // What webrtcbin itself last said, apart from what silence made the peer publish.
    ScreenIceState m_stackIce = ScreenIceState::checking;
    // True while the last published state is the "disconnected" that checkSilence added.
    bool m_silent = false;
    std::unique_ptr<QTimer> m_silenceTimer;
    ScreenBroadcast<ScreenLocalCandidate> m_localCandidates;
    ScreenBroadcast<ScreenIceState> m_iceStates;
    ScreenBroadcast<QByteArray> m_controlMessages;
};

// Pointers are emptied as they are given up, so close() followed by the destructor does not close
// or unref a channel a second time.
void WebRtcScreenPeerImpl::Stack::release()
{
    for (GObject **channel : {&ctl, &ptr}) {
        if (*channel) {
            gst_webrtc_data_channel_close(GST_WEBRTC_DATA_CHANNEL(*channel));
            g_object_unref(std::exchange(*channel, nullptr));
        }
    }
    // Borrowed from the pipeline, so it is cleared without an unref. setIceServers and stats test
    // it before they use it.
    webrtc = nullptr;
    // Stopping joins streaming threads: never on the UI thread.
    gst::tearDownOnWorker(std::exchange(pipeline, nullptr));
}

WebRtcScreenPeerImpl::Stack WebRtcScreenPeerImpl::build(const LinkHandle &link,
                                                        const WebRtcIceUris &uris,
                                                        const WebRtcScreenPeerOptions &options)
{
    Stack stack;
    stack.pipeline = gst::makeCountedPipeline("orvo-screen-peer");
    // Turns the floating reference into one the stack owns, so a pipeline left half built by an
    // early return is still released by whoever holds the stack.
    gst_object_ref_sink(stack.pipeline);
    GstElement *webrtc = gst::makeElement("webrtcbin", "screen");
    if (!webrtc)
        return stack;
    // Zero playout delay: the jitter buffer holds nothing back.
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 0,
                 nullptr);
    // From here the pipeline owns the element and the stack only borrows it.
    gst_bin_add(GST_BIN(stack.pipeline), webrtc);
    stack.webrtc = webrtc;
    // Servers and local addresses are set before the start, and so before any candidate can be
    // gathered.
    gst::applyIceServers(webrtc, {uris.stunServer, uris.turnServers});
    gst::restrictLocalAddresses(webrtc, options.localAddresses);

    // All handlers on the pipeline and webrtcbin are connected before the start, so no early pad,
    // element or state change is missed.
    g_signal_connect_data(webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate),
                          newHandle(link), freeHandle, GConnectFlags(0));
    g_signal_connect_data(webrtc, "notify::ice-connection-state", G_CALLBACK(onIceState),
                          newHandle(link), freeHandle, GConnectFlags(0));
    g_signal_connect_data(webrtc, "pad-added", G_CALLBACK(onPadAdded), newHandle(link),
                          freeHandle, GConnectFlags(0));
    // The "deep" signal also tells of elements added inside nested bins; webrtcbin makes its
    // transport's nicesrc that way.
    g_signal_connect_data(stack.pipeline, "deep-element-added", G_CALLBACK(onElementAdded),
                          newHandle(link), freeHandle, GConnectFlags(0));

    if (gst_element_set_state(stack.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        qWarning() << "The screen peer's pipeline could not start";
        return stack;
    }
    // webrtcbin makes no data channel while it is in the NULL state, so this must follow the
    // start.
    const gst::ScreenChannels channels = gst::createScreenChannels(webrtc);
    stack.ctl = G_OBJECT(channels.ctl);
    stack.ptr = G_OBJECT(channels.ptr);
    if (!stack.ctl || !stack.ptr) {
        qWarning() << "The screen peer's data channels could not be made";
        return stack;
    }
    // Text on "ctl" only; binary messages and anything on "ptr" are never read.
    g_signal_connect_data(stack.ctl, "on-message-string", G_CALLBACK(onControlText),
                          newHandle(link), freeHandle, GConnectFlags(0));
    stack.complete = true;
    return stack;
}

bool WebRtcScreenPeerImpl::adopt(Stack stack)
{
    // Moved in even when incomplete: the caller's close() then releases what was built.
    m_stack = std::move(stack);
    if (!m_stack.complete)
        return false;
    m_silenceTimer = std::make_unique<QTimer>();
    m_silenceTimer->setInterval(kSilenceCheckMillis);
    // The peer owns the timer, so a strong reference here would be a cycle that keeps both alive.
    QObject::connect(m_silenceTimer.get(), &QTimer::timeout, [weak = weak_from_this()] {
        if (const auto peer = weak.lock())
            peer->checkSilence();
    });
    m_silenceTimer->start();
    return true;
}

void WebRtcScreenPeerImpl::setIceServers(QList<ScreenIceServer> servers)
{
    if (m_closed || !m_stack.webrtc)
        return;
    // "turn-server" replaces the agent's list; the ones after the first are added to it. The
    // stack cannot forget a server without naming a new one, so an empty list keeps the old.
    const WebRtcIceUris uris = screenIceUris(servers);
    gst::applyIceServers(m_stack.webrtc, {uris.stunServer, uris.turnServers});
}

QCoro::Task<QString> WebRtcScreenPeerImpl::answerOffer(QString sdp)
{
    // Keeps the peer alive while the coroutine is suspended, even if the caller drops it.
    const auto self = shared_from_this();
    if (m_closed)
        throw DesktopViewerException(QStringLiteral("The desktop connection was closed."));
    // Both are stored before the offer is applied, since candidates and video that follow from it
    // look up their mid and label here.
    m_mids = screenSdpMids(sdp);
    m_offer = sdp;
    GstWebRTCSessionDescription *offer = gst::sessionDescription(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    if (!offer)
        throw DesktopViewerException(QStringLiteral("The desktop offer could not be read."));
    GstElement *webrtc = m_stack.webrtc;
    // webrtcbin replies through a promise. The coroutine suspends until then, which leaves the UI
    // thread free, and close() may run in the meantime.
    auto setRemote = gst::awaitPromise([webrtc, offer](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, "set-remote-description", offer, promise);
    });
    const gst::StructurePtr remoteReply = co_await setRemote;
    // The signal does not take the description over. It is freed after the reply and ahead of the
    // checks that may throw.
    gst_webrtc_session_description_free(offer);
    if (!remoteReply || gst_structure_has_field(remoteReply.get(), "error"))
        throw DesktopViewerException(QStringLiteral("The desktop offer was refused."));
    // After a close during the wait the pipeline is already on its way to the worker, so webrtcbin
    // is asked for nothing more.
    if (m_closed)
        throw DesktopViewerException(QStringLiteral("The desktop connection was closed."));

    auto createAnswer = gst::awaitPromise([webrtc](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, "create-answer", nullptr, promise);
    });
    const gst::StructurePtr answerReply = co_await createAnswer;
    // Stays null when the reply carries an error instead of an answer. Otherwise gst_structure_get
    // hands out a copy that has to be freed here.
    GstWebRTCSessionDescription *answer = nullptr;
    if (answerReply)
        gst_structure_get(answerReply.get(), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                          &answer, nullptr);
    if (!answer)
        throw DesktopViewerException(QStringLiteral("The desktop offer could not be answered."));
    if (m_closed) {
        gst_webrtc_session_description_free(answer);
        throw DesktopViewerException(QStringLiteral("The desktop connection was closed."));
    }
    auto setLocal = gst::awaitPromise([webrtc, answer](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, "set-local-description", answer, promise);
    });
    const gst::StructurePtr localReply = co_await setLocal;
    // The text is copied and the description freed before the reply is checked, so the throw below
    // leaves nothing behind.
    gchar *answerText = gst_sdp_message_as_text(answer->sdp);
    const QString result = QString::fromUtf8(answerText);
    g_free(answerText);
    gst_webrtc_session_description_free(answer);
    if (!localReply || gst_structure_has_field(localReply.get(), "error"))
        throw DesktopViewerException(QStringLiteral("The desktop offer could not be answered."));
    // The answer does not wait for ICE gathering; local candidates follow through
    // localCandidates().
    co_return result;
}

QCoro::Task<> WebRtcScreenPeerImpl::addRemoteCandidate(std::optional<QString> candidate,
                                                       std::optional<QString> mid, int mline)
{
    // No end-of-candidates signal: a null candidate is ignored.
    if (!candidate || m_closed)
        co_return;
    const std::optional<QString> resolved = screenCandidateMid(mid, mline, m_mids);
    if (!resolved)
        co_return;
    // webrtcbin takes an m-line index: the resolved mid's place in the offer.
    const qsizetype index = m_mids.indexOf(resolved);
    // With the offer's mids "0" and "1", mid "1" gives index 1. A mid the offer lacks gives -1, as
    // does any mid before answerOffer has run; such a candidate is dropped and not kept for later.
    if (index < 0)
        co_return;
    g_signal_emit_by_name(m_stack.webrtc, "add-ice-candidate", guint(index),
                          candidate->toUtf8().constData());
}

// Serves both channels. False means that the message was not handed over, because the peer is
// closed, the channel is not open or the send failed; nothing is queued for a later try.
bool WebRtcScreenPeerImpl::send(GObject *channel, const QByteArray &message) const
{
    if (m_closed || !channel)
        return false;
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel, "ready-state", &state, nullptr);
    if (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
        return false;
    GError *error = nullptr;
    const QByteArray text = message;
    const gboolean sent = gst_webrtc_data_channel_send_string_full(
        GST_WEBRTC_DATA_CHANNEL(channel), text.constData(), &error);
    if (error) {
        qWarning().noquote() << "A screen data-channel message was not sent:" << error->message;
        g_clear_error(&error);
    }
    return sent;
}

QCoro::Task<ScreenStatsSummary> WebRtcScreenPeerImpl::stats()
{
    const auto self = shared_from_this();
    // A closed peer answers with the summary of no reports instead of throwing, so a caller that
    // polls needs no special case.
    if (m_closed || !m_stack.webrtc)
        co_return summarizeScreenStats({});
    GstElement *webrtc = m_stack.webrtc;
    auto read = gst::awaitPromise([webrtc](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, "get-stats", nullptr, promise);
    });
    const gst::StructurePtr reply = co_await read;
    QList<ScreenStatsInput> reports;
    if (reply) {
        const int fields = gst_structure_n_fields(reply.get());
        for (int i = 0; i < fields; ++i) {
            // The reply is one structure whose fields are the reports, each a nested structure; a
            // field of another type is passed over.
            const GValue *value =
                gst_structure_get_value(reply.get(), gst_structure_nth_field_name(reply.get(), i));
            if (G_VALUE_TYPE(value) == GST_TYPE_STRUCTURE)
                reports.append(statsInput(gst_value_get_structure(value)));
        }
    }
    // The stack reports only the pair ICE selected, without its state: while ICE is connected
    // that pair is the succeeded, nominated one.
    GstWebRTCICEConnectionState ice = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    // close() may have run during the wait and cleared the pointer, so it is tested again. The
    // state then stays NEW and no pair is marked.
    if (!m_closed && m_stack.webrtc)
        g_object_get(m_stack.webrtc, "ice-connection-state", &ice, nullptr);
    if (ice == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
        ice == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED) {
        for (ScreenStatsInput &report : reports) {
            // A pair that does come with a state of its own keeps it.
            if (report.type == QLatin1String("candidate-pair") &&
                !report.values.contains(QStringLiteral("state"))) {
                report.values.insert(QStringLiteral("state"), QStringLiteral("succeeded"));
                report.values.insert(QStringLiteral("nominated"), true);
            }
        }
    }
    co_return summarizeScreenStats(reports);
}

QCoro::Task<> WebRtcScreenPeerImpl::close()
{
    if (m_closed)
        co_return;
    // The flags come first, so handlers that fire while the pipeline is being stopped post nothing
    // more. A second close() returns above.
    m_closed = true;
    m_link->closed = true;
    m_silenceTimer.reset();
    m_localCandidates.close();
    m_iceStates.close();
    m_controlMessages.close();
    releaseStack();
    co_return;
}

// The destructor comes here without close(), so the link is marked here as well.
void WebRtcScreenPeerImpl::releaseStack()
{
    m_link->closed = true;
    m_stack.release();
}

// --- callbacks: GStreamer's threads; each hands its work to the UI thread ---

void WebRtcScreenPeerImpl::onIceCandidate(GstElement *, guint mline, gchar *candidate,
                                          gpointer data)
{
    const LinkHandle &link = handleOf(data);
    if (link->closed || !candidate || !*candidate)
        return;
    // The text is copied now because GStreamer's string need not outlast the handler.
    gst::postToUi([weak = link->peer, mline, line = QString::fromUtf8(candidate)] {
        if (const auto peer = weak.lock())
            peer->publishCandidate(int(mline), line);
    });
}

void WebRtcScreenPeerImpl::publishCandidate(int mline, const QString &line)
{
    // value() gives no mid for an index outside the offer's list; the m-line index still places
    // the candidate.
    m_localCandidates.add({line, m_mids.value(mline), mline});
}

void WebRtcScreenPeerImpl::onIceState(GObject *webrtc, GParamSpec *, gpointer data)
{
    const LinkHandle &link = handleOf(data);
    if (link->closed)
        return;
    // The notify signal carries no value, so the property is read. If the state moves on quickly,
    // two notifications may both read and post the newer one.
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    gst::postToUi([weak = link->peer, state] {
        if (const auto peer = weak.lock())
            peer->onStackIce(screenIceState(WebRtcIceConnectionState(state)));
    });
}

void WebRtcScreenPeerImpl::onStackIce(ScreenIceState state)
{
    if (m_closed)
        return;
    m_stackIce = state;
    // A fresh word from the stack overrides the silence verdict; if packets are still missing, the
    // next check publishes "disconnected" again.
    m_silent = false;
    m_iceStates.add(state);
}

void WebRtcScreenPeerImpl::checkSilence()
{
    const std::int64_t last = m_link->lastPacketNanos;
    // Silence matters only while the stack claims a connection, and a transport that has not heard
    // its first packet is not judged.
    if (m_closed || m_stackIce != ScreenIceState::connected || last == 0)
        return;
    // Whole milliseconds, strictly more than the limit: 3000 still counts as alive, 3001 as
    // silent.
    const bool silent = (steadyNanos() - last) / 1'000'000 > kSilenceMillis;
    // Only a change is published. When packets return, the next check publishes "connected" once,
    // although webrtcbin itself reported nothing.
    if (silent == m_silent)
        return;
    m_silent = silent;
    m_iceStates.add(silent ? ScreenIceState::disconnected : ScreenIceState::connected);
}

namespace {

// Runs on the streaming thread for each buffer or buffer list, so it does no more than store the
// time. It does not look inside: whatever nicesrc passes on is a sign of life, video or not.
GstPadProbeReturn packetHeard(GstPad *, GstPadProbeInfo *, gpointer data)
{
    handleOf(data)->lastPacketNanos = steadyNanos();
    return GST_PAD_PROBE_OK;
}

} // namespace

void WebRtcScreenPeerImpl::onElementAdded(GstBin *, GstBin *, GstElement *element, gpointer data)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    // nicesrc is where the transport's packets enter the pipeline. The factory name is compared,
    // since an element's own name says nothing certain about its kind.
    if (!factory || g_strcmp0(GST_OBJECT_NAME(factory), "nicesrc") != 0)
        return;
    GstPad *pad = gst_element_get_static_pad(element, "src");
    if (!pad)
        return;
    // The probe holds the link: it lives until the pad goes with the pipeline.
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      packetHeard, newHandle(handleOf(data)),
                      [](gpointer handle) { delete static_cast<LinkHandle *>(handle); });
    // Only the local reference goes; the probe stays on the pad.
    gst_object_unref(pad);
}

namespace {

// Puts a sink beside the pad's own element and lets it swallow the data. A source pad left
// unlinked would return a not-linked error upstream, which can stop the streaming thread behind
// it.
void linkToFakeSink(GstPad *pad)
{
    GstElement *parent = gst_pad_get_parent_element(pad);
    GstObject *bin = parent ? gst_object_get_parent(GST_OBJECT(parent)) : nullptr;
    GstElement *sink = gst::makeElement("fakesink");
    if (bin && sink) {
        // Without "sync" buffers are dropped at once instead of at their clock time; without
        // "async" the new sink does not hold up the pipeline's state change while it waits for a
        // first buffer.
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(bin), sink);
        // An element added to a running bin does not start by itself.
        gst_element_sync_state_with_parent(sink);
        GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
    } else if (sink) {
        gst_object_unref(sink);
    }
    if (bin)
        gst_object_unref(bin);
    if (parent)
        gst_object_unref(parent);
}

// Serves two kinds of pad: webrtcbin's RTP caps have a "media" field, while decoded caps such as
// "video/x-raw" are told by their name. Before caps are fixed, those the pad could carry are used.
// An empty result counts as not video for the callers.
QString padMedia(GstPad *pad)
{
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    QString media;
    if (caps && gst_caps_get_size(caps) > 0) {
        const GstStructure *structure = gst_caps_get_structure(caps, 0);
        if (const gchar *value = gst_structure_get_string(structure, "media"))
            media = QString::fromUtf8(value);
        else if (g_str_has_prefix(gst_structure_get_name(structure), "video/"))
            media = QStringLiteral("video");
    }
    if (caps)
        gst_caps_unref(caps);
    return media;
}

// Empty when the pad has no transceiver or the transceiver has no mid yet. g_object_get returns a
// new reference and a new string, so both are freed here.
QString padMid(GstPad *pad)
{
    QString mid;
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        gchar *value = nullptr;
        g_object_get(transceiver, "mid", &value, nullptr);
        mid = QString::fromUtf8(value);
        g_free(value);
        gst_object_unref(transceiver);
    }
    return mid;
}

// The data of one decodebin's "pad-added" handler. It carries the mid over from webrtcbin's pad,
// because the decoded pad has no transceiver to ask.
struct DecodeBranch {
    LinkHandle link;
    QString mid;
};

} // namespace

// First half of a video's path: webrtcbin's pad, a queue, then decodebin. The second half is built
// in onDecodedPad once decodebin has found the format.
void WebRtcScreenPeerImpl::onPadAdded(GstElement *webrtc, GstPad *pad, gpointer data)
{
    const LinkHandle &link = handleOf(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    // Audio and anything else is taken and dropped, so it never stalls the shared transport.
    if (link->closed || padMedia(pad) != QLatin1String("video")) {
        linkToFakeSink(pad);
        return;
    }
    GstObject *pipeline = gst_object_get_parent(GST_OBJECT(webrtc));
    // The queue gives decoding a thread of its own, so a slow decoder does not block the one that
    // brings packets from webrtcbin.
    GstElement *queue = gst::makeElement("queue");
    GstElement *decode = gst::makeElement("decodebin");
    // Elements not yet in a bin still belong to this function, so those that were made are dropped
    // here; the pad still gets a sink.
    if (!pipeline || !queue || !decode) {
        if (queue)
            gst_object_unref(queue);
        if (decode)
            gst_object_unref(decode);
        if (pipeline)
            gst_object_unref(pipeline);
        linkToFakeSink(pad);
        return;
    }
    auto *branch = new DecodeBranch{link, padMid(pad)};
    // Connected before decodebin starts, so its first decoded pad is not missed. GLib deletes the
    // branch together with the handler.
    g_signal_connect_data(
        decode, "pad-added", G_CALLBACK(onDecodedPad), branch,
        [](gpointer data, GClosure *) { delete static_cast<DecodeBranch *>(data); },
        GConnectFlags(0));
    gst_bin_add_many(GST_BIN(pipeline), queue, decode, nullptr);
    gst_element_link(queue, decode);
    // Both elements are brought up before the pad is linked below, because a buffer that reaches a
    // pad not yet active is refused and can end the stream.
    gst_element_sync_state_with_parent(queue);
    gst_element_sync_state_with_parent(decode);
    GstPad *queuePad = gst_element_get_static_pad(queue, "sink");
    gst_pad_link(pad, queuePad);
    gst_object_unref(queuePad);
    gst_object_unref(pipeline);
}

// Second half of the path, on a streaming thread: decodebin's pad to the sink the renderer's feed
// makes. Any other media, a closed link or a missing sink ends in a fake sink.
void WebRtcScreenPeerImpl::onDecodedPad(GstElement *decode, GstPad *pad, gpointer data)
{
    const auto *branch = static_cast<DecodeBranch *>(data);
    const LinkHandle &link = branch->link;
    if (padMedia(pad) != QLatin1String("video") || link->closed || !link->feed) {
        linkToFakeSink(pad);
        return;
    }
    // This id ties the two sides together: the feed's sink is made for it here, and showStream
    // later names the same id to the renderer.
    const std::uint64_t streamId = nextScreenStreamId();
    GstElement *sink = link->feed->makeSink(streamId);
    GstObject *pipeline = gst_object_get_parent(GST_OBJECT(decode));
    if (!sink || !pipeline) {
        if (sink)
            gst_object_unref(sink);
        if (pipeline)
            gst_object_unref(pipeline);
        linkToFakeSink(pad);
        return;
    }
    gst_bin_add(GST_BIN(pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    gst_object_unref(pipeline);
    // Posted once the branch is linked, so the first frames may reach the sink before the renderer
    // hears of the stream.
    gst::postToUi([weak = link->peer, mid = branch->mid, streamId] {
        if (const auto peer = weak.lock())
            peer->showStream(mid, streamId);
    });
}

void WebRtcScreenPeerImpl::showStream(const QString &mid, std::uint64_t streamId)
{
    // A track that arrives after close never reaches the renderer.
    if (m_closed)
        return;
    // Held weakly, so the peer does not keep a renderer alive that the app has let go.
    const auto renderer = m_renderer.lock();
    if (!renderer)
        return;
    // The stream id in the offer's section for this mid, or "orvo-screen" when the mid is empty,
    // unknown or without a stream.
    const QString label = sectionStreamId(m_offer, mid).value_or(defaultStreamLabel());
    renderer->show(std::make_shared<ScreenMediaStream>(streamId, label));
}

void WebRtcScreenPeerImpl::onControlText(GObject *, gchar *text, gpointer data)
{
    const LinkHandle &link = handleOf(data);
    if (link->closed || !text)
        return;
    // The bytes are copied before the handler returns. If the peer is gone by the time this runs,
    // the message is dropped.
    gst::postToUi([weak = link->peer, message = QByteArray(text)] {
        if (const auto peer = weak.lock())
            peer->m_controlMessages.add(message);
    });
}

QCoro::Task<std::shared_ptr<ScreenPeer>>
createWebRtcScreenPeer(QList<ScreenIceServer> iceServers, std::shared_ptr<ScreenRenderer> renderer,
                       WebRtcScreenPeerOptions options)
{
    // Only a StreamScreenRenderer has a feed to end the decode branch with, so any other renderer
    // is refused before a pipeline is made.
    auto streamRenderer = std::dynamic_pointer_cast<StreamScreenRenderer>(renderer);
    if (!streamRenderer)
        throw DesktopViewerException(QStringLiteral("The desktop video could not be shown."));
    if (!ensureWebRtcScreenStack())
        throw DesktopViewerException(QStringLiteral("The desktop video could not be shown."));
    auto peer = std::make_shared<WebRtcScreenPeerImpl>();
    peer->m_renderer = streamRenderer;
    // The link is filled before the worker starts, because callbacks may come as soon as the
    // pipeline plays. The weak pointer needs the finished shared one, so the constructor could not
    // set it.
    peer->m_link->peer = peer;
    peer->m_link->feed = streamRenderer->feed();
    // The worker gets the link and copies of the options, not the peer, so it can neither touch
    // the peer nor keep it alive.
    auto building = gst::onWorker<WebRtcScreenPeerImpl::Stack>(
        [link = peer->m_link, uris = screenIceUris(iceServers), options] {
            return WebRtcScreenPeerImpl::build(link, uris, options);
        });
    // adopt() has already moved the half-built stack into the peer, so closing the peer is what
    // releases it before the throw.
    if (!peer->adopt(co_await building)) {
        co_await peer->close();
        throw DesktopViewerException(QStringLiteral("The desktop video could not be shown."));
    }
    co_return peer;
}

} // namespace orvo
