// The bots' chat feeds: receipts, reactions and addressability of stored messages, read page by
// page from each feed's cursor, with early items held until their message is written.
#include "ui/home/home_state.h"

#include "services/chat/chat_feed_store.h"
#include "services/store/app_store.h"

#include <algorithm>

namespace orvo {
namespace {

constexpr int kFeedPagesPerPoll = 20;

bool isMissingFeed(const ControlPlaneException &failure)
{
    return failure.statusCode() == 404 && failure.code() == QLatin1String("not_found");
}

} // namespace

QStringList OrvoHomeState::floatingChatBotIds() const
{
    return floating.openFloatingChats.keys();
}

// Reads the chat feeds of the open conversation's and open floating chats' bots; forced, of
// every loaded bot with a workspace.
QCoro::Task<> OrvoHomeState::pollFeedsPass(bool forced)
{
    QSet<QString> onScreen;
    if (m_inputs.store) {
        if (const ConversationPtr open =
                m_inputs.store->conversationById(selection.selectedConversationId))
            onScreen = QSet<QString>(open->botIds.cbegin(), open->botIds.cend());
    }
    for (const QString &botId : floatingChatBotIds())
        onScreen.insert(botId);

    QStringList botIds;
    for (auto it = conversations.workspaces.cbegin(); it != conversations.workspaces.cend(); ++it) {
        const QString &botId = it.key();
        if (!runs.chatStateLoadedBots.contains(botId))
            continue;
        if (!forced &&
            (!onScreen.contains(botId) || feeds.feedAvailable.value(botId, true) == false))
            continue;
        botIds.append(botId);
    }
    if (botIds.isEmpty())
        co_return;

    const SessionGuard guard = captureSessionGuard();
    // Kept for the whole poll, even when the opened cursor file replaces it meanwhile.
    const ChatFeedCursors cursors = conversations.feedCursors;
    for (const QString &botId : botIds) {
        bool stopAll = false;
        QCoro::Task<> polling = pollBotFeed(botId, cursors, guard, &stopAll);
        co_await std::move(polling);
        if (stopAll || !guard())
            co_return;
    }
}

// Up to 20 pages of one bot's feed. A refusal of this feed ends its pages only; the server's sign
// that it has no feeds at all turns them off for the account.
QCoro::Task<> OrvoHomeState::pollBotFeed(QString botId, ChatFeedCursors cursors, SessionGuard guard,
                                         bool *stopAll)
{
    const QString key = chatFeedKey(m_inputs.username, m_inputs.settings.baseUrl, botId);
    for (int page = 1; page <= kFeedPagesPerPoll; ++page) {
        const std::int64_t after = std::max(cursors.cursor(key), feeds.feedReadAhead.value(key, 0));
        std::optional<ChatFeedPage> read;
        try {
            QCoro::Task<ChatFeedPage> reading =
                withControlPlane<ChatFeedPage>([botId, after](ControlPlaneGateway &gateway) {
                    return gateway.chatFeed().getChatFeed(botId, after);
                });
            read = co_await std::move(reading);
        } catch (const ControlPlaneException &failure) {
            if (isMissingFeed(failure) && guard() && feeds.feedAvailable.value(botId, true))
                rebuild([&] { feeds.feedAvailable.insert(botId, false); });
            co_return;
        } catch (const ChatFeedsUnavailable &) {
            if (guard())
                rebuild([&] { feeds.feedsDisabled = true; });
            *stopAll = true;
            co_return;
        }
        if (!guard()) {
            *stopAll = true;
            co_return;
        }
        if (!feeds.feedAvailable.value(botId, false))
            rebuild([&] { feeds.feedAvailable.insert(botId, true); });

        QCoro::Task<> applying = applyChatFeedItems(botId, read->items, guard);
        co_await std::move(applying);
        if (!guard()) {
            *stopAll = true;
            co_return;
        }

        // The session reads on from the page's cursor; the file keeps the position of the oldest
        // item still held, so that a restart reads it again instead of losing it.
        std::int64_t &ahead = feeds.feedReadAhead[key];
        ahead = std::max(ahead, read->nextAfterSeq);
        std::int64_t persisted = read->nextAfterSeq;
        if (const std::optional<std::int64_t> held = feeds.feedPending.lowestSeq(botId))
            persisted = std::min(persisted, *held - 1);
        QCoro::Task<> saving = cursors.advance(key, persisted);
        co_await std::move(saving);
        if (!read->hasMore)
            co_return;
    }
}

QCoro::Task<> OrvoHomeState::applyChatFeedItems(QString botId, QList<ChatFeedItem> items,
                                                SessionGuard guard)
{
    if (items.isEmpty() || !guard() || !m_inputs.store)
        co_return;
    QHash<QString, ChatFeedItem> latest;
    QStringList order;
    for (const ChatFeedItem &item : items) {
        const QString key = botId + QLatin1Char(':') + item.messageId;
        const auto applied = feeds.feedSeqs.constFind(key);
        if (applied != feeds.feedSeqs.cend() && item.seq < *applied)
            continue;
        feeds.feedSeqs.insert(key, item.seq);
        if (!latest.contains(item.messageId))
            order.append(item.messageId);
        latest.insert(item.messageId, item);
    }
    if (latest.isEmpty())
        co_return;

    QSet<QString> found;
    QCoro::Task<> rewriting = m_inputs.store->rewriteMessagesWithIds(
        order,
        [&latest, &found](const QString &, const ChatMessagePtr &message) -> ChatMessagePtr {
            const auto item = latest.constFind(message->id);
            if (item == latest.cend())
                return message;
            found.insert(message->id);
            return std::make_shared<const ChatMessage>(applyChatFeedItem(*message, *item));
        },
        guard);
    co_await std::move(rewriting);
    if (!guard())
        co_return;
    for (const QString &messageId : order) {
        if (!found.contains(messageId))
            feeds.feedPending.hold(botId, latest.value(messageId));
    }
}

} // namespace orvo
