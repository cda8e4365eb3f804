/*
 * Checks how a monthly usage reply is read, how usage limits are sent, and which limits and
 * requests are refused before they reach the server. The record tests work on JSON alone. The
 * client tests pass a request function to AccountUsageClient that leads through the gateway to the
 * test server, so the bytes on the wire can be compared.
 */
#include "core/errors.h"
#include "core/json.h"
#include "services/control_plane/account_usage/account_usage.h"

#include "support/gateway_fixture.h"

#include <cmath>
#include <limits>

namespace orvo {
namespace {

// The numbers depend on each other: 100 input and 20 output tokens make 120, and 4 completed calls
// plus 1 with unknown tokens make 5. Four of the 5 calls have no known cost, which leaves one
// priced call and so requires a reported cost. Change one number and the others may have to
// follow.
Json usageSample()
{
    return test::parsed(R"({"scope":"bot_model_calls","period":"2024-12","monthly_tokens":null,
        "token_limit_reached":false,"cost_warning_reached":false,"calls":5,"completed_calls":4,
        "input_tokens":100,"output_tokens":20,"unknown_token_calls":1,"unknown_cost_calls":4,
        "estimated_calls":1,"reported_cost_usd":3,"tokens":120,"resets_at":1735689600,
        "recorded_since":null,"monthly_cost_warning_usd":null})");
}

// Returns the message of a FormatError, or none when the read succeeds. Other exception types are
// not caught here, so they can't pass for the expected refusal.
template <typename Read> std::optional<QString> usageFormatFailure(Read read)
{
    try {
        read();
    } catch (const FormatError &error) {
        return error.message();
    }
    return std::nullopt;
}

TEST(AccountUsageRecord, ReadsTheReply)
{
    const AccountUsage usage = AccountUsage::fromJson(usageSample());
    EXPECT_EQ(usage.period, QStringLiteral("2024-12"));
    // The reply counts in seconds and the record in milliseconds. 1,735,689,600 seconds is the
    // start of 2025 in UTC, the moment the period 2024-12 ends.
    EXPECT_EQ(usage.resetsAt, Instant::fromMillis(1'735'689'600'000, true));
    EXPECT_EQ(usage.recordedSince, std::nullopt);
    EXPECT_EQ(usage.calls, 5);
    EXPECT_EQ(usage.inputTokens, 100);
    EXPECT_EQ(usage.outputTokens, 20);
    EXPECT_EQ(usage.monthlyTokens, std::nullopt);
    EXPECT_EQ(usage.reportedCostUsd, 3.0);
}

TEST(AccountUsageRecord, RejectsABadReply)
{
    struct Case {
        const char *name;
        // A JSON object whose members overwrite those of the sample; a row can change two at once
        // to keep a related rule satisfied.
        const char *changes;
        bool valid;
    };
    // With 5 of 5 calls unpriced the cost must be null, and even 0.0 is refused; with one priced
    // call a cost must be there, and 0.0 is fine. The negative count row also sets tokens to 19,
    // which is -1 + 20, so the sum holds and only the sign is wrong. A count written as 5.0 is
    // refused although it equals 5.
    const Case cases[] = {
        {"month 00", R"({"period":"2024-00"})", false},
        {"month 13", R"({"period":"2024-13"})", false},
        {"two-digit year", R"({"period":"24-12"})", false},
        {"period with a line feed", R"({"period":"2024-12\n"})", false},
        {"other scope", R"({"scope":"all"})", false},
        {"limit 0", R"({"monthly_tokens":0})", false},
        {"limit 1", R"({"monthly_tokens":1})", true},
        {"tokens one too many", R"({"tokens":121})", false},
        {"calls that do not add up", R"({"calls":6,"unknown_cost_calls":4})", false},
        {"more unpriced calls than calls", R"({"unknown_cost_calls":6})", false},
        {"more estimates than completed calls", R"({"estimated_calls":5})", false},
        {"none priced with a cost of 0.0", R"({"unknown_cost_calls":5,"reported_cost_usd":0.0})",
         false},
        {"none priced without a cost", R"({"unknown_cost_calls":5,"reported_cost_usd":null})",
         true},
        {"one priced without a cost", R"({"reported_cost_usd":null})", false},
        {"one priced at 0.0", R"({"reported_cost_usd":0.0})", true},
        {"negative cost", R"({"reported_cost_usd":-0.5})", false},
        {"cost as text", R"({"reported_cost_usd":"3"})", false},
        {"reset null", R"({"resets_at":null})", false},
        {"reset -1", R"({"resets_at":-1})", false},
        {"reset after the range", R"({"resets_at":100000000001})", false},
        {"recorded since a date", R"({"recorded_since":0})", true},
        {"negative count", R"({"input_tokens":-1,"tokens":19})", false},
        {"count as real", R"({"calls":5.0})", false},
        {"flag as text", R"({"token_limit_reached":"false"})", false},
        {"negative warning", R"({"monthly_cost_warning_usd":-1})", false},
    };
    for (const Case &c : cases) {
        Json reply = usageSample();
        const Json changes = test::parsed(c.changes);
        for (const auto &[key, value] : changes.items())
            reply[key] = value;
        const auto failure = usageFormatFailure([&] { AccountUsage::fromJson(reply); });
        EXPECT_EQ(failure, c.valid ? std::nullopt
                                   : std::optional<QString>(
                                         QStringLiteral("The server returned invalid usage data.")))
            << c.name;
    }
}

class AccountUsageClientTest : public test::GatewayTest {
protected:
    // The client knows nothing of the gateway; it only calls this function. The query pairs are
    // left unnamed and dropped, because usageRequest is called without them.
    AccountUsageClient client{[this](QString method, QString path, std::optional<Json> body,
                                     std::optional<form::QueryPairs>) {
        return gateway->usage().usageRequest(std::move(method), std::move(path), std::move(body));
    }};
    QByteArray sample() const { return QByteArray::fromStdString(usageSample().dump()); }
};

TEST_F(AccountUsageClientTest, LoadAndSaveOnTheWire)
{
    // Each answer is set once and serves every matching request, so one PUT answer covers all
    // three saves below.
    answer("GET", "/v1/account/usage", sample());
    answer("PUT", "/v1/account/usage", sample());
    EXPECT_EQ(test::await(client.load()).calls, 5);
    struct Case {
        std::optional<double> warning;
        std::optional<std::int64_t> tokens;
        QByteArray body;
    };
    // A limit that is not set travels as null and is not left out. The bodies are compared byte
    // for byte, so the order of the keys and the ".0" of the large amount matter. The next test
    // goes just past these values and expects a refusal.
    const Case cases[] = {
        {std::nullopt, std::nullopt, R"({"monthly_tokens":null,"monthly_cost_warning_usd":null})"},
        {0.01, 1, R"({"monthly_tokens":1,"monthly_cost_warning_usd":0.01})"},
        {1'000'000.0, 1'000'000'000'000LL,
         R"({"monthly_tokens":1000000000000,"monthly_cost_warning_usd":1000000.0})"},
    };
    for (const Case &c : cases)
        test::await(client.save(c.warning, c.tokens));
    const QList<test::RecordedRequest> sent = server.requests();
    // One load and three saves make four requests. The load comes first, so case i is found at
    // index i + 1.
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].path, "/v1/account/usage");
    EXPECT_TRUE(sent[0].body.isEmpty());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i + 1].method, "PUT");
        EXPECT_EQ(sent[i + 1].path, "/v1/account/usage");
        EXPECT_EQ(sent[i + 1].body, cases[i].body);
    }
}

TEST_F(AccountUsageClientTest, RefusalsBeforeAnyRequest)
{
    struct Limits {
        std::optional<double> warning;
        std::optional<std::int64_t> tokens;
    };
    // Zero tokens and one token above 1,000,000,000,000 are refused, as are amounts just outside
    // the accepted ones. NaN needs its own row: it compares false with any bound, so a plain check
    // for too small or too large would let it through. JSON has no number for it or for infinity.
    const Limits bad[] = {
        {std::nullopt, 0},
        {std::nullopt, 1'000'000'000'001LL},
        {0.001, std::nullopt},
        {1'000'000.01, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::nan(""), std::nullopt},
    };
    for (const Limits &limits : bad) {
        EXPECT_EQ(
            usageFormatFailure([&] { test::await(client.save(limits.warning, limits.tokens)); }),
            QStringLiteral("Enter valid usage limits."));
    }
    struct Request {
        const char *method;
        const char *path;
    };
    // The method and the whole path are checked: a trailing slash, a longer path or another
    // account page is refused even with GET.
    const Request requests[] = {
        {"POST", "/v1/account/usage"},        {"DELETE", "/v1/account/usage"},
        {"GET", "/v1/account/usage/history"}, {"GET", "/v1/account/usage/"},
        {"GET", "/v1/account/security"},
    };
    for (const Request &r : requests) {
        test::expectFixedFailure(
            test::failureOf(gateway->usage().usageRequest(r.method, r.path, std::nullopt)),
            QStringLiteral("Invalid usage request."));
    }
    // Covers both tables above: neither a bad limit nor a bad request got as far as the server.
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
} // namespace orvo
