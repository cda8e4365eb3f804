/*
 * Damages eight sample replies at random and hands whatever still parses as a JSON object to six
 * record readers and to the readers of thread list entries. No value read is checked: the test
 * passes as long as nothing but std::range_error leaves a reader. Each reader also gets the
 * samples written for the others, so it meets absent and unexpected fields even where the damage
 * is slight.
 */
#include "core/json.h"
#include "services/control_plane/gateway/lenient_readers.h"
#include "services/control_plane/mail/bot_mail.h"
#include "services/control_plane/texting/texting.h"

#include "support/json_mutations.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

// Replies of every record the mail and texts tabs read, with each field present.
const char *const kMailTextReplies[] = {
    R"({"address":"nova@example.test","status":"active","sending_paused":false})",
    R"({"id":"t","subject":"Hi","participants":["a",1],"last_from":"a@x","last_from_name":"A",
        "last_body":"b","last_direction":"outbound","last_kind":"bulk","last_message_at":1.5,
        "unread_count":2,"needs_owner":true})",
    R"({"thread":{"needs_owner":true,"id":"t"},"next_before":2.5,"messages":[{"id":"m",
        "direction":"inbound","kind":"person","from_address":"a@x","from_name":"A","to":["b"],
        "cc":[],"body":"hi","status":"sent","created_at":1700000000.25,"attachments":[{"id":"f",
        "filename":"a.pdf","saved":true,"not_saved_reason":"storage_full","size_bytes":3}]}]})",
    R"({"number":{"e164":"+14155550123","provider":"x"},"can_send":true,"paused_reason":"p"})",
    R"({"id":"t","peer_e164":"+1","contact_name":"Ann","last_body":"b","last_sender":"bot",
        "last_message_at":3,"unread_count":1,"opted_out":false})",
    R"({"thread":{"opted_out":true},"messages":[{"sender":"owner","body":"b","status":"queued",
        "created_at":4,"failure_code":"x"}]})",
    R"({"threads":[{"id":"t","subject":"Hi","participants":["a"],"last_from":"a@x",
        "last_body":"b","last_direction":"inbound","last_kind":"person","last_message_at":1.5,
        "unread_count":2,"needs_owner":false},"x",{"id":"u","last_message_at":"2026"}]})",
    R"({"threads":[{"id":"t","peer_e164":"+12125550123","contact_name":"Ann","last_body":"b",
        "last_sender":"contact","last_message_at":3,"unread_count":1,"opted_out":true},null]})",
};

// The lists as the tabs read them: each object entry of "threads" is one summary.
void readThreadLists(const Json &reply)
{
    // Only two samples have a "threads" list, so the lookup must give objectEntries something it
    // can walk even when the key is absent. Both summary readers take the same entry, whichever
    // tab it was written for.
    for (const Json &entry : lenient::objectEntries(json::member(reply, "threads"))) {
        (void)MailThreadSummary::fromPayload(entry);
        (void)formatPhoneNumber(TextThreadSummary::fromPayload(entry).peerE164);
    }
}

// Every reader takes any damaged reply: it reads it or, for a time out of range only, refuses the
// whole reply with a range error. Nothing else may escape.
TEST(MailTextReaders, DamagedRepliesReadOrFailOnlyOnTheTimeRange)
{
    test::JsonMutator mutator(20261217);
    int read = 0;
    for (const char *reply : kMailTextReplies) {
        // Each round damages a fresh copy of the sample, so damage does not pile up: 8 samples by
        // 400 rounds give 3200 attempts.
        for (int round = 0; round < 400; ++round) {
            const QByteArray damaged = mutator.mutate(QByteArray(reply));
            const std::optional<Json> value = json::parseObject(damaged);
            if (!value)
                continue;
            ++read;
            // A range error skips the remaining readers for this reply only; the next round calls
            // them again.
            try {
                (void)BotMailbox::fromPayload(*value);
                (void)MailThreadSummary::fromPayload(*value);
                (void)MailThreadPage::fromPayload(*value);
                (void)BotTextingStatus::fromPayload(*value);
                (void)TextThreadSummary::fromPayload(*value);
                (void)TextThreadPage::fromPayload(*value);
                readThreadLists(*value);
            } catch (const std::range_error &) {
            }
        }
    }
    // If the damage left no reply parseable, the loop would pass without calling a single reader.
    EXPECT_GT(read, 0);
}

} // namespace
} // namespace orvo
