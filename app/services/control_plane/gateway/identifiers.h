#pragma once

#include "core/patterns.h"

#include <QString>

namespace orvo {
namespace control_plane {

// The id unchanged when it matches the bot id rule (1 to 63 characters: a letter or digit, then
// letters, digits, "_", "." or "-"; case-sensitive, never trimmed); otherwise fails with
// "This teammate ID is invalid.".
QString validateBotId(const QString &botId);

// The validated bot id percent-encoded as one path segment.
QString botPath(const QString &botId);

// An identifier percent-encoded as one path segment. An empty id, "." and ".." would change the
// path itself once encoded, so they fail with `invalidSentence` before any request.
QString pathSegment(const QString &id, const QString &invalidSentence);

} // namespace control_plane
} // namespace orvo
