/*
 * Drives the memory gateway against a scripted server and checks both sides of each call: the
 * request sent and what becomes of the reply. A test registers a reply for a method and path,
 * awaits the call, then looks at the one recorded request or at the sentence of the failure.
 * Scripted replies outlive clearRequests(), which only empties the record so that onlyRequest()
 * sees the next call alone. Many refusals come from a well-formed reply that concerns another
 * scope or source than the one asked for.
 */
#include "core/json.h"
#include "services/control_plane/memory/memory.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::kRunId;
using test::kRunIdUpper;
using test::ScriptedReply;

// The id has to equal kRunId: the tests ask for kRunId and treat this record as the right answer,
// and for kOtherRunId to get a mismatch.
const QByteArray kMemoryApiSource =
    R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","visibility":"private","source_type":"note",
        "title":"t","content":"c","provenance":{},"created_at":1,"updated_at":2})";
// The scope matches the visibility of the source above, so the two can form one consistent
// mutation reply. Asking for "account_shared" is then enough to provoke a scope mismatch.
const QByteArray kMemoryApiIndex =
    R"({"scope":"private","state":"active","status":"queued","revision":1})";

// Joins the parts as plain text, so both arguments must already be valid JSON.
QByteArray memoryApiMutation(const QByteArray &source = kMemoryApiSource,
                             const QByteArray &index = kMemoryApiIndex)
{
    return "{\"source\":" + source + ",\"index\":" + index + "}";
}

class MemoryApiTest : public test::GatewayTest {
protected:
    const QString bot = QStringLiteral("bot-1");
    const QString priv = QStringLiteral("private");
    // Built from the lower-case ID. A call made with kRunIdUpper finds the reply scripted here
    // only because the gateway lowers the ID before it builds the path.
    const QByteArray sourcePath = "/v1/computers/bot-1/memory/sources/" + kRunId.toUtf8();
};

TEST_F(MemoryApiTest, ListQueryOrderAndCursor)
{
    // Serves the first two calls of this test. Registering the same route again further down
    // replaces it.
    server.reply("GET", "/v1/computers/bot-1/memory/sources",
                 ScriptedReply::json(200, R"({"sources":[],"truncated":false})"));
    test::await(gateway->memory().listMemorySources(bot, false, priv, std::nullopt));
    // Without a cursor the parameter is left out rather than sent empty. The limit of 50 is the
    // gateway's own, as the caller passes none.
    EXPECT_EQ(onlyRequest().query,
              QByteArray("visibility=private&limit=50&include_forgotten=false"));
    EXPECT_EQ(onlyRequest().body, QByteArray());

    server.clearRequests();
    test::await(gateway->memory().listMemorySources(bot, true, QStringLiteral("account_shared"),
                                                    kRunIdUpper));
    // The cursor was given in upper case and goes out in lower case, after the other parameters.
    EXPECT_EQ(onlyRequest().query,
              "visibility=account_shared&limit=50&include_forgotten=true&cursor=" +
                  kRunId.toUtf8());

    server.clearRequests();
    // The next cursor is the one just asked for, in other letter case. Following it would fetch
    // the same page again without end, so the whole list is refused.
    server.reply("GET", "/v1/computers/bot-1/memory/sources",
                 ScriptedReply::json(200, "{\"sources\":[],\"truncated\":true,\"next_cursor\":\"" +
                                              kRunIdUpper.toUtf8() + "\"}"));
    expectFixedFailure(failureOf(gateway->memory().listMemorySources(bot, false, priv, kRunId)),
                       QStringLiteral("The Orvo server returned an invalid memory source list."));

    server.reply(
        "GET", "/v1/computers/bot-1/memory/sources",
        ScriptedReply::json(
            200,
            R"({"sources":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","visibility":"account_shared",
        "source_type":"note","title":"","content":"","provenance":{},"created_at":1,"updated_at":2}],"truncated":false})"));
    // The request asked for "private" and the only record is "account_shared". The reply is
    // refused rather than filtered down to an empty list.
    expectFixedFailure(
        failureOf(gateway->memory().listMemorySources(bot, false, priv, std::nullopt)),
        QStringLiteral("The Orvo server returned a memory from another scope."));
}

// Each call gets several bad arguments at once, so the sentence that comes back shows which check
// runs first. For example, listing with "-bot", "shared" and "source-1" has a bad teammate, scope
// and cursor, and reports the scope.
TEST_F(MemoryApiTest, RefusalsBeforeAnyRequestInTheirOrder)
{
    const QString scope = QStringLiteral("The memory scope is invalid.");
    const QString page = QStringLiteral("The memory source page is invalid.");
    const QString source = QStringLiteral("This memory source ID is invalid.");
    const QString teammate = QStringLiteral("This teammate ID is invalid.");
    const QString badBot = QStringLiteral("-bot");
    const QString badId = QStringLiteral("source-1");
    MemoryGateway &memory = gateway->memory();
    // Scope names are matched exactly: a capital letter or a hyphen in place of the underscore is
    // enough for a refusal.
    for (const QString &visibility :
         {QStringLiteral("shared"), QStringLiteral("Private"), QStringLiteral("account-shared")}) {
        expectFixedFailure(failureOf(memory.listMemorySources(badBot, false, visibility, badId)),
                           scope);
        expectFixedFailure(failureOf(memory.getMemoryStatus(badBot, visibility)), scope);
        expectFixedFailure(failureOf(memory.retryMemoryIndex(badBot, visibility)), scope);
        expectFixedFailure(failureOf(memory.searchMemory(badBot, {}, visibility)), scope);
        expectFixedFailure(failureOf(memory.createMemorySource(badBot, {}, {}, visibility)), scope);
        expectFixedFailure(failureOf(memory.updateMemorySource(badBot, badId, {}, {}, visibility)),
                           scope);
        expectFixedFailure(failureOf(memory.forgetMemorySource(badBot, badId, visibility)), scope);
    }
    // With a valid scope the next check comes to light: the cursor, or the source ID in the calls
    // below, is looked at before the teammate ID.
    expectFixedFailure(failureOf(memory.listMemorySources(badBot, false, priv, badId)), page);
    expectFixedFailure(failureOf(memory.updateMemorySource(badBot, badId, {}, {}, priv)), source);
    expectFixedFailure(failureOf(memory.forgetMemorySource(badBot, badId, priv)), source);
    expectFixedFailure(failureOf(memory.getMemorySourceHistory(badBot, badId)), source);
    // This read takes no scope and checks the teammate first, unlike the history call above. The
    // source ID check is therefore reached only with a valid teammate, as in the next call.
    expectFixedFailure(failureOf(memory.getMemorySource(badBot, badId)), teammate);
    expectFixedFailure(failureOf(memory.getMemorySource(bot, badId)), source);
    // Every refusal above must happen locally, before anything is sent.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(MemoryApiTest, StatusAndRetryMustNameTheScopeAsked)
{
    server.reply("GET", "/v1/computers/bot-1/memory/status",
                 ScriptedReply::json(200, kMemoryApiIndex));
    EXPECT_EQ(test::await(gateway->memory().getMemoryStatus(bot, priv)).status,
              QStringLiteral("queued"));
    EXPECT_EQ(onlyRequest().query, QByteArray("visibility=private"));

    server.clearRequests();
    server.reply("POST", "/v1/computers/bot-1/memory/retry",
                 ScriptedReply::json(200, kMemoryApiIndex));
    test::await(gateway->memory().retryMemoryIndex(bot, priv));
    // The retry carries the scope in a JSON body, while the status call carries it in the query.
    EXPECT_EQ(onlyRequest().body, QByteArray(R"({"visibility":"private"})"));

    const QString otherScope =
        QStringLiteral("The Orvo server returned memory status for another scope.");
    // Both routes still answer with the "private" index, so asking for the other scope gives a
    // valid record that must not be taken for the answer.
    expectFixedFailure(
        failureOf(gateway->memory().getMemoryStatus(bot, QStringLiteral("account_shared"))),
        otherScope);
    expectFixedFailure(
        failureOf(gateway->memory().retryMemoryIndex(bot, QStringLiteral("account_shared"))),
        otherScope);
}

TEST_F(MemoryApiTest, SourceReadsAndSearch)
{
    server.reply("GET", sourcePath,
                 ScriptedReply::json(200, "{\"source\":" + kMemoryApiSource + "}"));
    // The ID is lowered before it is compared as well as before it is sent; otherwise the reply's
    // lower-case id would count as a different source.
    EXPECT_EQ(test::await(gateway->memory().getMemorySource(bot, kRunIdUpper)).id, kRunId);
    EXPECT_EQ(onlyRequest().path, sourcePath);

    // The record served here is valid but belongs to kRunId, so only the comparison with the
    // requested ID can refuse it.
    const QByteArray otherPath = "/v1/computers/bot-1/memory/sources/" + test::kOtherRunId.toUtf8();
    server.reply("GET", otherPath,
                 ScriptedReply::json(200, "{\"source\":" + kMemoryApiSource + "}"));
    expectFixedFailure(failureOf(gateway->memory().getMemorySource(bot, test::kOtherRunId)),
                       QStringLiteral("The Orvo server returned a different memory source."));

    server.clearRequests();
    server.reply("POST", "/v1/computers/bot-1/memory/search",
                 ScriptedReply::json(200, R"({"status":"ready","hits":[],"context":""})"));
    test::await(gateway->memory().searchMemory(bot, QStringLiteral(" what? "), priv));
    // The spaces around the query are sent as typed. The limit of 5 is added by the gateway.
    EXPECT_EQ(onlyRequest().body,
              QByteArray(R"({"query":" what? ","visibility":"private","limit":5})"));

    server.clearRequests();
    // Here the server answers in upper case and the request uses lower case, the reverse of the
    // read above. An empty version list is accepted for a forgotten source.
    server.reply("GET", sourcePath + "/history",
                 ScriptedReply::json(200, "{\"source_id\":\"" + kRunIdUpper.toUtf8() +
                                              "\",\"forgotten\":true,\"versions\":[]}"));
    EXPECT_TRUE(test::await(gateway->memory().getMemorySourceHistory(bot, kRunId)).forgotten);
    server.reply("GET", otherPath + "/history",
                 ScriptedReply::json(200, "{\"source_id\":\"" + kRunId.toUtf8() +
                                              "\",\"forgotten\":true,\"versions\":[]}"));
    expectFixedFailure(
        failureOf(gateway->memory().getMemorySourceHistory(bot, test::kOtherRunId)),
        QStringLiteral("The Orvo server returned history for another memory source."));
}

TEST_F(MemoryApiTest, ChangesSendTheirBodiesAndMustConcernTheSourceAndScope)
{
    server.reply("POST", "/v1/computers/bot-1/memory/sources",
                 ScriptedReply::json(200, memoryApiMutation()));
    // A title of nullopt is left out of the body; the next call shows where a given title goes.
    test::await(gateway->memory().createMemorySource(bot, QStringLiteral("c"), std::nullopt, priv));
    EXPECT_EQ(onlyRequest().body, QByteArray(R"({"content":"c","visibility":"private"})"));
    server.clearRequests();
    test::await(
        gateway->memory().createMemorySource(bot, QStringLiteral("c"), QStringLiteral("t"), priv));
    EXPECT_EQ(onlyRequest().body,
              QByteArray(R"({"content":"c","title":"t","visibility":"private"})"));

    server.clearRequests();
    server.reply("PATCH", sourcePath, ScriptedReply::json(200, memoryApiMutation()));
    test::await(
        gateway->memory().updateMemorySource(bot, kRunIdUpper, QStringLiteral("c"), {}, priv));
    EXPECT_EQ(onlyRequest().method, QByteArray("PATCH"));
    // Unlike creation, an update sends the missing title as an empty string. The scope is not in
    // the body: it serves to check the reply.
    EXPECT_EQ(onlyRequest().body, QByteArray(R"({"title":"","content":"c"})"));

    const QString shared = QStringLiteral("account_shared");
    // Source and index in the reply agree on "private", so the reply itself reads well and fails
    // only against the scope asked for.
    expectFixedFailure(
        failureOf(gateway->memory().createMemorySource(bot, QStringLiteral("c"), {}, shared)),
        QStringLiteral("The Orvo server returned memory in another scope."));
    const QString different =
        QStringLiteral("The Orvo server returned a different memory source or scope.");
    // A wrong scope and a wrong source share one sentence for updates and removals. This call has
    // the right source and the wrong scope; the one below has the reverse.
    expectFixedFailure(failureOf(gateway->memory().updateMemorySource(bot, kRunId, {}, {}, shared)),
                       different);
    const QByteArray otherPath = "/v1/computers/bot-1/memory/sources/" + test::kOtherRunId.toUtf8();
    server.reply("PATCH", otherPath, ScriptedReply::json(200, memoryApiMutation()));
    expectFixedFailure(
        failureOf(gateway->memory().updateMemorySource(bot, test::kOtherRunId, {}, {}, priv)),
        different);

    server.clearRequests();
    // This reply has no source record, only an ID and an index, so the index is what tells its
    // scope.
    const QByteArray forget = "{\"forgotten\":true,\"source_id\":\"" + kRunId.toUtf8() +
                              "\",\"index\":" + kMemoryApiIndex + "}";
    server.reply("DELETE", sourcePath, ScriptedReply::json(200, forget));
    EXPECT_TRUE(
        test::await(gateway->memory().forgetMemorySource(bot, kRunIdUpper, priv)).forgotten);
    EXPECT_EQ(onlyRequest().body, QByteArray());
    expectFixedFailure(failureOf(gateway->memory().forgetMemorySource(bot, kRunId, shared)),
                       different);
    server.reply("DELETE", otherPath, ScriptedReply::json(200, forget));
    expectFixedFailure(
        failureOf(gateway->memory().forgetMemorySource(bot, test::kOtherRunId, priv)), different);
}

} // namespace
} // namespace orvo
