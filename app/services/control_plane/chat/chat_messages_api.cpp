/*
 * Sends chat attachment, reaction and forward calls to the server and checks the answers before
 * the caller gets them. A method builds its path and, where needed, a JSON body, then awaits one
 * request. Upload, delete and forward compare an id in the reply with the one asked for, so a
 * reply about something else fails. Parameters are taken by value because the coroutine needs them
 * after it has been suspended.
 */
#include "services/control_plane/chat/chat_messages_api.h"

#include "core/json.h"
#include "models/chat_records.h"
#include "services/control_plane/gateway/chat_errors.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

#include <QCoro/QCoroFuture>

#include <QtConcurrent/QtConcurrentRun>

namespace orvo {
namespace {

// Encoding a file of 10 MB takes the UI thread tens of milliseconds: it runs on a worker.
Json attachmentUploadBody(const QString &filename, const QByteArray &bytes)
{
    // Base64 writes 4 characters for 3 bytes, so 9 bytes become 12 and the body is about a third
    // larger than the file.
    Json body = Json::object();
    body["filename"] = json::fromString(filename);
    body["content_base64"] = bytes.toBase64().toStdString();
    return body;
}

} // namespace

ChatMessagesApi::ChatMessagesApi(ControlPlaneRequester request, ControlPlaneDownloader download)
    : m_request(std::move(request)), m_download(std::move(download))
{}

QCoro::Task<ChatAttachment> ChatMessagesApi::uploadChatAttachment(QString botId, QString filename,
                                                                  QByteArray bytes)
{
    // An empty file is refused with the same sentence as one over the limit. The check comes
    // before the encoding, so a refused file costs no worker time.
    if (bytes.isEmpty() || bytes.size() > ChatAttachment::kMaxBytes)
        throw ControlPlaneException(QStringLiteral("Attachments must be 10 MB or smaller."));
    const QString path = control_plane::computerPath(botId) + QStringLiteral("/attachments");
    // QtConcurrent::run keeps its own copies of the arguments, which for Qt's implicitly shared
    // types copies no data. The coroutine stays suspended until the body is ready.
    QFuture<Json> encoding = QtConcurrent::run(attachmentUploadBody, filename, bytes);
    Json body = co_await encoding;
    // The body now holds the content, so this hold on the raw bytes is dropped before the upload
    // starts.
    bytes.clear();
    const Json reply =
        co_await m_request(QStringLiteral("POST"), path, std::move(body), std::nullopt);
    ChatAttachment attachment = ChatAttachment::fromJson(json::member(reply, "attachment"));
    if (attachment.botId != botId)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned an attachment for another teammate."));
    co_return attachment;
}

QCoro::Task<QByteArray> ChatMessagesApi::downloadChatAttachment(QString botId, QString attachmentId)
{
    const QString bot = control_plane::computerPath(botId);
    const QString path = bot + QStringLiteral("/attachments/") +
                         chat_attachments::attachmentPath(attachmentId) +
                         QStringLiteral("/download");
    // The size bound passed along is the same one that uploads are held to.
    co_return co_await m_download(path, ChatAttachment::kMaxBytes);
}

QCoro::Task<> ChatMessagesApi::deleteChatAttachment(QString botId, QString attachmentId)
{
    const QString attachment = chat_attachments::attachmentPath(attachmentId);
    const QString path =
        control_plane::computerPath(botId) + QStringLiteral("/attachments/") + attachment;
    const Json reply =
        co_await m_request(QStringLiteral("DELETE"), path, std::nullopt, std::nullopt);
    const Json &deleted = json::member(reply, "deleted");
    // Only a JSON true counts: false or the number 1 fails. is_boolean() comes first because
    // get<bool>() needs a boolean. The returned id is compared with the same text that went into
    // the path.
    if (!deleted.is_boolean() || !deleted.get<bool>() ||
        json::stringOrNone(json::member(reply, "attachment_id")) != attachment)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned an invalid file deletion result."));
}

QCoro::Task<ChatFeedItem> ChatMessagesApi::setChatReaction(QString botId, QString messageId,
                                                           std::optional<QString> emoji)
{
    // Checked before anything is built, so a malformed message id sends no request.
    if (!isChatMessageId(messageId))
        throw ControlPlaneException(QStringLiteral("This message can\u2019t be reacted to."));
    const QString path = control_plane::computerPath(botId) + QStringLiteral("/chat/reactions");
    Json body = Json::object();
    body["message_id"] = json::fromString(messageId);
    // Without an emoji the key is still sent, with null as its value.
    body["emoji"] = emoji ? json::fromString(*emoji) : Json(nullptr);
    const Json reply =
        co_await chatRequest(m_request, QStringLiteral("PUT"), path, std::move(body), std::nullopt);
    co_return ChatFeedItem::fromJson(json::member(reply, "item"), true);
}

QCoro::Task<ChatForwardResult> ChatMessagesApi::forwardChatMessage(QString botId, QString messageId,
                                                                   QString targetBotId,
                                                                   QString clientNonce)
{
    if (!isChatMessageId(messageId))
        throw ControlPlaneException(QStringLiteral("This message can\u2019t be forwarded."));
    const QString path = control_plane::computerPath(botId) + QStringLiteral("/chat/forward");
    // The target goes into the body and not through computerPath, so it gets a check of its own
    // before the request.
    control_plane::validateBotId(targetBotId);
    Json body = Json::object();
    body["message_id"] = json::fromString(messageId);
    body["target_bot_id"] = json::fromString(targetBotId);
    body["client_nonce"] = json::fromString(clientNonce);
    const Json reply =
        co_await chatRequest(m_request, QStringLiteral("POST"), path, std::move(body), std::nullopt,
                             chat_errors::Tables{.chatRoute = true, .forward = true});
    // A reply without a target_bot_id string compares unequal to the target and fails as well.
    if (json::stringOrNone(json::member(reply, "target_bot_id")) != targetBotId)
        throw ControlPlaneException(QStringLiteral("The Orvo server returned an invalid forward."));
    co_return ChatForwardResult{AgentRun::fromJson(json::member(reply, "run"))};
}

} // namespace orvo
