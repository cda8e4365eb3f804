/*
 * Drives a gateway's chat-message calls against a scripted server: reactions, forwards, and the
 * upload, download and deletion of attachments. A typical test scripts a reply, awaits one call,
 * then checks the parsed result and the recorded request, or the sentence the failure carries.
 * Calls that must be refused locally are run through localFailure, and a request count of zero
 * then proves that nothing was sent. Tests with several steps clear the recorded requests or
 * scripted replies in between, so that each check sees its own exchange.
 */
#include "services/control_plane/chat/chat_attachments.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::errorBody;
using test::failureOf;
using test::fallback;
using test::GatewayTest;
using test::kRunId;
using test::kRunIdUpper;
using test::localFailure;
using test::parsed;

// The message id that the reaction and forward calls here accept: run, a lower-case run id, then
// the part of the run. The refusal tests below vary one of these pieces at a time.
const QString kAssistantMessageId =
    QStringLiteral("run:0f8fad5b-d9cb-469f-a165-70867728950e:assistant");
using test::kInvalidUpdate;
using test::kNotFoundBot;
using test::kUnreachable;

class ChatMessagesApiTest : public GatewayTest {};

TEST_F(ChatMessagesApiTest, ReactionBodiesAndTheNoChangeItem)
{
    // The item in this reply has seq 0, which has to be accepted as a valid sequence and not taken
    // for a missing one.
    answer("PUT", "/v1/computers/bot/chat/reactions",
           R"({"item":{"seq":0,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:assistant",
                       "reactions":[{"reactor":"owner","emoji":"👍"}]}})");
    const ChatFeedItem item = test::await(gateway->chatMessages().setChatReaction(
        QStringLiteral("bot"), kAssistantMessageId, QStringLiteral("👍")));
    EXPECT_EQ(item.seq, 0);
    EXPECT_EQ(item.reactions.size(), 1);
    EXPECT_EQ(onlyRequest().body, QByteArray(R"({"message_id":")") + kAssistantMessageId.toUtf8() +
                                      "\",\"emoji\":\"\xF0\x9F\x91\x8D\"}");

    // Only the recorded requests are dropped here. The scripted reply stays and serves the second
    // call, while onlyRequest below has to find that call's request alone.
    server.clearRequests();
    test::await(gateway->chatMessages().setChatReaction(QStringLiteral("bot"), kAssistantMessageId,
                                                        std::nullopt));
    // Removing a reaction sends an explicit null. The emoji key must not be left out of the body.
    EXPECT_EQ(onlyRequest().body, QByteArray(R"({"message_id":")") + kAssistantMessageId.toUtf8() +
                                      "\",\"emoji\":null}");
}

TEST_F(ChatMessagesApiTest, ReactionRefusesMessagesTheServerCannotAddress)
{
    // The first id is well formed but ends in status, the second has a run id in upper case, and
    // the third is a local id without any run. All of them get the same sentence.
    for (const QString &id : {QStringLiteral("run:0f8fad5b-d9cb-469f-a165-70867728950e:status"),
                              QStringLiteral("run:") + kRunIdUpper + QStringLiteral(":user"),
                              QStringLiteral("local-1")}) {
        EXPECT_EQ(localFailure([&] {
                      test::await(gateway->chatMessages().setChatReaction(QStringLiteral("bot"), id,
                                                                          QStringLiteral("x")));
                  }),
                  QStringLiteral("This message can\u2019t be reacted to."))
            << id.toStdString();
    }
    // Counted once after the loop, so a request sent for any of the three ids would show up here.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ChatMessagesApiTest, ReactionReplyIsReadStrictly)
{
    // The item has a seq and a message_id but no reactions. Even when the call removes a reaction,
    // the missing list must count as an invalid reply and not as an empty list.
    answer(
        "PUT", "/v1/computers/bot/chat/reactions",
        R"({"item":{"seq":3,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:assistant"}})");
    const auto failure = failureOf(gateway->chatMessages().setChatReaction(
        QStringLiteral("bot"), kAssistantMessageId, std::nullopt));
    // ASSERT ends the test when the call unexpectedly succeeded, because the next line
    // dereferences failure. The other tests that use failureOf rely on the same order.
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), kInvalidUpdate);
}

TEST_F(ChatMessagesApiTest, ReactionRefusals)
{
    // Each row gives the error code, the HTTP status and the sentence expected for it. The rows
    // message_not_found and not_found share status 404 but expect different sentences, so the code
    // has to be looked at before the status.
    expectRefusals(
        "PUT", "/v1/computers/bot/chat/reactions",
        {
            {"invalid_reaction", 400, QStringLiteral("Choose one of the listed reactions.")},
            {"reaction_rate_limited", 429,
             QStringLiteral("Too many reactions. Try again in a minute.")},
            {"message_not_found", 404,
             QStringLiteral("That message can\u2019t be reacted to, replied to or forwarded.")},
            {"not_found", 404, kNotFoundBot},
            // The callers read this code themselves.
            {"reaction_not_allowed", 403, fallback(403)},
        },
        [&] {
            // The emoji "x" is sent without a local check; whether a reaction is one of the listed
            // ones is left to the server's invalid_reaction answer.
            return gateway->chatMessages().setChatReaction(
                QStringLiteral("bot"), kAssistantMessageId, QStringLiteral("x"));
        });
}

// Builds a forward reply in which only the outer target_bot_id varies. The bot_id inside the run
// stays "other", so a test that passes a different target changes exactly one of the two names.
QByteArray forwardReply(const char *target)
{
    return QByteArray(R"({"target_bot_id":")") + target +
           R"(","run":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","bot_id":"other",)"
           R"("conversation_id":"c","status":"queued","created_at":1}})";
}

TEST_F(ChatMessagesApiTest, ForwardBodyInKeyOrder)
{
    answer("POST", "/v1/computers/bot/chat/forward", forwardReply("other"));
    const ChatForwardResult result = test::await(gateway->chatMessages().forwardChatMessage(
        QStringLiteral("bot"), kAssistantMessageId, QStringLiteral("other"),
        QStringLiteral("forward-1")));
    EXPECT_EQ(result.run.id, kRunId);
    // The keys must come in the order message_id, target_bot_id, client_nonce, and the nonce must
    // be the caller's own string, unchanged.
    EXPECT_EQ(onlyRequest().body, QByteArray(R"({"message_id":")") + kAssistantMessageId.toUtf8() +
                                      R"(","target_bot_id":"other","client_nonce":"forward-1"})");
}

TEST_F(ChatMessagesApiTest, ForwardRefusalsBeforeAnyRequest)
{
    struct Case {
        QString messageId;
        QString source;
        QString target;
        QString sentence;
    };
    // Each row spoils one argument and leaves the others valid. In "run:x:user" the middle part is
    // not a run id; "_other" is a bad target and "b/ot" a bad source, and both bot ids give the
    // same sentence. The fields start with the message id, whereas forwardChatMessage takes the
    // source first, so the call below reorders them.
    const Case cases[] = {
        {QStringLiteral("run:x:user"), QStringLiteral("bot"), QStringLiteral("other"),
         QStringLiteral("This message can\u2019t be forwarded.")},
        {kAssistantMessageId, QStringLiteral("bot"), QStringLiteral("_other"),
         QStringLiteral("This teammate ID is invalid.")},
        {kAssistantMessageId, QStringLiteral("b/ot"), QStringLiteral("other"),
         QStringLiteral("This teammate ID is invalid.")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(localFailure([&] {
                      test::await(gateway->chatMessages().forwardChatMessage(
                          c.source, c.messageId, c.target, QStringLiteral("n")));
                  }),
                  c.sentence);
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ChatMessagesApiTest, ForwardReplyMustNameTheTarget)
{
    // "Other" differs from the requested "other" only in case. The target is compared exactly, so
    // the forward is refused although the run in the reply still names "other".
    answer("POST", "/v1/computers/bot/chat/forward", forwardReply("Other"));
    const auto failure = failureOf(gateway->chatMessages().forwardChatMessage(
        QStringLiteral("bot"), kAssistantMessageId, QStringLiteral("other"), QStringLiteral("n")));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), QStringLiteral("The Orvo server returned an invalid forward."));
}

TEST_F(ChatMessagesApiTest, ForwardRefusalsUseEveryChatTable)
{
    // Status 409 occurs three times and 429 twice, each time with another sentence, so every row
    // depends on its code. When a code is added to the mapping, it needs its own row here even if
    // its status is already listed.
    expectRefusals(
        "POST", "/v1/computers/bot/chat/forward",
        {
            {"forward_rate_limited", 429,
             QStringLiteral("Too many forwards. Try again in a minute.")},
            {"invalid_forward_target", 400,
             QStringLiteral("Choose another bot to forward this to.")},
            {"computer_unavailable", 409,
             QStringLiteral(
                 "That bot\u2019s computer isn\u2019t running. Start it, then forward again.")},
            {"model_profile_unavailable", 409,
             QStringLiteral("That bot has no available model. Choose one in its settings.")},
            {"run_queue_full", 429, QStringLiteral("That bot already has too many queued tasks.")},
            {"nonce_reused", 409, QStringLiteral("This forward was already sent.")},
            {"not_found", 404, kNotFoundBot},
            {"storage_unavailable", 503, kUnreachable},
        },
        [&] {
            return gateway->chatMessages().forwardChatMessage(
                QStringLiteral("bot"), kAssistantMessageId, QStringLiteral("other"),
                QStringLiteral("n"));
        });
}

// Kept in lower case because that is the form the client must use in paths and results. The id
// contains letters, so toUpper really changes it, which the tests below use to check the
// conversion.
const QString kUploadAttachment = QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
// Has the shape of a SHA-256 digest in hex, 64 digits. It is not computed from the content that
// the tests upload.
const QString kUploadSha = QString(64, u'a');

// Writes the attachment id in upper case, so an upload test that compares with kUploadAttachment
// also proves that the id read from the reply is lowered. The file name and the size of 3 stay the
// same whatever a test uploads.
QByteArray attachmentReply(const char *botId = "bot")
{
    return QStringLiteral(
               R"({"attachment":{"id":"%1","bot_id":"%2","filename":"a b.txt","size_bytes":3,)"
               R"("sha256":"%3","created_at":1700000000}})")
        .arg(kUploadAttachment.toUpper(), QLatin1String(botId), kUploadSha)
        .toUtf8();
}

TEST_F(ChatMessagesApiTest, UploadSendsTheNameAndBase64)
{
    answer("POST", "/v1/computers/bot/attachments", attachmentReply());
    const ChatAttachment attachment = test::await(gateway->chatMessages().uploadChatAttachment(
        QStringLiteral("bot"), QStringLiteral("a b.txt"), "abc"));
    EXPECT_EQ(attachment.id, kUploadAttachment);
    EXPECT_EQ(attachment.filename, QStringLiteral("a b.txt"));
    // The three bytes "abc" fill one base64 group, so they become "YWJj" without padding. The
    // space in the file name is sent as it is.
    EXPECT_EQ(onlyRequest().body, R"({"filename":"a b.txt","content_base64":"YWJj"})");
}

TEST_F(ChatMessagesApiTest, UploadSizeLimits)
{
    gateway = makeUnhurriedGateway();
    // One sentence covers both ends of the range: empty content is refused with it just like
    // content that is too large. The limit is 10 * 1024 * 1024 = 10,485,760 bytes, so 10,485,761
    // is the smallest size that is too large.
    const QString sentence = QStringLiteral("Attachments must be 10 MB or smaller.");
    EXPECT_EQ(localFailure([&] {
                  test::await(gateway->chatMessages().uploadChatAttachment(
                      QStringLiteral("bot"), QStringLiteral("f"), {}));
              }),
              sentence);
    EXPECT_EQ(localFailure([&] {
                  test::await(gateway->chatMessages().uploadChatAttachment(
                      QStringLiteral("bot"), QStringLiteral("f"), QByteArray(10'485'761, 'x')));
              }),
              sentence);
    // This has to stand before the accepted upload below, which raises the count to 1.
    EXPECT_EQ(server.requestCount(), 0);

    // Exactly 10,485,760 bytes must pass. The limit applies to the raw content and not to its
    // encoded form, since base64 turns this upload into 13,981,016 characters.
    answer("POST", "/v1/computers/bot/attachments", attachmentReply());
    test::await(gateway->chatMessages().uploadChatAttachment(
        QStringLiteral("bot"), QStringLiteral("f"), QByteArray(10'485'760, 'x')));
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(ChatMessagesApiTest, UploadReplyForAnotherBotIsRefused)
{
    // "Bot" differs from the requested "bot" only in case, which is enough for the attachment to
    // count as another teammate's.
    answer("POST", "/v1/computers/bot/attachments", attachmentReply("Bot"));
    const auto failure = failureOf(gateway->chatMessages().uploadChatAttachment(
        QStringLiteral("bot"), QStringLiteral("f"), "x"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(),
              QStringLiteral("The Orvo server returned an attachment for another teammate."));
}

TEST_F(ChatMessagesApiTest, UploadOfAFullStorageGivesTheServerSentence)
{
    // For this code the user sees the server's own message, with the blanks around it trimmed, and
    // the code stays readable on the failure.
    answer("POST", "/v1/computers/bot/attachments",
           R"({"error":{"code":"storage_full","message":" Your storage is full. "}})", 507);
    const auto failure = failureOf(gateway->chatMessages().uploadChatAttachment(
        QStringLiteral("bot"), QStringLiteral("f"), "x"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), QStringLiteral("Your storage is full."));
    EXPECT_EQ(failure->code(), QStringLiteral("storage_full"));
}

TEST_F(ChatMessagesApiTest, DownloadLowerCasesTheIdAndCapsTheBody)
{
    // The reply is scripted under the lower-case id while the first call passes the upper-case
    // one, so the download succeeds only if the client lowers the id before it builds the path.
    const QByteArray path =
        "/v1/computers/bot/attachments/" + kUploadAttachment.toUtf8() + "/download";
    server.reply("GET", path, test::ScriptedReply{.status = 200, .body = "file bytes"});
    EXPECT_EQ(test::await(gateway->chatMessages().downloadChatAttachment(
                  QStringLiteral("bot"), kUploadAttachment.toUpper())),
              "file bytes");
    EXPECT_EQ(onlyRequest().header("accept"), "application/octet-stream");

    // The same path gets a new reply, so the earlier one is dropped first. The new body is one
    // byte over the limit and must be refused although the status is 200.
    server.clearReplies();
    server.reply("GET", path,
                 test::ScriptedReply{.status = 200, .body = QByteArray(10'485'761, 'x')});
    const auto tooLarge = failureOf(
        gateway->chatMessages().downloadChatAttachment(QStringLiteral("bot"), kUploadAttachment));
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->message(),
              QStringLiteral("The attachment exceeds Orvo\u2019s 10 MB limit."));

    server.clearReplies();
    // This code has no sentence of its own, so the message is the general one for status 404.
    answer("GET", path, errorBody("attachment_missing"), 404);
    const auto missing = failureOf(
        gateway->chatMessages().downloadChatAttachment(QStringLiteral("bot"), kUploadAttachment));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message(), fallback(404));
    EXPECT_EQ(missing->statusCode(), 404);
    // The caller tells a missing file from a changed one by the code.
    EXPECT_EQ(missing->code(), QStringLiteral("attachment_missing"));
}

TEST_F(ChatMessagesApiTest, AttachmentIdsAreCheckedBeforeAnyRequest)
{
    // An id becomes a segment of the request path, where ".." would point to another resource. In
    // the two calls after the first, both ids are bad, so the sentence that comes back tells which
    // of them was checked first.
    const QString sentence = QStringLiteral("This attachment ID is invalid.");
    EXPECT_EQ(localFailure([&] {
                  test::await(gateway->chatMessages().downloadChatAttachment(QStringLiteral("bot"),
                                                                             QStringLiteral("..")));
              }),
              sentence);
    // The bot comes first for a download, the attachment first for a deletion.
    EXPECT_EQ(localFailure([&] {
                  test::await(gateway->chatMessages().downloadChatAttachment(QStringLiteral("-"),
                                                                             QStringLiteral("x")));
              }),
              QStringLiteral("This teammate ID is invalid."));
    EXPECT_EQ(localFailure([&] {
                  test::await(gateway->chatMessages().deleteChatAttachment(QStringLiteral("-"),
                                                                           QStringLiteral("x")));
              }),
              sentence);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ChatMessagesApiTest, DeleteNeedsTheConfirmation)
{
    const QByteArray path = "/v1/computers/bot/attachments/" + kUploadAttachment.toUtf8();
    // The confirmation repeats the lower-case id, while the call is made with the upper-case one.
    // The lowered id must therefore be used both for the path and for the comparison with the
    // reply.
    answer("DELETE", path,
           (R"({"deleted":true,"attachment_id":")" + kUploadAttachment + "\"}").toUtf8());
    test::await(gateway->chatMessages().deleteChatAttachment(QStringLiteral("bot"),
                                                             kUploadAttachment.toUpper()));
    EXPECT_EQ(onlyRequest().method, "DELETE");

    // Each reply misses the confirmation in one point: deleted as text, deleted as a number, the
    // id in upper case, and no id at all. Only the JSON value true counts, and the id must match
    // exactly; it is not lowered here as it is in an upload reply.
    const QByteArray bad[] = {
        (R"({"deleted":"true","attachment_id":")" + kUploadAttachment + "\"}").toUtf8(),
        (R"({"deleted":1,"attachment_id":")" + kUploadAttachment + "\"}").toUtf8(),
        (R"({"deleted":true,"attachment_id":")" + kUploadAttachment.toUpper() + "\"}").toUtf8(),
        R"({"deleted":true})",
    };
    for (const QByteArray &reply : bad) {
        server.clearReplies();
        answer("DELETE", path, reply);
        const auto failure = failureOf(
            gateway->chatMessages().deleteChatAttachment(QStringLiteral("bot"), kUploadAttachment));
        ASSERT_TRUE(failure) << reply.toStdString();
        EXPECT_EQ(failure->message(),
                  QStringLiteral("The Orvo server returned an invalid file deletion result."));
    }
}

} // namespace
} // namespace orvo
