/*
 * Checks the three texts of a row in the conversation list: title, preview of the last message,
 * and time label. Builders create bots, messages and conversations with fixed defaults, and a
 * shared bot list plays the part of the store. The title and preview look up the conversation's
 * bot ids in that list, so the tests cover ids that are missing from it or belong to no member.
 * The time label depends on the local date and runs in a pinned zone.
 */
#include "models/chat/conversation_row_text.h"
#include "support/local_zone.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::localInstant;

BotPtr rowTextBot(const char *id, const char *name)
{
    Bot bot;
    bot.id = QString::fromLatin1(id);
    bot.name = QString::fromLatin1(name);
    return std::make_shared<const Bot>(bot);
}

// The id is the same for every message built here, so a test must not tell messages apart by it.
// The defaults stand for a message without a bot, without an error and with a default-constructed
// time.
ChatMessagePtr rowTextMessage(MessageRole role, const QString &content,
                              std::optional<QString> botId = std::nullopt, bool error = false,
                              Instant createdAt = {})
{
    ChatMessage message;
    message.id = QStringLiteral("m");
    message.role = role;
    message.content = content;
    message.botId = std::move(botId);
    message.error = error;
    message.createdAt = createdAt;
    return std::make_shared<const ChatMessage>(message);
}

// The title "Planning" is the value to look for when a row falls back to the conversation's own
// title.
Conversation rowTextConversation(QStringList botIds, QList<ChatMessagePtr> messages = {})
{
    Conversation conversation;
    conversation.id = QStringLiteral("c1");
    conversation.title = QStringLiteral("Planning");
    conversation.botIds = std::move(botIds);
    conversation.messages = std::move(messages);
    return conversation;
}

// The order of this list matters, because row titles name the bots in store order. The static
// local is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const QList<BotPtr> &rowTextStoreBots()
{
    static const QList<BotPtr> bots{rowTextBot("b1", "Ada"), rowTextBot("b2", "Grace"),
                                    rowTextBot("b3", "Linus")};
    return bots;
}

TEST(ConversationRowTitle, NamesTheBotsFoundElseTheTitle)
{
    struct Case {
        const char *name;
        QStringList botIds;
        QString title;
    };
    // When no bot is found, the number of ids decides the fallback: one id gives the
    // conversation's title, two give "Group chat". A group with one bot left is named after that
    // bot alone, and missing ids leave no gap in the title.
    const Case cases[] = {
        {"one bot", {QStringLiteral("b2")}, QStringLiteral("Grace")},
        // Store order, not the conversation's order.
        {"three bots",
         {QStringLiteral("b3"), QStringLiteral("b1"), QStringLiteral("b2")},
         QStringLiteral("Ada, Grace, Linus")},
        {"deleted bot of a direct chat", {QStringLiteral("gone")}, QStringLiteral("Planning")},
        {"group whose bots are gone",
         {QStringLiteral("gone1"), QStringLiteral("gone2")},
         QStringLiteral("Group chat")},
        {"group with one bot left",
         {QStringLiteral("gone"), QStringLiteral("b1")},
         QStringLiteral("Ada")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(conversationRowTitle(rowTextConversation(c.botIds), rowTextStoreBots()), c.title)
            << c.name;
}

TEST(ConversationRowPreview, AuthorAndTextOnOneLine)
{
    // Leaves out b3, which does exist in the store, so that a message from b3 tests membership in
    // the conversation rather than a failed lookup.
    const QStringList group{QStringLiteral("b1"), QStringLiteral("b2")};
    struct Case {
        const char *name;
        QList<ChatMessagePtr> messages;
        QString preview;
    };
    // Each run of whitespace shrinks to one space, but the ends are not trimmed. The failed
    // message thus begins with a space, which follows the one after "Ada:" and makes two. The
    // failure note comes before the author. An author who is not a bot of the conversation, or is
    // not given at all, leaves just the text.
    const Case cases[] = {
        {"no messages", {}, QStringLiteral("No messages yet")},
        {"failed bot message",
         {rowTextMessage(MessageRole::assistant, QStringLiteral("  Could not\n\n finish\t it "),
                         QStringLiteral("b1"), true)},
         QStringLiteral("Run failed · Ada:  Could not finish it ")},
        {"own message, last one counts",
         {rowTextMessage(MessageRole::assistant, QStringLiteral("old"), QStringLiteral("b1")),
          rowTextMessage(MessageRole::user, QStringLiteral("Thanks!"))},
         QStringLiteral("You: Thanks!")},
        {"bot outside the conversation",
         {rowTextMessage(MessageRole::assistant, QStringLiteral("hi"), QStringLiteral("b3"))},
         QStringLiteral("hi")},
        {"bot message without bot id",
         {rowTextMessage(MessageRole::system, QStringLiteral("note"))},
         QStringLiteral("note")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(
            conversationRowPreview(rowTextConversation(group, c.messages), rowTextStoreBots()),
            c.preview)
            << c.name;
}

TEST(ConversationRowPreview, ABotWithAnEmptyNameGivesNoAuthor)
{
    // Uses its own list, since the bots in the shared one all have names. The separator must
    // disappear along with the name, leaving "hi" and not ": hi".
    const QList<BotPtr> bots{rowTextBot("b1", "")};
    const Conversation conversation = rowTextConversation(
        {QStringLiteral("b1")},
        {rowTextMessage(MessageRole::assistant, QStringLiteral("hi"), QStringLiteral("b1"))});
    EXPECT_EQ(conversationRowPreview(conversation, bots), QStringLiteral("hi"));
}

class ConversationRowTimeInNewYork : public ::testing::Test {
protected:
    // Pins the zone so that "today" and "yesterday" do not depend on the machine running the test.
    test::PinnedLocalZone zone{"America/New_York"};
};

TEST_F(ConversationRowTimeInNewYork, ClockTodayYesterdayElseMonthAndDay)
{
    const Instant now = localInstant(2025, 3, 10, 9, 0); // the day after clocks went forward
    struct Case {
        const char *name;
        Instant lastMessage;
        QString label;
    };
    // Unlike the day labels in the chat, a row never shows a weekday or a year: 8 March is "Mar 8"
    // although just two days back, and a date in 2023 is "Mar 5". A later day is also given as a
    // date. 03:30Z on 10 March is 23:30 on 9 March in New York, hence Yesterday.
    const Case cases[] = {
        {"today after midnight", localInstant(2025, 3, 10, 0, 5), QStringLiteral("12:05 AM")},
        {"today after lunch", localInstant(2025, 3, 10, 13, 7), QStringLiteral("1:07 PM")},
        {"yesterday late", localInstant(2025, 3, 9, 23, 59), QStringLiteral("Yesterday")},
        {"two days ago", localInstant(2025, 3, 8, 23, 30), QStringLiteral("Mar 8")},
        {"an earlier year", localInstant(2023, 3, 5, 12, 0), QStringLiteral("Mar 5")},
        {"a later day", localInstant(2025, 3, 11, 8, 0), QStringLiteral("Mar 11")},
        {"UTC time in local terms", *Instant::parseIso8601(u"2025-03-10T03:30:00Z"),
         QStringLiteral("Yesterday")},
    };
    for (const auto &c : cases) {
        // The update time is left at its default, so the expected label can come from the message
        // time alone.
        const Conversation conversation = rowTextConversation(
            {QStringLiteral("b1")},
            {rowTextMessage(MessageRole::user, QStringLiteral("x"), {}, false, c.lastMessage)});
        EXPECT_EQ(conversationRowTimeLabel(conversation, now), c.label) << c.name;
    }
}

TEST_F(ConversationRowTimeInNewYork, WithoutMessagesTheLastUpdateCounts)
{
    Conversation conversation = rowTextConversation({QStringLiteral("b1")});
    // With no message to take a time from, this value is used and follows the same rules: it is on
    // the same date as now, so the clock time is shown.
    conversation.updatedAt = localInstant(2025, 3, 10, 8, 15);
    EXPECT_EQ(conversationRowTimeLabel(conversation, localInstant(2025, 3, 10, 9, 0)),
              QStringLiteral("8:15 AM"));
}

} // namespace
} // namespace orvo
