/*
 * Checks that loading peer activity sends two requests side by side, one for messages and one for
 * handoffs, and joins the answers into one snapshot. Each list has its own cursor. Bad arguments
 * are refused before anything is sent, and a failure of either list, by status or by content,
 * fails the whole load.
 */
#include "services/control_plane/peer_activity/peer_activity.h"

#include "peer_activity_samples.h"
#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using namespace test::peer_samples;
using test::failureOf;
using test::GatewayTest;
using test::localFailure;

class PeerActivityApiTest : public GatewayTest {};

TEST_F(PeerActivityApiTest, AsksBothListsAtOnce)
{
    answer("GET", "/v1/computers/bot/peer-messages",
           QByteArray::fromStdString(page("messages", messages({8}), true, 8).dump()));
    answer("GET", "/v1/computers/bot/peer-handoffs",
           QByteArray::fromStdString(page("handoffs", Json::array({handoff(3)}), false).dump()));
    // The handoff cursor comes before the message cursor: 2 ends up in the handoffs query and 7 in
    // the messages query below. Swapping them would still compile.
    const PeerActivitySnapshot snapshot =
        test::await(gateway->peerActivity().loadPeerActivity(QStringLiteral("bot"), 2, 7));
    EXPECT_EQ(snapshot.messages.nextCursor, 8);
    EXPECT_EQ(snapshot.handoffs.records.size(), 1);

    // Requests are looked up by path because two requests in flight may arrive in either order.
    const auto messagesRequests = server.requestsTo("GET", "/v1/computers/bot/peer-messages");
    const auto handoffRequests = server.requestsTo("GET", "/v1/computers/bot/peer-handoffs");
    ASSERT_EQ(messagesRequests.size(), 1);
    ASSERT_EQ(handoffRequests.size(), 1);
    EXPECT_EQ(messagesRequests[0].query, "direction=all&after_seq=7&limit=50");
    EXPECT_EQ(handoffRequests[0].query, "after_seq=2&limit=50");
}

TEST_F(PeerActivityApiTest, TheSecondListIsAskedBeforeTheFirstAnswers)
{
    test::ScriptedReply silent;
    silent.neverAnswer = true;
    server.reply("GET", "/v1/computers/bot/peer-messages", silent);
    answer("GET", "/v1/computers/bot/peer-handoffs",
           QByteArray::fromStdString(page("handoffs", Json::array({handoff(3)}), false).dump()));
    // Not awaited here: the load has to stay pending while the server counts requests.
    auto loading = gateway->peerActivity().loadPeerActivity(QStringLiteral("bot"), 2, 7);
    // Asked one after the other, the handoffs would wait for messages that never come.
    EXPECT_TRUE(server.waitForRequests(2));
    // Qt repeats a request whose connection drops before an answer: the repeat is refused at
    // once instead of waiting for the request time-out.
    server.reply("GET", "/v1/computers/bot/peer-messages",
                 test::ScriptedReply::json(503, R"({"error":{"code":"unavailable"}})"));
    // Ends the request that would never be answered, so that the load can finish with a failure.
    server.closeConnections();
    EXPECT_TRUE(failureOf(std::move(loading)));
}

TEST_F(PeerActivityApiTest, RefusalsBeforeAnyRequest)
{
    const QString cursor = QStringLiteral("The peer activity cursor is invalid.");
    // Each cursor is tried with -1 while the other is 0. Zero itself is valid, as the loads in the
    // next test start from it.
    EXPECT_EQ(localFailure([&] {
                  test::await(
                      gateway->peerActivity().loadPeerActivity(QStringLiteral("bot"), -1, 0));
              }),
              cursor);
    EXPECT_EQ(localFailure([&] {
                  test::await(
                      gateway->peerActivity().loadPeerActivity(QStringLiteral("bot"), 0, -1));
              }),
              cursor);
    EXPECT_EQ(localFailure([&] {
                  test::await(gateway->peerActivity().loadPeerActivity(QStringLiteral(""), 0, 0));
              }),
              QStringLiteral("This teammate ID is invalid."));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(PeerActivityApiTest, OneFailureFailsTheWhole)
{
    answer("GET", "/v1/computers/bot/peer-messages",
           QByteArray::fromStdString(page("messages", messages({1}), false).dump()));
    answer("GET", "/v1/computers/bot/peer-handoffs", R"({"error":{"code":"not_found"}})", 404);
    const auto failure =
        failureOf(gateway->peerActivity().loadPeerActivity(QStringLiteral("bot"), 0, 0));
    // Stops before the dereference below if the load did not fail.
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statusCode(), 404);
    // Both were asked, even though one failed.
    EXPECT_EQ(server.requestCount(), 2);

    server.clearReplies();
    answer("GET", "/v1/computers/bot/peer-messages",
           QByteArray::fromStdString(page("messages", messages({1}), false).dump()));
    // Both answers now arrive with success, but the handoff has a depth of 9, which its reader
    // refuses. The valid messages are not returned on their own.
    answer("GET", "/v1/computers/bot/peer-handoffs",
           QByteArray::fromStdString(
               page("handoffs", Json::array({with(handoff(1), "depth", 9)}), false).dump()));
    const auto invalid =
        failureOf(gateway->peerActivity().loadPeerActivity(QStringLiteral("bot"), 0, 0));
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->message(), kInvalidHandoff);
}

} // namespace
} // namespace orvo
