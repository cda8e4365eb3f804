/*
 * Runs the gateway's research calls against a scripted server and checks the requests that leave
 * as well as the meaning given to the replies. Job ids are passed in upper case and must reach the
 * server in lower case, and a malformed id must fail without a request.
 */
#include "services/control_plane/research/research_job.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::kRunId;
using test::kRunIdUpper;
using test::ScriptedReply;

// A job without the optional report_kind and message ids; its running state is what makes isActive
// true below.
const QByteArray kResearchReply =
    R"({"job":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","size":"deep","state":"running",
        "bot_id":"bot-1","title":"T","phase":"p","step":"s","sources_read":1,"notes":2,
        "elapsed_seconds":3,"time_limit_seconds":4,"budget_used_percent":5,"folder":"f",
        "md_state":"none","docx_state":"none"}})";

class ResearchApiTest : public test::GatewayTest {
protected:
    // Uses the lower-case id, while the calls in the first test pass kRunIdUpper.
    const QByteArray jobPath = "/v1/research/" + kRunId.toUtf8();
};

TEST_F(ResearchApiTest, CallsSendTheLowerCasedJobId)
{
    server.reply("GET", jobPath, ScriptedReply::json(200, kResearchReply));
    const auto job = test::await(gateway->research().researchJob(kRunIdUpper));
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->isActive());
    EXPECT_EQ(onlyRequest().method, QByteArray("GET"));
    EXPECT_EQ(onlyRequest().body, QByteArray());

    for (const char *action : {"cancel", "save"}) {
        // Drops the previous request, so that onlyRequest looks at this action's request alone.
        server.clearRequests();
        server.reply("POST", jobPath + '/' + action, ScriptedReply::json(200, kResearchReply));
        test::await(QByteArray(action) == "cancel" ? gateway->research().cancelResearch(kRunIdUpper)
                                                   : gateway->research().saveResearch(kRunIdUpper));
        EXPECT_EQ(onlyRequest().path, jobPath + '/' + action);
        // Both actions post an empty JSON object, unlike the GET above, whose body is empty.
        EXPECT_EQ(onlyRequest().body, QByteArray("{}"));
        EXPECT_EQ(onlyRequest().header("content-type"), QByteArray("application/json"));
    }

    // Starts the count from zero, so the final check covers the three refused ids only.
    server.clearRequests();
    const QString sentence = QStringLiteral("This research job ID is invalid.");
    expectFixedFailure(failureOf(gateway->research().researchJob(QStringLiteral("job-1"))),
                       sentence);
    expectFixedFailure(failureOf(gateway->research().cancelResearch(QStringLiteral(""))), sentence);
    expectFixedFailure(failureOf(gateway->research().saveResearch(QStringLiteral("x"))), sentence);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ResearchApiTest, OnlyAMissingJobReadsAsNone)
{
    // When reading, a 404 with research_missing is an answer, not a failure: there is no such job.
    answer("GET", jobPath, test::errorBody("research_missing"), 404);
    EXPECT_EQ(test::await(gateway->research().researchJob(kRunId)), std::nullopt);

    server.clearReplies();
    // A 410 is not taken as "no job"; it stays a failure with its status and the general text.
    answer("GET", jobPath, test::errorBody("research_gone"), 410);
    const auto gone = failureOf(gateway->research().researchJob(kRunId));
    EXPECT_EQ(gone->message(), test::fallback(410));
    EXPECT_EQ(gone->statusCode(), 410);

    // The same 404 that reads as none for a GET is a failure for cancel.
    answer("POST", jobPath + "/cancel", test::errorBody("research_missing"), 404);
    EXPECT_EQ(failureOf(gateway->research().cancelResearch(kRunId))->statusCode(), 404);

    server.clearReplies();
    // A malformed job in a 200 reply must fail too, and not pass for a missing job.
    server.reply("GET", jobPath, ScriptedReply::json(200, R"({"job":{"id":"x"}})"));
    expectFixedFailure(failureOf(gateway->research().researchJob(kRunId)),
                       QStringLiteral("The Orvo server returned an invalid research job."));
}

} // namespace
} // namespace orvo
