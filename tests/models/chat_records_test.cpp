/*
 * Checks how stored chat messages, bots and conversations are read from JSON and written back.
 * Message and conversation tests run once for each account reader, through a fixture whose read()
 * hides which one is used, so both readers must accept, default and reject the same input. Three
 * outcomes are kept apart: strict fields of a wrong type throw JsonTypeError, lenient parts turn
 * into absence, and missing values get defaults. Written JSON is compared as exact text, which
 * fixes key order as well as values. Default times come from the fixture's manual clock, so they
 * can be predicted.
 */
#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "models/chat_records.h"
#include "support/account_readers.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Lower case matters here: the identifier test below expects the upper-case form to be refused.
const QString kRun = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kContinuation = QStringLiteral(
    "Automatic continuation. This is a system event, not a message written by your owner.");

using test::parsed;

using test::compact;

TEST(MessageIdentifiers, RecognisesOnlyAddressableRunMessages)
{
    struct Case {
        QString id;
        bool addressable;
    };
    // Only the user and assistant messages of a run with a proper run id can be addressed.
    // Attachment and peer messages belong to a run but are refused, and so is a valid id followed
    // by a newline.
    const Case cases[] = {
        {QStringLiteral("run:%1:user").arg(kRun), true},
        {QStringLiteral("run:%1:assistant").arg(kRun), true},
        {QStringLiteral("run:%1:assistant").arg(kRun.toUpper()), false},
        {QStringLiteral("run:%1:assistant\n").arg(kRun), false},
        {QStringLiteral("run:%1:assistant-attachment:4").arg(kRun), false},
        {QStringLiteral("run:%1:peer-message:x").arg(kRun), false},
        {QStringLiteral("run:abc:user"), false},
        {QStringLiteral("pending:client-nonce-1"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isChatMessageId(c.id), c.addressable) << c.id.toStdString();
}

TEST(MessageIdentifiers, DerivesRunIdsFromAssistantAndPeerForms)
{
    struct Case {
        QString id;
        std::optional<QString> runId;
    };
    // Looser than the check above: the run part may be any text that is not empty, such as "R1".
    // The user form gives nothing, and "assistant" must end the id, while whatever follows
    // "peer-message:" is ignored, even if it is empty.
    const Case cases[] = {
        {QStringLiteral("run:R1:assistant"), QStringLiteral("R1")},
        {QStringLiteral("run:R1:peer-message:abc"), QStringLiteral("R1")},
        {QStringLiteral("run:R1:peer-message:"), QStringLiteral("R1")},
        {QStringLiteral("run:R1:user"), std::nullopt},
        {QStringLiteral("run:R1:assistant-attachment:7"), std::nullopt},
        {QStringLiteral("run:R1:assistant:extra"), std::nullopt},
        {QStringLiteral("run::assistant"), std::nullopt},
        {QStringLiteral("run:R1"), std::nullopt},
        {QStringLiteral("pending:R1:assistant"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(runIdFromMessageId(c.id), c.runId) << c.id.toStdString();
}

TEST(MessageIdentifiers, ContinuationPromptIsJudgedByItsFirstLine)
{
    // The text up to the first line feed must equal the prompt exactly. That is why a trailing
    // space fails, and why a Windows line ending fails too: its carriage return stays on the first
    // line.
    EXPECT_TRUE(isContinuationPrompt(kContinuation));
    EXPECT_TRUE(isContinuationPrompt(kContinuation + QStringLiteral("\nMore detail.")));
    EXPECT_FALSE(isContinuationPrompt(kContinuation + QStringLiteral(" ")));
    EXPECT_FALSE(isContinuationPrompt(QStringLiteral(" ") + kContinuation));
    EXPECT_FALSE(isContinuationPrompt(kContinuation + QStringLiteral("\r\nMore")));
    EXPECT_FALSE(isContinuationPrompt(QString()));
}

TEST(MessageReceipt, NamesAreExact)
{
    // Unknown, padded or wrongly typed names give no receipt at all; choosing a default is left to
    // the caller, as the message reader does with "none".
    EXPECT_EQ(messageReceiptNamed(Json("read")), MessageReceipt::read);
    EXPECT_EQ(messageReceiptNamed(Json("none")), MessageReceipt::none);
    EXPECT_EQ(messageReceiptNamed(Json("Read")), std::nullopt);
    EXPECT_EQ(messageReceiptNamed(Json("read ")), std::nullopt);
    EXPECT_EQ(messageReceiptNamed(Json(3)), std::nullopt);
    EXPECT_EQ(messageReceiptNamed(Json(nullptr)), std::nullopt);
    EXPECT_EQ(messageReceiptNamed(QStringLiteral("queued")), MessageReceipt::queued);
    // How receipts rise when merged is checked where they merge (the chat feed's tests).
}

// Reads a stored message or conversation with each reader of the account file: on its own with
// fromJson, or inside a whole account file with the On-Demand reader.
class ChatMessageTest : public ::testing::TestWithParam<test::AccountReader> {
protected:
    ManualClock clock{Instant::fromMillis(1'700'000'000'000LL, true)};
    ChatMessage read(const char *text) { return read(parsed(text)); }
    ChatMessage read(const Json &stored)
    {
        if (GetParam() == test::AccountReader::document)
            return ChatMessage::fromJson(stored, clock);
        // Wraps the message in the smallest account file that can hold it: one conversation with
        // one message. The message therefore has to be a JSON object, because entries of other
        // kinds are skipped and there would be nothing at index 0.
        const QByteArray file = R"({"conversations":[{"id":"c","messages":[)" +
                                QByteArray::fromStdString(compact(stored)) + "]}]}";
        // Returns a copy of the message, so the result does not depend on the decoded account,
        // which is gone after this line.
        return *test::decodeWith(GetParam(), file, clock).conversations.at(0)->messages.at(0);
    }
};
ORVO_WITH_BOTH_ACCOUNT_READERS(ChatMessageTest);

TEST_P(ChatMessageTest, WritesEveryKeyInOrder)
{
    // Sets the optional fields as well, so that the output shows the keys a small message leaves
    // out. A new field needs a value here and a place in the expected text.
    ChatMessage message;
    message.id = QStringLiteral("run:%1:assistant").arg(kRun);
    message.role = MessageRole::assistant;
    message.content = QStringLiteral("Hi 👋");
    // Microseconds that are not a whole number of milliseconds are written with six digits,
    // .123456, while readAt below is a whole second and is written with three, .000.
    message.createdAt = Instant::fromMicros(1'700'000'000'123'456LL, true);
    message.botId = QStringLiteral("sales");
    message.error = true;
    message.statusLabel = QStringLiteral("Run failed");
    message.peerMessageId = QStringLiteral("p1");
    message.peerBotId = QStringLiteral("ops");
    message.peerBotName = QStringLiteral("Ops");
    message.runId = kRun;
    message.attachments = {ChatAttachmentRef{QStringLiteral("a1"), QStringLiteral("f.txt"), 12,
                                             QStringLiteral("ab"), std::nullopt}};
    message.receipt = MessageReceipt::read;
    message.readAt = Instant::fromMillis(1'700'000'001'000LL, true);
    message.reactions = {
        ChatReaction{ChatReaction::Reactor::owner, std::nullopt, QStringLiteral("👍")}};
    message.replyTo = ChatReplyRef{QStringLiteral("run:%1:user").arg(kRun), QStringLiteral("Ada"),
                                   QStringLiteral("q")};
    message.forwardedFrom = QStringLiteral("Sales");
    message.contextLabel = QStringLiteral("About: f.txt");
    // False differs from absent: it is written out, whereas an unset value leaves the key away.
    message.addressable = false;
    message.alert = OwnerAlert{
        QStringLiteral("al-1"), QStringLiteral("alert"),   QStringLiteral("T"), QStringLiteral("M"),
        QStringLiteral("sent"), QStringLiteral("pending"), std::nullopt,        std::nullopt};
    message.research =
        ResearchRef{kRun, QStringLiteral("Title"), QStringLiteral("quick"), 60, std::nullopt};
    message.systemLine = true;

    // Nested records treat unset values differently. The attachment without a bot still writes
    // "bot_id":null, but the alert and the research reference leave their unset members out.
    const std::string expected =
        R"({"id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:assistant","role":"assistant","content":"Hi 👋",)"
        R"("createdAt":"2023-11-14T22:13:20.123456Z","botId":"sales","error":true,"statusLabel":"Run failed",)"
        R"("peerMessageId":"p1","peerBotId":"ops","peerBotName":"Ops","runId":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
        R"("attachments":[{"id":"a1","filename":"f.txt","sizeBytes":12,"sha256":"ab","bot_id":null}],)"
        R"("receipt":"read","readAt":"2023-11-14T22:13:21.000Z","reactions":[{"reactor":"owner","emoji":"👍"}],)"
        R"("replyTo":{"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:user","author":"Ada","excerpt":"q"},)"
        R"("forwardedFrom":"Sales","contextLabel":"About: f.txt","addressable":false,)"
        R"("alert":{"alert_id":"al-1","kind":"alert","title":"T","message":"M","push":"sent","sms":"pending"},)"
        R"("research":{"jobId":"0f8fad5b-d9cb-469f-a165-70867728950e","title":"Title","size":"quick","timeLimitSeconds":60},)"
        R"("systemLine":true})";
    EXPECT_EQ(compact(message.toJson()), expected);

    // Reading the written form and writing it again must give the same text, which shows a field
    // that one reader drops or changes.
    const ChatMessage back = read(message.toJson());
    EXPECT_EQ(compact(back.toJson()), expected);
}

TEST_P(ChatMessageTest, MinimalMessageWritesNullsAndLeavesOptionalTailOut)
{
    const ChatMessage message = read(R"({"id":"m1"})");
    // The missing time falls back to the clock's local time. Its text depends on the time zone, so
    // it is taken from the clock instead of being spelled out.
    const std::string createdAt = clock.nowLocal().toIso8601().toStdString();
    EXPECT_FALSE(message.createdAt.isUtc());
    // Most unset fields are written as null or as an empty list. The keys addressable, alert,
    // research and systemLine are the exception and do not appear.
    EXPECT_EQ(
        compact(message.toJson()),
        R"({"id":"m1","role":"user","content":"","createdAt":")" + createdAt +
            R"(","botId":null,"error":false,"statusLabel":null,"peerMessageId":null,"peerBotId":null,)"
            R"("peerBotName":null,"runId":null,"attachments":[],"receipt":"none","readAt":null,"reactions":[],)"
            R"("replyTo":null,"forwardedFrom":null,"contextLabel":null})");
}

TEST_P(ChatMessageTest, RoleAndReceiptFallBackForUnknownNames)
{
    struct Case {
        const char *json;
        MessageRole role;
        MessageReceipt receipt;
    };
    // These two fields never reject a message. A name that differs only in case, an unknown name
    // or a number gives the defaults, user and none, and a bad value in one does not affect the
    // other.
    const Case cases[] = {
        {R"({"id":"m","role":"assistant","receipt":"queued"})", MessageRole::assistant,
         MessageReceipt::queued},
        {R"({"id":"m","role":"system","receipt":"read"})", MessageRole::system,
         MessageReceipt::read},
        {R"({"id":"m","role":"Assistant","receipt":"Read"})", MessageRole::user,
         MessageReceipt::none},
        {R"({"id":"m","role":"bot","receipt":"delivered"})", MessageRole::user,
         MessageReceipt::none},
        {R"({"id":"m","role":2,"receipt":3})", MessageRole::user, MessageReceipt::none},
    };
    for (const auto &c : cases) {
        const ChatMessage message = read(c.json);
        EXPECT_EQ(message.role, c.role) << c.json;
        EXPECT_EQ(message.receipt, c.receipt) << c.json;
    }
}

TEST_P(ChatMessageTest, StoredRunIdWinsAndAbsentOneIsDerived)
{
    // A null run id counts as absent and is derived from the message id, while a stored one wins
    // even when it disagrees with that id.
    EXPECT_EQ(read(R"({"id":"run:R:assistant"})").runId, QStringLiteral("R"));
    EXPECT_EQ(read(R"({"id":"run:R:assistant","runId":null})").runId, QStringLiteral("R"));
    EXPECT_EQ(read(R"({"id":"run:R:assistant","runId":"S"})").runId, QStringLiteral("S"));
    // Which ids give a run id is the identifiers' table above; an id that gives none leaves it.
    EXPECT_EQ(read(R"({"id":"run:R:user"})").runId, std::nullopt);
}

TEST_P(ChatMessageTest, StrictFieldsOfAnotherTypeRejectTheMessage)
{
    // Apart from the first, which lacks the required id, the cases hold one value of the wrong
    // type. An attachment object is strict inside as well: its size given as text rejects the
    // whole message, although entries that are no objects are merely skipped.
    const char *cases[] = {
        R"({})",
        R"({"id":7})",
        R"({"id":"m","content":5})",
        R"({"id":"m","createdAt":1700000000})",
        R"({"id":"m","botId":1})",
        R"({"id":"m","error":"yes"})",
        R"({"id":"m","statusLabel":false})",
        R"({"id":"m","peerMessageId":[]})",
        R"({"id":"m","peerBotId":{}})",
        R"({"id":"m","peerBotName":1})",
        R"({"id":"m","runId":5})",
        R"({"id":"m","attachments":{}})",
        R"({"id":"m","attachments":[{"id":"a","sizeBytes":"12"}]})",
        R"({"id":"m","readAt":5})",
        R"({"id":"m","forwardedFrom":true})",
        R"({"id":"m","contextLabel":1})",
    };
    for (const char *c : cases)
        EXPECT_THROW(read(c), JsonTypeError) << c;
}

TEST_P(ChatMessageTest, LenientPartsTurnInvalidValuesIntoAbsence)
{
    // Only the broken part is lost and the rest of the message survives. Of three attachments the
    // two that are no objects go, and of three reactions only the one with a known reactor stays.
    // Flags need a real JSON boolean: the text "true" leaves addressable unset, and the number 1
    // does not make a system line.
    const ChatMessage message = read(R"({"id":"m","attachments":[1,"x",{"id":"a"}],
        "reactions":[{"reactor":"owner","emoji":"👍"},{"reactor":"nobody","emoji":"x"},5],
        "replyTo":{"message_id":"pending:1","author":"A","excerpt":""},
        "addressable":"true","alert":{"alert_id":5},"research":"job","systemLine":1})");
    ASSERT_EQ(message.attachments.size(), 1);
    EXPECT_EQ(message.attachments[0].id, QStringLiteral("a"));
    ASSERT_EQ(message.reactions.size(), 1);
    EXPECT_EQ(message.reactions[0].emoji, QStringLiteral("👍"));
    EXPECT_FALSE(message.replyTo);
    EXPECT_FALSE(message.addressable);
    EXPECT_FALSE(message.alert);
    EXPECT_FALSE(message.research);
    EXPECT_FALSE(message.systemLine);

    // A single reaction object in place of the list gives no reactions and does not throw.
    EXPECT_TRUE(read(R"({"id":"m","reactions":{"reactor":"owner"}})").reactions.isEmpty());
    EXPECT_EQ(read(R"({"id":"m","addressable":true})").addressable, true);
    EXPECT_TRUE(read(R"({"id":"m","systemLine":true})").systemLine);
}

TEST_P(ChatMessageTest, TimestampsThatDoNotParseFallBack)
{
    // The fallback time can be read in advance because nothing in this test moves the clock.
    const Instant now = clock.nowLocal();
    struct Case {
        const char *json;
        Instant createdAt;
        std::optional<Instant> readAt;
    };
    // Text that is no usable time falls back to now for createdAt and to absence for readAt, and
    // so do years far out of range. An offset is converted to UTC: 00:13:20 on the 15th at +02:00
    // is 22:13:20 on the 14th, with the single microsecond kept.
    const Case cases[] = {
        {R"({"id":"m","createdAt":"yesterday","readAt":"soon"})", now, std::nullopt},
        {R"({"id":"m","createdAt":"+999999-01-01T00:00:00Z","readAt":"-999999-01-01T00:00:00Z"})",
         now, std::nullopt},
        {R"({"id":"m","createdAt":"2023-11-15T00:13:20.000001+02:00","readAt":"2023-11-14T22:13:20Z"})",
         Instant::fromMicros(1'700'000'000'000'001LL, true),
         Instant::fromMillis(1'700'000'000'000LL, true)},
    };
    for (const auto &c : cases) {
        const ChatMessage message = read(c.json);
        EXPECT_EQ(message.createdAt, c.createdAt) << c.json;
        EXPECT_EQ(message.readAt, c.readAt) << c.json;
    }

    // Without a zone the time is taken as local and is written back without one, so a stored local
    // time does not shift into UTC.
    const ChatMessage local = read(R"({"id":"m","createdAt":"2023-11-14T22:13:20.500"})");
    EXPECT_FALSE(local.createdAt.isUtc());
    EXPECT_EQ(local.toJson()["createdAt"], "2023-11-14T22:13:20.500");
}

TEST_P(ChatMessageTest, StoredContinuationPromptReadsAsSystemLine)
{
    // Fills many fields on purpose, to show which ones the conversion to a system line keeps (id,
    // creation time, bot and run) and which it resets.
    Json stored = parsed(
        R"({"id":"run:R:user","role":"user","createdAt":"2023-11-14T22:13:20Z","botId":"sales",
        "error":true,"statusLabel":"Needs review","runId":"R","attachments":[{"id":"a"}],"receipt":"read",
        "readAt":"2023-11-14T22:13:21Z","reactions":[{"reactor":"owner","emoji":"👍"}],"forwardedFrom":"x",
        "contextLabel":"About: f","addressable":true,"peerBotId":"ops"})");
    stored["content"] = json::fromString(kContinuation + QStringLiteral("\nContinue the task."));

    const ChatMessage line = read(stored);
    EXPECT_EQ(line.id, QStringLiteral("run:R:user"));
    EXPECT_EQ(line.role, MessageRole::system);
    // The stored prompt is replaced by a fixed short text, so neither its first line nor the
    // detail after it is shown.
    EXPECT_EQ(line.content, QStringLiteral("Continuing automatically"));
    EXPECT_EQ(line.createdAt, Instant::fromMillis(1'700'000'000'000LL, true));
    EXPECT_EQ(line.botId, QStringLiteral("sales"));
    EXPECT_EQ(line.runId, QStringLiteral("R"));
    EXPECT_FALSE(line.error);
    EXPECT_TRUE(line.attachments.isEmpty());
    EXPECT_EQ(line.receipt, MessageReceipt::none);
    EXPECT_TRUE(line.reactions.isEmpty());
    // Set to false even though the stored message said true.
    EXPECT_EQ(line.addressable, false);
    EXPECT_TRUE(line.systemLine);
    EXPECT_FALSE(line.statusLabel || line.readAt || line.forwardedFrom || line.contextLabel ||
                 line.peerBotId);

    // The line reads back as itself.
    EXPECT_EQ(compact(read(line.toJson()).toJson()),
              compact(line.toJson()));

    // One trailing space is enough to keep this an ordinary user message.
    stored["content"] = json::fromString(kContinuation + QStringLiteral(" "));
    EXPECT_EQ(read(stored).role, MessageRole::user);
    // The same prompt from the assistant is left alone, since only user messages are converted.
    stored["content"] = json::fromString(kContinuation);
    stored["role"] = "assistant";
    EXPECT_EQ(read(stored).role, MessageRole::assistant);
}

TEST_P(ChatMessageTest, CopyWithReplacesOnlyWhatIsGiven)
{
    const ChatMessage original = read(R"({"id":"run:R:assistant","role":"assistant","content":"c",
        "receipt":"sent","contextLabel":"About: f","addressable":true})");
    // Fields not named here keep their value. The empty list is a given value, so it would clear
    // reactions, which differs from leaving the field out.
    const ChatMessage copy = original.copyWith({.receipt = MessageReceipt::read,
                                                .readAt = Instant::fromMillis(5, true),
                                                .reactions = QList<ChatReaction>{}});
    EXPECT_EQ(copy.receipt, MessageReceipt::read);
    EXPECT_EQ(copy.readAt, Instant::fromMillis(5, true));
    EXPECT_EQ(copy.contextLabel, QStringLiteral("About: f"));
    EXPECT_EQ(copy.addressable, true);
    EXPECT_EQ(copy.id, original.id);
    // The run id was derived when the original was read and is carried over with the other fields.
    EXPECT_EQ(copy.runId, QStringLiteral("R"));
    EXPECT_EQ(copy.createdAt, original.createdAt);
    // With nothing given, the copy writes exactly the same JSON.
    EXPECT_EQ(compact(original.copyWith({}).toJson()), compact(original.toJson()));
}

TEST(Bot, ReadsDefaultsAndRejectsWrongTypes)
{
    const Bot bot = Bot::fromJson(parsed(R"({"id":"sales","name":"Sales"})"));
    EXPECT_EQ(bot.colorValue, 4294936407u);
    EXPECT_EQ(
        compact(bot.toJson()),
        R"({"id":"sales","name":"Sales","description":"","instructions":"","colorValue":4294936407})");

    // The input has its keys in reverse, while the output order stays fixed.
    const Bot full = Bot::fromJson(parsed(
        R"({"colorValue":16711680,"instructions":"i","description":"d","name":"N","id":"b"})"));
    EXPECT_EQ(
        compact(full.toJson()),
        R"({"id":"b","name":"N","description":"d","instructions":"i","colorValue":16711680})");

    // Id and name are required, and a null name does not count as one. The colour must be a whole
    // number that fits 32 unsigned bits: 4294967296 is 2 to the power of 32, the first value too
    // large, and -1 is the first one too small.
    const char *bad[] = {
        R"({"name":"N"})",
        R"({"id":"b"})",
        R"({"id":"b","name":null})",
        R"({"id":"b","name":"N","description":1})",
        R"({"id":"b","name":"N","instructions":false})",
        R"({"id":"b","name":"N","colorValue":"red"})",
        R"({"id":"b","name":"N","colorValue":1.5})",
        R"({"id":"b","name":"N","colorValue":-1})",
        R"({"id":"b","name":"N","colorValue":4294967296})",
    };
    for (const char *c : bad)
        EXPECT_THROW(Bot::fromJson(parsed(c)), JsonTypeError) << c;
}

TEST(Bot, CopyWithKeepsTheId)
{
    const Bot bot = Bot::fromJson(parsed(R"({"id":"b","name":"N","description":"d"})"));
    // Description is not named here, so it must come through as "d".
    const Bot renamed = bot.copyWith({.name = QStringLiteral("M"), .colorValue = 1u});
    EXPECT_EQ(renamed.id, QStringLiteral("b"));
    EXPECT_EQ(renamed.name, QStringLiteral("M"));
    EXPECT_EQ(renamed.description, QStringLiteral("d"));
    EXPECT_EQ(renamed.colorValue, 1u);
}

// Does for whole conversations what the message fixture does for messages, with the same reader
// parameter.
class ConversationTest : public ::testing::TestWithParam<test::AccountReader> {
protected:
    ManualClock clock{Instant::fromMillis(1'700'000'000'000LL, true)};
    Conversation read(const char *text)
    {
        if (GetParam() == test::AccountReader::document)
            return Conversation::fromJson(parsed(text), clock);
        // The text goes into the file as it stands, without being parsed first, so the file reader
        // sees the original key order and spacing.
        const QByteArray file = R"({"conversations":[)" + QByteArray(text) + "]}";
        return *test::decodeWith(GetParam(), file, clock).conversations.at(0);
    }
};
ORVO_WITH_BOTH_ACCOUNT_READERS(ConversationTest);

TEST_P(ConversationTest, ReadsDefaultsAndSkipsEntriesOfTheWrongKind)
{
    // Entries of the wrong kind are skipped one by one and the others keep their order, so "b"
    // moves up to index 1 and "m2" does too.
    const Conversation conversation =
        read(R"({"id":"chat-1","botIds":["a",1,null,"b"],"messages":[{"id":"m1"},2,"m",{"id":"m2"}],
                 "unreadMessageIds":["m2",false]})");
    EXPECT_EQ(conversation.title, QStringLiteral("New conversation"));
    EXPECT_EQ(conversation.botIds, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    ASSERT_EQ(conversation.messages.size(), 2);
    EXPECT_EQ(conversation.messages[1]->id, QStringLiteral("m2"));
    EXPECT_EQ(conversation.unreadMessageIds, QStringList{QStringLiteral("m2")});
    // Both missing times come from the clock, and since the clock does not move between the two
    // checks, both match.
    EXPECT_EQ(conversation.createdAt, clock.nowLocal());
    EXPECT_EQ(conversation.updatedAt, clock.nowLocal());
}

TEST_P(ConversationTest, WritesSevenKeysInOrder)
{
    // The keys arrive in the opposite of the expected order, so the order of the output cannot
    // come from the input.
    const Conversation conversation =
        read(R"({"unreadMessageIds":[],"messages":[],"updatedAt":"2023-11-14T22:13:21Z",
        "createdAt":"2023-11-14T22:13:20Z","botIds":["a"],"title":"Plan","id":"c"})");
    EXPECT_EQ(compact(conversation.toJson()),
              R"({"id":"c","title":"Plan","botIds":["a"],"createdAt":"2023-11-14T22:13:20.000Z",)"
              R"("updatedAt":"2023-11-14T22:13:21.000Z","messages":[],"unreadMessageIds":[]})");
}

TEST_P(ConversationTest, StrictFieldsRejectTheConversation)
{
    // A list field that is no list throws, unlike a bad entry within a list. A message object
    // without an id is no skipped entry either: it rejects the whole conversation.
    const char *bad[] = {
        R"({"title":"x"})",
        R"({"id":"c","title":5})",
        R"({"id":"c","botIds":"a"})",
        R"({"id":"c","createdAt":5})",
        R"({"id":"c","updatedAt":[]})",
        R"({"id":"c","messages":{}})",
        R"({"id":"c","messages":[{"content":"no id"}]})",
        R"({"id":"c","unreadMessageIds":"m"})",
    };
    for (const char *c : bad)
        EXPECT_THROW(read(c), JsonTypeError) << c;
}

TEST_P(ConversationTest, CopyWithKeepsCreationTimeAndUntouchedMessages)
{
    const Conversation conversation =
        read(R"({"id":"c","createdAt":"2023-11-14T22:13:20Z","messages":[{"id":"m1"}]})");
    // The patch names a new id and an empty unread list; the creation time and the messages must
    // come from the original.
    const Conversation copy =
        conversation.copyWith({.id = QStringLiteral("d"), .unreadMessageIds = QStringList{}});
    EXPECT_EQ(copy.id, QStringLiteral("d"));
    EXPECT_EQ(copy.createdAt, conversation.createdAt);
    ASSERT_EQ(copy.messages.size(), 1);
    EXPECT_EQ(copy.messages[0], conversation.messages[0]); // the very same message object
}

} // namespace
} // namespace orvo
