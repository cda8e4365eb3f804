/*
 * Decides what surrounds a chat message: the reactions drawn, the actions offered and the single
 * message that stands for a group send. Reactions are told apart by reactor, the owner or a bot,
 * and both the filtering and the folding rest on that. The actions build on isChatAddressable,
 * while foldGroupCopies merges receipts, read times and reactions through the helpers. Input
 * messages are not changed; a fold with copies gives a new record.
 */
#include "models/chat/chat_decorations.h"

#include "core/text.h"

#include <QSet>

namespace orvo {
namespace {

bool isOwnerReaction(const ChatReaction &reaction)
{
    return reaction.reactor == ChatReaction::Reactor::owner;
}

// The owner is one reactor and each bot another.
QString reactorKeyOf(const ChatReaction &reaction)
{
    // The prefix keeps a bot whose id is "owner" apart from the owner. Bot reactions without an id
    // share the key "bot:" and so count as one reactor.
    return isOwnerReaction(reaction) ? QStringLiteral("owner")
                                     : QStringLiteral("bot:") + reaction.botId.value_or(QString());
}

// The latest read time among the read copies that have one; none when none has.
std::optional<Instant> latestReadTime(const QList<ChatMessagePtr> &group)
{
    std::optional<Instant> latest;
    for (const ChatMessagePtr &copy : group) {
        if (copy->receipt != MessageReceipt::read || !copy->readAt)
            continue;
        if (!latest || copy->readAt->isAfter(*latest))
            latest = copy->readAt;
    }
    return latest;
}

// Walks the group in order, so a reactor's reaction on an earlier message wins and later ones are
// dropped, even when they differ.
QList<ChatReaction> firstReactionOfEachReactor(const QList<ChatMessagePtr> &group)
{
    QList<ChatReaction> kept;
    QSet<QString> seen;
    for (const ChatMessagePtr &copy : group) {
        for (const ChatReaction &reaction : copy->reactions) {
            const QString key = reactorKeyOf(reaction);
            if (seen.contains(key))
                continue;
            seen.insert(key);
            kept.append(reaction);
        }
    }
    return kept;
}

} // namespace

QList<ChatReaction> visibleReactions(const ChatMessage &message)
{
    if (message.reactions.isEmpty())
        return {};
    QList<ChatReaction> shown;
    switch (message.role) {
    case MessageRole::system:
        return {};
    case MessageRole::assistant:
        for (const ChatReaction &reaction : message.reactions) {
            if (isOwnerReaction(reaction))
                shown.append(reaction);
        }
        return shown;
    case MessageRole::user:
        if (message.forwardedFrom)
            return {};
        for (const ChatReaction &reaction : message.reactions) {
            if (!isOwnerReaction(reaction))
                shown.append(reaction);
        }
        return shown;
    }
    return {};
}

bool isChatAddressable(const ChatMessage &message)
{
    if (!isChatMessageId(message.id) || text::isBlank(message.content))
        return false;
    // These checks come before the addressable flag, so the flag cannot override them. When set,
    // it decides either way; without it the receipt decides, and an assistant message is refused.
    if (message.role != MessageRole::user && message.role != MessageRole::assistant)
        return false;
    if (message.addressable)
        return *message.addressable;
    return message.role == MessageRole::user &&
           (message.receipt == MessageReceipt::queued || message.receipt == MessageReceipt::read);
}

ChatMessageActions chatMessageActions(const ChatMessage &message, bool chatActionsAvailable)
{
    const bool actionable = chatActionsAvailable && isChatAddressable(message);
    return {actionable, actionable && message.role == MessageRole::assistant, actionable};
}

MessageReceipt leastAdvancedReceipt(const QList<MessageReceipt> &receipts)
{
    std::optional<MessageReceipt> least;
    for (MessageReceipt receipt : receipts) {
        // Compares enumerators by value, so MessageReceipt has to be declared from least to most
        // advanced.
        if (receipt != MessageReceipt::none && (!least || receipt < *least))
            least = receipt;
    }
    return least.value_or(MessageReceipt::none);
}

ChatMessagePtr foldGroupCopies(const ChatMessagePtr &message, const QList<ChatMessagePtr> &copies)
{
    if (copies.isEmpty())
        return message;
    // The shown message goes first, which gives its reactions precedence over those of the copies.
    QList<ChatMessagePtr> group{message};
    group.append(copies);

    QList<MessageReceipt> receipts;
    for (const ChatMessagePtr &copy : group)
        receipts.append(copy->receipt);
    const MessageReceipt receipt = leastAdvancedReceipt(receipts);

    ChatMessage folded = *message;
    folded.receipt = receipt;
    if (receipt == MessageReceipt::read) {
        // Copies read at 10:02 and 10:05 give 10:05. When no read copy carries a time, the first
        // message's own value stays.
        if (const std::optional<Instant> latest = latestReadTime(group))
            folded.readAt = latest;
    }
    folded.reactions = firstReactionOfEachReactor(group);
    return std::make_shared<const ChatMessage>(std::move(folded));
}

} // namespace orvo
