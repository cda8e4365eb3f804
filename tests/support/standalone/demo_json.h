#pragma once

// What the demo's route files share to read requests and write replies.

#include "core/json.h"
#include "support/fake_control_plane.h"

#include <QString>

namespace orvo::test {

// A run's or an activity item's events are served at most this many to a page.
inline constexpr int kMaxEventPage = 500;

inline ScriptedReply jsonReply(int status, const Json &body)
{
    return ScriptedReply::json(status, json::dumpCompact(body));
}

inline double seconds(qint64 ms)
{
    return static_cast<double>(ms) / 1000.0;
}

// The member's text, or an empty one when it is missing or not a string.
inline QString textOf(const Json &object, const char *key)
{
    return json::stringOrNone(json::member(object, key)).value_or(QString());
}

} // namespace orvo::test
