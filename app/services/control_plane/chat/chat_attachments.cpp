/*
 * Turns a server record of a chat attachment into a checked value and back into its local JSON
 * form, and checks attachment ids for use in paths. Reading stops at the first bad field by
 * throwing, so a caller never gets a half-filled attachment.
 */
#include "services/control_plane/chat/chat_attachments.h"

#include "core/json.h"
#include "core/patterns.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

namespace orvo {
namespace {

// Counted in UTF-16 units, so a character outside the basic plane takes two.
constexpr int kFilenameMaxUnits = 255;

[[noreturn]] void invalidAttachment()
{
    throw ControlPlaneException(
        QStringLiteral("The Orvo server returned an invalid chat attachment."));
}

// The first key, or the second when the first is absent or null.
const Json &eitherKey(const Json &object, const char *first, const char *second)
{
    const Json &value = json::member(object, first);
    // Only null or absence leads to the second key. A "bot_id" holding a number is refused even if
    // "botId" is a good string.
    return value.is_null() ? json::member(object, second) : value;
}

bool isSha256Hex(const QString &text)
{
    // Upper-case digits are refused here, whereas an upper-case id is accepted and lowered.
    static const QRegularExpression pattern = anchored(QStringLiteral("[0-9a-f]{64}"));
    return fullMatch(pattern, text);
}

} // namespace

ChatAttachment ChatAttachment::fromJson(const Json &value)
{
    if (!value.is_object())
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned invalid chat attachment."));
    ChatAttachment attachment;
    const auto id = json::stringOrNone(json::member(value, "id"));
    if (!id || !isUuid(*id))
        invalidAttachment();
    attachment.id = id->toLower();
    const auto botId = json::stringOrNone(eitherKey(value, "bot_id", "botId"));
    if (!botId)
        invalidAttachment();
    attachment.botId = *botId;
    const auto filename = json::stringOrNone(json::member(value, "filename"));
    if (!filename || filename->isEmpty() || filename->size() > kFilenameMaxUnits)
        invalidAttachment();
    attachment.filename = *filename;
    const auto size = json::toInt64(eitherKey(value, "size_bytes", "sizeBytes"));
    // Both ends are allowed: 0 and 10,485,760 bytes pass, 10,485,761 fails.
    if (!size || *size < 0 || *size > kMaxBytes)
        invalidAttachment();
    attachment.sizeBytes = *size;
    const auto sha256 = json::stringOrNone(json::member(value, "sha256"));
    if (!sha256 || !isSha256Hex(*sha256))
        invalidAttachment();
    attachment.sha256 = *sha256;
    const auto createdAt = runs::timestamp(eitherKey(value, "created_at", "createdAt"));
    if (!createdAt)
        invalidAttachment();
    attachment.createdAt = *createdAt;
    return attachment;
}

// Writes the camelCase names, which fromJson accepts as its second choice, so a stored record can
// be read back.
Json ChatAttachment::toJson() const
{
    Json object = Json::object();
    object["id"] = json::fromString(id);
    object["botId"] = json::fromString(botId);
    object["filename"] = json::fromString(filename);
    object["sizeBytes"] = sizeBytes;
    object["sha256"] = json::fromString(sha256);
    object["createdAt"] = json::fromString(createdAt.toIso8601());
    return object;
}

namespace chat_attachments {

QString attachmentPath(const QString &attachmentId)
{
    // The check comes first so that no other text, such as one with a slash, can become part of a
    // request path.
    if (!isUuid(attachmentId))
        throw ControlPlaneException(QStringLiteral("This attachment ID is invalid."));
    return attachmentId.toLower();
}

} // namespace chat_attachments
} // namespace orvo
