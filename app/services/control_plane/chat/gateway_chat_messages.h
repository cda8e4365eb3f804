/*
 * Declares the chat message operations for a gateway that sends them over its own frame access.
 * The bases are virtual, so a class that joins several such parts shares one GatewayFrameAccess.
 * That base is protected, so outside code cannot reach it through this class.
 */
#pragma once

#include "services/control_plane/chat/chat_attachments.h"
#include "services/control_plane/gateway/gateway_frame_access.h"

namespace orvo {

// Chat attachments, reactions and forwarding, over the gateway's frame.
class GatewayChatMessages : public virtual ChatMessageOperations,
                            protected virtual GatewayFrameAccess {
public:
    // Arguments come by value, so an implementation that suspends keeps its own copies.
    QCoro::Task<ChatAttachment> uploadChatAttachment(QString botId, QString filename,
                                                     QByteArray bytes) override;
    QCoro::Task<QByteArray> downloadChatAttachment(QString botId, QString attachmentId) override;
    QCoro::Task<> deleteChatAttachment(QString botId, QString attachmentId) override;
    QCoro::Task<ChatFeedItem> setChatReaction(QString botId, QString messageId,
                                              std::optional<QString> emoji) override;
    QCoro::Task<ChatForwardResult> forwardChatMessage(QString botId, QString messageId,
                                                      QString targetBotId,
                                                      QString clientNonce) override;
};

} // namespace orvo
