/*
 * Lists a bot's recent activity through the gateway and checks the reply as a whole: its size, its
 * shape and whether each item belongs to the bot that was asked for. Two helpers build replies of
 * a chosen length. The test then moves from good replies to bad ones and ends with an id that is
 * refused before a request is made.
 */
#include "core/json.h"
#include "services/control_plane/bot_activity/bot_activity.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::ScriptedReply;

Json botActivityItem(int index, const char *botId = "bot-1")
{
    Json item = Json::parse(R"({"kind":"run","title":"Task","summary":"","status":"completed",
        "occurred_at":1700000000,"run_id":null,"schedule_id":null})");
    item["id"] = "a" + std::to_string(index);
    item["bot_id"] = botId;
    return item;
}

// Items are numbered from a0, and only the last one takes lastBot. With 3 items and "bot-2", a0
// and a1 belong to bot-1 and a2 does not. With a count of 0 the list stays empty.
QByteArray botActivityReply(int count, const char *lastBot = "bot-1")
{
    Json reply = {{"activity", Json::array()}};
    for (int index = 0; index < count; ++index)
        reply["activity"].push_back(botActivityItem(index, index == count - 1 ? lastBot : "bot-1"));
    return QByteArray::fromStdString(reply.dump());
}

class BotActivityApiTest : public test::GatewayTest {};

TEST_F(BotActivityApiTest, ListsTheLatestTen)
{
    answer("GET", "/v1/computers/bot-1/activity", botActivityReply(10));
    EXPECT_EQ(test::await(gateway->botActivity().listBotActivity(QStringLiteral("bot-1"))).size(),
              10);
    EXPECT_EQ(onlyRequest().query, "limit=10");
    answer("GET", "/v1/computers/bot-1/activity", botActivityReply(0));
    EXPECT_TRUE(
        test::await(gateway->botActivity().listBotActivity(QStringLiteral("bot-1"))).isEmpty());

    struct Case {
        QByteArray reply;
        QString sentence;
    };
    // Eleven items are more than the limit of 10 that was sent, and the list is refused, not cut
    // short. One item of another bot is enough to refuse the whole reply.
    const Case cases[] = {
        {botActivityReply(11),
         QStringLiteral("The Orvo server returned an invalid activity list.")},
        {R"({"activity":{}})",
         QStringLiteral("The Orvo server returned an invalid activity list.")},
        {botActivityReply(3, "bot-2"),
         QStringLiteral("The Orvo server returned activity for another teammate.")},
        {R"({"activity":[{"id":"x"}]})",
         QStringLiteral("The Orvo server returned invalid bot activity.")},
    };
    for (const Case &c : cases) {
        server.replyOnce("GET", "/v1/computers/bot-1/activity", ScriptedReply::json(200, c.reply));
        expectFixedFailure(
            failureOf(gateway->botActivity().listBotActivity(QStringLiteral("bot-1"))), c.sentence);
    }
    // Forgets the requests made so far, so the count of 0 below speaks only for the refused id.
    server.clearRequests();
    expectFixedFailure(failureOf(gateway->botActivity().listBotActivity(QStringLiteral(".bot"))),
                       QStringLiteral("This teammate ID is invalid."));
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
} // namespace orvo
