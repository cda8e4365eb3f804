#pragma once

#include "models/chat_records.h"
#include "services/control_plane/chat/chat_feed.h"

// The two merge rules that keep what the chat feed delivered on the stored messages.
namespace orvo {

// The message with the item's addressable flag (when known), receipt (the higher one; none when
// the server cannot address the message), read time (when the item has one) and reactions (always
// the item's). A system line is given back unchanged.
ChatMessage applyChatFeedItem(const ChatMessage &message, const ChatFeedItem &item);

// The merge of the store's upsert when a run event rebuilds a stored message: the fresh message,
// keeping the stored receipt, read time, reactions, reply, forward and context labels, a settled
// alert and the research delivery where the rebuilt one lacks them. Messages of other ids: `fresh`.
ChatMessage keepChatDecorations(const ChatMessage &stored, const ChatMessage &fresh);

} // namespace orvo
