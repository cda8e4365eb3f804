/*
 * Checks the texting value types without a server: how a phone number is shown, and how each
 * record is built from a JSON payload by its fromPayload. The records share one rule, that a
 * missing field or one of the wrong type falls back to a default and leaves the other fields
 * intact. A time outside the supported range is the exception and throws std::range_error. JSON
 * literals go through parsed(), and expected times are given in milliseconds while the payloads
 * carry seconds.
 */
#include "core/json.h"
#include "services/control_plane/texting/texting.h"

#include "support/json_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

using test::parsed;

TEST(TextingFormat, NorthAmericanNumbersOnly)
{
    struct Case {
        const char *number;
        const char *shown;
    };
    // Only +1 followed by ten digits is reformatted, and the area code may not start with 0 or 1.
    // Anything else comes back unchanged, including a number with spaces or one digit too many.
    // The case ending in a newline matters because a regular expression's $ also matches just
    // before a final newline.
    const Case cases[] = {
        {"+14155550123", "(415) 555-0123"},     {"+12125550199", "(212) 555-0199"},
        {"+4930123456", "+4930123456"},         {"+10555550123", "+10555550123"},
        {"+11555550123", "+11555550123"},       {"4155550123", "4155550123"},
        {"+1 415 555 0123", "+1 415 555 0123"}, {"+141555501234", "+141555501234"},
        {"+14155550123\n", "+14155550123\n"},   {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatPhoneNumber(QString::fromLatin1(c.number)), QString::fromLatin1(c.shown))
            << c.number;
}

TEST(TextingRecords, ConnectionAndStatusReadWithDefaults)
{
    const auto empty = MessagingConnectionSettings::fromPayload(parsed("{}"));
    EXPECT_EQ(empty, MessagingConnectionSettings{});
    EXPECT_EQ(empty.provider, QStringLiteral("orvo"));
    // An empty provider counts as missing and takes the same default.
    EXPECT_EQ(MessagingConnectionSettings::fromPayload(parsed(R"({"provider":""})")).provider,
              QStringLiteral("orvo"));

    // Types are not converted: the number 7 does not become a profile id, and the string "true"
    // does not count as true. An empty webhook_url reads as no value at all.
    const auto twilio = MessagingConnectionSettings::fromPayload(parsed(
        R"({"provider":"twilio","configured":true,"label":"Main","account_ref":"AC1",
            "messaging_profile_id":7,"webhook_key":"key","secret_configured":"true",
            "webhook_url":""})"));
    EXPECT_EQ(twilio.provider, QStringLiteral("twilio"));
    EXPECT_TRUE(twilio.configured);
    EXPECT_EQ(twilio.accountRef, QStringLiteral("AC1"));
    EXPECT_EQ(twilio.messagingProfileId, QString());
    EXPECT_FALSE(twilio.secretConfigured);
    EXPECT_EQ(twilio.webhookUrl, std::nullopt);

    const auto status = BotTextingStatus::fromPayload(
        parsed(R"({"number":"+14155550123","can_send":true,"paused_reason":"opt_out"})"));
    // The number must be an object holding e164. A bare string reads as no number, yet the other
    // fields of the same payload are still taken.
    EXPECT_EQ(status.number, std::nullopt);
    EXPECT_TRUE(status.canSend);
    EXPECT_EQ(status.pausedReason, QStringLiteral("opt_out"));
    EXPECT_EQ(BotTextingStatus::fromPayload(parsed(R"({"number":{"e164":"+14155550123"}})")).number,
              BotPhoneNumber{QStringLiteral("+14155550123")});
}

TEST(TextingRecords, ThreadsAndMessagesReadLeniently)
{
    const auto summary = TextThreadSummary::fromPayload(
        parsed(R"({"id":"t-1","peer_e164":"+14155550123","last_body":"hi","contact_name":"",
                   "last_sender":"owner","last_message_at":1.0625,"unread_count":2.0,
                   "opted_out":true})"));
    EXPECT_EQ(summary.contactName, std::nullopt);
    // A blank name is the server's to give; only an empty one means none.
    EXPECT_EQ(TextThreadSummary::fromPayload(parsed(R"({"contact_name":" "})")).contactName,
              QStringLiteral(" "));
    EXPECT_EQ(summary.lastSender, TextSender::owner);
    // 1.0625 seconds is 1062.5 milliseconds, which rounds up to 1063.
    EXPECT_EQ(summary.lastMessageAt, Instant::fromMillis(1063, true));
    // The payload says 2.0, which is not taken as an integer, so the count falls back to 0.
    EXPECT_EQ(summary.unreadCount, 0);
    EXPECT_TRUE(summary.optedOut);
    // Digits inside a string are not read as a time; the result is the zero instant.
    EXPECT_EQ(
        TextThreadSummary::fromPayload(parsed(R"({"last_message_at":"1772359200"})")).lastMessageAt,
        Instant::fromMillis(0, true));

    struct Case {
        Json message;
        TextSender sender;
        TextStatus status;
    };
    // Names match by exact case, so "Bot" is not bot. An unknown, missing or null sender becomes
    // contact, and an unknown or wrongly typed status becomes sent. The two fall back separately:
    // "failed" survives without a sender.
    const Case messages[] = {
        {parsed(R"({"sender":"bot","status":"delivered"})"), TextSender::bot,
         TextStatus::delivered},
        {parsed(R"({"sender":"Bot","status":"bounced"})"), TextSender::contact,
         TextStatus::sent},
        {parsed(R"({"sender":"contact","status":"received"})"), TextSender::contact,
         TextStatus::received},
        {parsed(R"({"status":"failed"})"), TextSender::contact, TextStatus::failed},
        {parsed(R"({"sender":"owner","status":5})"), TextSender::owner, TextStatus::sent},
        {parsed(R"({"sender":null,"status":"Failed"})"), TextSender::contact, TextStatus::sent},
    };
    for (const Case &c : messages) {
        const TextMessage message = TextMessage::fromPayload(c.message);
        EXPECT_EQ(message.sender, c.sender) << test::compact(c.message);
        EXPECT_EQ(message.status, c.status) << test::compact(c.message);
    }

    // The entries "x" and 7 are dropped and the one object is kept; its time of 10 seconds becomes
    // 10,000 milliseconds.
    const auto page = TextThreadPage::fromPayload(parsed(
        R"({"thread":{"opted_out":"true"},"messages":["x",{"body":"hello","created_at":10},7]})"));
    EXPECT_FALSE(page.optedOut);
    ASSERT_EQ(page.messages.size(), 1);
    EXPECT_EQ(page.messages[0].body, QStringLiteral("hello"));
    EXPECT_EQ(page.messages[0].createdAt, Instant::fromMillis(10'000, true));
    // Out-of-range times throw in both directions, before and after the epoch, for a message in a
    // page as well as for a thread summary.
    EXPECT_THROW(TextThreadPage::fromPayload(parsed(R"({"messages":[{"created_at":-1e14}]})")),
                 std::range_error);
    EXPECT_THROW(TextThreadSummary::fromPayload(parsed(R"({"last_message_at":1e16})")),
                 std::range_error);
    // The messages and the thread are read independently: either may be missing or malformed while
    // the page is still returned.
    EXPECT_FALSE(TextThreadPage::fromPayload(parsed(R"({"messages":{}})")).optedOut);
    EXPECT_TRUE(TextThreadPage::fromPayload(parsed(R"({"thread":{"opted_out":true}})")).optedOut);
}

} // namespace
} // namespace orvo
