/*
 * Builds valid peer-activity JSON that a test can then spoil in one place. The two record builders
 * return a complete record for a given seq, one helper swaps or removes a key on a copy, and the
 * page builders wrap records in the reply envelope. The sentence constants hold failure texts that
 * the tests compare word for word.
 */
#pragma once

#include "core/json.h"
#include "support/gateway_fixture.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

// Peer messages, handoffs and pages as the server sends them, for the peer-activity tests.
namespace orvo::test::peer_samples {

inline const QString kUuidA = QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
inline const QString kUuidB = QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
inline const QString kInvalidMessage =
    QStringLiteral("The Orvo server returned an invalid peer message.");
inline const QString kInvalidHandoff =
    QStringLiteral("The Orvo server returned an invalid delegated task.");
inline const QString kInvalidList =
    QStringLiteral("The Orvo server returned an invalid peer activity list.");
inline const QString kOutOfOrder =
    QStringLiteral("The Orvo server returned out-of-order peer activity.");
inline const QString kInvalidPeerCursor =
    QStringLiteral("The Orvo server returned an invalid peer activity cursor.");

// The id goes out in upper case while the tests expect kUuidA back, so a successful read also
// shows that the id is lower-cased.
inline Json peerMessage(int seq)
{
    return Json{{"id", kUuidA.toUpper().toStdString()},
                {"seq", seq},
                {"conversation_id", "conv"},
                {"sender_bot_id", "alpha"},
                {"sender_name", "Alpha"},
                {"recipient_bot_id", "beta"},
                {"recipient_name", "Beta"},
                {"source_run_id", kUuidB.toStdString()},
                {"tool_call_id", "call-1"},
                {"content", "Can you check the logs?"},
                {"direction", "outbox"},
                {"created_at", 1700000000}};
}

// The two ids carry the same text, created_at is ISO text and updated_at is fractional seconds.
// completed_at is left out, so the plain sample also covers its absence.
inline Json handoff(int seq)
{
    return Json{{"id", kUuidA.toStdString()},
                {"handoff_id", kUuidA.toStdString()},
                {"seq", seq},
                {"status", "pending_peer"},
                {"root_run_id", kUuidB.toStdString()},
                {"parent_run_id", kUuidB.toStdString()},
                {"child_run_id", nullptr},
                {"sender_bot_id", "alpha"},
                {"sender_name", "Alpha"},
                {"recipient_bot_id", "beta"},
                {"recipient_name", "Beta"},
                {"depth", 0},
                {"pending_reason", "waiting for approval"},
                {"task", "Summarise the report"},
                {"error_code", nullptr},
                {"result", Json{{"summary", "done"}}},
                {"created_at", "2024-01-02T03:04:05Z"},
                {"updated_at", 1700000000.5}};
}

// Works on its own copy, so nested calls can change several keys. A discarded replacement removes
// the key; nullptr keeps the key with a JSON null.
inline Json with(Json value, const char *key, Json replacement)
{
    if (replacement.is_discarded())
        value.erase(key);
    else
        value[key] = std::move(replacement);
    return value;
}

// Stands for "no such key", which null cannot do because null is a value that some fields accept.
inline const Json kAbsent(Json::value_t::discarded);

// next_cursor is written only when given; passing nullptr writes an explicit null instead of
// leaving the key out.
inline Json page(const char *key, Json records, bool truncated, Json nextCursor = kAbsent)
{
    Json reply{{key, std::move(records)}, {"truncated", truncated}};
    if (!nextCursor.is_discarded())
        reply["next_cursor"] = std::move(nextCursor);
    return reply;
}

// Keeps the order given, so {6, 5} makes a falling page. Starting from an array makes an empty
// list come out as [] and not null.
inline Json messages(std::initializer_list<int> seqs)
{
    Json list = Json::array();
    for (int seq : seqs)
        list.push_back(peerMessage(seq));
    return list;
}

} // namespace orvo::test::peer_samples
