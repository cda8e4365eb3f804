#pragma once

#include "core/instant.h"
#include "models/chat_records.h"

#include <QList>
#include <QString>

// The texts of a conversation's row in the sidebar: its title, the one-line preview of its last
// message and the time of its last activity.
namespace orvo {

// The bots of `bots` (store order) whose id the conversation names.
QList<BotPtr> conversationBots(const Conversation &conversation, const QList<BotPtr> &bots);

// One bot's name, several names joined with ", ", else the conversation's title ("Group chat" for
// a group whose bots are all gone).
QString conversationRowTitle(const Conversation &conversation, const QList<BotPtr> &bots);

// "Run failed · " for a failed message, the author ("You" or the bot's name) and ": ", and the
// content with each run of white space made one blank; "No messages yet" without messages.
QString conversationRowPreview(const Conversation &conversation, const QList<BotPtr> &bots);

// The clock time for today, "Yesterday", else "Mar 5" (never a year), of the last message's time
// or, without messages, of the conversation's last update.
QString conversationRowTimeLabel(const Conversation &conversation, const Instant &now);

} // namespace orvo
