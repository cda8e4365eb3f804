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
            << gst::liveCounts().elements << " (" << gst::liveElementNames() << "), data channels "
            << gst::liveCounts().channels;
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
    // The call's pipeline keeps none of the messages its elements post as they play.
    EXPECT_EQ(gst::pipelinesHoldingMessages(), 0);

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

} // namespace
} // namespace orvo
