#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// One voice the account or a bot may speak with.
struct BotVoiceOption {
    QString id;   // a valid voice id
    QString name; // trimmed, not empty

    bool operator==(const BotVoiceOption &other) const = default;
};

// The account's choice among the server's voices.
struct AccountVoicePreference {
    QList<BotVoiceOption> voices; // 1 to 64, ids unique, in the server's order
    QString preferredVoiceId;     // one of the voices

    // Strict, from the whole reply.
    static AccountVoicePreference fromPayload(const Json &reply);

    bool operator==(const AccountVoicePreference &other) const = default;
};

// Whether voice calls are open to one bot, with which voices, and the call now running.
struct BotVoiceConfiguration {
    bool enabled = false;
    bool available = false;
    std::optional<QString> reason;          // trimmed, at most 500 code units; none when blank
    QList<BotVoiceOption> voices;           // at most 64, may be empty
    std::optional<QString> activeSessionId; // lower-cased

    // Strict, from the reply's "voice".
    static BotVoiceConfiguration fromPayload(const Json &voice);

    bool operator==(const BotVoiceConfiguration &other) const = default;
};

// One past or current call of a bot.
struct BotVoiceSessionHistory {
    QString sessionId; // lower-cased
    QString status;    // 1 to 40 code units
    Instant createdAt;
    std::optional<Instant> startedAt;
    std::optional<Instant> endedAt;
    std::optional<std::int64_t> durationSeconds; // 0 to 604,800 (a week)
    QString kind;                                // "in_app" or "phone"
    std::optional<QString> destination;
    std::optional<QString> callerNumber;
    std::optional<QString> callStatus;
    std::optional<QString> purpose;

    // Strict: every fault is "The Orvo server returned invalid voice session history.".
    static BotVoiceSessionHistory fromJson(const Json &value);

    bool operator==(const BotVoiceSessionHistory &other) const = default;
};

// One page of a bot's call history, newest first as the server sends it.
struct BotVoiceSessionHistoryPage {
    QList<BotVoiceSessionHistory> sessions; // at most the page size asked for, ids unique
    std::optional<QString> nextBefore;      // lower-cased; none on the last page

    static BotVoiceSessionHistoryPage fromPayload(const Json &reply, std::int64_t limit);

    bool operator==(const BotVoiceSessionHistoryPage &other) const = default;
};

// One line of a call transcript.
struct VoiceSessionTranscriptEntry {
    std::int64_t sequence = 0; // 1 to 2^53
    QString speaker;           // "user" or "assistant"
    QString text;              // at most 20,000 code units, may be empty
    Instant createdAt;
    bool interrupted = false;

    static VoiceSessionTranscriptEntry fromJson(const Json &value);

    bool operator==(const VoiceSessionTranscriptEntry &other) const = default;
};

// One page of a call transcript.
struct VoiceSessionTranscriptPage {
    QString sessionId;                          // lower-cased, the session asked for
    QList<VoiceSessionTranscriptEntry> entries; // sequences strictly rising
    std::int64_t nextSequence = 0;              // not below the last entry's sequence
    bool hasMore = false;
    QString captureStatus; // "live", "complete", "partial" or "unavailable"

    // `sessionId` is the lower-cased id that was asked for.
    static VoiceSessionTranscriptPage fromPayload(const Json &reply, const QString &sessionId,
                                                  std::int64_t limit);

    bool operator==(const VoiceSessionTranscriptPage &other) const = default;
};

// The helpers that the voice, voice session and telephony readers share.
namespace voice {

// The largest sequence number of a transcript: 2^53.
inline constexpr std::int64_t kMaxTranscriptSequence = 9'007'199'254'740'992LL;

// A JSON object as it is; anything else fails with "The Orvo server returned invalid <noun>.".
const Json &voiceMap(const Json &value, const QString &noun);
// A string of at most 64 code units that reads as an ISO 8601 date or date-time, as a UTC
// instant; none for anything else.
std::optional<Instant> voiceTimestamp(const Json &value);
// 1 to 80 of a-z, 0-9, "_" and "-", not starting with "_" or "-".
bool validVoiceId(const QString &id);
// The session id lower-cased when it is a UUID; else fails with "This voice session ID is
// invalid.".
QString voiceSessionPath(const QString &sessionId);

} // namespace voice
} // namespace orvo
