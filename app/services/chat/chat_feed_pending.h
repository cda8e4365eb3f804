#pragma once

#include "services/control_plane/chat/chat_feed.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace orvo {

// Feed items whose message is not stored yet, held in memory until the run-event interpreter
// builds that message. At most 500 items per bot; the oldest held goes first.
class ChatFeedPending {
public:
    static constexpr qsizetype kMaxItemsPerBot = 500;

    // Replaces an item held for the same message and makes it the newest.
    void hold(const QString &botId, const ChatFeedItem &item);
    // The held item for the message, removed from the hold; none when there is none.
    std::optional<ChatFeedItem> take(const QString &botId, const QString &messageId);
    // The lowest sequence among the items held for the bot; none when none is held.
    std::optional<std::int64_t> lowestSeq(const QString &botId) const;

private:
    // One bot's items by the order they were held in, and that order by message id: every
    // message the interpreter builds asks for its item, so neither call may walk the hold.
    struct BotHold {
        std::map<std::uint64_t, ChatFeedItem> byAge;
        QHash<QString, std::uint64_t> ageOf;
        std::uint64_t nextAge = 0;
    };
    QHash<QString, BotHold> m_bots;
};

} // namespace orvo
