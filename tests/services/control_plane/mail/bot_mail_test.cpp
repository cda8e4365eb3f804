/*
 * Checks how mail payloads become records, with no gateway or server involved. Each test feeds
 * JSON text to a fromPayload function and compares the fields or labels that come out. Missing or
 * wrongly typed values mostly fall back to a default instead of failing. A numeric time outside
 * the supported range is the exception: it throws, and the whole record or page is lost with it.
 */
#include "core/json.h"
#include "services/control_plane/mail/bot_mail.h"

#include "support/json_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

using test::parsed;

TEST(MailRecords, MailboxDefaultsToPausedAndDisabled)
{
    struct Case {
        const char *reply;
        std::optional<QString> address;
        QString status;
        bool paused;
    };
    // Only a real JSON false lifts the pause. The string "false", null and 0 all leave the mailbox
    // paused, so an unclear reply can't switch sending on. An empty status counts as missing and
    // becomes "disabled".
    const Case cases[] = {
        {"{}", std::nullopt, QStringLiteral("disabled"), true},
        {R"({"address":"bot@example.test","status":"active","sending_paused":false})",
         QStringLiteral("bot@example.test"), QStringLiteral("active"), false},
        {R"({"address":5,"status":"","sending_paused":"false"})", std::nullopt,
         QStringLiteral("disabled"), true},
        {R"({"status":7,"sending_paused":null})", std::nullopt, QStringLiteral("disabled"), true},
        {R"({"sending_paused":0})", std::nullopt, QStringLiteral("disabled"), true},
    };
    for (const Case &c : cases) {
        const BotMailbox mailbox = BotMailbox::fromPayload(parsed(c.reply));
        EXPECT_EQ(mailbox.address, c.address) << c.reply;
        EXPECT_EQ(mailbox.status, c.status) << c.reply;
        EXPECT_EQ(mailbox.sendingPaused, c.paused) << c.reply;
    }
}

TEST(MailRecords, ThreadSummariesReadWithDefaults)
{
    // Covers a time before 1970, -1.5 seconds or -1500 milliseconds, a null name that becomes
    // empty text, and a number among the participants that is dropped while its neighbours keep
    // their order.
    const auto summary = MailThreadSummary::fromPayload(
        parsed(R"({"id":"m-1","subject":"Hi","last_from":"a@example.test","last_from_name":null,
                   "participants":["a@example.test",3,"b@example.test"],
                   "last_direction":"outbound","last_message_at":-1.5,"unread_count":3,
                   "needs_owner":true})"));
    EXPECT_EQ(summary.subject, QStringLiteral("Hi"));
    EXPECT_EQ(summary.lastFromName, QString());
    EXPECT_EQ(summary.participants,
              (QStringList{QStringLiteral("a@example.test"), QStringLiteral("b@example.test")}));
    EXPECT_TRUE(summary.lastOutbound);
    EXPECT_EQ(summary.lastMessageAt, Instant::fromMillis(-1500, true));
    EXPECT_EQ(summary.unreadCount, 3);
    EXPECT_TRUE(summary.needsOwner);

    // Each entry is pasted into the JSON as it stands, so the date brings its own quotes. Anything
    // but a number, even a well-formed ISO date, reads as time zero and doesn't throw.
    for (const char *at : {R"("2026-03-01T10:00:00Z")", "null", "true", "[1]"}) {
        const Json value = parsed((std::string(R"({"last_message_at":)") + at + "}").c_str());
        EXPECT_EQ(MailThreadSummary::fromPayload(value).lastMessageAt, Instant::fromMillis(0, true))
            << at;
    }
    // Near misses count as no: "Outbound" differs in case, "true" is a string and not a boolean,
    // and a single address isn't a list.
    const auto bare = MailThreadSummary::fromPayload(
        parsed(R"({"last_direction":"Outbound","needs_owner":"true","participants":"a"})"));
    EXPECT_FALSE(bare.lastOutbound);
    EXPECT_FALSE(bare.needsOwner);
    EXPECT_TRUE(bare.participants.isEmpty());
}

TEST(MailRecords, TimesRoundToMillisecondsAndFailBeyondTheRange)
{
    struct Case {
        const char *at;
        std::int64_t millis;
    };
    // Seconds are rounded to the nearest millisecond, with halves going away from zero:
    // 1700000000.4567 gives ...457, and -0.0005, which is -0.5 ms, gives -1. The limits of
    // 8640000000000 seconds either way are included, and an extra 0.4 ms on top still lands on the
    // limit.
    const Case inRange[] = {
        {"1700000000.4567", 1'700'000'000'457LL},
        {"-0.0005", -1},
        {"8640000000000", 8'640'000'000'000'000LL},
        {"-8640000000000", -8'640'000'000'000'000LL},
        {"8640000000000.0004", 8'640'000'000'000'000LL},
    };
    for (const Case &c : inRange) {
        const Json value = parsed((std::string(R"({"last_message_at":)") + c.at + "}").c_str());
        EXPECT_EQ(MailThreadSummary::fromPayload(value).lastMessageAt,
                  Instant::fromMillis(c.millis, true))
            << c.at;
    }
    // Just past either limit, far past it, and the largest unsigned 64-bit integer, which doesn't
    // fit a signed one. These are numbers, so they don't get the time-zero fallback that wrong
    // types get.
    for (const char *at : {"8640000000001", "-8640000000000.001", "1e300", "18446744073709551615"}) {
        const Json summary = parsed((std::string(R"({"last_message_at":)") + at + "}").c_str());
        EXPECT_THROW(MailThreadSummary::fromPayload(summary), std::range_error) << at;
        // One bad time inside a thread fails the whole reply.
        const Json page = parsed(
            (std::string(R"({"messages":[{"id":"1"},{"id":"2","created_at":)") + at + "}]}")
                .c_str());
        EXPECT_THROW(MailThreadPage::fromPayload(page), std::range_error) << at;
    }
}

TEST(MailRecords, SenderLabelAndQuietKinds)
{
    struct Case {
        const char *summary;
        const char *label;
    };
    // The rows follow the order of choice. An outbound thread says "You" even when a name is
    // given; otherwise the name is used, then the address if the name is empty, and last an empty
    // label.
    const Case labels[] = {
        {R"({"last_direction":"outbound","last_from":"nova@example.test","last_from_name":"Nova"})",
         "You"},
        {R"({"last_from":"ann@example.test","last_from_name":"Ann Lee"})", "Ann Lee"},
        {R"({"last_from":"ann@example.test","last_from_name":""})", "ann@example.test"},
        {R"({"last_direction":"inbound"})", ""},
    };
    for (const Case &c : labels)
        EXPECT_EQ(MailThreadSummary::fromPayload(parsed(c.summary)).senderLabel(),
                  QString::fromUtf8(c.label))
            << c.summary;

    // Only "bulk" and "automatic" are quiet, and case counts. "suspicious" isn't quiet, and
    // neither is an empty kind.
    const std::pair<const char *, bool> kinds[] = {
        {"bulk", true},         {"automatic", true}, {"person", false},
        {"owner", false},       {"Bulk", false},     {"", false},
        {"suspicious", false},
    };
    for (const auto &[kind, quiet] : kinds) {
        // The kind is set directly on a default message, so this tests quiet() alone and not the
        // reading of JSON.
        MailMessage message;
        message.kind = QString::fromUtf8(kind);
        EXPECT_EQ(message.quiet(), quiet) << kind;
    }
}

TEST(MailRecords, ThreadPagesKeepObjectsOnly)
{
    // Stray strings sit in both lists, "att" and "msg", and have to vanish without taking their
    // neighbours along. "cc" is a plain string where a list belongs, so it reads as empty.
    const auto page = MailThreadPage::fromPayload(parsed(R"({"thread":{"needs_owner":true},
        "next_before":"x","messages":[{"id":"1","direction":"outbound","to":["a@example.test"],
        "cc":"b","created_at":20,"attachments":[{"id":"f-1","filename":"../../x.pdf",
        "saved":false,"not_saved_reason":"storage_full","size_bytes":5},"att",
        {"filename":7,"not_saved_reason":"virus"}]},"msg"]})"));
    EXPECT_TRUE(page.needsOwner);
    // The size has to be right before the first element is touched, so this stops the test; the
    // same goes for the attachments below.
    ASSERT_EQ(page.messages.size(), 1);
    const MailMessage &message = page.messages[0];
    EXPECT_TRUE(message.outbound);
    EXPECT_EQ(message.to, QStringList{QStringLiteral("a@example.test")});
    EXPECT_TRUE(message.cc.isEmpty());
    EXPECT_EQ(message.createdAt, Instant::fromMillis(20'000, true));
    ASSERT_EQ(message.attachments.size(), 2);
    // The server's name is kept as data, untouched.
    EXPECT_EQ(message.attachments[0].filename, QStringLiteral("../../x.pdf"));
    EXPECT_EQ(message.attachments[0].notSavedReason, QStringLiteral("storage_full"));
    // The second attachment is an object, so it stays in the list, but nothing in it is usable:
    // the numeric filename becomes empty text, and the reason "virus" isn't carried over as
    // "storage_full" was.
    EXPECT_EQ(message.attachments[1], (MailAttachment{QString(), QString(), false, std::nullopt}));

    // An array for thread and an object for messages are both ignored, which leaves a page equal
    // to a default one.
    EXPECT_EQ(MailThreadPage::fromPayload(parsed(R"({"thread":[],"messages":{}})")),
              MailThreadPage{});
}

} // namespace
} // namespace orvo
