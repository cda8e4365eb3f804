#pragma once

// What the demo's route files share to read requests and write replies.

#include "core/json.h"
#include "support/fake_control_plane.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>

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

// The data file's JSON object, or null when the bytes are not one. A test program starts many
// demo services over the same file, and parsing it was most of each start under the sanitizers,
// so the last file's parse is kept and handed out again for the same bytes.
inline std::shared_ptr<const Json> parsedDemoData(const QByteArray &bytes)
{
    static std::mutex mutex;
    static QByteArray lastBytes;
    static std::shared_ptr<const Json> lastParsed;
    const std::lock_guard lock(mutex);
    if (lastParsed && bytes == lastBytes)
        return lastParsed;
    std::optional<Json> parsed = json::parseObject(bytes);
    if (!parsed)
        return nullptr;
    lastBytes = bytes;
    lastParsed = std::make_shared<const Json>(std::move(*parsed));
    return lastParsed;
}

} // namespace orvo::test
