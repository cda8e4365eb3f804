/*
 * Runs the teaching calls of the gateway against a scripted server and checks the requests sent,
 * the results read and the sentences shown on failure. Each test registers replies for a method
 * and path, awaits a call, then inspects the recorded requests, clearing them before the next
 * call. Ids are often passed in upper case while the scripted paths hold the lower-case form, so a
 * call finds its reply only if the gateway normalises them. Bad arguments must be refused before
 * any request leaves.
 */
#include "core/json.h"
#include "services/control_plane/teaching/teaching.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::kOtherRunId;
using test::kRunId;
using test::kRunIdUpper;
using test::ScriptedReply;

const QByteArray kTeachingSessionReply =
    R"({"session":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","bot_id":"bot-1","state":"recording",
        "lease_generation":2,"steps":[]}})";
// The exact layout matters: ReviewAndSkills cuts the inner skill object out by byte position, so
// the wrapper must stay nine bytes in front and one brace behind.
const QByteArray kTeachingSkillReply =
    R"({"skill":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","bot_id":"bot-1","name":"n",
        "instructions":"","demonstration":{"kind":"human_input_example","steps":[]}}})";
// One list entry, with a step count in place of the steps themselves. Its state is one the list
// accepts; "saved" is refused there.
const QByteArray kTeachingSummary =
    R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","bot_id":"bot-1","state":"paused","lease_generation":2,"step_count":0})";

// Builds a list reply from copies of the same summary, with a comma before each copy but the
// first. The extra text goes after the closing bracket and must bring its own leading comma: two
// sessions and no extra give {"sessions":[S,S]}.
QByteArray teachingPage(int sessions, const QByteArray &extra)
{
    QByteArray page = R"({"sessions":[)";
    for (int i = 0; i < sessions; ++i)
        page += (i ? "," : "") + kTeachingSummary;
    return page + "]" + extra + "}";
}

// Starts with a comma so that the result can be passed straight to teachingPage as the extra text.
QByteArray teachingCursor(const QString &cursor)
{
    return ",\"next_cursor\":\"" + cursor.toUtf8() + "\"";
}

// Holds the teammate id and paths shared by the tests. The session path is built from kRunId, so
// calls that pass kRunIdUpper also prove that the id is lower-cased.
class TeachingApiTest : public test::GatewayTest {
protected:
    const QString bot = QStringLiteral("bot-1");
    const QByteArray sessionPath = "/v1/teaching-sessions/" + kRunId.toUtf8();
    const QByteArray listPath = "/v1/computers/bot-1/teaching-sessions";
};

TEST_F(TeachingApiTest, StartSendsTheGenerationAndTheBarrier)
{
    // A reply registered with reply serves repeated calls, here both starts; replyOnce is used
    // where successive calls need different answers.
    server.reply("POST", listPath, ScriptedReply::json(200, kTeachingSessionReply));
    test::await(
        gateway->teaching().startTeachingSessionWithCaptureBarrier(bot, 2, QStringLiteral("b-1")));
    EXPECT_EQ(onlyRequest().body, QByteArray(R"({"generation":2,"capture_barrier":"b-1"})"));
    // Earlier requests are dropped so that onlyRequest looks at the next call alone.
    server.clearRequests();
    // Without a barrier the key is left out of the body, not sent as null.
    test::await(gateway->teaching().startTeachingSessionWithCaptureBarrier(bot, 7, std::nullopt));
    EXPECT_EQ(onlyRequest().body, QByteArray(R"({"generation":7})"));

    server.clearRequests();
    // Both arguments are bad here and the lease sentence wins, so the generation is checked before
    // the teammate id. With generation 1 the same id is what gets refused.
    expectFixedFailure(failureOf(gateway->teaching().startTeachingSessionWithCaptureBarrier(
                           QStringLiteral("-bot"), 0, std::nullopt)),
                       QStringLiteral("The control lease is invalid."));
    expectFixedFailure(failureOf(gateway->teaching().startTeachingSessionWithCaptureBarrier(
                           QStringLiteral("-bot"), 1, std::nullopt)),
                       QStringLiteral("This teammate ID is invalid."));
    // The count is still zero after both calls, so the arguments are checked before anything is
    // sent.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(TeachingApiTest, StateChangesSendTheBarrierOrAnEmptyObject)
{
    TeachingCaptureBarrierGateway &teaching = gateway->teaching();
    struct Case {
        const char *action;
        // Gives the three methods one signature, so a single loop can call each with and without a
        // barrier.
        std::function<QCoro::Task<TeachingSession>(std::optional<QString>)> call;
    };
    const Case cases[] = {
        {"pause",
         [&](auto barrier) {
             return teaching.pauseTeachingSessionWithCaptureBarrier(kRunIdUpper, barrier);
         }},
        {"resume",
         [&](auto barrier) {
             return teaching.resumeTeachingSessionWithCaptureBarrier(kRunIdUpper, barrier);
         }},
        {"stop",
         [&](auto barrier) {
             return teaching.stopTeachingSessionWithCaptureBarrier(kRunIdUpper, barrier);
         }},
    };
    for (const Case &c : cases) {
        // The expected path has the lower-case id although the calls pass the upper-case one.
        const QByteArray path = sessionPath + '/' + c.action;
        server.reply("POST", path, ScriptedReply::json(200, kTeachingSessionReply));
        server.clearRequests();
        // With no barrier the body is still a JSON object, "{}", and not an empty body.
        test::await(c.call(std::nullopt));
        EXPECT_EQ(onlyRequest().path, path);
        EXPECT_EQ(onlyRequest().body, QByteArray("{}")) << c.action;
        server.clearRequests();
        test::await(c.call(QStringLiteral("ack")));
        EXPECT_EQ(onlyRequest().body, QByteArray(R"({"capture_barrier":"ack"})")) << c.action;
    }
    server.clearRequests();
    // The id is refused locally, which the request count below confirms.
    expectFixedFailure(failureOf(teaching.pauseTeachingSessionWithCaptureBarrier(
                           QStringLiteral("session"), std::nullopt)),
                       QStringLiteral("This teaching record ID is invalid."));
    EXPECT_EQ(server.requestCount(), 0);
}

// The listing gathers pages by following next_cursor, but stops after the third even when that
// page offers another cursor. Stopping is not a failure: the sessions read so far are returned.
TEST_F(TeachingApiTest, ListingFollowsAtMostThreePages)
{
    // A valid cursor on the last page; a fourth request would carry it, so the request count shows
    // that it is not followed.
    const QString third = QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    // The cursor is followed even though truncated is false, so the cursor alone decides whether
    // to go on.
    server.replyOnce("GET", listPath,
                     ScriptedReply::json(200, teachingPage(50, teachingCursor(kRunIdUpper) +
                                                                   ",\"truncated\":false")));
    server.replyOnce("GET", listPath,
                     ScriptedReply::json(200, teachingPage(50, teachingCursor(kOtherRunId))));
    server.replyOnce("GET", listPath,
                     ScriptedReply::json(200, teachingPage(50, teachingCursor(third))));
    const auto sessions = test::await(gateway->teaching().listTeachingSessions(bot));
    // Three pages of 50 make 150. The entries all share one id, so the listing does not merge
    // duplicates.
    EXPECT_EQ(sessions.size(), 150);
    const auto sent = server.requests();
    // An assertion that ends the test, because the lines below index three requests.
    ASSERT_EQ(sent.size(), 3);
    // The first request has no cursor key; later ones carry the cursor of the page before, in
    // lower case.
    EXPECT_EQ(sent[0].query, QByteArray("limit=50"));
    EXPECT_EQ(sent[1].query, "limit=50&cursor=" + kRunId.toUtf8());
    EXPECT_EQ(sent[2].query, "limit=50&cursor=" + kOtherRunId.toUtf8());

    server.clearRequests();
    // A page without a cursor ends the listing after one request.
    server.replyOnce("GET", listPath, ScriptedReply::json(200, teachingPage(1, "")));
    EXPECT_EQ(test::await(gateway->teaching().listTeachingSessions(bot)).size(), 1);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(TeachingApiTest, ListingRejections)
{
    struct Case {
        const char *name;
        QList<QByteArray> pages;
        QString sentence;
    };
    const QString invalid =
        QStringLiteral("The Orvo server returned an invalid teaching-session list.");
    // The cursor pair differs only in letter case, so repeats are detected after normalising. A
    // truncated page must say where to continue, and 51 entries exceed the 50 asked for. Teammate
    // ids, unlike UUIDs, are compared with case: "Bot-1" is not "bot-1".
    const Case cases[] = {
        {"repeated cursor",
         {teachingPage(1, teachingCursor(kRunId)), teachingPage(1, teachingCursor(kRunIdUpper))},
         QStringLiteral("The Orvo server returned a repeated teaching-session cursor.")},
        {"truncated without cursor", {teachingPage(1, ",\"truncated\":true")}, invalid},
        {"51 sessions", {teachingPage(51, "")}, invalid},
        {"cursor not a UUID", {teachingPage(0, ",\"next_cursor\":\"p2\"")}, invalid},
        {"saved summary",
         {R"({"sessions":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","bot_id":"bot-1","state":"saved","lease_generation":2,"step_count":0}]})"},
         invalid},
        {"another bot",
         {R"({"sessions":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","bot_id":"Bot-1","state":"review","lease_generation":2,"step_count":0}]})"},
         QStringLiteral("The Orvo server returned a teaching session for another bot.")},
    };
    for (const Case &c : cases) {
        // Drops replies left unused by the previous case, which would otherwise be served ahead of
        // this case's pages.
        server.clearReplies();
        for (const QByteArray &page : c.pages)
            server.replyOnce("GET", listPath, ScriptedReply::json(200, page));
        expectFixedFailure(failureOf(gateway->teaching().listTeachingSessions(bot)), c.sentence);
    }
}

TEST_F(TeachingApiTest, ReviewAndSkills)
{
    const QByteArray stepPath = sessionPath + "/steps/" + kOtherRunId.toUtf8();
    server.reply("DELETE", stepPath, ScriptedReply::json(200, kTeachingSessionReply));
    // Both ids in the path are given in upper case, so both must be normalised to reach the
    // scripted reply.
    test::await(gateway->teaching().removeTeachingStep(kRunIdUpper, kOtherRunId.toUpper()));
    EXPECT_EQ(onlyRequest().path, stepPath);
    server.clearRequests();
    server.reply("PATCH", stepPath, ScriptedReply::json(200, kTeachingSessionReply));
    test::await(gateway->teaching().updateTeachingStepExplanation(kRunId, kOtherRunId,
                                                                  QStringLiteral("why")));
    EXPECT_EQ(onlyRequest().body, QByteArray(R"({"explanation":"why"})"));
    server.clearRequests();
    server.reply("PATCH", stepPath, ScriptedReply::json(200, kTeachingSessionReply));
    test::await(gateway->teaching().updateTeachingStepExplanation(kRunId, kOtherRunId,
                                                                  std::nullopt));
    // A missing explanation is sent as an explicit null, unlike the capture barrier, whose key is
    // left out.
    EXPECT_EQ(onlyRequest().body, QByteArray(R"({"explanation":null})"));
    server.clearRequests();
    server.reply("POST", sessionPath + "/skills", ScriptedReply::json(200, kTeachingSkillReply));
    test::await(gateway->teaching().saveTeachingSkill(kRunIdUpper, QStringLiteral("n"),
                                                      QStringLiteral("i")));
    // The save call passes the upper-case session id and still reaches the lower-case path; the
    // body has just the name and instructions.
    EXPECT_EQ(onlyRequest().body, QByteArray(R"({"name":"n","instructions":"i"})"));

    const QByteArray skillPath = "/v1/computers/bot-1/skills/" + kRunId.toUtf8();
    server.clearRequests();
    server.reply("GET", skillPath, ScriptedReply::json(200, kTeachingSkillReply));
    EXPECT_EQ(test::await(gateway->teaching().getTeachingSkill(bot, kRunIdUpper)).name,
              QStringLiteral("n"));
    EXPECT_EQ(onlyRequest().path, skillPath);

    QByteArray skills = R"({"skills":[)";
    // Skips the nine bytes of {"skill": and drops the final brace, ten bytes in all, which leaves
    // the bare skill object for use in a list.
    const QByteArray skill = kTeachingSkillReply.mid(9, kTeachingSkillReply.size() - 10);
    // Twenty-one otherwise valid skills make the list too long; the single-entry list further down
    // shows that the entry itself is accepted.
    for (int i = 0; i < 21; ++i)
        skills += (i ? "," : "") + skill;
    server.replyOnce("GET", "/v1/computers/bot-1/skills", ScriptedReply::json(200, skills + "]}"));
    expectFixedFailure(failureOf(gateway->teaching().listTeachingSkills(bot)),
                       QStringLiteral("The Orvo server returned an invalid saved skills list."));
    server.replyOnce("GET", "/v1/computers/bot-1/skills",
                     ScriptedReply::json(200, "{\"skills\":[" + skill + "]}"));
    EXPECT_EQ(test::await(gateway->teaching().listTeachingSkills(bot)).size(), 1);

    // A deletion counts as done only when the reply has deleted as true and repeats the id in its
    // normalised form.
    server.replyOnce(
        "DELETE", skillPath,
        ScriptedReply::json(200, "{\"deleted\":true,\"id\":\"" + kRunId.toUtf8() + "\"}"));
    test::await(gateway->teaching().deleteTeachingSkill(bot, kRunIdUpper));
    // Each body misses one condition: an upper-case id, the text "true" in place of the boolean,
    // and no id. The id in the reply is thus compared as sent, without lower-casing. The last
    // element is spelled as a QByteArray because a braced list in a range loop needs one common
    // type.
    for (const QByteArray &body : {"{\"deleted\":true,\"id\":\"" + kRunIdUpper.toUtf8() + "\"}",
                                   "{\"deleted\":\"true\",\"id\":\"" + kRunId.toUtf8() + "\"}",
                                   QByteArray("{\"deleted\":true}")}) {
        server.replyOnce("DELETE", skillPath, ScriptedReply::json(200, body));
        expectFixedFailure(failureOf(gateway->teaching().deleteTeachingSkill(bot, kRunId)),
                           QStringLiteral("The Orvo server did not confirm skill deletion."));
    }

    // Clears the earlier deletions, so that the zero below speaks for this call alone.
    server.clearRequests();
    expectFixedFailure(
        failureOf(gateway->teaching().deleteTeachingSkill(bot, QStringLiteral("skill"))),
        QStringLiteral("This teaching record ID is invalid."));
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
} // namespace orvo
