#include "gst_support.h"
#include "voice_room.h"
#include "webrtc_audio_peer.h"

#include "core/clock.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/voice/voice_call_client.h"

#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/fake_voice_room.h"
#include "support/voice_room/voice_room_stand_in.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace orvo {
namespace {

using Kind = livekit::SignalRequest::MessageCase;
using test::FakeControlPlane;
using test::RecordedRequest;

const QString kMediaToken = QStringLiteral("tok-SECRET-1");

QCoro::Task<> settleInto(QCoro::Task<> task, std::shared_ptr<std::optional<bool>> succeeded)
{
    try {
        co_await std::move(task);
        *succeeded = true;
    } catch (const ControlPlaneException &error) {
        ADD_FAILURE() << error.message().toStdString();
        *succeeded = false;
    } catch (const std::exception &error) {
        ADD_FAILURE() << error.what();
        *succeeded = false;
    }
}

// True when the task succeeded within `timeoutMs`.
bool succeeds(QCoro::Task<> task, int timeoutMs = 15000)
{
    auto succeeded = std::make_shared<std::optional<bool>>();
    settleInto(std::move(task), succeeded);
    test::processEventsUntil([&] { return succeeded->has_value(); }, timeoutMs);
    return succeeded->value_or(false);
}

struct Heard {
    std::atomic<int> buffers{0};
    std::atomic<double> peak{0.0};
};

// A call over loopback with real media: a test tone as the microphone, a sink that counts what
// the agent's voice brings; the stand-in room answers with its own webrtcbin.
class VoiceRoomMedia : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ensureVoiceMediaStack())
            GTEST_SKIP() << "the GStreamer elements of the voice room are missing";
        stand.withMedia = true;
    }
    void TearDown() override
    {
        if (!ensureVoiceMediaStack())
            return;
        // Every pipeline and its elements go once the calls are closed.
        gst::waitForTearDowns();
        EXPECT_TRUE(test::processEventsUntil(
            [] {
                gst::waitForTearDowns();
                return gst::liveCounts() == gst::LiveCounts{};
            },
            10000))
            << "pipelines " << gst::liveCounts().pipelines << ", elements "
            << gst::liveCounts().elements;
    }

    std::unique_ptr<LiveKitVoiceCallClient>
    client(QList<VoiceRelayServer> relays = {},
           QString source = QStringLiteral("audiotestsrc is-live=true wave=sine freq=330"),
           QString sink = QStringLiteral("fakesink sync=false"))
    {
        LiveKitVoiceRoomConfig config;
        config.devices.source = source;
        config.devices.sink = sink;
        config.devices.heard = [heard = heard](int, double peak) {
            ++heard->buffers;
            double seen = heard->peak.load();
            while (peak > seen && !heard->peak.compare_exchange_weak(seen, peak)) {
            }
        };
        const VoiceMediaRoomFactory real = liveKitVoiceRoomFactory(config);
        const QString url = QStringLiteral("wss://127.0.0.1:%1/voice-media").arg(server.port());
        return createLiveKitVoiceCallClient(
            test::voiceGrantAt(url, relays),
            {server.baseUrl(), QString::fromUtf8(server.caPem())},
            {[this, real](VoiceRoomOptions options) {
                 auto room = real(std::move(options));
                 rooms.append(room);
                 return room;
             },
             &Clock::system()});
    }

    FakeControlPlane server;
    test::VoiceRoomStandIn stand{server, kMediaToken};
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
    QList<std::shared_ptr<VoiceMediaRoom>> rooms;
};

TEST_F(VoiceRoomMedia, TheAgentsVoiceAndTheMicrophoneCrossTheLoopback)
{
    auto call = client();
    ASSERT_TRUE(succeeds(call->connect()));
    EXPECT_TRUE(call->isConnected());
    // The agent's tone reaches the client's sink, well above silence.
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return heard->buffers.load() > 10 && heard->peak.load() > 0.1; }, 15000))
        << "buffers " << heard->buffers.load() << ", peak " << heard->peak.load();
    // The client's test tone reaches the room.
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return stand.receivedBuffers() > 10 && stand.receivedPeak() > 0.1; }, 15000))
        << "buffers " << stand.receivedBuffers() << ", peak " << stand.receivedPeak();

    EXPECT_TRUE(succeeds(call->end(), 4000));
    EXPECT_TRUE(succeeds(call->close(), 4000));
    EXPECT_EQ(stand.requestsOf(Kind::kLeave).size(), 1);
    rooms.clear();
    call.reset();
}

TEST_F(VoiceRoomMedia, ThePeerConnectionsUseExactlyTheGrantsRelayServers)
{
    stand.joinIceServers = {{QStringLiteral("stun:stun.room.example:3478")}};
    struct Case {
        const char *name;
        QList<VoiceRelayServer> relays;
        QStringList expected;
    };
    VoiceRelayServer relay;
    relay.urls = {QStringLiteral("turn:127.0.0.1:3478?transport=udp")};
    relay.username = QStringLiteral("user");
    relay.credential = QStringLiteral("pass");
    const Case cases[] = {
        {"the room server's", {}, {QStringLiteral("stun://stun.room.example:3478")}},
        {"the grant's", {relay}, {QStringLiteral("turn://user:pass@127.0.0.1:3478?transport=udp")}},
    };
    for (const Case &c : cases) {
        auto call = client(c.relays);
        ASSERT_TRUE(succeeds(call->connect())) << c.name;
        EXPECT_EQ(voiceRoomIceServerUris(*rooms.last()), c.expected) << c.name;
        // Hanging up while webrtcbin still links the data channels to SCTP trips a race of
        // its own that keeps two elements alive; the teardown check is for our side.
        EXPECT_TRUE(test::processEventsUntil(
            [&] { return voiceRoomDataChannelsOpen(*rooms.last()); }, 10000))
            << c.name;
        EXPECT_TRUE(succeeds(call->end(), 4000)) << c.name;
        EXPECT_TRUE(succeeds(call->close(), 4000)) << c.name;
    }
    rooms.clear();
}

// The connect's outcome: none when it succeeded, else what the client failed with.
QCoro::Task<> connectInto(QCoro::Task<> task, std::shared_ptr<std::optional<QString>> outcome)
{
    try {
        co_await std::move(task);
        *outcome = QString();
    } catch (const VoiceAudioDeviceException &) {
        *outcome = QStringLiteral("no audio device");
    } catch (const VoiceMicrophoneAccessException &) {
        *outcome = QStringLiteral("microphone refused");
    } catch (const ControlPlaneException &error) {
        *outcome = error.message();
    }
}

TEST_F(VoiceRoomMedia, AMissingOrFailingDeviceFailsTheConnectAndSaysWhich)
{
    struct Case {
        const char *name;
        QString source;
        QString sink;
        QString outcome;
    };
    const QString tone = QStringLiteral("audiotestsrc is-live=true wave=sine freq=330");
    const QString silentSink = QStringLiteral("fakesink sync=false");
    const QString couldNotConnect =
        QStringLiteral("Orvo could not connect this voice session. Try again.");
    // Without a sound server autoaudiosink and autoaudiosrc hold stand-ins of these names.
    const Case cases[] = {
        {"no speaker", tone, QStringLiteral("fakesink name=fake-audio-sink"),
         QStringLiteral("no audio device")},
        {"no microphone", QStringLiteral("audiotestsrc is-live=true name=fake-auto-audio-src"),
         silentSink, QStringLiteral("no audio device")},
        {"a capture that cannot open",
         QStringLiteral("filesrc location=/nonexistent/microphone ! wavparse"), silentSink,
         couldNotConnect},
        {"a capture that fails once running",
         QStringLiteral("audiotestsrc is-live=true ! identity error-after=1"), silentSink,
         couldNotConnect},
    };
    for (const Case &c : cases) {
        auto call = client({}, c.source, c.sink);
        auto outcome = std::make_shared<std::optional<QString>>();
        connectInto(call->connect(), outcome);
        ASSERT_TRUE(test::processEventsUntil([&] { return outcome->has_value(); }, 15000))
            << c.name;
        EXPECT_EQ(**outcome, c.outcome) << c.name;
        EXPECT_FALSE(call->isConnected()) << c.name;
        EXPECT_TRUE(succeeds(call->close(), 4000)) << c.name;
        call.reset();
    }
    rooms.clear();
}

TEST_F(VoiceRoomMedia, AnErrorOfTheMediaMidCallEndsTheCallWithTheRoomsSentence)
{
    // The capture fails a couple of seconds into the call, after it opened.
    auto call = client(
        {}, QStringLiteral("audiotestsrc is-live=true wave=sine freq=330 ! identity error-after=100"));
    ASSERT_TRUE(succeeds(call->connect()));
    ASSERT_TRUE(test::processEventsUntil([&] { return call->isTerminal(); }, 15000));
    EXPECT_FALSE(call->isConnected());
    EXPECT_EQ(rooms.last()->connectionState(), VoiceRoomConnectionState::disconnected);
    ASSERT_TRUE(rooms.last()->lastFailure());
    EXPECT_EQ(rooms.last()->lastFailure()->message(),
              QStringLiteral("The voice room's audio stopped working."));
    EXPECT_TRUE(succeeds(call->close(), 4000));
    stand.forgetParticipant();
    call.reset();
    rooms.clear();
}

TEST(GstBusWatch, DropsEveryMessageAndHandsOnEachError)
{
    if (!ensureVoiceMediaStack())
        GTEST_SKIP() << "the GStreamer elements are missing";
    GstElement *pipeline = gst_parse_launch(
        "audiotestsrc is-live=true ! identity error-after=5 ! fakesink sync=false", nullptr);
    ASSERT_TRUE(pipeline);
    // Every message holds its source: one kept by mistake keeps the pipeline alive.
    bool finalised = false;
    g_object_weak_ref(
        G_OBJECT(pipeline), [](gpointer data, GObject *) { *static_cast<bool *>(data) = true; },
        &finalised);
    std::atomic<int> errors{0};
    std::mutex wordsLock;
    QString words;
    gst::watchBus(pipeline, [&](GstMessage *error) {
        const std::lock_guard lock(wordsLock);
        if (errors++ == 0)
            words = gst::errorWords(error, QString());
    });
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // The identity's failure, then the source's as its stream stops.
    EXPECT_TRUE(test::processEventsUntil([&] { return errors.load() == 2; }, 10000));
    gst_element_set_state(pipeline, GST_STATE_NULL);
    // State changes, stream start, latency and the errors were all posted; none stayed.
    GstBus *bus = gst_element_get_bus(pipeline);
    EXPECT_FALSE(gst_bus_have_pending(bus));
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    EXPECT_TRUE(finalised);
    EXPECT_EQ(errors.load(), 2);
    const std::lock_guard lock(wordsLock);
    EXPECT_EQ(words, QStringLiteral("Failed after iterations as requested."));
}

} // namespace
} // namespace orvo
