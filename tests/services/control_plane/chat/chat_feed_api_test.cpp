/*
 * Checks the request for a page of chat updates and how its reply or refusal reaches the caller. A
 * call first checks the teammate id and the cursor, then sends one GET, and the page or the error
 * body is turned into a result or an exception. A bad item is dropped from the page, but a fault
 * of the page itself rejects it. A server that has no feeds at all is told apart by an exception
 * of its own.
 */
#include "services/control_plane/chat/chat_feed.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::errorBody;
using test::failureOf;
using test::fallback;
using test::GatewayTest;
using test::kRunId;
using test::localFailure;
using test::parsed;

const QString kMessageId = QStringLiteral("run:0f8fad5b-d9cb-469f-a165-70867728950e:assistant");
using test::kInvalidUpdate;
using test::kNotFoundBot;
using test::kUnreachable;

using test::feedPage;

class ChatFeedApiTest : public GatewayTest {};

TEST_F(ChatFeedApiTest, FeedRequestAndPage)
{
    // The second item has a message id of the wrong form and is dropped, so one item is left. The
    // cursor below is still 12, although the dropped item has seq 13.
    answer("GET", "/v1/computers/bot/chat/feed",
           feedPage(R"([{"seq":12,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:assistant",
                         "reactions":[]},{"seq":13,"message_id":"bad","reactions":[]}])"));
    const ChatFeedPage page =
        test::await(gateway->chatFeed().getChatFeed(QStringLiteral("bot"), 0));
    ASSERT_EQ(page.items.size(), 1);
    EXPECT_EQ(page.items[0].messageId, kMessageId);
    EXPECT_EQ(page.nextAfterSeq, 12);
    EXPECT_TRUE(page.hasMore);
    const test::RecordedRequest request = onlyRequest();
    EXPECT_EQ(request.method, "GET");
    // The starting cursor 0 is sent explicitly, and the page size is set by the client.
    EXPECT_EQ(request.query, "after_seq=0&limit=200");
}

TEST_F(ChatFeedApiTest, FeedRefusesANegativeCursorBeforeAnyRequest)
{
    EXPECT_EQ(localFailure(
                  [&] { test::await(gateway->chatFeed().getChatFeed(QStringLiteral("bot"), -1)); }),
              QStringLiteral("The chat update cursor is invalid."));
    // The cursor is valid here, so the id that starts with a dot is the only fault.
    EXPECT_EQ(localFailure(
                  [&] { test::await(gateway->chatFeed().getChatFeed(QStringLiteral(".bot"), 0)); }),
              QStringLiteral("This teammate ID is invalid."));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ChatFeedApiTest, FeedUsesTheBaseAndRouteTables)
{
    // Known codes map to their own sentence. A code that the feed does not know, such as
    // something_else, falls back to the sentence for its HTTP status.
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
        [&] { return gateway->chatFeed().getChatFeed(QStringLiteral("bot"), 3); });
}

TEST_F(ChatFeedApiTest, FeedPageFaultsRejectTheWholePage)
{
    // The reply has no has_more. Without it the caller could not tell whether to ask for another
    // page, so no default is assumed.
    answer("GET", "/v1/computers/bot/chat/feed", R"({"items":[],"next_after_seq":0})");
    const auto failure = failureOf(gateway->chatFeed().getChatFeed(QStringLiteral("bot"), 0));
    // Stops the test when the call did not fail, since the next line reads the failure.
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), kInvalidUpdate);
}

// Which refusals of the feed call mean that the server has no chat feeds at all.
TEST_F(ChatFeedApiTest, FeedWithoutFeedsOnTheServerIsItsOwnFailure)
{
    struct FeedRefusal {
        int status;
        QByteArray body;
        bool noFeeds;
    };
    // A 404 means no feeds only when its body carries no error code: the second row has a message
    // but no code. A 404 with a code comes from a route that exists, for instance for an unknown
    // teammate. A 501 means no feeds with or without a body.
    const FeedRefusal refusals[] = {
        {404, "Not Found", true},
        {404, R"({"error":{"message":"no such route"}})", true},
        {501, errorBody("not_implemented"), true},
        {501, "", true},
        {404, errorBody("not_found"), false},
        {404, errorBody("something_else"), false},
        {500, "Internal Server Error", false},
        {503, errorBody("storage_unavailable"), false},
    };
    for (const FeedRefusal &refusal : refusals) {
        // The same route is scripted again in each round, so the previous refusal has to go first.
        server.clearReplies();
        answer("GET", "/v1/computers/bot/chat/feed", refusal.body, refusal.status);
        bool noFeeds = false;
        bool otherFailure = false;
        // Handlers are tried in order, so ChatFeedsUnavailable must come first to be told apart
        // even if it is also a ControlPlaneException.
        try {
            test::await(gateway->chatFeed().getChatFeed(QStringLiteral("bot"), 0));
        } catch (const ChatFeedsUnavailable &) {
            noFeeds = true;
        } catch (const ControlPlaneException &failure) {
            otherFailure = failure.statusCode() == refusal.status;
        }
        EXPECT_EQ(noFeeds, refusal.noFeeds) << refusal.status << " " << refusal.body.constData();
        // Exactly one flag must be set. If the call returned normally, both would be false and one
        // of the two checks would fail.
        EXPECT_EQ(otherFailure, !refusal.noFeeds)
            << refusal.status << " " << refusal.body.constData();
    }
}

} // namespace
} // namespace orvo
