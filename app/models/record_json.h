#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>

// Readers shared by the local records. Absent keys and JSON null are alike everywhere; a strict
// field of another type raises JsonTypeError with the record's sentence.
namespace orvo {
struct ChatMessage;
}

namespace orvo::records {

// The sentence for any saved account record that cannot be read.
const QString &invalidAccountData();
// The sentence for an account file that is not JSON.
const QString &unreadableAccountData();

// An integer field that must fit int64; absent gives the fallback.
std::int64_t strictInteger(const Json &object, const char *key, std::int64_t fallback,
                           const QString &sentence);

// The array under `key`, or none when absent; anything but an array raises.
const Json *strictArray(const Json &object, const char *key, const QString &sentence);

// The string entries of a strict list; other entries are skipped.
QStringList strictStringList(const Json &object, const char *key, const QString &sentence);

// A strict string holding an ISO 8601 date-time; none when absent or not parseable.
std::optional<Instant> strictTimestamp(const Json &object, const char *key,
                                       const QString &sentence);

// The value under `key`, else under `fallbackKey` when `key` is absent.
const Json &memberOr(const Json &object, const char *key, const char *fallbackKey);

// The first `units` UTF-16 units, one fewer when the cut would leave the first half of a surrogate
// pair behind: half a pair would be written out as U+FFFD and corrupt the text.
QString cutKeepingPairs(const QString &text, qsizetype units);

// An empty JSON object with room for `keys` members, and appending a member whose key the caller
// writes only once: the writers build many small objects, and the keyed insert searches the object
// and grows it step by step.
Json objectWithCapacity(std::size_t keys);
void append(Json &object, const char *key, Json &&value);

// Builds a JSON string or null.
Json stringOrNull(const std::optional<QString> &text);

// The reading rules that look at a whole stored message, shared by every reader of the account
// file: an absent runId is derived from the id, and a continuation prompt becomes its system line.
ChatMessage finishReadingMessage(ChatMessage stored);
// The same rules applied to a message where it lies, for readers that build it in its final place.
void finishReadingMessageInPlace(ChatMessage &stored);

} // namespace orvo::records
