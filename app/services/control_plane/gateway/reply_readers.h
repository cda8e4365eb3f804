#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <optional>

// Readers of reply fragments that many record parsers of the control-plane client share. Each
// failure is a ControlPlaneException without status or code.
namespace orvo::reply {

// The body as JSON when it is strict UTF-8 and one JSON value; none otherwise.
std::optional<Json> decodeStrictJson(const QByteArray &bytes);

// A reply at least this long is decoded off the UI thread: decoding tens of kilobytes (a listing of
// hundreds of records) takes a millisecond or more.
inline constexpr qsizetype kLongReplyBytes = 32 * 1024;

// Fails with "The Orvo server returned an invalid <noun>.".
[[noreturn]] void invalid(const QString &noun);

// A JSON object, copied with its keys as text; anything else fails with
// "The Orvo server returned invalid <noun>." (no article).
Json memoryObject(const Json &value, const QString &noun);

// Seconds since the epoch (a number: the UTC instant of value × 1000 ms, halves away from zero) or
// an ISO 8601 text (without a zone read as local time); anything else, and an instant that cannot
// be represented, fails with "The Orvo server returned invalid <noun>.".
Instant memoryTimestamp(const Json &value, const QString &noun);

// A JSON object, copied with its keys as text; anything else fails like invalid(noun).
Json object(const Json &value, const QString &noun);

// Null gives none; a number of seconds gives the UTC instant of value × 1000 ms (halves away from
// zero); anything else, and an instant that cannot be represented, fails like
// invalid("repeating task").
std::optional<Instant> seconds(const Json &value);

// A finite number of seconds whose magnitude is at most 8,640,000,000,000 gives the UTC instant of
// value × 1000 ms, rounded; anything else gives none. Never fails.
std::optional<Instant> activityTimestamp(const Json &value);

// "YYYY-MM-DD" by shape only, and 24-hour "HH:MM"; both anchored, for fullMatch.
const QRegularExpression &datePattern();
const QRegularExpression &timePattern();

} // namespace orvo::reply
