/*
 * Runs single control-plane operations through a started home and checks what each outcome does to
 * the session. The fixture scripts the start-up answers on a fake server, points the home's
 * settings at it, starts the home, and lets a test wait until the start-up traffic is over before
 * it counts or scripts requests. A listing then goes through the home's per-call gateway, and a
 * failure is turned into its message and status for comparison. The session-expired counter and
 * the request registry in the world are shared between the test and the home, so a test can end
 * the session from outside.
 */
#include "home_fixture.h"

#include "core/json.h"
#include "services/control_plane/computers/computers.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "support/computers_only_gateway.h"
#include "support/fake_control_plane.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

using test::ComputersOnlyGateway;
using test::FakeControlPlane;
using test::HomeWorld;
using test::ScriptedReply;

const QString kSessionEnded = QStringLiteral("Your Orvo session has ended. Sign in again.");

class WithControlPlaneTest : public ::testing::Test {
protected:
    // The fake server's CA certificate goes along with its address so that the HTTPS gateway can
    // verify the connection to it.
    OrvoHomeInputs inputs(const QString &token = QStringLiteral("token-1"))
    {
        OrvoHomeInputs result = world.inputs(token);
        result.settings = ControlPlaneSettings{server.baseUrl(), QString::fromUtf8(server.caPem())};
        return result;
    }
    // Without a factory, the home builds the standard HTTPS gateway.
    std::unique_ptr<OrvoHomeState> makeHome(const QString &token = QStringLiteral("token-1"),
                                            ControlPlaneGatewayFactory factory = {})
    {
        OrvoHomeEnvironment environment = world.environment();
        environment.gatewayFactory = std::move(factory);
        // The reporter would send the device's own zone at start; these tests send their own.
        environment.controllers.timeZoneReporter = [](DeviceTimeZoneReporter::Config config) {
            // With no zone from the reader the reporter has nothing to send, so the exact number
            // of time-zone PUTs seen later comes from the test alone.
            config.reader = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
            return std::make_unique<DeviceTimeZoneReporter>(std::move(config));
        };
        auto home = std::make_unique<OrvoHomeState>(inputs(token), std::move(environment));
        home->start();
        return home;
    }
    // Runs a listing of the computers through the home's per-call gateway.
    static QCoro::Task<QList<RemoteComputer>> listComputers(OrvoHomeState *home)
    {
        // The lambda returns a task that may still be running, so the gateway it is given has to
        // last until that task ends, not just until the lambda returns.
        QCoro::Task<QList<RemoteComputer>> listing = home->withControlPlane<QList<RemoteComputer>>(
            [](ControlPlaneGateway &gateway) { return gateway.computers().listComputers(); });
        co_return co_await std::move(listing);
    }
    // A successful listing gives an empty string, so comparing with a non-empty message also
    // proves that the call failed. Other exception types pass through and fail the test. The
    // status is written only on a failure.
    static QString failureOf(QCoro::Task<QList<RemoteComputer>> task,
                             std::optional<int> *status = nullptr)
    {
        try {
            test::await(std::move(task));
        } catch (const ControlPlaneException &error) {
            if (status)
                *status = error.statusCode();
            return error.message();
        }
        return {};
    }

    // Two HTTPS calls, each on a connection of its own, under the sanitizers on a busy machine.
    static constexpr int kStartUpMillis = 30'000;

    // The computers are listed, the chat-state load that the listing starts is over and the
    // attention inbox's first load has arrived, so no request of the start-up is still on its way.
    static bool startedUp(const OrvoHomeState &home)
    {
        // An empty load key alone could also mean that no chat-state load has begun yet, so the
        // count has to be above zero as well.
        return home.computers.computersLoaded && home.session.chatStateLoadCount > 0 &&
               !home.session.chatStateLoadKey && home.controllers.attentionInbox->isLoaded() &&
               !home.controllers.attentionInbox->isRefreshing();
    }

    // The answers must be in place before a home exists, because its start already sends requests.
    // A test that needs another answer replaces that route.
    void SetUp() override { test::answerHomeStartUp(server, /*agentRuns=*/false); }

    // The world and the server belong to the fixture, so they outlive the homes, which are locals
    // of the test bodies.
    HomeWorld world;
    FakeControlPlane server;
};

TEST_F(WithControlPlaneTest, RunsTheOperationWithTheSessionToken)
{
    auto home = makeHome();
    ASSERT_TRUE(test::processEventsUntil([&] { return startedUp(*home); }, kStartUpMillis));
    // The start-up asks for the same path, so its requests are forgotten here; otherwise the count
    // of one below would include them.
    server.clearRequests();
    server.reply(
        "GET", "/v1/computers",
        ScriptedReply::json(200, R"({"computers":[{"bot_id":"bot-a","state":"running"}]})"));
    const QList<RemoteComputer> listed = test::await(listComputers(home.get()));
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().botId, QStringLiteral("bot-a"));
    // Only this listing is counted: the started home may still refresh something of its own.
    const auto listings = server.requestsTo("GET", "/v1/computers");
    ASSERT_EQ(listings.size(), 1);
    EXPECT_EQ(listings.first().header("authorization"), QByteArray("Bearer token-1"));
    EXPECT_EQ(world.sessionExpiredCalls, 0);
}

TEST_F(WithControlPlaneTest, TakesAnyGatewayAndClosesItAfterEachOperation)
{
    // The counter is shared by the test, the factory and the gateways, so it can still be read
    // after a gateway has been destroyed.
    const auto closes = std::make_shared<int>(0);
    auto home = makeHome(QStringLiteral("token-1"),
                         [closes](const QString &, const ControlPlaneSettings &) {
                             return std::make_unique<ComputersOnlyGateway>(closes);
                         });
    // The listing at start-up runs on a gateway of its own, closed when it ends.
    ASSERT_TRUE(test::processEventsUntil([&] { return *closes >= 1; }));
    // Start-up has already closed at least one gateway, so the check is on the difference: if one
    // was closed before, the count must be exactly 2 after this listing.
    const int closedBefore = *closes;
    const QList<RemoteComputer> listed = test::await(listComputers(home.get()));
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().botId, QStringLiteral("bot-stub"));
    EXPECT_EQ(*closes, closedBefore + 1);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(WithControlPlaneTest, FailsBeforeAnyRequestWithoutAnOpenSessionOrAToken)
{
    {
        // A token made only of blanks counts as no token, which gives the message about connecting
        // and not the one about an ended session.
        auto home = makeHome(QStringLiteral("  "));
        EXPECT_EQ(failureOf(listComputers(home.get())),
                  QStringLiteral("Connect an Orvo server before managing computers."));
    }
    // The second home needs an open registry of its own, set before makeHome takes its environment
    // from the world.
    world.registry = std::make_shared<SessionRequestRegistry>();
    auto home = makeHome();
    ASSERT_TRUE(test::processEventsUntil([&] { return startedUp(*home); }, kStartUpMillis));
    server.clearRequests();
    // Closing the registry only after start-up and clearing the requests means that a count of 0
    // shows the refused listing never reached the server.
    world.registry->closeAll();
    EXPECT_EQ(failureOf(listComputers(home.get())), kSessionEnded);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(WithControlPlaneTest, AnInvalidServerAddressFailsAsTheGatewaySays)
{
    OrvoHomeInputs bad = inputs();
    bad.settings.baseUrl = QStringLiteral("not a url");
    QString expected;
    // The expected text is taken from a gateway built with the same token and settings, so the
    // test follows the gateway's wording instead of repeating it.
    try {
        HttpControlPlaneGateway gateway(bad.accessToken, bad.settings);
    } catch (const ControlPlaneException &error) {
        expected = error.message();
    }
    // An empty expectation would equal what failureOf returns for a success, and the comparison at
    // the end would prove nothing.
    ASSERT_FALSE(expected.isEmpty());
    // makeHome takes its inputs from the fake server, so the home with the bad address is put
    // together by hand.
    OrvoHomeEnvironment environment = world.environment();
    environment.gatewayFactory = {};
    auto home = std::make_unique<OrvoHomeState>(bad, std::move(environment));
    home->start();
    EXPECT_EQ(failureOf(listComputers(home.get())), expected);
}

TEST_F(WithControlPlaneTest, OnlyA401EndsTheSession)
{
    struct Case {
        int status;
        int expiredCalls;
    };
    for (const Case c : {Case{401, 1}, Case{403, 0}, Case{500, 0}}) {
        // Cases share the world, so the counter starts again at zero: after the 401 has raised it
        // to 1, the 403 case must still find 0.
        world.sessionExpiredCalls = 0;
        world.registry = std::make_shared<SessionRequestRegistry>();
        auto home = makeHome();
        ASSERT_TRUE(test::processEventsUntil([&] { return startedUp(*home); }, kStartUpMillis));
        // This reply is used up by one request. Scripted before the start-up was over, it would go
        // to the start-up's own listing.
        server.replyOnce("GET", "/v1/computers",
                         ScriptedReply::json(c.status, R"({"error":"nope"})"));
        std::optional<int> status;
        const QString message = failureOf(listComputers(home.get()), &status);
        EXPECT_FALSE(message.isEmpty()) << c.status;
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(world.sessionExpiredCalls, c.expiredCalls) << c.status;
    }
}

TEST_F(WithControlPlaneTest, ASignOutAbortsTheRequestInFlight)
{
    auto home = makeHome();
    ASSERT_TRUE(test::processEventsUntil([&] { return startedUp(*home); }, kStartUpMillis));
    server.clearRequests();
    ScriptedReply silent;
    // The server holds the request open, so the listing is still waiting when the registry is
    // closed.
    silent.neverAnswer = true;
    server.replyOnce("GET", "/v1/computers", silent);
    std::optional<QString> failure;
    // The pointers are parameters and not captures: the lambda object is gone after this
    // statement, while the coroutine goes on and keeps copies of its parameters. The task starts
    // at once and needs no await.
    [](OrvoHomeState *home, std::optional<QString> *failure) -> QCoro::Task<> {
        try {
            QCoro::Task<QList<RemoteComputer>> listing = listComputers(home);
            co_await std::move(listing);
            *failure = QString();
        } catch (const ControlPlaneException &error) {
            *failure = error.message();
        }
    }(home.get(), &failure);
    // Closing the registry before the request arrives would only repeat the refusal of an already
    // ended session, not the abort of a running call.
    ASSERT_TRUE(server.waitForRequests(1));
    world.registry->closeAll();
    ASSERT_TRUE(test::processEventsUntil([&] { return failure.has_value(); }));
    EXPECT_FALSE(failure->isEmpty());
    EXPECT_EQ(world.sessionExpiredCalls, 0);
}

TEST_F(WithControlPlaneTest, ReportsTheDeviceTimeZone)
{
    auto home = makeHome();
    ASSERT_TRUE(test::processEventsUntil([&] { return startedUp(*home); }, kStartUpMillis));
    server.clearRequests();
    server.reply("PUT", "/v1/account/time-zone", ScriptedReply::json(200, "{}"));
    test::await(home->reportDeviceTimeZone(QStringLiteral("Europe/Berlin")));
    const auto requests = server.requestsTo("PUT", "/v1/account/time-zone");
    ASSERT_EQ(requests.size(), 1);
    // The body is compared as parsed JSON, so spacing does not matter.
    EXPECT_EQ(json::parse(requests.first().body),
              std::optional<Json>(Json{{"time_zone", "Europe/Berlin"}}));

    // The 401 takes the place of the standing 200 for one request; a report that fails this way
    // ends the session just as a listing does.
    server.replyOnce("PUT", "/v1/account/time-zone",
                     ScriptedReply::json(401, R"({"error":"unauthorized"})"));
    EXPECT_THROW(test::await(home->reportDeviceTimeZone(QStringLiteral("Europe/Berlin"))),
                 ControlPlaneException);
    EXPECT_EQ(world.sessionExpiredCalls, 1);
}

TEST_F(WithControlPlaneTest, AFailedComputerLoadIsMarkedForRetry)
{
    server.reply("GET", "/v1/computers", ScriptedReply::json(503, R"({"error":"unavailable"})"));
    auto home = makeHome();
    // startedUp cannot be used here, since it needs computersLoaded, which stays false after the
    // 503.
    ASSERT_TRUE(test::processEventsUntil([&] { return !home->computers.loadingComputers; },
                                         kStartUpMillis));
    EXPECT_TRUE(home->computers.computersLoadFailed);
    EXPECT_FALSE(home->computers.computersLoaded);

    server.reply(
        "GET", "/v1/computers",
        ScriptedReply::json(200, R"({"computers":[{"bot_id":"bot-a","state":"running"}]})"));
    // The chat-state load that follows the listing skips a bot whose workspace is missing.
    server.reply("GET", "/v1/computers/bot-a/workspace",
                 ScriptedReply::json(404, R"({"error":"not_found"})"));
    // Nothing else in the test asks for the computers again, so the retry has to come from the
    // home itself within these five heartbeats.
    for (int n = 1; n <= 5; ++n)
        world.clock.advance(OrvoHomeState::kHeartbeatMillis);
    ASSERT_TRUE(test::processEventsUntil([&] { return startedUp(*home); }, kStartUpMillis));
    EXPECT_FALSE(home->computers.computersLoadFailed);
    EXPECT_TRUE(home->computers.computers.contains(QStringLiteral("bot-a")));
}

} // namespace
} // namespace orvo
