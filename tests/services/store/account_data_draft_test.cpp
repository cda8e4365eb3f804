#include "core/errors.h"
#include "models/orvo_data.h"
#include "services/store/account_data_changes.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <vector>

// A draft that takes a run of upserts must end where the same upserts end when each is applied
// alone to the previous result: its index of ids, its knowledge of the order and of the
// attachment messages must stay true through appends, replacements, merges, folds and sorts.
namespace orvo {
namespace {

using account_data::DataPtr;

const QString kDraftTestRun = QStringLiteral("0b5e7a3c-1d2f-4a6b-8c9d-000000000001");

// Ids from a small pool, so that upserts hit existing messages, duplicates and the run's
// attachment messages.
QString draftTestId(QRandomGenerator &random)
{
    const QString run = QStringLiteral("run:") + kDraftTestRun;
    switch (random.bounded(6)) {
    case 0:
        return run + QStringLiteral(":assistant");
    case 1:
        return run + QStringLiteral(":user");
    case 2:
        return run + QStringLiteral(":assistant-attachment:%1").arg(random.bounded(3));
    default:
        return QStringLiteral("m-%1").arg(random.bounded(8));
    }
}

ChatMessage draftTestMessage(QRandomGenerator &random, int n)
{
    ChatMessage message;
    message.id = draftTestId(random);
    message.role = random.bounded(3) == 0 ? MessageRole::user : MessageRole::assistant;
    message.content = QStringLiteral("change %1").arg(n);
    // Few distinct times: equal times test the sort's stability, earlier ones move messages.
    message.createdAt = Instant::fromMillis(1'700'000'000'000LL + random.bounded(6) * 1000LL, true);
    if (random.bounded(2) == 0)
        message.runId = kDraftTestRun;
    if (random.bounded(3) == 0)
        message.attachments = {ChatAttachmentRef{QStringLiteral("a-%1").arg(random.bounded(3)),
                                                 QStringLiteral("f.txt"),
                                                 1,
                                                 QString(),
                                                 {}}};
    return message;
}

UpsertMessageOptions draftTestOptions(QRandomGenerator &random)
{
    UpsertMessageOptions options;
    options.markUnread = random.bounded(2) == 0;
    if (random.bounded(3) == 0)
        options.unreadMarkerId = draftTestId(random);
    options.allowExistingUnreadMarker = random.bounded(2) == 0;
    switch (random.bounded(3)) {
    case 0:
        // Keeps the stored content: tests that a merge's result, not the incoming copy, is placed.
        options.merge = [](const ChatMessage &stored, const ChatMessage &incoming) {
            ChatMessage merged = incoming;
            merged.content = stored.content + QStringLiteral("+");
            return merged;
        };
        break;
    case 1:
        options.merge = [](const ChatMessage &, const ChatMessage &) -> ChatMessage {
            throw std::runtime_error("merge failed");
        };
        break;
    default:
        break;
    }
    return options;
}

DataPtr draftTestData(QRandomGenerator &random)
{
    OrvoData data;
    for (int c = 0; c < 2; ++c) {
        Conversation conversation;
        conversation.id = QStringLiteral("chat-%1").arg(c);
        conversation.title = c == 0 ? QStringLiteral("New chat") : QStringLiteral("Kept");
        conversation.botIds = {QStringLiteral("bot")};
        // Stored lists may be out of order and hold an id twice.
        for (int m = 0, count = static_cast<int>(random.bounded(6)); m < count; ++m)
            conversation.messages.append(
                std::make_shared<const ChatMessage>(draftTestMessage(random, -m)));
        data.conversations.append(std::make_shared<const Conversation>(conversation));
    }
    return std::make_shared<const OrvoData>(std::move(data));
}

TEST(AccountDataDraft, ARunOfUpsertsEndsWhereSingleUpsertsEnd)
{
    for (quint32 seed = 1; seed <= 400; ++seed) {
        QRandomGenerator random(seed);
        const DataPtr start = draftTestData(random);
        const QString conversationId = QStringLiteral("chat-%1").arg(random.bounded(2));

        DataPtr single = start;
        account_data::ConversationDraft draft(start, conversationId);
        for (int n = 0, count = static_cast<int>(random.bounded(12)) + 1; n < count; ++n) {
            const ChatMessage message = draftTestMessage(random, n);
            const UpsertMessageOptions options = draftTestOptions(random);
            bool singleFailed = false;
            try {
                single = account_data::upsertMessage(single, conversationId, message, options);
            } catch (const std::runtime_error &) {
                singleFailed = true;
            }
            bool draftFailed = false;
            try {
                draft.upsert(message, options);
            } catch (const std::runtime_error &) {
                draftFailed = true;
            }
            ASSERT_EQ(draftFailed, singleFailed) << "seed " << seed << " change " << n;
        }
        const DataPtr drafted = draft.finish(start);
        ASSERT_EQ(drafted->encode(), single->encode()) << "seed " << seed;
    }
}

TEST(AccountDataDraft, AMissingConversationFailsWithItsSentence)
{
    QRandomGenerator random(7);
    try {
        account_data::ConversationDraft draft(draftTestData(random), QStringLiteral("gone"));
        FAIL() << "a draft of a missing conversation was made";
    } catch (const StateError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Conversation gone no longer exists."));
    }
}

} // namespace
} // namespace orvo
