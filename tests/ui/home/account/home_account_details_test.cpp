/*
 * Drives the home's teaching, peer activity and connector callbacks against a scripted server and
 * checks both sides of each call: the request that went out and the value or failure text that
 * came back. Server answers are fixed JSON bodies that share their ids with the constants handed
 * to the callbacks. A success is read by awaiting the task, a failure through accountFailureOf,
 * which turns the thrown error into its message. Later tests end the session in the middle of a
 * call or script refusals, to pin down which sentence the caller then gets.
 */
#include "home_account_fixture.h"

#include "services/control_plane/gateway/session_request_registry.h"

#include <functional>

namespace orvo::test {
namespace {

const QString kDetailsSessionId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kDetailsStepId = QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
const QString kDetailsSkillId = QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8");

// The session and step ids are written out again inside the JSON, so they must be changed together
// with kDetailsSessionId and kDetailsStepId. The explanation is the text the cases below expect
// back, as in "review/Open the invoice".
const QByteArray kDetailsSession =
    R"({"session":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","bot_id":"bot-a",)"
    R"("state":"review","lease_generation":2,"steps":[{"id":)"
    R"("1b4e28ba-2fa1-11d2-883f-0016d3cca427","step_number":1,"source_sequence":4,)"
    R"("events":[{"type":"click"}],"explanation":"Open the invoice"}]}})";
const QByteArray kDetailsSkillBody =
    R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","bot_id":"bot-a","name":"File an invoice",)"
    R"("instructions":"Use the March template.","demonstration":{"kind":"human_input_example",)"
    R"("steps":[]}})";

// Builds one page of a peer list under the given key. A seq above 0 puts a single record with that
// number in the list, while 0 gives an empty one: ("messages", 8) yields one message with seq 8
// and ("handoffs", 0) yields {"handoffs":[],"truncated":false,"next_cursor":null}.
QByteArray detailsPeerPage(const char *key, int seq)
{
    const QByteArray record =
        QByteArrayLiteral(R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","seq":)") +
        QByteArray::number(seq) +
        R"(,"conversation_id":"peer-a-b","sender_bot_id":"bot-a","sender_name":"Nova",)"
        R"("recipient_bot_id":"bot-b","recipient_name":"Atlas","source_run_id":)"
        R"("6ba7b810-9dad-11d1-80b4-00c04fd430c8","tool_call_id":"call-1","content":"Dates?",)"
        R"("direction":"outbox","created_at":1700000000})";
    return QByteArrayLiteral("{\"") + key + "\":[" + (seq > 0 ? record : QByteArray()) +
           R"(],"truncated":false,"next_cursor":null})";
}

class HomeAccountDetailsTest : public HomeAccountTest {
protected:
    // Reads through home, so it may be called only after startQuiet has created one.
    HomeAccountCallbacks &callbacks() { return home->accountCallbacks; }
};

TEST_F(HomeAccountDetailsTest, EachTeachingCallUsesItsRouteAndAnswersTheRecord)
{
    startQuiet();
    const QByteArray sessionPath = "/v1/teaching-sessions/0f8fad5b-d9cb-469f-a165-70867728950e";
    const QByteArray stepPath = sessionPath + "/steps/1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    const QByteArray skillPath = "/v1/computers/bot-a/skills/6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    server.reply("GET", sessionPath, ScriptedReply::json(200, kDetailsSession));
    server.reply("DELETE", stepPath, ScriptedReply::json(200, kDetailsSession));
    server.reply("PATCH", stepPath, ScriptedReply::json(200, kDetailsSession));
    server.reply("POST", sessionPath + "/skills",
                 ScriptedReply::json(200, "{\"skill\":" + kDetailsSkillBody + "}"));
    server.reply("GET", "/v1/computers/bot-a/skills",
                 ScriptedReply::json(200, "{\"skills\":[" + kDetailsSkillBody + "]}"));
    server.reply("GET", skillPath,
                 ScriptedReply::json(200, "{\"skill\":" + kDetailsSkillBody + "}"));
    server.reply("DELETE", skillPath,
                 ScriptedReply::json(
                     200, R"({"deleted":true,"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})"));
    server.reply("GET", "/v1/computers/bot-a/teaching-sessions",
                 ScriptedReply::json(200,
                                     R"({"sessions":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
                                     R"("bot_id":"bot-a","state":"review","lease_generation":2,)"
                                     R"("step_count":1}],"next_cursor":null})"));

    // Each call gives a short text of what it answered.
    struct Case {
        const char *name;
        QByteArray method;
        QByteArray path;
        // Runs later, inside the loop, so that its request falls after that round's clearing of
        // the records. The lambdas capture the test by reference and await the callback
        // themselves.
        std::function<QString()> call;
        QString answered;
        // Left empty when the case has no request body to compare.
        QByteArray body;
    };
    // Joins the state and the first step's explanation, so one string shows that both the session
    // and its steps were parsed. value(0) gives a default step when the list is empty, so a lost
    // step reads "review/" and fails the comparison instead of reading out of range.
    const auto sessionState = [](const TeachingSession &session) {
        return session.state + u'/' + session.steps.value(0).explanation.value_or(QString());
    };
    const Case cases[] = {
        {"sessions",
         "GET",
         "/v1/computers/bot-a/teaching-sessions",
         [&] {
             // The scripted list holds one session, so its size as text is "1".
             return QString::number(
                 await(callbacks().loadTeachingSessions(QStringLiteral("bot-a"))).size());
         },
         QStringLiteral("1"),
         {}},
        {"read session",
         "GET",
         sessionPath,
         [&] { return sessionState(await(callbacks().readTeachingSession(kDetailsSessionId))); },
         QStringLiteral("review/Open the invoice"),
         {}},
        {"remove step",
         "DELETE",
         stepPath,
         [&] {
             return sessionState(
                 await(callbacks().removeTeachingStep(kDetailsSessionId, kDetailsStepId)));
         },
         QStringLiteral("review/Open the invoice"),
         {}},
        {"explain step", "PATCH", stepPath,
         [&] {
             return sessionState(await(callbacks().updateTeachingStepExplanation(
                 kDetailsSessionId, kDetailsStepId, QStringLiteral("Open the invoice"))));
         },
         QStringLiteral("review/Open the invoice"), R"({"explanation":"Open the invoice"})"},
        {"save skill", "POST", sessionPath + "/skills",
         [&] {
             return await(callbacks().saveTeachingSkill(kDetailsSessionId,
                                                        QStringLiteral("File an invoice"),
                                                        QStringLiteral("Use the March template.")))
                 .name;
         },
         QStringLiteral("File an invoice"),
         R"({"name":"File an invoice","instructions":"Use the March template."})"},
        {"skills",
         "GET",
         "/v1/computers/bot-a/skills",
         [&] {
             // value(0) turns an empty list into an empty name, which shows up as a mismatch
             // rather than a crash.
             return await(callbacks().loadTeachingSkills(QStringLiteral("bot-a"))).value(0).name;
         },
         QStringLiteral("File an invoice"),
         {}},
        {"read skill",
         "GET",
         skillPath,
         [&] {
             return await(callbacks().readTeachingSkill(QStringLiteral("bot-a"), kDetailsSkillId))
                 .instructions;
         },
         QStringLiteral("Use the March template."),
         {}},
        {"delete skill",
         "DELETE",
         skillPath,
         [&] {
             // The result is not looked at. The fixed text below is reached only when the await
             // did not throw.
             await(callbacks().deleteTeachingSkill(QStringLiteral("bot-a"), kDetailsSkillId));
             return QStringLiteral("deleted");
         },
         QStringLiteral("deleted"),
         {}},
    };
    for (const Case &c : cases) {
        // Drops the records of the round before, so the count below covers this case's call alone.
        server.clearRequests();
        // The call has to run before the records are read, because it is what sends the request.
        EXPECT_EQ(c.call(), c.answered) << c.name;
        const QList<RecordedRequest> asked = server.requestsTo(c.method, c.path);
        // Exactly one request is expected, so a repeated call fails as well as a missing one. The
        // assertion also guards the asked[0] below.
        ASSERT_EQ(asked.size(), 1) << c.name;
        if (!c.body.isEmpty()) {
            // Compared byte for byte, so the order of the keys and the absence of spaces count
            // too: "name" has to come before "instructions".
            EXPECT_EQ(asked[0].body, c.body) << c.name;
        }
    }
}

TEST_F(HomeAccountDetailsTest, PeerActivityAsksBothListsAfterTheirCursorsInPagesOfFifty)
{
    startQuiet();
    // One list answers with a record and the other with none, so an empty handoff page must not
    // disturb the messages next to it.
    server.reply("GET", "/v1/computers/bot-a/peer-messages",
                 ScriptedReply::json(200, detailsPeerPage("messages", 8)));
    server.reply("GET", "/v1/computers/bot-a/peer-handoffs",
                 ScriptedReply::json(200, detailsPeerPage("handoffs", 0)));
    // Called without cursors, which has to come out as after_seq=0 for both lists.
    const PeerActivitySnapshot first = await(callbacks().loadPeerActivity(QStringLiteral("bot-a")));
    ASSERT_EQ(first.messages.records.size(), 1);
    EXPECT_EQ(first.messages.records[0].recipientName, QStringLiteral("Atlas"));
    // If no request was recorded, value(0) gives a default one whose query does not match, so the
    // check fails without an index error. Only the messages carry a direction.
    EXPECT_EQ(server.requestsTo("GET", "/v1/computers/bot-a/peer-messages").value(0).query,
              QByteArray("direction=all&after_seq=0&limit=50"));
    EXPECT_EQ(server.requestsTo("GET", "/v1/computers/bot-a/peer-handoffs").value(0).query,
              QByteArray("after_seq=0&limit=50"));

    // Each cursor goes to its own list.
    server.clearRequests();
    // The two cursors differ on purpose: 7 must appear in the message query and 3 in the handoff
    // query, so a swap of the arguments would be noticed.
    await(callbacks().loadPeerActivity(QStringLiteral("bot-a"), 7, 3));
    EXPECT_EQ(server.requestsTo("GET", "/v1/computers/bot-a/peer-messages").value(0).query,
              QByteArray("direction=all&after_seq=7&limit=50"));
    EXPECT_EQ(server.requestsTo("GET", "/v1/computers/bot-a/peer-handoffs").value(0).query,
              QByteArray("after_seq=3&limit=50"));

    // The gateway's own sentences reach the dialog unchanged, before any request.
    server.clearRequests();
    // accountFailureOf returns an empty string when nothing is thrown, so matching the sentence
    // also proves that the call failed. Here -1 is the message cursor.
    EXPECT_EQ(accountFailureOf(callbacks().loadPeerActivity(QStringLiteral("bot-a"), -1)),
              QStringLiteral("The peer activity cursor is invalid."));
    EXPECT_EQ(accountFailureOf(callbacks().readTeachingSession(QStringLiteral("draft-1"))),
              QStringLiteral("This teaching record ID is invalid."));
    EXPECT_TRUE(server.requestsTo("GET", "/v1/computers/bot-a/peer-messages").isEmpty());
    EXPECT_TRUE(server.requestsTo("GET", "/v1/computers/bot-a/peer-handoffs").isEmpty());
}

TEST_F(HomeAccountDetailsTest, ASessionThatEndsDuringTheCallDropsTheAnswerButNotTheServersWork)
{
    startQuiet();
    const QByteArray skillPath = "/v1/computers/bot-a/skills/6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    // The handler sees each request first. Returning nullopt leaves the request to the scripted
    // replies, and only the skill's path gets the special treatment.
    server.setHandler(
        [this, skillPath](const RecordedRequest &request) -> std::optional<ScriptedReply> {
            if (request.path != skillPath)
                return std::nullopt;
            // Ends the session while the call is still waiting for its answer. It has to happen
            // before the reply is returned, or the answer could be taken in while the session was
            // still open.
            world.registry->closeAll();
            return ScriptedReply::json(
                200, R"({"deleted":true,"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})");
        });
    // The server answered 200 with a valid deletion, yet the caller gets the ended-session
    // sentence: the result is judged by the session's state on arrival and not by the status
    // alone.
    EXPECT_EQ(
        accountFailureOf(callbacks().deleteTeachingSkill(QStringLiteral("bot-a"), kDetailsSkillId)),
        kAccountEnded);
    // The deletion did reach the server, once. The failure above therefore does not mean that the
    // skill still exists there.
    EXPECT_EQ(server.requestsTo("DELETE", skillPath).size(), 1);

    // Once it has ended, peer activity is refused without a request; the others refuse after
    // the runner's own refusal.
    server.clearRequests();
    EXPECT_EQ(accountFailureOf(callbacks().loadPeerActivity(QStringLiteral("bot-a"))),
              kAccountEnded);
    EXPECT_EQ(accountFailureOf(callbacks().loadConnectors()), kAccountEnded);
    EXPECT_EQ(accountFailureOf(callbacks().loadTeachingSkills(QStringLiteral("bot-a"))),
              kAccountEnded);
    // The three paths belong to the three calls just made. None may have been asked, since the
    // session was already closed when they began.
    for (const QByteArray &path :
         {QByteArray("/v1/computers/bot-a/peer-messages"), QByteArray("/v1/connectors"),
          QByteArray("/v1/computers/bot-a/skills")})
        EXPECT_TRUE(server.requestsTo("GET", path).isEmpty()) << path.constData();
}

TEST_F(HomeAccountDetailsTest, ServerRefusalsReachTheDialogsUnchanged)
{
    startQuiet();
    // The gateway's own sentence for a refusal, as the dialog is to show it.
    server.reply("GET", "/v1/connectors",
                 ScriptedReply::json(422, R"({"error":{"code":"connectors_paused"}})"));
    // The sentence carries the status, 422, but not the server's own code "connectors_paused".
    EXPECT_EQ(accountFailureOf(callbacks().loadConnectors()),
              QStringLiteral("The Orvo server returned HTTP 422. Check the server settings and "
                             "try again."));
    // Replaces the reply scripted above for the same route. This time the status is fine and the
    // content is not: an entry with nothing but an id makes the whole load fail instead of being
    // skipped.
    server.reply("GET", "/v1/connectors",
                 ScriptedReply::json(200, R"({"connectors":[{"id":"nope"}]})"));
    EXPECT_EQ(accountFailureOf(callbacks().loadConnectors()),
              QStringLiteral("The Orvo server returned an invalid connector."));
}

} // namespace
} // namespace orvo::test
