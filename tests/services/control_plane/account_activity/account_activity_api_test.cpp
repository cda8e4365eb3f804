/*
 * Tests the account activity listing of the control plane gateway against a scripted server. One
 * test checks the exact query string and the page made from a good reply, one the arguments
 * refused before a request is sent, and one the replies refused after it. Each refusal is compared
 * with a fixed sentence, so a changed wording fails here too. The helpers build replies from one
 * valid item, so that a case differs from it just where it needs to.
 */
#include "core/json.h"
#include "services/control_plane/account_activity/account_activity.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::ScriptedReply;

// The title has spaces around it so that a test can see it trimmed. The time is the largest one
// accepted; a rejected case below adds 1 to it.
Json accountActivityItem(const std::string &id, const char *botId = "bot-1")
{
    Json item = Json::parse(R"({"kind":"run","title":" Task ","summary":"","status":"pending",
        "occurred_at":8640000000000,"scheduled_for":null,"run_id":null,"schedule_id":null})");
    item["id"] = id;
    item["bot_id"] = botId;
    return item;
}

// A null next leaves next_cursor out of the reply. An empty string or a number is written as
// given, which the rejected cases need.
QByteArray accountActivityPage(std::initializer_list<Json> items, const Json &next = Json())
{
    // The explicit array makes a page without items say [] and not null.
    Json reply = {{"activity", Json::array()}};
    for (const Json &item : items)
        reply["activity"].push_back(item);
    if (!next.is_null())
        reply["next_cursor"] = next;
    return QByteArray::fromStdString(reply.dump());
}

class AccountActivityApiTest : public test::GatewayTest {
protected:
    QCoro::Task<AccountActivityPage> list(std::optional<QString> botId,
                                          std::optional<QString> cursor, int limit)
    {
        return gateway->accountActivity().listAccountActivity(std::move(botId), std::move(cursor),
                                                              limit);
    }
};

TEST_F(AccountActivityApiTest, QueryOrderAndPage)
{
    answer("GET", "/v1/account/activity",
           accountActivityPage({accountActivityItem("a1"), accountActivityItem("a2")}, "c2"));
    // A cursor of 2048 characters is the longest accepted; 2049 is refused in the next test.
    const AccountActivityPage page =
        test::await(list(QStringLiteral("bot-1"), QString(2048, QLatin1Char('c')), 20));
    ASSERT_EQ(page.items.size(), 2);
    EXPECT_EQ(page.items[0].title, QStringLiteral("Task"));
    // The server sends seconds and the instant is built from milliseconds, so 8640000000000
    // becomes 8640000000000000.
    EXPECT_EQ(page.items[0].occurredAt, Instant::fromMillis(8'640'000'000'000'000LL, true));
    EXPECT_EQ(page.nextCursor, QStringLiteral("c2"));
    // The parameters come in a fixed order: limit, bot_id, cursor. Those without a value are left
    // out, as the second request shows with limit=1 alone.
    EXPECT_EQ(onlyRequest().query, "limit=20&bot_id=bot-1&cursor=" + QByteArray(2048, 'c'));

    // Drops the first request, so the check on a single request below sees the second one.
    server.clearRequests();
    answer("GET", "/v1/account/activity", accountActivityPage({}));
    EXPECT_EQ(test::await(list(std::nullopt, std::nullopt, 1)), AccountActivityPage{});
    EXPECT_EQ(onlyRequest().query, "limit=1");
}

TEST_F(AccountActivityApiTest, RequestsRefusedLocally)
{
    const QString invalid = QStringLiteral("The account activity page request is invalid.");
    struct Case {
        std::optional<QString> botId;
        std::optional<QString> cursor;
        int limit;
        QString sentence;
    };
    // The limits 0 and 51 lie just outside the range. An empty cursor is refused although a
    // missing one is fine, and a NUL character inside a cursor is refused too. A bad teammate ID
    // has its own sentence.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0, invalid},
        {std::nullopt, std::nullopt, 51, invalid},
        {QStringLiteral("-bot"), std::nullopt, 10, QStringLiteral("This teammate ID is invalid.")},
        {std::nullopt, QString(), 10, invalid},
        {std::nullopt, QString(2049, QLatin1Char('c')), 10, invalid},
        {std::nullopt, QStringLiteral("a") + QChar(u'\0'), 10, invalid},
    };
    for (const Case &c : cases)
        expectFixedFailure(failureOf(list(c.botId, c.cursor, c.limit)), c.sentence);
    // The refusals happen before anything is sent, so the server has seen no request.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(AccountActivityApiTest, RepliesRejected)
{
    const QString invalidPage =
        QStringLiteral("The Orvo server returned an invalid account activity page.");
    const QString outside =
        QStringLiteral("The Orvo server returned activity outside this account filter.");
    Json beyond = accountActivityItem("a9");
    beyond["occurred_at"] = 8'640'000'000'001LL;
    struct Case {
        const char *name;
        std::optional<QString> botId;
        int limit;
        QByteArray reply;
        QString sentence;
    };
    // An id may appear once in a page, even if the second item names another bot and no filter is
    // set. With a filter, each item must belong to the requested bot. Both faults give the same
    // sentence, while a bad time is reported as invalid activity, not as an invalid page.
    const Case cases[] = {
        {"more than the limit", std::nullopt, 1,
         accountActivityPage({accountActivityItem("a1"), accountActivityItem("a2")}), invalidPage},
        {"empty next cursor", std::nullopt, 5, accountActivityPage({}, ""), invalidPage},
        {"numeric next cursor", std::nullopt, 5, accountActivityPage({}, 3), invalidPage},
        {"no list", std::nullopt, 5, "{}", invalidPage},
        {"another bot under a filter", QStringLiteral("bot-1"), 5,
         accountActivityPage({accountActivityItem("a1", "bot-2")}), outside},
        {"same id twice", std::nullopt, 5,
         accountActivityPage({accountActivityItem("a1"), accountActivityItem("a1", "bot-2")}),
         outside},
        {"same id twice under a filter", QStringLiteral("bot-1"), 5,
         accountActivityPage({accountActivityItem("a1"), accountActivityItem("a1")}), outside},
        {"time beyond the range", std::nullopt, 5, accountActivityPage({beyond}),
         QStringLiteral("The Orvo server returned invalid bot activity.")},
    };
    for (const Case &c : cases) {
        // Each row scripts a reply for its own single request, so replies do not carry over from
        // one row to the next.
        server.replyOnce("GET", "/v1/account/activity", ScriptedReply::json(200, c.reply));
        const auto failure = failureOf(list(c.botId, std::nullopt, c.limit));
        EXPECT_EQ(failure->message(), c.sentence) << c.name;
    }
}

} // namespace
} // namespace orvo
