/*
 * Checks upsertMessage for its resulting message order, its unread marks and whether it hands back
 * the same data object. A seeded random test feeds identical messages and options to the store and
 * to a simple model on a vector, then compares the two after each change. The tests after it use
 * small fixed data: one looks at when an upsert counts as no change, the other at where the
 * conversation ends up. Data objects are immutable and shared by pointer, so each upsert is judged
 * by the pointer it returns.
 */
#include "models/orvo_data.h"
#include "services/store/account_data_changes.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

// upsertMessage on long conversations against the plain reading of its steps on a vector: find,
// replace or append, fold the run's attachment messages, mark unread, then a stable sort of the
// whole list. The store moves only the placed message and copies one chunk, so a fault in either
// shows as a different order, a lost message or a fold that missed one.
namespace orvo {
namespace {

using account_data::DataPtr;

// One run for all generated messages, so that replies and attachment messages of the same run meet
// and fold.
const QString kUpsertTestRun = QStringLiteral("0b5e7a3c-1d2f-4a6b-8c9d-000000000002");

// State of the model between upserts; unread keeps the order in which the marks were added.
struct UpsertTestReference {
    std::vector<ChatMessagePtr> messages;
    QStringList unread;
};

// Tells whether candidate is an attachment message that folds into placed. The run is recognised
// by runId or by the id's prefix, since a candidate may carry no runId. placed.runId must be set,
// because it is dereferenced without a check.
bool upsertTestIsAttachmentOfRun(const ChatMessage &candidate, const ChatMessage &placed)
{
    const QString form = QStringLiteral("run:") + *placed.runId + ":assistant-attachment:";
    return candidate.id != placed.id && candidate.role == MessageRole::assistant &&
           candidate.id.contains(":assistant-attachment:") &&
           (candidate.runId == placed.runId || candidate.id.startsWith(form));
}

// Applies one upsert to the model in place. The order of steps matters: the fold looks at the
// message after its merge, and the sort comes last because a replacement may bring a new time.
void upsertTestReferenceUpsert(UpsertTestReference &reference, const ChatMessage &message,
                               const UpsertMessageOptions &options)
{
    auto &messages = reference.messages;
    // A stored list may hold an id twice; the first occurrence is the one replaced.
    const auto found = std::find_if(messages.begin(), messages.end(),
                                    [&](const ChatMessagePtr &m) { return m->id == message.id; });
    // Decided before push_back, which may invalidate the iterator. The unread step below needs the
    // answer too.
    const bool isNew = found == messages.end();
    std::size_t placedAt = 0;
    if (isNew) {
        messages.push_back(std::make_shared<const ChatMessage>(message));
        placedAt = messages.size() - 1;
    } else {
        placedAt = static_cast<std::size_t>(found - messages.begin());
        *found = std::make_shared<const ChatMessage>(options.merge ? options.merge(**found, message)
                                                                   : message);
    }
    // This copy of the pointer identifies the placed message in the steps below, even once the
    // list is rebuilt.
    const ChatMessagePtr placed = messages[placedAt];
    // Only an assistant message with a run gathers attachments. An attachment message never does,
    // otherwise those of one run would swallow each other.
    if (placed->role == MessageRole::assistant && placed->runId &&
        !placed->id.contains(":assistant-attachment:")) {
        QList<ChatAttachmentRef> attachments = placed->attachments;
        std::vector<ChatMessagePtr> kept;
        bool folded = false;
        for (const ChatMessagePtr &m : messages) {
            if (m != placed && upsertTestIsAttachmentOfRun(*m, *placed)) {
                folded = true;
                for (const ChatAttachmentRef &a : m->attachments) {
                    // An attachment id is added once: a placed message with a-1 that folds one
                    // with a-1 and another with a-3 ends with a-1, a-3.
                    if (std::none_of(attachments.begin(), attachments.end(),
                                     [&](const ChatAttachmentRef &h) { return h.id == a.id; }))
                        attachments.append(a);
                }
                // A folded message is left out of kept, so it vanishes from the list once its
                // attachments are taken over.
                continue;
            }
            kept.push_back(m);
        }
        if (folded) {
            // Stored messages are const and may be shared, so the gathered attachments go into a
            // copy that takes the old message's position.
            const auto merged =
                std::make_shared<const ChatMessage>(placed->copyWith({.attachments = attachments}));
            std::replace(kept.begin(), kept.end(), placed, merged);
            messages = std::move(kept);
        }
    }
    // A message already stored is marked only if the options allow it or the marker names a
    // different id; a new one needs nothing more than markUnread.
    if (options.markUnread && (isNew || options.allowExistingUnreadMarker ||
                               (options.unreadMarkerId && *options.unreadMarkerId != message.id))) {
        const QString marker = options.unreadMarkerId.value_or(message.id);
        if (!reference.unread.contains(marker))
            reference.unread.append(marker);
    }
    // Stable, so messages with equal times keep their places: a new one with the same time as two
    // others lands behind both.
    std::stable_sort(messages.begin(), messages.end(), [](const auto &a, const auto &b) {
        return a->createdAt.isBefore(b->createdAt);
    });
}

// Makes a random message whose content carries n, so a mismatch shows which change wrote it. A
// smaller pool makes ids repeat more often and so turns more upserts into replacements.
ChatMessage upsertTestMessage(QRandomGenerator &random, int n, int pool)
{
    ChatMessage message;
    const QString run = QStringLiteral("run:") + kUpsertTestRun;
    // Of eight draws one gives the run's reply, one an attachment message and six a plain id,
    // enough for folds to occur without dominating.
    switch (random.bounded(8)) {
    case 0:
        message.id = run + QStringLiteral(":assistant");
        break;
    case 1:
        message.id = run + QStringLiteral(":assistant-attachment:%1").arg(random.bounded(4));
        break;
    default:
        message.id = QStringLiteral("m-%1").arg(random.bounded(pool));
        break;
    }
    message.role = random.bounded(3) == 0 ? MessageRole::user : MessageRole::assistant;
    message.content = QStringLiteral("change %1").arg(n);
    // Few distinct times, so that equal times test the stability of the order.
    message.createdAt =
        Instant::fromMillis(1'700'000'000'000LL + random.bounded(40) * 1000LL, true);
    // Half the messages lack the runId, so attachment messages are recognised both by runId and by
    // id prefix.
    if (random.bounded(2) == 0)
        message.runId = kUpsertTestRun;
    // Just five attachment ids, so that folds often meet one the reply already holds.
    message.attachments = {ChatAttachmentRef{
        QStringLiteral("a-%1").arg(random.bounded(5)), QStringLiteral("f.txt"), 1, QString(), {}}};
    return message;
}

// One line of text for each message. The two sides build their own copies, so pointers cannot be
// compared, and text makes a failed comparison readable.
QStringList upsertTestSummary(const std::vector<ChatMessagePtr> &messages)
{
    QStringList lines;
    for (const ChatMessagePtr &m : messages) {
        QString line = m->id + " " + m->content + " " + m->createdAt.toIso8601();
        for (const ChatAttachmentRef &a : m->attachments)
            line += " " + a.id;
        lines.append(line);
    }
    return lines;
}

TEST(AccountDataUpsert, LongConversationsEndAsTheStepsReadOnAPlainListEnd)
{
    // Fixed seeds make a failure repeatable; the messages below name the seed and the change.
    for (quint32 seed = 1; seed <= 12; ++seed) {
        QRandomGenerator random(seed);
        // Up to a few chunks of messages, stored in order or not.
        const int stored = static_cast<int>(random.bounded(900));
        // Seeds 3, 6, 9 and 12 keep the random times and start unsorted.
        const bool storedInOrder = seed % 3 != 0;
        UpsertTestReference reference;
        Conversation conversation;
        conversation.id = QStringLiteral("chat");
        conversation.title = QStringLiteral("Kept");
        conversation.botIds = {QStringLiteral("bot")};
        for (int m = 0; m < stored; ++m) {
            // The pool is 50 larger than the list, so some upserts bring an id not yet stored, and
            // it is never empty even with no stored messages.
            ChatMessage message = upsertTestMessage(random, -m, stored + 50);
            // Steps of 100 ms against upserts on whole seconds from 0 to 39: a message at 7 s ties
            // with stored index 70, so placing happens inside a long list and among equal times.
            if (storedInOrder)
                message.createdAt = Instant::fromMillis(1'700'000'000'000LL + m * 100LL, true);
            // Both sides hold the very same message object; being const, neither can change it
            // under the other.
            const auto held = std::make_shared<const ChatMessage>(std::move(message));
            conversation.messages.append(held);
            reference.messages.push_back(held);
        }
        OrvoData start;
        start.conversations.append(std::make_shared<const Conversation>(conversation));
        DataPtr data = std::make_shared<const OrvoData>(std::move(start));

        for (int n = 0; n < 60; ++n) {
            const ChatMessage message = upsertTestMessage(random, n, stored + 50);
            UpsertMessageOptions options;
            options.markUnread = random.bounded(2) == 0;
            if (random.bounded(2) == 0)
                options.merge = [](const ChatMessage &kept, const ChatMessage &incoming) {
                    ChatMessage merged = incoming;
                    merged.content = kept.content + QStringLiteral("+");
                    return merged;
                };
            // Each result is the start of the next upsert, so an early deviation carries on to the
            // later comparisons.
            data = account_data::upsertMessage(data, QStringLiteral("chat"), message, options);
            upsertTestReferenceUpsert(reference, message, options);
            const Conversation &now = *data->conversations.front();
            ASSERT_EQ(now.messages.size(), static_cast<qsizetype>(reference.messages.size()))
                << "seed " << seed << " change " << n;
            ASSERT_EQ(now.unreadMessageIds, reference.unread) << "seed " << seed;
            // The whole list is compared now and then: the sizes above catch a lost message at
            // once, and a wrong order persists until the next comparison.
            if (n % 10 == 9) {
                // Runs at n = 9, 19 and so on to 59, so the final state is always compared.
                ASSERT_EQ(upsertTestSummary({now.messages.begin(), now.messages.end()}),
                          upsertTestSummary(reference.messages))
                    << "seed " << seed << " change " << n;
            }
        }
    }
}

// A message brought again exactly as stored (a history load, a repeated event) leaves the very
// same data when its conversation is in front already, so the store writes nothing; anything
// that does change, the conversation's move to the front included, gives new data.
TEST(AccountDataUpsert, AMessageExactlyAsStoredChangesNothingUnlessItMovesTheConversation)
{
    const auto at = [](int seconds) {
        return Instant::fromMillis(1'700'000'000'000LL + seconds * 1000LL, true);
    };
    ChatMessage reply;
    reply.id = QStringLiteral("m-2");
    reply.role = MessageRole::assistant;
    reply.content = QStringLiteral("Here it is");
    reply.createdAt = at(2);
    reply.receipt = MessageReceipt::queued;
    reply.attachments = {ChatAttachmentRef{QStringLiteral("a-1"), QStringLiteral("f.txt"), 3,
                                           QString(), QStringLiteral("bot")}};
    const auto conversationWith = [&](const char *id) {
        Conversation conversation;
        conversation.id = QString::fromLatin1(id);
        conversation.title = QStringLiteral("Kept");
        conversation.botIds = {QStringLiteral("bot")};
        // Equal to the time of the reply, so bringing the reply again carries no newer time.
        conversation.updatedAt = at(2);
        ChatMessage question;
        question.id = QStringLiteral("m-1");
        question.content = QStringLiteral("Show me");
        question.createdAt = at(1);
        conversation.messages.append(std::make_shared<const ChatMessage>(question));
        conversation.messages.append(std::make_shared<const ChatMessage>(reply));
        return std::make_shared<const Conversation>(conversation);
    };
    OrvoData start;
    start.conversations = {conversationWith("front"), conversationWith("behind")};
    const DataPtr data = std::make_shared<const OrvoData>(std::move(start));

    // Each variant differs from the stored reply in a single field, so a case that gives new data
    // points at that field.
    ChatMessage read = reply;
    read.receipt = MessageReceipt::read;
    ChatMessage renamedFile = reply;
    renamedFile.attachments[0].filename = QStringLiteral("g.txt");
    UpsertMessageOptions unread;
    unread.markUnread = true;
    // Plain unread leaves a stored message unmarked and thus changes nothing; this one may mark
    // it, which does change the data.
    UpsertMessageOptions unreadAgain = unread;
    unreadAgain.allowExistingUnreadMarker = true;
    // Drops the incoming copy. Paired with the read variant, it shows that the merged result
    // counts, not what was brought.
    UpsertMessageOptions keepsStored;
    keepsStored.merge = [](const ChatMessage &stored, const ChatMessage &) { return stored; };

    struct Case {
        const char *name;
        const char *conversation;
        ChatMessage message;
        UpsertMessageOptions options;
        bool same;
    };
    const std::vector<Case> cases{
        {"as stored, in front", "front", reply, {}, true},
        {"as stored, marked unread only if new", "front", reply, unread, true},
        {"a merge that keeps the stored copy", "front", read, keepsStored, true},
        {"as stored, behind: moves to the front", "behind", reply, {}, false},
        {"another receipt", "front", read, {}, false},
        {"another file name", "front", renamedFile, {}, false},
        {"marked unread again", "front", reply, unreadAgain, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DataPtr next = account_data::upsertMessage(data, QString::fromLatin1(c.conversation),
                                                         c.message, c.options);
        // Compares pointers: an equal copy in a new object would fail the cases that expect the
        // same data.
        EXPECT_EQ(next == data, c.same);
        EXPECT_EQ(next->conversations.front()->id, QString::fromLatin1(c.conversation));
        const Conversation &now = *next->conversations.front();
        ASSERT_EQ(now.messages.size(), 2);
        // With the merge the stored receipt, queued, survives although the incoming message says
        // read.
        EXPECT_EQ(now.messages[1]->receipt,
                  c.options.merge ? MessageReceipt::queued : c.message.receipt);
        EXPECT_EQ(now.messages[1]->attachments[0].filename, c.message.attachments[0].filename);
    }
}

// The conversation a message goes to moves to the front; the others keep their order, wherever
// it stood among them.
TEST(AccountDataUpsert, ItsConversationMovesToTheFrontAndTheOthersKeepTheirOrder)
{
    OrvoData start;
    for (const char *id : {"a", "b", "c", "d"}) {
        Conversation conversation;
        conversation.id = QString::fromLatin1(id);
        conversation.title = QStringLiteral("Kept");
        conversation.botIds = {QStringLiteral("bot")};
        start.conversations.append(std::make_shared<const Conversation>(conversation));
    }
    const DataPtr data = std::make_shared<const OrvoData>(std::move(start));
    ChatMessage message;
    message.id = QStringLiteral("m-1");
    message.role = MessageRole::assistant;
    message.content = QStringLiteral("New");
    message.createdAt = Instant::fromMillis(1'700'000'000'000LL, true);

    // Targets at the front, in the middle and at the end. Every case starts from the same data, so
    // the orders do not build on each other.
    const std::pair<const char *, QStringList> cases[] = {
        {"a", {"a", "b", "c", "d"}},
        {"b", {"b", "a", "c", "d"}},
        {"c", {"c", "a", "b", "d"}},
        {"d", {"d", "a", "b", "c"}},
    };
    for (const auto &[target, order] : cases) {
        const DataPtr next =
            account_data::upsertMessage(data, QString::fromLatin1(target), message, {});
        QStringList ids;
        for (const ConversationPtr &conversation : next->conversations)
            ids.append(conversation->id);
        EXPECT_EQ(ids, order) << target;
        // The conversations start empty, so one message in front shows that it went into the
        // conversation that moved.
        EXPECT_EQ(next->conversations.front()->messages.size(), 1) << target;
        // The data it began from is as it was.
        EXPECT_EQ(data->conversations[1]->id, QStringLiteral("b")) << target;
        // "a" is itself the target of the first case, so a write into the shared conversation
        // instead of a copy would show here.
        EXPECT_TRUE(data->conversations[0]->messages.isEmpty()) << target;
    }
}

} // namespace
} // namespace orvo
