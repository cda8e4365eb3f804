#include "services/chat/chat_feed_pending.h"

#include <algorithm>

namespace orvo {
namespace {

qsizetype indexOfFeedItem(const QList<ChatFeedItem> &items, const QString &messageId)
{
    const auto found = std::find_if(items.cbegin(), items.cend(), [&](const ChatFeedItem &item) {
        return item.messageId == messageId;
    });
    return found == items.cend() ? -1 : found - items.cbegin();
}

} // namespace

void ChatFeedPending::hold(const QString &botId, const ChatFeedItem &item)
{
    QList<ChatFeedItem> &items = m_items[botId];
    if (const qsizetype index = indexOfFeedItem(items, item.messageId); index >= 0)
        items.removeAt(index);
    items.append(item);
    while (items.size() > kMaxItemsPerBot)
        items.removeFirst();
}

std::optional<ChatFeedItem> ChatFeedPending::take(const QString &botId, const QString &messageId)
{
    const auto found = m_items.find(botId);
    if (found == m_items.end())
        return std::nullopt;
    const qsizetype index = indexOfFeedItem(*found, messageId);
    if (index < 0)
        return std::nullopt;
    return found->takeAt(index);
}

std::optional<std::int64_t> ChatFeedPending::lowestSeq(const QString &botId) const
{
    const auto found = m_items.constFind(botId);
    if (found == m_items.cend() || found->isEmpty())
        return std::nullopt;
    return std::min_element(found->cbegin(), found->cend(),
                            [](const ChatFeedItem &a, const ChatFeedItem &b) {
                                return a.seq < b.seq;
                            })
        ->seq;
}

} // namespace orvo
