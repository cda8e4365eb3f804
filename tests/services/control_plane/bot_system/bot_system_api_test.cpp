/*
 * Reads and resets a bot's system through the gateway against scripted replies. Both calls check
 * the bot id before sending. They differ on a 404: reading yields none, while resetting fails with
 * a sentence of its own. Each reply is scripted for one use just before the call that takes it, so
 * the order of the steps matters.
 */
#include "core/json.h"
#include "services/control_plane/bot_system/bot_system.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::ScriptedReply;

using test::kInvalidBot;
class BotSystemApi : public test::GatewayTest {
protected:
    Json sentBody() const { return Json::parse(onlyRequest().body.toStdString()); }
};

TEST_F(BotSystemApi, InvalidBotIdsAreRefusedBeforeAnyRequest)
{
    // The leading hyphen makes the id invalid, and both calls must refuse it without contacting
    // the server.
    const QString id = QStringLiteral("-bot");
    expectFixedFailure(failureOf(gateway->botSystem().botSystem(id)), kInvalidBot);
    expectFixedFailure(failureOf(gateway->botSystem().resetBotSystem(id)), kInvalidBot);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(BotSystemApi, BotSystemReadsTheRecordOrNoneOn404)
{
    server.replyOnce("GET", "/v1/computers/bot-1/system",
                     ScriptedReply::json(
                         200, R"({"system":{"enabled":true,"packages":["git"],"used_bytes":10}})"));
    const auto system = test::await(gateway->botSystem().botSystem(QStringLiteral("bot-1")));
    ASSERT_TRUE(system.has_value());
    EXPECT_TRUE(system->enabled);
    EXPECT_EQ(system->packages, QStringList{QStringLiteral("git")});
    EXPECT_EQ(system->usedBytes, 10);

    // The same path now answers 404, which means that there is no system to show and is not an
    // error.
    server.replyOnce("GET", "/v1/computers/bot-1/system",
                     ScriptedReply::json(404, R"({"error":{"code":"not_found"}})"));
    EXPECT_EQ(test::await(gateway->botSystem().botSystem(QStringLiteral("bot-1"))), std::nullopt);

    // Once the status is 200 the system member must be an object. Null is a failure here and is
    // not read as the none that a 404 gives.
    for (const QByteArray &body :
         {QByteArray(R"({"system":null})"), QByteArray("{}"), QByteArray(R"({"system":[]})")}) {
        server.replyOnce("GET", "/v1/computers/bot-1/system", ScriptedReply::json(200, body));
        expectFixedFailure(failureOf(gateway->botSystem().botSystem(QStringLiteral("bot-1"))),
                           QStringLiteral("The Orvo server returned invalid system details."));
    }

    server.replyOnce("GET", "/v1/computers/bot-1/system",
                     ScriptedReply::json(503, R"({"error":{"code":"system_unavailable"}})"));
    // Unlike the 404, a 503 is a failure. It gets a sentence meant for the user and still carries
    // the status, so a caller can tell the cases apart.
    const auto unavailable = failureOf(gateway->botSystem().botSystem(QStringLiteral("bot-1")));
    EXPECT_EQ(unavailable->message(),
              QStringLiteral("The bot's system is unavailable right now. Try again in a moment."));
    EXPECT_EQ(unavailable->statusCode(), 503);
}

TEST_F(BotSystemApi, ResetBotSystem)
{
    server.replyOnce("POST", "/v1/computers/bot-1/system/reset",
                     ScriptedReply::json(200, R"({"reset_pending":true})"));
    test::await(gateway->botSystem().resetBotSystem(QStringLiteral("bot-1")));
    // Looked at before the later resets are sent, while this is the one request on record. The
    // reset has no body, and its content type is plain text, not JSON.
    const auto sent = onlyRequest();
    EXPECT_TRUE(sent.body.isEmpty());
    EXPECT_EQ(sent.header("content-type"), QByteArray("text/plain; charset=utf-8"));

    server.replyOnce("POST", "/v1/computers/bot-1/system/reset",
                     ScriptedReply::json(404, R"({"error":{"code":"not_found"}})"));
    // The message is replaced, but the status and the server's code stay on the error for callers
    // that depend on them.
    const auto missing = failureOf(gateway->botSystem().resetBotSystem(QStringLiteral("bot-1")));
    EXPECT_EQ(missing->message(), QStringLiteral("This Orvo server can't reset a bot's system."));
    EXPECT_EQ(missing->statusCode(), 404);
    EXPECT_EQ(missing->code(), QStringLiteral("not_found"));

    // A status of 200 is not enough: the reply must be JSON, and an empty body is not.
    server.replyOnce("POST", "/v1/computers/bot-1/system/reset", ScriptedReply::json(200, ""));
    expectFixedFailure(failureOf(gateway->botSystem().resetBotSystem(QStringLiteral("bot-1"))),
                       QStringLiteral("The Orvo server returned invalid JSON."));

    // Here the error reply has no code to go by, and the status must still reach the caller.
    server.replyOnce("POST", "/v1/computers/bot-1/system/reset", ScriptedReply::json(500, "{}"));
    EXPECT_EQ(failureOf(gateway->botSystem().resetBotSystem(QStringLiteral("bot-1")))->statusCode(),
              500);
}

} // namespace
} // namespace orvo
