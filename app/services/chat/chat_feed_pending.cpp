/*
 * Keeps each bot's items in two linked indexes: byAge maps a growing age number to the item, and
 * ageOf maps the message id to that number. hold and take change both together, so a message has
 * at most one entry in each.
 */
#include "services/chat/chat_feed_pending.h"

#include <algorithm>

namespace orvo {

void ChatFeedPending::hold(const QString &botId, const ChatFeedItem &item)
{
    BotHold &bot = m_bots[botId];
    if (const auto held = bot.ageOf.constFind(item.messageId); held != bot.ageOf.cend())
        bot.byAge.erase(*held);
    const std::uint64_t age = bot.nextAge++;
    bot.ageOf.insert(item.messageId, age);
    bot.byAge.emplace(age, item);
    // Ages only grow, so begin() is the oldest: holding a 501st message drops the lowest age from
    // both maps, ageOf first because its key is read from the item.
    while (bot.byAge.size() > static_cast<std::size_t>(kMaxItemsPerBot)) {
        bot.ageOf.remove(bot.byAge.begin()->second.messageId);
        bot.byAge.erase(bot.byAge.begin());
    }
}

std::optional<ChatFeedItem> ChatFeedPending::take(const QString &botId, const QString &messageId)
{
    const auto found = m_bots.find(botId);
    if (found == m_bots.end())
        return std::nullopt;
    BotHold &bot = *found;
    const auto held = bot.ageOf.find(messageId);
    if (held == bot.ageOf.end())
        return std::nullopt;
    auto node = bot.byAge.extract(*held);
    bot.ageOf.erase(held);
    return std::move(node.mapped());
}

std::optional<std::int64_t> ChatFeedPending::lowestSeq(const QString &botId) const
{
    const auto found = m_bots.constFind(botId);
    // take can leave an empty BotHold behind, so a known bot may still have no items.
    if (found == m_bots.cend() || found->byAge.empty())
        return std::nullopt;
    const auto lowest =
        std::min_element(found->byAge.cbegin(), found->byAge.cend(),
                         [](const auto &a, const auto &b) { return a.second.seq < b.second.seq; });
    return lowest->second.seq;
}

} // namespace orvo
