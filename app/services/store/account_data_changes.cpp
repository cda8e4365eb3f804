/*
 * Computes changes to the account data without touching the data passed in: an operation copies
 * the top-level value, replaces the entries concerned and returns a new shared snapshot, while
 * untouched conversations and bots stay shared. Several operations hand back the very same pointer
 * when nothing changed, so a caller can tell that by comparing pointers. Messages enter through
 * ConversationDraft, whose constructor copies one conversation, whose upsert edits that copy any
 * number of times, and whose finish puts it at the front of the data it began from. The bulk
 * rewrites instead ask a callback about single messages and rebuild only the conversations it
 * alters.
 */
#include "services/store/account_data_changes.h"

#include "core/errors.h"
#include "core/patterns.h"
#include "core/text.h"
#include "models/record_json.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <optional>
#include <utility>

namespace orvo::account_data {
namespace {

// These two titles also serve as marks for "not titled yet": ConversationDraft::upsert replaces a
// title only while it equals one of them. With a changed text here, conversations stored under the
// former text would no longer receive a title from their first user message.
const QString kNewChat = QStringLiteral("New chat");
const QString kNewGroup = QStringLiteral("New group");
// Counted in UTF-16 units: a title of 42 stays whole, while one of 43 is cut to the lower limit
// and gets an ellipsis.
constexpr qsizetype kTitleUnits = 42;
constexpr qsizetype kTitleCutUnits = 39;
// Up to this many ids, a rewrite looks each up before it searches a conversation for all of them.
constexpr qsizetype kFewIds = 4;

// The copy is made before the list is swapped, so holders of the former snapshot keep seeing their
// own list.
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

// First match from the front, or -1 when no conversation has the id; callers test for that before
// they index.
qsizetype indexOfConversation(const QList<ConversationPtr> &conversations, const QString &id)
{
    for (qsizetype i = 0; i < conversations.size(); ++i) {
        if (conversations[i]->id == id)
            return i;
    }
    return -1;
}

// A group that contains the bot does not count, only a conversation with this bot alone.
bool isDirectChatOf(const Conversation &conversation, const QString &botId)
{
    return conversation.botIds.size() == 1 && conversation.botIds.front() == botId;
}

// Both times start at `now`, so only a message created later than that moves updatedAt on.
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

// The attachment ids "run:<run>:assistant-attachment:<n>" carry no derived run id, so the run is
// recognised by the id as well as by a stored run id.
bool isAttachmentMessageOfRun(const ChatMessage &candidate, const ChatMessage &message)
{
    // Requires message.runId to be set, as it is dereferenced below; foldRunAttachments checks
    // that first.
    if (candidate.id == message.id || !ChatMessageList::isRunAttachmentMessage(candidate))
        return false;
    // For run "r7", the id "run:r7:assistant-attachment:0" is read as four units of "run:", then
    // "r7", then the marker from unit 6. Testing the marker right after the run id keeps "r7" from
    // claiming the messages of a run "r70".
    return candidate.runId == message.runId ||
           (candidate.id.startsWith(u"run:") &&
            QStringView(candidate.id).mid(4).startsWith(*message.runId) &&
            QStringView(candidate.id).mid(4 + message.runId->size()).startsWith(kAttachmentMarker));
}

// Folds the run's separate attachment messages into its assistant message at `placedIndex`. Only
// the attachment messages are visited, which the list keeps count of per chunk.
void foldRunAttachments(ChatMessageList &messages, qsizetype placedIndex)
{
    // A copy of the pointer, so the message stays alive after the list replaces its entry below.
    const ChatMessagePtr placed = messages[placedIndex];
    // Only the run's own assistant message absorbs them; an attachment message never absorbs
    // another.
    if (placed->role != MessageRole::assistant || !placed->runId ||
        ChatMessageList::isRunAttachmentMessage(*placed))
        return;
    // The places are collected first and the list is edited afterwards, so that no index goes
    // stale during the search.
    QList<qsizetype> absorbed;
    for (const qsizetype i : messages.runAttachmentMessageIndices()) {
        if (i != placedIndex && isAttachmentMessageOfRun(*messages[i], *placed))
            absorbed.append(i);
    }
    if (absorbed.isEmpty())
        return;
    // The message's own attachments come first, then the absorbed ones in list order; an
    // attachment id that is already held is not added again.
    QList<ChatAttachmentRef> attachments = placed->attachments;
    for (const qsizetype i : absorbed) {
        for (const ChatAttachmentRef &attachment : messages[i]->attachments) {
            const bool known = std::any_of(
                attachments.begin(), attachments.end(),
                [&attachment](const ChatAttachmentRef &held) { return held.id == attachment.id; });
            if (!known)
                attachments.append(attachment);
        }
    }
    ChatMessage::Changes changes;
    changes.attachments = attachments;
    // This has to come before the removals: taking out an earlier message would shift
    // `placedIndex`.
    messages.replace(placedIndex, std::make_shared<const ChatMessage>(placed->copyWith(changes)));
    // Back to front, so that each removal leaves the places still to be removed where they were:
    // with 2 and 5, removing 2 first would move the other to 4. This counts on the indices being
    // in ascending order.
    for (auto it = absorbed.crbegin(); it != absorbed.crend(); ++it)
        messages.removeAt(*it);
}

// Puts the message at `at` where a stable sort by createdAt would, when it is the only one out of
// order: of equal times, those that stood before it stay before it and those after stay after.
void moveIntoOrder(ChatMessageList &messages, qsizetype at)
{
    const ChatMessagePtr moving = messages[at];
    const Instant time = moving->createdAt;
    // The two comparisons take their arguments in opposite order because upper_bound passes the
    // searched time first and lower_bound passes it second.
    const auto earlier = [](const Instant &t, const ChatMessagePtr &m) {
        return t.isBefore(m->createdAt);
    };
    const auto notLater = [](const ChatMessagePtr &m, const Instant &t) {
        return m->createdAt.isBefore(t);
    };
    // With the message taken out, the rest is in order, which both binary searches need. `at` now
    // names the message that followed it, and `at - 1` still the one before.
    messages.removeAt(at);
    qsizetype to = 0;
    // Moving back, it lands behind equal times: in 1, 3, 3, 5 and then the moving 3, the search
    // gives index 3, just before the 5. Moving forward, it lands ahead of equal times: a 5 taken
    // from index 1 of 1, 5, 3, 5, 8 goes to index 2, before the other 5. When it is already in
    // place, the second search returns `at` itself.
    if (at > 0 && time.isBefore(messages[at - 1]->createdAt))
        to = std::upper_bound(messages.begin(), messages.begin() + at, time, earlier) -
             messages.begin();
    else
        to = std::lower_bound(messages.begin() + at, messages.end(), time, notLater) -
             messages.begin();
    messages.insert(to, moving);
}

// The conversation holding `edited` as its messages; unread marks of messages that are gone go too.
ConversationPtr withRewrittenMessages(const Conversation &conversation, ChatMessageList edited)
{
    // The marks are checked against `edited` before it is moved into the changes below. A mark
    // that names no message of the list is dropped as well, whether or not this rewrite removed
    // anything for it.
    QStringList unread;
    for (const QString &id : conversation.unreadMessageIds) {
        if (edited.indexOf(id) >= 0)
            unread.append(id);
    }
    Conversation::Changes changes;
    changes.messages = std::move(edited);
    changes.unreadMessageIds = unread;
    return std::make_shared<const Conversation>(conversation.copyWith(changes));
}

} // namespace

QString displayNameFromId(const QString &id)
{
    // Every run of other characters separates, and only the first letter of a part is raised:
    // "sales-bot_2" gives "Sales Bot 2" and "myBOT" gives "MyBOT". An id without any ASCII letter
    // or digit gives an empty name.
    static const QRegularExpression separators(QStringLiteral("[^A-Za-z0-9]+"));
    QStringList parts;
    // Skipping empty parts is what makes part[0] valid below, for instance when an id starts with
    // a separator.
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
    // Works on a copy because replace edits in place. Line breaks and other runs of white space
    // become one space, so the title stays on one line; content of white space alone gives an
    // empty title.
    QString title = text::trimmed(QString(content).replace(whiteSpace, QStringLiteral(" ")));
    if (title.size() > kTitleUnits)
        title = records::cutKeepingPairs(title, kTitleCutUnits) + QStringLiteral("…");
    return title;
}

Outcome<ConversationPtr> createConversation(const DataPtr &data, const QStringList &botIds,
                                            const std::function<QString()> &newId, Instant now)
{
    QStringList kept;
    // Unknown and repeated ids are dropped and the order of the rest is kept, so the choice
    // between direct chat and group rests on the ids that remain: two ids of which one is unknown
    // make a direct chat.
    for (const QString &id : botIds) {
        const bool known = std::any_of(data->bots.begin(), data->bots.end(),
                                       [&id](const BotPtr &bot) { return bot->id == id; });
        if (known && !kept.contains(id))
            kept.append(id);
    }
    if (kept.isEmpty())
        throw ArgumentError(QStringLiteral("botIds"),
                            QStringLiteral("A conversation needs at least one bot."));
    // A bot has one direct chat to return to: an existing one comes back with the data unchanged
    // and without calling newId. Groups are not compared, so the same bots can share several.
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

// Refuses an id already stored by throwing, before anything is copied; createMissingBots passes
// over such a bot instead.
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

DataPtr createMissingBots(const DataPtr &data, const QList<BotPtr> &bots)
{
    QSet<QString> stored;
    for (const BotPtr &bot : data->bots)
        stored.insert(bot->id);
    QList<BotPtr> next = data->bots;
    for (const BotPtr &bot : bots) {
        if (stored.contains(bot->id))
            continue;
        // Recording the id here also drops a repeat within `bots` itself; the first of them is the
        // one added.
        stored.insert(bot->id);
        next.append(bot);
    }
    // The list can only have grown, so an equal size means that nothing was added and the same
    // snapshot can be returned.
    if (next.size() == data->bots.size())
        return data;
    return withBots(data, std::move(next));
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
        // Without the bot, fewer than two would remain, so the conversation goes as a whole: a
        // chat of [a] or [a, b] disappears when a is deleted, while [a, b, c] stays as [b, c] with
        // its messages. Keeping [b] would turn a former group into what isDirectChatOf takes for
        // the direct chat with b.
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

// Returns a new snapshot even when no conversation has the id, so an unequal pointer does not
// prove a removal.
DataPtr deleteConversation(const DataPtr &data, const QString &conversationId)
{
    QList<ConversationPtr> conversations = data->conversations;
    conversations.removeIf([&conversationId](const ConversationPtr &conversation) {
        return conversation->id == conversationId;
    });
    return withConversations(data, std::move(conversations));
}

// Brings in the bot as given and makes `conversationId` the id of its direct chat, which ends up
// at the front, created if there was none.
Outcome<ConversationPtr> syncBotWorkspace(const DataPtr &data, const Bot &bot,
                                          const QString &conversationId, Instant now)
{
    OrvoData next = *data;
    // The non-const begin() detaches this copy's list from the one in `data`, so the write through
    // `local` below leaves the former snapshot alone. The append that could invalidate the
    // iterator happens only when it was not found.
    const auto local = std::find_if(next.bots.begin(), next.bots.end(),
                                    [&bot](const BotPtr &held) { return held->id == bot.id; });
    const bool hasLocal = local != next.bots.end();
    const QString derived = displayNameFromId(bot.id);

    Bot stored = bot;
    if (hasLocal) {
        // A bot that arrives named by its bare id does not overwrite the readable name derived
        // from it: for "sales-bot", an incoming "sales-bot" leaves a stored "Sales Bot" in place.
        // In every other case the incoming name is taken.
        if (!(bot.name == bot.id && (*local)->name == derived))
            stored.name = bot.name;
        else
            stored.name = derived;
        // The colour is the one field always kept from the stored bot; apart from the name rule
        // above, the others come from the incoming one.
        stored.colorValue = (*local)->colorValue;
        *local = std::make_shared<const Bot>(std::move(stored));
    } else {
        next.bots.append(std::make_shared<const Bot>(std::move(stored)));
    }

    ConversationPtr direct;
    for (qsizetype i = 0; i < next.conversations.size(); ++i) {
        if (isDirectChatOf(*next.conversations[i], bot.id)) {
            // The existing chat is given the new id and keeps its messages, title and times, as
            // only the id is set in the changes.
            Conversation::Changes changes;
            changes.id = conversationId;
            direct = std::make_shared<const Conversation>(next.conversations[i]->copyWith(changes));
            // The loop has to end after this removal, because the entries behind it have moved
            // forward. Only the first direct chat is taken over.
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
    // The working copy that the upserts edit; the snapshot's own conversation is not touched.
    Conversation conversation;
    int upserts = 0;
    bool changed = false; // whether an upsert changed the conversation itself
};

// Throws StateError when the conversation is missing, so a draft that exists always has a valid
// `at`.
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
    ChatMessageList &messages = conversation.messages;
    const qsizetype existing = messages.indexOf(message.id);
    const bool isNew = existing < 0;
    // The merge is the only step that may fail: it runs before anything changes.
    const auto placed = std::make_shared<const ChatMessage>(
        !isNew && options.merge ? options.merge(*messages[existing], message) : message);
    // Asked before the list is edited, because the answer decides further down between moving one
    // message and sorting them all.
    const bool wasInOrder = messages.isOrderedByCreatedAt();
    // A history load or a repeated event often brings a message exactly as stored: the stored
    // copy stays, so that nothing is written for it.
    bool changed = isNew || *placed != *messages[existing];

    qsizetype placedIndex = existing;
    if (isNew) {
        messages.append(placed);
        placedIndex = messages.size() - 1;
    } else if (changed) {
        messages.replace(existing, placed);
    }
    // Folding shortens the list whenever it changes anything, so comparing sizes is enough to
    // notice it. Removed messages may have stood before the placed one, hence the new lookup of
    // its index.
    const qsizetype before = messages.size();
    foldRunAttachments(messages, placedIndex);
    if (messages.size() != before) {
        changed = true;
        placedIndex = messages.indexOf(message.id);
    }

    if (options.markUnread) {
        // A repeated delivery of a stored message does not make it unread again, unless the
        // options allow it or name a marker other than the message's own id.
        const bool counts = isNew || options.allowExistingUnreadMarker ||
                            (options.unreadMarkerId && *options.unreadMarkerId != message.id);
        if (counts) {
            const QString marker = options.unreadMarkerId.value_or(message.id);
            // A marker is held once, so several messages sharing one marker add a single unread
            // entry.
            if (!conversation.unreadMessageIds.contains(marker)) {
                conversation.unreadMessageIds.append(marker);
                changed = true;
            }
        }
    }

    // Only the placed message can be out of place in a list that was in order: it moves where the
    // sort would put it, without a pass over the others.
    if (!messages.isOrderedByCreatedAt()) {
        // Moving one message is right only if all the others were in order beforehand; otherwise
        // the whole list has to be sorted.
        if (wasInOrder)
            moveIntoOrder(messages, placedIndex);
        else
            messages = messages.sortedByCreatedAt();
        changed = true;
    }

    // The first user message with usable text names the conversation. After that the title no
    // longer equals a placeholder, so later messages and titles set elsewhere are left alone. The
    // text comes from the message as passed in, not from a merged result.
    if ((conversation.title == kNewChat || conversation.title == kNewGroup) &&
        message.role == MessageRole::user) {
        const QString title = titleFromMessage(message.content);
        if (!title.isEmpty() && title != conversation.title) {
            conversation.title = title;
            changed = true;
        }
    }
    // Moves forward only: loading older history does not make a conversation look less recent.
    if (message.createdAt.isAfter(conversation.updatedAt)) {
        conversation.updatedAt = message.createdAt;
        changed = true;
    }
    // Gathered over all upserts of the draft; a later one without effect must not clear what an
    // earlier one changed.
    d->changed = d->changed || changed;
    ++d->upserts;
}

DataPtr ConversationDraft::finish(const DataPtr &data)
{
    // `at` is a place in the list the draft began from, so other data could have a different
    // conversation there. The check runs only in builds with assertions on.
    Q_ASSERT(data.get() == d->from);
    // The conversation moves to the front even when nothing in it changed; when it is there
    // already, the data stays the very same.
    if (d->upserts == 0 || (!d->changed && d->at == 0))
        return data;
    // One copy of the entries, and the edited one rotated to the front: a removal and an
    // insertion at the front of a copy could each move every entry again.
    QList<ConversationPtr> conversations(data->conversations.cbegin(), data->conversations.cend());
    // Rotating the range up to and including `at` brings that entry to the front and keeps the
    // order of the others: with at = 2, [a, b, c, d] becomes [c, a, b, d]. With at = 0 nothing
    // moves.
    std::rotate(conversations.begin(), conversations.begin() + d->at,
                conversations.begin() + d->at + 1);
    conversations.front() = std::make_shared<const Conversation>(d->conversation);
    return withConversations(data, std::move(conversations));
}

// A draft with a single message. An unknown conversation throws StateError here, whereas
// replacePendingMessage returns the data unchanged. For several messages, one draft saves copying
// the list of conversations each time.
DataPtr upsertMessage(const DataPtr &data, const QString &conversationId,
                      const ChatMessage &message, const UpsertMessageOptions &options)
{
    ConversationDraft draft(data, conversationId);
    draft.upsert(message, options);
    return draft.finish(data);
}

// Settles an optimistic message with its confirmed form, whichever of the two the list holds. When
// it holds neither, nothing is added, and the conversation keeps its place and its updatedAt in
// every case.
DataPtr replacePendingMessage(const DataPtr &data, const QString &conversationId,
                              const QString &pendingId, const ChatMessage &message)
{
    const qsizetype at = indexOfConversation(data->conversations, conversationId);
    if (at < 0)
        return data;
    const Conversation &conversation = *data->conversations[at];
    ChatMessageList messages = conversation.messages;
    const qsizetype optimistic = messages.indexOf(pendingId);
    const qsizetype confirmed = messages.indexOf(message.id);

    if (confirmed < 0) {
        if (optimistic < 0)
            return data;
        // The confirmed message takes the place of the pending one; the list is not sorted again
        // here.
        messages.replace(optimistic, std::make_shared<const ChatMessage>(message));
    } else {
        // The chat feed delivered the confirmed message first: its copy stays, with the higher
        // receipt.
        bool changed = false;
        const ChatMessagePtr stored = messages[confirmed];
        // Only an explicit false keeps the receipt from being raised; an unset value lets it
        // through. A receipt is never lowered.
        if (stored->addressable != std::optional<bool>(false) &&
            message.receipt > stored->receipt) {
            ChatMessage::Changes changes;
            changes.receipt = message.receipt;
            messages.replace(confirmed,
                             std::make_shared<const ChatMessage>(stored->copyWith(changes)));
            changed = true;
        }
        // When pendingId is already the confirmed id, both indices name the same message, and
        // removing it would lose the confirmed copy. The index is still right at this point
        // because the replace above moves nothing.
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

// The callback answers for each message: the same pointer leaves it, null removes it, and any
// other pointer replaces it. The comparison is by pointer, so an equal but newly made message
// counts as a change.
DataPtr rewriteMessages(const DataPtr &data, const MessageRewrite &rewrite)
{
    bool anyChanged = false;
    QList<ConversationPtr> conversations;
    conversations.reserve(data->conversations.size());
    for (const ConversationPtr &conversation : data->conversations) {
        // A copy of the list shares its chunks: only the chunks of changed messages are copied.
        std::optional<ChatMessageList> edited;
        // The place in `edited`, while the loop runs over the untouched original. It does not
        // advance after a removal: once b is removed from [a, b, c], c is found at 1.
        qsizetype at = 0;
        for (const ChatMessagePtr &message : conversation->messages) {
            ChatMessagePtr rewritten = rewrite(conversation->id, message);
            if (rewritten == message) {
                ++at;
                continue;
            }
            if (!edited)
                edited = conversation->messages;
            if (rewritten) {
                edited->replace(at, std::move(rewritten));
                ++at;
            } else {
                edited->removeAt(at);
            }
        }
        if (!edited) {
            conversations.append(conversation);
            continue;
        }
        anyChanged = true;
        conversations.append(withRewrittenMessages(*conversation, std::move(*edited)));
    }
    // Without a change the rebuilt list is discarded and the same snapshot returned, so the caller
    // sees an equal pointer.
    return anyChanged ? withConversations(data, std::move(conversations)) : data;
}

// Follows the same callback rules as rewriteMessages, but asks only about messages with one of the
// given ids. An empty list of ids leaves every conversation as it is.
DataPtr rewriteMessagesWithIds(const DataPtr &data, const QStringList &ids,
                               const MessageRewrite &rewrite)
{
    bool anyChanged = false;
    QList<ConversationPtr> conversations;
    conversations.reserve(data->conversations.size());
    for (const ConversationPtr &conversation : data->conversations) {
        // Most conversations hold none of a few ids: a lookup of each tells them without the
        // allocations of a search for all of their places.
        const bool holdsNone =
            ids.size() <= kFewIds && std::none_of(ids.begin(), ids.end(), [&](const QString &id) {
                return conversation->messages.indexOf(id) >= 0;
            });
        if (holdsNone) {
            conversations.append(conversation);
            continue;
        }
        std::optional<ChatMessageList> edited;
        qsizetype removed = 0;
        for (const qsizetype found : conversation->messages.indicesOf(ids)) {
            // `found` counts in the original list, which stays as it was, so it is read here
            // without a correction.
            const ChatMessagePtr &message = conversation->messages[found];
            ChatMessagePtr rewritten = rewrite(conversation->id, message);
            if (rewritten == message)
                continue;
            if (!edited)
                edited = conversation->messages;
            // Earlier removals moved this message forward.
            const qsizetype at = found - removed;
            if (rewritten) {
                edited->replace(at, std::move(rewritten));
            } else {
                edited->removeAt(at);
                ++removed;
            }
        }
        if (!edited) {
            conversations.append(conversation);
            continue;
        }
        anyChanged = true;
        conversations.append(withRewrittenMessages(*conversation, std::move(*edited)));
    }
    return anyChanged ? withConversations(data, std::move(conversations)) : data;
}

DataPtr markConversationRead(const DataPtr &data, const QString &conversationId)
{
    const qsizetype at = indexOfConversation(data->conversations, conversationId);
    // An unknown conversation is no error here, and one without unread marks gives back the same
    // snapshot.
    if (at < 0 || data->conversations[at]->unreadMessageIds.isEmpty())
        return data;
    Conversation::Changes changes;
    changes.unreadMessageIds = QStringList();
    QList<ConversationPtr> conversations = data->conversations;
    conversations[at] =
        std::make_shared<const Conversation>(data->conversations[at]->copyWith(changes));
    return withConversations(data, std::move(conversations));
}

// Does not compare with the current settings: equal ones also give a new snapshot.
DataPtr withSettings(const DataPtr &data, const ControlPlaneSettings &settings)
{
    OrvoData next = *data;
    next.controlPlaneSettings = settings;
    return std::make_shared<const OrvoData>(std::move(next));
}

} // namespace orvo::account_data
