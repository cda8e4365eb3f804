#include "core/json.h"
#include "models/orvo_data.h"
#include "services/store/account_file_encoder.h"
#include "store_test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

ChatMessagePtr storedMessage(const QString &id, const QString &content, int second)
{
    ChatMessage message = test::message(id, MessageRole::assistant, content, test::at(second));
    message.botId = QStringLiteral("b1");
    ChatAttachmentRef attachment;
    attachment.id = id + "-file";
    attachment.filename = QStringLiteral("report “final”.pdf");
    attachment.sizeBytes = 1234;
    message.attachments = {attachment};
    return std::make_shared<const ChatMessage>(message);
}

ConversationPtr conversation(const QString &id, QList<ChatMessagePtr> messages,
                             QStringList unread = {})
{
    Conversation result;
    result.id = id;
    result.title = QStringLiteral("Tab\tand \"quotes\" and emoji 😀");
    result.botIds = {QStringLiteral("b1"), QStringLiteral("b2")};
    result.createdAt = test::at(0);
    result.updatedAt = test::at(1);
    result.messages = std::move(messages);
    result.unreadMessageIds = std::move(unread);
    return std::make_shared<const Conversation>(result);
}

// The encoder must write exactly what OrvoData::encode writes, also when it reuses earlier text.
TEST(AccountFileEncoder, WritesTheSameBytesAsEncodeAcrossChanges)
{
    AccountFileEncoder encoder;
    OrvoData data;
    EXPECT_EQ(encoder.encode(data), data.encode()); // no bots, no conversations

    data.bots.append(std::make_shared<const Bot>(test::bot("b1", "One")));
    data.conversations.append(conversation("empty", {}));
    EXPECT_EQ(encoder.encode(data), data.encode());

    const auto first = storedMessage("m1", "line one\nline two \\ back", 1);
    const auto second = storedMessage("m2", "Grüße, 你好 \u0001 control", 2);
    data.conversations.append(conversation("full", {first, second}, {"m2"}));
    EXPECT_EQ(encoder.encode(data), data.encode());
    EXPECT_EQ(encoder.encode(data), data.encode()); // everything reused

    // One message replaced, one added, a conversation moved to the front and one removed.
    const auto edited = storedMessage("m2", "edited", 2);
    data.conversations = {conversation("full", {first, edited, storedMessage("m3", "", 3)}),
                          data.conversations[0]};
    EXPECT_EQ(encoder.encode(data), data.encode());
    data.conversations.removeLast();
    EXPECT_EQ(encoder.encode(data), data.encode());
    data.conversations.clear();
    EXPECT_EQ(encoder.encode(data), data.encode());
    EXPECT_TRUE(json::parse(encoder.encode(data)).has_value());
}

} // namespace
} // namespace orvo
