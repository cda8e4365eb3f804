#pragma once

#include "models/chat_records.h"

#include <QList>

// The rules around a message that the chat panel and the floating chat box share: which
// reactions are drawn under it, what the owner may do with it, and how the per-bot copies of one
// group send fold into the one message shown.
//   const ChatMessageActions actions = chatMessageActions(*message, feedAvailable);
//   const ChatMessagePtr shown = foldGroupCopies(entry.message, entry.copies);
namespace orvo {

// What the owner may do with one message.
struct ChatMessageActions {
    bool actionable = false; // addressable, and chat actions are available for its bot
    bool canReact = false;   // actionable and a bot's message
    bool canReply = false;   // equal to actionable

    bool operator==(const ChatMessageActions &other) const = default;
};

// The reactions drawn under a message, in the message's order: under a bot's message only the
// owner's, under the user's own (not forwarded) message only the bots'; none under system lines.
QList<ChatReaction> visibleReactions(const ChatMessage &message);

// Whether the server can address the message for reactions, replies and read receipts.
bool isChatAddressable(const ChatMessage &message);

ChatMessageActions chatMessageActions(const ChatMessage &message, bool chatActionsAvailable);

// The least advanced receipt that is not none (the first one on a tie); none when all are none.
MessageReceipt leastAdvancedReceipt(const QList<MessageReceipt> &receipts);

// The one message shown for a group send: the first message with the least advanced receipt of
// all copies, the latest read time when that receipt is read, and the first reaction of each
// reactor. Without copies the very same message comes back.
ChatMessagePtr foldGroupCopies(const ChatMessagePtr &message, const QList<ChatMessagePtr> &copies);

} // namespace orvo
