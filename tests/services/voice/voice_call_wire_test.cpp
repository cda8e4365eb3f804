/*
 * Runs the controller over the real gateway against a local fake control plane, with just the
 * media room faked. Callbacks go through the gateway's voice calls, so the tests can count and
 * compare the HTTP requests that a start, a status check and an end really produce. The
 * controller's timers follow a manual clock, while the requests themselves need the real event
 * loop to turn.
 */
#include "core/clock.h"
#include "services/control_plane/voice/voice_gateway.h"
#include "services/voice/voice_call_controller.h"

#include "support/fake_voice_room.h"
#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::FakeVoiceRooms;
using test::RecordedRequest;
using test::ScriptedReply;

const QByteArray kStartPath = "/v1/computers/nova/voice/sessions";
// Carries the same session id as grantBody, because the controller builds its status and DELETE
// requests from the id in the grant.
const QByteArray kSessionPath = "/v1/voice/sessions/0f8fad5b-d9cb-469f-a165-70867728950e";

// The controller over the real gateway and the fake control plane, with a fake media room: what a
// call sends and repeats is checked on the wire.
class VoiceCallWireTest : public test::GatewayTest {
protected:
    // Built on each call because the media address must name the fake server's own host and its
    // port, known only at run time. A grant pointing to another host would be refused before a
    // room is connected.
    QByteArray grantBody() const
    {
        const QByteArray media =
            "wss://127.0.0.1:" + QByteArray::number(server.port()) + "/voice-media";
        return R"({"session":{"session_id":"0f8fad5b-d9cb-469f-a165-70867728950e",
            "bot_id":"nova","status":"pending","voice_id":"marin",
            "created_at":"2026-03-01T10:00:00Z","expires_at":"2026-03-01T10:15:00Z"},
            "livekit":{"url":")" +
               media + R"(","room_name":"room-1","participant_identity":"owner-1",
            "participant_token":"tok-SECRET-1","expires_at":"2026-03-01T10:15:00Z"}})";
    }

    VoiceCallStart call()
    {
        VoiceCallStart start;
        start.botId = QStringLiteral("nova");
        start.createSession = [this](QString bot, QString nonce, std::optional<QString> voice) {
            return gateway->voice().startVoiceSession(bot, nonce, voice);
        };
        start.endSession = [this](QString id) { return gateway->voice().endVoiceSession(id); };
        start.loadSession = [this](QString id) { return gateway->voice().getVoiceSession(id); };
        start.guard = [] { return true; };
        start.isCallContextCurrent = [] { return true; };
        start.settings = settings();
        start.voiceId = QStringLiteral("marin");
        return start;
    }

    std::unique_ptr<test::ProbeGateway> gateway = makeGateway();
    ManualClock clock;
    FakeVoiceRooms rooms;
    // Last, so that it goes away before the gateway, clock and rooms that it and its callbacks
    // use.
    VoiceCallController controller{voiceCallClients({rooms.factory(), &clock}), &clock};
};

TEST_F(VoiceCallWireTest, RepeatsAnUnavailableStartWithTheSameNonceAndEndsTheSession)
{
    // The single 503 is used up by the first POST, and the standing 201 below answers the repeat.
    server.replyOnce("POST", kStartPath,
                     ScriptedReply::json(503, test::errorBody("voice_unavailable")));
    server.reply("POST", kStartPath, ScriptedReply::json(201, grantBody()));
    server.reply("DELETE", kSessionPath, ScriptedReply::json(204, ""));
    test::await(controller.start(call()));
    ASSERT_TRUE(controller.isConnected()) << controller.errorMessage().value_or("").toStdString();

    const QList<RecordedRequest> starts = server.requestsTo("POST", kStartPath);
    ASSERT_EQ(starts.size(), 2);
    const Json first = test::parsed(starts[0].body);
    // Compares the whole bodies, so the repeat must match in voice as well as in nonce.
    EXPECT_EQ(first, test::parsed(starts[1].body));
    EXPECT_EQ(first.value("voice_id", ""), "marin");
    // A UUID without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(first.value("client_nonce", "").size(), 36U);
    // The room was handed the grant's address and token, and trusts the test CA for 127.0.0.1.
    EXPECT_EQ(rooms.last().connects.first().token, QStringLiteral("tok-SECRET-1"));
    // Fatal, because first() below needs an entry.
    ASSERT_EQ(rooms.last().createdWith.certificateRules.size(), 1);
    EXPECT_EQ(rooms.last().createdWith.certificateRules.first().hosts,
              QStringList{QStringLiteral("127.0.0.1")});

    test::await(controller.end());
    EXPECT_EQ(server.requestsTo("DELETE", kSessionPath).size(), 1);
}

TEST_F(VoiceCallWireTest, ARefusedStartIsNotRepeatedAndACompletedSessionIsNotDeleted)
{
    server.replyOnce("POST", kStartPath, ScriptedReply::json(400, test::errorBody("invalid")));
    test::await(controller.start(call()));
    // A 400 is the server's final word, so there is one POST, where the 503 above led to two.
    EXPECT_EQ(server.requestsTo("POST", kStartPath).size(), 1);
    EXPECT_EQ(
        controller.errorMessage(),
        QStringLiteral("Could not start the call. Check the server connection and try again."));

    server.reply("POST", kStartPath, ScriptedReply::json(201, grantBody()));
    // A status answer needs no more than the id and the status, far less than the grant carries.
    server.reply(
        "GET", kSessionPath,
        ScriptedReply::json(
            200,
            R"({"session":{"session_id":"0f8fad5b-d9cb-469f-a165-70867728950e","status":"completed"}})"));
    test::await(controller.start(call()));
    ASSERT_TRUE(controller.isConnected());
    rooms.last().setAgentState(VoiceRoomAgentState::listening);
    clock.advance(15'000);
    // The status check is due at 15 seconds of the manual clock, but its answer comes over a real
    // socket, so the event loop has to run until the call is over.
    ASSERT_TRUE(test::processEventsUntil([&] { return !controller.isBusy(); }));
    EXPECT_EQ(server.requestsTo("GET", kSessionPath).size(), 1);
    // "completed" means that the server has closed the session already, so the controller only
    // lets go of its side.
    EXPECT_TRUE(server.requestsTo("DELETE", kSessionPath).isEmpty());
}

} // namespace
} // namespace orvo
