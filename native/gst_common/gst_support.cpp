#include "gst_support.h"

#include <gst/sdp/sdp.h>

#include "core/completion.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>
#include <QThreadPool>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace orvo {

namespace {

std::atomic<int> livePipelines{0};
std::atomic<int> liveElements{0};
std::atomic<int> liveChannels{0};

// Each pool is created once and never destroyed: its worker may still run while static
// destructors do.
QThreadPool *newWorkerPool()
{
    auto *created = new QThreadPool;
    created->setMaxThreadCount(2);
    created->setExpiryTimeout(2000);
    return created;
}

QThreadPool &tearDownPool()
{
    static QThreadPool *const pool = newWorkerPool();
    return *pool;
}

// Set-up runs apart from teardown, so that a slow stop never holds up a new stream.
QThreadPool &setUpPool()
{
    static QThreadPool *const pool = newWorkerPool();
    return *pool;
}

// Every counted pipeline not yet finalised, for the check that nothing piles up on their buses.
// A pipeline leaves under the lock, so one in the set stays valid while the lock is held.
std::mutex pipelinesLock;
std::set<GstElement *> countedPipelines;

// What each live counted element is, so that a check finding one left can name it.
std::mutex elementsLock;
std::map<GObject *, std::string> countedElements;

void elementFinalised(gpointer, GObject *element)
{
    {
        const std::lock_guard lock(elementsLock);
        countedElements.erase(element);
    }
    --liveElements;
}
void pipelineFinalised(gpointer, GObject *pipeline)
{
    {
        const std::lock_guard lock(pipelinesLock);
        countedPipelines.erase(reinterpret_cast<GstElement *>(pipeline));
    }
    --livePipelines;
}

const GQuark &countedQuark()
{
    static const GQuark quark = g_quark_from_static_string("orvo-screen-counted");
    return quark;
}

void countElement(GstElement *element)
{
    if (g_object_get_qdata(G_OBJECT(element), countedQuark()))
        return;
    g_object_set_qdata(G_OBJECT(element), countedQuark(), GINT_TO_POINTER(1));
    {
        GstElementFactory *factory = gst_element_get_factory(element);
        gchar *name = gst_object_get_name(GST_OBJECT(element));
        std::string described = factory ? gst_plugin_feature_get_name(factory) : "element";
        described += std::string(" ") + (name ? name : "");
        g_free(name);
        const std::lock_guard lock(elementsLock);
        countedElements.emplace(G_OBJECT(element), std::move(described));
    }
    ++liveElements;
    g_object_weak_ref(G_OBJECT(element), elementFinalised, nullptr);
}

void channelFinalised(gpointer, GObject *) { --liveChannels; }

bool madeBy(GstElement *element, const char *factoryName)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    return factory && g_strcmp0(gst_plugin_feature_get_name(factory), factoryName) == 0;
}

// The source and sink of a data channel, each in a bin of its own that webrtcbin adds to itself.
// GStreamer 1.22's webrtcbin now and then keeps a closed channel's source alive after the channel,
// its bins and the pipeline are gone; that source is the library's own, so the channels are
// counted instead: a channel we kept would keep its source and sink with it.
bool isDataChannelEnd(GstBin *bin, GstElement *element)
{
    if (!madeBy(element, "appsrc") && !madeBy(element, "appsink"))
        return false;
    GstObject *holder = gst_object_get_parent(GST_OBJECT(bin));
    const bool inWebRtc = (holder && GST_IS_ELEMENT(holder) && madeBy(GST_ELEMENT(holder), "webrtcbin")) ||
                          madeBy(GST_ELEMENT(bin), "webrtcbin");
    if (holder)
        gst_object_unref(holder);
    return inWebRtc;
}

void onDeepElementAdded(GstBin *, GstBin *bin, GstElement *element, gpointer)
{
    if (!isDataChannelEnd(bin, element))
        countElement(element);
}

// A child that failed once (a capture device that refused to open) fails again on the way down,
// since the pipeline steps every child through PAUSED, and the pipeline stops half way with its
// other threads running and its references held. Each child steps down to NULL on its own, from
// wherever it stands, and leaves the pipeline, which is then empty and goes down as well.
void emptyFailedPipeline(GstElement *pipeline)
{
    std::vector<GstElement *> children;
    GstIterator *iterator = gst_bin_iterate_elements(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(iterator, &item) == GST_ITERATOR_OK) {
        children.push_back(GST_ELEMENT(gst_object_ref(g_value_get_object(&item))));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(iterator);
    for (GstElement *child : children) {
        gst_element_set_state(child, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(pipeline), child);
        gst_object_unref(child);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
}

} // namespace

namespace gst {

bool startStack(std::span<const char *const> requiredFactories, const char *what)
{
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        GError *error = nullptr;
        started = gst_init_check(nullptr, nullptr, &error);
        if (!started)
            qWarning().noquote() << "GStreamer could not start:"
                                 << (error ? error->message : "unknown error");
        g_clear_error(&error);
    });
    if (!started)
        return false;
    bool complete = true;
    for (const char *name : requiredFactories) {
        GstElementFactory *factory = gst_element_factory_find(name);
        if (!factory) {
            qWarning().noquote() << what << "lacks the GStreamer element" << name;
            complete = false;
        } else {
            gst_object_unref(factory);
        }
    }
    return complete;
}

LiveCounts liveCounts() { return {livePipelines.load(), liveElements.load(), liveChannels.load()}; }

void countDataChannel(GstWebRTCDataChannel *channel)
{
    if (!channel)
        return;
    ++liveChannels;
    g_object_weak_ref(G_OBJECT(channel), channelFinalised, nullptr);
}

std::string liveElementNames()
{
    const std::lock_guard lock(elementsLock);
    std::string names;
    for (const auto &[element, described] : countedElements)
        names += (names.empty() ? "" : ", ") + described;
    return names;
}

GstBusSyncReply dropBusMessage(GstBus *, GstMessage *message, gpointer)
{
    // A sync handler that drops a message owns it.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

int pipelinesHoldingMessages()
{
    const std::lock_guard lock(pipelinesLock);
    int holding = 0;
    for (GstElement *pipeline : countedPipelines) {
        // None once the pipeline has begun to go.
        if (GstBus *bus = gst_element_get_bus(pipeline)) {
            holding += gst_bus_have_pending(bus) ? 1 : 0;
            gst_object_unref(bus);
        }
    }
    return holding;
}

void postToUi(std::function<void()> call)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

GstElement *makeElement(const char *factory, const char *name)
{
    GstElement *element = gst_element_factory_make(factory, name);
    if (!element)
        qWarning().noquote() << "The media stack lacks the GStreamer element" << factory;
    return element;
}

GstElement *makeCountedPipeline(const char *name)
{
    GstElement *pipeline = gst_pipeline_new(name);
    ++livePipelines;
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    gst_bus_set_sync_handler(bus, gst::dropBusMessage, nullptr, nullptr);
    gst_object_unref(bus);
    {
        const std::lock_guard lock(pipelinesLock);
        countedPipelines.insert(pipeline);
    }
    g_object_weak_ref(G_OBJECT(pipeline), pipelineFinalised, nullptr);
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(onDeepElementAdded), nullptr);
    return pipeline;
}

void startOnWorker(std::function<void()> work) { setUpPool().start(std::move(work)); }

void tearDownOnWorker(GstElement *pipeline)
{
    if (!pipeline)
        return;
    tearDownPool().start([pipeline] {
        if (gst_element_set_state(pipeline, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE)
            emptyFailedPipeline(pipeline);
        gst_object_unref(pipeline);
    });
}

void waitForTearDowns()
{
    // A set-up still running may hand a pipeline over that is then torn down.
    setUpPool().waitForDone();
    tearDownPool().waitForDone();
}

namespace {

struct PromiseState {
    Completion<bool> done;
    StructurePtr reply;
};

void promiseChanged(GstPromise *promise, gpointer data)
{
    // webrtcbin's own thread: copy the reply, hand the rest to the UI thread.
    const auto *state = static_cast<std::weak_ptr<PromiseState> *>(data);
    const GstPromiseResult result = gst_promise_wait(promise);
    StructurePtr reply;
    if (result == GST_PROMISE_RESULT_REPLIED) {
        if (const GstStructure *structure = gst_promise_get_reply(promise))
            reply.reset(gst_structure_copy(structure));
        else
            reply.reset(gst_structure_new_empty("empty"));
    }
    auto *moved = new StructurePtr(std::move(reply));
    postToUi([weak = *state, moved] {
        std::unique_ptr<StructurePtr> owned(moved);
        if (const auto locked = weak.lock()) {
            locked->reply = std::move(*owned);
            locked->done.complete(true);
        }
    });
    // An expired promise hands its destroy function no data (see freeState): the data is let
    // go of here.
    if (result == GST_PROMISE_RESULT_EXPIRED)
        delete state;
}

// A promise let go of unanswered (an element shut down with the request still queued) never
// calls promiseChanged: its waiter is told here, with no reply, instead of waiting for ever and
// keeping alive whatever it holds. After an answer this comes second and changes nothing.
void freeState(gpointer data)
{
    // An expired promise gives none here: promiseChanged let go of it.
    if (!data)
        return;
    const std::unique_ptr<std::weak_ptr<PromiseState>> state(
        static_cast<std::weak_ptr<PromiseState> *>(data));
    postToUi([weak = *state] {
        if (const auto locked = weak.lock())
            locked->done.complete(true);
    });
}

} // namespace

QCoro::Task<StructurePtr> awaitPromise(std::function<void(GstPromise *)> start)
{
    auto state = std::make_shared<PromiseState>();
    GstPromise *promise = gst_promise_new_with_change_func(
        promiseChanged, new std::weak_ptr<PromiseState>(state), freeState);
    start(promise);
    gst_promise_unref(promise);
    auto wait = state->done.wait();
    co_await wait;
    co_return std::move(state->reply);
}

void restrictLocalAddresses(GstElement *webrtc, const QStringList &addresses)
{
    if (addresses.isEmpty())
        return;
    GstWebRTCICE *ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice)
        return;
    for (const QString &address : addresses) {
        gboolean added = FALSE;
        g_signal_emit_by_name(ice, "add-local-ip-address", address.toUtf8().constData(), &added);
    }
    gst_object_unref(ice);
}

GstWebRTCSessionDescription *sessionDescription(GstWebRTCSDPType type, const QString &sdp)
{
    GstSDPMessage *message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray text = sdp.toUtf8();
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(text.constData()),
                                     guint(text.size()), message) != GST_SDP_OK) {
        gst_sdp_message_free(message);
        return nullptr;
    }
    return gst_webrtc_session_description_new(type, message);
}

void applyIceServers(GstElement *webrtc, const IceUris &uris)
{
    if (uris.stunServer)
        g_object_set(webrtc, "stun-server", uris.stunServer->toUtf8().constData(), nullptr);
    // The first one as the property, so that it reads back; the others added to it.
    if (!uris.turnServers.isEmpty())
        g_object_set(webrtc, "turn-server", uris.turnServers[0].toUtf8().constData(), nullptr);
    for (qsizetype i = 1; i < uris.turnServers.size(); ++i) {
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc, "add-turn-server", uris.turnServers[i].toUtf8().constData(),
                              &added);
    }
}

} // namespace gst
} // namespace orvo
