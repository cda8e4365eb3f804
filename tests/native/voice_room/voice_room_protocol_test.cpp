#include "voice_room.h"

#include "core/clock.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/voice/voice_call_client.h"

#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/fake_voice_room.h"
#include "support/log_capture.h"
#include "support/voice_room/voice_room_stand_in.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

namespace orvo {
namespace {

using Kind = livekit::SignalRequest::MessageCase;
using test::FakeControlPlane;
using test::RecordedRequest;

const QString kToken = QStringLiteral("tok-SECRET-1");
const QString kCouldNotConnect =
    QStringLiteral("Orvo could not connect this voice session. Try again.");

// Runs the task on the event loop; the failure's sentence (or "microphone refused"), none when
// it succeeded, "unfinished" when it did not finish within `timeoutMs`.
struct Outcome {
    bool finished = false;
    std::optional<QString> failure;
};

QCoro::Task<> runInto(QCoro::Task<> task, std::shared_ptr<Outcome> outcome)
{
    try {
        co_await std::move(task);
    } catch (const ControlPlaneException &error) {
        outcome->failure = error.message();
    } catch (const VoiceMicrophoneAccessException &) {
        outcome->failure = QStringLiteral("microphone refused");
    } catch (const VoiceRoomFailure &error) {
        outcome->failure = error.message();
    }
    outcome->finished = true;
}

Outcome run(QCoro::Task<> task, int timeoutMs = 8000)
{
    auto outcome = std::make_shared<Outcome>();
    runInto(std::move(task), outcome);
    test::processEventsUntil([&] { return outcome->finished; }, timeoutMs);
    return *outcome;
}

QString queryItem(const RecordedRequest &upgrade, const char *key)
{
    return QUrlQuery(QString::fromLatin1(upgrade.query))
        .queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

class VoiceRoomProtocol : public ::testing::Test {
protected:
    QString mediaUrl() const
    {
        return QStringLiteral("wss://127.0.0.1:%1/voice-media").arg(server.port());
    }
    ControlPlaneSettings settings(bool trusted = true) const
    {
        return {server.baseUrl(), trusted ? QString::fromUtf8(server.caPem()) : QString()};
    }
    VoiceCallClientEnvironment environment()
    {
        LiveKitVoiceRoomConfig config;
        config.media = &createCannedRoomMedia;
        config.clock = &clock;
        const VoiceMediaRoomFactory real = liveKitVoiceRoomFactory(config);
        return {[this, real](VoiceRoomOptions options) {
                    auto room = real(std::move(options));
                    rooms.append(room);
                    return room;
                },
                &clock};
    }
    std::unique_ptr<LiveKitVoiceCallClient> client(bool trusted = true,
                                                   QList<VoiceRelayServer> relays = {})
    {
        return createLiveKitVoiceCallClient(test::voiceGrantAt(mediaUrl(), relays),
                                            settings(trusted), environment());
    }
    std::unique_ptr<LiveKitVoiceCallClient> connected()
    {
        auto made = client();
        const Outcome outcome = run(made->connect());
        EXPECT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.failure, std::nullopt);
        return made;
    }
    VoiceMediaRoom &room() { return *rooms.last(); }
    // A call on another server of the case's own.
    std::unique_ptr<LiveKitVoiceCallClient> clientOn(FakeControlPlane &other, bool trusted = true)
    {
        const QString url = QStringLiteral("wss://127.0.0.1:%1/voice-media").arg(other.port());
        const ControlPlaneSettings otherSettings{
            other.baseUrl(), trusted ? QString::fromUtf8(other.caPem()) : QString()};
        return createLiveKitVoiceCallClient(test::voiceGrantAt(url), otherSettings, environment());
    }

    FakeControlPlane server;
    test::VoiceRoomStandIn stand{server, kToken};
    ManualClock clock;
    QList<std::shared_ptr<VoiceMediaRoom>> rooms;
};

TEST_F(VoiceRoomProtocol, JoinsWithTheGrantsTokenAndPublishesTheMicrophoneOnce)
{
    const test::LogCapture log;
    auto call = client();
    QList<VoiceRoomConnectionState> states;
    QObject::connect(call.get(), &VoiceCallClient::changed, [&] {
        if (states.isEmpty() || states.last() != room().connectionState())
            states.append(room().connectionState());
    });
    const Outcome outcome = run(call->connect());
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.failure, std::nullopt);
    EXPECT_TRUE(call->isConnected());

    ASSERT_EQ(stand.upgrades().size(), 1);
    const RecordedRequest upgrade = stand.upgrades()[0];
    EXPECT_EQ(upgrade.path, "/voice-media/rtc");
    EXPECT_EQ(queryItem(upgrade, "access_token"), kToken);
    EXPECT_EQ(queryItem(upgrade, "protocol"), QStringLiteral("16"));
    EXPECT_EQ(queryItem(upgrade, "auto_subscribe"), QStringLiteral("1"));
    EXPECT_EQ(queryItem(upgrade, "sdk"), QStringLiteral("cpp"));
    EXPECT_FALSE(queryItem(upgrade, "version").isEmpty());

    // The join, the publisher's offer, then one announced microphone.
    EXPECT_EQ(states, (QList<VoiceRoomConnectionState>{VoiceRoomConnectionState::connecting,
                                                       VoiceRoomConnectionState::connected}));
    ASSERT_TRUE(stand.waitForRequest(Kind::kAddTrack));
    const QList<livekit::SignalRequest> requests = stand.requests();
    ASSERT_GE(requests.size(), 2);
    EXPECT_EQ(requests[0].message_case(), Kind::kOffer);
    const auto tracks = stand.requestsOf(Kind::kAddTrack);
    ASSERT_EQ(tracks.size(), 1);
    EXPECT_EQ(tracks[0].add_track().type(), livekit::AUDIO);
    EXPECT_EQ(tracks[0].add_track().source(), livekit::MICROPHONE);
    // The subscriber's offer was answered.
    ASSERT_TRUE(stand.waitForRequest(Kind::kAnswer));

    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("SECRET"))) << line.toStdString();
}

TEST_F(VoiceRoomProtocol, IsConnectedOnlyOnceTheServersPrimaryConnectionIsUp)
{
    struct Case {
        const char *name;
        bool subscriberPrimary;
        bool offerSubscriber;
        std::optional<QString> failure;
    };
    const Case cases[] = {
        {"subscriber primary, offered", true, true, std::nullopt},
        {"subscriber primary, never offered", true, false, kCouldNotConnect},
        {"publisher primary, no subscriber", false, false, std::nullopt},
    };
    for (const Case &c : cases) {
        FakeControlPlane caseServer;
        test::VoiceRoomStandIn caseRoom(caseServer, kToken);
        caseRoom.subscriberPrimary = c.subscriberPrimary;
        caseRoom.offerSubscriber = c.offerSubscriber;
        auto call = clientOn(caseServer);
        bool wasConnected = false;
        QObject::connect(call.get(), &VoiceCallClient::changed,
                         [&] { wasConnected = wasConnected || call->isConnected(); });
        auto outcome = std::make_shared<Outcome>();
        runInto(call->connect(), outcome);
        ASSERT_TRUE(caseRoom.waitForRequest(Kind::kOffer, 1, 15000)) << c.name;
        // The peer connection's limit runs on the case's clock: it moves on in small steps, so
        // the answer on the wire always comes in well before its own limit.
        EXPECT_TRUE(test::processEventsUntil([&] {
            if (!outcome->finished)
                clock.advance(100);
            return outcome->finished;
        }))
            << c.name;
        EXPECT_EQ(outcome->failure, c.failure) << c.name;
        EXPECT_EQ(wasConnected, !c.failure) << c.name;
        run(call->close());
    }
}

TEST_F(VoiceRoomProtocol, ConnectsOnlyWithTheTrustedAuthorityAndTheRightToken)
{
    struct Case {
        const char *name;
        bool trusted;
        QString token;
        std::optional<QString> failure;
    };
    const Case cases[] = {
        {"trusted, right token", true, kToken, std::nullopt},
        {"authority not given", false, kToken, kCouldNotConnect},
        {"wrong token", true, QStringLiteral("tok-OTHER"), kCouldNotConnect},
    };
    for (const Case &c : cases) {
        FakeControlPlane caseServer;
        test::VoiceRoomStandIn caseRoom(caseServer, c.token);
        auto call = clientOn(caseServer, c.trusted);
        const Outcome outcome = run(call->connect());
        ASSERT_TRUE(outcome.finished) << c.name;
        EXPECT_EQ(outcome.failure, c.failure) << c.name;
        EXPECT_EQ(call->isConnected(), !c.failure) << c.name;
        run(call->close());
    }
}

TEST_F(VoiceRoomProtocol, ReadsTheAgentsStateFromItsAttribute)
{
    auto call = connected();
    EXPECT_EQ(call->agentState(), VoiceCallAgentState::connecting);
    struct Step {
        const char *attribute;
        VoiceCallAgentState shown;
    };
    const Step steps[] = {
        {"listening", VoiceCallAgentState::listening},
        {"thinking", VoiceCallAgentState::working},
        {"speaking", VoiceCallAgentState::speaking},
        {"idle", VoiceCallAgentState::connecting},
        {"listening", VoiceCallAgentState::listening},
    };
    for (const Step &step : steps) {
        stand.setAgentState(QString::fromLatin1(step.attribute));
        EXPECT_TRUE(test::processEventsUntil([&] { return call->agentState() == step.shown; }))
            << step.attribute;
    }
    EXPECT_FALSE(call->isTerminal());
    // The agent leaves after it was ready: the call is lost.
    stand.agentLeaves();
    EXPECT_TRUE(test::processEventsUntil([&] { return call->isTerminal(); }));
}

TEST_F(VoiceRoomProtocol, AnAgentThatNeverBecomesReadyEndsTheCallAfterThirtySeconds)
{
    auto call = connected();
    clock.advance(29'000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(call->isTerminal());
    clock.advance(1'000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(call->isTerminal());
}

TEST_F(VoiceRoomProtocol, DropsEndTheCallUnlessTheRoomResumes)
{
    struct Case {
        const char *name;
        std::function<void(test::VoiceRoomStandIn &)> drop;
        bool refuseResume;
        bool resumes;
    };
    const Case cases[] = {
        {"leave, disconnect",
         [](test::VoiceRoomStandIn &s) { s.sendLeave(livekit::LeaveRequest::DISCONNECT); }, false,
         false},
        {"leave, resume",
         [](test::VoiceRoomStandIn &s) { s.sendLeave(livekit::LeaveRequest::RESUME); }, false,
         true},
        {"leave, reconnect",
         [](test::VoiceRoomStandIn &s) { s.sendLeave(livekit::LeaveRequest::RECONNECT); }, false,
         true},
        {"socket lost, resumed", [](test::VoiceRoomStandIn &s) { s.dropSocket(); }, false, true},
        {"socket lost, resume refused", [](test::VoiceRoomStandIn &s) { s.dropSocket(); }, true,
         false},
    };
    for (const Case &c : cases) {
        FakeControlPlane caseServer;
        bool refuse = false;
        test::VoiceRoomStandIn caseRoom(caseServer, [&](const QString &token) {
            return token == kToken && !refuse;
        });
        auto call = clientOn(caseServer);
        ASSERT_EQ(run(call->connect()).failure, std::nullopt) << c.name;
        ASSERT_TRUE(caseRoom.waitForRequest(Kind::kAddTrack)) << c.name;
        caseRoom.setAgentState(QStringLiteral("listening"));
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return call->agentState() == VoiceCallAgentState::listening; }))
            << c.name;
        bool sawReconnecting = false;
        QObject::connect(call.get(), &VoiceCallClient::changed, call.get(),
                         [&] { sawReconnecting = sawReconnecting || call->isReconnecting(); });
        refuse = c.refuseResume;
        c.drop(caseRoom);
        if (c.resumes) {
            EXPECT_TRUE(test::processEventsUntil([&] {
                return sawReconnecting && call->isConnected() && !call->isReconnecting();
            })) << c.name;
            ASSERT_EQ(caseRoom.upgrades().size(), 2) << c.name;
            EXPECT_EQ(queryItem(caseRoom.upgrades()[1], "reconnect"), QStringLiteral("1"))
                << c.name;
            EXPECT_EQ(queryItem(caseRoom.upgrades()[1], "sid"), QStringLiteral("PA_owner"))
                << c.name;
            // The resume ends with an ICE restart of the publisher.
            EXPECT_GE(caseRoom.requestsOf(Kind::kOffer).size(), 2) << c.name;
            EXPECT_FALSE(call->isTerminal()) << c.name;
        } else {
            EXPECT_TRUE(test::processEventsUntil([&] { return call->isTerminal(); })) << c.name;
            EXPECT_FALSE(call->isConnected()) << c.name;
        }
        run(call->close());
    }
}

TEST_F(VoiceRoomProtocol, AnUnansweredPingCountsAsALostConnection)
{
    stand.pingIntervalSeconds = 2;
    stand.pingTimeoutSeconds = 6;
    auto call = connected();
    stand.answerPings = false;
    clock.advance(2'000);
    ASSERT_TRUE(stand.waitForRequest(Kind::kPingReq));
    EXPECT_GT(stand.requestsOf(Kind::kPingReq)[0].ping_req().timestamp(), 0);
    clock.advance(6'000);
    // The room tries its one resume on a new socket.
    EXPECT_TRUE(test::processEventsUntil([&] { return stand.upgrades().size() == 2; }));
    EXPECT_EQ(queryItem(stand.upgrades()[1], "reconnect"), QStringLiteral("1"));
}

TEST_F(VoiceRoomProtocol, TheMicrophoneSwitchMutesThePublishedTrack)
{
    auto call = connected();
    ASSERT_TRUE(stand.waitForRequest(Kind::kAddTrack));
    for (const bool enabled : {false, true, false}) {
        const int before = int(stand.requestsOf(Kind::kMute).size());
        ASSERT_EQ(run(call->setMicrophoneEnabled(enabled)).failure, std::nullopt);
        ASSERT_TRUE(stand.waitForRequest(Kind::kMute, before + 1));
        const livekit::MuteTrackRequest mute = stand.requestsOf(Kind::kMute).last().mute();
        EXPECT_EQ(mute.sid(), "TR_microphone");
        EXPECT_EQ(mute.muted(), !enabled);
    }
}

TEST_F(VoiceRoomProtocol, EndLeavesOnceAndFinishesWhenTheServerStoppedAnswering)
{
    auto call = connected();
    stand.silent = true;
    const Outcome ended = run(call->end(), 4000);
    EXPECT_TRUE(ended.finished);
    const Outcome closed = run(call->close(), 4000);
    EXPECT_TRUE(closed.finished);
    ASSERT_TRUE(stand.waitForRequest(Kind::kLeave));
    EXPECT_EQ(stand.requestsOf(Kind::kLeave).size(), 1);
    EXPECT_EQ(stand.requestsOf(Kind::kLeave)[0].leave().action(), livekit::LeaveRequest::DISCONNECT);
    EXPECT_TRUE(test::processEventsUntil([&] { return !stand.isConnected(); }));
    EXPECT_FALSE(call->isTerminal());
    EXPECT_EQ(call->agentState(), VoiceCallAgentState::ended);
}

TEST_F(VoiceRoomProtocol, HostileSignallingEndsOrDropsTheRoomWithoutACrash)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        bool resumes; // an oversized message closes the socket as a lost connection
    };
    const Case cases[] = {
        {"over one MiB", QByteArray(1024 * 1024 + 1, 'x'), true},
        {"not a message", QByteArray("\xff\xff\xff\xff\x0f", 5), false},
        {"truncated field", QByteArray("\x0a\x40\x12", 3), false},
    };
    for (const Case &c : cases) {
        FakeControlPlane caseServer;
        test::VoiceRoomStandIn caseRoom(caseServer, kToken);
        auto call = clientOn(caseServer);
        ASSERT_EQ(run(call->connect()).failure, std::nullopt) << c.name;
        caseRoom.sendBinary(c.bytes);
        if (c.resumes) {
            EXPECT_TRUE(test::processEventsUntil([&] { return caseRoom.upgrades().size() == 2; }))
                << c.name;
        } else {
            EXPECT_TRUE(test::processEventsUntil([&] { return call->isTerminal(); })) << c.name;
            EXPECT_EQ(rooms.last()->connectionState(), VoiceRoomConnectionState::disconnected)
                << c.name;
            EXPECT_TRUE(rooms.last()->lastFailure().has_value()) << c.name;
        }
        run(call->close());
    }
}

} // namespace
} // namespace orvo
