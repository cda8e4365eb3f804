/*
 * Turns the JSON replies about voice calls into checked values, and prints them without their
 * secrets. Parsing first unwraps the envelope object, then reads fields through a RecordReader
 * whose require calls reject the reply as a whole, so a caller gets a complete grant or snapshot
 * or an exception. A grant also carries its relay servers, which are parsed entry by entry under
 * the same rule. Snapshots keep just the status, from which isTerminal tells whether the call is
 * over.
 */
#include "services/control_plane/voice/voice_sessions.h"

#include "core/json.h"
#include "core/patterns.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"
#include "services/control_plane/gateway/record_reader.h"
#include "services/control_plane/voice/voice_settings.h"

namespace orvo {
namespace {

using reply::RecordReader;

const QString kVoiceRedacted = QStringLiteral("[redacted]");

// For a relay list that is wrong as a whole; faults within one entry are reported by that entry's
// RecordReader.
[[noreturn]] void invalidRelayServers()
{
    throw ControlPlaneException(
        QStringLiteral("The Orvo server returned invalid voice relay servers."));
}

// Accepts a lower-case scheme, a host and a mandatory port, with an optional transport:
// "turn:host:3478?transport=udp" matches, "turn:host" does not. The static local compiles the
// pattern once, on first use.
const QRegularExpression &relayUrlPattern()
{
    static const QRegularExpression pattern = anchored(QStringLiteral(
        R"((stun|turn|turns):[A-Za-z0-9.-]{1,253}:\d{1,5}(\?transport=(udp|tcp))?)"));
    return pattern;
}

// 1 to 512 printable ASCII characters without the blank.
const QRegularExpression &relaySecretPattern()
{
    static const QRegularExpression pattern = anchored(QStringLiteral(R"([\x21-\x7e]{1,512})"));
    return pattern;
}

// A missing value passes and stays none; one that is present must match the pattern in full, so a
// blank inside it or a 513th character rejects the server.
std::optional<QString> relaySecret(const RecordReader &read, const char *key)
{
    auto secret = read.optionalString(key);
    read.require(!secret || fullMatch(relaySecretPattern(), *secret));
    return secret;
}

VoiceRelayServer relayServer(const Json &value)
{
    const RecordReader read(value, QStringLiteral("voice relay servers"),
                            RecordReader::Wording::invalid);
    VoiceRelayServer server;
    const Json &urls = read.list("urls", 10);
    // A server needs at least one URL. A single URL of the wrong type or form rejects the entry
    // instead of being skipped.
    read.require(!urls.empty());
    for (const Json &url : urls) {
        const auto text = json::stringOrNone(url);
        read.require(text && fullMatch(relayUrlPattern(), *text));
        server.urls.append(*text);
    }
    // The two are read independently, so a server may have neither, as is usual for stun.
    server.username = relaySecret(read, "username");
    server.credential = relaySecret(read, "credential");
    return server;
}

// Unwraps the parsed time or rejects the reply. Some callers ignore the result and use it purely
// as a check.
Instant sessionTimestamp(const RecordReader &read, const char *key)
{
    return read.require(voice::voiceTimestamp(read[key]));
}

} // namespace

// Null means no relay servers and gives an empty list. Up to four entries are accepted in the
// order sent; a fifth, or one bad entry, fails the whole list.
QList<VoiceRelayServer> VoiceRelayServer::listFromPayload(const Json &value)
{
    QList<VoiceRelayServer> servers;
    if (value.is_null())
        return servers;
    if (!value.is_array() || value.size() > 4)
        invalidRelayServers();
    for (const Json &entry : value)
        servers.append(relayServer(entry));
    return servers;
}

// Omits the username and prints the redaction mark even when there is no credential, so the text
// does not reveal whether one is set.
QString VoiceRelayServer::toString() const
{
    return QStringLiteral("VoiceRelayServer(urls: [") + urls.join(QStringLiteral(", ")) +
           QStringLiteral("], credential: ") + kVoiceRedacted + QLatin1Char(')');
}

VoiceSessionGrant VoiceSessionGrant::fromPayload(const Json &reply, const QString &botId)
{
    const QString shapeNoun = QStringLiteral("voice session");
    const Json &object = voice::voiceMap(reply, shapeNoun);
    const Json &session = voice::voiceMap(json::member(object, "session"), shapeNoun);
    const Json &liveKit =
        voice::voiceMap(json::member(object, "livekit"), QStringLiteral("LiveKit session"));
    const RecordReader readSession(session, shapeNoun);
    // Shares the noun of the session reader, so a bad field in either object is reported as a
    // voice session fault.
    const RecordReader readRoom(liveKit, shapeNoun);

    VoiceSessionGrant grant;
    grant.sessionId = readSession.lowerUuid("session_id");
    grant.botId = readSession.string("bot_id");
    // An exact, case-sensitive comparison with the bot asked for; a grant for another bot is
    // rejected.
    readSession.require(grant.botId == botId);
    grant.status = readSession.stringOfUnits("status", 1, 40);
    grant.voiceId = readSession.optionalString("voice_id");
    readSession.require(!grant.voiceId || voice::validVoiceId(*grant.voiceId));
    grant.expiresAt = sessionTimestamp(readSession, "expires_at");
    // Must be a valid time, but is not kept. The same goes for the room's own "expires_at" below:
    // the grant's expiry is the session's.
    sessionTimestamp(readSession, "created_at");
    // The lower bound is 0 here, while the room name, identity and token each need at least 1.
    grant.liveKitUrl = readRoom.stringOfUnits("url", 0, 2048);
    grant.roomName = readRoom.stringOfUnits("room_name", 1, 256);
    grant.participantIdentity = readRoom.stringOfUnits("participant_identity", 1, 256);
    grant.participantToken = readRoom.stringOfUnits("participant_token", 1, 8192);
    sessionTimestamp(readRoom, "expires_at");
    grant.iceServers = VoiceRelayServer::listFromPayload(readRoom["ice_servers"]);
    return grant;
}

// Redacts the participant token and leaves the relay servers out altogether. A missing voice
// prints as "null".
QString VoiceSessionGrant::toString() const
{
    return QStringLiteral("VoiceSessionGrant(sessionId: ") + sessionId +
           QStringLiteral(", botId: ") + botId + QStringLiteral(", status: ") + status +
           QStringLiteral(", voiceId: ") + voiceId.value_or(QStringLiteral("null")) +
           QStringLiteral(", expiresAt: ") + expiresAt.toIso8601() +
           QStringLiteral(", liveKitUrl: ") + liveKitUrl + QStringLiteral(", roomName: ") +
           roomName + QStringLiteral(", participantIdentity: ") + participantIdentity +
           QStringLiteral(", participantToken: ") + kVoiceRedacted + QLatin1Char(')');
}

VoiceSessionSnapshot VoiceSessionSnapshot::fromPayload(const Json &reply, const QString &sessionId)
{
    const Json &object = voice::voiceMap(reply, QStringLiteral("voice session response"));
    const Json &session =
        voice::voiceMap(json::member(object, "session"), QStringLiteral("voice session"));
    const RecordReader read(session, QStringLiteral("voice session"));
    // lowerUuid gives the reply's id in lower case, so the requested id is lowered too; otherwise
    // an upper-case request would not match its own session.
    read.require(read.lowerUuid("session_id") == sessionId.toLower());
    VoiceSessionSnapshot snapshot;
    snapshot.status = read.stringOfUnits("status", 1, 40);
    // The bot and voice ids may be missing, but a malformed one rejects the reply. Neither is
    // stored in the snapshot.
    const auto botId = read.optionalString("bot_id");
    read.require(!botId || control_plane::isValidBotId(*botId));
    const auto voiceId = read.optionalString("voice_id");
    read.require(!voiceId || voice::validVoiceId(*voiceId));
    return snapshot;
}

// Compares the exact lower-case words. Parsing limits only the length of a status, so an
// unfamiliar one gets this far and counts as not over: "ended" gives true, "Ended" or "ringing"
// false.
bool VoiceSessionSnapshot::isTerminal() const
{
    static const QStringList terminal = {
        QStringLiteral("ended"),   QStringLiteral("failed"),    QStringLiteral("revoked"),
        QStringLiteral("expired"), QStringLiteral("cancelled"), QStringLiteral("completed"),
    };
    return terminal.contains(status);
}

} // namespace orvo
