/*
 * Answers the voice-call requests of the demo service from state held in memory. The constructor
 * fills that state from the data block and generates older calls; answer() then picks a handler by
 * path and method. A live call begins in startSession, which records the session and issues its
 * room token, and finishes in endSession, which puts it into the history and stores its
 * transcript. The media room takes part through issuedRoomToken() and the callback given to
 * setSpokenLines().
 */
#include "demo_voice.h"

#include "core/json.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QUrlQuery>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace orvo::test {
namespace {

constexpr qint64 kDay = 86'400'000;

ScriptedReply voiceReply(int status, const Json &body)
{
    return ScriptedReply::json(status, json::dumpCompact(body));
}

ScriptedReply voiceError(int status, const char *code, const char *message)
{
    return voiceReply(status, Json{{"error", {{"code", code}, {"message", message}}}});
}

// A missing parameter comes back as an empty string, which the callers' number conversions turn
// into 0.
QString voiceQuery(const RecordedRequest &request, const char *key)
{
    const QUrlQuery query(QString::fromLatin1(request.query));
    return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

// UTC with a trailing Z, in whole seconds: the milliseconds are dropped.
std::string voiceIso(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate).toStdString();
}

// A stable session id for a generated call.
QString voiceUuid(const QString &seed)
{
    // The same seed gives the same id in every run. The first 16 hash bytes become the UUID, with
    // two of them adjusted to carry the version 4 and variant bits: 0xab in byte 6 becomes 0x4b,
    // and 0xff in byte 8 becomes 0xbf.
    QByteArray hash = QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha256).left(16);
    hash[6] = static_cast<char>((hash[6] & 0x0f) | 0x40);
    hash[8] = static_cast<char>((hash[8] & 0x3f) | 0x80);
    return QUuid::fromRfc4122(hash).toString(QUuid::WithoutBraces);
}

struct DemoCallSession {
    QString botId;
    qint64 createdMs = 0;
    QString status;
};

} // namespace

struct DemoVoice::Private {
    DemoService::Clock clock;
    QHash<QString, QList<Json>> history; // bot → calls, newest first
    Json transcripts = Json::object();
    // Checked before the transcripts, so an id listed here gets a 404 even if the data holds a
    // transcript for it.
    QSet<QString> withoutTranscript;
    // Ended sessions stay here with the status "ended", so that asking for one or ending it again
    // still finds it.
    QHash<QString, DemoCallSession> sessions; // started in this run
    // The NUL keeps the two parts of the key apart: without it, bot "a" with nonce "bc" and bot
    // "ab" with nonce "c" would share a session.
    QHash<QString, QString> nonces;           // bot + NUL + nonce → session id
    QSet<QString> roomTokens;                 // the grants' participant tokens of this run
    QStringList liveCallLines;
    // Empty until setSpokenLines() is called; liveTranscript then counts every line as spoken.
    std::function<int()> spokenLines;

    // Pages backwards in time with the last session id of a page as the cursor. With 25 calls and
    // a limit of 20, the first page holds calls 0 to 19 and names call 19 in next_before; the next
    // one starts at 20, holds five calls and has no next_before. An unknown bot without a cursor
    // gets an empty page, not an error.
    ScriptedReply historyPage(const QString &botId, const RecordedRequest &request) const
    {
        const QList<Json> calls = history.value(botId);
        // A missing or unreadable limit converts to 0 and is raised to 1, so such a request gets
        // one call. A limit of 500 is lowered to 100.
        const qsizetype limit = std::clamp<qsizetype>(voiceQuery(request, "limit").toInt(), 1, 100);
        const QString before = voiceQuery(request, "before").toLower();
        qsizetype start = 0;
        if (!before.isEmpty()) {
            const auto at = std::find_if(calls.cbegin(), calls.cend(), [&](const Json &call) {
                return json::toQString(call["session_id"]) == before;
            });
            if (at == calls.cend())
                return voiceError(404, "not_found", "That call is not in the history.");
            // The cursor call was on the previous page already, so this page begins just after it.
            start = (at - calls.cbegin()) + 1;
        }
        Json sessionsJson = Json::array();
        for (qsizetype i = start; i < std::min(calls.size(), start + limit); ++i)
            sessionsJson.push_back(calls[i]);
        Json page{{"sessions", sessionsJson}};
        // The limit is at least 1, so when calls remain beyond this page the page itself has a
        // last element to take the id from.
        if (start + limit < calls.size())
            page["next_before"] = sessionsJson.back()["session_id"];
        return voiceReply(200, page);
    }

    // Returns the entries whose sequence is above after_sequence, relying on the stored entries
    // being in rising order. With entries 1 to 5, after_sequence 2 and a limit of 2, it returns 3
    // and 4, next_sequence 4 and has_more true.
    ScriptedReply transcriptPage(const QString &sessionId, const RecordedRequest &request) const
    {
        if (withoutTranscript.contains(sessionId) || !transcripts.contains(sessionId.toStdString()))
            return voiceError(404, "not_found", "This call has no transcript.");
        const Json &transcript = transcripts[sessionId.toStdString()];
        const qint64 after = voiceQuery(request, "after_sequence").toLongLong();
        const qint64 limit = std::clamp<qint64>(voiceQuery(request, "limit").toLongLong(), 1, 100);
        Json entries = Json::array();
        bool more = false;
        // Stays at the caller's own position when nothing newer exists, so the same value can be
        // used to ask again.
        qint64 next = after;
        for (const Json &entry : json::member(transcript, "entries")) {
            if (entry["sequence"].get<qint64>() <= after)
                continue;
            // Tested only once a further matching entry has turned up, so a page that is exactly
            // full at the end of the transcript does not report more.
            if (qint64(entries.size()) == limit) {
                more = true;
                break;
            }
            entries.push_back(entry);
            next = entry["sequence"].get<qint64>();
        }
        return voiceReply(200, Json{{"session", {{"session_id", sessionId.toStdString()}}},
                                    {"transcript",
                                     {{"entries", entries},
                                      {"next_sequence", next},
                                      {"has_more", more},
                                      {"capture_status", transcript["capture_status"]}}}});
    }

    ScriptedReply startSession(const QString &botId, const RecordedRequest &request)
    {
        const std::optional<Json> body = json::parseObject(request.body);
        const QString nonce =
            body ? json::toQString(json::member(*body, "client_nonce")) : QString();
        if (nonce.isEmpty())
            return voiceError(400, "invalid_request", "The voice session request is invalid.");
        // A repeated start with the same nonce is the same session.
        QString id = nonces.value(botId + QChar(0) + nonce);
        if (id.isEmpty()) {
            id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            nonces.insert(botId + QChar(0) + nonce, id);
            // Stored as active from the start, the status endSession looks for, while the grant
            // below says "pending".
            sessions.insert(id, {botId, clock(), QStringLiteral("active")});
        }
        const DemoCallSession &session = sessions[id];
        // The token is derived from the session id, so a repeated start yields the same token and
        // adds nothing new to the set.
        roomTokens.insert(QStringLiteral("demo-") + voiceUuid(id));
        // The media room is on this service's own host and port, as the client requires.
        const QByteArray host = request.header("Host");
        // Counted from the session's creation, so repeating the start does not extend the fifteen
        // minutes.
        const std::string expires = voiceIso(session.createdMs + 15 * 60'000);
        Json grant{{"session",
                    {{"session_id", id.toStdString()},
                     {"bot_id", botId.toStdString()},
                     {"status", "pending"},
                     {"created_at", voiceIso(session.createdMs)},
                     {"expires_at", expires}}},
                   {"livekit",
                    {{"url", "wss://" + host.toStdString() + "/voice-media"},
                     {"room_name", "orvo-" + id.toStdString()},
                     {"participant_identity", "owner-demo"},
                     {"participant_token", "demo-" + voiceUuid(id).toStdString()},
                     {"expires_at", expires}}}};
        // The body can be dereferenced here: one that did not parse leaves the nonce empty and has
        // been refused above.
        if (const Json &voice = json::member(*body, "voice_id"); voice.is_string())
            grant["session"]["voice_id"] = voice;
        return voiceReply(201, grant);
    }

    // What the bot said in a call of this run: the lines the media room spoke, a few seconds
    // apart from the start.
    Json liveTranscript(qint64 startedMs) const
    {
        // The count comes from outside, so it is clamped to the lines there are before it is used
        // as an index bound.
        const int spoken = spokenLines ? std::clamp(spokenLines(), 0, int(liveCallLines.size()))
                                       : int(liveCallLines.size());
        Json entries = Json::array();
        // Sequences start at 1, so a request without after_sequence, read as 0, gets every line
        // from the first. The times fall 2, 10, 18 and so on seconds after the start.
        for (int i = 0; i < spoken; ++i)
            entries.push_back(Json{{"sequence", i + 1},
                                   {"speaker", "assistant"},
                                   {"text", liveCallLines[i].toStdString()},
                                   {"created_at", voiceIso(startedMs + (i * 8 + 2) * 1000)},
                                   {"interrupted", false}});
        return Json{{"capture_status", "complete"}, {"entries", entries}};
    }

    ScriptedReply endSession(const QString &id)
    {
        if (!sessions.contains(id))
            return voiceError(404, "not_found", "That voice session is unknown.");
        DemoCallSession &session = sessions[id];
        // Only the first request to end a call adds it to the history; a repeat changes nothing
        // and also gets 204.
        if (session.status == u"active") {
            session.status = QStringLiteral("ended");
            const qint64 now = clock();
            Json call{{"session_id", id.toStdString()},
                      {"status", "ended"},
                      {"created_at", voiceIso(session.createdMs)},
                      {"ended_at", voiceIso(now)},
                      {"duration_seconds", std::max<qint64>(0, (now - session.createdMs) / 1000)},
                      {"kind", "in_app"}};
            // Prepending keeps the list newest first, the order historyPage depends on.
            history[session.botId].prepend(call);
            // Built at this moment because the number of spoken lines is that of the call now
            // ending. Until then a transcript request for the session gets a 404.
            transcripts[id.toStdString()] = liveTranscript(session.createdMs);
        }
        return ScriptedReply{204};
    }
};

DemoVoice::DemoVoice(const Json &voiceCalls, DemoService::Clock clock) : d(new Private)
{
    d->clock = std::move(clock);
    // Read once, so that all the generated calls are spaced from the same instant.
    const qint64 now = d->clock();
    for (auto it = voiceCalls.begin(); it != voiceCalls.end(); ++it) {
        if (it.key() == "transcripts") {
            d->transcripts = it.value();
            continue;
        }
        if (it.key() == "live_call") {
            for (const Json &line : json::member(it.value(), "lines"))
                d->liveCallLines.append(json::toQString(line));
            continue;
        }
        if (it.key() == "without_transcript") {
            for (const Json &id : it.value())
                d->withoutTranscript.insert(json::toQString(id));
            continue;
        }
        // Any key other than the three handled above is taken as a bot id.
        const QString botId = QString::fromStdString(it.key());
        QList<Json> &calls = d->history[botId];
        for (const Json &call : json::member(it.value(), "history"))
            calls.append(call);
        // The weekly check-ins before them, so that the history has older pages.
        const qint64 checkins = json::member(it.value(), "older_checkins").get<qint64>();
        // Week 1 lies 11 days back, week 2 lies 18, and so on, so appending in this order keeps
        // the list newest first as long as the data file's own calls are more recent.
        for (qint64 week = 1; week <= checkins; ++week) {
            const qint64 at = now - 4 * kDay - week * 7 * kDay;
            // Varies the length between 240 and 839 seconds without randomness: week 1 gives 337,
            // and week 7 gives 240 + 679 % 600 = 319.
            const qint64 seconds = 240 + (week * 97) % 600;
            calls.append(
                Json{{"session_id", voiceUuid(botId + QString::number(week)).toStdString()},
                     {"status", "completed"},
                     {"created_at", voiceIso(at)},
                     {"started_at", voiceIso(at)},
                     {"ended_at", voiceIso(at + seconds * 1000)},
                     {"duration_seconds", seconds},
                     {"kind", "in_app"},
                     {"purpose", "Weekly check-in."}});
        }
    }
}

DemoVoice::~DemoVoice() = default;

// Expects the path split at its slashes without an empty first part, so that parts[1] is
// "computers" or "voice". An empty result means the request is not a voice one, which is different
// from a 404 for an unknown call.
std::optional<ScriptedReply> DemoVoice::answer(const RecordedRequest &request,
                                               const QStringList &parts)
{
    const QByteArray &method = request.method;
    // /v1/computers/<bot>/voice/history and /v1/computers/<bot>/voice/sessions
    if (parts.size() == 5 && parts[1] == u"computers" && parts[3] == u"voice") {
        if (parts[4] == u"history" && method == "GET")
            return d->historyPage(parts[2], request);
        if (parts[4] == u"sessions" && method == "POST")
            return d->startSession(parts[2], request);
        return std::nullopt;
    }
    // /v1/voice/sessions/<id>[/transcript]
    if (parts.size() < 4 || parts[1] != u"voice" || parts[2] != u"sessions")
        return std::nullopt;
    // Session ids are created in lower case and the lookups are exact, so an id sent in capitals
    // has to be lowered first.
    const QString id = parts[3].toLower();
    if (parts.size() == 5 && parts[4] == u"transcript" && method == "GET")
        return d->transcriptPage(id, request);
    if (parts.size() != 4)
        return std::nullopt;
    if (method == "DELETE")
        return d->endSession(id);
    if (method == "GET") {
        // Tested first because operator[] on the hash would insert an empty session for an unknown
        // id.
        if (!d->sessions.contains(id))
            return voiceError(404, "not_found", "That voice session is unknown.");
        return voiceReply(200, Json{{"session",
                                     {{"session_id", id.toStdString()},
                                      {"status", d->sessions[id].status.toStdString()}}}});
    }
    return std::nullopt;
}

bool DemoVoice::issuedRoomToken(const QString &token) const
{
    return d->roomTokens.contains(token);
}

QStringList DemoVoice::liveCallLines() const { return d->liveCallLines; }

// The callback runs whenever an active call is ended, so what it captures must live as long as
// this object or until another callback replaces it.
void DemoVoice::setSpokenLines(std::function<int()> spoken) { d->spokenLines = std::move(spoken); }

} // namespace orvo::test
