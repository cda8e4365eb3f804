/*
 * Builds valid hits and pages as JSON, which the tests then spoil in one place, and keeps the
 * sentences that the refusals are compared with. A single sequence number ties a hit, its id and a
 * page's cursor together.
 */
#pragma once

#include "core/errors.h"
#include "core/json.h"
#include "support/gateway_fixture.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

// Search hits and pages as the server sends them, for the chat-search tests.
namespace orvo::test::search_samples {

// The sentence of the FormatError that `run` ends with; none when it succeeds.
template <typename Run> inline std::optional<QString> formatFailure(Run run)
{
    // Only FormatError is caught. Any other exception leaves this function and fails the test that
    // called it.
    try {
        run();
    } catch (const FormatError &error) {
        return error.message();
    }
    return std::nullopt;
}

inline const QString kEnter = QStringLiteral("Enter up to 200 characters to search.");
inline const QString kInvalidPage = QStringLiteral("Invalid search page.");
inline const QString kInvalidResult = QStringLiteral("Invalid search result.");
inline const QString kInvalidSearchCursor = QStringLiteral("Invalid search cursor.");
inline const QString kGone = QStringLiteral("The message is no longer available.");

// The id is the run id, a colon and the sequence, so hit(7) ends in ":7". A test that changes one
// of these fields alone makes the hit contradict itself.
inline Json hit(int sequence, const char *eventType = "assistant_message")
{
    Json value = Json::object();
    value["id"] = (kRunId + QStringLiteral(":%1").arg(sequence)).toStdString();
    value["run_id"] = kRunId.toStdString();
    value["bot_id"] = "bot";
    value["role"] = "assistant";
    value["event_type"] = eventType;
    value["content"] = "found text";
    value["sequence"] = sequence;
    value["created_at"] = 1700000000.25;
    value["truncated"] = false;
    return value;
}

// The hits are numbered from 1 to `hits`. When more pages follow, a valid cursor is the id of the
// last hit, so pageOf(2, true) needs idOf(2).
inline Json pageOf(int hits, bool hasMore, Json nextBefore = nullptr)
{
    Json reply = Json::object();
    reply["items"] = Json::array();
    for (int i = 1; i <= hits; ++i)
        reply["items"].push_back(hit(i));
    reply["has_more"] = hasMore;
    reply["next_before"] = std::move(nextBefore);
    return reply;
}

// Must build the same text as the id in hit, because cursors are compared with it.
inline std::string idOf(int sequence)
{
    return (kRunId + QStringLiteral(":%1").arg(sequence)).toStdString();
}

} // namespace orvo::test::search_samples
