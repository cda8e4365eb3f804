#pragma once

#include "core/patterns.h"

#include <QString>

#include <optional>

namespace orvo {
namespace control_plane {

// The id unchanged when it matches the bot id rule (1 to 63 characters: a letter or digit, then
// letters, digits, "_", "." or "-"; case-sensitive, never trimmed); otherwise fails with
// "This teammate ID is invalid.".
QString validateBotId(const QString &botId);

// Whether the text keeps the bot id rule above.
bool isValidBotId(const QString &botId);

// The validated bot id percent-encoded as one path segment.
QString botPath(const QString &botId);

// "/v1/computers/<bot>": the path every per-bot endpoint starts with.
QString computerPath(const QString &botId);

// A page cursor fit to send back: none, or 1 to 2048 units.
bool isValidCursor(const std::optional<QString> &cursor);

// A page cursor fit to send back or to keep: 1 to 2048 units, no NUL.
bool isPageCursor(const QString &cursor);

// An identifier percent-encoded as one path segment. An empty id, "." and ".." would change the
// path itself once encoded, so they fail with `invalidSentence` before any request.
QString pathSegment(const QString &id, const QString &invalidSentence);

// True for the ids of events, calendars and series: 1 to 256 of A-Z, a-z, 0-9, "_" and "-".
bool isOpaqueCalendarId(const QString &id);

// An opaque calendar id percent-encoded as one path segment; otherwise fails with
// "This calendar identifier is invalid.".
QString calendarPath(const QString &id);

// A contact id, and every calendar connection id: a UUID of either case, given lower-cased;
// otherwise fails with "This contact ID is invalid.".
QString contactPath(const QString &id);

} // namespace control_plane
} // namespace orvo
