/*
 * Checks which settings an HTTP gateway accepts at construction and how its request families are
 * reached afterwards. The construction tests pass a token, base URL and CA text through one
 * helper, which builds a probe gateway and hands back the refusal sentence or nothing, so a table
 * row can state either outcome. The last test uses the fixture's gateway and server: replies are
 * registered first, then calls go out through the abstract type, and the server's request count is
 * compared at the end.
 */
#include "services/control_plane/chat/chat_feed.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "services/control_plane/runs/agent_runs.h"
#include "services/control_plane/runs/run_history.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::failureOf;
using test::ProbeGateway;

const QString kCaSentence = QStringLiteral("The trusted CA must be a PEM-encoded certificate.");
const QString kUnreadableCa = QStringLiteral("Orvo could not read the trusted CA certificate.");
const QString kUrlSentence = QStringLiteral(
    "Enter an HTTPS Orvo server URL without a username, password, query, or fragment.");
const QString kTokenSentence = QStringLiteral("Sign in to Orvo before managing computers.");

QString caPem()
{
    return QString::fromUtf8(test::TestCertificates::shared().caPem);
}

// Gives the sentence that construction was refused with, or none when the gateway was built. The
// refusal comes from a local check before any reply exists, so both the status code and the error
// code must be empty. Other exception types are not caught here and make the running test fail.
std::optional<QString> constructionFailure(const QString &token, const QString &baseUrl,
                                           const QString &ca)
{
    try {
        ProbeGateway gateway(token, ControlPlaneSettings{baseUrl, ca});
    } catch (const ControlPlaneException &error) {
        EXPECT_EQ(error.statusCode(), std::nullopt);
        EXPECT_EQ(error.code(), std::nullopt);
        return error.message();
    }
    return std::nullopt;
}

TEST(GatewayConstruction, ChecksTheCaThenTheUrlThenTheToken)
{
    struct Case {
        const char *name;
        QString token;
        QString baseUrl;
        QString ca;
        std::optional<QString> failure;
    };
    const QString pem = caPem();
    // Rows with several faults pin the order of the checks. The first has a bad CA, an http URL
    // and an empty token, yet reports the CA; the fourth has a good CA and two faults left, and
    // reports the URL. A CA without its end line gets a different sentence from one whose marker
    // lines are complete around unreadable text.
    const Case cases[] = {
        {"bad CA and bad URL", QString(), QStringLiteral("http://x"),
         QStringLiteral("not a certificate"), kCaSentence},
        {"CA without end line", QStringLiteral("t"), QStringLiteral("https://x"),
         QStringLiteral("-----BEGIN CERTIFICATE-----\nAAAA"), kCaSentence},
        {"CA lines around garbage", QStringLiteral("t"), QStringLiteral("https://x"),
         QStringLiteral("-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----"),
         kUnreadableCa},
        {"good CA, bad URL, blank token", QStringLiteral(" "), QStringLiteral("http://x"), pem,
         kUrlSentence},
        {"good CA and URL, blank token", QStringLiteral(" \t "), QStringLiteral("https://x"), pem,
         kTokenSentence},
        {"CA surrounded by blanks", QStringLiteral("t"), QStringLiteral("https://x"),
         QStringLiteral("\n  ") + pem + QStringLiteral("  \n"), std::nullopt},
        {"blank CA adds nothing", QStringLiteral("t"), QStringLiteral("https://x"),
         QStringLiteral("   "), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(constructionFailure(c.token, c.baseUrl, c.ca), c.failure) << c.name;
}

TEST(GatewayConstruction, BaseUrlRules)
{
    struct Case {
        const char *url;
        bool accepted;
    };
    // Surrounding blanks, an upper-case scheme, a port, a path and an IPv6 host pass. A bare "?"
    // or "#" is refused although nothing follows it, so testing for a non-empty query or fragment
    // would not be enough.
    const Case cases[] = {
        {"https://orvo.example", true},
        {"  https://orvo.example/api/  ", true},
        {"HTTPS://orvo.example:8443/path", true},
        {"https://[::1]:8443", true},
        {"http://orvo.example", false},
        {"https://user:pw@orvo.example", false},
        {"https://user@orvo.example", false},
        {"https://orvo.example?", false},
        {"https://orvo.example/?a=1", false},
        {"https://orvo.example#", false},
        {"https://orvo.example/#top", false},
        {"https://", false},
        {"orvo.example", false},
        {"", false},
    };
    for (const Case &c : cases) {
        const auto failure =
            constructionFailure(QStringLiteral("token"), QString::fromUtf8(c.url), QString());
        EXPECT_EQ(failure, c.accepted ? std::nullopt : std::optional<QString>(kUrlSentence))
            << c.url;
    }
}

class HttpControlPlaneGatewayTest : public test::GatewayTest {};

// Callers hold the gateway as the abstract type; every family is reachable through it, built
// once and kept.
TEST_F(HttpControlPlaneGatewayTest, FamiliesAreReachableThroughTheAbstractGateway)
{
    answer("GET", "/v1/computers/bot/chat/state",
           R"({"items":[],"next_after_seq":0,"has_more":false})");
    answer("GET", "/v1/computers/bot/runs", R"({"runs":[]})");
    answer("GET", "/v1/computers/bot/chat/feed",
           R"({"items":[],"next_after_seq":0,"has_more":false})");
    ControlPlaneGateway &abstract = *gateway;
    RunHistoryGateway &history = abstract.runHistory();
    // Comparing addresses shows that a repeated call returns the same object, which is why the
    // reference taken above can still be used further down.
    EXPECT_EQ(&abstract.runHistory(), &history);
    EXPECT_EQ(&abstract.runs(), &abstract.runs());
    test::await(abstract.runHistory().getChatHistoryState(QStringLiteral("bot"), {}));
    test::await(history.getChatHistoryState(QStringLiteral("bot"), {}));
    test::await(history.getRunHistory(QStringLiteral("bot"), QStringLiteral("c"), std::nullopt));
    test::await(abstract.chatFeed().getChatFeed(QStringLiteral("bot"), 0));
    const auto failure = failureOf(abstract.runs().getRunEvents(QStringLiteral("x"), 0));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), QStringLiteral("This run ID is invalid."));
    // Two history states, one run history and one feed make four requests. The run ID "x" is
    // refused before anything is sent, otherwise the count would be five.
    EXPECT_EQ(server.requestCount(), 4);
}

} // namespace
} // namespace orvo
