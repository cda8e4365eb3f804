/*
 * Tests the chat calls of the gateway against a scripted HTTP server: the feed, the state of runs,
 * reactions, forwarding and attachments. A test sets up a reply, awaits the call, then checks the
 * parsed result or the failure and, where it matters, the recorded request. Input refused on the
 * client's side is checked with localFailure and a request count of 0. expectRefusals sends one
 * call against a table of error codes and so pins down which sentences each route uses. The last
 * tests read the attachment record without the server.
 */
#include "services/control_plane/chat/chat_attachments.h"
#include "services/control_plane/chat/chat_feed.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::GatewayTest;
using test::kRunId;
using test::kRunIdUpper;
using test::localFailure;
using test::parsed;

const QString kMessageId = QStringLiteral("run:0f8fad5b-d9cb-469f-a165-70867728950e:assistant");
const QString kInvalidUpdate = QStringLiteral("The Orvo server returned an invalid chat update.");
const QString kNotFoundBot = QStringLiteral("Orvo couldn\u2019t find that bot.");
const QString kUnreachable =
    QStringLiteral("Orvo can\u2019t reach chat updates right now. Try again in a moment.");

// The general sentence for an error code that the route has no sentence for. In a refusal table it
// means that the code is deliberately expected to stay untranslated on that route.
QString fallback(int status)
{
    return QStringLiteral(
               "The Orvo server returned HTTP %1. Check the server settings and try again.")
        .arg(status);
}

QByteArray errorBody(const char *code)
{
    // No expected sentence contains "server text", so a table check fails if the client shows the
    // server's wording in place of its own.
    return QByteArray(R"({"error":{"code":")") + code + R"(","message":"server text"}})";
}

// The cursor and has_more stay the same whatever items are passed, so a test can tell that they
// come from the reply and are not worked out from the items.
QByteArray feedPage(const char *items = "[]")
{
    return QByteArray(R"({"items":)") + items + R"(,"next_after_seq":12,"has_more":true})";
}

struct Refusal {
    const char *code;
    int status;
    QString sentence;
};

class ChatGatewayTest : public GatewayTest {
protected:
    // Answers `path` with each refusal in turn and checks the sentence, status and code of the
    // failure that `call` ends with.
    template <typename Call>
    void expectRefusals(const QByteArray &method, const QByteArray &path,
                        std::initializer_list<Refusal> refusals, Call call)
    {
        for (const Refusal &refusal : refusals) {
            // Each round needs its own answer on the same path, so the reply of the round before
            // has to go first.
            server.clearReplies();
            answer(method, path, errorBody(refusal.code), refusal.status);
            // The call is passed as a function because every round must send a new request after
            // its reply has been set up.
            const auto failure = failureOf(call());
            // A failed ASSERT leaves only this helper: the remaining refusals are skipped, but the
            // calling test goes on.
            ASSERT_TRUE(failure) << refusal.code;
            EXPECT_EQ(failure->message(), refusal.sentence) << refusal.code;
            EXPECT_EQ(failure->statusCode(), refusal.status) << refusal.code;
            EXPECT_EQ(failure->code(), QString::fromLatin1(refusal.code)) << refusal.code;
        }
    }
};

// ---- feed

TEST_F(ChatGatewayTest, FeedRequestAndPage)
{
    answer("GET", "/v1/computers/bot/chat/feed",
           feedPage(R"([{"seq":12,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:assistant",
                         "reactions":[]},{"seq":13,"message_id":"bad","reactions":[]}])"));
    // The second item has an ID that does not read and is left out. The cursor is still the 12
    // from the reply.
    const ChatFeedPage page = test::await(gateway->getChatFeed(QStringLiteral("bot"), 0));
    ASSERT_EQ(page.items.size(), 1);
    EXPECT_EQ(page.items[0].messageId, kMessageId);
    EXPECT_EQ(page.nextAfterSeq, 12);
    EXPECT_TRUE(page.hasMore);
    const test::RecordedRequest request = onlyRequest();
    EXPECT_EQ(request.method, "GET");
    // The client adds the page size of 200 itself. The cursor 0 is valid and is sent, not left
    // out.
    EXPECT_EQ(request.query, "after_seq=0&limit=200");
}

TEST_F(ChatGatewayTest, FeedRefusesANegativeCursorBeforeAnyRequest)
{
    // The cursor -1 is the first value below the valid range, since 0 is accepted in the test
    // above. The second call has a valid cursor, so its failure comes from the bot ID alone.
    EXPECT_EQ(localFailure([&] { test::await(gateway->getChatFeed(QStringLiteral("bot"), -1)); }),
              QStringLiteral("The chat update cursor is invalid."));
    EXPECT_EQ(localFailure([&] { test::await(gateway->getChatFeed(QStringLiteral(".bot"), 0)); }),
              QStringLiteral("This teammate ID is invalid."));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ChatGatewayTest, FeedUsesTheBaseAndRouteTables)
{
    // The error code picks the sentence, two codes can share one, and an unknown code falls back
    // to the general sentence with its HTTP status. The cursor 3 is valid, so the call does reach
    // the server.
    expectRefusals(
        "GET", "/v1/computers/bot/chat/feed",
        {
            {"not_found", 404, kNotFoundBot},
            {"storage_unavailable", 503, kUnreachable},
            {"agent_unavailable", 503, kUnreachable},
            {"invalid_cursor", 400, QStringLiteral("The chat update cursor is invalid.")},
            {"nonce_reused", 409, fallback(409)}, // the forward table is not used here
            {"something_else", 500, fallback(500)},
        },
        [&] { return gateway->getChatFeed(QStringLiteral("bot"), 3); });
}

TEST_F(ChatGatewayTest, FeedPageFaultsRejectTheWholePage)
{
    // Only has_more is missing. The empty items list would read, but the call fails and does not
    // hand out half a page.
    answer("GET", "/v1/computers/bot/chat/feed", R"({"items":[],"next_after_seq":0})");
    const auto failure = failureOf(gateway->getChatFeed(QStringLiteral("bot"), 0));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), kInvalidUpdate);
}

// ---- chat state of runs

TEST_F(ChatGatewayTest, ChatStateSendsTheRunIdsLowerCasedAndJoined)
{
    answer("GET", "/v1/computers/bot/chat/state", feedPage());
    QStringList ids;
    QByteArray expected;
    // A call takes at most 25 IDs, and the next test shows 26 being refused. The number is padded
    // with zeros to 12 digits, so i = 7 ends in 000000000007. The upper-case A in the first group
    // is what makes the lower-casing visible.
    for (int i = 0; i < 25; ++i) {
        const QString id =
            QStringLiteral("0000000A-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        ids.append(id);
        // The comma between two IDs is expected in its percent-encoded form, and none stands
        // before the first ID.
        expected += (i ? "%2C" : "") + id.toLower().toUtf8();
    }
    test::await(gateway->getChatHistoryState(QStringLiteral("bot"), ids));
    EXPECT_EQ(onlyRequest().query, "run_ids=" + expected);

    // onlyRequest expects a single recorded request, so the first one is cleared. An empty list is
    // not refused: the request goes out with an empty run_ids.
    server.clearRequests();
    test::await(gateway->getChatHistoryState(QStringLiteral("bot"), {}));
    EXPECT_EQ(onlyRequest().query, "run_ids=");
}

TEST_F(ChatGatewayTest, ChatStateRefusalsBeforeAnyRequest)
{
    // The list repeats one valid ID 26 times, so the limit counts entries and not distinct runs.
    EXPECT_EQ(localFailure([&] {
                  test::await(
                      gateway->getChatHistoryState(QStringLiteral("bot"), QStringList(26, kRunId)));
              }),
              QStringLiteral("Too many exchanges."));
    // One bad ID refuses the whole call, even though the ID before it is valid.
    EXPECT_EQ(localFailure([&] {
                  test::await(gateway->getChatHistoryState(QStringLiteral("bot"),
                                                           {kRunId, QStringLiteral("x")}));
              }),
              QStringLiteral("This run ID is invalid."));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ChatGatewayTest, ChatStateKeepsTheGeneralMapping)
{
    // These codes have sentences of their own on the feed route. Here the same codes must give the
    // general one, so the tables of the feed must not be applied to this route.
    expectRefusals("GET", "/v1/computers/bot/chat/state",
                   {
                       {"not_found", 404, fallback(404)},
                       {"invalid_cursor", 400, fallback(400)},
                   },
                   [&] { return gateway->getChatHistoryState(QStringLiteral("bot"), {kRunId}); });
}

// ---- reactions

TEST_F(ChatGatewayTest, ReactionBodiesAndTheNoChangeItem)
{
    answer("PUT", "/v1/computers/bot/chat/reactions",
           R"({"item":{"seq":0,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:assistant",
                       "reactions":[{"reactor":"owner","emoji":"👍"}]}})");
    const ChatFeedItem item = test::await(
        gateway->setChatReaction(QStringLiteral("bot"), kMessageId, QStringLiteral("👍")));
    // The item reader refuses seq 0 by default, so this reply reads only because the reaction call
    // allows it.
    EXPECT_EQ(item.seq, 0);
    EXPECT_EQ(item.reactions.size(), 1);
    EXPECT_EQ(onlyRequest().body, QByteArray(R"({"message_id":")") + kMessageId.toUtf8() +
                                      "\",\"emoji\":\"\xF0\x9F\x91\x8D\"}");

    server.clearRequests();
    // Without an emoji the key is still sent, with an explicit null. Only the requests were
    // cleared, so the scripted reply answers this call too.
    test::await(gateway->setChatReaction(QStringLiteral("bot"), kMessageId, std::nullopt));
    EXPECT_EQ(onlyRequest().body,
              QByteArray(R"({"message_id":")") + kMessageId.toUtf8() + "\",\"emoji\":null}");
}

TEST_F(ChatGatewayTest, ReactionRefusesMessagesTheServerCannotAddress)
{
    // The IDs fail for different reasons: the first ends in "status", the second has its UUID in
    // upper case and the third does not have the form of a run message at all.
    for (const QString &id : {QStringLiteral("run:0f8fad5b-d9cb-469f-a165-70867728950e:status"),
                              QStringLiteral("run:") + kRunIdUpper + QStringLiteral(":user"),
                              QStringLiteral("local-1")}) {
        EXPECT_EQ(localFailure([&] {
                      test::await(
                          gateway->setChatReaction(QStringLiteral("bot"), id, QStringLiteral("x")));
                  }),
                  QStringLiteral("This message can\u2019t be reacted to."))
            << id.toStdString();
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ChatGatewayTest, ReactionReplyIsReadStrictly)
{
    answer(
        "PUT", "/v1/computers/bot/chat/reactions",
        R"({"item":{"seq":3,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:assistant"}})");
    // The reply lacks the reactions key. In a feed page such an item would be skipped, but here it
    // is the whole answer, so the call has to fail.
    const auto failure =
        failureOf(gateway->setChatReaction(QStringLiteral("bot"), kMessageId, std::nullopt));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), kInvalidUpdate);
}

TEST_F(ChatGatewayTest, ReactionRefusals)
{
    // Both message_not_found and not_found come with status 404 yet have different sentences, so
    // the choice must rest on the code and not on the status.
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
            return gateway->setChatReaction(QStringLiteral("bot"), kMessageId, QStringLiteral("x"));
        });
}

// ---- forwarding

QByteArray forwardReply(const char *target)
{
    // Only target_bot_id follows the argument. The bot_id inside the run stays "other", so a test
    // can make the named target alone disagree with the request.
    return QByteArray(R"({"target_bot_id":")") + target +
           R"(","run":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","bot_id":"other",)"
           R"("conversation_id":"c","status":"queued","created_at":1}})";
}

TEST_F(ChatGatewayTest, ForwardBodyInKeyOrder)
{
    answer("POST", "/v1/computers/bot/chat/forward", forwardReply("other"));
    const ChatForwardResult result = test::await(gateway->forwardChatMessage(
        QStringLiteral("bot"), kMessageId, QStringLiteral("other"), QStringLiteral("forward-1")));
    EXPECT_EQ(result.run.id, kRunId);
    // The body is compared as text, so the order of the keys is part of the check. The source bot
    // appears only in the path.
    EXPECT_EQ(onlyRequest().body, QByteArray(R"({"message_id":")") + kMessageId.toUtf8() +
                                      R"(","target_bot_id":"other","client_nonce":"forward-1"})");
}

TEST_F(ChatGatewayTest, ForwardRefusalsBeforeAnyRequest)
{
    struct Case {
        QString messageId;
        QString source;
        QString target;
        QString sentence;
    };
    // Each case has one bad argument, so the sentence shows which check refused it. The source ID
    // becomes part of the request path, where a slash would separate segments.
    const Case cases[] = {
        {QStringLiteral("run:x:user"), QStringLiteral("bot"), QStringLiteral("other"),
         QStringLiteral("This message can\u2019t be forwarded.")},
        {kMessageId, QStringLiteral("bot"), QStringLiteral("_other"),
         QStringLiteral("This teammate ID is invalid.")},
        {kMessageId, QStringLiteral("b/ot"), QStringLiteral("other"),
         QStringLiteral("This teammate ID is invalid.")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(localFailure([&] {
                      test::await(gateway->forwardChatMessage(c.source, c.messageId, c.target,
                                                              QStringLiteral("n")));
                  }),
                  c.sentence);
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ChatGatewayTest, ForwardReplyMustNameTheTarget)
{
    // "Other" differs from the requested "other" only in case, so the comparison has to be exact.
    answer("POST", "/v1/computers/bot/chat/forward", forwardReply("Other"));
    const auto failure = failureOf(gateway->forwardChatMessage(
        QStringLiteral("bot"), kMessageId, QStringLiteral("other"), QStringLiteral("n")));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), QStringLiteral("The Orvo server returned an invalid forward."));
}

TEST_F(ChatGatewayTest, ForwardRefusalsUseEveryChatTable)
{
    // Forwarding has its own sentence for nonce_reused, which the feed leaves to the general one,
    // and still uses the shared sentences for not_found and storage_unavailable. Three codes here
    // share status 409, so the status alone could not tell them apart.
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
            return gateway->forwardChatMessage(QStringLiteral("bot"), kMessageId,
                                               QStringLiteral("other"), QStringLiteral("n"));
        });
}

// ---- attachments

const QString kAttachment = QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
// A SHA-256 digest has 64 hex digits. They must be in lower case, as the record tests refuse 64
// upper-case ones.
const QString kSha = QString(64, u'a');

QByteArray attachmentReply(const char *botId = "bot")
{
    // The ID is sent in upper case on purpose: the upload test expects the lower-case kAttachment
    // back, which shows that the reader lowers it.
    return QStringLiteral(
               R"({"attachment":{"id":"%1","bot_id":"%2","filename":"a b.txt","size_bytes":3,)"
               R"("sha256":"%3","created_at":1700000000}})")
        .arg(kAttachment.toUpper(), QLatin1String(botId), kSha)
        .toUtf8();
}

TEST_F(ChatGatewayTest, UploadSendsTheNameAndBase64)
{
    answer("POST", "/v1/computers/bot/attachments", attachmentReply());
    const ChatAttachment attachment = test::await(
        gateway->uploadChatAttachment(QStringLiteral("bot"), QStringLiteral("a b.txt"), "abc"));
    EXPECT_EQ(attachment.id, kAttachment);
    EXPECT_EQ(attachment.filename, QStringLiteral("a b.txt"));
    // "YWJj" is the Base64 form of "abc": three bytes give four characters and need no padding.
    EXPECT_EQ(onlyRequest().body, R"({"filename":"a b.txt","content_base64":"YWJj"})");
}

TEST_F(ChatGatewayTest, UploadSizeLimits)
{
    const QString sentence = QStringLiteral("Attachments must be 10 MB or smaller.");
    // An empty file is refused with the same sentence as one that is too large.
    EXPECT_EQ(localFailure([&] {
                  test::await(gateway->uploadChatAttachment(QStringLiteral("bot"),
                                                            QStringLiteral("f"), {}));
              }),
              sentence);
    // The limit is 10 × 1024 × 1024 = 10,485,760 bytes, and this body is one byte over it.
    EXPECT_EQ(localFailure([&] {
                  test::await(gateway->uploadChatAttachment(
                      QStringLiteral("bot"), QStringLiteral("f"), QByteArray(10'485'761, 'x')));
              }),
              sentence);
    EXPECT_EQ(server.requestCount(), 0);

    answer("POST", "/v1/computers/bot/attachments", attachmentReply());
    // A body of exactly the limit passes. The count of 1 below is this request, as the two refused
    // calls sent none.
    test::await(gateway->uploadChatAttachment(QStringLiteral("bot"), QStringLiteral("f"),
                                              QByteArray(10'485'760, 'x')));
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(ChatGatewayTest, UploadReplyForAnotherBotIsRefused)
{
    // The attachment itself is well formed, and its owner "Bot" differs from "bot" only in case,
    // so the failure comes from an exact comparison of the owner.
    answer("POST", "/v1/computers/bot/attachments", attachmentReply("Bot"));
    const auto failure =
        failureOf(gateway->uploadChatAttachment(QStringLiteral("bot"), QStringLiteral("f"), "x"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(),
              QStringLiteral("The Orvo server returned an attachment for another teammate."));
}

TEST_F(ChatGatewayTest, UploadOfAFullStorageGivesTheServerSentence)
{
    // For storage_full the server's own sentence is shown, unlike the codes that are translated or
    // fall back. The spaces around it must be trimmed.
    answer("POST", "/v1/computers/bot/attachments",
           R"({"error":{"code":"storage_full","message":" Your storage is full. "}})", 507);
    const auto failure =
        failureOf(gateway->uploadChatAttachment(QStringLiteral("bot"), QStringLiteral("f"), "x"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), QStringLiteral("Your storage is full."));
    EXPECT_EQ(failure->code(), QStringLiteral("storage_full"));
}

TEST_F(ChatGatewayTest, DownloadLowerCasesTheIdAndCapsTheBody)
{
    // The reply is set up under the lower-case ID, while the first call passes it in upper case,
    // so the download succeeds only if the ID is lowered for the path.
    const QByteArray path = "/v1/computers/bot/attachments/" + kAttachment.toUtf8() + "/download";
    server.reply("GET", path, test::ScriptedReply{.status = 200, .body = "file bytes"});
    EXPECT_EQ(
        test::await(gateway->downloadChatAttachment(QStringLiteral("bot"), kAttachment.toUpper())),
        "file bytes");
    EXPECT_EQ(onlyRequest().header("accept"), "application/octet-stream");

    server.clearReplies();
    // The limit applies to downloads as well: a status of 200 does not help a body that is one
    // byte over it.
    server.reply("GET", path,
                 test::ScriptedReply{.status = 200, .body = QByteArray(10'485'761, 'x')});
    const auto tooLarge =
        failureOf(gateway->downloadChatAttachment(QStringLiteral("bot"), kAttachment));
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->message(),
              QStringLiteral("The attachment exceeds Orvo\u2019s 10 MB limit."));

    server.clearReplies();
    // An error status is still read as an error reply, although the call otherwise expects file
    // bytes. The code has no sentence on this route and gives the general one.
    answer("GET", path, errorBody("attachment_missing"), 404);
    const auto missing =
        failureOf(gateway->downloadChatAttachment(QStringLiteral("bot"), kAttachment));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message(), fallback(404));
    EXPECT_EQ(missing->statusCode(), 404);
}

TEST_F(ChatGatewayTest, AttachmentIdsAreCheckedBeforeAnyRequest)
{
    const QString sentence = QStringLiteral("This attachment ID is invalid.");
    // The ID becomes a path segment, and there two dots would mean the parent, so it must be
    // refused before a request is sent.
    EXPECT_EQ(localFailure([&] {
                  test::await(
                      gateway->downloadChatAttachment(QStringLiteral("bot"), QStringLiteral("..")));
              }),
              sentence);
    // The bot comes first for a download, the attachment first for a deletion.
    EXPECT_EQ(localFailure([&] {
                  test::await(
                      gateway->downloadChatAttachment(QStringLiteral("-"), QStringLiteral("x")));
              }),
              QStringLiteral("This teammate ID is invalid."));
    // Both IDs are bad here as well, so the sentence tells which check ran first.
    EXPECT_EQ(localFailure([&] {
                  test::await(
                      gateway->deleteChatAttachment(QStringLiteral("-"), QStringLiteral("x")));
              }),
              sentence);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ChatGatewayTest, DeleteNeedsTheConfirmation)
{
    const QByteArray path = "/v1/computers/bot/attachments/" + kAttachment.toUtf8();
    answer("DELETE", path, (R"({"deleted":true,"attachment_id":")" + kAttachment + "\"}").toUtf8());
    // The ID is passed in upper case but confirmed by the server in lower case, so it has to be
    // lowered before the two are compared.
    test::await(gateway->deleteChatAttachment(QStringLiteral("bot"), kAttachment.toUpper()));
    EXPECT_EQ(onlyRequest().method, "DELETE");

    // A successful status is not enough. The key deleted must be a JSON true, neither the text
    // "true" nor the number 1, and attachment_id must be there and match the lower-case ID
    // exactly, although the upper-case form names the same UUID.
    const QByteArray bad[] = {
        (R"({"deleted":"true","attachment_id":")" + kAttachment + "\"}").toUtf8(),
        (R"({"deleted":1,"attachment_id":")" + kAttachment + "\"}").toUtf8(),
        (R"({"deleted":true,"attachment_id":")" + kAttachment.toUpper() + "\"}").toUtf8(),
        R"({"deleted":true})",
    };
    for (const QByteArray &reply : bad) {
        server.clearReplies();
        answer("DELETE", path, reply);
        const auto failure =
            failureOf(gateway->deleteChatAttachment(QStringLiteral("bot"), kAttachment));
        ASSERT_TRUE(failure) << reply.toStdString();
        EXPECT_EQ(failure->message(),
                  QStringLiteral("The Orvo server returned an invalid file deletion result."));
    }
}

// ---- attachment record

TEST(ChatAttachmentRecord, ReadsEitherKeyAndRoundTrips)
{
    // The camelCase keys are the ones toJson writes, while the replies scripted above use
    // snake_case. A size of 0 is valid in the record even though an upload of an empty file is
    // refused.
    const ChatAttachment camel = ChatAttachment::fromJson(parsed(
        R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","botId":"bot","filename":"f","sizeBytes":0,
                   "sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","createdAt":"2024-01-02T03:04:05Z"})"));
    EXPECT_EQ(camel.botId, QStringLiteral("bot"));
    EXPECT_EQ(camel.sizeBytes, 0);
    EXPECT_EQ(ChatAttachment::fromJson(camel.toJson()), camel);
    // Pins the written form: camelCase keys in this order and a time with milliseconds, so
    // 03:04:05Z comes back as 03:04:05.000Z.
    EXPECT_EQ(
        json::dumpCompact(camel.toJson()),
        QByteArray(
            R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","botId":"bot","filename":"f","sizeBytes":0,)"
            R"("sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
            R"("createdAt":"2024-01-02T03:04:05.000Z"})"));

    // The snake_case key wins when both are there; a null one gives way.
    Json both = camel.toJson();
    both["bot_id"] = "snake";
    both["size_bytes"] = nullptr;
    // Here "snake" beats the botId "bot", and the null size_bytes falls through to the sizeBytes
    // of 0 without failing the record.
    const ChatAttachment mixed = ChatAttachment::fromJson(both);
    EXPECT_EQ(mixed.botId, QStringLiteral("snake"));
    EXPECT_EQ(mixed.sizeBytes, 0);
}

TEST(ChatAttachmentRecord, Rejections)
{
    // The size sits exactly on the 10,485,760 byte limit, so the one-byte-larger case below fails
    // for its size alone.
    const Json good =
        parsed(R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","bot_id":"bot","filename":"f",
        "size_bytes":10485760,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","created_at":1})");
    EXPECT_EQ(ChatAttachment::fromJson(good).sizeBytes, 10'485'760);
    // A filename of 255 characters is the longest accepted. The lambda changes a copy, so the
    // record stays as it was for the cases below.
    EXPECT_EQ(ChatAttachment::fromJson([&] {
                  Json value = good;
                  value["filename"] = QString(255, u'n').toStdString();
                  return value;
              }())
                  .filename.size(),
              255);

    struct Case {
        const char *key;
        Json value;
    };
    // Several values lie just outside what is accepted: one byte too many, 256 characters in place
    // of 255, an empty name and 63 hash digits in place of 64. The others have a wrong type or
    // form, such as a size that is not whole or a number as the bot ID.
    const Case cases[] = {
        {"size_bytes", 10485761},
        {"size_bytes", -1},
        {"size_bytes", 1.5},
        {"filename", QString(256, u'n').toStdString()},
        {"filename", ""},
        {"sha256", QString(64, u'A').toStdString()},
        {"sha256", QString(63, u'a').toStdString()},
        {"created_at", "not a date"},
        {"id", "attachment-1"},
        {"bot_id", 5},
    };
    for (const Case &c : cases) {
        // Every case starts from a new copy, so one bad key cannot hide behind that of an earlier
        // case.
        Json value = good;
        value[c.key] = c.value;
        EXPECT_EQ(localFailure([&] { ChatAttachment::fromJson(value); }),
                  QStringLiteral("The Orvo server returned an invalid chat attachment."))
            << c.key << " " << c.value.dump();
    }
    // A value that is not an object has its own sentence, worded slightly differently from the one
    // for a bad field, so it is checked apart from the table.
    EXPECT_EQ(localFailure([] { ChatAttachment::fromJson(Json::array()); }),
              QStringLiteral("The Orvo server returned invalid chat attachment."));
}

} // namespace
} // namespace orvo
