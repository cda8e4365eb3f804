/*
 * Runs the gateway's agent run calls against a scripted local server: submitting, reading, paging
 * through history, cancelling, closing and answering. A test registers a reply for a method and
 * path, awaits the call or takes its failure, then looks at the recorded request. Where an
 * argument must be refused locally, the request count has to stay at zero. Replies and recorded
 * requests are separate state on the shared server object, so tests that make several calls clear
 * whichever one the next check depends on.
 */
#include "services/control_plane/runs/agent_runs.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::GatewayTest;
using test::kOtherRunId;
using test::kRunId;
using test::kRunIdUpper;

// The first two constants are the same UUID in different case, which lets the tests show that
// attachment IDs are compared and sent in lower case.
const QString kAttachmentA = QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
const QString kAttachmentAUpper = QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
const QString kAttachmentB = QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8");

// The values go into the text without JSON escaping, so they must not contain quotes or
// backslashes. Status is the second parameter but fills the last placeholder, so the order in the
// arg call differs from the signature.
QByteArray runJson(const QString &id = kRunId, const char *status = "queued",
                   const char *bot = "bot", const char *conversation = "conv")
{
    return QStringLiteral(
               R"({"id":"%1","bot_id":"%2","conversation_id":"%3","status":"%4","created_at":1700000000})")
        .arg(id, QLatin1String(bot), QLatin1String(conversation), QLatin1String(status))
        .toUtf8();
}

// The value must already be JSON, as it is inserted without quotes.
QByteArray wrapped(const char *key, const QByteArray &value)
{
    return "{\"" + QByteArray(key) + "\":" + value + "}";
}

class RunsGatewayTest : public GatewayTest {};

// ---- submitting

TEST_F(RunsGatewayTest, SubmitSendsTheBodyInKeyOrder)
{
    answer("POST", "/v1/computers/bot/runs", wrapped("run", runJson()));
    // The first attachment is given in upper case and must be sent in lower case. The prompt keeps
    // its leading space and trailing newline.
    const AgentRun run = test::await(gateway->submitRun(
        QStringLiteral("bot"), {kAttachmentAUpper, kAttachmentB}, QStringLiteral("nonce-1"),
        QStringLiteral("conv"), QStringLiteral(" Hello \n"), QStringLiteral("run:x:user"),
        Json{{"kind", "file"}, {"name", "a.txt"}}));
    EXPECT_EQ(run.id, kRunId);
    const test::RecordedRequest request = onlyRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // The body is compared byte for byte, so the order of the keys counts as well as their values.
    // The nested context object is held to the same exact text.
    EXPECT_EQ(request.body,
              R"({"conversation_id":"conv","client_nonce":"nonce-1","prompt":" Hello \n",)"
              R"("attachment_ids":["1b4e28ba-2fa1-11d2-883f-0016d3cca427",)"
              R"("6ba7b810-9dad-11d1-80b4-00c04fd430c8"],"reply_to":"run:x:user",)"
              R"("context":{"kind":"file","name":"a.txt"}})");
}

TEST_F(RunsGatewayTest, SubmitLeavesOutWhatIsNotGiven)
{
    answer("POST", "/v1/computers/bot/runs", wrapped("run", runJson()));
    // An empty attachment list and the two unset options must leave their keys out, rather than
    // send an empty array or nulls.
    test::await(gateway->submitRun(QStringLiteral("bot"), {}, QStringLiteral("n"),
                                   QStringLiteral("conv"), QStringLiteral("p"), std::nullopt,
                                   std::nullopt));
    EXPECT_EQ(onlyRequest().body, R"({"conversation_id":"conv","client_nonce":"n","prompt":"p"})");
}

TEST_F(RunsGatewayTest, SubmitRefusalsBeforeAnyRequest)
{
    struct Case {
        const char *name;
        QString botId;
        QStringList attachments;
        QString sentence;
    };
    // The first row has two IDs that become equal once lower-cased. In the second row both the
    // attachment and the bot ID are bad, and the attachment's sentence must win, which fixes the
    // order of the checks.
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
        const auto failure = failureOf(
            gateway->submitRun(c.botId, c.attachments, QStringLiteral("n"), QStringLiteral("conv"),
                               QStringLiteral("p"), std::nullopt, std::nullopt));
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->message(), c.sentence) << c.name;
    }
    // Counted after all the rows, so a single request sent by any one of them fails the test.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(RunsGatewayTest, SubmitTranslatesOnlyTheBaseChatTable)
{
    struct Case {
        const char *code;
        int status;
        QString sentence;
    };
    // Two codes have a sentence of their own. The other two fall back to the general sentence,
    // which is built from the HTTP status.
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
        // Removes the previous row's reply for this same path, so the call gets the one registered
        // next.
        server.clearReplies();
        answer("POST", "/v1/computers/bot/runs",
               QByteArray(R"({"error":{"code":")") + c.code + R"(","message":"no"}})", c.status);
        const auto failure = failureOf(gateway->submitRun(
            QStringLiteral("bot"), {}, QStringLiteral("n"), QStringLiteral("conv"),
            QStringLiteral("p"), std::nullopt, std::nullopt));
        ASSERT_TRUE(failure) << c.code;
        EXPECT_EQ(failure->message(), c.sentence) << c.code;
        // The status and code from the reply must survive next to the sentence, whether that is a
        // specific one or the general one, so callers can still tell failures apart.
        EXPECT_EQ(failure->statusCode(), c.status) << c.code;
        EXPECT_EQ(failure->code(), QString::fromLatin1(c.code)) << c.code;
    }
}

// ---- reading runs and events

TEST_F(RunsGatewayTest, GetRunSendsTheIdLowerCased)
{
    // The path is registered in lower case and the reply carries the ID in upper case. The call
    // therefore succeeds with the expected ID only if the gateway lower-cases both what it sends
    // and what it reads.
    answer("GET", "/v1/runs/" + kRunId.toUtf8(), wrapped("run", runJson(kRunIdUpper)));
    EXPECT_EQ(test::await(gateway->getRun(kRunIdUpper)).id, kRunId);
    EXPECT_EQ(onlyRequest().body, QByteArray());

    // Forgets the successful request above, so the zero below counts the bad IDs alone.
    server.clearRequests();
    // The ID becomes part of the path, so text such as "../settings" would change which address is
    // requested. It has to be refused before a path is built.
    for (const QString &bad : {QStringLiteral("../settings"), QString(), QStringLiteral("run-1")}) {
        const auto failure = failureOf(gateway->getRun(bad));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message(), QStringLiteral("This run ID is invalid."));
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(RunsGatewayTest, GetRunRejectsAnInvalidRun)
{
    // The HTTP reply succeeds, but "done" is no known status. The run reader's own sentence must
    // reach the caller unchanged.
    answer("GET", "/v1/runs/" + kRunId.toUtf8(), wrapped("run", runJson(kRunId, "done")));
    const auto failure = failureOf(gateway->getRun(kRunId));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), QStringLiteral("The Orvo server returned an invalid agent run."));
}

TEST_F(RunsGatewayTest, EventsPageRequestAndReading)
{
    const QByteArray path = "/v1/runs/" + kRunId.toUtf8() + "/events";
    answer("GET", path, R"({"events":[{"seq":1,"event_type":"a","data_json":{},"created_at":1},
                                      {"seq":2,"event_type":"b","data_json":{"x":1},"created_at":2}]})");
    // Zero is a valid cursor and means starting before the first event, since an event's seq
    // cannot be 0. The run ID is again given in upper case to match a lower-case path.
    const QList<AgentRunEvent> events = test::await(gateway->getRunEvents(kRunIdUpper, 0));
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1].eventType, QStringLiteral("b"));
    EXPECT_EQ(onlyRequest().query, "after_seq=0&limit=500");

    // Clears the requests but not the replies, so the second call is served by the reply
    // registered above and onlyRequest sees one request.
    server.clearRequests();
    test::await(gateway->getRunEvents(kRunId, 812));
    EXPECT_EQ(onlyRequest().query, "after_seq=812&limit=500");
}

TEST_F(RunsGatewayTest, EventsPageFailures)
{
    // No reply is registered yet, as a negative cursor must fail before anything is sent.
    const auto cursor = failureOf(gateway->getRunEvents(kRunId, -1));
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->message(), QStringLiteral("The run event page cursor is invalid."));
    EXPECT_EQ(server.requestCount(), 0);

    struct Case {
        const char *reply;
        QString sentence;
    };
    // A wrong or missing list fails with the sentence for the page. In the last row the list is
    // fine and its first event is valid, but the second is bad: the whole page is refused with the
    // sentence for a single event, and the good event is not returned.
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
        const auto failure = failureOf(gateway->getRunEvents(kRunId, 0));
        ASSERT_TRUE(failure) << c.reply;
        EXPECT_EQ(failure->message(), c.sentence) << c.reply;
        // These replies arrived with a successful HTTP status and failed only when read, so the
        // failure carries no status code.
        EXPECT_EQ(failure->statusCode(), std::nullopt);
    }
}

// ---- history

QByteArray historyReply(int runs, const char *tail, const char *conversation = "c 1")
{
    // Builds a page of completed runs. The tail goes right after the closing bracket of the list,
    // so it must be empty or start with a comma.
    QByteArray list;
    for (int i = 0; i < runs; ++i) {
        // Pads the index with zeros to 12 decimal digits, which gives each run a distinct,
        // well-formed UUID. Index 1, for example, ends in 000000000001.
        const QString id =
            QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        list += (i ? "," : "") + runJson(id, "completed", "bot", conversation);
    }
    return "{\"runs\":[" + list + "]" + tail + "}";
}

// The last run of a two-run reply, where the indexes are 0 and 1. This is the one value
// next_before may have for such a page.
const QString kLastOfTwo = QStringLiteral("00000000-0000-4000-8000-000000000001");

TEST_F(RunsGatewayTest, HistoryRequestShape)
{
    answer("GET", "/v1/computers/bot/runs", historyReply(0, ""));
    // The conversation ID contains a space to show how the query is encoded: it is sent as "c+1".
    // Without a cursor the "before" key is left out.
    test::await(gateway->getRunHistory(QStringLiteral("bot"), QStringLiteral("c 1"), std::nullopt));
    EXPECT_EQ(onlyRequest().query, "conversation_id=c+1&limit=25");

    server.clearRequests();
    // The cursor is a run ID, so it is lower-cased like the others and comes last in the query.
    test::await(gateway->getRunHistory(QStringLiteral("bot"), QStringLiteral("c 1"), kRunIdUpper));
    EXPECT_EQ(onlyRequest().query, "conversation_id=c+1&limit=25&before=" + kRunId.toUtf8());

    // Clearing here makes the zero below refer to the malformed cursor alone.
    server.clearRequests();
    const auto failure = failureOf(gateway->getRunHistory(
        QStringLiteral("bot"), QStringLiteral("c"), QStringLiteral("not-a-run")));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), QStringLiteral("This run ID is invalid."));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(RunsGatewayTest, HistoryPagesThatRead)
{
    struct Case {
        const char *name;
        QByteArray reply;
        // Whether the reply contained has_more at all, not what it said. A page with has_more set
        // to false therefore still expects true here.
        bool reported;
        std::optional<QString> nextBefore;
    };
    // Without has_more the cursor is not even looked at, so "x" does no harm. With has_more false
    // it may be null or missing. With has_more true it must name the last run, in either case, and
    // is returned in lower case. The last row is exactly the 25 runs that the request asks for.
    const Case cases[] = {
        {"no has_more: next_before ignored", historyReply(2, R"(,"next_before":"x")"), false,
         std::nullopt},
        {"has_more false", historyReply(2, R"(,"has_more":false,"next_before":null)"), true,
         std::nullopt},
        {"has_more false without next_before", historyReply(2, R"(,"has_more":false)"), true,
         std::nullopt},
        {"has_more true",
         historyReply(2, (R"(,"has_more":true,"next_before":")" + kLastOfTwo + "\"").toUtf8()),
         true, kLastOfTwo},
        {"cursor in upper case",
         historyReply(
             2, (R"(,"has_more":true,"next_before":")" + kLastOfTwo.toUpper() + "\"").toUtf8()),
         true, kLastOfTwo},
        {"25 runs", historyReply(25, ""), false, std::nullopt},
    };
    for (const Case &c : cases) {
        // All rows use the same path, so the previous row's reply has to go first.
        server.clearReplies();
        answer("GET", "/v1/computers/bot/runs", c.reply);
        const RunHistoryPage page = test::await(
            gateway->getRunHistory(QStringLiteral("bot"), QStringLiteral("c 1"), std::nullopt));
        EXPECT_EQ(page.hasMoreReported, c.reported) << c.name;
        EXPECT_EQ(page.nextBefore, c.nextBefore) << c.name;
    }
}

TEST_F(RunsGatewayTest, HistoryPagesThatAreRefused)
{
    const QString invalid = QStringLiteral("The Orvo server returned invalid history.");
    const QString cursor = QStringLiteral("The Orvo server returned an invalid history cursor.");
    struct Case {
        const char *name;
        QByteArray reply;
        std::optional<QString> before;
        QString sentence;
    };
    // 26 runs are one more than the requested limit. A null has_more is refused, although a
    // missing one is accepted. The cursor rows keep paging moving: it must be the last run of the
    // page, not the first as in the 000000000000 row, and must differ from the "before" just sent,
    // or the next request would ask for the same page again. A cursor next to has_more false
    // contradicts itself and is refused too.
    const Case cases[] = {
        {"26 runs", historyReply(26, ""), std::nullopt, invalid},
        {"runs missing", R"({"has_more":false})", std::nullopt, invalid},
        {"has_more null", historyReply(1, R"(,"has_more":null)"), std::nullopt, invalid},
        {"has_more a string", historyReply(1, R"(,"has_more":"true")"), std::nullopt, invalid},
        {"another conversation", historyReply(1, "", "other"), std::nullopt,
         QStringLiteral("The Orvo server returned history for another conversation.")},
        {"a bad run", R"({"runs":[{"id":"x"}]})", std::nullopt,
         QStringLiteral("The Orvo server returned an invalid agent run.")},
        {"more without runs", historyReply(0, R"(,"has_more":true,"next_before":"x")"),
         std::nullopt, cursor},
        {"more without cursor", historyReply(2, R"(,"has_more":true)"), std::nullopt, cursor},
        {"cursor not the last run",
         historyReply(2,
                      R"(,"has_more":true,"next_before":"00000000-0000-4000-8000-000000000000")"),
         std::nullopt, cursor},
        {"cursor equal to the requested before",
         historyReply(2, (R"(,"has_more":true,"next_before":")" + kLastOfTwo + "\"").toUtf8()),
         kLastOfTwo, cursor},
        {"no more but a cursor",
         historyReply(2, (R"(,"has_more":false,"next_before":")" + kLastOfTwo + "\"").toUtf8()),
         std::nullopt, cursor},
    };
    for (const Case &c : cases) {
        server.clearReplies();
        answer("GET", "/v1/computers/bot/runs", c.reply);
        // Only one row sets a cursor. It is the very ID the reply offers as next_before, so that
        // reply would be accepted without it.
        const auto failure = failureOf(
            gateway->getRunHistory(QStringLiteral("bot"), QStringLiteral("c 1"), c.before));
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->message(), c.sentence) << c.name;
    }
}

TEST_F(RunsGatewayTest, HistoryOfAnotherBotIsRefused)
{
    // The conversation matches and the bot differs from the requested one only in case. Bot IDs
    // are compared exactly, unlike the UUIDs, which are lower-cased first.
    answer("GET", "/v1/computers/bot/runs",
           "{\"runs\":[" + runJson(kRunId, "queued", "Bot", "c") + "]}");
    const auto failure =
        failureOf(gateway->getRunHistory(QStringLiteral("bot"), QStringLiteral("c"), std::nullopt));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(),
              QStringLiteral("The Orvo server returned history for another conversation."));
}

// ---- steering

TEST_F(RunsGatewayTest, CancelPostsAnEmptyObject)
{
    // The reply still says "running", and that is a success: the call returns the run as the
    // server reports it and does not insist that it has ended.
    answer("POST", "/v1/runs/" + kRunId.toUtf8() + "/cancel",
           wrapped("run", runJson(kRunId, "running")));
    EXPECT_TRUE(test::await(gateway->cancelRun(kRunIdUpper)).isActive());
    // The request carries an empty JSON object, not an empty body.
    EXPECT_EQ(onlyRequest().body, "{}");
}

TEST_F(RunsGatewayTest, CloseUncertainNeedsTheConfirmation)
{
    const QByteArray path = "/v1/runs/" + kRunId.toUtf8() + "/close-uncertain";
    // The success case needs a reply for the same run with the status closed_uncertain. The loop
    // below breaks one of these conditions at a time.
    answer("POST", path, wrapped("run", runJson(kRunId, "closed_uncertain")));
    EXPECT_TRUE(test::await(gateway->closeUncertainRun(kRunIdUpper)).closedWithUnknownOutcome());
    EXPECT_EQ(onlyRequest().body, R"({"acknowledge_unknown_outcome":true})");

    // The first reply is for the right run but with another final status. The second has the right
    // status but belongs to another run. A valid run is not enough in either case, because the
    // caller must not believe the acknowledgement was recorded when it was not.
    for (const QByteArray &run :
         {runJson(kRunId, "completed"), runJson(kOtherRunId, "closed_uncertain")}) {
        server.clearReplies();
        answer("POST", path, wrapped("run", run));
        const auto failure = failureOf(gateway->closeUncertainRun(kRunId));
        ASSERT_TRUE(failure);
        EXPECT_EQ(
            failure->message(),
            QStringLiteral("The Orvo server did not confirm the unknown-outcome acknowledgement."));
    }
}

const QString kQuestionId = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// Both IDs can be replaced, so a reply can be made to name another question or another run. The
// empty options list is valid.
QByteArray questionReply(const QString &questionId = kQuestionId, const QString &runId = kRunId)
{
    return QStringLiteral(
               R"({"question":{"question_id":"%1","run_id":"%2","question":"Which?","options":[]}})")
        .arg(questionId, runId)
        .toUtf8();
}

TEST_F(RunsGatewayTest, AnswerSendsTheAnswerUntrimmed)
{
    // The reply repeats the question ID in upper case and must still count as the same question.
    answer("POST", "/v1/runs/" + kRunId.toUtf8() + "/answer", questionReply(kQuestionId.toUpper()));
    test::await(
        gateway->answerRunQuestion(kRunIdUpper, kQuestionId.toUpper(), QStringLiteral(" yes ")));
    // Blanks around the answer are sent as typed. Blankness matters only when deciding whether
    // there is an answer at all.
    EXPECT_EQ(onlyRequest().body,
              R"({"question_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","answer":" yes "})");

    server.clearRequests();
    // 4096 characters is the longest answer allowed. One more is refused in the next test.
    test::await(gateway->answerRunQuestion(kRunId, kQuestionId, QString(4096, u'a')));
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(RunsGatewayTest, AnswerRefusalsBeforeAnyRequest)
{
    struct Case {
        const char *name;
        QString runId;
        QString questionId;
        QString answer;
        QString sentence;
    };
    const QString enter = QStringLiteral("Enter an answer before sending.");
    // In the first row all three arguments are bad, and the question ID's sentence must win. An
    // answer that is too long gets the same sentence as a blank one.
    const Case cases[] = {
        {"bad question id first", QStringLiteral("x"), QStringLiteral("q"), QString(),
         QStringLiteral("This question ID is invalid.")},
        {"blank answer", kRunId, kQuestionId, QStringLiteral(" \n\t"), enter},
        {"4097 characters", kRunId, kQuestionId, QString(4097, u'a'), enter},
        {"bad run id last", QStringLiteral("x"), kQuestionId, QStringLiteral("ok"),
         QStringLiteral("This run ID is invalid.")},
    };
    for (const Case &c : cases) {
        const auto failure = failureOf(gateway->answerRunQuestion(c.runId, c.questionId, c.answer));
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->message(), c.sentence) << c.name;
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(RunsGatewayTest, AnswerForAnotherQuestionIsRefused)
{
    const QByteArray path = "/v1/runs/" + kRunId.toUtf8() + "/answer";
    // The first reply is for the right run but uses the run's ID as the question ID, which is a
    // valid UUID and so passes the reader. The second has the right question under another run.
    // Both IDs have to match the request.
    for (const QByteArray &reply :
         {questionReply(kRunId, kRunId), questionReply(kQuestionId, kOtherRunId)}) {
        server.clearReplies();
        answer("POST", path, reply);
        const auto failure =
            failureOf(gateway->answerRunQuestion(kRunId, kQuestionId, QStringLiteral("a")));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message(),
                  QStringLiteral("The Orvo server answered a different question."));
    }
    server.clearReplies();
    // An array in place of the question fails in the reader, before any IDs can be compared, and
    // so gives the reader's sentence instead.
    answer("POST", path, R"({"question":[]})");
    const auto failure =
        failureOf(gateway->answerRunQuestion(kRunId, kQuestionId, QStringLiteral("a")));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), QStringLiteral("The Orvo server returned invalid run question."));
}

TEST_F(RunsGatewayTest, AgentRunsAvailableOnlyForTrue)
{
    struct Case {
        const char *reply;
        bool available;
    };
    // Only the JSON value true turns the feature on. Text, settings that are not an object, and
    // missing settings all read as unavailable and are not failures.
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
        EXPECT_EQ(test::await(gateway->agentRunsAvailable()), c.available) << c.reply;
    }
    server.clearReplies();
    // An HTTP error must come back as a failure and not as "unavailable", so that callers can tell
    // a server problem from a feature that is off.
    answer("GET", "/v1/settings", R"({"error":{"code":"nope"}})", 500);
    const auto failure = failureOf(gateway->agentRunsAvailable());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statusCode(), 500);
}

// Callers hold the gateway as the abstract type or one of its roles; every family must be
// reachable (and unambiguous) through them.
TEST_F(RunsGatewayTest, FamiliesAreReachableThroughTheAbstractRoles)
{
    answer("GET", "/v1/computers/bot/chat/state",
           R"({"items":[],"next_after_seq":0,"has_more":false})");
    answer("GET", "/v1/computers/bot/runs", R"({"runs":[]})");
    answer("GET", "/v1/computers/bot/chat/feed",
           R"({"items":[],"next_after_seq":0,"has_more":false})");
    // Plain conversions to the base types. If a role stopped being a base, or became ambiguous,
    // these lines or the calls below would no longer compile.
    ControlPlaneGateway &abstract = *gateway;
    RunHistoryGateway &history = *gateway;
    ChatFeedGateway &feed = *gateway;
    // The same chat state call goes through two different types, and both are answered by the one
    // reply registered above.
    test::await(abstract.getChatHistoryState(QStringLiteral("bot"), {}));
    test::await(history.getChatHistoryState(QStringLiteral("bot"), {}));
    test::await(history.getRunHistory(QStringLiteral("bot"), QStringLiteral("c"), std::nullopt));
    test::await(feed.getChatFeed(QStringLiteral("bot"), 0));
    // The malformed run ID is refused locally, which shows that the argument checks also apply
    // through the abstract type.
    const auto failure = failureOf(abstract.getRunEvents(QStringLiteral("x"), 0));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), QStringLiteral("This run ID is invalid."));
    // Two chat state requests, one for history and one for the feed. The refused events call adds
    // none.
    EXPECT_EQ(server.requestCount(), 4);
}

} // namespace
} // namespace orvo
