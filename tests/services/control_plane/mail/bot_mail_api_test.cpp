/*
 * Checks the bot mail gateway against a scripted server: the paths, queries and headers it sends,
 * how it treats odd replies and what it refuses before sending. The refusal checks pair a bad bot
 * id with another bad argument, so the sentence that comes back shows which check runs first. The
 * filter, thread id and attachment id are checked before the bot id. A final request count of zero
 * confirms that nothing went out.
 */
#include "core/json.h"
#include "services/control_plane/mail/bot_mail.h"

#include "support/gateway_fixture.h"
#include "support/log_capture.h"

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::kOtherRunId;
using test::kRunId;
using test::kRunIdUpper;
using test::ScriptedReply;

const QString kMailBot = QStringLiteral("bot-1");

class BotMailApiTest : public test::GatewayTest {
protected:
    BotMailGateway &mail() { return gateway->mail(); }
};

TEST_F(BotMailApiTest, MailboxAndThreadsByFilter)
{
    server.replyOnce("GET", "/v1/computers/bot-1/mailbox",
                     ScriptedReply::json(200, R"({"address":"bot@example.test"})"));
    const BotMailbox mailbox = test::await(mail().mailbox(kMailBot));
    EXPECT_EQ(mailbox.address, QStringLiteral("bot@example.test"));
    // The reply has only an address, and a mailbox that doesn't say otherwise counts as paused.
    EXPECT_TRUE(mailbox.sendingPaused);
    expectOnlyJsonCall("GET", "/v1/computers/bot-1/mailbox", "", "");

    // This reply has to serve several calls in a row, unlike the replyOnce ones. The bare string
    // "t" isn't a thread, so two of the three entries remain.
    server.reply("GET", "/v1/computers/bot-1/mail",
                 ScriptedReply::json(200, R"({"threads":["t",{"id":"m-1"},{"id":"m-2"}]})"));
    struct Case {
        QString filter;
        QByteArray query;
    };
    // "all" is expressed by sending no filter, which is also what a call without the argument
    // does.
    const Case cases[] = {
        {QStringLiteral("all"), ""},
        {QStringLiteral("needs_you"), "filter=needs_you"},
        {QStringLiteral("sent"), "filter=sent"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(test::await(mail().mailThreads(kMailBot, c.filter)).size(), 2);
        expectOnlyJsonCall("GET", "/v1/computers/bot-1/mail", c.query, "");
    }
    EXPECT_EQ(test::await(mail().mailThreads(kMailBot)).size(), 2);
    expectOnlyJsonCall("GET", "/v1/computers/bot-1/mail", "", "");

    // A missing list, or one of the wrong type, reads as no threads. The outer value is held to
    // more: a top-level array fails the call, as checked after the loop.
    for (const char *reply : {"{}", R"({"threads":{"id":"m-1"}})"}) {
        server.replyOnce("GET", "/v1/computers/bot-1/mail", ScriptedReply::json(200, reply));
        EXPECT_TRUE(test::await(mail().mailThreads(kMailBot)).isEmpty()) << reply;
    }
    server.replyOnce("GET", "/v1/computers/bot-1/mail", ScriptedReply::json(200, "[]"));
    expectFixedFailure(failureOf(mail().mailThreads(kMailBot)),
                       QStringLiteral("The Orvo server returned invalid JSON."));
    server.clearRequests();

    // The bot id is bad here too, but the filter sentence wins. Filters match exactly, so "All"
    // and an empty string are refused.
    for (const QString &bad : {QStringLiteral("inbox"), QStringLiteral("All"), QString()})
        expectFixedFailure(failureOf(mail().mailThreads(QStringLiteral("-bot"), bad)),
                           QStringLiteral("This mail filter is invalid."));
    expectFixedFailure(failureOf(mail().mailbox(QStringLiteral("-bot"))), test::kInvalidBot);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(BotMailApiTest, ThreadsAreOpenedAndMarkedReadWithTheIdAsGiven)
{
    // The id goes into the path in the case it was given; lower-casing it would miss this scripted
    // path.
    const QByteArray thread = "/v1/computers/bot-1/mail/" + kRunIdUpper.toUtf8();
    server.replyOnce("GET", thread,
                     ScriptedReply::json(200, R"({"thread":{"needs_owner":true},"messages":[]})"));
    EXPECT_TRUE(test::await(mail().mailThread(kMailBot, kRunIdUpper)).needsOwner);
    expectOnlyJsonCall("GET", thread, "", "");
    server.replyOnce("POST", thread + "/read", ScriptedReply::json(200, "{}"));
    test::await(mail().markMailThreadRead(kMailBot, kRunIdUpper));
    expectOnlyJsonCall("POST", thread + "/read", "", "");

    // Has to exist before the call below, whose log line it captures.
    const test::LogCapture log;
    // Marking as read treats a malformed thread id as something to skip: the call ends normally,
    // logs one line and never gets as far as complaining about the bot id. Opening a thread with
    // the same id fails instead.
    test::await(mail().markMailThreadRead(QStringLiteral("-bot"), QStringLiteral("m-1")));
    EXPECT_EQ(log.lines(),
              (QStringList{QStringLiteral(
                  "other: Skipped marking a mail thread read: its id is not a UUID.")}));
    expectFixedFailure(failureOf(mail().mailThread(QStringLiteral("-bot"), QStringLiteral("m-1"))),
                       QStringLiteral("This conversation is invalid."));
    // With a valid thread id the bot check is reached, both for opening and for marking as read.
    expectFixedFailure(failureOf(mail().mailThread(QStringLiteral("-bot"), kRunId)),
                       test::kInvalidBot);
    expectFixedFailure(failureOf(mail().markMailThreadRead(QStringLiteral("-bot"), kRunId)),
                       test::kInvalidBot);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(BotMailApiTest, AttachmentsDownloadUpTo30MiB)
{
    // Replaces the fixture's gateway before first use. mail() looks the gateway up on each call,
    // so the calls below go to the new one.
    gateway = makeUnhurriedGateway();
    const QByteArray path =
        "/v1/computers/bot-1/mail/" + kRunIdUpper.toUtf8() + "/attachments/" + kOtherRunId.toUtf8();
    // 31,457,280 is 30 × 1024 × 1024, the largest body accepted. The next reply is one byte longer
    // and is refused, although the message speaks of 30 MB.
    server.replyOnce("GET", path,
                     ScriptedReply{.status = 200, .body = QByteArray(31'457'280, 'a')});
    EXPECT_EQ(test::await(mail().downloadMailAttachment(kMailBot, kRunIdUpper, kOtherRunId)).size(),
              31'457'280);
    const auto sent = onlyRequest();
    EXPECT_EQ(sent.path, path);
    EXPECT_EQ(sent.header("accept"), QByteArray("application/octet-stream"));

    server.replyOnce("GET", path,
                     ScriptedReply{.status = 200, .body = QByteArray(31'457'281, 'a')});
    expectFixedFailure(failureOf(mail().downloadMailAttachment(kMailBot, kRunIdUpper, kOtherRunId)),
                       QStringLiteral("The attachment exceeds Orvo\u2019s 30 MB limit."));
    server.clearRequests();

    const QString invalid = QStringLiteral("This attachment is invalid.");
    // First the thread id is malformed, then the attachment id, and both give the attachment
    // sentence. Only when both are valid does the bad bot id show.
    expectFixedFailure(failureOf(mail().downloadMailAttachment(QStringLiteral("-bot"),
                                                               QStringLiteral("m"), kRunId)),
                       invalid);
    expectFixedFailure(failureOf(mail().downloadMailAttachment(QStringLiteral("-bot"), kRunId,
                                                               QStringLiteral("a"))),
                       invalid);
    expectFixedFailure(
        failureOf(mail().downloadMailAttachment(QStringLiteral("-bot"), kRunId, kRunId)),
        test::kInvalidBot);
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
} // namespace orvo
