#include "services/store/account_data_changes.h"

#include "core/errors.h"
#include "core/patterns.h"
#include "core/text.h"
#include "models/record_json.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <utility>

namespace orvo::account_data {
namespace {

const QString kNewChat = QStringLiteral("New chat");
const QString kNewGroup = QStringLiteral("New group");
constexpr qsizetype kTitleUnits = 42;
constexpr qsizetype kTitleCutUnits = 39;

DataPtr withConversations(const DataPtr &data, QList<ConversationPtr> conversations)
{
    OrvoData next = *data;
    next.conversations = std::move(conversations);
    return std::make_shared<const OrvoData>(std::move(next));
}

DataPtr withBots(const DataPtr &data, QList<BotPtr> bots)
{
    OrvoData next = *data;
    next.bots = std::move(bots);
    return std::make_shared<const OrvoData>(std::move(next));
}

qsizetype indexOfConversation(const QList<ConversationPtr> &conversations, const QString &id)
{
    for (qsizetype i = 0; i < conversations.size(); ++i) {
        if (conversations[i]->id == id)
            return i;
    }
    return -1;
}

qsizetype indexOfMessage(const QList<ChatMessagePtr> &messages, const QString &id)
{
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages[i]->id == id)
            return i;
    }
    return -1;
}

bool isDirectChatOf(const Conversation &conversation, const QString &botId)
{
    return conversation.botIds.size() == 1 && conversation.botIds.front() == botId;
}

ConversationPtr newConversation(const QString &id, const QString &title, QStringList botIds,
                                Instant now)
{
    Conversation conversation;
    conversation.id = id;
    conversation.title = title;
    conversation.botIds = std::move(botIds);
    conversation.createdAt = now;
    conversation.updatedAt = now;
    return std::make_shared<const Conversation>(std::move(conversation));
}

const QString kAttachmentMarker = QStringLiteral(":assistant-attachment:");

// id.contains(kAttachmentMarker), by testing only where a colon stands: this runs over every
// message of a conversation, and the general substring search costs several times more there.
bool hasAttachmentMarker(const QString &id)
{
    const QStringView text(id);
    for (qsizetype at = text.indexOf(u':'); at >= 0; at = text.indexOf(u':', at + 1)) {
        if (text.mid(at).startsWith(kAttachmentMarker))
            return true;
    }
    return false;
}

// The attachment ids "run:<run>:assistant-attachment:<n>" carry no derived run id, so the run is
// recognised by the id as well as by a stored run id.
bool isAttachmentMessageOfRun(const ChatMessage &candidate, const ChatMessage &message)
{
    // The cheap tests first: this runs over every message of the conversation.
    if (candidate.role != MessageRole::assistant || candidate.id == message.id)
        return false;
    const bool ofRun =
        candidate.runId == message.runId ||
        (candidate.id.startsWith(u"run:") &&
         QStringView(candidate.id).mid(4).startsWith(*message.runId) &&
         QStringView(candidate.id).mid(4 + message.runId->size()).startsWith(kAttachmentMarker));
    return ofRun && hasAttachmentMarker(candidate.id);
}

// Folds the run's separate attachment messages into its assistant message at `placedIndex`.
void foldRunAttachments(QList<ChatMessagePtr> &messages, qsizetype placedIndex)
{
    const ChatMessagePtr placed = messages[placedIndex];
    // Only the run's own assistant message absorbs them; an attachment message never absorbs
    // another.
    if (placed->role != MessageRole::assistant || !placed->runId || hasAttachmentMarker(placed->id))
        return;
    QList<ChatAttachmentRef> attachments = placed->attachments;
    QList<ChatMessagePtr> kept;
    bool folded = false;
    for (const ChatMessagePtr &message : messages) {
        if (message != placed && isAttachmentMessageOfRun(*message, *placed)) {
            folded = true;
            for (const ChatAttachmentRef &attachment : message->attachments) {
                const bool known = std::any_of(attachments.begin(), attachments.end(),
                                               [&attachment](const ChatAttachmentRef &held) {
                                                   return held.id == attachment.id;
                                               });
                if (!known)
                    attachments.append(attachment);
            }
            continue;
        }
        kept.append(message);
    }
    if (!folded)
        return;
    ChatMessage::Changes changes;
    changes.attachments = attachments;
    const auto merged = std::make_shared<const ChatMessage>(placed->copyWith(changes));
    for (ChatMessagePtr &message : kept) {
        if (message == placed)
            message = merged;
    }
    messages = std::move(kept);
}

} // namespace

QString displayNameFromId(const QString &id)
{
    static const QRegularExpression separators(QStringLiteral("[^A-Za-z0-9]+"));
    QStringList parts;
    for (QString part : id.split(separators, Qt::SkipEmptyParts)) {
        part[0] = part[0].toUpper();
        parts.append(part);
    }
    return parts.join(QLatin1Char(' '));
}

QString titleFromMessage(const QString &content)
{
    static const QRegularExpression whiteSpace(
        QStringLiteral("[%1]+").arg(QLatin1String(kWhiteSpaceClass)));
    QString title = text::trimmed(QString(content).replace(whiteSpace, QStringLiteral(" ")));
    if (title.size() > kTitleUnits)
        title = records::cutKeepingPairs(title, kTitleCutUnits) + QStringLiteral("…");
    return title;
}

Outcome<ConversationPtr> createConversation(const DataPtr &data, const QStringList &botIds,
                                            const std::function<QString()> &newId, Instant now)
{
    QStringList kept;
    for (const QString &id : botIds) {
        const bool known = std::any_of(data->bots.begin(), data->bots.end(),
                                       [&id](const BotPtr &bot) { return bot->id == id; });
        if (known && !kept.contains(id))
            kept.append(id);
    }
    if (kept.isEmpty())
        throw ArgumentError(QStringLiteral("botIds"),
                            QStringLiteral("A conversation needs at least one bot."));
    if (kept.size() == 1) {
        for (const ConversationPtr &conversation : data->conversations) {
            if (isDirectChatOf(*conversation, kept.front()))
                return {data, conversation};
        }
    }
    const ConversationPtr created =
        newConversation(newId(), kept.size() == 1 ? kNewChat : kNewGroup, kept, now);
    QList<ConversationPtr> conversations = data->conversations;
    conversations.prepend(created);
    return {withConversations(data, std::move(conversations)), created};
}

DataPtr createBot(const DataPtr &data, BotPtr bot)
{
    // A second entry with the same id would shadow the first: updates reach only one of them.
    for (const BotPtr &stored : data->bots) {
        if (stored->id == bot->id)
            throw ArgumentError(QStringLiteral("bot"),
                                QStringLiteral("A teammate with this ID already exists."));
    }
    QList<BotPtr> bots = data->bots;
    bots.append(std::move(bot));
    return withBots(data, std::move(bots));
}

DataPtr deleteBot(const DataPtr &data, const QString &botId)
{
    OrvoData next = *data;
    next.bots.removeIf([&botId](const BotPtr &bot) { return bot->id == botId; });
    QList<ConversationPtr> conversations;
    for (const ConversationPtr &conversation : data->conversations) {
        if (!conversation->botIds.contains(botId)) {
            conversations.append(conversation);
            continue;
        }
        if (conversation->botIds.size() < 3)
            continue;
        QStringList remaining = conversation->botIds;
        remaining.removeAll(botId);
        Conversation::Changes changes;
        changes.botIds = remaining;
        conversations.append(std::make_shared<const Conversation>(conversation->copyWith(changes)));
    }
    next.conversations = std::move(conversations);
    return std::make_shared<const OrvoData>(std::move(next));
}

DataPtr deleteConversation(const DataPtr &data, const QString &conversationId)
{
    QList<ConversationPtr> conversations = data->conversations;
    conversations.removeIf([&conversationId](const ConversationPtr &conversation) {
        return conversation->id == conversationId;
    });
    return withConversations(data, std::move(conversations));
}

Outcome<ConversationPtr> syncBotWorkspace(const DataPtr &data, const Bot &bot,
                                          const QString &conversationId, Instant now)
{
    OrvoData next = *data;
    const auto local = std::find_if(next.bots.begin(), next.bots.end(),
                                    [&bot](const BotPtr &held) { return held->id == bot.id; });
    const bool hasLocal = local != next.bots.end();
    const QString derived = displayNameFromId(bot.id);

    Bot stored = bot;
    if (hasLocal) {
        if (!(bot.name == bot.id && (*local)->name == derived))
            stored.name = bot.name;
        else
            stored.name = derived;
        stored.colorValue = (*local)->colorValue;
        *local = std::make_shared<const Bot>(std::move(stored));
    } else {
        next.bots.append(std::make_shared<const Bot>(std::move(stored)));
    }

    ConversationPtr direct;
    for (qsizetype i = 0; i < next.conversations.size(); ++i) {
        if (isDirectChatOf(*next.conversations[i], bot.id)) {
            Conversation::Changes changes;
            changes.id = conversationId;
            direct = std::make_shared<const Conversation>(next.conversations[i]->copyWith(changes));
            next.conversations.removeAt(i);
            break;
        }
    }
    if (!direct)
        direct = newConversation(conversationId, kNewChat, QStringList{bot.id}, now);
    next.conversations.prepend(direct);
    return {std::make_shared<const OrvoData>(std::move(next)), direct};
}

struct ConversationDraft::Private {
    QString conversationId;
    const OrvoData *from = nullptr; // the data the draft began from, to check finish's argument
    qsizetype at = -1;              // where the conversation stood in it
    Conversation conversation;

    // Learned on the way and kept up to date; empty until first needed.
    std::optional<QHash<QString, qsizetype>> firstIndexById;
    std::optional<bool> inOrder;
    // Indices of the assistant messages whose ids mark them as a run's attachment message.
    std::optional<QList<qsizetype>> attachmentMessages;
    bool scannedOnce = false;
    int upserts = 0;

    void forgetPositions()
    {
        firstIndexById.reset();
        attachmentMessages.reset();
    }

    qsizetype indexOf(const QString &id)
    {
        if (firstIndexById) {
            const auto found = firstIndexById->constFind(id);
            return found == firstIndexById->constEnd() ? -1 : found.value();
        }
        // The first lookup scans, learning the order and the attachment messages on the way; a
        // second one in the same draft pays for an index instead.
        if (!scannedOnce) {
            scannedOnce = true;
            return scanFor(id);
        }
        QHash<QString, qsizetype> index;
        index.reserve(conversation.messages.size());
        for (qsizetype i = conversation.messages.size() - 1; i >= 0; --i)
            index.insert(conversation.messages[i]->id, i); // the first occurrence is inserted last
        firstIndexById = std::move(index);
        return indexOf(id);
    }

    // One pass over the messages: the first index of `id`, whether they are in order, and where
    // the attachment messages are. Each message is far from the last in memory at 100,000
    // messages, so one pass instead of three matters.
    qsizetype scanFor(const QString &id)
    {
        const QList<ChatMessagePtr> &messages = conversation.messages;
        qsizetype found = -1;
        bool ordered = true;
        QList<qsizetype> attachments;
        for (qsizetype i = 0; i < messages.size(); ++i) {
            const ChatMessage &message = *messages[i];
            if (found < 0 && message.id == id)
                found = i;
            if (i > 0 && message.createdAt.isBefore(messages[i - 1]->createdAt))
                ordered = false;
            if (isAttachmentMessage(message))
                attachments.append(i);
        }
        inOrder = ordered;
        attachmentMessages = std::move(attachments);
        return found;
    }

    const QList<qsizetype> &attachmentMessageIndices()
    {
        if (!attachmentMessages) {
            QList<qsizetype> found;
            for (qsizetype i = 0; i < conversation.messages.size(); ++i) {
                if (isAttachmentMessage(*conversation.messages[i]))
                    found.append(i);
            }
            attachmentMessages = std::move(found);
        }
        return *attachmentMessages;
    }

    static bool isAttachmentMessage(const ChatMessage &message)
    {
        return message.role == MessageRole::assistant && hasAttachmentMarker(message.id);
    }

    // Keeps the learned facts true after messages[i] took `placed` in place of `previous` (null
    // for an appended message).
    void placed(qsizetype i, const ChatMessagePtr &previous)
    {
        const QList<ChatMessagePtr> &messages = conversation.messages;
        const ChatMessagePtr &now = messages[i];
        if (firstIndexById) {
            if (!previous) {
                if (!firstIndexById->contains(now->id))
                    firstIndexById->insert(now->id, i);
            } else if (previous->id != now->id) {
                firstIndexById.reset();
            }
        }
        if (attachmentMessages) {
            const bool was = previous && isAttachmentMessage(*previous);
            const bool is = isAttachmentMessage(*now);
            if (is && !was)
                attachmentMessages->append(i);
            else if (was && !is)
                attachmentMessages->removeAll(i);
        }
        if (inOrder && *inOrder) {
            const bool afterPrevious =
                i == 0 || !now->createdAt.isBefore(messages[i - 1]->createdAt);
            const bool beforeNext =
                i + 1 >= messages.size() || !messages[i + 1]->createdAt.isBefore(now->createdAt);
            inOrder = afterPrevious && beforeNext;
        }
    }

    // Whether the placed message would absorb attachment messages of its run.
    bool hasAttachmentsToFold(qsizetype placedIndex)
    {
        const ChatMessage &placed = *conversation.messages[placedIndex];
        if (placed.role != MessageRole::assistant || !placed.runId ||
            hasAttachmentMarker(placed.id))
            return false;
        for (const qsizetype i : attachmentMessageIndices()) {
            if (i != placedIndex && isAttachmentMessageOfRun(*conversation.messages[i], placed))
                return true;
        }
        return false;
    }
};

ConversationDraft::ConversationDraft(const DataPtr &data, const QString &conversationId)
    : d(std::make_unique<Private>())
{
    d->conversationId = conversationId;
    d->from = data.get();
    d->at = indexOfConversation(data->conversations, conversationId);
    if (d->at < 0)
        throw StateError(QStringLiteral("Conversation ") + conversationId +
                         QStringLiteral(" no longer exists."));
    d->conversation = *data->conversations[d->at];
}

ConversationDraft::~ConversationDraft() = default;

const QString &ConversationDraft::conversationId() const
{
    return d->conversationId;
}

void ConversationDraft::upsert(const ChatMessage &message, const UpsertMessageOptions &options)
{
    Conversation &conversation = d->conversation;
    const qsizetype existing = d->indexOf(message.id);
    const bool isNew = existing < 0;
    // The merge is the only step that may fail: it runs before anything changes.
    const auto placed = std::make_shared<const ChatMessage>(
        !isNew && options.merge ? options.merge(*conversation.messages[existing], message)
                                : message);

    qsizetype placedIndex = existing;
    if (isNew) {
        conversation.messages.append(placed);
        placedIndex = conversation.messages.size() - 1;
        d->placed(placedIndex, nullptr);
    } else {
        const ChatMessagePtr previous = std::exchange(conversation.messages[existing], placed);
        d->placed(placedIndex, previous);
    }
    if (d->hasAttachmentsToFold(placedIndex)) {
        // Rare: a run's attachments arrived as messages of their own. Removing messages keeps the
        // order but moves positions.
        foldRunAttachments(conversation.messages, placedIndex);
        d->forgetPositions();
    }

    if (options.markUnread) {
        const bool counts = isNew || options.allowExistingUnreadMarker ||
                            (options.unreadMarkerId && *options.unreadMarkerId != message.id);
        if (counts) {
            const QString marker = options.unreadMarkerId.value_or(message.id);
            if (!conversation.unreadMessageIds.contains(marker))
                conversation.unreadMessageIds.append(marker);
        }
    }

    const auto earlier = [](const ChatMessagePtr &a, const ChatMessagePtr &b) {
        return a->createdAt.isBefore(b->createdAt);
    };
    // Sorting a list that is already in order changes nothing; knowing that costs far less than
    // the sort's buffer and moves at 100,000 messages.
    if (!d->inOrder)
        d->inOrder =
            std::is_sorted(conversation.messages.cbegin(), conversation.messages.cend(), earlier);
    if (!*d->inOrder) {
        std::stable_sort(conversation.messages.begin(), conversation.messages.end(), earlier);
        d->inOrder = true;
        d->forgetPositions();
    }

    if ((conversation.title == kNewChat || conversation.title == kNewGroup) &&
        message.role == MessageRole::user) {
        const QString title = titleFromMessage(message.content);
        if (!title.isEmpty())
            conversation.title = title;
    }
    if (message.createdAt.isAfter(conversation.updatedAt))
        conversation.updatedAt = message.createdAt;
    ++d->upserts;
}

DataPtr ConversationDraft::finish(const DataPtr &data)
{
    Q_ASSERT(data.get() == d->from);
    if (d->upserts == 0)
        return data;
    QList<ConversationPtr> conversations = data->conversations;
    conversations.removeAt(d->at);
    conversations.prepend(std::make_shared<const Conversation>(d->conversation));
    return withConversations(data, std::move(conversations));
}

DataPtr upsertMessage(const DataPtr &data, const QString &conversationId,
                      const ChatMessage &message, const UpsertMessageOptions &options)
{
    ConversationDraft draft(data, conversationId);
    draft.upsert(message, options);
    return draft.finish(data);
}

DataPtr replacePendingMessage(const DataPtr &data, const QString &conversationId,
                              const QString &pendingId, const ChatMessage &message)
{
    const qsizetype at = indexOfConversation(data->conversations, conversationId);
    if (at < 0)
        return data;
    const Conversation &conversation = *data->conversations[at];
    QList<ChatMessagePtr> messages = conversation.messages;
    const qsizetype optimistic = indexOfMessage(messages, pendingId);
    const qsizetype confirmed = indexOfMessage(messages, message.id);

    if (confirmed < 0) {
        if (optimistic < 0)
            return data;
        messages[optimistic] = std::make_shared<const ChatMessage>(message);
    } else {
        // The chat feed delivered the confirmed message first: its copy stays, with the higher
        // receipt.
        bool changed = false;
        const ChatMessagePtr stored = messages[confirmed];
        if (stored->addressable != std::optional<bool>(false) &&
            message.receipt > stored->receipt) {
            ChatMessage::Changes changes;
            changes.receipt = message.receipt;
            messages[confirmed] = std::make_shared<const ChatMessage>(stored->copyWith(changes));
            changed = true;
        }
        if (optimistic >= 0 && optimistic != confirmed) {
            messages.removeAt(optimistic);
            changed = true;
        }
        if (!changed)
            return data;
    }

    Conversation::Changes changes;
    changes.messages = messages;
    QList<ConversationPtr> conversations = data->conversations;
    conversations[at] = std::make_shared<const Conversation>(conversation.copyWith(changes));
    return withConversations(data, std::move(conversations));
}

DataPtr rewriteMessages(const DataPtr &data, const MessageRewrite &rewrite)
{
    bool anyChanged = false;
    QList<ConversationPtr> conversations;
    conversations.reserve(data->conversations.size());
    for (const ConversationPtr &conversation : data->conversations) {
        bool changed = false;
        QList<ChatMessagePtr> messages;
        messages.reserve(conversation->messages.size());
        for (const ChatMessagePtr &message : conversation->messages) {
            ChatMessagePtr rewritten = rewrite(conversation->id, message);
            if (rewritten != message)
                changed = true;
            if (rewritten)
                messages.append(std::move(rewritten));
        }
        if (!changed) {
            conversations.append(conversation);
            continue;
        }
        anyChanged = true;
        QStringList unread;
        for (const QString &id : conversation->unreadMessageIds) {
            if (indexOfMessage(messages, id) >= 0)
                unread.append(id);
        }
        Conversation::Changes changes;
        changes.messages = messages;
        changes.unreadMessageIds = unread;
        conversations.append(std::make_shared<const Conversation>(conversation->copyWith(changes)));
    }
    return anyChanged ? withConversations(data, std::move(conversations)) : data;
}

DataPtr markConversationRead(const DataPtr &data, const QString &conversationId)
{
    const qsizetype at = indexOfConversation(data->conversations, conversationId);
    if (at < 0 || data->conversations[at]->unreadMessageIds.isEmpty())
        return data;
    Conversation::Changes changes;
    changes.unreadMessageIds = QStringList();
    QList<ConversationPtr> conversations = data->conversations;
    conversations[at] =
        std::make_shared<const Conversation>(data->conversations[at]->copyWith(changes));
    return withConversations(data, std::move(conversations));
}

DataPtr withSettings(const DataPtr &data, const ControlPlaneSettings &settings)
{
    OrvoData next = *data;
    next.controlPlaneSettings = settings;
    return std::make_shared<const OrvoData>(std::move(next));
}

} // namespace orvo::account_data
