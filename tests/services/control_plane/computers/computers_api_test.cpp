/*
 * Drives the computer calls of an HTTP gateway against a scripted server and checks both
 * directions: the method, path and body that go out, and the record or fixed failure sentence that
 * comes back. A test scripts the server's reply first, awaits the call through the gateway, and
 * then inspects the recorded request. Tests of refused input script no reply and end by asserting
 * a request count of zero, which proves the check ran before anything was sent. Where one test
 * inspects several calls, it clears the recorded requests in between so that onlyRequest() refers
 * to the latest call.
 */
#include "core/json.h"
#include "services/control_plane/computers/computers.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::ScriptedReply;

using test::kInvalidBot;
const QString kInvalidComputer =
    QStringLiteral("The Orvo server returned an invalid computer record.");

// The first test expects desktopAvailable() to be true for this record, which needs both states to
// be "running" and desktop_ready to be true. Changing one of them here breaks that test, not just
// the sample.
const QByteArray kComputer =
    R"({"computer":{"bot_id":"bot-1","state":"running","actual_state":"running",
                                 "desired_state":"running","desktop_ready":true,"ip_address":"10.0.0.2"}})";
// Also serves as the reply to the update, although its name and autonomy differ from what the
// update sends. The update still succeeds, so the gateway does not compare the returned workspace
// with the requested fields.
const QByteArray kWorkspace =
    R"({"workspace":{"bot_id":"bot-1","name":"Ada","description":"","instructions":"Be kind",
                                   "conversation_id":"conv-1","autonomy":"autonomous"}})";

class ComputersApi : public test::GatewayTest {
protected:
    // Parsing the recorded body lets the expected JSON in the provision cases be wrapped over
    // several source lines, since whitespace outside strings is lost.
    Json sentBody() const { return Json::parse(onlyRequest().body.toStdString()); }
};

TEST_F(ComputersApi, ComputerCallsUseTheirMethodsPathsAndBodies)
{
    // The call is held as a function of the gateway so that it starts only after the loop has
    // scripted the matching reply. An empty body means that nothing is sent, as for GET and
    // DELETE, while start and stop must send an empty JSON object.
    struct Case {
        const char *name;
        QByteArray method;
        QByteArray path;
        std::function<QCoro::Task<RemoteComputer>(HttpControlPlaneGateway &)> call;
        QByteArray body;
    };
    const Case cases[] = {
        {"get", "GET", "/v1/computers/bot-1",
         [](auto &g) { return g.computers().getComputer(QStringLiteral("bot-1")); }, ""},
        {"delete", "DELETE", "/v1/computers/bot-1",
         [](auto &g) { return g.computers().deleteComputer(QStringLiteral("bot-1")); }, ""},
        {"start", "POST", "/v1/computers/bot-1/start",
         [](auto &g) { return g.computers().start(QStringLiteral("bot-1")); }, "{}"},
        {"stop", "POST", "/v1/computers/bot-1/stop",
         [](auto &g) { return g.computers().stop(QStringLiteral("bot-1")); }, "{}"},
    };
    for (const Case &c : cases) {
        // Requests from the previous case would otherwise still be recorded when onlyRequest() is
        // read below.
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

TEST_F(ComputersApi, ComputerReplyWithoutAComputerObject)
{
    // Three ways to miss a usable record: no "computer" key, an array in place of the object, and
    // an object that has a bot_id but no state. All must end in the same sentence.
    for (const QByteArray &body : {QByteArray("{}"), QByteArray(R"({"computer":[]})"),
                                   QByteArray(R"({"computer":{"bot_id":"b"}})")}) {
        server.replyOnce("GET", "/v1/computers/b", ScriptedReply::json(200, body));
        expectFixedFailure(failureOf(gateway->computers().getComputer(QStringLiteral("b"))),
                           kInvalidComputer);
    }
}

TEST_F(ComputersApi, InvalidBotIdsAreRefusedBeforeAnyRequest)
{
    // The leading hyphen is what makes this ID unacceptable; "bot-1", with the hyphen inside,
    // passes in the other tests.
    const QString id = QStringLiteral("-bot");
    expectFixedFailure(failureOf(gateway->computers().getComputer(id)), kInvalidBot);
    expectFixedFailure(failureOf(gateway->computers().deleteComputer(id)), kInvalidBot);
    expectFixedFailure(failureOf(gateway->computers().start(id)), kInvalidBot);
    expectFixedFailure(failureOf(gateway->computers().stop(id)), kInvalidBot);
    expectFixedFailure(failureOf(gateway->computers().getWorkspace(id)), kInvalidBot);
    // The field given here is a valid one on purpose. An update checks its fields before the bot
    // ID, so a bad field would produce the sentence about identity fields and hide the ID check.
    expectFixedFailure(
        failureOf(gateway->computers().updateWorkspace(id, Json::parse(R"({"name":"x"})"))),
        kInvalidBot);
    // The options are left at their defaults, which pass the effort and profile checks that
    // provisioning runs before it looks at the bot ID.
    expectFixedFailure(failureOf(gateway->computers().provision(id, {}, {}, 4096, {})),
                       kInvalidBot);
    // Nothing may have reached the server after all seven calls, so the refusals above were made
    // locally.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ComputersApi, ListComputersSkipsNonObjectsAndRejectsABadRecord)
{
    // The number, the string and the null are dropped without an error, and the two objects around
    // them keep their order: five entries give "a" and then "b".
    server.replyOnce(
        "GET", "/v1/computers",
        ScriptedReply::json(200, R"({"computers":[1,{"bot_id":"a","state":"stopped"},"x",null,
                                                                {"bot_id":"b","state":"running"}]})"));
    const auto computers = test::await(gateway->computers().listComputers());
    ASSERT_EQ(computers.size(), 2);
    EXPECT_EQ(computers[0].botId, QStringLiteral("a"));
    EXPECT_EQ(computers[1].botId, QStringLiteral("b"));

    // An object is not skipped the way a stray value is. The second entry lacks a state, so the
    // whole listing fails even though the first entry is good.
    server.replyOnce(
        "GET", "/v1/computers",
        ScriptedReply::json(200,
                            R"({"computers":[{"bot_id":"a","state":"stopped"},{"bot_id":"b"}]})"));
    expectFixedFailure(failureOf(gateway->computers().listComputers()), kInvalidComputer);
    // When "computers" is absent or is not an array, the failure names the list instead of a
    // single record, so callers can tell the two apart by the sentence.
    for (const QByteArray &body : {QByteArray("{}"), QByteArray(R"({"computers":{}})")}) {
        server.replyOnce("GET", "/v1/computers", ScriptedReply::json(200, body));
        expectFixedFailure(failureOf(gateway->computers().listComputers()),
                           QStringLiteral("The Orvo server returned an invalid computer list."));
    }
}

TEST_F(ComputersApi, ProvisionBodies)
{
    struct Case {
        const char *name;
        ProvisionOptions options;
        const char *expected;
    };
    // Written in upper case so that the "both specified" case can show the ID being sent in lower
    // case.
    const QString profile = QStringLiteral("123E4567-E89B-12D3-A456-426614174000");
    // The "Specified" flags decide whether a key is sent, and the values decide what it holds. A
    // flag without a value sends null, a value without its flag sends nothing, and both together
    // send the value. The cpus and disk_gb numbers are not among the arguments of the call;
    // memory_mb repeats the 4096 passed in.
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
    // A standing reply, because all five cases post to the same path.
    server.reply("POST", "/v1/computers/provision", ScriptedReply::json(200, kComputer));
    for (const Case &c : cases) {
        server.clearRequests();
        // The description is passed with spaces around it and is expected back as " d ", so
        // provisioning must not trim it.
        test::await(gateway->computers().provision(QStringLiteral("bot-1"), QStringLiteral(" d "),
                                                   QStringLiteral("i"), 4096, QStringLiteral("Ada"),
                                                   c.options));
        EXPECT_EQ(sentBody(), Json::parse(c.expected)) << c.name;
        EXPECT_EQ(sentBody().dump(), Json::parse(c.expected).dump()) << c.name; // key order too
    }
}

TEST_F(ComputersApi, ProvisionChecksEffortThenProfileThenBot)
{
    struct Case {
        ProvisionOptions options;
        QString botId;
        const char *sentence;
    };
    // The first three cases peel the checks off one at a time. With everything wrong the effort is
    // reported; with the effort mended to "max" the profile is; with only the bot wrong, the bot
    // is. The last case has a good bot and fails on "High", so efforts are case-sensitive. The
    // "Specified" flags stay false throughout, which shows that values are checked even when they
    // would not be sent.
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
    for (const Case &c : cases)
        expectFixedFailure(
            failureOf(gateway->computers().provision(c.botId, {}, {}, 4096, {}, c.options)),
            QString::fromUtf8(c.sentence));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ComputersApi, WorkspaceReadAndUpdate)
{
    server.reply("GET", "/v1/computers/bot-1/workspace", ScriptedReply::json(200, kWorkspace));
    const BotWorkspace workspace =
        test::await(gateway->computers().getWorkspace(QStringLiteral("bot-1")));
    EXPECT_EQ(workspace.name, QStringLiteral("Ada"));
    EXPECT_EQ(workspace.conversationId, QStringLiteral("conv-1"));
    EXPECT_EQ(workspace.autonomy, QStringLiteral("autonomous"));

    server.clearRequests();
    server.reply("PATCH", "/v1/computers/bot-1/workspace", ScriptedReply::json(200, kWorkspace));
    // An empty name is a legitimate value to send, and only the two given keys appear in the body.
    // The comparison below is on raw bytes, so key order counts as well.
    test::await(gateway->computers().updateWorkspace(
        QStringLiteral("bot-1"), Json::parse(R"({"name":"","autonomy":"cautious"})")));
    EXPECT_EQ(onlyRequest().method, QByteArray("PATCH"));
    EXPECT_EQ(onlyRequest().body, QByteArray(R"({"name":"","autonomy":"cautious"})"));

    // A null workspace in a successful reply is a failure of its own, with the sentence for
    // settings and not the one for computers.
    server.reply("GET", "/v1/computers/bot-2/workspace",
                 ScriptedReply::json(200, R"({"workspace":null})"));
    expectFixedFailure(failureOf(gateway->computers().getWorkspace(QStringLiteral("bot-2"))),
                       QStringLiteral("The Orvo server returned invalid teammate settings."));
}

TEST_F(ComputersApi, WorkspaceFieldsAreCheckedBeforeTheBotAndBeforeAnyRequest)
{
    // An update needs an object with at least one key. One unknown key spoils it even beside a
    // known one, and autonomy must be a recognised word, so null does not work as a way to reset
    // it.
    const char *bad[] = {R"({})",
                         R"({"color":"red"})",
                         R"({"name":"x","nickname":"y"})",
                         R"({"autonomy":"wild"})",
                         R"({"autonomy":null})",
                         R"([])"};
    // The bot ID is invalid too. Getting the sentence about the fields, and not the one about the
    // ID, is what proves the order of the checks.
    for (const char *fields : bad) {
        expectFixedFailure(failureOf(gateway->computers().updateWorkspace(QStringLiteral("-bad"),
                                                                          Json::parse(fields))),
                           QStringLiteral("Teammate identity fields are invalid."));
    }
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
} // namespace orvo
