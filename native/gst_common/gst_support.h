#pragma once

// What the media pieces on webrtcbin (the remote screen, the voice room) share of GStreamer:
// start-up, promises awaited from the UI thread, hand-offs to the UI thread, pipelines torn down
// on a worker, counts of what is alive, and the ICE rules.

#include <QCoro/QCoroTask>

#include "core/completion.h"
#include "webrtc_rules.h"

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <optional>
#include <span>

namespace orvo::gst {

struct UnrefObject {
    void operator()(gpointer object) const
    {
        if (object)
            gst_object_unref(object);
    }
};
using ElementPtr = std::unique_ptr<GstElement, UnrefObject>;

struct FreeStructure {
    void operator()(GstStructure *structure) const
    {
        if (structure)
            gst_structure_free(structure);
    }
};
using StructurePtr = std::unique_ptr<GstStructure, FreeStructure>;

// Initialises GStreamer once (repeats are harmless) and checks that every factory exists. False,
// with a log line naming `what` and each missing element, otherwise.
bool startStack(std::span<const char *const> requiredFactories, const char *what);

// What of the media pipelines is still alive, for tests and benchmarks that check nothing is left.
struct LiveCounts {
    int pipelines = 0;
    int elements = 0;
    int channels = 0; // data channels
    bool operator==(const LiveCounts &other) const = default;
};
LiveCounts liveCounts();
// Counts a data channel we made until it is finalised.
void countDataChannel(GstWebRTCDataChannel *channel);
// The factory and name of each live counted element, comma-separated, for a failed check's message.
std::string liveElementNames();
// How many live counted pipelines have a message waiting on their bus: none should.
int pipelinesHoldingMessages();

// Runs `call` on the UI thread as a queued call; from the UI thread too, it runs later.
void postToUi(std::function<void()> call);

// Runs `work` on the media set-up worker (one of a small pool of its own).
void startOnWorker(std::function<void()> work);

// Runs `work` on the media set-up worker and completes on the UI thread with what it made: making
// elements loads their plug-ins from disk, and starting a pipeline starts its threads, both too
// slow for a turn of the UI thread. A result that is never taken (the program ends first) is
// destroyed with the hand-off, so it must let go of what it holds in its destructor.
template <typename T> QCoro::Task<T> onWorker(std::function<T()> work)
{
    Completion<std::shared_ptr<T>> done;
    // The worker keeps no copy of the completion: its signal object is the UI thread's.
    startOnWorker([work = std::move(work), done = done]() mutable {
        auto made = std::make_shared<T>(work());
        postToUi([done = std::move(done), made = std::move(made)] { done.complete(made); });
    });
    auto waiting = done.wait();
    std::shared_ptr<T> made = co_await waiting;
    co_return std::move(*made);
}

// Made from a factory that must exist; nullptr (with a log line naming it) when it does not.
GstElement *makeElement(const char *factory, const char *name = nullptr);

// A pipeline's bus handler that drops every message. Nobody reads a pipeline's bus, and a message
// left there waits until the pipeline goes: over a long call or stream every state change, latency
// and quality report would pile up.
GstBusSyncReply dropBusMessage(GstBus *bus, GstMessage *message, gpointer);

// A pipeline whose elements count in liveCounts until they are finalised. Its bus drops every
// message (dropBusMessage); a caller that watches it sets a sync handler of its own that ends by
// dropping them too.
GstElement *makeCountedPipeline(const char *name);

// Steps the pipeline to NULL and drops it on a worker thread, so the UI thread never waits for
// streaming threads to stop.
void tearDownOnWorker(GstElement *pipeline);
// Waits (in tests and benchmarks) until every set-up and teardown on the workers has finished.
void waitForTearDowns();

// The promise's reply once webrtcbin answers it, awaited without blocking the UI thread; a copy
// the caller owns, or nullptr when the promise was interrupted, expired or let go of unanswered.
QCoro::Task<StructurePtr> awaitPromise(std::function<void(GstPromise *)> start);

// Gathers ICE candidates on these addresses only (none: every address of the machine).
void restrictLocalAddresses(GstElement *webrtc, const QStringList &addresses);

// The description of an SDP text, or null when it does not parse.
GstWebRTCSessionDescription *sessionDescription(GstWebRTCSDPType type, const QString &sdp);

// Gives a fresh webrtcbin these servers (the first STUN server, every TURN server).
void applyIceServers(GstElement *webrtc, const IceUris &uris);

} // namespace orvo::gst
