#include "gst_support.h"
#include "screen_send_peer.h"
#include "stream_renderer.h"
#include "webrtc_screen.h"

#include "support/async.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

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
            g_object_set(sink, "sync", FALSE, nullptr);
            return sink;
        }
    };

    std::optional<qint64> textureId() const override { return std::nullopt; }
    ViewBuilder viewBuilder() const override { return {}; }
    const ScreenBroadcast<QSize> &frameSizes() const override { return m_sizes; }
    void show(std::shared_ptr<ScreenMediaStream> stream) override { shown.append(stream->label()); }
    QCoro::Task<> dispose() override { co_return; }
    std::shared_ptr<ScreenVideoFeed> feed() const override { return m_feed; }

    QStringList shown;

private:
    ScreenBroadcast<QSize> m_sizes;
    std::shared_ptr<Feed> m_feed = std::make_shared<Feed>();
};

// The viewer's peer and a sending peer on 127.0.0.1, candidates handed across directly.
struct PeerPair {
    PeerPair()
    {
        ScreenSendOptions options;
        options.size = {320, 240};
        sender = ScreenSendPeer::create(options);
        peer = test::await(createWebRtcScreenPeer({}, renderer, {{QStringLiteral("127.0.0.1")}}));
        candidates = peer->localCandidates().listen(
            [this](const ScreenLocalCandidate &c) {
                sender->addRemoteCandidate(c.sdpMLineIndex, c.candidate);
            },
            [this] { ++closedStreams; });
        ice = peer->iceStates().listen([](const ScreenIceState &) {}, [this] { ++closedStreams; });
        control = peer->controlMessages().listen(
            [this](const QByteArray &text) { received.append(text); }, [this] { ++closedStreams; });
        QObject::connect(sender.get(), &ScreenSendPeer::localCandidate,
                         [this](int mline, const QString &candidate) {
                             auto adding = peer->addRemoteCandidate(candidate, std::nullopt, mline);
                             Q_UNUSED(adding);
                         });
        QObject::connect(sender.get(), &ScreenSendPeer::pointerMessage,
                         [this](const QByteArray &text) { pointer.append(text); });
        QObject::connect(sender.get(), &ScreenSendPeer::controlMessage,
                         [this](const QByteArray &text) { controlIn.append(text); });
    }
    ~PeerPair()
    {
        test::await(peer->close());
        sender.reset();
        peer.reset();
        EXPECT_TRUE(processEventsUntil(
            [] {
                gst::waitForTearDowns();
                return webRtcScreenLiveCounts() == WebRtcScreenLiveCounts{};
            },
            8000));
    }

    // The offer as the computer gives it, or with `edit` applied.
    void negotiate(const std::function<QString(QString)> &edit = {})
    {
        QString offer = test::await(sender->createOffer());
        if (edit)
            offer = edit(offer);
        const QString answer = test::await(peer->answerOffer(offer));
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
    int closedStreams = 0;
};

QCoro::Task<> takeOffer(ScreenSendPeer *sender, std::shared_ptr<std::optional<QString>> offer)
{
    auto creating = sender->createOffer();
    *offer = co_await creating;
}

TEST(ScreenSendPeer, AnOfferAskedAtOnceWaitsForThePipelineUnlessThePeerGoesFirst)
{
    enum class Then { kept, closed, dropped };
    for (const Then then : {Then::kept, Then::closed, Then::dropped}) {
        SCOPED_TRACE(int(then));
        ScreenSendOptions options;
        options.size = {320, 240};
        std::unique_ptr<ScreenSendPeer> sender = ScreenSendPeer::create(options);
        ASSERT_TRUE(sender);
        auto offer = std::make_shared<std::optional<QString>>();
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
        sender.reset();
        EXPECT_TRUE(processEventsUntil(
            [] {
                gst::waitForTearDowns();
                return webRtcScreenLiveCounts() == WebRtcScreenLiveCounts{};
            },
            8000));
    }
}

TEST(WebRtcScreenPeer, SendsOnlyOnOpenChannelsAndNeverAfterClose)
{
    PeerPair pair;
    EXPECT_FALSE(pair.peer->sendControl("early")) << "not open before the answer";
    pair.negotiate();
    ASSERT_TRUE(processEventsUntil([&] { return pair.peer->sendControl(R"({"t":"ping","c":1})"); },
                                   8000));
    // The pointer channel opens on its own, possibly after the control channel.
    EXPECT_TRUE(processEventsUntil(
        [&] { return pair.peer->sendPointer(R"({"t":"mv","n":1,"x":3,"y":4})"); }, 8000));
    ASSERT_TRUE(processEventsUntil(
        [&] { return !pair.controlIn.isEmpty() && !pair.pointer.isEmpty(); }, 5000));
    EXPECT_EQ(pair.controlIn.first(), QByteArray(R"({"t":"ping","c":1})"));
    EXPECT_EQ(pair.pointer.first(), QByteArray(R"({"t":"mv","n":1,"x":3,"y":4})"));

    ASSERT_TRUE(pair.sender->sendControl(R"({"t":"status","control":true})"));
    ASSERT_TRUE(processEventsUntil([&] { return !pair.received.isEmpty(); }, 5000));
    EXPECT_EQ(pair.received.first(), QByteArray(R"({"t":"status","control":true})"));

    test::await(pair.peer->close());
    EXPECT_EQ(pair.closedStreams, 3);
    EXPECT_FALSE(pair.peer->sendControl("late"));
    EXPECT_FALSE(pair.peer->sendPointer("late"));
}

TEST(WebRtcScreenPeer, AVideoTrackWithoutAStreamIsShownAsOrvoScreen)
{
    PeerPair pair;
    pair.negotiate([](QString offer) {
        static const QRegularExpression msid(QStringLiteral("^a=(msid|ssrc:\\d+ msid):.*\\r?\\n"),
                                             QRegularExpression::MultilineOption);
        return offer.remove(msid);
    });
    ASSERT_TRUE(processEventsUntil([&] { return !pair.renderer->shown.isEmpty(); }, 8000));
    EXPECT_EQ(pair.renderer->shown, QStringList(QStringLiteral("orvo-screen")));
}

TEST(WebRtcScreenPeer, ALateTrackAfterCloseNeverReachesTheRenderer)
{
    PeerPair pair;
    pair.negotiate();
    test::await(pair.peer->close());
    processEventsUntil([] { return false; }, 1500);
    EXPECT_TRUE(pair.renderer->shown.isEmpty());
}

} // namespace
} // namespace orvo
