/*
 * Checks the runners through which the home's features send a request: each gets a gateway, passes
 * it to the caller's operation and hands back the answer only while the session that asked is
 * current. The tests pass small coroutines as operations and turn a refusal into its message with
 * `failureOf`. Sessions are ended in two ways: `updateInputs` brings in another user, and
 * `closeAll` on the registry signs out. The moment of the change, before the call, during the
 * request or after a runner was handed out, decides which refusal is expected.
 */
#include "../home_server_fixture.h"

#include "services/calendar/account_calendar_controller.h"
#include "support/computers_only_gateway.h"
#include "ui/home/home_chat_panel_inputs.h"
#include "ui/home/runners/home_request_runners.h"

namespace orvo::test {
namespace {

using home_runners::GatewayFeature;

// The refusal for a caller whose session is over; a runner called when already signed out answers
// with a longer sentence that asks to sign in again.
const QString kEnded = QStringLiteral("Your Orvo session has ended.");

QCoro::Task<QList<RemoteComputer>> listOn(ControlPlaneGateway &gateway)
{
    return gateway.computers().listComputers();
}

// A request of a path that none of the home's own background work asks, so a 401 there is the
// runner's alone.
QCoro::Task<BotWorkspace> probeOn(ControlPlaneGateway &gateway)
{
    return gateway.computers().getWorkspace(QStringLiteral("runner-probe"));
}

QCoro::Task<QList<RemoteComputer>> failingOn(ControlPlaneGateway &)
{
    throw ControlPlaneException(QStringLiteral("The operation failed."));
    // Never reached, but co_return makes this a coroutine: the exception is kept in the task and
    // comes out where it is awaited, as a failing request's would, not at the call.
    co_return {};
}

// Success gives an empty string, so an operation that unexpectedly succeeds fails a comparison
// with a sentence. Exceptions of other types are not caught.
template <typename T> QString failureOf(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (const ControlPlaneException &error) {
        return error.message();
    }
    return {};
}

class HomeRequestRunners : public HomeServerTest {
protected:
    void startQuiet()
    {
        startHome();
        // The heartbeat would go on asking the server by itself; without it, and with the
        // start-up's requests cleared, the counts belong to the test.
        home->heartbeat.homeHeartbeat->cancel();
        server.clearRequests();
    }

    OrvoHomeInputs otherUser()
    {
        OrvoHomeInputs next = serverInputs();
        next.username = QStringLiteral("grace");
        next.accessToken = QStringLiteral("token-2");
        return next;
    }

    // Answers the listing only after the session has moved on to `next`.
    void replaceSessionDuringListing(std::function<OrvoHomeInputs()> next)
    {
        // An empty optional leaves a request to the other replies, so just the first listing is
        // answered here.
        server.setHandler([this,
                           next](const RecordedRequest &request) -> std::optional<ScriptedReply> {
            if (request.path != "/v1/computers" || replaced)
                return std::nullopt;
            // Set before the inputs change, because the new session may list computers too, and
            // that listing must not replace the session again.
            replaced = true;
            home->updateInputs(next());
            return ScriptedReply::json(200,
                                       R"({"computers":[{"bot_id":"bot-a","state":"running"}]})");
        });
        server.answerUnscripted(ScriptedReply::json(200, R"({"computers":[]})"));
    }

    bool replaced = false;
};

TEST_F(HomeRequestRunners, AnAnswerAfterTheSessionChangedIsNeverHandedOver)
{
    struct Case {
        const char *name;
        home_runners::RunnerGuard guard;
    };
    // One case for each kind of guard: the first two are made stale by a new user, the last by
    // closing the registry while the inputs stay the same.
    const Case cases[] = {
        {"account settings, another user", home_runners::RunnerGuard::accountProfile},
        {"contacts, another user", home_runners::RunnerGuard::session},
        {"memory, signed out", home_runners::RunnerGuard::sessionActive},
    };
    for (const Case &c : cases) {
        startQuiet();
        replaced = false;
        if (c.guard == home_runners::RunnerGuard::sessionActive)
            replaceSessionDuringListing([this] {
                world.registry->closeAll();
                return serverInputs();
            });
        else
            replaceSessionDuringListing([this] { return otherUser(); });
        EXPECT_EQ(
            failureOf(home_runners::runOneShot<QList<RemoteComputer>>(home.get(), c.guard, listOn)),
            kEnded)
            << c.name;
        // Shows that the listing did reach the server, so the refusal came after a good answer and
        // not before the request.
        EXPECT_TRUE(replaced) << c.name;
        // The sign-out case closes the registry, so every round leaves a new one behind, together
        // with the replies the next start needs.
        world.registry = std::make_shared<SessionRequestRegistry>();
        server.clearReplies();
        answerHomeStartUp(server, true);
    }
}

TEST_F(HomeRequestRunners, TheOneShotRunnersRefuseBeforeAnyRequest)
{
    startQuiet();
    // A stale guard: the user changed before the call.
    const SessionGuard before = home_runners::captureAccountProfileGuard(*home);
    // The guard was taken for the first user, so it turns false as soon as another user's inputs
    // arrive.
    home->updateInputs(otherUser());
    EXPECT_FALSE(before());
    // Signed out: the registry is closed.
    world.registry->closeAll();
    EXPECT_EQ(failureOf(home_runners::runAccountSettingsRequest<QList<RemoteComputer>>(home.get(),
                                                                                       listOn)),
              QStringLiteral("Your Orvo session has ended. Sign in again."));
    EXPECT_EQ(failureOf(home_runners::withMacCalendar<QList<RemoteComputer>>(home.get(), listOn)),
              QStringLiteral("Your Orvo session has ended. Sign in again."));
    // Both refusals came before anything was sent, not from an answer.
    EXPECT_TRUE(server.requestsTo("GET", "/v1/computers").isEmpty());
}

TEST_F(HomeRequestRunners, TheFeatureRunnersTellConnectFromSignInFromEnded)
{
    startQuiet();
    // Guard and settings are taken while the server is still configured; they stand for a page
    // that was built earlier and has kept them.
    const SessionGuard guard = home->captureSessionGuard();
    const ControlPlaneSettings settings = home->inputs().settings;

    // A page built for the session before: ended, not "connect".
    OrvoHomeInputs unconfigured = serverInputs();
    unconfigured.settings.baseUrl.clear();
    home->updateInputs(unconfigured);
    EXPECT_EQ(failureOf(home_runners::withFeatureGateway<QList<RemoteComputer>>(
                  home.get(), GatewayFeature::mail, settings, guard, listOn)),
              kEnded);
    // A current page without a server.
    EXPECT_EQ(
        failureOf(home_runners::withFeatureGateway<QList<RemoteComputer>>(
            home.get(), GatewayFeature::messaging, settings, home->captureSessionGuard(), listOn)),
        QStringLiteral("Connect to your Orvo server to use texting."));

    // The token reads blank while the home still counted one.
    OrvoHomeInputs blank = serverInputs();
    // Two spaces are not an empty string, yet they must count as no token.
    blank.accessToken = QStringLiteral("  ");
    home->updateInputs(blank);
    // Set by hand after the update, so the refusal has to come from the token's text and not from
    // this flag.
    home->session.hasAccessToken = true;
    EXPECT_EQ(failureOf(home_runners::withFeatureGateway<QList<RemoteComputer>>(
                  home.get(), GatewayFeature::voiceSession, settings, home->captureSessionGuard(),
                  listOn)),
              QStringLiteral("Sign in to Orvo before calling."));
    EXPECT_TRUE(server.requestsTo("GET", "/v1/computers").isEmpty());
}

TEST_F(HomeRequestRunners, A401EndsTheSessionOnceAndOnlyWhileTheCallerIsCurrent)
{
    startQuiet();
    server.reply("GET", "/v1/computers/runner-probe/workspace",
                 ScriptedReply::json(401, R"({"error":{"code":"unauthorized"}})"));
    const QString refused = failureOf(home_runners::withFeatureGateway<BotWorkspace>(
        home.get(), GatewayFeature::mail, home->inputs().settings, home->captureSessionGuard(),
        probeOn));
    EXPECT_FALSE(refused.isEmpty());
    // The caller gets the failure of the request itself; the end of the session is reported
    // separately, through one call of the expiry callback.
    EXPECT_NE(refused, kEnded);
    EXPECT_EQ(world.sessionExpiredCalls, 1);

    // The same refusal arriving after the session was replaced ends nothing.
    server.clearReplies();
    server.setHandler([this](const RecordedRequest &request) -> std::optional<ScriptedReply> {
        if (request.path != "/v1/computers/runner-probe/workspace")
            return std::nullopt;
        // The user changes while the request is under way, so the guard taken at the call is stale
        // when the 401 arrives, and the count stays at 1.
        home->updateInputs(otherUser());
        return ScriptedReply::json(401, R"({"error":{"code":"unauthorized"}})");
    });
    server.answerUnscripted(ScriptedReply::json(200, R"({"computers":[]})"));
    failureOf(home_runners::withFeatureGateway<BotWorkspace>(home.get(), GatewayFeature::mail,
                                                             home->inputs().settings,
                                                             home->captureSessionGuard(), probeOn));
    EXPECT_EQ(world.sessionExpiredCalls, 1);
}

TEST_F(HomeRequestRunners, AFailingOperationStillClosesAndUntracksItsGateway)
{
    // Shared between the test, the factory and the gateways, so closes are counted across all
    // gateways the home opens.
    const auto closes = std::make_shared<int>(0);
    OrvoHomeEnvironment environment = serverEnvironment();
    environment.gatewayFactory = [closes](const QString &, const ControlPlaneSettings &) {
        return std::make_unique<ComputersOnlyGateway>(closes);
    };
    home = std::make_unique<RecordingHomeState>(serverInputs(), std::move(environment));
    home->start();
    home->heartbeat.homeHeartbeat->cancel();
    // The start-up uses gateways as well; the counter is set back once the computers are loaded,
    // so it then counts only the two runners.
    ASSERT_TRUE(processEventsUntil([&] { return home->computers.computersLoaded; }));
    *closes = 0;
    EXPECT_EQ(failureOf(home_runners::withFeatureGateway<QList<RemoteComputer>>(
                  home.get(), GatewayFeature::messaging, home->inputs().settings,
                  home->captureSessionGuard(), failingOn)),
              QStringLiteral("The operation failed."));
    EXPECT_EQ(
        failureOf(home_runners::withAccountContacts<QList<RemoteComputer>>(home.get(), failingOn)),
        QStringLiteral("The operation failed."));
    EXPECT_EQ(*closes, 2);
    // Nothing is left in the registry to close again.
    world.registry->closeAll();
    // A gateway still tracked would be closed a second time here and push the count past 2.
    EXPECT_EQ(*closes, 2);
}

// The calendar controller as the home hands it its runner; it sends nothing of its own.
class RunnerKeepingCalendar final : public AccountCalendarController {
public:
    // The base gets false here and in `resetForAccount`, whatever the home passes, so an account
    // change does not alter that.
    explicit RunnerKeepingCalendar(SessionGuard guard)
        : AccountCalendarController(false, std::move(guard))
    {}
    void resetForAccount(bool, SessionGuard guard) override
    {
        AccountCalendarController::resetForAccount(false, std::move(guard));
    }
    // Returns a copy of the runner held now. After an account change it has to be asked for again
    // to get the new one.
    ControlPlaneRunner runner() const { return m_runner; }
};

// Each scripted listing holds one computer, so the sum equals the number of listings that went
// through. The counter must outlive the task.
QCoro::Task<> countListing(ControlPlaneGateway &gateway, int *listed)
{
    const QList<RemoteComputer> computers = co_await gateway.computers().listComputers();
    *listed += int(computers.size());
}

TEST_F(HomeRequestRunners, TheCalendarsAndTheChatDetailsGetRunnersOfTheCurrentSession)
{
    RunnerKeepingCalendar *calendar = nullptr;
    OrvoHomeEnvironment environment = serverEnvironment();
    // The home owns the controller; the raw pointer is kept to reach its runner later and is valid
    // only as long as the home keeps that controller.
    environment.controllers.calendar = [&calendar](bool, SessionGuard guard) {
        auto made = std::make_unique<RunnerKeepingCalendar>(std::move(guard));
        calendar = made.get();
        return made;
    };
    startHome(std::move(environment));
    home->heartbeat.homeHeartbeat->cancel();
    server.reply(
        "GET", "/v1/computers",
        ScriptedReply::json(200, R"({"computers":[{"bot_id":"bot-a","state":"running"}]})"));
    // The home's own watchers may list the computers too, and then ask for the running one's
    // workspace; this test counts only its own steps.
    server.answerUnscripted();
    int listed = 0;
    const auto step = [&listed](ControlPlaneGateway &gateway) {
        return countListing(gateway, &listed);
    };
    ASSERT_TRUE(calendar && calendar->runner());
    await(calendar->runner()(step));
    EXPECT_EQ(listed, 1);

    world.addBot(QStringLiteral("bot-a"));
    // The bot is added and selected before the panel inputs are built, so that the details
    // callbacks are there to be taken.
    home->selection.selectedBotId = QStringLiteral("bot-a");
    const ChatDetailsCallbacks details = buildChatPanelInputs(*home, 900).detailsCallbacks;
    ASSERT_TRUE(details.requestMemory && details.withMailGateway && details.withMessagingGateway);
    await(details.requestMemory(step));
    await(details.withMessagingGateway(step));
    // One listing by the calendar and one for each of the two details runners make 3.
    EXPECT_EQ(listed, 3);

    // After an account change the calendar has the new session's runner and the old details
    // runners refuse.
    home->updateInputs(otherUser());
    // These callbacks were taken under the first user. The refusal comes before the step adds
    // anything, so the calendar's next listing brings the count from 3 to 4.
    EXPECT_EQ(failureOf(details.withMailGateway(step)), kEnded);
    await(calendar->runner()(step));
    EXPECT_EQ(listed, 4);
    // The last listing carries the new user's token, which shows that the calendar's runner opened
    // its gateway for the new session.
    EXPECT_EQ(server.requestsTo("GET", "/v1/computers").back().header("authorization"),
              QByteArray("Bearer token-2"));
}

} // namespace
} // namespace orvo::test
