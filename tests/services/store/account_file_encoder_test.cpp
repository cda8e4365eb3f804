#include "core/json.h"
#include "models/orvo_data.h"
#include "services/store/account_file_encoder.h"
#include "store_test_support.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <vector>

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

// Random edits of a small account as the store makes them: messages replaced, added, removed and
// moved, conversations replaced by edited copies of the same id, moved, dropped and added, the
// same message object in two places. Every text must be the one encode() writes.
class RandomAccountEdits {
public:
    explicit RandomAccountEdits(quint32 seed) : m_random(seed)
    {
        for (int c = 0; c < 4; ++c)
            m_data.conversations.append(newConversation());
    }

    const OrvoData &data() const { return m_data; }

    void edit()
    {
        switch (bounded(9)) {
        case 0:
            m_data.conversations.prepend(newConversation());
            break;
        case 1:
            if (!m_data.conversations.isEmpty())
                m_data.conversations.removeAt(bounded(m_data.conversations.size()));
            break;
        case 2:
            if (m_data.conversations.size() > 1)
                m_data.conversations.move(bounded(m_data.conversations.size()), 0);
            break;
        case 3:
            m_data.bots.append(std::make_shared<const Bot>(
                test::bot(QStringLiteral("b%1").arg(++m_serial), QStringLiteral("Bot"))));
            break;
        default:
            editMessages();
            break;
        }
    }

private:
    int bounded(qsizetype below) { return static_cast<int>(m_random.bounded(int(below))); }

    ChatMessagePtr newMessage()
    {
        ++m_serial;
        return storedMessage(QStringLiteral("m%1").arg(m_serial),
                             QStringLiteral("text %1 \"quoted\" ✓").arg(m_serial), m_serial);
    }

    ConversationPtr newConversation()
    {
        QList<ChatMessagePtr> messages;
        for (int m = 0, n = bounded(40); m < n; ++m)
            messages.append(newMessage());
        return conversation(QStringLiteral("c%1").arg(++m_serial), messages);
    }

    // Replaces one conversation by an edited copy: the way every message change reaches the data.
    void editMessages()
    {
        if (m_data.conversations.isEmpty())
            return;
        const int at = bounded(m_data.conversations.size());
        Conversation edited = *m_data.conversations[at];
        ChatMessageList &messages = edited.messages;
        const int count = static_cast<int>(messages.size());
        switch (bounded(6)) {
        case 0:
            messages.append(newMessage());
            break;
        case 1:
            messages.insert(bounded(count + 1), newMessage());
            break;
        case 2:
            if (count > 0)
                messages.removeAt(bounded(count));
            break;
        case 3:
            if (count > 1) {
                const int from = bounded(count);
                const ChatMessagePtr moved = messages.at(from);
                messages.removeAt(from);
                messages.insert(bounded(count), moved);
            }
            break;
        case 4:
            // The same object twice, and a message of another conversation.
            if (count > 0)
                messages.insert(bounded(count + 1), messages.at(bounded(count)));
            if (const auto &other = m_data.conversations[bounded(m_data.conversations.size())];
                !other->messages.isEmpty())
                messages.append(other->messages.at(bounded(other->messages.size())));
            break;
        default:
            if (count > 0)
                messages.replace(bounded(count), newMessage());
            edited.title = QStringLiteral("renamed %1").arg(++m_serial);
            break;
        }
        m_data.conversations[at] = std::make_shared<const Conversation>(std::move(edited));
    }

    QRandomGenerator m_random;
    OrvoData m_data;
    int m_serial = 0;
};

TEST(AccountFileEncoder, WritesTheSameBytesAsEncodeUnderRandomEdits)
{
    for (quint32 seed = 1; seed <= 40; ++seed) {
        RandomAccountEdits account(seed);
        AccountFileEncoder encoder;
        for (int round = 0; round < 30; ++round) {
            ASSERT_EQ(encoder.encode(account.data()), account.data().encode())
                << "seed " << seed << " round " << round;
            account.edit();
        }
    }
}

// The encoder writes a new text over the memory of an older one; a text that anyone still holds
// (the store keeps the file's text to compare it) must never change under them.
TEST(AccountFileEncoder, WritesOverAnOlderTextOnlyOnceNothingElseHoldsIt)
{
    RandomAccountEdits account(7);
    AccountFileEncoder encoder;
    std::vector<std::pair<QByteArray, QByteArray>> held; // a text and a deep copy of it
    for (int round = 0; round < 12; ++round) {
        const QByteArray text = encoder.encode(account.data());
        held.emplace_back(text, QByteArray(text.constData(), text.size()));
        account.edit();
    }
    for (const auto &[text, copy] : held)
        EXPECT_EQ(text, copy);

    // Nothing else holds the first of three texts of the same size, so the third is written into
    // its memory.
    const char *firstMemory = nullptr;
    {
        const QByteArray first = encoder.encode(account.data());
        firstMemory = first.constData();
    }
    const QByteArray second = encoder.encode(account.data());
    EXPECT_FALSE(encoder.keepsForReuse(second));
    const QByteArray third = encoder.encode(account.data());
    EXPECT_EQ(third.constData(), firstMemory);
    EXPECT_EQ(third, account.data().encode());
    EXPECT_TRUE(encoder.keepsForReuse(second));
}

} // namespace
} // namespace orvo
