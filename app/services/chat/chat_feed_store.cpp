/*
 * Merges chat messages in two directions: applyChatFeedItem lays a feed item over a message, and
 * keepChatDecorations carries stored details over to a rebuilt one. Both return a new value and
 * leave their arguments alone. Receipts rise through std::max, which relies on MessageReceipt's
 * values being ordered from lowest to highest.
 */
#include "services/chat/chat_feed_store.h"

#include <algorithm>

namespace orvo {

ChatMessage applyChatFeedItem(const ChatMessage &message, const ChatFeedItem &item)
{
    // The line standing for an automatic continuation is not a run message of the feed.
    if (message.systemLine)
        return message;
    ChatMessage result = message;
    result.addressable = item.addressable ? item.addressable : message.addressable;
    // An unknown flag does not equal false, so it takes the branch that keeps the higher receipt.
    if (result.addressable == false)
        result.receipt = MessageReceipt::none;
    else
        result.receipt = std::max(message.receipt, item.receipt);
    if (item.readAt)
        result.readAt = item.readAt;
    result.reactions = item.reactions;
    return result;
}

ChatMessage keepChatDecorations(const ChatMessage &stored, const ChatMessage &fresh)
{
    if (stored.id != fresh.id)
        return fresh;
    ChatMessage result = fresh;
    result.addressable = fresh.addressable ? fresh.addressable : stored.addressable;
    // A fresh receipt of none wins over a higher stored one.
    if (fresh.receipt == MessageReceipt::none || result.addressable == false)
        result.receipt = MessageReceipt::none;
    else
        result.receipt = std::max(stored.receipt, fresh.receipt);
    if (!fresh.readAt)
        result.readAt = stored.readAt;
    // An empty list counts as lacking, so a rebuilt message cannot clear reactions; a feed item
    // can, since applyChatFeedItem copies its list even when empty.
    if (fresh.reactions.isEmpty())
        result.reactions = stored.reactions;
    if (!fresh.replyTo)
        result.replyTo = stored.replyTo;
    if (!fresh.forwardedFrom)
        result.forwardedFrom = stored.forwardedFrom;
    if (!fresh.contextLabel)
        result.contextLabel = stored.contextLabel;
    // A settled text-message state is news the rebuilt event cannot know yet.
    if (fresh.alert && stored.alert && stored.alert->smsSettled() && !fresh.alert->smsSettled())
        result.alert = stored.alert;
    if (fresh.research)
        result.research = fresh.research->keepDelivery(stored.research);
    return result;
}

} // namespace orvo
