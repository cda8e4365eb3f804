#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"
#include "services/control_plane/chat/chat_feed.h"
#include "services/control_plane/runs/agent_runs.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// What the gateway does with a bot chat's contents: attachment files, the owner's reactions, and
// forwarding a message to another bot.
namespace orvo {

// One file uploaded to a bot's workspace for a message.
struct ChatAttachment {
    // Uploads and downloads alike; every sentence about it says "10 MB".
    static constexpr std::int64_t kMaxBytes = 10'485'760;

    QString id; // lower-case UUID
    QString botId;
    QString filename; // 1 to 255 characters
    std::int64_t sizeBytes = 0;
    QString sha256; // lower-case hexadecimal
    Instant createdAt;

    // Reads the server's record (snake_case keys, else the camelCase of toJson). A value that is no
    // object fails with "The Orvo server returned invalid chat attachment.", any other fault with
    // "The Orvo server returned an invalid chat attachment.".
    static ChatAttachment fromJson(const Json &value);
    // The local form: "id", "botId", "filename", "sizeBytes", "sha256", "createdAt" (ISO 8601).
    Json toJson() const;

    bool operator==(const ChatAttachment &other) const = default;
};

struct ChatForwardResult {
    AgentRun run; // started on the target bot
};

namespace chat_attachments {

// The attachment id checked as a UUID (else "This attachment ID is invalid.") and lower-cased.
QString attachmentPath(const QString &attachmentId);

} // namespace chat_attachments

// Attachments, reactions and forwarding of the control plane.
class ChatMessagesGateway {
public:
    virtual ~ChatMessagesGateway() = default;

    // 1 to 10 MiB; the file name is sent unchanged.
    virtual QCoro::Task<ChatAttachment> uploadChatAttachment(QString botId, QString filename,
                                                             QByteArray bytes) = 0;
    virtual QCoro::Task<QByteArray> downloadChatAttachment(QString botId, QString attachmentId) = 0;
    virtual QCoro::Task<> deleteChatAttachment(QString botId, QString attachmentId) = 0;
    // None clears the owner's reaction. The result is the message's new feed item.
    virtual QCoro::Task<ChatFeedItem> setChatReaction(QString botId, QString messageId,
                                                      std::optional<QString> emoji) = 0;
    virtual QCoro::Task<ChatForwardResult> forwardChatMessage(QString botId, QString messageId,
                                                              QString targetBotId,
                                                              QString clientNonce) = 0;
};

} // namespace orvo
