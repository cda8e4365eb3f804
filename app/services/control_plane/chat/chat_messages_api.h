/*
 * Declares the chat message calls as a class that holds its two transports itself instead of
 * inheriting them. The JSON requester carries uploads, deletions, reactions and forwards; the
 * downloader fetches attachment bytes.
 */
#pragma once

#include "services/control_plane/chat/chat_attachments.h"
#include "services/control_plane/gateway/control_plane_requester.h"

namespace orvo {

// Chat attachments, reactions and forwarding over a gateway's JSON call and byte download.
class ChatMessagesApi final : public ChatMessagesGateway {
public:
    ChatMessagesApi(ControlPlaneRequester request, ControlPlaneDownloader download);

    QCoro::Task<ChatAttachment> uploadChatAttachment(QString botId, QString filename,
                                                     QByteArray bytes) override;
    QCoro::Task<QByteArray> downloadChatAttachment(QString botId, QString attachmentId) override;
    QCoro::Task<> deleteChatAttachment(QString botId, QString attachmentId) override;
    // A missing emoji is sent as null. The returned item is read from the server's reply, not
    // built from the arguments.
    QCoro::Task<ChatFeedItem> setChatReaction(QString botId, QString messageId,
                                              std::optional<QString> emoji) override;
    QCoro::Task<ChatForwardResult> forwardChatMessage(QString botId, QString messageId,
                                                      QString targetBotId,
                                                      QString clientNonce) override;

private:
    ControlPlaneRequester m_request;
    ControlPlaneDownloader m_download;
};

} // namespace orvo
