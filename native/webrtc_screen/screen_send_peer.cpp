/*
 * Sends a screen over WebRTC, with two text data channels next to the video. A worker builds and
 * starts the GStreamer pipeline and posts it to the UI thread, which adopts it and from then on
 * makes the offer, applies the answer and candidates, resizes and pushes pictures. The peer, the
 * worker's job and the signal handlers share one reference-counted stack, whose closed flag is
 * checked again after each hop or wait because the peer may be gone by then. Offers wait for the
 * pipeline; answers, candidates, control texts and pictures do not, and are refused or dropped
 * while it is not there.
 */
#include "screen_send_peer.h"

#include "gst_support.h"
#include "screen_channels.h"
#include "webrtc_screen.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <QDebug>
#include <QPointer>

#include <atomic>

namespace orvo {

// The elements of the sending pipeline, with a reference each; whoever holds them last lets them
// go, and the pipeline down on the teardown worker.
struct ScreenSendPeer::Elements {
    Elements() = default;
    // The members start out null, so after the swap the moved-from object holds nothing to
    // release.
    Elements(Elements &&other) noexcept { *this = std::move(other); }
    // Swapping hands the target's old references to `other`, whose destructor lets them go; plain
    // copying of the pointers would leak them.
    Elements &operator=(Elements &&other) noexcept
    {
        std::swap(pipeline, other.pipeline);
        std::swap(webrtc, other.webrtc);
        std::swap(sourceCaps, other.sourceCaps);
        std::swap(appsrc, other.appsrc);
        std::swap(ctl, other.ctl);
        std::swap(ptr, other.ptr);
        std::swap(size, other.size);
        std::swap(complete, other.complete);
        return *this;
    }
    ~Elements() { release(); }
    // Each pointer is set to null as it is given back, so a second call, such as the destructor's
    // after close(), frees nothing twice. The channels are closed while the pipeline still exists,
    // and the pipeline goes last. The teardown is also handed null, for empty or moved-from
    // elements.
    void release()
    {
        for (GstWebRTCDataChannel **channel : {&ctl, &ptr}) {
            if (*channel) {
                gst_webrtc_data_channel_close(*channel);
                g_object_unref(std::exchange(*channel, nullptr));
            }
        }
        for (GstElement **element : {&webrtc, &sourceCaps, &appsrc}) {
            if (*element)
                gst_object_unref(std::exchange(*element, nullptr));
        }
        gst::tearDownOnWorker(std::exchange(pipeline, nullptr));
    }

    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr;
    GstElement *sourceCaps = nullptr;
    GstElement *appsrc = nullptr;
    GstWebRTCDataChannel *ctl = nullptr;
    GstWebRTCDataChannel *ptr = nullptr;
    QSize size; // of the pictures it was made for
    // True only when buildElements() ran to its end. Incomplete elements can still hold a pipeline
    // and references that need releasing.
    bool complete = false;
};

// A drawn desktop changes a few times a second at most but is sent at the stream's rate: each
// picture is converted for the encoder once, and sent again as it is until the next one.
struct ScreenSendPeer::Picture {
    // Takes over the caller's reference to `frame`; the destructor gives it back, which is why
    // copying is forbidden.
    Picture(qint64 key, GstBuffer *frame) : key(key), frame(frame) {}
    Picture(const Picture &) = delete;
    Picture &operator=(const Picture &) = delete;
    ~Picture() { gst_buffer_unref(frame); }

    // QImage::cacheKey() of the picture after any scaling, not necessarily of the one passed to
    // pushFrame().
    qint64 key;
    GstBuffer *frame;
};

// Signal handlers own references to the stack while the stack owns the objects they are connected
// to. close() breaks this circle by releasing the elements; dropping the peer's own reference
// would not be enough.
struct ScreenSendPeer::Stack {
    QPointer<ScreenSendPeer> owner; // read on the UI thread only
    // Atomic because signal handlers read it off the UI thread. It goes from false to true once
    // and is not reset.
    std::atomic<bool> closed{false};
    // On the UI thread, once the worker has made them; none before.
    Elements elements;
};

namespace {

using SendStack = std::shared_ptr<ScreenSendPeer::Stack>;

// A C callback takes only a raw pointer, so each connection gets its own heap-allocated shared
// pointer.
SendStack *newSendHandle(const SendStack &stack) { return new SendStack(stack); }
void freeSendHandle(gpointer data, GClosure *) { delete static_cast<SendStack *>(data); }
const SendStack &sendStackOf(gpointer data) { return *static_cast<SendStack *>(data); }

// GLib calls freeSendHandle when the handler is disconnected or the instance is finalised, so the
// stack outlives every handler that can still run.
void connectShared(gpointer instance, const char *signal, GCallback callback, const SendStack &stack)
{
    g_signal_connect_data(instance, signal, callback, newSendHandle(stack), freeSendHandle,
                          GConnectFlags(0));
}

// The caller owns the returned caps. Pushed pictures are fixed to I420 because encoderFrameOf()
// makes that; the test source may negotiate its format. For 1280x720 at 30 the framerate becomes
// the fraction 30/1.
GstCaps *rawCaps(QSize size, int fps, bool pushed)
{
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, size.width(), "height",
                                        G_TYPE_INT, size.height(), "framerate", GST_TYPE_FRACTION,
                                        fps, 1, nullptr);
    if (pushed)
        gst_caps_set_simple(caps, "format", G_TYPE_STRING, "I420", nullptr);
    return caps;
}

void onSendCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
{
    const SendStack &stack = sendStackOf(data);
    // This early check only saves a needless post. The one inside the posted call decides, since
    // close() may run in between.
    if (stack->closed || !candidate)
        return;
    // The text belongs to the emitter and is valid only during the callback, so it is copied
    // before the hop.
    gst::postToUi([stack, mline, line = QString::fromUtf8(candidate)] {
        if (!stack->closed && stack->owner)
            emit stack->owner->localCandidate(int(mline), line);
    });
}

void onControlText(GObject *, gchar *text, gpointer data)
{
    const SendStack &stack = sendStackOf(data);
    if (stack->closed || !text)
        return;
    gst::postToUi([stack, message = QByteArray(text)] {
        if (!stack->closed && stack->owner)
            emit stack->owner->controlMessage(message);
    });
}

void onPointerText(GObject *, gchar *text, gpointer data)
{
    const SendStack &stack = sendStackOf(data);
    if (stack->closed || !text)
        return;
    gst::postToUi([stack, message = QByteArray(text)] {
        if (!stack->closed && stack->owner)
            emit stack->owner->pointerMessage(message);
    });
}

void onControlOpen(GObject *, gpointer data)
{
    const SendStack &stack = sendStackOf(data);
    gst::postToUi([stack] {
        if (!stack->closed && stack->owner)
            emit stack->owner->controlOpened();
    });
}

// Made on the set-up worker; touches nothing of the stack but its address for the callbacks.
ScreenSendPeer::Elements buildElements(const SendStack &stack, const ScreenSendOptions &options)
{
    // Every return below hands back `made` as far as it got. With `complete` still false, its
    // references are released by whoever ends up holding it.
    ScreenSendPeer::Elements made;
    made.size = options.size;
    // Any other encoder name falls back to VP8.
    const bool h264 = options.encoder == QLatin1String("h264");
    QByteArray description;
    if (options.pushedFrames)
        // A screen is sent as it is now: while nothing takes the frames yet (the connection is
        // still being made, or the encoder is behind), only the newest waits. A backlog would
        // grow by a picture every frame and then be converted, encoded and decoded in one burst.
        description = "appsrc name=source is-live=true format=time do-timestamp=true max-bytes=0 "
                      "max-buffers=1 leaky-type=downstream ! ";
    else
        description = "videotestsrc name=source is-live=true pattern=ball ! ";
    // The named filter is what setSize() changes later to resize a running stream. The queue puts
    // the encoder on a thread of its own, with at most two pictures waiting.
    description += "capsfilter name=sourcecaps ! videoconvert ! queue max-size-buffers=2 ! ";
    // Both encoders send a key frame at least every 60 frames, which is every two seconds at 30
    // frames a second. For H.264, config-interval=-1 repeats the parameter sets with each key
    // frame, so decoding can start at any of them.
    if (h264)
        description += "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=60 ! "
                       "video/x-h264,profile=constrained-baseline ! "
                       "rtph264pay config-interval=-1 aggregate-mode=zero-latency pt=102 ! "
                       "application/x-rtp,media=video,encoding-name=H264,payload=102 ! ";
    else
        description += "vp8enc deadline=1 cpu-used=16 keyframe-max-dist=60 ! rtpvp8pay pt=96 ! "
                       "application/x-rtp,media=video,encoding-name=VP8,payload=96 ! ";
    description += "webrtcbin name=send bundle-policy=max-bundle latency=0";

    GError *error = nullptr;
    GstElement *parsed = gst_parse_launch(description.constData(), &error);
    // The parser may return a pipeline and an error together; that counts as a failure too, and
    // the partial pipeline is dropped.
    if (!parsed || error) {
        qWarning().noquote() << "The screen's sending pipeline could not be made:"
                             << (error ? error->message : "unknown error");
        g_clear_error(&error);
        if (parsed)
            gst_object_unref(parsed);
        return made;
    }
    // Counted like the viewer's pipelines, so tests see both ends go.
    GstElement *pipeline = gst::makeCountedPipeline("orvo-screen-sender");
    // Turns the floating reference into one of our own, which release() later passes to the
    // teardown.
    gst_object_ref_sink(pipeline);
    gst_bin_add(GST_BIN(pipeline), parsed);
    made.pipeline = pipeline;
    // Each lookup by name returns a new reference, given back in release(). `appsrc` stays null
    // for the test source, which makes pushFrame() do nothing.
    made.webrtc = gst_bin_get_by_name(GST_BIN(parsed), "send");
    made.sourceCaps = gst_bin_get_by_name(GST_BIN(parsed), "sourcecaps");
    if (options.pushedFrames)
        made.appsrc = gst_bin_get_by_name(GST_BIN(parsed), "source");
    GstCaps *caps = rawCaps(options.size, options.framesPerSecond, options.pushedFrames);
    g_object_set(made.sourceCaps, "caps", caps, nullptr);
    if (made.appsrc)
        g_object_set(made.appsrc, "caps", caps, nullptr);
    gst_caps_unref(caps);

    // Set before any offer exists, because setting the local description is what starts candidate
    // gathering.
    gst::restrictLocalAddresses(made.webrtc, options.localAddresses);
    connectShared(made.webrtc, "on-ice-candidate", G_CALLBACK(onSendCandidate), stack);

    // Send only: the viewer never sends media back.
    GArray *transceivers = nullptr;
    g_signal_emit_by_name(made.webrtc, "get-transceivers", &transceivers);
    if (transceivers) {
        for (guint i = 0; i < transceivers->len; ++i)
            g_object_set(g_array_index(transceivers, GstWebRTCRTPTransceiver *, i), "direction",
                         GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
        g_array_unref(transceivers);
    }
    // webrtcbin refuses data channels while it is in the NULL state, so the pipeline has to start
    // first. The channels in turn must exist before the offer, or it would have no section for
    // them.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        qWarning() << "The screen's sending pipeline could not start";
        return made;
    }
    const gst::ScreenChannels channels = gst::createScreenChannels(made.webrtc);
    made.ctl = channels.ctl;
    made.ptr = channels.ptr;
    if (!made.ctl || !made.ptr)
        return made;
    connectShared(made.ctl, "on-message-string", G_CALLBACK(onControlText), stack);
    connectShared(made.ctl, "on-open", G_CALLBACK(onControlOpen), stack);
    connectShared(made.ptr, "on-message-string", G_CALLBACK(onPointerText), stack);
    made.complete = true;
    return made;
}

// `image` (RGB32, so BGRx in memory) in the encoder's I420, or null when it cannot be mapped.
GstBuffer *encoderFrameOf(const QImage &image)
{
    GstVideoInfo from;
    GstVideoInfo to;
    gst_video_info_set_format(&from, GST_VIDEO_FORMAT_BGRx, guint(image.width()),
                              guint(image.height()));
    // Uses the image's real row length, since a QImage may have padding at the end of its rows.
    from.stride[0] = int(image.bytesPerLine());
    from.size = gsize(image.sizeInBytes());
    gst_video_info_set_format(&to, GST_VIDEO_FORMAT_I420, guint(image.width()),
                              guint(image.height()));
    // constBits() avoids the deep copy that bits() would make of a shared image.
    auto *bits = const_cast<uchar *>(image.constBits());
    // Wraps the pixels without copying or owning them, so this buffer must be released before
    // `image` can go; that happens ahead of the return.
    GstBuffer *pixels = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, bits, from.size, 0,
                                                    from.size, nullptr, nullptr);
    // I420 takes 12 bits a pixel instead of 32: a 1280x720 picture shrinks from 3686400 to 1382400
    // bytes.
    GstBuffer *converted = gst_buffer_new_allocate(nullptr, to.size, nullptr);
    GstVideoFrame source;
    GstVideoFrame target;
    bool made = false;
    if (gst_video_frame_map(&source, &from, pixels, GST_MAP_READ)) {
        if (gst_video_frame_map(&target, &to, converted, GST_MAP_WRITE)) {
            GstVideoConverter *converter = gst_video_converter_new(&from, &to, nullptr);
            if (converter) {
                gst_video_converter_frame(converter, &source, &target);
                gst_video_converter_free(converter);
                made = true;
            }
            gst_video_frame_unmap(&target);
        }
        gst_video_frame_unmap(&source);
    }
    gst_buffer_unref(pixels);
    if (!made)
        gst_clear_buffer(&converted);
    return converted;
}

} // namespace

// Null means only that the WebRTC stack is unavailable. The peer is returned before its pipeline
// exists, so a failed build shows later, as an empty offer.
std::unique_ptr<ScreenSendPeer> ScreenSendPeer::create(const ScreenSendOptions &options)
{
    if (!ensureWebRtcScreenStack())
        return nullptr;
    std::unique_ptr<ScreenSendPeer> peer(new ScreenSendPeer);
    peer->start(options);
    return peer;
}

ScreenSendPeer::~ScreenSendPeer() { close(); }

void ScreenSendPeer::start(const ScreenSendOptions &options)
{
    m_options = options;
    m_stack = std::make_shared<Stack>();
    m_stack->owner = this;
    // The worker gets the stack and a copy of the options, not the peer, which may be destroyed
    // while the build runs.
    gst::startOnWorker([stack = m_stack, options] {
        auto made = std::make_shared<Elements>(buildElements(stack, options));
        gst::postToUi([stack, made] {
            // A peer closed meanwhile never sees its pipeline: it goes with `made`.
            if (!stack->closed && stack->owner)
                stack->owner->adopt(std::move(*made));
        });
    });
}

void ScreenSendPeer::adopt(Elements elements)
{
    const QSize made = elements.size;
    m_stack->elements = std::move(elements);
    const bool complete = m_stack->elements.complete;
    if (complete && made != m_options.size) {
        // A size set while the pipeline was being made.
        const QSize asked = std::exchange(m_options.size, made);
        // setSize() ignores a size equal to the current one, so the built size is put back first.
        // Built at 1280x720 and asked for 1920x1080 meanwhile, the options return to 1280x720 and
        // this call then sees a real change.
        setSize(asked);
    }
    // Comes last, so a waiting createOffer() finds the elements in place and already at the asked
    // size.
    m_built.complete(complete);
}

QCoro::Task<QString> ScreenSendPeer::createOffer()
{
    // The peer may be destroyed during any wait below, so after the first one only locals are
    // used. This copy keeps the closed flag readable.
    const SendStack stack = m_stack;
    if (!stack || stack->closed)
        co_return QString();
    auto building = m_built.wait();
    if (!co_await building || stack->closed)
        co_return QString();
    GstElement *webrtc = stack->elements.webrtc;
    auto create = gst::awaitPromise([webrtc](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
    });
    const gst::StructurePtr reply = co_await create;
    GstWebRTCSessionDescription *offer = nullptr;
    if (reply)
        gst_structure_get(reply.get(), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer,
                          nullptr);
    // close() may have released webrtcbin during the wait, so the element must not be touched
    // again once closed is set. The offer is our own copy and is freed on this path as well.
    if (!offer || stack->closed) {
        if (offer)
            gst_webrtc_session_description_free(offer);
        co_return QString();
    }
    auto setLocal = gst::awaitPromise([webrtc, offer](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, "set-local-description", offer, promise);
    });
    co_await setLocal;
    gchar *text = gst_sdp_message_as_text(offer->sdp);
    const QString sdp = QString::fromUtf8(text);
    g_free(text);
    gst_webrtc_session_description_free(offer);
    co_return sdp;
}

// Does not wait for the pipeline: call it only after createOffer() has returned a non-empty offer.
QCoro::Task<bool> ScreenSendPeer::setAnswer(QString sdp)
{
    const SendStack stack = m_stack;
    if (!stack || stack->closed)
        co_return false;
    GstWebRTCSessionDescription *answer =
        gst::sessionDescription(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    if (!answer)
        co_return false;
    GstElement *webrtc = stack->elements.webrtc;
    auto setRemote = gst::awaitPromise([webrtc, answer](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, "set-remote-description", answer, promise);
    });
    const gst::StructurePtr reply = co_await setRemote;
    gst_webrtc_session_description_free(answer);
    // A missing reply counts as failure, as does one with an error field.
    co_return reply && !gst_structure_has_field(reply.get(), "error");
}

// Candidates arriving before the pipeline is adopted are dropped, not kept for later.
void ScreenSendPeer::addRemoteCandidate(int mline, const QString &candidate)
{
    if (!m_stack || m_stack->closed || !m_stack->elements.webrtc)
        return;
    g_signal_emit_by_name(m_stack->elements.webrtc, "add-ice-candidate", guint(mline),
                          candidate.toUtf8().constData());
}

// Gives false until the channel is open, which controlOpened announces. True means the channel
// took the text, not that the viewer has it. The text goes as a C string, so it ends at the first
// zero byte.
bool ScreenSendPeer::sendControl(const QByteArray &text)
{
    if (!m_stack || m_stack->closed || !m_stack->elements.ctl)
        return false;
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(m_stack->elements.ctl, "ready-state", &state, nullptr);
    if (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
        return false;
    return gst_webrtc_data_channel_send_string_full(m_stack->elements.ctl, text.constData(),
                                                    nullptr);
}

// The reference is kept, so a later sendControl() still finds the channel and is refused by its
// state. Video and the pointer channel carry on.
void ScreenSendPeer::closeControl()
{
    if (m_stack && m_stack->elements.ctl)
        gst_webrtc_data_channel_close(m_stack->elements.ctl);
}

void ScreenSendPeer::setSize(QSize size)
{
    if (!m_stack || m_stack->closed || size == m_options.size)
        return;
    m_options.size = size;
    // Made later with the size of its making: adopt() brings it up to date.
    if (!m_stack->elements.sourceCaps)
        return;
    GstCaps *caps = rawCaps(size, m_options.framesPerSecond, m_options.pushedFrames);
    // The filter and the source need the same caps, or the two could not agree on a format.
    g_object_set(m_stack->elements.sourceCaps, "caps", caps, nullptr);
    if (m_stack->elements.appsrc)
        g_object_set(m_stack->elements.appsrc, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

// Pictures pushed before the pipeline is adopted are dropped.
void ScreenSendPeer::pushFrame(const QImage &frame)
{
    if (!m_stack || m_stack->closed || !m_stack->elements.appsrc)
        return;
    // The picture must match the caps exactly. Scaling ignores the aspect ratio, so a 1920x1200
    // picture sent at 1280x720 is squeezed to fit.
    const QImage image = frame.size() == m_options.size && frame.format() == QImage::Format_RGB32
                             ? frame
                             : frame.scaled(m_options.size).convertToFormat(QImage::Format_RGB32);
    // Copies of an unchanged QImage share their key, so the same picture pushed again in the right
    // size and format skips the conversion. After a resize the scaled image is a new one with a
    // new key, so no buffer of the old size is reused.
    if (!m_picture || m_picture->key != image.cacheKey()) {
        GstBuffer *converted = encoderFrameOf(image);
        if (!converted)
            return;
        m_picture = std::make_unique<Picture>(image.cacheKey(), converted);
    }
    // A buffer of its own over the same pixels: the source stamps each frame's time on it.
    gst_app_src_push_buffer(GST_APP_SRC(m_stack->elements.appsrc),
                            gst_buffer_copy(m_picture->frame));
}

void ScreenSendPeer::close()
{
    if (!m_stack || m_stack->closed)
        return;
    // Set before anything is released, so calls already posted to the UI thread see it and do
    // nothing.
    m_stack->closed = true;
    m_stack->elements.release();
    m_picture.reset();
    // An offer waiting for the pipeline gives none, a turn later.
    gst::postToUi([built = m_built] { built.complete(false); });
}

} // namespace orvo
