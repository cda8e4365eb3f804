/*
 * Builds the title, preview and time label of a conversation row from the data passed in, and
 * keeps nothing between calls. The title and the preview both resolve bots through one filter over
 * the caller's bot list, so names come out in that list's order and not in the order of the
 * conversation's ids. The preview and the time label take the last message by position, not by
 * comparing times.
 */
#include "models/chat/conversation_row_text.h"

#include "core/text.h"
#include "models/chat/chat_days.h"
#include "models/chat/chat_message_labels.h"

#include <QStringList>

namespace orvo {
namespace {

// Gives nothing when the message has no bot id or its bot is not in the list; the preview then
// leaves out both the name and the colon.
std::optional<QString> conversationRowAuthor(const ChatMessage &message,
                                             const QList<BotPtr> &conversationBotList)
{
    if (message.role == MessageRole::user)
        return QStringLiteral("You");
    for (const BotPtr &bot : conversationBotList) {
        if (message.botId && bot->id == *message.botId)
            return bot->name;
    }
    return std::nullopt;
}

} // namespace

QList<BotPtr> conversationBots(const Conversation &conversation, const QList<BotPtr> &bots)
{
    QList<BotPtr> found;
    for (const BotPtr &bot : bots) {
        if (conversation.botIds.contains(bot->id))
            found.append(bot);
    }
    return found;
}

QString conversationRowTitle(const Conversation &conversation, const QList<BotPtr> &bots)
{
    const QList<BotPtr> found = conversationBots(conversation, bots);
    // With fewer than two ids the conversation keeps its own title when no bot is found. If only
    // two of three ids are found, the title names just those two.
    if (found.isEmpty())
        return conversation.botIds.size() < 2 ? conversation.title : QStringLiteral("Group chat");
    QStringList names;
    for (const BotPtr &bot : found)
        names.append(bot->name);
    return names.join(QStringLiteral(", "));
}

QString conversationRowPreview(const Conversation &conversation, const QList<BotPtr> &bots)
{
    if (conversation.messages.isEmpty())
        return QStringLiteral("No messages yet");
    const ChatMessage &last = *conversation.messages.last();
    QString preview = last.error ? QStringLiteral("Run failed · ") : QString();
    const std::optional<QString> author =
        conversationRowAuthor(last, conversationBots(conversation, bots));
    // A bot with an empty name is treated like a missing one, else the preview would begin with a
    // bare ": ".
    if (author && !author->isEmpty())
        preview += *author + QStringLiteral(": ");
    return preview + text::collapseWhiteSpace(last.content);
}

QString conversationRowTimeLabel(const Conversation &conversation, const Instant &now)
{
    // Both times are made local before the days are counted, so the labels follow the user's
    // calendar and not UTC days.
    const Instant time = (conversation.messages.isEmpty() ? conversation.updatedAt
                                                          : conversation.messages.last()->createdAt)
                             .toLocal();
    const std::int64_t days = calendarDayDifference(time, now.toLocal());
    if (days == 0)
        return clockText(time);
    if (days == 1)
        return QStringLiteral("Yesterday");
    return monthDayText(time);
}

} // namespace orvo
