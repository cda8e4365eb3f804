/*
 * Drives the voice calls of VoiceGateway against a scripted server and checks both the request
 * that goes out and the value or failure that comes back. A test registers a reply, awaits the
 * call, and then compares the recorded request with the method, path, query and body it expects.
 * Where a test also passes bad arguments, it does so last and expects a request count of zero,
 * which shows that the refusal came before any traffic. The record of requests must be empty by
 * then, so the order of steps within a test matters.
 */
#include "core/json.h"
#include "services/control_plane/voice/voice_gateway.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::kRunId;
using test::kRunIdUpper;
using test::ScriptedReply;

// Served for both the read and the save, so saving a voice other than alloy still gets alloy back.
const QByteArray kVoicePreferenceReply =
    R"({"voices":[{"id":"alloy","name":"Alloy"}],"preferred_voice_id":"alloy"})";

// The bot id is pasted between two raw strings without escaping, so it must be plain JSON text.
// The line breaks inside the raw strings fall between members, where JSON allows blanks. The
// session id is in capitals so that a caller can see it come out in lower case.
QByteArray voiceGrantReply(const char *botId = "bot-1")
{
    return QByteArray(R"({"session":{"session_id":"0F8FAD5B-D9CB-469F-A165-70867728950E",
        "bot_id":")") +
           botId + R"(","status":"pending","voice_id":null,"created_at":"2026-03-01T10:00:00Z",
        "expires_at":"2026-03-01T10:15:00Z"},"livekit":{"url":"wss://example.test/voice-media",
        "room_name":"room-1","participant_identity":"owner-1","participant_token":"tok-secret",
        "expires_at":"2026-03-01T10:15:00Z"}})";
}

// Adds only a short way to reach the voice part of the fixture's gateway; the scripted server and
// the request checks come from the base fixture.
class VoiceApiTest : public test::GatewayTest {
protected:
    VoiceGateway &voice() { return gateway->voice(); }
};

TEST_F(VoiceApiTest, PreferenceIsReadAndSaved)
{
    server.reply("GET", "/v1/account/voice-preference",
                 ScriptedReply::json(200, kVoicePreferenceReply));
    EXPECT_EQ(test::await(voice().getAccountVoicePreference()).preferredVoiceId,
              QStringLiteral("alloy"));
    expectOnlyJsonCall("GET", "/v1/account/voice-preference", "", "");

    // The reply's choice is taken as it is, even when it differs from the one sent.
    server.reply("PUT", "/v1/account/voice-preference",
                 ScriptedReply::json(200, kVoicePreferenceReply));
    EXPECT_EQ(test::await(voice().setPreferredVoice(QStringLiteral("echo-2"))).preferredVoiceId,
              QStringLiteral("alloy"));
    expectOnlyJsonCall("PUT", "/v1/account/voice-preference", "",
                       R"({"preferred_voice_id":"echo-2"})");

    // One value for each rule of a voice id: no capitals, no leading hyphen, no more than 80
    // characters, not empty. Saving and downloading refuse them with the same sentence.
    for (const QString &bad :
         {QStringLiteral("Alloy"), QStringLiteral("-alloy"), QString(81, u'a'), QString()}) {
        expectFixedFailure(failureOf(voice().setPreferredVoice(bad)),
                           QStringLiteral("This voice identifier is invalid."));
        expectFixedFailure(failureOf(voice().downloadVoiceSample(bad)),
                           QStringLiteral("This voice identifier is invalid."));
    }
    // Zero holds only because expectOnlyJsonCall emptied the record after checking the PUT, so a
    // request sent for one of the bad ids would show up here.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(VoiceApiTest, SamplesDownloadUpTo512KiB)
{
    // Eighty characters is the longest id let through; 81 is refused in the test above.
    const QByteArray path = "/v1/voices/" + QByteArray(80, 'a') + "/sample";
    // 512 * 1024 is 524,288, so this body sits exactly on the limit and must arrive whole.
    server.replyOnce("GET", path, ScriptedReply{.status = 200, .body = QByteArray(524'288, 'm')});
    EXPECT_EQ(test::await(voice().downloadVoiceSample(QString(80, u'a'))).size(), 524'288);
    EXPECT_EQ(onlyRequest().header("accept"), QByteArray("application/octet-stream"));

    // One byte more turns the same call into a failure, even though the status is still 200. The
    // first reply served a single call, so the path needs a new one.
    server.replyOnce("GET", path, ScriptedReply{.status = 200, .body = QByteArray(524'289, 'm')});
    expectFixedFailure(failureOf(voice().downloadVoiceSample(QString(80, u'a'))),
                       QStringLiteral("The voice sample exceeds Orvo\u2019s 512 KB limit."));
}

TEST_F(VoiceApiTest, BotVoiceIsReadFromTheVoiceMember)
{
    server.reply("GET", "/v1/computers/bot-1/voice",
                 ScriptedReply::json(200, R"({"voice":{"enabled":true,"available":true,
                     "reason":null,"default_voice_id":null,"voices":[]}})"));
    EXPECT_TRUE(test::await(voice().getBotVoice(QStringLiteral("bot-1"))).available);
    expectOnlyJsonCall("GET", "/v1/computers/bot-1/voice", "", "");

    // This one-time reply takes the place of the standing one for the next call. An empty object
    // has no voice member, so the configuration is refused despite the 200 status.
    server.replyOnce("GET", "/v1/computers/bot-1/voice", ScriptedReply::json(200, "{}"));
    expectFixedFailure(failureOf(voice().getBotVoice(QStringLiteral("bot-1"))),
                       QStringLiteral("The Orvo server returned invalid voice configuration."));
    // The refused reply still answered a real request, and no check has taken it off the record,
    // so it is cleared before counting.
    server.clearRequests();
    expectFixedFailure(failureOf(voice().getBotVoice(QStringLiteral(".bot"))), test::kInvalidBot);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(VoiceApiTest, HistorySendsTheLimitThenTheLowerCasedCursor)
{
    const QByteArray path = "/v1/computers/bot-1/voice/history";
    server.reply("GET", path, ScriptedReply::json(200, R"({"sessions":[],"next_before":null})"));
    test::await(voice().getBotVoiceHistory(QStringLiteral("bot-1"), kRunIdUpper, 20));
    expectOnlyJsonCall("GET", path, "limit=20&before=" + kRunId.toUtf8(), "");
    // Without a cursor the before parameter is left out altogether rather than sent empty. 100 is
    // the largest page size; 101 is refused below.
    test::await(voice().getBotVoiceHistory(QStringLiteral("bot-1"), std::nullopt, 100));
    expectOnlyJsonCall("GET", path, "limit=100", "");

    struct Case {
        QString botId;
        std::optional<QString> before;
        std::int64_t limit;
        QString sentence;
    };
    const QString pageSize = QStringLiteral("The call history page size is invalid.");
    // Two rows are wrong in more than one way, and their sentence shows which check runs first:
    // page size, then cursor, then bot id. The row with -bot, x and 20 passes the size and so
    // fails on the cursor; the bot id gets its turn only in the last row, where there is no
    // cursor. Reordering the checks in the gateway would change these sentences.
    const Case cases[] = {
        {QStringLiteral("bot-1"), std::nullopt, 0, pageSize},
        {QStringLiteral("bot-1"), std::nullopt, 101, pageSize},
        {QStringLiteral("-bot"), QStringLiteral("x"), 101, pageSize}, // the size comes first
        {QStringLiteral("-bot"), QStringLiteral("x"), 20,
         QStringLiteral("This voice session ID is invalid.")},
        {QStringLiteral("-bot"), std::nullopt, 20, test::kInvalidBot},
    };
    for (const Case &c : cases)
        expectFixedFailure(failureOf(voice().getBotVoiceHistory(c.botId, c.before, c.limit)),
                           c.sentence);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(VoiceApiTest, TranscriptPagesGoToTheLowerCasedSession)
{
    const QByteArray path = "/v1/voice/sessions/" + kRunId.toUtf8() + "/transcript";
    // The reply has to name the session asked for, because the transcript reader refuses a page
    // that belongs to another session.
    server.reply("GET", path,
                 ScriptedReply::json(200, R"({"session":{"session_id":")" + kRunId.toUtf8() +
                                              R"("},"transcript":{"entries":[],"next_sequence":0,
                     "has_more":false,"capture_status":"complete"}})"));
    // 9,007,199,254,740,992 is 2^53, the highest starting point accepted, and 1 is the smallest
    // page. The table below goes one past each.
    test::await(voice().getVoiceSessionTranscript(kRunIdUpper, 9'007'199'254'740'992LL, 1));
    expectOnlyJsonCall("GET", path, "after_sequence=9007199254740992&limit=1", "");

    const QString page = QStringLiteral("The call transcript page is invalid.");
    struct Case {
        QString sessionId;
        std::int64_t after;
        std::int64_t limit;
        QString sentence;
    };
    // Here the id is checked before the numbers, the reverse of the history call: call-1 comes
    // with -1 and 0, both out of range, and still gets the session sentence.
    const Case cases[] = {
        {kRunId, -1, 100, page},
        {kRunId, 9'007'199'254'740'993LL, 100, page},
        {kRunId, 0, 0, page},
        {kRunId, 0, 101, page},
        {QStringLiteral("call-1"), -1, 0, QStringLiteral("This voice session ID is invalid.")},
    };
    for (const Case &c : cases)
        expectFixedFailure(
            failureOf(voice().getVoiceSessionTranscript(c.sessionId, c.after, c.limit)),
            c.sentence);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(VoiceApiTest, StartingSendsTheLowerCasedNonceAndTheVoiceWhenGiven)
{
    const QByteArray path = "/v1/computers/bot-1/voice/sessions";
    server.reply("POST", path, ScriptedReply::json(200, voiceGrantReply()));
    const VoiceSessionGrant grant = test::await(
        voice().startVoiceSession(QStringLiteral("bot-1"), kRunIdUpper, QStringLiteral("alloy")));
    // The reply gives this id in capitals, and the grant holds it in lower case.
    EXPECT_EQ(grant.sessionId, kRunId);
    EXPECT_EQ(grant.participantToken, QStringLiteral("tok-secret"));
    expectOnlyJsonCall("POST", path, "",
                       R"({"client_nonce":")" + kRunId.toUtf8() + R"(","voice_id":"alloy"})");

    test::await(voice().startVoiceSession(QStringLiteral("bot-1"), kRunId, std::nullopt));
    // With no voice given, the voice_id key is left out of the body instead of being sent as null.
    expectOnlyJsonCall("POST", path, "", R"({"client_nonce":")" + kRunId.toUtf8() + R"("})");

    // The grant must name the bot asked for, letter case included.
    server.replyOnce("POST", path, ScriptedReply::json(200, voiceGrantReply("Bot-1")));
    expectFixedFailure(
        failureOf(voice().startVoiceSession(QStringLiteral("bot-1"), kRunId, std::nullopt)),
        QStringLiteral("The Orvo server returned an invalid voice session."));
    // The call that received the Bot-1 grant did reach the server, so its request has to go before
    // the zero count at the end.
    server.clearRequests();

    const QString invalid = QStringLiteral("The voice session request is invalid.");
    // All three calls carry a bad bot id. A bad nonce or a bad voice is reported ahead of it, so
    // the bot sentence appears only in the last call, where the other arguments are good.
    expectFixedFailure(failureOf(voice().startVoiceSession(QStringLiteral("-bot"),
                                                           QStringLiteral("nonce"), std::nullopt)),
                       invalid);
    expectFixedFailure(failureOf(voice().startVoiceSession(QStringLiteral("-bot"), kRunId,
                                                           QStringLiteral("Alloy"))),
                       invalid);
    expectFixedFailure(
        failureOf(voice().startVoiceSession(QStringLiteral("-bot"), kRunId, std::nullopt)),
        test::kInvalidBot);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(VoiceApiTest, SessionsAreWatchedAndEnded)
{
    const QByteArray path = "/v1/voice/sessions/" + kRunId.toUtf8();
    // The id comes back in capitals while the path holds it in lower case, so matching the two
    // must ignore case.
    server.reply("GET", path,
                 ScriptedReply::json(200, R"({"session":{"session_id":")" + kRunIdUpper.toUtf8() +
                                              R"(","status":"completed","bot_id":"bot-1"}})"));
    EXPECT_TRUE(test::await(voice().getVoiceSession(kRunIdUpper)).isTerminal());
    expectOnlyJsonCall("GET", path, "", "");

    // An empty 204 and a 200 with a JSON body both count as ended, so success does not depend on a
    // body.
    server.replyOnce("DELETE", path, ScriptedReply{.status = 204});
    test::await(voice().endVoiceSession(kRunIdUpper));
    expectOnlyJsonCall("DELETE", path, "", "");
    server.replyOnce("DELETE", path, ScriptedReply::json(200, R"({"ended":true})"));
    test::await(voice().endVoiceSession(kRunId));
    expectOnlyJsonCall("DELETE", path, "", "");
    // A refusal is still a failure with the server's status.
    server.replyOnce("DELETE", path, ScriptedReply::json(404, test::errorBody("not_found")));
    EXPECT_EQ(failureOf(voice().endVoiceSession(kRunId))->statusCode(), 404);
    // The call refused with 404 was recorded like the others; without this the final count would
    // not be zero.
    server.clearRequests();

    for (const QString &bad : {QStringLiteral("call-1"), QString()}) {
        expectFixedFailure(failureOf(voice().getVoiceSession(bad)),
                           QStringLiteral("This voice session ID is invalid."));
        expectFixedFailure(failureOf(voice().endVoiceSession(bad)),
                           QStringLiteral("This voice session ID is invalid."));
    }
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
} // namespace orvo
