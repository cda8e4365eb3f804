// The user's reaction on a message, set or cleared through the server; the server's answer is
// applied as the message's chat-feed item.
#include "ui/home/home_state.h"

#include "services/control_plane/chat/chat_attachments.h"
#include "ui/chat/reactions/reaction_rules.h"

namespace orvo {

QCoro::Task<> OrvoHomeState::reactToMessage(ChatMessagePtr message, std::optional<QString> emoji)
{
    if (!message || !message->botId)
        co_return;
    const QString botId = *message->botId;
    const SessionGuard guard = captureSessionGuard();
    std::optional<ChatFeedItem> answer;
    try {
        QCoro::Task<ChatFeedItem> reacting = withControlPlane<ChatFeedItem>(
            [botId, messageId = message->id, emoji](ControlPlaneGateway &gateway) {
                return gateway.chatMessages().setChatReaction(botId, messageId, emoji);
            });
        answer = co_await std::move(reacting);
    } catch (const ControlPlaneException &error) {
        // The server refuses reactions on messages it does not allow them on; the chip stays.
        if (!isReactionNotAllowed(error))
            throw;
    }
    if (!answer || !guard())
        co_return;
    QCoro::Task<> applying = applyChatFeedItems(botId, {*answer}, guard);
    co_await std::move(applying);
}

} // namespace orvo
