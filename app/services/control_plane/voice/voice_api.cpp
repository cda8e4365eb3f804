/*
 * Turns calls on voices and voice sessions into HTTP requests and their JSON replies into typed
 * results. Arguments are checked and built into a path, body or query first; then one of the three
 * callables given to the constructor sends the request, and the awaited reply goes to the result
 * type's fromPayload. The sample download returns raw bytes instead, and ending a session returns
 * nothing. Because the methods are coroutines, a refused argument reaches the caller as an
 * exception when the task is awaited. The object keeps nothing between calls except those
 * callables.
 */
#include "services/control_plane/voice/voice_api.h"

#include "core/json.h"
#include "core/patterns.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

namespace orvo {
namespace {

const QString kVoicePreference = QStringLiteral("/v1/account/voice-preference");
// Ends in a slash because the session id is appended directly, unlike the preference path above,
// which is complete.
const QString kVoiceSessions = QStringLiteral("/v1/voice/sessions/");
constexpr std::int64_t kMaxSampleBytes = 524'288; // 512 KiB
constexpr std::int64_t kMaxPageSize = 100;

[[noreturn]] void refuseVoice(const QString &sentence)
{
    throw ControlPlaneException(sentence);
}

// Hands the id back so that the check can stand inside the expression that builds a path or body;
// a bad id throws there, before any request is made.
QString checkedVoiceId(const QString &voiceId)
{
    if (!voice::validVoiceId(voiceId))
        refuseVoice(QStringLiteral("This voice identifier is invalid."));
    return voiceId;
}

// Root of the bot's voice paths: a botPath result of "b1" gives "/v1/computers/b1/voice", to which
// callers add "/sessions" or "/history".
QString botVoicePath(const QString &botId)
{
    return QStringLiteral("/v1/computers/") + control_plane::botPath(botId) +
           QStringLiteral("/voice");
}

} // namespace

VoiceApi::VoiceApi(ControlPlaneRequester request, ControlPlaneRequester requestAllowingEmpty,
                   ControlPlaneDownloader download)
    : m_request(std::move(request)), m_requestAllowingEmpty(std::move(requestAllowingEmpty)),
      m_download(std::move(download))
{}

QCoro::Task<AccountVoicePreference> VoiceApi::getAccountVoicePreference()
{
    QCoro::Task<Json> reading =
        m_request(QStringLiteral("GET"), kVoicePreference, std::nullopt, std::nullopt);
    const Json reply = co_await std::move(reading);
    co_return AccountVoicePreference::fromPayload(reply);
}

QCoro::Task<AccountVoicePreference> VoiceApi::setPreferredVoice(QString voiceId)
{
    Json body = Json::object();
    body["preferred_voice_id"] = json::fromString(checkedVoiceId(voiceId));
    QCoro::Task<Json> saving =
        m_request(QStringLiteral("PUT"), kVoicePreference, std::move(body), std::nullopt);
    const Json reply = co_await std::move(saving);
    co_return AccountVoicePreference::fromPayload(reply);
}

QCoro::Task<QByteArray> VoiceApi::downloadVoiceSample(QString voiceId)
{
    const QString path =
        QStringLiteral("/v1/voices/") + checkedVoiceId(voiceId) + QStringLiteral("/sample");
    // The size limit travels with the request, so the downloader is the one that applies it; no
    // length check follows here.
    QCoro::Task<QByteArray> downloading = m_download(path, kMaxSampleBytes);
    co_return co_await std::move(downloading);
}

QCoro::Task<BotVoiceConfiguration> VoiceApi::getBotVoice(QString botId)
{
    QCoro::Task<Json> reading =
        m_request(QStringLiteral("GET"), botVoicePath(botId), std::nullopt, std::nullopt);
    const Json reply = co_await std::move(reading);
    // The configuration sits under "voice" in the reply, whereas the account preference is parsed
    // from the reply as a whole.
    co_return BotVoiceConfiguration::fromPayload(json::member(reply, "voice"));
}

QCoro::Task<VoiceSessionGrant> VoiceApi::startVoiceSession(QString botId, QString clientNonce,
                                                           std::optional<QString> voiceId)
{
    const QString invalid = QStringLiteral("The voice session request is invalid.");
    if (!isUuid(clientNonce))
        refuseVoice(invalid);
    // Checked here and not through checkedVoiceId, so that a bad voice gives the same sentence as
    // a bad nonce.
    if (voiceId && !voice::validVoiceId(*voiceId))
        refuseVoice(invalid);
    const QString path = botVoicePath(botId) + QStringLiteral("/sessions");
    Json body = Json::object();
    // Lower case gives one spelling per UUID: a repeated start sends the same text even if the
    // caller's letter case differs.
    body["client_nonce"] = json::fromString(clientNonce.toLower());
    // Without a chosen voice the key is left out of the body, not sent as null.
    if (voiceId)
        body["voice_id"] = json::fromString(*voiceId);
    QCoro::Task<Json> starting =
        m_request(QStringLiteral("POST"), path, std::move(body), std::nullopt);
    const Json reply = co_await std::move(starting);
    // The bot id is passed along because the grant is accepted only if it names this same bot. The
    // by-value parameter lives in the coroutine, so it is still valid after the wait.
    co_return VoiceSessionGrant::fromPayload(reply, botId);
}

QCoro::Task<VoiceSessionSnapshot> VoiceApi::getVoiceSession(QString sessionId)
{
    const QString id = voice::voiceSessionPath(sessionId);
    QCoro::Task<Json> reading =
        m_request(QStringLiteral("GET"), kVoiceSessions + id, std::nullopt, std::nullopt);
    const Json reply = co_await std::move(reading);
    // The id used in the path is also the one the reply must carry.
    co_return VoiceSessionSnapshot::fromPayload(reply, id);
}

QCoro::Task<> VoiceApi::endVoiceSession(QString sessionId)
{
    const QString id = voice::voiceSessionPath(sessionId);
    // Uses the callable that accepts an empty 2xx body, since a 204 answer has no JSON to parse.
    // The reply is dropped; only a failure is of interest.
    QCoro::Task<Json> ending = m_requestAllowingEmpty(QStringLiteral("DELETE"), kVoiceSessions + id,
                                                      std::nullopt, std::nullopt);
    co_await std::move(ending);
}

QCoro::Task<BotVoiceSessionHistoryPage>
VoiceApi::getBotVoiceHistory(QString botId, std::optional<QString> before, std::int64_t limit)
{
    // Both ends are inclusive: 1 and 100 pass, 0 and 101 are refused before the cursor is looked
    // at.
    if (limit < 1 || limit > kMaxPageSize)
        refuseVoice(QStringLiteral("The call history page size is invalid."));
    const std::optional<QString> cursor =
        before ? std::optional(voice::voiceSessionPath(*before)) : std::nullopt;
    const QString path = botVoicePath(botId) + QStringLiteral("/history");
    // A first page of 50 sends only limit=50; later pages add the cursor as "before".
    form::QueryPairs query{{QStringLiteral("limit"), QString::number(limit)}};
    if (cursor)
        query.emplace_back(QStringLiteral("before"), *cursor);
    QCoro::Task<Json> reading = m_request(QStringLiteral("GET"), path, std::nullopt, query);
    const Json reply = co_await std::move(reading);
    co_return BotVoiceSessionHistoryPage::fromPayload(reply, limit);
}

QCoro::Task<VoiceSessionTranscriptPage>
VoiceApi::getVoiceSessionTranscript(QString sessionId, std::int64_t afterSequence,
                                    std::int64_t limit)
{
    const QString id = voice::voiceSessionPath(sessionId);
    // Zero is a valid position, but not a valid limit. Either value out of range gives the same
    // sentence.
    if (afterSequence < 0 || afterSequence > voice::kMaxTranscriptSequence || limit < 1 ||
        limit > kMaxPageSize)
        refuseVoice(QStringLiteral("The call transcript page is invalid."));
    const form::QueryPairs query{
        {QStringLiteral("after_sequence"), QString::number(afterSequence)},
        {QStringLiteral("limit"), QString::number(limit)},
    };
    QCoro::Task<Json> reading =
        m_request(QStringLiteral("GET"), kVoiceSessions + id + QStringLiteral("/transcript"),
                  std::nullopt, query);
    const Json reply = co_await std::move(reading);
    co_return VoiceSessionTranscriptPage::fromPayload(reply, id, limit);
}

} // namespace orvo
