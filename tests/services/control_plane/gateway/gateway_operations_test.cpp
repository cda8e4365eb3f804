/*
 * Runs HttpControlPlaneGateway against a scripted in-process server and checks both directions of
 * each call: the request that goes out and the value or failure that comes back. A typical test
 * scripts a reply for a method and path, awaits the coroutine the gateway returns, then inspects
 * the decoded record and the recorded request. Failures are compared with exact sentences, so
 * wording changes in the gateway show up here. The scripted replies and recorded requests live in
 * the fixture's server, so a test that makes several calls clears the recorded requests before it
 * reads one back with onlyRequest(). Argument checks are proved separately by expecting a request
 * count of zero.
 */
#include "core/clock.h"
#include "core/json.h"

#include "support/gateway_test_support.h"

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::ScriptedReply;

// The table in ProvisionChecksEffortThenProfileThenBot spells this sentence out again, so a
// wording change has to be made in both places.
const QString kInvalidBot = QStringLiteral("This teammate ID is invalid.");
// Expected for a malformed record whether it arrives alone or inside a list; a malformed list
// container has a sentence of its own.
const QString kInvalidComputer =
    QStringLiteral("The Orvo server returned an invalid computer record.");

// Serves as the success reply for get, delete, start, stop and provision alike. With a running
// state and desktop_ready true, desktopAvailable() is expected to hold for the decoded record.
const QByteArray kComputer =
    R"({"computer":{"bot_id":"bot-1","state":"running","actual_state":"running",
                                 "desired_state":"running","desktop_ready":true,"ip_address":"10.0.0.2"}})";
const QByteArray kWorkspace =
    R"({"workspace":{"bot_id":"bot-1","name":"Ada","description":"","instructions":"Be kind",
                                   "conversation_id":"conv-1","autonomy":"autonomous"}})";

class GatewayOperations : public test::GatewayWireTest {
protected:
    // Relies on there being one recorded request, so a loop has to call server.clearRequests()
    // before each gateway call whose body it reads this way.
    Json sentBody() const { return Json::parse(onlyRequest().body.toStdString()); }
};

// ---- computers and workspaces

TEST_F(GatewayOperations, ComputerCallsUseTheirMethodsPathsAndBodies)
{
    struct Case {
        const char *name;
        QByteArray method;
        QByteArray path;
        // Wrapping each call in one signature lets a single loop drive four different gateway
        // methods; the generic lambdas in the table take the gateway by reference and hand back
        // the unawaited task.
        std::function<QCoro::Task<RemoteComputer>(HttpControlPlaneGateway &)> call;
        QByteArray body;
    };
    // The body column holds the difference that is easy to lose: get and delete send no body at
    // all, while start and stop send an empty JSON object.
    const Case cases[] = {
        {"get", "GET", "/v1/computers/bot-1",
         [](auto &g) { return g.getComputer(QStringLiteral("bot-1")); }, ""},
        {"delete", "DELETE", "/v1/computers/bot-1",
         [](auto &g) { return g.deleteComputer(QStringLiteral("bot-1")); }, ""},
        {"start", "POST", "/v1/computers/bot-1/start",
         [](auto &g) { return g.start(QStringLiteral("bot-1")); }, "{}"},
        {"stop", "POST", "/v1/computers/bot-1/stop",
         [](auto &g) { return g.stop(QStringLiteral("bot-1")); }, "{}"},
    };
    auto gateway = makeGateway();
    for (const Case &c : cases) {
        // Drops the previous row's request, so that onlyRequest() below refers to this row.
        server.clearRequests();
        server.replyOnce(c.method, c.path, ScriptedReply::json(200, kComputer));
        const RemoteComputer computer = test::await(c.call(*gateway));
        EXPECT_EQ(computer.botId, QStringLiteral("bot-1")) << c.name;
        EXPECT_TRUE(computer.desktopAvailable()) << c.name;
        const auto sent = onlyRequest();
        EXPECT_EQ(sent.method, c.method) << c.name;
        EXPECT_EQ(sent.path, c.path) << c.name;
        EXPECT_EQ(sent.body, c.body) << c.name;
    }
}

// Three ways to miss a usable record: no computer key, an array where an object belongs, and an
// object that has a bot_id but no state. They share one sentence.
TEST_F(GatewayOperations, ComputerReplyWithoutAComputerObject)
{
    auto gateway = makeGateway();
    for (const QByteArray &body : {QByteArray("{}"), QByteArray(R"({"computer":[]})"),
                                   QByteArray(R"({"computer":{"bot_id":"b"}})")}) {
        server.replyOnce("GET", "/v1/computers/b", ScriptedReply::json(200, body));
        expectFixedFailure(failureOf(gateway->getComputer(QStringLiteral("b"))), kInvalidComputer);
    }
}

TEST_F(GatewayOperations, InvalidBotIdsAreRefusedBeforeAnyRequest)
{
    auto gateway = makeGateway();
    // Other tests use "b" and "bot-1" successfully, so letters and an inner hyphen are fine; it is
    // the hyphen in first position that gets this ID refused.
    const QString id = QStringLiteral("-bot");
    // The fields are token, generation, expiry, next sequence and the native-in-place flag. The
    // expiry is just a default Instant, yet the lease calls below must still complain about the
    // bot ID and not about the lease.
    DesktopControlLease lease{QString(40, QLatin1Char('t')), 1, Instant(), 1, false};
    expectFixedFailure(failureOf(gateway->getComputer(id)), kInvalidBot);
    expectFixedFailure(failureOf(gateway->deleteComputer(id)), kInvalidBot);
    expectFixedFailure(failureOf(gateway->start(id)), kInvalidBot);
    expectFixedFailure(failureOf(gateway->stop(id)), kInvalidBot);
    expectFixedFailure(failureOf(gateway->getWorkspace(id)), kInvalidBot);
    // The fields have to be valid here, because updateWorkspace checks them before the bot ID; a
    // bad field would produce the identity-fields sentence instead.
    expectFixedFailure(failureOf(gateway->updateWorkspace(id, Json::parse(R"({"name":"x"})"))),
                       kInvalidBot);
    // Default options keep the effort and profile checks quiet. Provision runs those first, so a
    // bad option would hide the bot ID failure.
    expectFixedFailure(failureOf(gateway->provision(id, {}, {}, 4096, {})), kInvalidBot);
    expectFixedFailure(failureOf(gateway->createDesktopSession(id)), kInvalidBot);
    expectFixedFailure(failureOf(gateway->acquireDesktopControl(id)), kInvalidBot);
    expectFixedFailure(failureOf(gateway->renewDesktopControl(id, lease)), kInvalidBot);
    expectFixedFailure(failureOf(gateway->releaseDesktopControl(id, lease)), kInvalidBot);
    expectFixedFailure(failureOf(gateway->sendDesktopInput(id, lease, 1, Json::array())),
                       kInvalidBot);
    expectFixedFailure(failureOf(gateway->botSystem(id)), kInvalidBot);
    expectFixedFailure(failureOf(gateway->resetBotSystem(id)), kInvalidBot);
    // No reply was scripted and nothing was sent: the refusals come from the gateway itself, not
    // from a server answer.
    EXPECT_EQ(server.requestCount(), 0);
}

// Entries that are not objects are dropped, but an object that fails to decode sinks the whole
// call. Of the five entries in the first reply, 1, "x" and null are skipped, and a and b remain in
// their original order.
TEST_F(GatewayOperations, ListComputersSkipsNonObjectsAndRejectsABadRecord)
{
    auto gateway = makeGateway();
    server.replyOnce(
        "GET", "/v1/computers",
        ScriptedReply::json(200, R"({"computers":[1,{"bot_id":"a","state":"stopped"},"x",null,
                                                                {"bot_id":"b","state":"running"}]})"));
    const auto computers = test::await(gateway->listComputers());
    // Must stop the test on a mismatch, since the next lines index into the list.
    ASSERT_EQ(computers.size(), 2);
    EXPECT_EQ(computers[0].botId, QStringLiteral("a"));
    EXPECT_EQ(computers[1].botId, QStringLiteral("b"));

    // Record b lacks a state, so the call fails even though a is valid; no partial list is
    // returned.
    server.replyOnce(
        "GET", "/v1/computers",
        ScriptedReply::json(200,
                            R"({"computers":[{"bot_id":"a","state":"stopped"},{"bot_id":"b"}]})"));
    expectFixedFailure(failureOf(gateway->listComputers()), kInvalidComputer);
    // A missing list and a list of the wrong type are reported as a bad list, not as a bad
    // computer record.
    for (const QByteArray &body : {QByteArray("{}"), QByteArray(R"({"computers":{}})")}) {
        server.replyOnce("GET", "/v1/computers", ScriptedReply::json(200, body));
        expectFixedFailure(failureOf(gateway->listComputers()),
                           QStringLiteral("The Orvo server returned an invalid computer list."));
    }
}

// The two Specified flags decide whether a key appears in the body, and the value decides what it
// holds. Flag set with no value gives null, flag set with a value gives that value, and a value
// without its flag is left out entirely.
TEST_F(GatewayOperations, ProvisionBodies)
{
    struct Case {
        const char *name;
        ProvisionOptions options;
        const char *expected;
    };
    // Written in upper case on purpose: the expected body carries the same ID in lower case, so
    // the gateway has to normalise it before sending.
    const QString profile = QStringLiteral("123E4567-E89B-12D3-A456-426614174000");
    // The call passes memory, name, description and instructions, while cpus 2 and disk_gb 20 come
    // from the gateway. The description " d " must keep its surrounding spaces.
    const Case cases[] = {
        {"nothing specified",
         {},
         R"({"bot_id":"bot-1","cpus":2,"memory_mb":4096,"disk_gb":20,"name":"Ada","description":" d ","instructions":"i"})"},
        {"profile specified as none",
         {.modelProfileSpecified = true},
         R"({"bot_id":"bot-1","cpus":2,"memory_mb":4096,"disk_gb":20,"name":"Ada","description":" d ","instructions":"i",
             "model_profile_id":null})"},
        {"both specified",
         {.modelProfileId = profile,
          .modelProfileSpecified = true,
          .reasoningEffort = QStringLiteral("xhigh"),
          .reasoningEffortSpecified = true},
         R"({"bot_id":"bot-1","cpus":2,"memory_mb":4096,"disk_gb":20,"name":"Ada","description":" d ","instructions":"i",
             "model_profile_id":"123e4567-e89b-12d3-a456-426614174000","reasoning_effort":"xhigh"})"},
        {"effort specified as none",
         {.reasoningEffortSpecified = true},
         R"({"bot_id":"bot-1","cpus":2,"memory_mb":4096,"disk_gb":20,"name":"Ada","description":" d ","instructions":"i",
             "reasoning_effort":null})"},
        {"values given but not specified",
         {.modelProfileId = profile, .reasoningEffort = QStringLiteral("low")},
         R"({"bot_id":"bot-1","cpus":2,"memory_mb":4096,"disk_gb":20,"name":"Ada","description":" d ","instructions":"i"})"},
    };
    auto gateway = makeGateway();
    // Scripted once outside the loop with reply(), not replyOnce(), because it has to answer all
    // five iterations.
    server.reply("POST", "/v1/computers/provision", ScriptedReply::json(200, kComputer));
    for (const Case &c : cases) {
        server.clearRequests();
        test::await(gateway->provision(QStringLiteral("bot-1"), QStringLiteral(" d "),
                                       QStringLiteral("i"), 4096, QStringLiteral("Ada"),
                                       c.options));
        EXPECT_EQ(sentBody(), Json::parse(c.expected)) << c.name;
        // The expected text is parsed and dumped again so that the line breaks inside the raw
        // literals do not count as differences.
        EXPECT_EQ(sentBody().dump(), Json::parse(c.expected).dump()) << c.name; // key order too
    }
}

TEST_F(GatewayOperations, ProvisionChecksEffortThenProfileThenBot)
{
    struct Case {
        ProvisionOptions options;
        QString botId;
        const char *sentence;
    };
    // Each of the first three rows removes the fault reported by the row before. Row one has a bad
    // effort, profile and bot and reports the effort; row two has a valid effort and reports the
    // profile; row three has no profile and reports the bot. The last row shows that effort names
    // are case-sensitive. No row sets a Specified flag, so values are checked even when they would
    // not be sent.
    const Case cases[] = {
        {{.modelProfileId = QStringLiteral("nope"), .reasoningEffort = QStringLiteral("extreme")},
         QStringLiteral("-bad"),
         "The reasoning effort is invalid."},
        {{.modelProfileId = QStringLiteral("nope"), .reasoningEffort = QStringLiteral("max")},
         QStringLiteral("-bad"),
         "This model profile ID is invalid."},
        {{.reasoningEffort = QStringLiteral("minimal")},
         QStringLiteral("-bad"),
         "This teammate ID is invalid."},
        {{.reasoningEffort = QStringLiteral("High")},
         QStringLiteral("bot"),
         "The reasoning effort is invalid."},
    };
    auto gateway = makeGateway();
    for (const Case &c : cases)
        expectFixedFailure(failureOf(gateway->provision(c.botId, {}, {}, 4096, {}, c.options)),
                           QString::fromUtf8(c.sentence));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(GatewayOperations, WorkspaceReadAndUpdate)
{
    auto gateway = makeGateway();
    server.reply("GET", "/v1/computers/bot-1/workspace", ScriptedReply::json(200, kWorkspace));
    const BotWorkspace workspace = test::await(gateway->getWorkspace(QStringLiteral("bot-1")));
    EXPECT_EQ(workspace.name, QStringLiteral("Ada"));
    EXPECT_EQ(workspace.conversationId, QStringLiteral("conv-1"));
    EXPECT_EQ(workspace.autonomy, QStringLiteral("autonomous"));

    // The GET above has already been recorded and would otherwise be in the way of the PATCH
    // checks.
    server.clearRequests();
    server.reply("PATCH", "/v1/computers/bot-1/workspace", ScriptedReply::json(200, kWorkspace));
    // An empty name is a legal update and must reach the server as given. The body holds just the
    // two supplied keys, so fields the caller left out are not sent.
    test::await(gateway->updateWorkspace(QStringLiteral("bot-1"),
                                         Json::parse(R"({"name":"","autonomy":"cautious"})")));
    EXPECT_EQ(onlyRequest().method, QByteArray("PATCH"));
    EXPECT_EQ(onlyRequest().body, QByteArray(R"({"name":"","autonomy":"cautious"})"));

    server.reply("GET", "/v1/computers/bot-2/workspace",
                 ScriptedReply::json(200, R"({"workspace":null})"));
    expectFixedFailure(failureOf(gateway->getWorkspace(QStringLiteral("bot-2"))),
                       QStringLiteral("The Orvo server returned invalid teammate settings."));
}

TEST_F(GatewayOperations, WorkspaceFieldsAreCheckedBeforeTheBotAndBeforeAnyRequest)
{
    // In order: nothing to update, an unknown key, an unknown key beside a valid one, an
    // unsupported autonomy value, a null autonomy, and an array in place of an object. The bot ID
    // used below is invalid as well, so getting the fields sentence proves which check runs first.
    const char *bad[] = {R"({})",
                         R"({"color":"red"})",
                         R"({"name":"x","nickname":"y"})",
                         R"({"autonomy":"wild"})",
                         R"({"autonomy":null})",
                         R"([])"};
    auto gateway = makeGateway();
    for (const char *fields : bad) {
        expectFixedFailure(
            failureOf(gateway->updateWorkspace(QStringLiteral("-bad"), Json::parse(fields))),
            QStringLiteral("Teammate identity fields are invalid."));
    }
    EXPECT_EQ(server.requestCount(), 0);
}

// ---- desktop sessions and control leases

const Instant kNow = Instant::fromMillis(1'700'000'000'000LL, true);
// The expiry is in seconds with a fraction and lies about 30 seconds after kNow. Decoding drops
// the fraction: 1700000030.7 becomes 1'700'000'030'000 milliseconds, which is the value
// heldLease() expects.
const QByteArray kControl =
    R"({"control":{"lease_token":"TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT","generation":4,
                                "expires_at":1700000030.7,"next_sequence":9,"native_in_place":true}})";

// Must stay equal, field by field, to what kControl decodes to, because the acquire test compares
// the two. The release and input tests also depend on its generation 4 and next sequence 9.
DesktopControlLease heldLease()
{
    return DesktopControlLease{QString(42, QLatin1Char('T')), 4,
                               Instant::fromMillis(1'700'000'030'000LL, true), 9, true};
}

TEST_F(GatewayOperations, DesktopSession)
{
    auto gateway = makeGateway();
    // The path deliberately names a different bot from the request. The ticket's botId has to come
    // from the argument, while the screen path is passed through as the server sent it.
    server.reply("POST", "/v1/computers/bot-1/desktop-session",
                 ScriptedReply::json(200, R"({"screen":{"transport":"webrtc","version":1,
                                              "path":"/v1/computers/other-bot/screen"}})"));
    const DesktopLaunchTicket ticket =
        test::await(gateway->createDesktopSession(QStringLiteral("bot-1")));
    EXPECT_EQ(ticket.botId, QStringLiteral("bot-1"));
    EXPECT_EQ(ticket.screen.path, QStringLiteral("/v1/computers/other-bot/screen"));
    EXPECT_EQ(onlyRequest().body, QByteArray("{}"));

    // Same shape as the accepted reply apart from the version: 1 is understood, 2 is refused.
    server.reply(
        "POST", "/v1/computers/bot-2/desktop-session",
        ScriptedReply::json(
            200,
            R"({"screen":{"transport":"webrtc","version":2,"path":"/v1/computers/b/screen"}})"));
    expectFixedFailure(failureOf(gateway->createDesktopSession(QStringLiteral("bot-2"))),
                       QStringLiteral("The Orvo server returned an invalid desktop session."));
}

TEST_F(GatewayOperations, AcquireAndRenewReadTheLease)
{
    // Declared before the gateway, which keeps using this clock through the pointer, so it is
    // destroyed after the gateway.
    ManualClock clock(kNow);
    auto gateway = makeGateway({.clock = &clock});
    server.reply("POST", "/v1/computers/bot-1/control", ScriptedReply::json(200, kControl));
    const DesktopControlLease lease =
        test::await(gateway->acquireDesktopControl(QStringLiteral("bot-1")));
    EXPECT_EQ(lease, heldLease());
    EXPECT_EQ(onlyRequest().body, QByteArray("{}"));

    server.clearRequests();
    server.reply("POST", "/v1/computers/bot-1/control/renew", ScriptedReply::json(200, kControl));
    // Renewal identifies the lease by token and generation alone; the expiry, next sequence and
    // native flag are not sent back.
    test::await(gateway->renewDesktopControl(QStringLiteral("bot-1"), lease));
    EXPECT_EQ(
        onlyRequest().body,
        QByteArray(
            R"({"lease_token":"TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT","generation":4})"));

    // Sets the clock to exactly the lease's expiry, so the boundary itself counts as expired. Had
    // the .7 fraction been kept when decoding, the lease would still have 700 milliseconds left
    // and this would not fail.
    clock.setNow(Instant::fromMillis(1'700'000'030'000LL, true));
    expectFixedFailure(
        failureOf(gateway->renewDesktopControl(QStringLiteral("bot-1"), lease)),
        QStringLiteral("The desktop control lease is already expired. Take control again."));
    // Takes the place of the kControl reply scripted earlier for the same method and path.
    server.reply("POST", "/v1/computers/bot-1/control",
                 ScriptedReply::json(200, R"({"control":null})"));
    expectFixedFailure(
        failureOf(gateway->acquireDesktopControl(QStringLiteral("bot-1"))),
        QStringLiteral("The Orvo server returned an invalid desktop control lease."));
}

TEST_F(GatewayOperations, ReleaseMustBeConfirmedForTheLeaseGeneration)
{
    struct Case {
        const char *reply;
        bool confirmed;
    };
    // Confirmation needs a boolean true and the lease's own generation, 4, both at the top level
    // of the reply. A missing or different generation, the string "true", or the same fields
    // nested under control leave the release unconfirmed.
    const Case cases[] = {
        {R"({"released":true,"generation":4})", true},
        {R"({"released":true})", false},
        {R"({"released":true,"generation":5})", false},
        {R"({"released":"true","generation":4})", false},
        {R"({"released":false,"generation":4})", false},
        {R"({"control":{"released":true,"generation":4}})", false},
    };
    auto gateway = makeGateway();
    for (const Case &c : cases) {
        server.clearRequests();
        server.replyOnce("POST", "/v1/computers/bot-1/control/release",
                         ScriptedReply::json(200, c.reply));
        // The call is made once and its task is kept, then moved into whichever branch consumes
        // it, since a QCoro task cannot be copied.
        auto task = gateway->releaseDesktopControl(QStringLiteral("bot-1"), heldLease());
        if (c.confirmed) {
            test::await(std::move(task));
        } else {
            expectFixedFailure(
                failureOf(std::move(task)),
                QStringLiteral("The Orvo server did not confirm desktop control release."));
        }
        // Checked for the unconfirmed rows too: the request is the same whatever the server
        // answers.
        EXPECT_EQ(
            onlyRequest().body,
            QByteArray(
                R"({"lease_token":"TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT","generation":4})"));
    }
}

TEST_F(GatewayOperations, InputReceiptMustEchoTheSequence)
{
    struct Case {
        const char *reply;
        bool valid;
    };
    // Sequence 9 is sent, so the one acceptable receipt is 9 followed by 10. Skipping to 11 or
    // echoing 8 fails, as do strings and the floating-point 9.0, because the numbers must be JSON
    // integers. The receipt also has to sit inside the input object.
    const Case cases[] = {
        {R"({"input":{"sequence":9,"next_sequence":10}})", true},
        {R"({"input":{"sequence":9,"next_sequence":11}})", false},
        {R"({"input":{"sequence":8,"next_sequence":9}})", false},
        {R"({"input":{"sequence":"9","next_sequence":"10"}})", false},
        {R"({"input":{"sequence":9.0,"next_sequence":10}})", false},
        {R"({"input":null})", false},
        {R"({"sequence":9,"next_sequence":10})", false},
    };
    auto gateway = makeGateway();
    const Json events = Json::parse(R"([{"type":"key","code":"KeyA"}])");
    for (const Case &c : cases) {
        server.clearRequests();
        server.replyOnce("POST", "/v1/computers/bot-1/control/input",
                         ScriptedReply::json(200, c.reply));
        // The sequence is passed separately from the lease; 9 matches the lease's next sequence.
        auto task = gateway->sendDesktopInput(QStringLiteral("bot-1"), heldLease(), 9, events);
        if (c.valid) {
            EXPECT_EQ(test::await(std::move(task)), (DesktopInputReceipt{9, 10}));
        } else {
            expectFixedFailure(
                failureOf(std::move(task)),
                QStringLiteral("The Orvo server returned an invalid desktop input receipt."));
        }
        // Compared as raw bytes, so key order matters as well as content. The two adjacent
        // literals join into one string.
        EXPECT_EQ(
            onlyRequest().body,
            QByteArray(R"({"lease_token":"TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT",)"
                       R"("generation":4,"sequence":9,"events":[{"type":"key","code":"KeyA"}]})"));
    }
}

TEST_F(GatewayOperations, RefusedLeaseKeepsStatusAndCode)
{
    auto gateway = makeGateway();
    server.reply("POST", "/v1/computers/bot-1/control/renew",
                 ScriptedReply::json(409, R"({"error":{"code":"lease_taken_over"}})"));
    // A refusal by the server keeps its HTTP status and error code, which lets a caller tell a
    // lease taken over by someone else from other failures.
    const auto error =
        failureOf(gateway->renewDesktopControl(QStringLiteral("bot-1"), heldLease()));
    EXPECT_EQ(error.statusCode(), 409);
    EXPECT_EQ(error.code(), QStringLiteral("lease_taken_over"));
}

// ---- bot system

TEST_F(GatewayOperations, BotSystemReadsTheRecordOrNoneOn404)
{
    auto gateway = makeGateway();
    server.replyOnce("GET", "/v1/computers/bot-1/system",
                     ScriptedReply::json(
                         200, R"({"system":{"enabled":true,"packages":["git"],"used_bytes":10}})"));
    const auto system = test::await(gateway->botSystem(QStringLiteral("bot-1")));
    // Guards the dereferences below, which are undefined on an empty optional.
    ASSERT_TRUE(system.has_value());
    EXPECT_TRUE(system->enabled);
    EXPECT_EQ(system->packages, QStringList{QStringLiteral("git")});
    EXPECT_EQ(system->usedBytes, 10);

    // For this read a 404 means there is no system record, so it yields an empty optional and not
    // a failure. The reset call treats the same status as an error.
    server.replyOnce("GET", "/v1/computers/bot-1/system",
                     ScriptedReply::json(404, R"({"error":{"code":"not_found"}})"));
    EXPECT_EQ(test::await(gateway->botSystem(QStringLiteral("bot-1"))), std::nullopt);

    // A 200 without a system object is a failure, not "none"; absence is signalled by the 404
    // alone.
    for (const QByteArray &body :
         {QByteArray(R"({"system":null})"), QByteArray("{}"), QByteArray(R"({"system":[]})")}) {
        server.replyOnce("GET", "/v1/computers/bot-1/system", ScriptedReply::json(200, body));
        expectFixedFailure(failureOf(gateway->botSystem(QStringLiteral("bot-1"))),
                           QStringLiteral("The Orvo server returned invalid system details."));
    }

    // This refusal gets a sentence meant for the user, and the status stays available next to it.
    server.replyOnce("GET", "/v1/computers/bot-1/system",
                     ScriptedReply::json(503, R"({"error":{"code":"system_unavailable"}})"));
    const auto unavailable = failureOf(gateway->botSystem(QStringLiteral("bot-1")));
    EXPECT_EQ(unavailable.message(),
              QStringLiteral("The bot's system is unavailable right now. Try again in a moment."));
    EXPECT_EQ(unavailable.statusCode(), 503);
}

TEST_F(GatewayOperations, ResetBotSystem)
{
    auto gateway = makeGateway();
    server.replyOnce("POST", "/v1/computers/bot-1/system/reset",
                     ScriptedReply::json(200, R"({"reset_pending":true})"));
    test::await(gateway->resetBotSystem(QStringLiteral("bot-1")));
    // Read before the later calls in this test, which add requests of their own without clearing.
    const auto sent = onlyRequest();
    // Unlike start and stop, which post "{}", reset posts nothing and labels the empty body as
    // plain text.
    EXPECT_TRUE(sent.body.isEmpty());
    EXPECT_EQ(sent.header("content-type"), QByteArray("text/plain; charset=utf-8"));

    // The 404 is reworded to say the server lacks this feature, but the original status and code
    // must survive the rewording.
    server.replyOnce("POST", "/v1/computers/bot-1/system/reset",
                     ScriptedReply::json(404, R"({"error":{"code":"not_found"}})"));
    const auto missing = failureOf(gateway->resetBotSystem(QStringLiteral("bot-1")));
    EXPECT_EQ(missing.message(), QStringLiteral("This Orvo server can't reset a bot's system."));
    EXPECT_EQ(missing.statusCode(), 404);
    EXPECT_EQ(missing.code(), QStringLiteral("not_found"));

    // A success status is not enough: the reply still has to parse as JSON, and an empty body does
    // not.
    server.replyOnce("POST", "/v1/computers/bot-1/system/reset", ScriptedReply::json(200, ""));
    expectFixedFailure(failureOf(gateway->resetBotSystem(QStringLiteral("bot-1"))),
                       QStringLiteral("The Orvo server returned invalid JSON."));

    // The body carries no error code here, so the status is what the failure must still report.
    server.replyOnce("POST", "/v1/computers/bot-1/system/reset", ScriptedReply::json(500, "{}"));
    EXPECT_EQ(failureOf(gateway->resetBotSystem(QStringLiteral("bot-1"))).statusCode(), 500);
}

} // namespace
} // namespace orvo
