/*
 * Checks what is derived from chat messages for display and interaction: visible reactions,
 * whether a message can be acted on, and how the copies of a group message fold into one. Small
 * builders produce messages that differ in just the property under test. The addressable rules
 * come before the action rules, which combine them with role and feed availability. The receipt
 * ordering likewise comes before the folding tests, where the least advanced receipt and the
 * latest read time are expected.
 */
#include "models/chat/chat_decorations.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The addressable tests depend on this id form: the same id in upper case, or one starting with
// "pending:", is refused even when the receipt would allow it.
const QString kDecorUser = QStringLiteral("run:0f8fad5b-d9cb-469f-a165-70867728950e:user");
const QString kDecorAssistant =
    QStringLiteral("run:0f8fad5b-d9cb-469f-a165-70867728950e:assistant");

// The two owner reactions differ in emoji but share a reactor, as do the two from b1 below. The
// folding test uses these pairs to show that a reactor is counted once, whatever the emoji.
const ChatReaction kDecorOwnerThumb{ChatReaction::Reactor::owner, std::nullopt,
                                    QStringLiteral("👍")};
const ChatReaction kDecorOwnerHeart{ChatReaction::Reactor::owner, std::nullopt,
                                    QStringLiteral("❤️")};
const ChatReaction kDecorBotParty{ChatReaction::Reactor::bot, QStringLiteral("b1"),
                                  QStringLiteral("🎉")};
const ChatReaction kDecorBotSmile{ChatReaction::Reactor::bot, QStringLiteral("b1"),
                                  QStringLiteral("😀")};
// A second bot, so that tests can tell "one reaction per bot" from "one bot reaction in total".
const ChatReaction kDecorOtherBotCheck{ChatReaction::Reactor::bot, QStringLiteral("b2"),
                                       QStringLiteral("✅")};

// The text is non-blank on purpose, since blank text alone makes a message not addressable.
// Leaving addressable empty means the flag is absent, which is not the same as false: a queued
// user message is addressable without the flag but not with it set to false.
ChatMessage decorMessage(const QString &id, MessageRole role, MessageReceipt receipt = {},
                         std::optional<bool> addressable = std::nullopt)
{
    ChatMessage message;
    message.id = id;
    message.role = role;
    message.content = QStringLiteral("Hello");
    message.receipt = receipt;
    message.addressable = addressable;
    return message;
}

TEST(ChatVisibleReactions, UserMessagesShowBotsAndBotMessagesShowTheOwner)
{
    ChatMessage user = decorMessage(kDecorUser, MessageRole::user);
    user.reactions = {kDecorOwnerThumb, kDecorBotParty, kDecorOtherBotCheck};
    ChatMessage assistant = decorMessage(kDecorAssistant, MessageRole::assistant);
    assistant.reactions = {kDecorBotParty, kDecorOwnerThumb};
    // Copied after the reactions are set, so forwardedFrom is the one difference from the user
    // message and must be what hides them.
    ChatMessage forwarded = user;
    forwarded.forwardedFrom = QStringLiteral("b3");
    ChatMessage system = decorMessage(QStringLiteral("x"), MessageRole::system);
    system.reactions = {kDecorOwnerThumb, kDecorBotParty};

    // The owner's own thumb is dropped and the bots' reactions keep their order.
    EXPECT_EQ(visibleReactions(user), (QList<ChatReaction>{kDecorBotParty, kDecorOtherBotCheck}));
    // The reverse of the user case: the bot's reaction is dropped and the owner's stays.
    EXPECT_EQ(visibleReactions(assistant), QList<ChatReaction>{kDecorOwnerThumb});
    EXPECT_TRUE(visibleReactions(forwarded).isEmpty());
    EXPECT_TRUE(visibleReactions(system).isEmpty());
    EXPECT_TRUE(visibleReactions(decorMessage(kDecorUser, MessageRole::user)).isEmpty());
}

TEST(ChatAddressable, OnlyServerMessagesWithTextAndAKnownReceipt)
{
    using R = MessageReceipt;
    struct Case {
        const char *name;
        ChatMessage message;
        bool addressable;
    };
    // Flag, role and id would all allow this message, so the whitespace content is the sole reason
    // for refusing it.
    ChatMessage blankAssistant =
        decorMessage(kDecorAssistant, MessageRole::assistant, R::none, true);
    blankAssistant.content = QStringLiteral(" \n\t");
    // When the flag is present it overrides the receipt: sent with true is accepted, queued with
    // false is refused. Without it, a user message needs queued or read, and an assistant message
    // is refused. A system role, a pending id or blank text wins even over a true flag.
    const Case cases[] = {
        {"blank text, whatever the flag", blankAssistant, false},
        {"user sent, no flag", decorMessage(kDecorUser, MessageRole::user, R::sent), false},
        {"user queued, no flag", decorMessage(kDecorUser, MessageRole::user, R::queued), true},
        {"user read, no flag", decorMessage(kDecorUser, MessageRole::user, R::read), true},
        {"user without receipt", decorMessage(kDecorUser, MessageRole::user, R::none), false},
        {"assistant, no flag", decorMessage(kDecorAssistant, MessageRole::assistant), false},
        {"assistant, flag true",
         decorMessage(kDecorAssistant, MessageRole::assistant, R::none, true), true},
        {"user queued, flag false", decorMessage(kDecorUser, MessageRole::user, R::queued, false),
         false},
        {"user sent, flag true", decorMessage(kDecorUser, MessageRole::user, R::sent, true), true},
        {"system role", decorMessage(kDecorUser, MessageRole::system, R::queued, true), false},
        {"pending id",
         decorMessage(QStringLiteral("pending:n1"), MessageRole::user, R::queued, true), false},
        {"upper-case run id", decorMessage(kDecorUser.toUpper(), MessageRole::user, R::queued),
         false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isChatAddressable(c.message), c.addressable) << c.name;
}

TEST(ChatActions, ReactOnlyToActionableBotMessagesReplyToAnyActionable)
{
    using R = MessageReceipt;
    struct Case {
        const char *name;
        ChatMessage message;
        bool available;
        ChatMessageActions actions;
    };
    // The middle flag is the reaction one: it is false for the user message and true for the bot
    // message, while the other two are true for both. An unavailable feed clears all three, even
    // for a message that is otherwise actionable.
    const Case cases[] = {
        {"actionable user message",
         decorMessage(kDecorUser, MessageRole::user, R::queued),
         true,
         {true, false, true}},
        {"actionable bot message",
         decorMessage(kDecorAssistant, MessageRole::assistant, R::none, true),
         true,
         {true, true, true}},
        {"feed unavailable",
         decorMessage(kDecorAssistant, MessageRole::assistant, R::none, true),
         false,
         {false, false, false}},
        {"not addressable",
         decorMessage(kDecorUser, MessageRole::user, R::sent),
         true,
         {false, false, false}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chatMessageActions(c.message, c.available), c.actions) << c.name;
}

TEST(ChatReceipts, LeastAdvancedSkipsNone)
{
    using R = MessageReceipt;
    struct Case {
        QList<MessageReceipt> receipts;
        MessageReceipt least;
    };
    // From least to most advanced the order is sent, queued, read. The value none counts as no
    // information rather than as the lowest step, so read, none, queued gives queued. It is
    // returned just when nothing else is in the list, including an empty list.
    const Case cases[] = {
        {{R::read, R::none, R::queued}, R::queued},
        {{R::read, R::sent, R::queued}, R::sent},
        {{R::read, R::read}, R::read},
        {{R::none, R::none}, R::none},
        {{}, R::none},
    };
    for (const auto &c : cases)
        EXPECT_EQ(leastAdvancedReceipt(c.receipts), c.least);
}

// Builds one copy of a group message. The copies share the same id and text, so tests vary
// receipt, read time and reactions alone.
ChatMessagePtr decorCopy(MessageReceipt receipt, std::optional<Instant> readAt,
                         QList<ChatReaction> reactions = {})
{
    ChatMessage message = decorMessage(kDecorUser, MessageRole::user, receipt);
    message.readAt = readAt;
    message.reactions = std::move(reactions);
    return std::make_shared<const ChatMessage>(std::move(message));
}

TEST(ChatGroupCopies, FoldReceiptsAndReadTimes)
{
    using R = MessageReceipt;
    const Instant tenOClock = *Instant::parseIso8601(u"2025-03-07T10:00:00Z");
    const Instant fivePast = *Instant::parseIso8601(u"2025-03-07T10:05:00Z");
    struct Case {
        const char *name;
        // Must hold at least one message, because the loop calls first() on it.
        QList<ChatMessagePtr> group; // the first message, then its copies
        MessageReceipt receipt;
        std::optional<Instant> readAt;
    };
    // Receipt and read time are folded independently. In the first case one copy was read at 10:00
    // and another is still queued, so the result is queued and yet carries 10:00. The read time is
    // the latest one wherever it stands, and a copy without a time does not erase another's.
    const Case cases[] = {
        {"read, none, queued",
         {decorCopy(R::read, tenOClock), decorCopy(R::none, {}), decorCopy(R::queued, {})},
         R::queued,
         tenOClock},
        {"all none", {decorCopy(R::none, {}), decorCopy(R::none, {})}, R::none, std::nullopt},
        {"read at 10:00 and 10:05",
         {decorCopy(R::read, tenOClock), decorCopy(R::read, fivePast)},
         R::read,
         fivePast},
        {"latest, not last",
         {decorCopy(R::read, fivePast), decorCopy(R::read, tenOClock)},
         R::read,
         fivePast},
        {"first without read time",
         {decorCopy(R::read, {}), decorCopy(R::read, fivePast)},
         R::read,
         fivePast},
        {"no read times", {decorCopy(R::read, {}), decorCopy(R::read, {})}, R::read, std::nullopt},
    };
    for (const auto &c : cases) {
        // The first message is passed apart from its copies, since it supplies the fields that are
        // not combined.
        const ChatMessagePtr folded = foldGroupCopies(c.group.first(), c.group.mid(1));
        EXPECT_EQ(folded->receipt, c.receipt) << c.name;
        EXPECT_EQ(folded->readAt, c.readAt) << c.name;
    }
}

TEST(ChatGroupCopies, KeepTheFirstReactionOfEachReactorAndTheFirstMessagesFields)
{
    using R = MessageReceipt;
    ChatMessage first = decorMessage(kDecorUser, MessageRole::user, R::queued);
    first.content = QStringLiteral("to both");
    first.reactions = {kDecorOwnerThumb};
    const auto firstPtr = std::make_shared<const ChatMessage>(first);
    // Its id and text differ from the first message's, so a fold that took either from a copy
    // would fail the checks below.
    ChatMessage second =
        decorMessage(QStringLiteral("run:1b4e28ba-2fa1-11d2-883f-0016d3cca427:user"),
                     MessageRole::user, R::queued);
    second.content = QStringLiteral("other copy");
    second.reactions = {kDecorOwnerHeart, kDecorBotParty};
    const QList<ChatMessagePtr> copies{
        std::make_shared<const ChatMessage>(second),
        decorCopy(R::read, {}, {kDecorBotSmile, kDecorOtherBotCheck})};

    const ChatMessagePtr folded = foldGroupCopies(firstPtr, copies);
    // Messages are walked in order and the first reaction of a reactor stays. The owner's thumb
    // comes from the first message, so the heart is dropped; b1's party comes from the second, so
    // the smile in the third is dropped; b2's check is new and is kept.
    EXPECT_EQ(folded->reactions,
              (QList<ChatReaction>{kDecorOwnerThumb, kDecorBotParty, kDecorOtherBotCheck}));
    EXPECT_EQ(folded->id, kDecorUser);
    EXPECT_EQ(folded->content, QStringLiteral("to both"));
    // Queued, queued and read fold to queued, the least advanced.
    EXPECT_EQ(folded->receipt, R::queued);
}

TEST(ChatGroupCopies, WithoutCopiesTheSameMessageComesBack)
{
    const ChatMessagePtr message = decorCopy(MessageReceipt::read, {});
    // Compares shared pointers, so the very same object must come back; an equal new message would
    // fail.
    EXPECT_EQ(foldGroupCopies(message, {}), message);
}

} // namespace
} // namespace orvo
