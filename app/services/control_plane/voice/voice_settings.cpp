/*
 * Turns the server's JSON replies about voice choices, bot voice settings, call history and
 * transcripts into plain values, or fails. The page and configuration parsers first pass their
 * objects through voiceMap, then read fields through a RecordReader, whose require() ends the
 * parse at the first broken rule, so no half-filled value reaches the caller. Lists are bounded
 * before their entries are read, and rules between fields, such as a cursor naming a listed
 * session, are tested once the entries are known. The voice namespace at the end holds the basic
 * checks these parsers build on.
 */
#include "services/control_plane/voice/voice_settings.h"

#include "core/json.h"
#include "core/patterns.h"
#include "core/text.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/record_reader.h"
#include "services/control_plane/gateway/reply_readers.h"

#include <QSet>

#include <algorithm>

namespace orvo {
namespace {

using reply::RecordReader;

constexpr std::size_t kMaxVoices = 64;
constexpr qsizetype kMaxVoiceNameUnits = 120;
constexpr qsizetype kMaxReasonUnits = 500;
constexpr std::int64_t kMaxCallSeconds = 604'800;

const QRegularExpression &codePattern()
{
    static const QRegularExpression pattern = anchored(QStringLiteral("[a-z0-9_]+"));
    return pattern;
}

// Absent or null gives none; otherwise a string of 1 to `maxUnits` of a-z, 0-9 and "_".
std::optional<QString> optionalCode(const RecordReader &read, const char *key, qsizetype maxUnits)
{
    auto code = read.optionalString(key, maxUnits);
    // The pattern needs at least one character, so an empty code is a fault here and does not
    // count as absent.
    read.require(!code || fullMatch(codePattern(), *code));
    return code;
}

// A required time: voiceTimestamp gives none for a bad value, and require() turns that none into
// the reader's failure or unwraps the instant.
Instant timestamp(const RecordReader &read, const char *key)
{
    return read.require(voice::voiceTimestamp(read[key]));
}

std::optional<Instant> optionalTimestamp(const RecordReader &read, const char *key)
{
    // Null has to be caught first, because timestamp() treats a missing time as a fault. A value
    // that is present but malformed still fails and is not read as none.
    if (read[key].is_null())
        return std::nullopt;
    return timestamp(read, key);
}

// The voice options of a list whose entries must be objects (else `entryNoun`) and otherwise
// follow the voice option rules of `rules`; ids are unique.
QList<BotVoiceOption> voiceOptions(const Json &list, const QString &entryNoun,
                                   const RecordReader &rules)
{
    QList<BotVoiceOption> voices;
    QSet<QString> ids;
    for (const Json &entry : list) {
        const Json &option = voice::voiceMap(entry, entryNoun);
        const Json &id = json::member(option, "id");
        const Json &name = json::member(option, "name");
        // Both types are tested before the conversion to QString below.
        rules.require(id.is_string() && name.is_string());
        BotVoiceOption voiceOption{json::toQString(id), json::toQString(name)};
        // Valid ids have no upper-case letters, so this exact comparison is enough to find
        // duplicates.
        rules.require(voice::validVoiceId(voiceOption.id) && !ids.contains(voiceOption.id));
        // The length is measured before trimming: 118 letters with two spaces on each side make
        // 122 units and are refused, although the trimmed name would fit in 120.
        rules.require(voiceOption.name.size() <= kMaxVoiceNameUnits);
        voiceOption.name = text::trimmed(voiceOption.name);
        // A name of blanks only passes the length test and is caught here, after trimming.
        rules.require(!voiceOption.name.isEmpty());
        // The id goes into the set before the option is moved into the list, since its strings
        // must not be read after the move.
        ids.insert(voiceOption.id);
        voices.append(std::move(voiceOption));
    }
    return voices;
}

bool hasVoice(const QList<BotVoiceOption> &voices, const QString &id)
{
    return std::any_of(voices.begin(), voices.end(),
                       [&](const BotVoiceOption &option) { return option.id == id; });
}

// Unlike a voice name, an overlong reason is shortened and does not fail the reply. Trimming comes
// first, so outer blanks do not use up the limit: 20 blanks followed by 490 letters keep all 490.
std::optional<QString> cleanReason(const std::optional<QString> &reason)
{
    if (!reason)
        return std::nullopt;
    const QString trimmed = text::trimmed(*reason);
    if (trimmed.isEmpty())
        return std::nullopt;
    return text::cutToUnits(trimmed, kMaxReasonUnits);
}

} // namespace

AccountVoicePreference AccountVoicePreference::fromPayload(const Json &reply)
{
    // The two nouns give different messages: a reply that is no object fails as "account voice
    // preference", a bad field inside it as "voice preferences".
    const RecordReader read(voice::voiceMap(reply, QStringLiteral("account voice preference")),
                            QStringLiteral("voice preferences"), RecordReader::Wording::invalid);
    const Json &list = read.list("voices", kMaxVoices);
    // An empty list could not contain the preferred voice, so it is refused at once.
    read.require(!list.empty());
    AccountVoicePreference preference;
    preference.preferredVoiceId = read.string("preferred_voice_id");
    read.require(voice::validVoiceId(preference.preferredVoiceId));
    preference.voices = voiceOptions(list, QStringLiteral("account voice option"), read);
    // Guarantees that a caller can look up preferredVoiceId in voices and find it.
    read.require(hasVoice(preference.voices, preference.preferredVoiceId));
    return preference;
}

BotVoiceConfiguration BotVoiceConfiguration::fromPayload(const Json &voice)
{
    const RecordReader read(voice::voiceMap(voice, QStringLiteral("voice configuration")),
                            QStringLiteral("voice settings"), RecordReader::Wording::invalid);
    BotVoiceConfiguration configuration;
    configuration.enabled = read.boolean("enabled");
    configuration.available = read.boolean("available");
    // Read without a length limit, because cleanReason below cuts the text to size.
    const std::optional<QString> reason = read.optionalString("reason");
    const std::optional<QString> defaultVoiceId = read.optionalString("default_voice_id");
    // The default voice is only checked, here for its form and below for being in the list; the
    // configuration does not keep it.
    read.require(!defaultVoiceId || voice::validVoiceId(*defaultVoiceId));
    const Json &list = read.list("voices", kMaxVoices);
    const bool hasSessions = !read["sessions"].is_null();
    // Called for its check alone: "sessions" may be left out, but when present it must be a list
    // of at most 10. Its entries are examined at the end.
    if (hasSessions)
        read.list("sessions", 10);

    configuration.voices = voiceOptions(list, QStringLiteral("voice option"), read);
    read.require(!defaultVoiceId || hasVoice(configuration.voices, *defaultVoiceId));

    if (!read["active_session"].is_null()) {
        const RecordReader active(
            voice::voiceMap(read["active_session"], QStringLiteral("active voice session")),
            QStringLiteral("voice settings"), RecordReader::Wording::invalid);
        // Only the id of the running call is kept. The status that follows is read just so that a
        // missing or overlong one fails the reply.
        configuration.activeSessionId = active.lowerUuid("session_id");
        active.stringOfUnits("status", 1, 40);
    }

    configuration.reason = cleanReason(reason);
    if (hasSessions) {
        // The parsed entries are dropped; parsing them makes one malformed session fail the whole
        // configuration, with the message of the session history.
        for (const Json &entry : read["sessions"])
            BotVoiceSessionHistory::fromJson(entry);
    }
    return configuration;
}

BotVoiceSessionHistory BotVoiceSessionHistory::fromJson(const Json &value)
{
    const RecordReader read(value, QStringLiteral("voice session history"),
                            RecordReader::Wording::invalid);
    BotVoiceSessionHistory history;
    history.sessionId = read.lowerUuid("session_id");
    history.status = read.stringOfUnits("status", 1, 40);
    const auto voiceId = read.optionalString("voice_id");
    // The voice id, like "expires_at" and "reason_code" below, is validated but has no field in
    // the result.
    read.require(!voiceId || voice::validVoiceId(*voiceId));
    history.createdAt = timestamp(read, "created_at");
    history.startedAt = optionalTimestamp(read, "started_at");
    history.endedAt = optionalTimestamp(read, "ended_at");
    optionalTimestamp(read, "expires_at");
    history.durationSeconds = read.optionalInteger("duration_seconds", 0, kMaxCallSeconds);
    // A session without a kind counts as an in-app call; a kind that is present must be one of the
    // two names.
    history.kind = read["kind"].is_null()
                       ? QStringLiteral("in_app")
                       : read.among("kind", {QStringLiteral("in_app"), QStringLiteral("phone")});
    history.destination = read.optionalString("destination", 80);
    history.callerNumber = read.optionalString("caller_number", 80);
    history.callStatus = optionalCode(read, "call_status", 40);
    history.purpose = read.optionalString("purpose", 1000);
    optionalCode(read, "reason_code", 80);
    return history;
}

BotVoiceSessionHistoryPage BotVoiceSessionHistoryPage::fromPayload(const Json &reply,
                                                                   std::int64_t limit)
{
    const RecordReader read(voice::voiceMap(reply, QStringLiteral("voice session history page")),
                            QStringLiteral("voice session history"),
                            RecordReader::Wording::invalid);
    // A negative limit is raised to 0 before the cast, because -1 as a 64-bit unsigned size would
    // become 18,446,744,073,709,551,615 and lift the bound. With a limit of 0 only an empty list
    // passes.
    const Json &list =
        read.list("sessions", static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
    const std::optional<QString> next = read.optionalString("next_before");
    read.require(!next || isUuid(*next));

    BotVoiceSessionHistoryPage page;
    QSet<QString> ids;
    for (const Json &entry : list) {
        BotVoiceSessionHistory history = BotVoiceSessionHistory::fromJson(entry);
        // fromJson has lower-cased the ids, so two spellings of one UUID that differ in case count
        // as a duplicate.
        read.require(!ids.contains(history.sessionId));
        ids.insert(history.sessionId);
        page.sessions.append(std::move(history));
    }
    if (next) {
        page.nextBefore = next->toLower();
        // The cursor must name a session of this page, whatever its case in the reply. It follows
        // that an empty page with a cursor fails.
        read.require(ids.contains(*page.nextBefore));
    }
    return page;
}

VoiceSessionTranscriptEntry VoiceSessionTranscriptEntry::fromJson(const Json &value)
{
    const RecordReader read(voice::voiceMap(value, QStringLiteral("voice transcript entry")),
                            QStringLiteral("call transcript"));
    VoiceSessionTranscriptEntry entry;
    entry.sequence = read.integer("sequence", 1, voice::kMaxTranscriptSequence);
    entry.speaker = read.among("speaker", {QStringLiteral("user"), QStringLiteral("assistant")});
    // The text must be present, but a minimum of 0 lets an empty line through.
    entry.text = read.stringOfUnits("text", 0, 20'000);
    entry.createdAt = timestamp(read, "created_at");
    entry.interrupted = read.boolean("interrupted");
    return entry;
}

VoiceSessionTranscriptPage VoiceSessionTranscriptPage::fromPayload(const Json &reply,
                                                                   const QString &sessionId,
                                                                   std::int64_t limit)
{
    const Json &object = voice::voiceMap(reply, QStringLiteral("voice transcript response"));
    const Json &session = voice::voiceMap(json::member(object, "session"),
                                          QStringLiteral("voice transcript session"));
    const Json &transcript =
        voice::voiceMap(json::member(object, "transcript"), QStringLiteral("voice transcript"));
    const QString noun = QStringLiteral("call transcript");
    // Both readers share one noun, so a bad field reads the same whether it was in the session or
    // the transcript.
    const RecordReader readSession(session, noun);
    const RecordReader read(transcript, noun);

    VoiceSessionTranscriptPage page;
    page.sessionId = readSession.lowerUuid("session_id");
    // Refuses a transcript that belongs to another session. The asked id is lowered again, so a
    // mixed-case argument also matches.
    readSession.require(page.sessionId == sessionId.toLower());
    const Json &list =
        read.list("entries", static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
    page.nextSequence = read.integer("next_sequence", 0);
    page.hasMore = read.boolean("has_more");
    page.captureStatus =
        read.among("capture_status", {QStringLiteral("live"), QStringLiteral("complete"),
                                      QStringLiteral("partial"), QStringLiteral("unavailable")});
    // Sequences start at 1, so 0 lets any valid first entry pass. After that each must exceed the
    // one before: 3, 5, 9 is accepted with gaps, 3, 5, 5 is not.
    std::int64_t last = 0;
    for (const Json &value : list) {
        VoiceSessionTranscriptEntry entry = VoiceSessionTranscriptEntry::fromJson(value);
        read.require(entry.sequence > last);
        last = entry.sequence;
        page.entries.append(std::move(entry));
    }
    // With a last entry of 9, a next sequence of 8 fails and 9 passes. On an empty page last is
    // still 0, which any accepted value meets.
    read.require(page.nextSequence >= last);
    return page;
}

namespace voice {

// Returns a reference to the argument itself, so the result is valid only as long as the caller's
// JSON is.
const Json &voiceMap(const Json &value, const QString &noun)
{
    if (!value.is_object())
        reply::memoryObject(value, noun); // fails with "returned invalid <noun>."
    return value;
}

std::optional<Instant> voiceTimestamp(const Json &value)
{
    const auto string = json::stringOrNone(value);
    // The length is tested before parsing, so an overlong text never reaches the date parser.
    if (!string || string->size() > 64)
        return std::nullopt;
    const auto instant = Instant::parseIso8601(*string);
    if (!instant)
        return std::nullopt;
    return instant->toUtc();
}

bool validVoiceId(const QString &id)
{
    static const QRegularExpression pattern = anchored(QStringLiteral("[a-z0-9][a-z0-9_-]*"));
    // The first class needs one character, so an empty id fails while "a" passes; "-a" fails on
    // its first character.
    return id.size() <= 80 && fullMatch(pattern, id);
}

QString voiceSessionPath(const QString &sessionId)
{
    if (!isUuid(sessionId))
        throw ControlPlaneException(QStringLiteral("This voice session ID is invalid."));
    // Lower case matches the form in which the readers above store session ids.
    return sessionId.toLower();
}

} // namespace voice
} // namespace orvo
