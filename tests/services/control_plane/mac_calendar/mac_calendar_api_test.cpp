/*
 * Drives the Mac calendar gateway against a scripted server and checks both directions: what is
 * sent, and how the reply is read. A test scripts a reply with answer, runs the call to its end
 * with test::await and then inspects the recorded request. Bodies are compared as exact text, so
 * key order and spacing are part of what is checked. Where a test inspects several requests, it
 * clears the recorded ones in between.
 */
#include "core/errors.h"
#include "core/json.h"
#include "services/control_plane/mac_calendar/mac_calendar.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::ScriptedReply;

class MacCalendarApiTest : public test::GatewayTest {
protected:
    MacCalendarGateway &mac() { return gateway->macCalendar(); }

    // Everything but the bridge version is fixed, so the tests that use this differ only in that
    // number and in the scripted reply.
    QCoro::Task<std::pair<MacCalendarStatus, QList<MacCalendarFailure>>> push(int bridgeVersion = 3)
    {
        return mac().macCalendarPush(QStringLiteral("dev-1"), Json::parse(R"([{"id":"c1"}])"),
                                     Json::parse(R"([{"id":"e1","_local":1}])"), bridgeVersion,
                                     Json::parse(R"({"s1":{"rrule":"FREQ=DAILY"}})"));
    }
};

TEST_F(MacCalendarApiTest, PushSendsTheBodyWithBridgeVersionFour)
{
    answer("PUT", "/v1/calendar/mac",
           R"({"status":{"connected":true,"pending":2,"calendar_ids":["c1"]},
               "failures":[{"title":"Lunch"},"skip",{"reason":"Locked"}]})");
    // The argument is 3, yet the body below carries bridge_version 4, so the caller's number isn't
    // passed on unchanged.
    const auto [status, failures] = test::await(push(3));
    EXPECT_TRUE(status.connected);
    EXPECT_EQ(status.pending, 2);
    // The bare string "skip" is dropped because it isn't an object. A missing reason gets the
    // general sentence, and a missing title stays empty.
    EXPECT_EQ(failures,
              (QList<MacCalendarFailure>{
                  {QStringLiteral("Lunch"), QStringLiteral("The change couldn't be applied.")},
                  {QString(), QStringLiteral("Locked")}}));
    const test::RecordedRequest sent = onlyRequest();
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_EQ(sent.body, R"({"device_id":"dev-1","calendars":[{"id":"c1"}],)"
                         R"("events":[{"id":"e1","_local":1}],)"
                         R"("series":{"s1":{"rrule":"FREQ=DAILY"}},"bridge_version":4})");
}

TEST_F(MacCalendarApiTest, PushRepliesReadLeniently)
{
    // With no status at all, and failures given as an object instead of a list, the push still
    // succeeds with a default status and no failures.
    answer("PUT", "/v1/calendar/mac", R"({"failures":{"title":"x"}})");
    const auto [status, failures] = test::await(push(4));
    EXPECT_EQ(status, MacCalendarStatus{});
    EXPECT_TRUE(failures.isEmpty());

    // The leniency has a limit: this wrongly typed reply reaches the caller as a JsonTypeError and
    // not as default values.
    answer("PUT", "/v1/calendar/mac", R"({"status":"ok","failures":[{"id":7}]})");
    EXPECT_THROW(test::await(push()), JsonTypeError);
}

TEST_F(MacCalendarApiTest, PendingOperations)
{
    // Two of the five entries survive. An empty id, a missing id and a bare number are skipped,
    // while an entry with nothing but an id is kept.
    answer("GET", "/v1/calendar/mac/ops",
           R"({"ops":[{"id":"op1","kind":"update","event_id":"e1"},{"id":""},{"kind":"x"},3,
                      {"id":"op2"}]})");
    const QList<MacCalendarOp> ops = test::await(mac().macCalendarOps(QStringLiteral("dev 1")));
    ASSERT_EQ(ops.size(), 2);
    EXPECT_EQ(ops[0].id, QStringLiteral("op1"));
    EXPECT_EQ(ops[0].eventId, QStringLiteral("e1"));
    EXPECT_EQ(ops[1].id, QStringLiteral("op2"));
    // The space in "dev 1" is sent as "+", the form encoding for query strings.
    EXPECT_EQ(onlyRequest().query, "device_id=dev+1");
    EXPECT_EQ(onlyRequest().body, QByteArray());

    answer("GET", "/v1/calendar/mac/ops", R"({"ops":null})");
    EXPECT_TRUE(test::await(mac().macCalendarOps(QStringLiteral("dev-1"))).isEmpty());
}

TEST_F(MacCalendarApiTest, FinishingAndRemoving)
{
    // The slash is percent-encoded so that "a/b" stays one path segment; left bare, it would
    // address a different path.
    answer("POST", "/v1/calendar/mac/ops/a%2Fb", "{}");
    test::await(mac().macCalendarFinishOp(QStringLiteral("a/b"), QStringLiteral("dev-1"),
                                          std::nullopt, std::nullopt, QStringLiteral("applied")));
    EXPECT_EQ(onlyRequest().path, "/v1/calendar/mac/ops/a%2Fb");
    // An absent event id or reason leaves its key out of the body and isn't sent as null.
    EXPECT_EQ(onlyRequest().body, R"({"device_id":"dev-1","status":"applied"})");

    server.clearRequests();
    test::await(mac().macCalendarFinishOp(QStringLiteral("a/b"), QStringLiteral("dev-1"),
                                          QStringLiteral("E-9"), QStringLiteral("No access"),
                                          QStringLiteral("failed")));
    EXPECT_EQ(onlyRequest().body,
              R"({"device_id":"dev-1","status":"failed","event_id":"E-9","reason":"No access"})");

    // Cleared so that the count below proves that none of the bad ids led to a request. An empty
    // id would leave the path without its last segment, and "." and ".." are dot segments, which
    // URL handling may resolve to another path.
    server.clearRequests();
    for (const QString &id : {QString(), QStringLiteral("."), QStringLiteral("..")})
        test::expectFixedFailure(
            test::failureOf(mac().macCalendarFinishOp(id, QStringLiteral("dev-1"), std::nullopt,
                                                      std::nullopt, QStringLiteral("applied"))),
            QStringLiteral("This calendar identifier is invalid."));
    EXPECT_EQ(server.requestCount(), 0);

    answer("DELETE", "/v1/calendar/mac", "{}");
    test::await(mac().macCalendarRemove());
    EXPECT_EQ(onlyRequest().method, "DELETE");
    // Fails only for a JSON content type; a delete without the header, or with another type,
    // passes.
    EXPECT_FALSE(onlyRequest().hasHeader("content-type") &&
                 onlyRequest().header("content-type") == "application/json");
    expectRefusals("DELETE", "/v1/calendar/mac",
                   {{"mac_app_update_required", 409,
                     QStringLiteral("Update Orvo on your Mac to change this event there.")}},
                   [&] { return mac().macCalendarRemove(); });
}

} // namespace
} // namespace orvo
