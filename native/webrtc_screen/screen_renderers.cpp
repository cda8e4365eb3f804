/*
 * Shows a decoded remote screen in one of two ways. The texture path scales and converts on the
 * streaming thread, leaves the newest picture in a one-frame slot and wakes the UI thread, where
 * the renderer takes it and a widget paints it. The platform path lets a GStreamer sink draw into
 * a native child window, with a valve per stream that holds back those not shown. In both, a feed
 * makes the sinks for the pipeline and reaches its renderer on the UI thread, while a pad probe
 * reports the decoded size.
 */
#include "screen_renderers.h"

#include "gst_support.h"
#include "webrtc_screen.h"

#include <QCoro/QCoroTimer>

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

#include <QDebug>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <QUuid>

#include <mutex>
#include <vector>

namespace orvo {

namespace {

// State of one size probe, deleted together with it. `refused` follows the latest caps, and
// `logged` limits the warning to one per probe. There is no lock, because a pad's caps events and
// buffers arrive one after another.
struct SizeWatch {
    std::function<void(int, int)> onSize;
    bool refused = false;
    bool logged = false;
};

// Runs for downstream events and buffers. Caps come before the buffers they describe, so the
// verdict stored at a caps event holds for the buffers after it, until the next caps replace it.
GstPadProbeReturn sizeProbe(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *watch = static_cast<SizeWatch *>(data);
    // A dropped buffer is not an error for the elements upstream: the stream runs on, and the
    // picture returns once caps within the limit arrive.
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
        return watch->refused ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps *caps = nullptr;
    gst_event_parse_caps(event, &caps);
    int width = 0;
    int height = 0;
    if (caps && gst_caps_get_size(caps) > 0) {
        const GstStructure *structure = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(structure, "width", &width);
        gst_structure_get_int(structure, "height", &height);
    }
    // One side over the limit is enough to refuse. Caps without a size read as 0 x 0, which is
    // neither refused nor reported.
    watch->refused = width > kMaxScreenVideoSide || height > kMaxScreenVideoSide;
    if (watch->refused) {
        if (!watch->logged)
            gst::postToUi([width, height] {
                qWarning().noquote() << QStringLiteral("A screen video of %1 x %2 is larger than "
                                                       "the screen renderers take; it is not shown")
                                            .arg(width)
                                            .arg(height);
            });
        watch->logged = true;
        return GST_PAD_PROBE_OK;
    }
    if (width > 0 && height > 0)
        watch->onSize(width, height);
    return GST_PAD_PROBE_OK;
}

// Lets a view find its renderer by number. There is no lock, so it belongs to the UI thread, and
// the QPointers own nothing.
QHash<qint64, QPointer<TextureScreenRenderer>> &textureRegistry()
{
    static QHash<qint64, QPointer<TextureScreenRenderer>> registry;
    return registry;
}

// A bin around `first`…`last` whose sink pad is `first`'s.
GstElement *binAround(const char *name, std::initializer_list<GstElement *> elements)
{
    GstElement *bin = gst_bin_new(name);
    GstElement *previous = nullptr;
    for (GstElement *element : elements) {
        // The bin takes over the element's floating reference and owns it from here on.
        gst_bin_add(GST_BIN(bin), element);
        if (previous)
            gst_element_link(previous, element);
        previous = element;
    }
    GstPad *target = gst_element_get_static_pad(*elements.begin(), "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", target));
    // The ghost pad holds its target itself, so the reference from the lookup is given back.
    gst_object_unref(target);
    return bin;
}

// All or nothing: when one element is missing the others are released, so a caller can just
// return. They are in no bin yet, so a single unref frees each.
bool allMade(std::initializer_list<GstElement *> elements)
{
    bool made = true;
    for (GstElement *element : elements)
        made = made && element;
    if (!made) {
        for (GstElement *element : elements) {
            if (element)
                gst_object_unref(element);
        }
    }
    return made;
}

// BGRx matches the memory layout of QImage::Format_RGB32 on a little-endian machine, which lets
// onSample() wrap the buffer as it is. Without a known view size the caps leave width and height
// open, and the video keeps its own.
GstCaps *scaledCaps(QSize shown)
{
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx",
                                        "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
    if (shown.width() > 0 && shown.height() > 0)
        gst_caps_set_simple(caps, "width", G_TYPE_INT, shown.width(), "height", G_TYPE_INT,
                            shown.height(), nullptr);
    return caps;
}

// A mapped frame's hold on its buffer ends with the last picture over it.
void releaseFrame(void *data)
{
    auto *frame = static_cast<GstVideoFrame *>(data);
    gst_video_frame_unmap(frame);
    delete frame;
}

} // namespace

// The probe owns the SizeWatch and deletes it when it is removed or the pad goes. `onSize` runs on
// the streaming thread, again at each accepted caps event, even when the size has not changed.
void watchDecodedSize(GstPad *pad, std::function<void(int, int)> onSize)
{
    gst_pad_add_probe(pad,
                      GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                      GST_PAD_PROBE_TYPE_BUFFER),
                      sizeProbe, new SizeWatch{std::move(onSize)},
                      [](gpointer data) { delete static_cast<SizeWatch *>(data); });
}

// --- texture renderer ---

class TextureFeed final : public ScreenVideoFeed,
                          public std::enable_shared_from_this<TextureFeed> {
public:
    explicit TextureFeed(QPointer<TextureScreenRenderer> renderer) : m_renderer(renderer) {}
    ~TextureFeed() override
    {
        for (GWeakRef *ref : m_filters) {
            g_weak_ref_clear(ref);
            delete ref;
        }
    }

    GstElement *makeSink(std::uint64_t streamId) override;

    // Leaves the slot empty, which is what makes the next offer() wake the UI thread again.
    std::optional<TextureFrame> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_slot, std::nullopt);
    }
    // Keeps the size for sinks made later and changes the existing ones at once; new caps on a
    // filter make the scaler before it renegotiate its output.
    void setShownSize(QSize size)
    {
        std::lock_guard lock(m_mutex);
        m_shown = size;
        for (GWeakRef *ref : m_filters) {
            // The weak reference yields a strong one, or null when the pipeline has already
            // dropped the filter, so the element cannot vanish while its caps are set.
            if (auto *filter = static_cast<GstElement *>(g_weak_ref_get(ref))) {
                GstCaps *caps = scaledCaps(size);
                g_object_set(filter, "caps", caps, nullptr);
                gst_caps_unref(caps);
                gst_object_unref(filter);
            }
        }
    }
    // The feed can outlive its renderer through the pointers feed() hands out. From here on
    // offer() discards what arrives, and the waiting frame lets go of its decoded buffer.
    void detach()
    {
        std::lock_guard lock(m_mutex);
        m_detached = true;
        m_slot.reset();
    }

private:
    // Callback data of one appsink, deleted by it. The feed is held weakly, so a running pipeline
    // does not keep it alive. `width` and `height` are the decoded size before scaling: the size
    // probe writes them and onSample() reads them.
    struct Sink {
        std::weak_ptr<TextureFeed> feed;
        std::uint64_t streamId;
        std::atomic<int> width{0};
        std::atomic<int> height{0};
    };

    static GstFlowReturn onSample(GstAppSink *appsink, gpointer data);
    void offer(TextureFrame frame);

    // Guards the slot, the shown size, the filter list and the detached flag, which the streaming
    // and UI threads share.
    std::mutex m_mutex;
    QPointer<TextureScreenRenderer> m_renderer; // read on the UI thread only
    std::optional<TextureFrame> m_slot;
    QSize m_shown;
    // A GWeakRef must stay at one address while it is in use, so the vector holds pointers and may
    // grow freely.
    std::vector<GWeakRef *> m_filters;
    bool m_detached = false;
};

GstElement *TextureFeed::makeSink(std::uint64_t streamId)
{
    GstElement *convert = gst::makeElement("videoconvert");
    GstElement *scale = gst::makeElement("videoscale");
    GstElement *filter = gst::makeElement("capsfilter");
    GstElement *appsink = gst::makeElement("appsink");
    if (!allMade({convert, scale, filter, appsink}))
        return nullptr;
    {
        // Reading the size and listing the filter happen under one lock. Otherwise a
        // setShownSize() in between would miss this filter and leave it at the old size.
        std::lock_guard lock(m_mutex);
        GstCaps *caps = scaledCaps(m_shown);
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        auto *ref = new GWeakRef;
        g_weak_ref_init(ref, filter);
        m_filters.push_back(ref);
    }
    // Keeps the picture's shape and fills the rest: 1600 x 900 shown in 800 x 800 becomes 800 x
    // 450 with 175 rows of border above and below.
    g_object_set(scale, "add-borders", TRUE, nullptr);
    // The newest frame wins: the sink keeps one and never waits for the clock.
    g_object_set(appsink, "sync", FALSE, "max-buffers", 1, "drop", TRUE, "qos", FALSE, nullptr);
    // weak_from_this() needs a feed that a shared_ptr owns, as the renderer's constructor makes
    // it.
    auto *sink = new Sink{weak_from_this(), streamId};
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, sink,
                               [](gpointer data) { delete static_cast<Sink *>(data); });
    // Scaled before it is converted: the decoder's I420 has under half the bytes of the BGRx
    // the view takes, so scaling first costs the streaming thread about a fifth less.
    GstElement *bin = binAround(nullptr, {scale, convert, filter, appsink});
    GstPad *pad = gst_element_get_static_pad(bin, "sink");
    // The probe sits ahead of the scaler and so sees the decoded size, not the view's. It borrows
    // `sink`, which belongs to the appsink in the same bin.
    watchDecodedSize(pad, [sink](int width, int height) {
        sink->width = width;
        sink->height = height;
    });
    gst_object_unref(pad);
    return bin;
}

GstFlowReturn TextureFeed::onSample(GstAppSink *appsink, gpointer data)
{
    auto *sink = static_cast<Sink *>(data);
    GstSample *sample = gst_app_sink_pull_sample(appsink);
    // No sample comes at the end of the stream or when the sink is being stopped.
    if (!sample)
        return GST_FLOW_EOS;
    const auto sampledAt = std::chrono::steady_clock::now();
    const auto feed = sink->feed.lock();
    GstVideoInfo info;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstVideoFrame frame;
    // The width is above 0 once the probe has seen usable caps. A frame that fails one of these
    // tests is skipped and the stream goes on.
    if (feed && sink->width > 0 && gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        // The picture is the decoded buffer itself, held mapped until the last copy of the
        // picture goes (on the UI thread, which paints it): no copy of every frame.
        auto *held = new GstVideoFrame(frame);
        // Const pixels make the image read-only over the buffer, so a change to it would detach
        // into a copy. The stride is passed because rows may be padded.
        const QImage picture(
            static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(held, 0)),
            GST_VIDEO_FRAME_WIDTH(held), GST_VIDEO_FRAME_HEIGHT(held),
            GST_VIDEO_FRAME_PLANE_STRIDE(held, 0), QImage::Format_RGB32, releaseFrame, held);
        feed->offer(TextureFrame{picture, QSize(sink->width, sink->height), sink->streamId,
                                 sampledAt});
    }
    // The mapping holds its own reference to the buffer, so the sample can go while the picture
    // lives on.
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void TextureFeed::offer(TextureFrame frame)
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_detached)
            return;
        // One slot: a newer frame replaces one not yet painted, and only an empty slot wakes
        // the UI thread.
        wake = !m_slot;
        m_slot = std::move(frame);
    }
    if (wake) {
        // Posted after the lock is released, and weakly, as the feed may be gone by then. If
        // frames 1, 2 and 3 arrive before the UI thread gets its turn, 1 posts the wake, 2 and 3
        // replace the content, and deliver() takes 3.
        gst::postToUi([weak = weak_from_this()] {
            if (const auto feed = weak.lock()) {
                if (feed->m_renderer)
                    feed->m_renderer->deliver();
            }
        });
    }
}

TextureScreenRenderer::TextureScreenRenderer()
{
    static qint64 nextTexture = 0;
    // Ids count up from 1 and are not reused, so a view with an outdated id finds no renderer
    // instead of a wrong one.
    m_textureId = ++nextTexture;
    m_feed = std::make_shared<TextureFeed>(this);
    textureRegistry().insert(m_textureId, this);
}

TextureScreenRenderer::~TextureScreenRenderer()
{
    m_feed->detach();
    textureRegistry().remove(m_textureId);
}

// Null for an id that was never given out or whose renderer is gone.
TextureScreenRenderer *TextureScreenRenderer::forTexture(qint64 textureId)
{
    return textureRegistry().value(textureId);
}

std::shared_ptr<ScreenVideoFeed> TextureScreenRenderer::feed() const { return m_feed; }

// Just remembers which stream to show; deliver() compares each frame's stream with it. A null
// stream leaves the current choice in place.
void TextureScreenRenderer::show(std::shared_ptr<ScreenMediaStream> stream)
{
    if (m_disposed || !stream)
        return;
    m_source = stream->id();
}

void TextureScreenRenderer::setShownSize(QSize size)
{
    if (!m_disposed)
        m_feed->setShownSize(size);
}

void TextureScreenRenderer::deliver()
{
    // Taken before the checks on purpose: a frame left in the slot would keep offer() from waking
    // this thread again. Until show() has chosen a stream, the frames taken here are thrown away.
    std::optional<TextureFrame> frame = m_feed->take();
    if (!frame || m_disposed || frame->streamId != m_source)
        return;
    const QSize previous = m_current.videoSize;
    m_current = std::move(*frame);
    // The first frame is announced in any case, later ones on a change: 1280 x 720 twice and then
    // 1920 x 1080 makes two announcements.
    if (!m_firstFrame) {
        m_firstFrame = true;
        announce(m_current.videoSize);
    } else if (m_current.videoSize != previous) {
        announce(m_current.videoSize);
    }
    emit frameChanged();
}

void TextureScreenRenderer::announce(QSize size)
{
    if (size.width() <= 0 || size.height() <= 0)
        return;
    m_frameSizes.add(size);
}

QCoro::Task<> TextureScreenRenderer::dispose()
{
    if (m_disposed)
        co_return;
    // Set before the wait, so a second dispose() returns at once, and show() and deliver() change
    // nothing meanwhile.
    m_disposed = true;
    m_frameSizes.close();
    m_source.reset();
    // The renderer may be destroyed during the wait, so no member may be touched before `self` is
    // tested.
    QPointer<TextureScreenRenderer> self(this);
    // The stack may still be drawing the last frame: it goes a little later.
    QTimer grace;
    grace.setSingleShot(true);
    grace.setTimerType(Qt::PreciseTimer);
    grace.start(150);
    co_await grace;
    if (!self)
        co_return;
    m_feed->detach();
    m_current = {};
    // Repaints the view, which has no frame left and turns black.
    emit frameChanged();
}

QCoro::Task<std::shared_ptr<ScreenRenderer>> createTextureScreenRenderer()
{
    ensureWebRtcScreenStack();
    co_return std::make_shared<TextureScreenRenderer>();
}

// An unknown id leaves the renderer null; the view then stays black and asks for no size.
ScreenTextureView::ScreenTextureView(qint64 textureId, QWidget *parent)
    : QWidget(parent), m_renderer(TextureScreenRenderer::forTexture(textureId))
{
    setObjectName(QStringLiteral("screen-texture-view"));
    setAccessibleName(QStringLiteral("Remote screen"));
    // paintEvent() fills the whole widget, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (m_renderer)
        connect(m_renderer, &TextureScreenRenderer::frameChanged, this,
                qOverload<>(&QWidget::update));
}

void ScreenTextureView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_renderer)
        return;
    const QImage &frame = m_renderer->currentFrame();
    if (frame.isNull())
        return;
    // Already scaled to this view off the UI thread: a plain copy.
    const QSizeF shown = QSizeF(frame.size()) / devicePixelRatioF();
    // Centred, because the frame can still have the old size just after a resize: at a ratio of 1,
    // a frame 800 wide in a view of 1000 starts at x = 100.
    painter.drawImage(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2),
                      frame);
    // Set before the signal, so whoever handles `painted` reads the time of the frame just drawn.
    m_lastPainted = m_renderer->currentSampledAt();
    emit painted();
}

void ScreenTextureView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The scaler is asked for device pixels: a view of 800 x 600 at a ratio of 1.5 gives 1200 x
    // 900.
    if (m_renderer)
        m_renderer->setShownSize(event->size() * devicePixelRatioF());
}

QWidget *createScreenTextureView(qint64 textureId, QWidget *parent)
{
    return new ScreenTextureView(textureId, parent);
}

// --- platform renderer ---

namespace {

const char *nativeVideoSink()
{
    // Xvfb and many X servers have no XVideo adaptor: plain X images then.
    static const char *factory = [] {
        // Tried once per process, then remembered. Going to READY makes the sink open the display
        // and look for an adaptor, so a failure shows without playing anything.
        GstElement *probe = gst_element_factory_make("xvimagesink", nullptr);
        const bool usable =
            probe && gst_element_set_state(probe, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
        if (probe) {
            // An element has to be back in the NULL state before its last reference goes.
            gst_element_set_state(probe, GST_STATE_NULL);
            gst_object_unref(probe);
        }
        return usable ? "xvimagesink" : "ximagesink";
    }();
    return factory;
}

// The sinks named above draw into X windows, which Qt has to offer when it runs on its xcb
// platform.
bool displayHasNativeWindows()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

class PlatformFeed final : public ScreenVideoFeed,
                           public std::enable_shared_from_this<PlatformFeed> {
public:
    explicit PlatformFeed(QPointer<PlatformScreenRenderer> renderer) : m_renderer(renderer) {}
    ~PlatformFeed() override
    {
        for (Entry &entry : m_entries) {
            g_weak_ref_clear(&entry.valve);
            g_weak_ref_clear(&entry.sink);
        }
    }

    GstElement *makeSink(std::uint64_t streamId) override;
    // Sends stream `streamId` (none: nothing) to the window `handle`; others are held back.
    void route(std::optional<std::uint64_t> streamId, guintptr handle);
    void expose();

    QPointer<PlatformScreenRenderer> m_renderer; // read on the UI thread only

private:
    // One stream's valve and sink, held weakly because the pipeline owns them. An entry stays
    // until the feed goes; once its elements are gone, applyRoute() and expose() pass over it.
    struct Entry {
        std::uint64_t streamId;
        GWeakRef valve;
        GWeakRef sink;
    };
    void applyRoute(Entry &entry);

    // Guards the entries and the current route, since sinks can be added while the UI thread
    // changes the route.
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::optional<std::uint64_t> m_streamId;
    guintptr m_handle = 0;
};

GstElement *PlatformFeed::makeSink(std::uint64_t streamId)
{
    GstElement *convert = gst::makeElement("videoconvert");
    GstElement *valve = gst::makeElement("valve");
    GstElement *sink = gst::makeElement(nativeVideoSink());
    if (!allMade({convert, valve, sink}))
        return nullptr;
    // The viewer above takes the pointer; the native window must not.
    g_object_set(sink, "handle-events", FALSE, "force-aspect-ratio", TRUE, "sync", FALSE, nullptr);
    GstElement *bin = binAround(nullptr, {convert, valve, sink});
    GstPad *pad = gst_element_get_static_pad(bin, "sink");
    const std::weak_ptr<PlatformFeed> weak = weak_from_this();
    // The probe sits ahead of the valve, so the size of a stream held back is reported as well. It
    // is posted with its stream id, because the renderer may be used on the UI thread only.
    watchDecodedSize(pad, [weak, streamId](int width, int height) {
        gst::postToUi([weak, streamId, size = QSize(width, height)] {
            const auto feed = weak.lock();
            if (feed && feed->m_renderer)
                feed->m_renderer->onVideoSize(streamId, size);
        });
    });
    gst_object_unref(pad);
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back({streamId, {}, {}});
        Entry &entry = m_entries.back();
        g_weak_ref_init(&entry.valve, valve);
        g_weak_ref_init(&entry.sink, sink);
        // The stream may have been chosen before its sink existed; this catches up with the route,
        // or shuts the valve if another stream is shown.
        applyRoute(entry);
    }
    return bin;
}

// The caller holds m_mutex. Both weak references are turned into strong ones for the duration and
// given back at the end.
void PlatformFeed::applyRoute(Entry &entry)
{
    auto *valve = static_cast<GstElement *>(g_weak_ref_get(&entry.valve));
    auto *sink = static_cast<GstElement *>(g_weak_ref_get(&entry.sink));
    // A handle of 0 means no window, and an empty m_streamId equals no stream, so a cleared route
    // shuts the valve.
    const bool routed = m_handle && m_streamId == entry.streamId;
    // The handle is set before the valve opens: a video sink that gets a frame without one opens a
    // window of its own.
    if (sink && routed)
        gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink), m_handle);
    if (valve)
        g_object_set(valve, "drop", routed ? FALSE : TRUE, nullptr);
    if (valve)
        gst_object_unref(valve);
    if (sink)
        gst_object_unref(sink);
}

void PlatformFeed::route(std::optional<std::uint64_t> streamId, guintptr handle)
{
    std::lock_guard lock(m_mutex);
    m_streamId = streamId;
    m_handle = handle;
    // Covers the entries not chosen as well, so that switching streams shuts the valve of the
    // former one.
    for (Entry &entry : m_entries)
        applyRoute(entry);
}

// Has the sink redraw its last frame into the window, without waiting for the next one, which may
// be long in coming on a still screen.
void PlatformFeed::expose()
{
    std::lock_guard lock(m_mutex);
    for (Entry &entry : m_entries) {
        if (entry.streamId != m_streamId)
            continue;
        if (auto *sink = static_cast<GstElement *>(g_weak_ref_get(&entry.sink))) {
            gst_video_overlay_expose(GST_VIDEO_OVERLAY(sink));
            gst_object_unref(sink);
        }
    }
}

namespace {

// The native child window the video sink draws into; the viewer above it takes the pointer.
class ScreenNativeView final : public QWidget {
public:
    ScreenNativeView(std::weak_ptr<PlatformFeed> feed, QWidget *parent)
        : QWidget(parent), m_feed(std::move(feed))
    {
        // A native window gives the sink an X window to draw in. The two paint attributes below
        // keep Qt from filling a background over the video.
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAccessibleName(QStringLiteral("Remote screen"));
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // The view belongs to its parent widget and may outlive the feed.
        if (const auto feed = m_feed.lock())
            feed->expose();
    }

private:
    std::weak_ptr<PlatformFeed> m_feed;
};

} // namespace

// The random part gives each renderer's view an object name of its own.
PlatformScreenRenderer::PlatformScreenRenderer()
    : m_viewKey(QStringLiteral("orvo-screen-view-") + QUuid::createUuid().toString(QUuid::Id128)),
      m_feed(std::make_shared<PlatformFeed>(this))
{}

// The pipeline may still hold the feed, so the valves are shut and the window handle is forgotten.
PlatformScreenRenderer::~PlatformScreenRenderer() { m_feed->route(std::nullopt, 0); }

std::shared_ptr<ScreenVideoFeed> PlatformScreenRenderer::feed() const { return m_feed; }

ScreenRenderer::ViewBuilder PlatformScreenRenderer::viewBuilder() const
{
    // The builder may be called after the renderer is gone, so it holds both weakly; the view is
    // then still made, but not attached.
    return [weak = QPointer<PlatformScreenRenderer>(const_cast<PlatformScreenRenderer *>(this)),
            feed = std::weak_ptr<PlatformFeed>(m_feed), key = m_viewKey](QWidget *parent) {
        auto *view = new ScreenNativeView(feed, parent);
        view->setObjectName(key);
        // Asking for the id creates the native window now.
        view->winId();
        // Ready once the window exists, after this turn of the event loop.
        QTimer::singleShot(0, view, [weak, view] {
            if (weak)
                weak->attach(view);
        });
        return static_cast<QWidget *>(view);
    };
}

void PlatformScreenRenderer::attach(QWidget *view)
{
    if (m_disposed)
        return;
    m_view = view;
    setSource();
}

void PlatformScreenRenderer::show(std::shared_ptr<ScreenMediaStream> stream)
{
    if (m_disposed || !stream)
        return;
    m_stream = std::move(stream);
    setSource();
}

// attach() and show() may come in either order: the first finds the other half missing and returns
// here, and the second sets the route.
void PlatformScreenRenderer::setSource()
{
    if (!m_view || !m_stream)
        return;
    m_feed->route(m_stream->id(), guintptr(m_view->winId()));
    announceShown();
}

void PlatformScreenRenderer::onVideoSize(std::uint64_t streamId, QSize size)
{
    if (m_disposed || size.width() <= 0 || size.height() <= 0)
        return;
    // Kept for streams not shown too: their caps may have come long before show(), and
    // announceShown() looks the size up then.
    m_sizes[streamId] = size;
    if (m_stream && m_stream->id() == streamId)
        announceShown();
}

void PlatformScreenRenderer::announceShown()
{
    if (!m_view || !m_stream)
        return;
    // When no size is known yet nothing is announced; onVideoSize() does it once the caps arrive.
    const auto found = m_sizes.find(m_stream->id());
    if (found != m_sizes.end())
        m_frameSizes.add(found->second);
}

QCoro::Task<> PlatformScreenRenderer::dispose()
{
    if (m_disposed)
        co_return;
    // Set first, so size reports and attach calls already posted are ignored when they run.
    m_disposed = true;
    m_stream.reset();
    m_frameSizes.close();
    m_view.clear();
    // Shuts the valves and takes the window from the route, so frames still arriving are held
    // back.
    m_feed->route(std::nullopt, 0);
    co_return;
}

QCoro::Task<std::shared_ptr<ScreenRenderer>> createPlatformScreenRenderer()
{
    ensureWebRtcScreenStack();
    // Without X windows the texture renderer stands in; the caller gets a ScreenRenderer either
    // way.
    if (!displayHasNativeWindows()) {
        qInfo().noquote() << "This display has no native windows; the screen is drawn as a texture";
        co_return std::make_shared<TextureScreenRenderer>();
    }
    co_return std::make_shared<PlatformScreenRenderer>();
}

} // namespace orvo
