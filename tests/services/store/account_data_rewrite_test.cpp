#include "models/orvo_data.h"
#include "services/store/account_data_changes.h"

#include <gtest/gtest.h>

// rewriteMessagesWithIds against rewriteMessages with the same rewrite: visiting only the
// messages with the given ids must leave the same conversations, also where an id occurs twice,
// spans chunks of a long list or carries an unread mark that has to go with its message.
namespace orvo {
namespace {

using account_data::DataPtr;

ChatMessagePtr rewriteTestMessage(const QString &id, int second)
{
    ChatMessage message;
    message.id = id;
    message.role = MessageRole::assistant;
    message.content = id;
    message.createdAt = Instant::fromMillis(1'700'000'000'000LL + second * 1000LL, true);
    return std::make_shared<const ChatMessage>(std::move(message));
}

// A long conversation (three chunks and more) holding "drop" twice, far apart, and "edit" once;
// a short one holding "edit" and "drop" too.
DataPtr rewriteTestData()
{
    OrvoData data;
    Conversation longOne;
    longOne.id = QStringLiteral("long");
    for (int i = 0; i < 900; ++i) {
        const QString id = i == 3 || i == 700 ? QStringLiteral("drop")
                           : i == 512         ? QStringLiteral("edit")
                                              : QStringLiteral("m-%1").arg(i);
        longOne.messages.append(rewriteTestMessage(id, i));
    }
    longOne.unreadMessageIds = {QStringLiteral("drop"), QStringLiteral("m-5")};
    Conversation shortOne;
    shortOne.id = QStringLiteral("short");
    shortOne.messages = {rewriteTestMessage(QStringLiteral("edit"), 1),
                         rewriteTestMessage(QStringLiteral("drop"), 2),
                         rewriteTestMessage(QStringLiteral("keep"), 3)};
    data.conversations = {std::make_shared<const Conversation>(std::move(longOne)),
                          std::make_shared<const Conversation>(std::move(shortOne))};
    return std::make_shared<const OrvoData>(std::move(data));
}

ChatMessagePtr rewriteTestChange(const QString &, const ChatMessagePtr &message)
{
    if (message->id == u"drop")
        return nullptr;
    if (message->id == u"edit")
        return std::make_shared<const ChatMessage>(
            message->copyWith({.receipt = MessageReceipt::read}));
    return message;
}

QStringList rewriteTestContents(const Conversation &conversation)
{
    QStringList contents;
    for (const ChatMessagePtr &message : conversation.messages)
        contents.append(message->id + QLatin1Char('=') +
                        QString::number(static_cast<int>(message->receipt)));
    return contents;
}

TEST(AccountDataRewrite, VisitingOnlyTheGivenIdsLeavesWhatAFullPassLeaves)
{
    const DataPtr data = rewriteTestData();
    const DataPtr full = account_data::rewriteMessages(data, rewriteTestChange);
    const DataPtr targeted = account_data::rewriteMessagesWithIds(
        data, {QStringLiteral("drop"), QStringLiteral("edit"), QStringLiteral("absent")},
        rewriteTestChange);

    ASSERT_EQ(targeted->conversations.size(), 2);
    for (qsizetype c = 0; c < 2; ++c) {
        const Conversation &expected = *full->conversations[c];
        const Conversation &got = *targeted->conversations[c];
        EXPECT_EQ(got.id, expected.id);
        EXPECT_EQ(rewriteTestContents(got), rewriteTestContents(expected)) << got.id.toStdString();
        EXPECT_EQ(got.unreadMessageIds, expected.unreadMessageIds) << got.id.toStdString();
    }
    EXPECT_EQ(targeted->conversations[0]->messages.size(), 898);
    EXPECT_EQ(targeted->conversations[0]->unreadMessageIds, QStringList{QStringLiteral("m-5")});
    EXPECT_EQ(targeted->conversations[1]->messages.size(), 2);
}

TEST(AccountDataRewrite, IdsThatChangeNothingKeepTheSameData)
{
    const DataPtr data = rewriteTestData();
    int visited = 0;
    const DataPtr same = account_data::rewriteMessagesWithIds(
        data, {QStringLiteral("keep"), QStringLiteral("absent")},
        [&visited](const QString &, const ChatMessagePtr &message) {
            ++visited;
            return message;
        });
    EXPECT_EQ(same, data);
    // Only the one message with a given id was handed to the rewrite.
    EXPECT_EQ(visited, 1);
}

} // namespace
} // namespace orvo
