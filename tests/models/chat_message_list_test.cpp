/*
 * Runs the same edits on the chunked list and on a plain vector, then compares what both answer.
 * The random tests use fixed seeds, so a failure names a seed and step that can be repeated.
 * Between edits they ask for searches or the order answer, which makes a result remembered from
 * before an edit show up as a mismatch. The remaining tests take fixed lists through single edits,
 * sorting, chunk sharing and conversion to and from QList.
 */
#include "models/chat_message_list.h"
#include "models/chat_records.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

// The chunked message list against a plain vector of the same entries: every position, search and
// summary it keeps per chunk must agree with a pass over the vector, and a copy must never see an
// edit of the list it was copied from.
namespace orvo {
namespace {

// Builds an immutable message whose time is a fixed base plus the given seconds. Only the distance
// between times matters to the order tests, and a negative second is allowed and gives a time
// before the base.
ChatMessagePtr listTestMessage(const QString &id, int second, MessageRole role)
{
    ChatMessage message;
    message.id = id;
    message.role = role;
    message.createdAt = Instant::fromMillis(1'700'000'000'000LL + second * 1000LL, true);
    return std::make_shared<const ChatMessage>(std::move(message));
}

// Ids from a pool small enough to repeat; some are run attachment messages.
ChatMessagePtr listTestRandomMessage(QRandomGenerator &random)
{
    // The remainder n % 7 follows from n, so the same n always gives the same attachment id and
    // repeats stay possible in both id forms. The role is drawn separately, so an attachment id
    // can also come with the user role.
    const int n = static_cast<int>(random.bounded(900));
    const bool attachment = random.bounded(10) == 0;
    const QString id = attachment
                           ? QStringLiteral("run:r%1:assistant-attachment:%2").arg(n % 7).arg(n)
                           : QStringLiteral("m-%1").arg(n);
    const MessageRole role = random.bounded(4) == 0 ? MessageRole::user : MessageRole::assistant;
    return listTestMessage(id, static_cast<int>(random.bounded(5000)), role);
}

// Compares the whole list with the model, forwards, backwards and by index. A failed ASSERT leaves
// only this function, so the calling test carries on with its next statement. Entries are shared
// pointers, so equality here means the very same message object and not merely equal content.
void expectListMatches(const ChatMessageList &list, const std::vector<ChatMessagePtr> &model,
                       const std::string &where)
{
    ASSERT_EQ(list.size(), static_cast<qsizetype>(model.size())) << where;
    ASSERT_TRUE(std::equal(list.begin(), list.end(), model.begin(), model.end())) << where;
    ASSERT_TRUE(std::equal(list.crbegin(), list.crend(), model.crbegin(), model.crend())) << where;
    // Indexing is sampled at every 37th entry; the iterators above have already covered the rest.
    for (std::size_t i = 0; i < model.size(); i += 37)
        ASSERT_EQ(list[static_cast<qsizetype>(i)], model[i]) << where << " at " << i;
    // Equal times count as ordered, because is_sorted objects only when a later entry is strictly
    // before an earlier one.
    const bool ordered =
        std::is_sorted(model.begin(), model.end(), [](const auto &a, const auto &b) {
            return a->createdAt.isBefore(b->createdAt);
        });
    ASSERT_EQ(list.isOrderedByCreatedAt(), ordered) << where;
    QList<qsizetype> attachments;
    for (std::size_t i = 0; i < model.size(); ++i) {
        // The model asks the list's own predicate, so this checks the positions the list collects
        // and not the rule for what an attachment message is.
        if (ChatMessageList::isRunAttachmentMessage(*model[i]))
            attachments.append(static_cast<qsizetype>(i));
    }
    ASSERT_EQ(list.runAttachmentMessageIndices(), attachments) << where;
}

qsizetype modelIndexOf(const std::vector<ChatMessagePtr> &model, const QString &id)
{
    // Ids may repeat, and the first match is the expected answer; -1 stands for none.
    const auto found = std::find_if(model.begin(), model.end(),
                                    [&id](const ChatMessagePtr &m) { return m->id == id; });
    return found == model.end() ? -1 : static_cast<qsizetype>(found - model.begin());
}

QList<qsizetype> modelIndicesOf(const std::vector<ChatMessagePtr> &model, const QStringList &ids)
{
    // Walks positions rather than ids, so the result is ascending, holds all duplicates of an id
    // and names a position once even if the id is asked for twice.
    QList<qsizetype> found;
    for (std::size_t i = 0; i < model.size(); ++i) {
        if (ids.contains(model[i]->id))
            found.append(static_cast<qsizetype>(i));
    }
    return found;
}

// The same edit of the list and of the plain vector beside it.
void replaceInBoth(ChatMessageList &list, std::vector<ChatMessagePtr> &model, quint32 at,
                   const ChatMessagePtr &message)
{
    list.replace(at, message);
    model[at] = message;
}
// Position may equal the size, which inserts at the end in both containers.
void insertInBoth(ChatMessageList &list, std::vector<ChatMessagePtr> &model, quint32 at,
                  const ChatMessagePtr &message)
{
    list.insert(at, message);
    model.insert(model.begin() + at, message);
}
void removeFromBoth(ChatMessageList &list, std::vector<ChatMessagePtr> &model, quint32 at)
{
    list.removeAt(at);
    model.erase(model.begin() + at);
}

TEST(ChatMessageList, RandomEditsAgreeWithAPlainVectorAndNeverReachACopy)
{
    // The fixed seeds make the sequence of edits the same on each run.
    for (quint32 seed = 1; seed <= 12; ++seed) {
        QRandomGenerator random(seed);
        ChatMessageList list;
        std::vector<ChatMessagePtr> model;
        ChatMessageList snapshot;
        std::vector<ChatMessagePtr> snapshotModel;
        for (int step = 0; step < 1500; ++step) {
            const ChatMessagePtr message = listTestRandomMessage(random);
            const auto size = static_cast<quint32>(model.size());
            const quint32 action = random.bounded(10);
            // Half the draws append, two in ten replace, two in ten insert and one in ten removes,
            // so the list gains about 0.6 entries a step and ends near 900. An empty list has to
            // append, since there is no position to replace or remove.
            if (action < 5 || size == 0) {
                list.append(message);
                model.push_back(message);
            } else if (action < 7) {
                replaceInBoth(list, model, random.bounded(size), message);
            } else if (action < 9) {
                insertInBoth(list, model, random.bounded(size + 1), message);
            } else {
                removeFromBoth(list, model, random.bounded(size));
            }
            // The snapshot is last taken at step 1250, so 249 further edits run on the list before
            // the snapshot is compared. If one of them wrote into a shared chunk, the snapshot
            // would no longer match its own model.
            if (step % 250 == 0) {
                snapshot = list;
                snapshotModel = model;
            }
            // The probe comes from the same id pool as the entries, so searches both hit and miss.
            // Asking after each edit catches a search that still relies on the state before it.
            const QString probe = listTestRandomMessage(random)->id;
            ASSERT_EQ(list.indexOf(probe), modelIndexOf(model, probe))
                << "seed " << seed << " step " << step;
            const QStringList probes{probe, listTestRandomMessage(random)->id};
            ASSERT_EQ(list.indicesOf(probes), modelIndicesOf(model, probes))
                << "seed " << seed << " step " << step;
        }
        expectListMatches(list, model, "seed " + std::to_string(seed));
        expectListMatches(snapshot, snapshotModel, "snapshot of seed " + std::to_string(seed));
    }
}

TEST(ChatMessageList, TheOrderAnswerFollowsEveryKindOfEdit)
{
    // Long enough for several chunks; asked after each edit, so a remembered answer must go.
    ChatMessageList list;
    for (int i = 0; i < 1000; ++i)
        list.append(listTestMessage(QStringLiteral("m%1").arg(i), 10 * i, MessageRole::user));
    ASSERT_TRUE(list.isOrderedByCreatedAt());
    // Copied after the question was asked, so the copy may hold a remembered answer that the edits
    // below must not change.
    const ChatMessageList inOrder = list;

    // The last message is at second 9990, so second 5 at the end breaks the order; taking it away
    // must restore the answer.
    list.append(listTestMessage("late-but-old", 5, MessageRole::user));
    EXPECT_FALSE(list.isOrderedByCreatedAt());
    EXPECT_TRUE(inOrder.isOrderedByCreatedAt()); // the copy kept its own answer
    list.removeAt(list.size() - 1);
    EXPECT_TRUE(list.isOrderedByCreatedAt());
    // The neighbours are at seconds 5990 and 6010. Second 100000 comes after the next message and
    // breaks the order, and 6000 fits again.
    list.replace(600, listTestMessage("m600", 100000, MessageRole::user));
    EXPECT_FALSE(list.isOrderedByCreatedAt());
    list.replace(600, listTestMessage("m600", 6000, MessageRole::user));
    EXPECT_TRUE(list.isOrderedByCreatedAt());
    // Second 1 lands behind the message at 2990, so the break is in front of the edit and not
    // after it.
    list.insert(300, listTestMessage("early", 1, MessageRole::user));
    EXPECT_FALSE(list.isOrderedByCreatedAt());
    list.removeAt(300);
    EXPECT_TRUE(list.isOrderedByCreatedAt());
}

// The list keeps its order answer through edits that the messages around the edit decide, on
// lists that stay near creation order as a conversation does: edits that keep the order, break it
// and put it right again, asked after some edits only, so that an answer both carried along and
// walked afresh is checked against the plain vector; and the run attachment messages, which the
// list counts as a whole.
TEST(ChatMessageList, TheOrderAnswerKeptThroughEditsAgreesWithTheEntries)
{
    for (quint32 seed = 1; seed <= 8; ++seed) {
        QRandomGenerator random(seed);
        ChatMessageList list;
        std::vector<ChatMessagePtr> model;
        // The starting messages are ten seconds apart, so position times ten plus five falls
        // between an entry and the one after it, as long as the positions have not shifted much.
        const auto timeNear = [&](qsizetype at) {
            // Mostly where the order puts it; now and then before everything.
            return random.bounded(8) == 0 ? 0 : static_cast<int>(at) * 10 + 5;
        };
        for (int i = 0; i < 700; ++i) {
            const ChatMessagePtr message =
                listTestMessage(QStringLiteral("m%1").arg(i), i * 10, MessageRole::user);
            list.append(message);
            model.push_back(message);
        }
        for (int step = 0; step < 2000; ++step) {
            const auto size = static_cast<quint32>(model.size());
            const quint32 action = random.bounded(8);
            const bool attachment = random.bounded(6) == 0;
            const QString id = attachment
                                   ? QStringLiteral("run:r:assistant-attachment:%1").arg(step)
                                   : QStringLiteral("e%1").arg(step);
            const MessageRole role = attachment ? MessageRole::assistant : MessageRole::user;
            // A list of fewer than two entries always appends, which keeps the random positions
            // below valid.
            if (action < 2 || size < 2) {
                const int second = random.bounded(4) == 0 ? 0 : static_cast<int>(size) * 10 + 5;
                const ChatMessagePtr message = listTestMessage(id, second, role);
                list.append(message);
                model.push_back(message);
            } else if (action < 4) {
                const quint32 at = random.bounded(size);
                // The time of the entry it replaces, or one that may not fit there.
                const ChatMessagePtr message = listTestMessage(
                    id,
                    random.bounded(2) == 0
                        ? static_cast<int>(model[at]->createdAt.micros() / 1'000'000 -
                                           1'700'000'000)
                        : timeNear(at),
                    role);
                replaceInBoth(list, model, at, message);
            } else if (action < 6) {
                const quint32 at = random.bounded(size + 1);
                // Taking the time of the entry before keeps the order on that side, since equal
                // times are allowed. One time in eight a million seconds come off, which puts the
                // new message before its neighbour.
                const int second =
                    at == 0 ? 0
                            : static_cast<int>(model[at - 1]->createdAt.micros() / 1'000'000 -
                                               1'700'000'000) +
                                  (random.bounded(8) == 0 ? -1'000'000 : 0);
                insertInBoth(list, model, at, listTestMessage(id, second, role));
            } else {
                removeFromBoth(list, model, random.bounded(size));
            }
            // Only about one step in three asks for the order, so several edits can pile up
            // between two questions.
            if (random.bounded(3) != 0)
                continue;
            const bool ordered =
                std::is_sorted(model.begin(), model.end(), [](const auto &a, const auto &b) {
                    return a->createdAt.isBefore(b->createdAt);
                });
            ASSERT_EQ(list.isOrderedByCreatedAt(), ordered) << "seed " << seed << " step " << step;
            // A fresh copy has to give the same answer, whether it takes it over or works it out
            // again.
            const ChatMessageList copy = list;
            ASSERT_EQ(copy.isOrderedByCreatedAt(), ordered) << "seed " << seed << " step " << step;
        }
        expectListMatches(list, model, "seed " + std::to_string(seed));
    }
}

TEST(ChatMessageList, SortingKeepsTheOrderOfEqualTimes)
{
    // Two pairs share a time. A stable sort keeps c before d and a before b, as they were entered.
    ChatMessageList list{
        listTestMessage("c", 2, MessageRole::user), listTestMessage("a", 1, MessageRole::user),
        listTestMessage("d", 2, MessageRole::user), listTestMessage("b", 1, MessageRole::user)};
    EXPECT_FALSE(list.isOrderedByCreatedAt());
    QStringList ids;
    for (const ChatMessagePtr &message : list.sortedByCreatedAt())
        ids.append(message->id);
    EXPECT_EQ(ids, (QStringList{"a", "b", "c", "d"}));
}

TEST(ChatMessageList, AChangeOfALongListCopiesOneChunkAndACopySharesThemAll)
{
    ChatMessageList list;
    for (int n = 0; n < 10'000; ++n)
        list.append(listTestMessage(QStringLiteral("m-%1").arg(n), n, MessageRole::assistant));
    const ChatMessageList copy = list;
    // A copy alone duplicates no chunk; only a later edit does.
    EXPECT_EQ(copy.sharedChunksWith(list), list.chunkCount());

    ChatMessageList changed = list;
    changed.replace(5'000, listTestMessage(QStringLiteral("edited"), 5'000, MessageRole::user));
    // The replacement gives the changed list its own version of the chunk that holds entry 5000,
    // and all others stay shared.
    EXPECT_EQ(changed.sharedChunksWith(list), list.chunkCount() - 1);
    EXPECT_EQ(list[5'000]->id, QStringLiteral("m-5000"));
    EXPECT_EQ(changed.indexOf(QStringLiteral("edited")), 5'000);
    EXPECT_EQ(list.indexOf(QStringLiteral("edited")), -1);

    changed.append(listTestMessage(QStringLiteral("newest"), 10'000, MessageRole::assistant));
    // This is a lower bound because the result depends on how full the last chunk is. If it has
    // room, the append copies it and a second chunk stops being shared; if it is full, a new chunk
    // can hold the message and the old ones stay shared.
    EXPECT_GE(changed.sharedChunksWith(list), list.chunkCount() - 2);
    EXPECT_EQ(list.size(), 10'000);
    EXPECT_EQ(changed.last()->id, QStringLiteral("newest"));
}

TEST(ChatMessageList, AQListCopyReadsTheSameEntries)
{
    const QList<ChatMessagePtr> entries{listTestMessage("a", 1, MessageRole::user),
                                        listTestMessage("b", 2, MessageRole::assistant)};
    // Both conversions are implicit, so code that works with a QList can take or hand over this
    // list without a call.
    const ChatMessageList list = entries;
    EXPECT_EQ(list.toList(), entries);
    const QList<ChatMessagePtr> back = list;
    EXPECT_EQ(back, entries);
    EXPECT_EQ(list.first()->id, QStringLiteral("a"));
    EXPECT_EQ(list.back()->id, QStringLiteral("b"));
    // For a list of two, index 2 is the first one out of range, and at() reports it with an
    // exception. The cast discards the result on purpose.
    EXPECT_THROW(static_cast<void>(list.at(2)), std::out_of_range);
}

} // namespace
} // namespace orvo
