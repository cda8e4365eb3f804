/*
 * Checks the records that turn server JSON about a voice session into values: the grant for
 * starting a call, the relay servers inside it, and the snapshot for watching one. The rejection
 * tables take a complete good payload, change one spot of it through a JSON pointer and read it
 * with fromPayload, so a failure can be laid to that change. localFailure turns what is thrown
 * into its sentence, which is compared word for word. A separate test gathers text forms, failure
 * sentences and log lines and searches them for the secrets planted in the payload. No server or
 * gateway call takes part.
 */
#include "core/json.h"
#include "services/control_plane/voice/voice_sessions.h"

#include "support/gateway_fixture.h"
#include "support/log_capture.h"

namespace orvo {
namespace {

using test::localFailure;
using test::parsed;

// The lower-case form of the id that the payloads below send in capitals; the grant is expected to
// hold it this way.
const QString kGrantSessionId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// Built afresh on each call, so an edit made for one case cannot carry over into the next. The
// first relay has urls only, the second a username and credential as well, which covers both
// kinds. The token, username and credential are strings that occur nowhere else in the payload, so
// a text search for them gives a clear answer.
Json voiceGrant()
{
    return parsed(R"({"session":{"session_id":"0F8FAD5B-D9CB-469F-A165-70867728950E",
        "bot_id":"bot-1","status":"pending","voice_id":"alloy","created_at":"2026-03-01T10:00:00Z",
        "expires_at":"2026-03-01T10:15:00Z"},"livekit":{"url":"wss://example.test/voice-media",
        "room_name":"room-1","participant_identity":"owner-1","participant_token":"tok-SECRET-1",
        "expires_at":"2026-03-01T10:15:00Z","ice_servers":[{"urls":["stun:stun.example.test:3478"]},
        {"urls":["turn:turn.example.test:3478?transport=tcp","turns:turn.example.test:5349"],
         "username":"relay-USER-1","credential":"relay-CRED-1"}]}})");
}

TEST(VoiceGrantRecord, ReadsTheGrantAndItsRelayServers)
{
    // The second argument is the bot the grant was asked for, and the payload must name exactly
    // that one: Bot-1 is refused in the next test.
    const VoiceSessionGrant grant = VoiceSessionGrant::fromPayload(voiceGrant(), "bot-1");
    EXPECT_EQ(grant.sessionId, kGrantSessionId);
    EXPECT_EQ(grant.botId, QStringLiteral("bot-1"));
    EXPECT_EQ(grant.status, QStringLiteral("pending"));
    EXPECT_EQ(grant.voiceId, QStringLiteral("alloy"));
    // 10:00:00Z on that day is 1,772,359,200 seconds after the epoch; 900 more give 10:15:00Z,
    // here in milliseconds.
    EXPECT_EQ(grant.expiresAt, Instant::fromMillis(1'772'360'100'000, true));
    EXPECT_EQ(grant.liveKitUrl, QStringLiteral("wss://example.test/voice-media"));
    EXPECT_EQ(grant.participantToken, QStringLiteral("tok-SECRET-1"));
    // An ASSERT, because the lines below index into the list and would read past its end if it
    // were shorter.
    ASSERT_EQ(grant.iceServers.size(), 2);
    EXPECT_EQ(grant.iceServers[0].username, std::nullopt);
    EXPECT_EQ(grant.iceServers[1].urls.size(), 2);
    EXPECT_EQ(grant.iceServers[1].credential, QStringLiteral("relay-CRED-1"));

    // Edges the reader accepts: an empty url (the call client refuses it), the longest token,
    // no relay servers at all.
    struct Case {
        const char *pointer;
        Json value;
    };
    // The long strings sit on the upper limits, 2048 for the url and 8192 for the token; 2049 and
    // 8193 are refused in the next test. For the relay list, absent and null are equally good.
    const Case accepted[] = {
        {"/livekit/url", ""},
        {"/livekit/url", std::string(2048, 'u')},
        {"/livekit/participant_token", std::string(8192, 't')},
        {"/livekit/ice_servers", test::absent()},
        {"/livekit/ice_servers", nullptr},
        {"/session/voice_id", nullptr},
    };
    for (const Case &c : accepted)
        EXPECT_NO_THROW(VoiceSessionGrant::fromPayload(
            test::replacedAt(voiceGrant(), c.pointer, c.value), "bot-1"))
            << c.pointer;
}

TEST(VoiceGrantRecord, RejectedGrants)
{
    // These two sentences differ only in the word "an". The one with it reports a value that
    // breaks a rule; the one without reports JSON of the wrong kind where an object is needed,
    // such as an array for the whole reply or a string for the session.
    const QString invalid = QStringLiteral("The Orvo server returned an invalid voice session.");
    const QString shape = QStringLiteral("The Orvo server returned invalid voice session.");
    const QString relays = QStringLiteral("The Orvo server returned invalid voice relay servers.");
    // The entries are all alike, so the length of the list is what is being tried. The inner
    // braces become objects because they hold a pair that starts with a string, which is how the
    // JSON library tells an object from an array.
    const Json fiveServers = Json::array({{{"urls", {"stun:a:1"}}},
                                          {{"urls", {"stun:a:1"}}},
                                          {{"urls", {"stun:a:1"}}},
                                          {{"urls", {"stun:a:1"}}},
                                          {{"urls", {"stun:a:1"}}}});
    struct Case {
        const char *pointer;
        Json value;
        QString sentence;
    };
    // The empty pointer replaces the whole document. The number 1772360100 is the right moment,
    // 10:15:00Z in seconds, but times must be strings. The url rows each spoil one part of a relay
    // address: an unknown transport, no port, another scheme, a six-digit port, a trailing line
    // feed. One bad relay rejects the whole grant, not just that server.
    const Case cases[] = {
        {"", Json::array(), shape},
        {"/session", "session", shape},
        {"/livekit", nullptr, QStringLiteral("The Orvo server returned invalid LiveKit session.")},
        {"/session/session_id", "session-1", invalid},
        {"/session/bot_id", "Bot-1", invalid},
        {"/session/status", "", invalid},
        {"/session/voice_id", "Alloy", invalid},
        {"/session/created_at", test::absent(), invalid},
        {"/session/expires_at", 1772360100, invalid},
        {"/livekit/url", std::string(2049, 'u'), invalid},
        {"/livekit/room_name", "", invalid},
        {"/livekit/participant_identity", std::string(257, 'p'), invalid},
        {"/livekit/participant_token", "", invalid},
        {"/livekit/participant_token", std::string(8193, 't'), invalid},
        {"/livekit/expires_at", "later", invalid},
        {"/livekit/ice_servers", fiveServers, relays},
        {"/livekit/ice_servers", "stun:a:1", relays},
        {"/livekit/ice_servers/0", "stun:a:1", relays},
        {"/livekit/ice_servers/0/urls", Json::array(), relays},
        {"/livekit/ice_servers/0/urls", Json::array({"turn:turn.example.test:3478?transport=tls"}),
         relays},
        {"/livekit/ice_servers/0/urls", Json::array({"turn:turn.example.test"}), relays},
        {"/livekit/ice_servers/0/urls", Json::array({"http:turn.example.test:3478"}), relays},
        {"/livekit/ice_servers/0/urls", Json::array({"turn:turn.example.test:123456"}), relays},
        {"/livekit/ice_servers/0/urls", Json::array({"turn:turn.example.test:3478\n"}), relays},
        {"/livekit/ice_servers/1/credential", "two words", relays},
        {"/livekit/ice_servers/1/username", "", relays},
        {"/livekit/ice_servers/1/username", std::string(513, 'u'), relays},
    };
    for (const Case &c : cases) {
        const Json reply = test::replacedAt(voiceGrant(), c.pointer, c.value);
        EXPECT_EQ(localFailure([&] { VoiceSessionGrant::fromPayload(reply, "bot-1"); }), c.sentence)
            << c.pointer;
    }
    // Eleven urls are more than one server may hold, a limit apart from the one on the number of
    // servers. The list reader is called directly here and gives the same sentence as it does
    // through a grant.
    const Json elevenUrls =
        Json::array({"stun:a:1", "stun:a:1", "stun:a:1", "stun:a:1", "stun:a:1", "stun:a:1",
                     "stun:a:1", "stun:a:1", "stun:a:1", "stun:a:1", "stun:a:1"});
    EXPECT_EQ(localFailure([&] {
                  VoiceRelayServer::listFromPayload(Json::array({{{"urls", elevenUrls}}}));
              }),
              relays);
}

TEST(VoiceGrantRecord, TextFormsHideTheSecrets)
{
    // Created before the first read so that it also catches what fromPayload logs.
    const test::LogCapture log;
    const VoiceSessionGrant grant = VoiceSessionGrant::fromPayload(voiceGrant(), "bot-1");
    const QString text = grant.toString();
    // The token keeps its label but not its value. The relay servers have no place in this text,
    // so their own text form is checked separately below.
    EXPECT_EQ(text, QStringLiteral("VoiceSessionGrant(sessionId: ") + kGrantSessionId +
                        QStringLiteral(", botId: bot-1, status: pending, voiceId: alloy, "
                                       "expiresAt: 2026-03-01T10:15:00.000Z, liveKitUrl: "
                                       "wss://example.test/voice-media, roomName: room-1, "
                                       "participantIdentity: owner-1, participantToken: "
                                       "[redacted])"));
    // The username is left out altogether, without even a label, while the credential is shown as
    // redacted.
    EXPECT_EQ(grant.iceServers[1].toString(),
              QStringLiteral("VoiceRelayServer(urls: [turn:turn.example.test:3478?transport=tcp, "
                             "turns:turn.example.test:5349], credential: [redacted])"));
    // Changed on a copy, because the original grant is still used by the loop below. A missing
    // voice prints as null.
    VoiceSessionGrant withoutVoice = grant;
    withoutVoice.voiceId.reset();
    EXPECT_TRUE(withoutVoice.toString().contains(QStringLiteral("voiceId: null,")));

    // No text form, failure or log line shows a secret, even when a rule around it fails.
    QStringList texts{text};
    for (const VoiceRelayServer &server : grant.iceServers)
        texts << server.toString();
    // The text "x y" is no timestamp and, with its blank, no credential either, so both reads fail
    // while other secrets are still in the payload. A read that did not fail would add only an
    // empty string; that such values are refused is checked in RejectedGrants.
    for (const char *pointer : {"/livekit/expires_at", "/livekit/ice_servers/1/credential"}) {
        const Json broken = test::replacedAt(voiceGrant(), pointer, "x y");
        texts << localFailure([&] {
                     VoiceSessionGrant::fromPayload(broken, "bot-1");
                 }).value_or(QString());
    }
    // Taken last, so that lines logged during the failed reads are included.
    texts << log.lines();
    for (const QString &shown : texts)
        for (const char *secret : {"tok-SECRET-1", "relay-USER-1", "relay-CRED-1"})
            EXPECT_FALSE(shown.contains(QLatin1String(secret))) << shown.toStdString();
}

TEST(VoiceSnapshotRecord, ReadsTheStatusOfTheSessionAskedFor)
{
    const Json snapshot = parsed(R"({"session":{"session_id":"0F8FAD5B-D9CB-469F-A165-70867728950E",
        "status":"active","bot_id":"bot-1","voice_id":null}})");
    // The payload has the id in capitals and it is asked for in lower case, so the comparison must
    // ignore case.
    EXPECT_EQ(VoiceSessionSnapshot::fromPayload(snapshot, kGrantSessionId).status,
              QStringLiteral("active"));

    struct Status {
        const char *status;
        bool terminal;
    };
    // The first six words end a session. Matching respects case, so Completed does not end one,
    // and neither does a word outside the six, such as ringing.
    const Status statuses[] = {
        {"ended", true},   {"failed", true},    {"revoked", true},
        {"expired", true}, {"cancelled", true}, {"completed", true},
        {"active", false}, {"ringing", false},  {"Completed", false},
    };
    // The snapshot is filled in directly with braces, without fromPayload, so isTerminal is tried
    // by itself.
    for (const Status &s : statuses)
        EXPECT_EQ(VoiceSessionSnapshot{QString::fromLatin1(s.status)}.isTerminal(), s.terminal)
            << s.status;

    const QString invalid = QStringLiteral("The Orvo server returned an invalid voice session.");
    struct Case {
        const char *pointer;
        Json value;
        QString sentence;
    };
    // The id beginning with 7c9e6679 is well formed but belongs to another session, so it fails on
    // the comparison and not on its form. No expected bot is passed in, so bot_id can only be
    // checked for its form, which -bot breaks.
    const Case cases[] = {
        {"", "snapshot",
         QStringLiteral("The Orvo server returned invalid voice session response.")},
        {"/session", Json::array(),
         QStringLiteral("The Orvo server returned invalid voice session.")},
        {"/session/session_id", "7c9e6679-7425-40de-944b-e07fc1f90ae7", invalid},
        {"/session/status", std::string(41, 's'), invalid},
        {"/session/bot_id", "-bot", invalid},
        {"/session/voice_id", "Alloy", invalid},
    };
    for (const Case &c : cases) {
        const Json reply = test::replacedAt(snapshot, c.pointer, c.value);
        EXPECT_EQ(localFailure([&] { VoiceSessionSnapshot::fromPayload(reply, kGrantSessionId); }),
                  c.sentence)
            << c.pointer;
    }
}

} // namespace
} // namespace orvo
