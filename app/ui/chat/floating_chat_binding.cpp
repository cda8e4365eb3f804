/*
 * Passes a floating box's calls on to the callbacks held in its binding, and works out the label,
 * ticks and chips drawn with a message. Each callback used here is tested before the call, because
 * calling an empty std::function throws std::bad_function_call. A binding that is only partly
 * filled therefore does nothing for the absent part, or answers with an empty value.
 */
#include "ui/chat/floating_chat_binding.h"

namespace orvo {

namespace {

// The finished answer when no send callback is set; it carries no error text.
QCoro::Task<std::optional<QString>> noSend()
{
    co_return std::nullopt;
}

} // namespace

FloatingChatDecorations floatingChatDecorations(QList<BotPtr> bots)
{
    return FloatingChatDecorations{std::move(bots)};
}

std::optional<QString> FloatingChatDecorations::contextLabel(const ChatMessage &message) const
{
    return message.contextLabel;
}

std::optional<MessageReceipt> FloatingChatDecorations::receipt(const ChatMessage &message) const
{
    if (message.receipt == MessageReceipt::none || message.addressable == false)
        return std::nullopt;
    return message.receipt;
}

std::optional<ReactionChipsInputs>
FloatingChatDecorations::reactions(const ChatMessage &message) const
{
    // Emptiness is tested on the result, not on message.reactions, since a message can have
    // reactions of which none is visible.
    ReactionChipsInputs chips = reactionChipsInputs(message, bots);
    if (chips.reactions.isEmpty())
        return std::nullopt;
    return chips;
}

QCoro::Task<std::optional<QString>>
FloatingChatBinding::send(QString text, std::optional<ChatContextRef> context) const
{
    return onSend ? onSend(std::move(text), std::move(context)) : noSend();
}

QCoro::Task<std::optional<QString>>
FloatingChatBinding::sendReply(QString text, std::optional<ChatContextRef> context,
                               QString replyTo) const
{
    return onSendReply ? onSendReply(std::move(text), std::move(context), std::move(replyTo))
                       : noSend();
}

QCoro::Task<> FloatingChatBinding::react(ChatMessagePtr message, std::optional<QString> emoji) const
{
    if (!onReact || !message)
        co_return;
    QCoro::Task<> reacting = onReact(std::move(message), std::move(emoji));
    co_await std::move(reacting);
}

void FloatingChatBinding::markRead() const
{
    if (onMarkRead)
        onMarkRead();
}

void FloatingChatBinding::setVisible(bool shown) const
{
    if (onSetVisible)
        onSetVisible(shown);
}

ConversationPtr FloatingChatBinding::conversation() const
{
    return conversationReader ? conversationReader() : nullptr;
}

ChatMessageActions FloatingChatBinding::actionsFor(const ChatMessage &message) const
{
    // Without the callback, the actions count as unavailable.
    return chatMessageActions(message, chatActionsAvailable && chatActionsAvailable());
}

} // namespace orvo
