/*
 * Checks how the gateway asks for run history and chat state and how it judges the replies. A test
 * scripts a reply on the fake server, awaits a gateway call, then looks at the recorded request,
 * the parsed page or the failure sentence. Pages are built by historyReply, whose numbered run ids
 * let a case point the cursor at a known run. Server and gateway are shared within a test, so
 * recorded requests and scripted replies are cleared between steps. Calls refused locally are told
 * from server refusals by a request count of zero.
 */
#include "services/control_plane/runs/agent_runs.h"
#include "services/control_plane/runs/run_history.h"

#include "run_samples.h"
#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using namespace test::run_samples;
using test::failureOf;
using test::fallback;
using test::GatewayTest;
using test::kOtherRunId;
using test::kRunId;
using test::kRunIdUpper;
using test::localFailure;
using test::parsed;

using test::feedPage;

class RunHistoryApiTest : public GatewayTest {};

// Builds a page of completed runs of "bot", numbered from 0. The tail is pasted straight after the
// runs array, so it has to be empty or start with a comma and hold whole JSON members.
QByteArray historyReply(int runs, const char *tail, const char *conversation = "c 1")
{
    QByteArray list;
    for (int i = 0; i < runs; ++i) {
        // The index is padded to twelve decimal digits to keep the id a well-formed UUID: 24 gives
        // a last group of 000000000024.
        const QString id =
            QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        list += (i ? "," : "") + runJson(id, "completed", "bot", conversation);
    }
    return "{\"runs\":[" + list + "]" + tail + "}";
}

// The id historyReply gives to index 1, so it is the last run of a two-run page and the one cursor
// such a page may carry.
const QString kLastOfTwo = QStringLiteral("00000000-0000-4000-8000-000000000001");

// The space in "c 1" has to arrive as a plus sign, and the page size of 25 is sent even though the
// caller names none.
TEST_F(RunHistoryApiTest, HistoryRequestShape)
{
    answer("GET", "/v1/computers/bot/runs", historyReply(0, ""));
    test::await(gateway->runHistory().getRunHistory(QStringLiteral("bot"), QStringLiteral("c 1"),
                                                    std::nullopt));
    EXPECT_EQ(onlyRequest().query, "conversation_id=c+1&limit=25");

    // Clearing the requests leaves the scripted reply in place, so the same empty page answers the
    // next call too.
    server.clearRequests();
    test::await(gateway->runHistory().getRunHistory(QStringLiteral("bot"), QStringLiteral("c 1"),
                                                    kRunIdUpper));
    // The cursor was passed in upper case and has to go out in lower case.
    EXPECT_EQ(onlyRequest().query, "conversation_id=c+1&limit=25&before=" + kRunId.toUtf8());

    server.clearRequests();
    // A malformed cursor fails inside the gateway, which the count of zero below proves.
    const auto failure = failureOf(gateway->runHistory().getRunHistory(
        QStringLiteral("bot"), QStringLiteral("c"), QStringLiteral("not-a-run")));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), QStringLiteral("This run ID is invalid."));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(RunHistoryApiTest, HistoryPagesThatRead)
{
    // The reported flag says whether the reply had a has_more member at all, not what its value
    // was: has_more false still gives true here.
    struct Case {
        const char *name;
        QByteArray reply;
        bool reported;
        std::optional<QString> nextBefore;
    };
    // Without has_more the cursor is not even checked, so "x" passes. With has_more false the
    // cursor may be null or left out. With has_more true it must name the last run. A page of 25
    // runs is the largest accepted, matching the limit sent in the request.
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
        // Drops the reply of the case before, so that each page read comes from its own case.
        server.clearReplies();
        answer("GET", "/v1/computers/bot/runs", c.reply);
        const RunHistoryPage page = test::await(gateway->runHistory().getRunHistory(
            QStringLiteral("bot"), QStringLiteral("c 1"), std::nullopt));
        EXPECT_EQ(page.hasMoreReported, c.reported) << c.name;
        EXPECT_EQ(page.nextBefore, c.nextBefore) << c.name;
    }
}

// One fault spoils the whole page; no shortened list is handed back. The sentence tells which
// check failed: the shape of the page, the owner of the runs, a single run, or the cursor.
TEST_F(RunHistoryApiTest, HistoryPagesThatAreRefused)
{
    const QString invalid = QStringLiteral("The Orvo server returned invalid history.");
    const QString cursor = QStringLiteral("The Orvo server returned an invalid history cursor.");
    // The before value is what the caller asks with; it matters to the case whose cursor repeats
    // it.
    struct Case {
        const char *name;
        QByteArray reply;
        std::optional<QString> before;
        QString sentence;
    };
    // 26 runs is one more than was asked for. A cursor needs has_more true, at least one run, and
    // the id of the last run, so index 0 of a two-run page is refused. A cursor equal to the
    // requested before is refused even though it names the last run, since following it would ask
    // for the same page again.
    const Case cases[] = {
        {"26 runs", historyReply(26, ""), std::nullopt, invalid},
        {"runs missing", R"({"has_more":false})", std::nullopt, invalid},
        {"has_more null", historyReply(1, R"(,"has_more":null)"), std::nullopt, invalid},
        {"has_more a string", historyReply(1, R"(,"has_more":"true")"), std::nullopt, invalid},
        {"another conversation", historyReply(1, "", "other"), std::nullopt,
         QStringLiteral("The Orvo server returned history for another conversation.")},
        // Bot ids are compared exactly: "Bot" is not "bot".
        {"another bot", "{\"runs\":[" + runJson(kRunId, "queued", "Bot", "c 1") + "]}",
         std::nullopt,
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
        const auto failure = failureOf(gateway->runHistory().getRunHistory(
            QStringLiteral("bot"), QStringLiteral("c 1"), c.before));
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->message(), c.sentence) << c.name;
    }
}

// Uses 25 ids, the largest number accepted, as 26 are refused in the next test.
TEST_F(RunHistoryApiTest, ChatStateSendsTheRunIdsLowerCasedAndJoined)
{
    answer("GET", "/v1/computers/bot/chat/state", feedPage());
    QStringList ids;
    QByteArray expected;
    for (int i = 0; i < 25; ++i) {
        // The "A" in the first group is there to make lower-casing visible; the other characters
        // are digits and would look the same either way.
        const QString id =
            QStringLiteral("0000000A-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        ids.append(id);
        // The ids are joined by commas, which appear percent-encoded as %2C in the query.
        expected += (i ? "%2C" : "") + id.toLower().toUtf8();
    }
    test::await(gateway->runHistory().getChatHistoryState(QStringLiteral("bot"), ids));
    EXPECT_EQ(onlyRequest().query, "run_ids=" + expected);

    // An empty list is still sent, with the parameter present and its value empty.
    server.clearRequests();
    test::await(gateway->runHistory().getChatHistoryState(QStringLiteral("bot"), {}));
    EXPECT_EQ(onlyRequest().query, "run_ids=");
}

TEST_F(RunHistoryApiTest, ChatStateRefusalsBeforeAnyRequest)
{
    // The 26 ids are one valid id repeated, so the limit counts entries and duplicates are not
    // merged first.
    EXPECT_EQ(localFailure([&] {
                  test::await(gateway->runHistory().getChatHistoryState(QStringLiteral("bot"),
                                                                        QStringList(26, kRunId)));
              }),
              QStringLiteral("Too many exchanges."));
    // One malformed id among good ones refuses the call as a whole.
    EXPECT_EQ(localFailure([&] {
                  test::await(gateway->runHistory().getChatHistoryState(
                      QStringLiteral("bot"), {kRunId, QStringLiteral("x")}));
              }),
              QStringLiteral("This run ID is invalid."));
    // Covers both calls above: neither may reach the server.
    EXPECT_EQ(server.requestCount(), 0);
}

// These two codes get no wording of their own on this path: the expected sentence is the general
// one for the HTTP status.
TEST_F(RunHistoryApiTest, ChatStateKeepsTheGeneralMapping)
{
    expectRefusals(
        "GET", "/v1/computers/bot/chat/state",
        {
            {"not_found", 404, fallback(404)},
            {"invalid_cursor", 400, fallback(400)},
        },
        [&] { return gateway->runHistory().getChatHistoryState(QStringLiteral("bot"), {kRunId}); });
}

} // namespace
} // namespace orvo
