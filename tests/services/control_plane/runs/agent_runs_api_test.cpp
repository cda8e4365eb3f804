/*
 * Tests the agent run calls of the gateway from the arguments given to the request sent and the
 * value or failure that comes back. Each test scripts the server's reply first, then makes the
 * call and looks at the recorded request. Several tests expect a refusal before anything is sent
 * and prove it with a request count of zero. Others script replies that are well-formed JSON but
 * answer the wrong thing, which must become failures too.
 */
#include "services/control_plane/runs/agent_runs.h"

#include "run_samples.h"
#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using namespace test::run_samples;
using test::failureOf;
using test::GatewayTest;
using test::kOtherRunId;
using test::kRunId;
using test::kRunIdUpper;
using test::localFailure;
using test::parsed;

const QString kAttachmentA = QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
// The same id as kAttachmentA in the other case, used to show that ids are lower-cased before they
// are sent or compared.
const QString kAttachmentAUpper = QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
const QString kAttachmentB = QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8");

class AgentRunsApiTest : public GatewayTest {};

TEST_F(AgentRunsApiTest, SubmitSendsTheBodyInKeyOrder)
{
    answer("POST", "/v1/computers/bot/runs", wrapped("run", runJson()));
    // The prompt has a leading space and a trailing newline, and the first attachment id is in
    // upper case; the body check below shows that the text is left alone and the id is lowered.
    const AgentRun run = test::await(gateway->runs().submitRun(
        QStringLiteral("bot"), {kAttachmentAUpper, kAttachmentB}, QStringLiteral("nonce-1"),
        QStringLiteral("conv"), QStringLiteral(" Hello \n"), QStringLiteral("run:x:user"),
        Json{{"kind", "file"}, {"name", "a.txt"}}));
    EXPECT_EQ(run.id, kRunId);
    const test::RecordedRequest request = onlyRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // Compared as bytes and not as parsed JSON, so a change in key order or spacing fails the test
    // even when the content is the same.
    EXPECT_EQ(request.body,
              R"({"conversation_id":"conv","client_nonce":"nonce-1","prompt":" Hello \n",)"
              R"("attachment_ids":["1b4e28ba-2fa1-11d2-883f-0016d3cca427",)"
              R"("6ba7b810-9dad-11d1-80b4-00c04fd430c8"],"reply_to":"run:x:user",)"
              R"("context":{"kind":"file","name":"a.txt"}})");
}

TEST_F(AgentRunsApiTest, SubmitLeavesOutWhatIsNotGiven)
{
    answer("POST", "/v1/computers/bot/runs", wrapped("run", runJson()));
    // An empty attachment list and the two missing options must drop their keys altogether, not
    // send [] or null.
    test::await(gateway->runs().submitRun(QStringLiteral("bot"), {}, QStringLiteral("n"),
                                          QStringLiteral("conv"), QStringLiteral("p"), std::nullopt,
                                          std::nullopt));
    EXPECT_EQ(onlyRequest().body, R"({"conversation_id":"conv","client_nonce":"n","prompt":"p"})");
}

TEST_F(AgentRunsApiTest, SubmitRefusalsBeforeAnyRequest)
{
    struct Case {
        const char *name;
        QString botId;
        QStringList attachments;
        QString sentence;
    };
    // Uniqueness is judged after lower-casing, so the first row counts as one id given twice. The
    // second row has a bad attachment and a bad bot id, and its sentence shows that attachments
    // are checked first.
    const Case cases[] = {
        {"ids differing only in case",
         QStringLiteral("bot"),
         {kAttachmentA, kAttachmentAUpper},
         QStringLiteral("Attachment IDs must be unique.")},
        {"bad attachment before bad bot",
         QStringLiteral("-bot"),
         {QStringLiteral("nope")},
         QStringLiteral("This attachment ID is invalid.")},
        {"bad bot",
         QStringLiteral("-bot"),
         {kAttachmentA},
         QStringLiteral("This teammate ID is invalid.")},
    };
    for (const Case &c : cases) {
        const auto failure = failureOf(gateway->runs().submitRun(
            c.botId, c.attachments, QStringLiteral("n"), QStringLiteral("conv"),
            QStringLiteral("p"), std::nullopt, std::nullopt));
        // The failure is dereferenced next, so the test has to stop here if the call went through.
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->message(), c.sentence) << c.name;
    }
    // Covers all the cases together: none of them may reach the server.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(AgentRunsApiTest, SubmitTranslatesOnlyTheBaseChatTable)
{
    struct Case {
        const char *code;
        int status;
        QString sentence;
    };
    // Two codes have a sentence of their own. The others fall back to the general text with the
    // HTTP status in it, even though the server sent a known-looking code.
    const Case cases[] = {
        {"invalid_reply", 422, QStringLiteral("That message can\u2019t be replied to.")},
        {"invalid_context", 422,
         QStringLiteral("That file can\u2019t be sent as the message\u2019s subject.")},
        // The route table is not used for sending.
        {"not_found", 404,
         QStringLiteral(
             "The Orvo server returned HTTP 404. Check the server settings and try again.")},
        {"run_queue_full", 429,
         QStringLiteral(
             "The Orvo server returned HTTP 429. Check the server settings and try again.")},
    };
    for (const Case &c : cases) {
        // Removes the previous case's reply, as all cases use the same path.
        server.clearReplies();
        answer("POST", "/v1/computers/bot/runs",
               QByteArray(R"({"error":{"code":")") + c.code + R"(","message":"no"}})", c.status);
        const auto failure = failureOf(gateway->runs().submitRun(
            QStringLiteral("bot"), {}, QStringLiteral("n"), QStringLiteral("conv"),
            QStringLiteral("p"), std::nullopt, std::nullopt));
        ASSERT_TRUE(failure) << c.code;
        EXPECT_EQ(failure->message(), c.sentence) << c.code;
        // Whatever sentence is shown, the status and the server's code stay available to callers.
        EXPECT_EQ(failure->statusCode(), c.status) << c.code;
        EXPECT_EQ(failure->code(), QString::fromLatin1(c.code)) << c.code;
    }
}

TEST_F(AgentRunsApiTest, GetRunSendsTheIdLowerCased)
{
    // The id is in upper case in the call and in the reply, while the path and the returned run
    // have it in lower case.
    answer("GET", "/v1/runs/" + kRunId.toUtf8(), wrapped("run", runJson(kRunIdUpper)));
    EXPECT_EQ(test::await(gateway->runs().getRun(kRunIdUpper)).id, kRunId);
    EXPECT_EQ(onlyRequest().body, QByteArray());

    server.clearRequests();
    // An id becomes part of the request path, so text such as "../settings" must be refused before
    // a path is built from it. The empty id is refused in the same way.
    for (const QString &bad : {QStringLiteral("../settings"), QString(), QStringLiteral("run-1")}) {
        const auto failure = failureOf(gateway->runs().getRun(bad));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message(), QStringLiteral("This run ID is invalid."));
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(AgentRunsApiTest, GetRunRejectsAnInvalidRun)
{
    // Only the status differs from a run that reads; "done" is not accepted as the status of a
    // run.
    answer("GET", "/v1/runs/" + kRunId.toUtf8(), wrapped("run", runJson(kRunId, "done")));
    const auto failure = failureOf(gateway->runs().getRun(kRunId));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), QStringLiteral("The Orvo server returned an invalid agent run."));
}

TEST_F(AgentRunsApiTest, EventsPageRequestAndReading)
{
    const QByteArray path = "/v1/runs/" + kRunId.toUtf8() + "/events";
    answer("GET", path, R"({"events":[{"seq":1,"event_type":"a","data_json":{},"created_at":1},
                                      {"seq":2,"event_type":"b","data_json":{"x":1},"created_at":2}]})");
    const QList<AgentRunEvent> events = test::await(gateway->runs().getRunEvents(kRunIdUpper, 0));
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1].eventType, QStringLiteral("b"));
    // The limit is not an argument: 500 is sent with each page, and only after_seq follows the
    // caller, as the second request with 812 shows.
    EXPECT_EQ(onlyRequest().query, "after_seq=0&limit=500");

    server.clearRequests();
    test::await(gateway->runs().getRunEvents(kRunId, 812));
    EXPECT_EQ(onlyRequest().query, "after_seq=812&limit=500");
}

TEST_F(AgentRunsApiTest, EventsPageFailures)
{
    // Zero asks for events from the start, so -1 is the first value outside the range. It is
    // refused without a request.
    const auto cursor = failureOf(gateway->runs().getRunEvents(kRunId, -1));
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->message(), QStringLiteral("The run event page cursor is invalid."));
    EXPECT_EQ(server.requestCount(), 0);

    struct Case {
        const char *reply;
        QString sentence;
    };
    // A missing or wrongly typed list fails with the plural sentence, a bad entry with the
    // singular one. In the last row the first event is valid, yet the whole page is refused and
    // not cut short.
    const Case cases[] = {
        {R"({"events":{}})", QStringLiteral("The Orvo server returned invalid run events.")},
        {R"({})", QStringLiteral("The Orvo server returned invalid run events.")},
        {R"({"events":[{"seq":1,"event_type":"a","data_json":{},"created_at":1},{"seq":0}]})",
         QStringLiteral("The Orvo server returned an invalid run event.")},
    };
    const QByteArray path = "/v1/runs/" + kRunId.toUtf8() + "/events";
    for (const Case &c : cases) {
        server.clearReplies();
        answer("GET", path, c.reply);
        const auto failure = failureOf(gateway->runs().getRunEvents(kRunId, 0));
        ASSERT_TRUE(failure) << c.reply;
        EXPECT_EQ(failure->message(), c.sentence) << c.reply;
        // The fault lies in the content of the reply and not in its HTTP status, so the failure
        // carries no status code.
        EXPECT_EQ(failure->statusCode(), std::nullopt);
    }
}

TEST_F(AgentRunsApiTest, CancelPostsAnEmptyObject)
{
    // The reply may show the run still running: a cancel succeeds without the run having ended, so
    // callers cannot take it as proof that it stopped.
    answer("POST", "/v1/runs/" + kRunId.toUtf8() + "/cancel",
           wrapped("run", runJson(kRunId, "running")));
    EXPECT_TRUE(test::await(gateway->runs().cancelRun(kRunIdUpper)).isActive());
    EXPECT_EQ(onlyRequest().body, "{}");
}

TEST_F(AgentRunsApiTest, CloseUncertainNeedsTheConfirmation)
{
    const QByteArray path = "/v1/runs/" + kRunId.toUtf8() + "/close-uncertain";
    answer("POST", path, wrapped("run", runJson(kRunId, "closed_uncertain")));
    EXPECT_TRUE(
        test::await(gateway->runs().closeUncertainRun(kRunIdUpper)).closedWithUnknownOutcome());
    // The acknowledgement is always sent as true; the caller has no argument for it.
    EXPECT_EQ(onlyRequest().body, R"({"acknowledge_unknown_outcome":true})");

    // The confirmation needs both the right run and the right status. The first reply has the
    // right run but is completed, the second is closed_uncertain but belongs to another run.
    for (const QByteArray &run :
         {runJson(kRunId, "completed"), runJson(kOtherRunId, "closed_uncertain")}) {
        server.clearReplies();
        answer("POST", path, wrapped("run", run));
        const auto failure = failureOf(gateway->runs().closeUncertainRun(kRunId));
        ASSERT_TRUE(failure);
        EXPECT_EQ(
            failure->message(),
            QStringLiteral("The Orvo server did not confirm the unknown-outcome acknowledgement."));
    }
}

const QString kQuestionId = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// The defaults give the reply that matches the question asked; a test overrides either id to make
// a mismatch.
QByteArray questionReply(const QString &questionId = kQuestionId, const QString &runId = kRunId)
{
    return QStringLiteral(
               R"({"question":{"question_id":"%1","run_id":"%2","question":"Which?","options":[]}})")
        .arg(questionId, runId)
        .toUtf8();
}

TEST_F(AgentRunsApiTest, AnswerSendsTheAnswerUntrimmed)
{
    // The caller and the server both use upper case here, so the ids must be compared without
    // regard to case, while the request body carries the lower-case form.
    answer("POST", "/v1/runs/" + kRunId.toUtf8() + "/answer", questionReply(kQuestionId.toUpper()));
    test::await(gateway->runs().answerRunQuestion(kRunIdUpper, kQuestionId.toUpper(),
                                                  QStringLiteral(" yes ")));
    EXPECT_EQ(onlyRequest().body,
              R"({"question_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","answer":" yes "})");

    server.clearRequests();
    // 4096 characters is the longest answer that is sent; 4097 is refused in the next test.
    test::await(gateway->runs().answerRunQuestion(kRunId, kQuestionId, QString(4096, u'a')));
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(AgentRunsApiTest, AnswerRefusalsBeforeAnyRequest)
{
    struct Case {
        const char *name;
        QString runId;
        QString questionId;
        QString answer;
        QString sentence;
    };
    const QString enter = QStringLiteral("Enter an answer before sending.");
    // In the first row the question id, the answer and the run id are all bad, and the sentence
    // shows that the question id is checked first. An answer of nothing but whitespace counts as
    // blank, even though spaces around real text are sent as typed. A blank answer and one that is
    // too long share a sentence.
    const Case cases[] = {
        {"bad question id first", QStringLiteral("x"), QStringLiteral("q"), QString(),
         QStringLiteral("This question ID is invalid.")},
        {"blank answer", kRunId, kQuestionId, QStringLiteral(" \n\t"), enter},
        {"4097 characters", kRunId, kQuestionId, QString(4097, u'a'), enter},
        {"bad run id last", QStringLiteral("x"), kQuestionId, QStringLiteral("ok"),
         QStringLiteral("This run ID is invalid.")},
    };
    for (const Case &c : cases) {
        const auto failure =
            failureOf(gateway->runs().answerRunQuestion(c.runId, c.questionId, c.answer));
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->message(), c.sentence) << c.name;
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(AgentRunsApiTest, AnswerForAnotherQuestionIsRefused)
{
    const QByteArray path = "/v1/runs/" + kRunId.toUtf8() + "/answer";
    // Each reply has one id right and one wrong: first a valid UUID that is not the question
    // asked, then the right question on another run. Either mismatch must refuse the reply.
    for (const QByteArray &reply :
         {questionReply(kRunId, kRunId), questionReply(kQuestionId, kOtherRunId)}) {
        server.clearReplies();
        answer("POST", path, reply);
        const auto failure =
            failureOf(gateway->runs().answerRunQuestion(kRunId, kQuestionId, QStringLiteral("a")));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message(),
                  QStringLiteral("The Orvo server answered a different question."));
    }
    // A question that is not an object has its own sentence, so a malformed reply can be told from
    // one about another question.
    server.clearReplies();
    answer("POST", path, R"({"question":[]})");
    const auto failure =
        failureOf(gateway->runs().answerRunQuestion(kRunId, kQuestionId, QStringLiteral("a")));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), QStringLiteral("The Orvo server returned invalid run question."));
}

TEST_F(AgentRunsApiTest, AgentRunsAvailableOnlyForTrue)
{
    struct Case {
        const char *reply;
        bool available;
    };
    // Only a JSON true switches the feature on. The text "true", settings of the wrong type and
    // missing settings all read as false without a failure.
    const Case cases[] = {
        {R"({"settings":{"agent_runs":true}})", true},
        {R"({"settings":{"agent_runs":false}})", false},
        {R"({"settings":{"agent_runs":"true"}})", false},
        {R"({"settings":[true]})", false},
        {R"({})", false},
    };
    for (const Case &c : cases) {
        server.clearReplies();
        answer("GET", "/v1/settings", c.reply);
        EXPECT_EQ(test::await(gateway->runs().agentRunsAvailable()), c.available) << c.reply;
    }
    // An HTTP error must surface as a failure, so that a server in trouble is not mistaken for one
    // with agent runs turned off.
    server.clearReplies();
    answer("GET", "/v1/settings", R"({"error":{"code":"nope"}})", 500);
    const auto failure = failureOf(gateway->runs().agentRunsAvailable());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statusCode(), 500);
}

} // namespace
} // namespace orvo
