#include "services/control_plane/peer_activity/peer_activity.h"

#include "core/json.h"
#include "core/patterns.h"
#include "models/record_json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"
#include "services/control_plane/gateway/reply_readers.h"

#include <array>

namespace orvo {
namespace {

constexpr std::size_t kPageMaxRecords = 50;

[[noreturn]] void invalidMessage()
{
    reply::invalid(QStringLiteral("peer message"));
}
[[noreturn]] void invalidHandoff()
{
    reply::invalid(QStringLiteral("delegated task"));
}

std::optional<QString> stringOfUnits(const Json &value, qsizetype minUnits, qsizetype maxUnits)
{
    const auto text = json::stringOrNone(value);
    if (!text || text->size() < minUnits || text->size() > maxUnits)
        return std::nullopt;
    return text;
}

std::optional<QString> uuidString(const Json &value)
{
    const auto text = json::stringOrNone(value);
    if (!text || !isUuid(*text))
        return std::nullopt;
    return text;
}

std::optional<std::int64_t> positiveSeq(const Json &value)
{
    const auto seq = json::toInt64(value);
    if (!seq || *seq < 1)
        return std::nullopt;
    return seq;
}

// A key whose value may be null but must be there.
bool present(const Json &object, const char *key)
{
    return object.contains(key);
}

bool isHandoffStatus(const QString &status)
{
    static const std::array<const char *, 7> statuses = {
        "pending_peer",        "queued", "running", "completed", "failed", "cancelled",
        "needs_reconciliation"};
    for (const char *name : statuses) {
        if (status == QLatin1String(name))
            return true;
    }
    return false;
}

template <typename Record>
PeerActivityPage<Record> checkedPage(const Json &reply, const char *listKey,
                                     std::int64_t afterSequence)
{
    const auto invalidList = [] { reply::invalid(QStringLiteral("peer activity list")); };
    const Json object = reply::memoryObject(reply, QStringLiteral("peer activity list"));
    const Json &list = json::member(object, listKey);
    const Json &truncated = json::member(object, "truncated");
    if (!list.is_array() || list.size() > kPageMaxRecords || !truncated.is_boolean())
        invalidList();
    const Json &nextCursor = json::member(object, "next_cursor");
    std::optional<std::int64_t> cursor;
    if (!nextCursor.is_null()) {
        cursor = json::toInt64(nextCursor);
        if (!cursor || *cursor <= afterSequence)
            invalidList();
    }
    if (truncated.get<bool>() != cursor.has_value())
        invalidList();

    PeerActivityPage<Record> page;
    page.truncated = truncated.get<bool>();
    page.nextCursor = cursor;
    page.records.reserve(static_cast<qsizetype>(list.size()));
    for (const Json &entry : list)
        page.records.append(Record::fromJson(entry));

    std::int64_t previous = afterSequence;
    for (const Record &record : page.records) {
        if (record.seq <= previous)
            throw ControlPlaneException(
                QStringLiteral("The Orvo server returned out-of-order peer activity."));
        previous = record.seq;
    }
    if (cursor && (page.records.isEmpty() || *cursor != page.records.last().seq))
        reply::invalid(QStringLiteral("peer activity cursor"));
    return page;
}

template <typename Record>
Json peerPageJson(const PeerActivityPage<Record> &page, const char *listKey)
{
    Json list = Json::array();
    for (const Record &record : page.records)
        list.push_back(record.toJson());
    return Json{{listKey, std::move(list)},
                {"truncated", page.truncated},
                {"next_cursor", page.nextCursor ? Json(*page.nextCursor) : Json(nullptr)}};
}

} // namespace

PeerMessageRecord PeerMessageRecord::fromJson(const Json &value)
{
    const Json object = reply::memoryObject(value, QStringLiteral("peer message"));
    PeerMessageRecord record;
    const auto id = uuidString(json::member(object, "id"));
    if (!id)
        invalidMessage();
    record.id = id->toLower();
    const auto seq = positiveSeq(json::member(object, "seq"));
    if (!seq)
        invalidMessage();
    record.seq = *seq;
    const auto conversationId = stringOfUnits(json::member(object, "conversation_id"), 1, 128);
    if (!conversationId)
        invalidMessage();
    record.conversationId = *conversationId;
    if (!peer_activity::isPeerBotId(json::member(object, "sender_bot_id")))
        invalidMessage();
    record.senderBotId = json::toQString(json::member(object, "sender_bot_id"));
    const auto senderName = stringOfUnits(json::member(object, "sender_name"), 1, 256);
    if (!senderName)
        invalidMessage();
    record.senderName = *senderName;
    if (!peer_activity::isPeerBotId(json::member(object, "recipient_bot_id")))
        invalidMessage();
    record.recipientBotId = json::toQString(json::member(object, "recipient_bot_id"));
    const auto recipientName = stringOfUnits(json::member(object, "recipient_name"), 1, 256);
    if (!recipientName)
        invalidMessage();
    record.recipientName = *recipientName;
    const auto sourceRunId = uuidString(json::member(object, "source_run_id"));
    if (!sourceRunId)
        invalidMessage();
    record.sourceRunId = *sourceRunId;
    const auto toolCallId = stringOfUnits(json::member(object, "tool_call_id"), 1, 128);
    if (!toolCallId)
        invalidMessage();
    record.toolCallId = *toolCallId;
    const auto content = stringOfUnits(json::member(object, "content"), 1, 4096);
    if (!content)
        invalidMessage();
    record.content = *content;
    const auto direction = json::stringOrNone(json::member(object, "direction"));
    if (direction != u"inbox" && direction != u"outbox")
        invalidMessage();
    record.direction = *direction;
    record.createdAt = reply::memoryTimestamp(json::member(object, "created_at"),
                                              QStringLiteral("peer message date"));
    return record;
}

PeerHandoffRecord PeerHandoffRecord::fromJson(const Json &value)
{
    const Json object = reply::memoryObject(value, QStringLiteral("peer handoff"));
    const QString dateNoun = QStringLiteral("delegated task date");
    PeerHandoffRecord record;
    const auto id = uuidString(json::member(object, "id"));
    if (!id)
        invalidHandoff();
    record.id = id->toLower();
    if (json::stringOrNone(json::member(object, "handoff_id")) != *id)
        invalidHandoff();
    const auto seq = positiveSeq(json::member(object, "seq"));
    if (!seq)
        invalidHandoff();
    record.seq = *seq;
    const auto status = json::stringOrNone(json::member(object, "status"));
    if (!status || !isHandoffStatus(*status))
        invalidHandoff();
    record.status = *status;
    const auto rootRunId = uuidString(json::member(object, "root_run_id"));
    const auto parentRunId = uuidString(json::member(object, "parent_run_id"));
    if (!rootRunId || !parentRunId)
        invalidHandoff();
    record.rootRunId = *rootRunId;
    record.parentRunId = *parentRunId;
    const Json &childRunId = json::member(object, "child_run_id");
    if (!present(object, "child_run_id") || (!childRunId.is_null() && !uuidString(childRunId)))
        invalidHandoff();
    record.childRunId = json::stringOrNone(childRunId);
    if (!peer_activity::isPeerBotId(json::member(object, "sender_bot_id")))
        invalidHandoff();
    record.senderBotId = json::toQString(json::member(object, "sender_bot_id"));
    const auto senderName = stringOfUnits(json::member(object, "sender_name"), 1, 256);
    if (!senderName)
        invalidHandoff();
    record.senderName = *senderName;
    if (!peer_activity::isPeerBotId(json::member(object, "recipient_bot_id")))
        invalidHandoff();
    record.recipientBotId = json::toQString(json::member(object, "recipient_bot_id"));
    const auto recipientName = stringOfUnits(json::member(object, "recipient_name"), 1, 256);
    if (!recipientName)
        invalidHandoff();
    record.recipientName = *recipientName;
    const auto depth = json::toInt64(json::member(object, "depth"));
    if (!depth || *depth < 0 || *depth > 3)
        invalidHandoff();
    record.depth = *depth;
    const Json &pendingReason = json::member(object, "pending_reason");
    if (!present(object, "pending_reason") ||
        (!pendingReason.is_null() && !pendingReason.is_string()))
        invalidHandoff();
    record.pendingReason = json::stringOrNone(pendingReason);
    const auto task = stringOfUnits(json::member(object, "task"), 1, 8192);
    if (!task)
        invalidHandoff();
    record.task = *task;
    const Json &errorCode = json::member(object, "error_code");
    if (!present(object, "error_code") || (!errorCode.is_null() && !errorCode.is_string()))
        invalidHandoff();
    record.errorCode = json::stringOrNone(errorCode);
    const Json &result = json::member(object, "result");
    if (!present(object, "result") || (!result.is_null() && !result.is_object()))
        invalidHandoff();
    if (result.is_object())
        record.result = std::make_shared<const Json>(result);
    record.createdAt = reply::memoryTimestamp(json::member(object, "created_at"), dateNoun);
    record.updatedAt = reply::memoryTimestamp(json::member(object, "updated_at"), dateNoun);
    const Json &completedAt = json::member(object, "completed_at");
    if (!completedAt.is_null())
        record.completedAt = reply::memoryTimestamp(completedAt, dateNoun);
    return record;
}

Json PeerMessageRecord::toJson() const
{
    return Json{{"id", json::fromString(id)},
                {"seq", seq},
                {"conversation_id", json::fromString(conversationId)},
                {"sender_bot_id", json::fromString(senderBotId)},
                {"sender_name", json::fromString(senderName)},
                {"recipient_bot_id", json::fromString(recipientBotId)},
                {"recipient_name", json::fromString(recipientName)},
                {"source_run_id", json::fromString(sourceRunId)},
                {"tool_call_id", json::fromString(toolCallId)},
                {"content", json::fromString(content)},
                {"direction", json::fromString(direction)},
                {"created_at", json::fromString(createdAt.toIso8601())}};
}

Json PeerHandoffRecord::toJson() const
{
    return Json{
        {"id", json::fromString(id)},
        {"handoff_id", json::fromString(id)},
        {"seq", seq},
        {"status", json::fromString(status)},
        {"root_run_id", json::fromString(rootRunId)},
        {"parent_run_id", json::fromString(parentRunId)},
        {"child_run_id", records::stringOrNull(childRunId)},
        {"sender_bot_id", json::fromString(senderBotId)},
        {"sender_name", json::fromString(senderName)},
        {"recipient_bot_id", json::fromString(recipientBotId)},
        {"recipient_name", json::fromString(recipientName)},
        {"depth", depth},
        {"pending_reason", records::stringOrNull(pendingReason)},
        {"task", json::fromString(task)},
        {"error_code", records::stringOrNull(errorCode)},
        {"result", result ? *result : Json(nullptr)},
        {"created_at", json::fromString(createdAt.toIso8601())},
        {"updated_at", json::fromString(updatedAt.toIso8601())},
        {"completed_at", completedAt ? json::fromString(completedAt->toIso8601()) : Json(nullptr)}};
}

Json PeerActivitySnapshot::toJson() const
{
    return Json{{"messages", peer_activity::messagesPageJson(messages)},
                {"handoffs", peer_activity::handoffsPageJson(handoffs)}};
}

namespace peer_activity {

bool isPeerBotId(const Json &value)
{
    static const QRegularExpression pattern =
        anchored(QStringLiteral("[A-Za-z0-9][A-Za-z0-9_.-]{0,62}"));
    const auto text = json::stringOrNone(value);
    return text && fullMatch(pattern, *text);
}

PeerActivityPage<PeerMessageRecord> messagesPage(const Json &reply, std::int64_t afterSequence)
{
    return checkedPage<PeerMessageRecord>(reply, "messages", afterSequence);
}

PeerActivityPage<PeerHandoffRecord> handoffsPage(const Json &reply, std::int64_t afterSequence)
{
    return checkedPage<PeerHandoffRecord>(reply, "handoffs", afterSequence);
}

Json messagesPageJson(const PeerActivityPage<PeerMessageRecord> &page)
{
    return peerPageJson(page, "messages");
}

Json handoffsPageJson(const PeerActivityPage<PeerHandoffRecord> &page)
{
    return peerPageJson(page, "handoffs");
}

} // namespace peer_activity
} // namespace orvo
