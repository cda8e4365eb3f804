#include "gst_support.h"
#include "screen_send_peer.h"
#include "stream_renderer.h"
#include "webrtc_screen.h"

#include "support/async.h"

#include <gtest/gtest.h>

#include <gst/video/video.h>

#include <QImage>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>

namespace orvo {
namespace {

using test::processEventsUntil;

// A stream renderer that takes the decoded video into a fakesink and records what is shown.
class RecordingRenderer final : public StreamScreenRenderer {
public:
    class Feed final : public ScreenVideoFeed {
    public:
        GstElement *makeSink(std::uint64_t) override
        {
            GstElement *sink = gst::makeElement("fakesink");
            // Buffers are dropped as they arrive instead of being held back until their
            // presentation time.
            g_object_set(sink, "sync", FALSE, nullptr);
            return sink;
        }
    };

    // With neither a texture nor a view builder there is nothing to draw; the peer uses such a
    // renderer through its feed and show().
    std::optional<qint64> textureId() const override { return std::nullopt; }
    ViewBuilder viewBuilder() const override { return {}; }
    const ScreenBroadcast<QSize> &frameSizes() const override { return m_sizes; }
    // Only the label is kept, so the recorder does not prolong the stream's life.
    void show(std::shared_ptr<ScreenMediaStream> stream) override { shown.append(stream->label()); }
    QCoro::Task<> dispose() override { co_return; }
    std::shared_ptr<ScreenVideoFeed> feed() const override { return m_feed; }

    QStringList shown;

private:
    ScreenBroadcast<QSize> m_sizes;
    std::shared_ptr<Feed> m_feed = std::make_shared<Feed>();
};

// Closes the viewer's peer, ends both sides and waits until no pipeline or peer of theirs lives.
void closeAndTearDown(std::shared_ptr<ScreenPeer> &peer, std::unique_ptr<ScreenSendPeer> &sender)
{
    // The close is awaited while both peers still exist; only then are they released.
    test::await(peer->close());
    // The parameters are references to the caller's own pointers, so these resets give up the
    // caller's ownership. A reference held elsewhere would keep the counts from falling.
    sender.reset();
    peer.reset();
    EXPECT_TRUE(processEventsUntil(
        [] {
            // Tear-downs under way are finished before counting, and events run between tries for
            // whatever goes on a later turn.
            gst::waitForTearDowns();
            return webRtcScreenLiveCounts() == WebRtcScreenLiveCounts{};
        },
        8000));
}

// The viewer's peer and a sending peer on 127.0.0.1, candidates handed across directly.
struct PeerPair {
    PeerPair()
    {
        ScreenSendOptions options;
        options.size = {320, 240};
        sender = ScreenSendPeer::create(options);
        peer = test::await(createWebRtcScreenPeer({}, renderer, {{QStringLiteral("127.0.0.1")}}));
        // The listeners here and the connections below capture this, so a pair has to stay where
        // it was built.
        candidates = peer->localCandidates().listen(
            [this](const ScreenLocalCandidate &c) {
                sender->addRemoteCandidate(c.sdpMLineIndex, c.candidate);
            },
            [this] { ++closedStreams; });
        // The states themselves are ignored; the subscription is there to count the end of the
        // stream in closedStreams.
        ice = peer->iceStates().listen([](const ScreenIceState &) {}, [this] { ++closedStreams; });
        control = peer->controlMessages().listen(
            [this](const QByteArray &text) { received.append(text); }, [this] { ++closedStreams; });
        QObject::connect(sender.get(), &ScreenSendPeer::localCandidate,
                         [this](int mline, const QString &candidate) {
                             // The handler is a plain callback and cannot wait for the task, so
                             // the result is named and left unused.
                             auto adding = peer->addRemoteCandidate(candidate, std::nullopt, mline);
                             Q_UNUSED(adding);
                         });
        QObject::connect(sender.get(), &ScreenSendPeer::pointerMessage,
                         [this](const QByteArray &text) { pointer.append(text); });
        QObject::connect(sender.get(), &ScreenSendPeer::controlMessage,
                         [this](const QByteArray &text) { controlIn.append(text); });
    }
    // Runs even when a failed ASSERT leaves a test early, so the peers are taken down in that case
    // too.
    ~PeerPair() { closeAndTearDown(peer, sender); }

    // The offer as the computer gives it, or with `edit` applied.
    void negotiate(const std::function<QString(QString)> &edit = {})
    {
        // The order is fixed: the answer is made from the offer, and the sender can take it only
        // after making that offer.
        QString offer = test::await(sender->createOffer());
        if (edit)
            offer = edit(offer);
        const QString answer = test::await(peer->answerOffer(offer));
        // A failed ASSERT here returns from negotiate() only; the calling test carries on and
        // fails at its own next wait.
        ASSERT_TRUE(test::await(sender->setAnswer(answer)));
    }

    std::shared_ptr<RecordingRenderer> renderer = std::make_shared<RecordingRenderer>();
    std::unique_ptr<ScreenSendPeer> sender;
    std::shared_ptr<ScreenPeer> peer;
    ScreenSubscription candidates;
    ScreenSubscription ice;
    ScreenSubscription control;
    QList<QByteArray> received;
    QList<QByteArray> pointer;
    QList<QByteArray> controlIn;
    // Raised once by each of the three subscriptions when its stream ends, so a full close gives
    // 3.
    int closedStreams = 0;
};

// The sender is used only to start the request, because the test may destroy it during the wait.
// The shared slot keeps a place for the result however long that takes.
QCoro::Task<> takeOffer(ScreenSendPeer *sender, std::shared_ptr<std::optional<QString>> offer)
{
    auto creating = sender->createOffer();
    *offer = co_await creating;
}

TEST(ScreenSendPeer, AnOfferAskedAtOnceWaitsForThePipelineUnlessThePeerGoesFirst)
{
    enum class Then { kept, closed, dropped };
    // A kept peer gives a real offer; a closed or destroyed one must still complete the request,
    // with an empty text, instead of leaving the caller waiting forever.
    for (const Then then : {Then::kept, Then::closed, Then::dropped}) {
        SCOPED_TRACE(int(then));
        ScreenSendOptions options;
        options.size = {320, 240};
        std::unique_ptr<ScreenSendPeer> sender = ScreenSendPeer::create(options);
        ASSERT_TRUE(sender);
        auto offer = std::make_shared<std::optional<QString>>();
        // The coroutine runs up to its first wait before this returns, so the offer has already
        // been asked for when the peer is closed or dropped below.
        QCoro::Task<> asking = takeOffer(sender.get(), offer);
        if (then == Then::closed)
            sender->close();
        else if (then == Then::dropped)
            sender.reset();
        ASSERT_TRUE(processEventsUntil([&] { return offer->has_value(); }, 8000));
        if (then == Then::kept)
            EXPECT_TRUE((*offer)->contains(QStringLiteral("m=video"))) << (*offer)->toStdString();
        else
            EXPECT_TRUE((*offer)->isEmpty());
        // Does nothing if the peer was dropped above; in the other two cases it has to go before
        // the counts can fall.
        sender.reset();
        EXPECT_TRUE(processEventsUntil(
            [] {
                gst::waitForTearDowns();
                return webRtcScreenLiveCounts() == WebRtcScreenLiveCounts{};
            },
            8000));
    }
}

// Counts the decoded frames by the colour at a point: red or green pictures only.
class ColourCountingRenderer final : public StreamScreenRenderer {
public:
    // Atomic because the pictures are counted on a GStreamer streaming thread while the test reads
    // the totals on its own.
    struct Counts {
        std::atomic<int> red{0};
        std::atomic<int> green{0};
    };

    class Feed final : public ScreenVideoFeed {
    public:
        explicit Feed(std::shared_ptr<Counts> counts) : m_counts(std::move(counts)) {}
        GstElement *makeSink(std::uint64_t) override
        {
            GstElement *sink = gst::makeElement("fakesink");
            // A fakesink emits handoff only with signal-handoffs on, which is not its default.
            g_object_set(sink, "sync", FALSE, "signal-handoffs", TRUE, nullptr);
            // The sink may go after this feed: it holds the counts itself.
            g_signal_connect_data(sink, "handoff", G_CALLBACK(onFrame),
                                  new std::shared_ptr<Counts>(m_counts), releaseCounts,
                                  GConnectFlags(0));
            return sink;
        }

    private:
        // Called on the streaming thread for each buffer. A picture in a format other than I420,
        // or one that cannot be mapped, is counted under neither colour.
        static void onFrame(GstElement *, GstBuffer *buffer, GstPad *pad, gpointer data)
        {
            Counts *counts = static_cast<std::shared_ptr<Counts> *>(data)->get();
            // Returns a reference of our own, or null if nothing has been negotiated; it is
            // released at the end, whether or not the picture was counted.
            GstCaps *caps = gst_pad_get_current_caps(pad);
            GstVideoInfo info;
            GstVideoFrame frame;
            // The order matters: the info is filled in before its format is read and the frame is
            // mapped with it, and only a mapped frame reaches the unmap.
            if (caps && gst_video_info_from_caps(&info, caps) &&
                GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_I420 &&
                gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
                // Red has much red-difference chroma, green little.
                const int x = GST_VIDEO_FRAME_COMP_WIDTH(&frame, 2) / 2;
                const int y = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, 2) / 2;
                const auto *v = static_cast<const guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 2));
                // Plane 2 of I420 is V at half the width and height: for 320 x 240 it is 160 x
                // 120, and the sample is column 80 of row 60. Rows are a stride apart, which can
                // be more than the width.
                const int chroma = v[y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 2) + x];
                // In video range pure red gives about 240 and pure green about 30, so 192 parts
                // them clearly. Neutral chroma, 128, would count as green.
                ++(chroma > 192 ? counts->red : counts->green);
                gst_video_frame_unmap(&frame);
            }
            if (caps)
                gst_caps_unref(caps);
        }
        // GObject calls this when the handler's closure is released, so the heap-held pointer
        // lasts as long as the sink can still emit handoff.
        static void releaseCounts(gpointer data, GClosure *)
        {
            delete static_cast<std::shared_ptr<Counts> *>(data);
        }
        std::shared_ptr<Counts> m_counts;
    };

    std::optional<qint64> textureId() const override { return std::nullopt; }
    ViewBuilder viewBuilder() const override { return {}; }
    const ScreenBroadcast<QSize> &frameSizes() const override { return m_sizes; }
    void show(std::shared_ptr<ScreenMediaStream>) override {}
    QCoro::Task<> dispose() override { co_return; }
    std::shared_ptr<ScreenVideoFeed> feed() const override { return m_feed; }

    std::shared_ptr<Counts> counts = std::make_shared<Counts>();

private:
    ScreenBroadcast<QSize> m_sizes;
    // Members are initialised in the order they are declared, so counts has to stay above this
    // line or the feed would copy a pointer not yet built.
    std::shared_ptr<Feed> m_feed = std::make_shared<Feed>(counts);
};

// A drawn screen whose viewer connects a second after the offer: the pictures pushed while
// nothing could be sent are not all encoded and sent once it connects; the viewer gets the
// screen as it is, after at most the few frames that were already on their way.
TEST(ScreenSendPeer, AViewerThatConnectsLateGetsTheScreenAsItIsNotABacklog)
{
    ScreenSendOptions options;
    options.size = {320, 240};
    options.pushedFrames = true;
    std::unique_ptr<ScreenSendPeer> sender = ScreenSendPeer::create(options);
    ASSERT_TRUE(sender);
    auto renderer = std::make_shared<ColourCountingRenderer>();
    std::shared_ptr<ScreenPeer> peer =
        test::await(createWebRtcScreenPeer({}, renderer, {{QStringLiteral("127.0.0.1")}}));
    QObject::connect(sender.get(), &ScreenSendPeer::localCandidate,
                     [&](int mline, const QString &candidate) {
                         auto adding = peer->addRemoteCandidate(candidate, std::nullopt, mline);
                         Q_UNUSED(adding);
                     });
    ScreenSubscription candidates = peer->localCandidates().listen(
        [&](const ScreenLocalCandidate &c) {
            sender->addRemoteCandidate(c.sdpMLineIndex, c.candidate);
        },
        [] {});
    QImage picture(options.size, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QTimer drawing;
    // Whole milliseconds: at 30 frames a second, 1000 / 30 gives 33.
    drawing.setInterval(1000 / options.framesPerSecond);
    // The picture is captured by reference, so assigning a new one below changes what the running
    // timer pushes next.
    QObject::connect(&drawing, &QTimer::timeout, [&] { sender->pushFrame(picture); });
    const QString offer = test::await(sender->createOffer());
    ASSERT_FALSE(offer.isEmpty());
    drawing.start();
    // A second of the old screen: about thirty pictures that nobody can be sent yet.
    processEventsUntil([] { return false; }, 1000);
    // A fresh image is assigned rather than the old one repainted, which leaves any red picture
    // still held by the sender as it was.
    picture = QImage(options.size, QImage::Format_RGB32);
    picture.fill(Qt::green);
    const QString answer = test::await(peer->answerOffer(offer));
    ASSERT_TRUE(test::await(sender->setAnswer(answer)));
    // Frames arrive in order, so by the tenth green picture the red ones sent ahead of them have
    // been counted and the total below is final.
    ASSERT_TRUE(processEventsUntil([&] { return renderer->counts->green >= 10; }, 10000));
    // The old screen's frames on their way: the few the sending pipeline holds, not a backlog
    // of about thirty.
    EXPECT_LE(renderer->counts->red, 6);

    // The timer's handler uses the sender, which the tear-down resets to null, so the timer has to
    // stop first.
    drawing.stop();
    closeAndTearDown(peer, sender);
}

TEST(WebRtcScreenPeer, SendsOnlyOnOpenChannelsAndNeverAfterClose)
{
    PeerPair pair;
    EXPECT_FALSE(pair.peer->sendControl("early")) << "not open before the answer";
    pair.negotiate();
    // The condition itself sends, and polling stops at its first success, so exactly one ping goes
    // out once the channel is open.
    ASSERT_TRUE(processEventsUntil([&] { return pair.peer->sendControl(R"({"t":"ping","c":1})"); },
                                   8000));
    // The pointer channel opens on its own, possibly after the control channel.
    EXPECT_TRUE(processEventsUntil(
        [&] { return pair.peer->sendPointer(R"({"t":"mv","n":1,"x":3,"y":4})"); }, 8000));
    // A successful send only means the message was taken; its arrival on the other side needs
    // further event turns, on each channel separately.
    ASSERT_TRUE(processEventsUntil(
        [&] { return !pair.controlIn.isEmpty() && !pair.pointer.isEmpty(); }, 5000));
    EXPECT_EQ(pair.controlIn.first(), QByteArray(R"({"t":"ping","c":1})"));
    EXPECT_EQ(pair.pointer.first(), QByteArray(R"({"t":"mv","n":1,"x":3,"y":4})"));

    ASSERT_TRUE(pair.sender->sendControl(R"({"t":"status","control":true})"));
    ASSERT_TRUE(processEventsUntil([&] { return !pair.received.isEmpty(); }, 5000));
    EXPECT_EQ(pair.received.first(), QByteArray(R"({"t":"status","control":true})"));

    // The pair's destructor closes the peer once more, so close() has to accept being called
    // twice.
    test::await(pair.peer->close());
    // The candidate, ICE state and control message streams have each ended exactly once.
    EXPECT_EQ(pair.closedStreams, 3);
    EXPECT_FALSE(pair.peer->sendControl("late"));
    EXPECT_FALSE(pair.peer->sendPointer("late"));
}

TEST(WebRtcScreenPeer, AVideoTrackWithoutAStreamIsShownAsOrvoScreen)
{
    PeerPair pair;
    pair.negotiate([](QString offer) {
        // Matches whole lines such as "a=msid:s t" and "a=ssrc:12 msid:s t", line end included, so
        // no blank line is left in the offer. MultilineOption lets ^ match at every line instead
        // of only at the start of the text.
        static const QRegularExpression msid(QStringLiteral("^a=(msid|ssrc:\\d+ msid):.*\\r?\\n"),
                                             QRegularExpression::MultilineOption);
        return offer.remove(msid);
    });
    // With the stream ids gone from the offer, the label must come from the viewer's side.
    ASSERT_TRUE(processEventsUntil([&] { return !pair.renderer->shown.isEmpty(); }, 8000));
    EXPECT_EQ(pair.renderer->shown, QStringList(QStringLiteral("orvo-screen")));
}

TEST(WebRtcScreenPeer, ALateTrackAfterCloseNeverReachesTheRenderer)
{
    PeerPair pair;
    pair.negotiate();
    // The close follows the answer directly, so the video track may still turn up while the events
    // below run.
    test::await(pair.peer->close());
    // That something does not happen cannot be waited for, so a fixed second and a half has to do.
    processEventsUntil([] { return false; }, 1500);
    EXPECT_TRUE(pair.renderer->shown.isEmpty());
}

} // namespace
} // namespace orvo
