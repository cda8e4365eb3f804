/*
 * Runs the gateway against a local scripted TLS server and checks what goes over the wire and how
 * each ending is reported. A call builds its URL and headers, waits under a time limit, then reads
 * either a JSON object or raw bytes up to a size limit. Failures come out of the awaited task as
 * fixed sentences, with a status where the server answered. Tests of time limits replace the clock
 * with a manual one, while the scripted server still delays its chunks in real time. A reply must
 * be scripted before the call that needs it.
 */
#include "core/clock.h"
#include "core/json.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "services/control_plane/transport/app_user_agent.h"

#include "support/deep_json.h"
#include "support/gateway_fixture.h"

#include <QTcpServer>

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::ProbeGateway;
using test::ScriptedReply;
using Empty = test::ProbeGateway::EmptyReply;

// All trailing slashes of the base go, and its port, path and letter case stay. The query is
// form-encoded in the order given: a space becomes `+`, a real plus becomes %2B, and é becomes its
// two UTF-8 bytes. The path is taken as already encoded, so %2F must neither turn into a slash nor
// be encoded again as %252F.
TEST(GatewayUrls, JoinsTheBasePathAndBuildsTheQuery)
{
    struct Case {
        const char *base;
        const char *path;
        form::QueryPairs query;
        const char *expected;
    };
    const Case cases[] = {
        {"https://h:8443/api/", "/v1/computers", {}, "https://h:8443/api/v1/computers"},
        {"https://h/api///", "/v1/computers", {}, "https://h/api/v1/computers"},
        {"https://h", "/v1/computers", {}, "https://h/v1/computers"},
        {"https://h/", "/v1/computers", {}, "https://h/v1/computers"},
        {"https://h/Api", "/v1/computers", {}, "https://h/Api/v1/computers"},
        {"https://h",
         "/v1/account/activity",
         {{QStringLiteral("limit"), QStringLiteral("20")},
          {QStringLiteral("cursor"), QStringLiteral("a b+c/é")}},
         "https://h/v1/account/activity?limit=20&cursor=a+b%2Bc%2F%C3%A9"},
        {"https://h",
         "/v1/x",
         {{QStringLiteral("z"), QStringLiteral("1")},
          {QStringLiteral("a"), QStringLiteral("~-._")}},
         "https://h/v1/x?z=1&a=~-._"},
        {"https://h", "/v1/files/a%2Fb%20c", {}, "https://h/v1/files/a%2Fb%20c"},
    };
    for (const Case &c : cases) {
        ProbeGateway gateway(QStringLiteral("token"),
                             ControlPlaneSettings{QString::fromUtf8(c.base), QString()});
        const QUrl url = gateway.endpoint(QString::fromUtf8(c.path), c.query);
        EXPECT_EQ(url.toEncoded(), QByteArray(c.expected)) << c.base << " " << c.path;
        // Without pairs the URL must have no query at all, not even a bare question mark.
        if (c.query.empty()) {
            EXPECT_FALSE(url.hasQuery()) << c.base;
        }
    }
}

const QString kCouldNotComplete = QStringLiteral("Could not complete the Orvo server request.");
const QString kInvalidJson = QStringLiteral("The Orvo server returned invalid JSON.");
constexpr std::int64_t kMiB = 1024 * 1024;

class GatewayFrame : public test::GatewayTest {};

TEST_F(GatewayFrame, JsonCallSendsItsHeadersInOrderAndTheCompactBody)
{
    // The version and build are process-wide state that later tests would see, hence the reset at
    // the end. They must be loaded before the request, whose user-agent is made from them.
    AppUserAgent::loadFrom(QStringLiteral("1.4.0"), QStringLiteral("27"));
    server.reply("POST", "/v1/things", ScriptedReply::json(200, R"({"ok":true})"));
    Json body = Json::object();
    body["b"] = 1;
    body["a"] = "é x";
    const Json reply =
        test::await(gateway->request(QStringLiteral("POST"), QStringLiteral("/v1/things"), body,
                                     {{QStringLiteral("q"), QStringLiteral("a b")}}));
    EXPECT_EQ(reply, Json::parse(R"({"ok":true})"));

    const auto sent = onlyRequest();
    EXPECT_EQ(sent.method, QByteArray("POST"));
    EXPECT_EQ(sent.path, QByteArray("/v1/things"));
    EXPECT_EQ(sent.query, QByteArray("q=a+b"));
    // Qt's own "Host" leads; its other headers follow ours.
    EXPECT_EQ(sent.headerNames().mid(0, 5),
              (QList<QByteArray>{"host", "accept", "authorization", "user-agent", "content-type"}));
    EXPECT_EQ(sent.header("accept"), QByteArray("application/json"));
    EXPECT_EQ(sent.header("authorization"), QByteArray("Bearer token-1"));
    EXPECT_EQ(sent.header("user-agent"), QByteArray("OrvoDesktop/1.4.0+27"));
    EXPECT_EQ(sent.header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(sent.body, QByteArray("{\"b\":1,\"a\":\"\xc3\xa9 x\"}"));
    AppUserAgent::resetForTesting();
}

TEST_F(GatewayFrame, CallWithoutBodySendsAnEmptyPlainTextBody)
{
    server.reply("GET", "/api/v1/things", ScriptedReply::json(200, "{}"));
    // The `this->` is needed: inside its own initialiser the plain name already means the new
    // local variable. The gateway below likewise hides the fixture's, because this test needs a
    // base URL with a path and extra slashes.
    auto settings = this->settings();
    settings.baseUrl += QStringLiteral("/api//");
    test::ProbeGateway gateway(QStringLiteral("t"), settings);
    test::await(
        gateway.request(QStringLiteral("GET"), QStringLiteral("/v1/things"), std::nullopt, {}));
    const auto sent = onlyRequest();
    EXPECT_EQ(sent.path, QByteArray("/api/v1/things"));
    EXPECT_EQ(sent.query, QByteArray());
    // Qt's own "Host" leads; its other headers follow ours.
    EXPECT_EQ(sent.headerNames().mid(0, 5),
              (QList<QByteArray>{"host", "accept", "authorization", "user-agent", "content-type"}));
    // A call without a body still declares a content type, and it is not the JSON one.
    EXPECT_EQ(sent.header("content-type"), QByteArray("text/plain; charset=utf-8"));
    EXPECT_TRUE(sent.body.isEmpty());
    EXPECT_FALSE(sent.hasHeader("cookie"));
}

TEST_F(GatewayFrame, RepliesThatAreNotJsonObjects)
{
    struct Case {
        const char *name;
        ScriptedReply reply;
        Empty empty;
        std::optional<Json> result; // none: fails with the invalid-JSON sentence
    };
    // Replies this long are decoded on a worker, by the same rules.
    const QByteArray filler(40 * 1024, 'x');
    // An empty body is decided by the flag and not by the status: 200 and 204 both give {} when it
    // is allowed. A single space is not empty, so it goes to the parser and fails. Valid JSON that
    // is not an object is refused as well, whichever flag is set. The three long replies repeat
    // the good, wrong-type and bad-byte cases on the worker's path.
    const Case cases[] = {
        {"empty body allowed", ScriptedReply::json(204, ""), Empty::allowed, Json::object()},
        {"empty 200 allowed", ScriptedReply::json(200, ""), Empty::allowed, Json::object()},
        {"empty body refused", ScriptedReply::json(200, ""), Empty::refused, std::nullopt},
        {"array", ScriptedReply::json(200, "[1]"), Empty::allowed, std::nullopt},
        {"string", ScriptedReply::json(200, "\"x\""), Empty::refused, std::nullopt},
        {"not JSON", ScriptedReply::json(200, "<html>"), Empty::refused, std::nullopt},
        {"not UTF-8", ScriptedReply::json(200, "{\"a\":\"\xff\"}"), Empty::refused, std::nullopt},
        {"blank allowed is no empty body", ScriptedReply::json(200, " "), Empty::allowed,
         std::nullopt},
        {"long object", ScriptedReply::json(200, "{\"a\":\"" + filler + "\"}"), Empty::refused,
         Json{{"a", filler.toStdString()}}},
        {"long array", ScriptedReply::json(200, "[\"" + filler + "\"]"), Empty::refused,
         std::nullopt},
        {"long not UTF-8", ScriptedReply::json(200, "{\"a\":\"" + filler + "\xff\"}"),
         Empty::refused, std::nullopt},
    };
    for (const Case &c : cases) {
        // Each reply is scripted for one use on the same route, so a case cannot be answered with
        // the one before it.
        server.replyOnce("GET", "/v1/r", c.reply);
        auto task = gateway->request(QStringLiteral("GET"), QStringLiteral("/v1/r"), std::nullopt,
                                     {}, c.empty);
        if (c.result) {
            EXPECT_EQ(test::await(std::move(task)), *c.result) << c.name;
        } else {
            expectFixedFailure(failureOf(std::move(task)), kInvalidJson);
        }
    }
}

// Shows that the path given to the call is what selects the sentence: the reset path has one for
// its code, while the plain computer path falls back to the HTTP sentence. The status and the code
// survive in both cases, and checkConnection reports a 401 in the same way.
TEST_F(GatewayFrame, RefusalsCarryStatusCodeAndRouteSentence)
{
    server.reply("POST", "/v1/computers/b/system/reset",
                 ScriptedReply::json(503, R"({"error":{"code":"system_unavailable"}})"));
    server.reply("GET", "/v1/computers/b",
                 ScriptedReply::json(404, R"({"error":{"code":"not_found"}})"));
    const auto system = failureOf(gateway->request(
        QStringLiteral("POST"), QStringLiteral("/v1/computers/b/system/reset"), std::nullopt, {}));
    EXPECT_EQ(system->message(),
              QStringLiteral("The bot's system is unavailable right now. Try again in a moment."));
    EXPECT_EQ(system->statusCode(), 503);
    EXPECT_EQ(system->code(), QStringLiteral("system_unavailable"));

    const auto missing = failureOf(gateway->request(
        QStringLiteral("GET"), QStringLiteral("/v1/computers/b"), std::nullopt, {}));
    EXPECT_EQ(missing->message(),
              QStringLiteral(
                  "The Orvo server returned HTTP 404. Check the server settings and try again."));
    EXPECT_EQ(missing->statusCode(), 404);
    EXPECT_EQ(missing->code(), QStringLiteral("not_found"));

    server.reply("GET", "/v1/auth/me",
                 ScriptedReply::json(401, R"({"error":{"code":"unauthorized"}})"));
    const auto unauthorized = failureOf(gateway->checkConnection());
    EXPECT_EQ(unauthorized->statusCode(), 401);
    EXPECT_EQ(unauthorized->code(), QStringLiteral("unauthorized"));
}

// The path has no part in this sentence: storage_full brings the server's own message, trimmed
// from " Full. ".
TEST_F(GatewayFrame, StorageFullOnTheWire)
{
    server.reply(
        "POST", "/v1/files",
        ScriptedReply::json(507, R"({"error":{"code":"storage_full","message":" Full. "}})"));
    const auto full = failureOf(
        gateway->request(QStringLiteral("POST"), QStringLiteral("/v1/files"), Json::object(), {}));
    EXPECT_EQ(full->message(), QStringLiteral("Full."));
    EXPECT_EQ(full->statusCode(), 507);
    EXPECT_EQ(full->code(), QStringLiteral("storage_full"));
}

TEST_F(GatewayFrame, RedirectsAreNotFollowed)
{
    server.reply("GET", "/v1/old",
                 ScriptedReply::redirect(302, server.baseUrl().toUtf8() + "/v1/new"));
    // The target answers properly, so a followed redirect would make the call succeed and not
    // merely fail differently. Both the JSON call and the download have to treat the 302 itself as
    // the failure.
    server.reply("GET", "/v1/new", ScriptedReply::json(200, "{}"));
    const auto json = failureOf(
        gateway->request(QStringLiteral("GET"), QStringLiteral("/v1/old"), std::nullopt, {}));
    EXPECT_EQ(json->message(),
              QStringLiteral(
                  "The Orvo server returned HTTP 302. Check the server settings and try again."));
    EXPECT_EQ(json->statusCode(), 302);

    const auto bytes = failureOf(gateway->requestBytes(QStringLiteral("/v1/old"), 100));
    EXPECT_EQ(bytes->statusCode(), 302);
    EXPECT_EQ(server.requestsTo("GET", "/v1/new").size(), 0);
}

TEST_F(GatewayFrame, CheckConnectionAsksForTheSignedInAccount)
{
    server.reply("GET", "/v1/auth/me", ScriptedReply::json(200, R"({"user":{}})"));
    test::await(gateway->checkConnection());
    EXPECT_EQ(onlyRequest().path, QByteArray("/v1/auth/me"));

    // Replaces the reply scripted above for the same route. A 200 alone does not prove a
    // connection: the body must be a JSON object, even though its content is not used here.
    server.reply("GET", "/v1/auth/me", ScriptedReply::json(200, "[]"));
    expectFixedFailure(failureOf(gateway->checkConnection()), kInvalidJson);
}

// ---- trust

TEST_F(GatewayFrame, UntrustedCertificateIsRefusedAndTheSameServerAcceptedWithItsCa)
{
    server.reply("GET", "/v1/auth/me", ScriptedReply::json(200, "{}"));
    const QString verify =
        QStringLiteral("Could not verify the Orvo server certificate. Check the trusted CA.");
    // Two ways to lack trust: no extra CA at all, and a valid CA that did not sign this server's
    // certificate. The JSON call and the download are both tried, as each must refuse.
    for (const QString &ca :
         {QString(), QString::fromUtf8(test::TestCertificates::shared().otherCaPem)}) {
        test::ProbeGateway untrusting(QStringLiteral("t"),
                                      ControlPlaneSettings{server.baseUrl(), ca});
        expectFixedFailure(failureOf(untrusting.checkConnection()), verify);
        expectFixedFailure(failureOf(untrusting.requestBytes(QStringLiteral("/v1/auth/me"), 100)),
                           verify);
    }
    // The handshake has to fail before any request is written, because the request would carry the
    // bearer token to an unverified server.
    EXPECT_EQ(server.requestCount(), 0);

    // The same server with the fixture's own settings: the refusals above came from the missing CA
    // and not from a broken certificate.
    auto trusting = makeGateway();
    test::await(trusting->checkConnection());
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(GatewayFrame, UnreachableServer)
{
    // Listening lets the system pick a free port; closing the socket then leaves an address where
    // nobody answers, so the connection is refused at once and no time limit is involved.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    test::ProbeGateway gateway(
        QStringLiteral("t"),
        ControlPlaneSettings{QStringLiteral("https://127.0.0.1:%1").arg(port), QString()});
    expectFixedFailure(
        failureOf(gateway.checkConnection()),
        QStringLiteral("Could not reach the Orvo server. Check the URL and connection."));
}

// A connection that ends before the response is complete. Qt reports a reset exactly as it
// reports an orderly close (QNetworkReply::RemoteHostClosedError, "Connection closed": its socket
// layer reads ECONNRESET as the end of the stream), so a reset cannot be told apart and keeps the
// sentence of an incomplete response too.
TEST_F(GatewayFrame, ConnectionThatEndsBeforeTheResponseIsComplete)
{
    struct Ending {
        const char *name;
        ScriptedReply reply;
    };
    ScriptedReply reset;
    reset.resetConnection = true;
    ScriptedReply closed;
    closed.closeConnection = true;
    ScriptedReply midHeaders = ScriptedReply::json(200, R"({"user":{}})");
    // Ends the answer before its head is complete, so the client never gets a usable set of
    // headers.
    midHeaders.cutAfterBytes = 20;
    // A head of about 100 bytes and a body of 1000: the cut falls in the body.
    ScriptedReply midBody =
        ScriptedReply::json(200, R"({"pad":")" + QByteArray(990, 'p') + R"("})");
    midBody.cutAfterBytes = 600;
    for (const Ending &ending : {Ending{"reset before any answer", reset},
                                 Ending{"orderly close before any answer", closed},
                                 Ending{"orderly close in the headers", midHeaders},
                                 Ending{"orderly close in the body", midBody}}) {
        SCOPED_TRACE(ending.name);
        // Each ending counts its own requests, so the check at the bottom cannot be met by an
        // earlier round.
        server.clearRequests();
        server.reply("GET", "/v1/auth/me", ending.reply);
        expectFixedFailure(failureOf(gateway->checkConnection()), kCouldNotComplete);
        // At least one, not exactly one: Qt may by itself send a request again when the connection
        // drops before an answer.
        EXPECT_GE(server.requestCount(), 1);
    }
}

// ---- time limits

// Every limit runs on the gateway's clock: the pending deadline is checked for its exact delay,
// then the task must still wait 1 ms short of it and fail at it.
template <typename T>
void gatewayFrameExpectFailsAtLimit(ManualClock &clock, QCoro::Task<T> task, std::int64_t limit,
                                    const std::function<bool()> &armed)
{
    // The caller says when the right deadline is in place. Moving the clock sooner could hit an
    // earlier phase, or happen before the request has started.
    ASSERT_TRUE(test::processEventsUntil(armed));
    // Exactly one deadline may be pending, so a forgotten header limit beside a body limit fails
    // here too.
    EXPECT_EQ(clock.pendingDueIn(), std::vector<std::int64_t>{limit});
    // With a limit of 7'000 the clock goes to 6'999, where the task must still wait, and the last
    // millisecond ends it.
    clock.advance(limit - 1);
    // Gives a deadline that fired too early the chance to finish the task; without this the check
    // below could pass just because no event had run.
    QCoreApplication::processEvents();
    EXPECT_FALSE(task.isReady());
    clock.advance(1);
    ASSERT_TRUE(test::processEventsUntil([&] { return task.isReady(); }));
    expectFixedFailure(failureOf(std::move(task)), kCouldNotComplete);
}

// The server accepts the request and stays silent, so the header phase never ends by itself. The
// defaults differ: 30 seconds for a download and 20 for a JSON call.
TEST_F(GatewayFrame, HeadersMustArriveWithinTheLimit)
{
    ScriptedReply silent;
    silent.neverAnswer = true;
    server.reply("GET", "/v1/silent", silent);
    const auto requested = [&] { return server.requestCount() == 1; };
    for (const bool download : {false, true}) {
        SCOPED_TRACE(download ? "download" : "json call");
        // The armed test waits for a count of one. With the first round's request still recorded
        // it would be true at once, before the second call had reached the server.
        server.clearRequests();
        // Declared before the gateway that points to it, so it is destroyed after it. A new clock
        // per round also starts with no deadlines left over.
        ManualClock clock;
        auto gateway = makeGateway({.clock = &clock});
        if (download)
            gatewayFrameExpectFailsAtLimit(
                clock, gateway->requestBytes(QStringLiteral("/v1/silent"), 100), 30'000, requested);
        else
            gatewayFrameExpectFailsAtLimit(clock,
                                           gateway->request(QStringLiteral("GET"),
                                                            QStringLiteral("/v1/silent"),
                                                            std::nullopt, {}),
                                           20'000, requested);
    }
}

TEST_F(GatewayFrame, JsonBodyMustArriveWithinItsOwnLimit)
{
    // The second half never comes on its own: only the clock can end the wait.
    ScriptedReply halfBody = ScriptedReply::json(200, {});
    halfBody.chunks = {"{\"a\":", "1}"};
    // Ten minutes of real time, far longer than the test should run.
    halfBody.chunkDelayMs = 600'000;
    server.reply("GET", "/v1/slow", halfBody);
    ManualClock clock;
    // The two limits differ so that the pending delay tells which phase the call is in: 2'000
    // while waiting for headers, 7'000 once the body is being read. With equal values the change
    // could not be seen.
    auto gateway =
        makeGateway({.clock = &clock,
                     .jsonCall = {.headersMillis = 2'000, .bodyMillis = 7'000, .chunkMillis = {}}});
    auto task =
        gateway->request(QStringLiteral("GET"), QStringLiteral("/v1/slow"), std::nullopt, {});
    // Once the headers are in, the header limit gives way to the body's.
    gatewayFrameExpectFailsAtLimit(clock, std::move(task), 7'000, [&] {
        return clock.pendingDueIn() == std::vector<std::int64_t>{7'000};
    });

    // The counterpart to the stalled body: two pieces with a short real pause are joined into one
    // object. The manual clock stands still meanwhile, so the limit cannot fire.
    ScriptedReply quick = ScriptedReply::json(200, {});
    quick.chunks = {"{\"a\":", "1}"};
    quick.chunkDelayMs = 20;
    server.reply("GET", "/v1/quick", quick);
    EXPECT_EQ(test::await(gateway->request(QStringLiteral("GET"), QStringLiteral("/v1/quick"),
                                           std::nullopt, {})),
              Json::parse(R"({"a":1})"));
}

TEST_F(GatewayFrame, DownloadLimitsEachChunkButNotTheTotal)
{
    ScriptedReply steady;
    steady.headers = {{"Content-Type", "application/octet-stream"}};
    // Eight chunks of ten bytes with different letters, 80 bytes in all, so that a lost or
    // reordered chunk can be noticed.
    for (int i = 0; i < 8; ++i)
        steady.chunks.append(QByteArray(10, char('a' + i)));
    steady.chunkDelayMs = 50;
    server.reply("GET", "/v1/steady", steady);
    ManualClock clock;
    auto gateway =
        makeGateway({.clock = &clock,
                     .download = {.headersMillis = 5'000, .bodyMillis = {}, .chunkMillis = 1'000}});
    auto steadyTask = gateway->requestBytes(QStringLiteral("/v1/steady"), 1000);
    // Each chunk gives the next a whole second again, so 999 ms between chunks never ends it,
    // however long the whole takes.
    int waits = 0;
    while (!steadyTask.isReady()) {
        // Waits for a full second to be pending, which means a new chunk limit has just been set.
        // The task may also finish here, since the last chunk need not be followed by another
        // wait.
        ASSERT_TRUE(test::processEventsUntil([&] {
            return steadyTask.isReady() || clock.pendingDueIn() == std::vector<std::int64_t>{1'000};
        }));
        if (steadyTask.isReady())
            break;
        // Leaves one millisecond of the limit, as close as the clock can come without ending the
        // download.
        clock.advance(999);
        ++waits;
        // As long as exactly 1 ms is pending, the next chunk has not arrived. Advancing again in
        // that state would end the download, so the loop waits until the limit is renewed or the
        // task is done.
        ASSERT_TRUE(test::processEventsUntil([&] {
            return steadyTask.isReady() || clock.pendingDueIn() != std::vector<std::int64_t>{1};
        }));
    }
    // Two waits already add up to 1'998 ms, more than the 1'000 ms limit, which proves the limit
    // does not cover the total. Eight are not demanded because chunks can arrive joined together.
    EXPECT_GE(waits, 2);
    const QByteArray bytes = test::await(std::move(steadyTask));
    EXPECT_EQ(bytes.size(), 80);
    EXPECT_TRUE(bytes.startsWith("aaaaaaaaaabbbbbbbbbb"));

    // Nothing follows the head: a first chunk read after the clock had moved would give the limit
    // a whole second again, and the wait would end only with the test.
    ScriptedReply stalled = steady;
    // The empty first chunk lets the head go out with no body bytes after it, and the real delay
    // keeps the second one away for the whole test.
    stalled.chunks = {"", "late"};
    stalled.chunkDelayMs = 600'000;
    server.reply("GET", "/v1/stalled", stalled);
    gatewayFrameExpectFailsAtLimit(
        clock, gateway->requestBytes(QStringLiteral("/v1/stalled"), 1000), 1'000,
        [&] { return clock.pendingDueIn() == std::vector<std::int64_t>{1'000}; });
}

// ---- byte downloads

TEST_F(GatewayFrame, DownloadSendsItsHeadersAndReturnsTheBytes)
{
    // Process-wide state again, set before the call and reset at the end.
    AppUserAgent::loadFrom(QStringLiteral("2.0"), QStringLiteral("5"));
    ScriptedReply file;
    file.headers = {{"Content-Type", "application/octet-stream"}};
    // The length is given explicitly because the data starts with a zero byte, which would
    // otherwise end the string. The bytes are not valid UTF-8 either, so any decoding as text
    // would damage them. The call below allows exactly these 3 bytes.
    file.body = QByteArray("\x00\x01\xff", 3);
    server.reply("GET", "/v1/files/a%20b", file);
    EXPECT_EQ(test::await(gateway->requestBytes(QStringLiteral("/v1/files/a%20b"), 3)),
              QByteArray("\x00\x01\xff", 3));
    const auto sent = onlyRequest();
    EXPECT_EQ(sent.path, QByteArray("/v1/files/a%20b"));
    EXPECT_EQ(sent.headerNames().mid(0, 4),
              (QList<QByteArray>{"host", "accept", "authorization", "user-agent"}));
    EXPECT_EQ(sent.header("accept"), QByteArray("application/octet-stream"));
    EXPECT_EQ(sent.header("authorization"), QByteArray("Bearer token-1"));
    EXPECT_EQ(sent.header("user-agent"), QByteArray("OrvoDesktop/2.0+5"));
    // Unlike a JSON call without a body, a download sends no content type.
    EXPECT_FALSE(sent.hasHeader("content-type"));
    EXPECT_TRUE(sent.body.isEmpty());
    AppUserAgent::resetForTesting();
}

// The limit is inclusive: a body of exactly the limit is returned whole, and one more byte turns
// the result into a failure that names that limit. For 512 * 1024 that means 524'288 bytes pass
// and 524'289 do not.
TEST_F(GatewayFrame, DownloadOfExactlyTheLimitIsAcceptedAndOneByteMoreRefused)
{
    struct Case {
        std::int64_t limit;
        const char *sentence;
    };
    const Case cases[] = {
        {10 * kMiB, "The attachment exceeds Orvo’s 10 MB limit."},
        {30 * kMiB, "The attachment exceeds Orvo’s 30 MB limit."},
        {512 * 1024, "The voice sample exceeds Orvo’s 512 KB limit."},
    };
    for (const Case &c : cases) {
        ScriptedReply exact;
        exact.body = QByteArray(c.limit, 'x');
        server.replyOnce("GET", "/v1/blob", exact);
        EXPECT_EQ(test::await(gateway->requestBytes(QStringLiteral("/v1/blob"), c.limit)).size(),
                  c.limit);

        ScriptedReply over;
        over.body = QByteArray(c.limit + 1, 'x');
        server.replyOnce("GET", "/v1/blob", over);
        expectFixedFailure(failureOf(gateway->requestBytes(QStringLiteral("/v1/blob"), c.limit)),
                           QString::fromUtf8(c.sentence));
    }
}

TEST_F(GatewayFrame, OversizedDownloadIsCancelledWithoutWaitingForTheRest)
{
    ManualClock clock; // no time limit fires by itself
    ScriptedReply endless;
    // The first chunk alone is twice the limit of 1024 used below. The rest is a real minute away,
    // and the clock never moves, so a quick end can come just from the size check giving up on the
    // connection.
    endless.chunks = {QByteArray(2048, 'x'), QByteArray("never sent")};
    endless.chunkDelayMs = 60'000;
    server.reply("GET", "/v1/blob", endless);
    auto gateway = makeGateway({.clock = &clock});
    auto task = gateway->requestBytes(QStringLiteral("/v1/blob"), 1024);
    ASSERT_TRUE(test::processEventsUntil([&] { return task.isReady(); }));
    expectFixedFailure(failureOf(std::move(task)),
                       QStringLiteral("The attachment exceeds Orvo’s 1 KB limit."));
}

// Qt asks for gzip on its own and inflates what arrives; the limit counts the inflated bytes.
QByteArray gzip(const QByteArray &data)
{
    const QByteArray zlib =
        qCompress(data, 9); // 4-byte length, 2-byte header, deflate, 4-byte Adler-32
    // A gzip trailer needs a CRC-32 of the plain data, while qCompress supplies an Adler-32, so
    // the checksum is worked out here bit by bit.
    quint32 crc = 0xFFFFFFFFu;
    for (char byte : data) {
        crc ^= static_cast<unsigned char>(byte);
        // `0u - (crc & 1u)` is all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is mixed in only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    // The length has to be stated because the header contains zero bytes.
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    // Keeps the bare deflate data: the first 6 bytes are skipped, and the size drops by 10 to
    // leave out the 4 at the end as well. With 30 bytes from qCompress, 20 remain.
    out += zlib.mid(6, zlib.size() - 10);
    // The trailer is the checksum and then the plain length, each with its lowest byte first. A
    // length of 512 * 1024 is 0x00080000 and is written as 00 00 08 00.
    for (quint32 word : {crc, static_cast<quint32>(data.size())})
        for (int shift = 0; shift < 32; shift += 8)
            out += char((word >> shift) & 0xFF);
    return out;
}

TEST_F(GatewayFrame, CompressedReplyCannotBypassTheLimit)
{
    for (const std::int64_t size : {std::int64_t{512 * 1024}, std::int64_t{512 * 1024 + 1}}) {
        ScriptedReply compressed;
        compressed.headers = {{"Content-Encoding", "gzip"}};
        compressed.body = gzip(QByteArray(size, '\0'));
        // Guards the premise of the test: on the wire the reply is far below the limit, so a check
        // that counted compressed bytes or trusted Content-Length would let the larger one
        // through.
        ASSERT_LT(compressed.body.size(), 4096);
        server.replyOnce("GET", "/v1/voice", compressed);
        auto task = gateway->requestBytes(QStringLiteral("/v1/voice"), 512 * 1024);
        // Both sizes travel as a few thousand bytes at most, and one inflated byte decides between
        // the full result and the failure.
        if (size == 512 * 1024) {
            EXPECT_EQ(test::await(std::move(task)), QByteArray(size, '\0'));
        } else {
            expectFixedFailure(failureOf(std::move(task)),
                               QStringLiteral("The voice sample exceeds Orvo’s 512 KB limit."));
        }
    }
}

TEST_F(GatewayFrame, RefusedDownloadUsesOnlyTheFallback)
{
    server.reply("GET", "/v1/blob", ScriptedReply::json(404, R"({"error":{"code":"not_found"}})"));
    server.reply("GET", "/v1/full",
                 ScriptedReply::json(507, R"({"error":{"code":"storage_full","message":"Full"}})"));
    const auto missing = failureOf(gateway->requestBytes(QStringLiteral("/v1/blob"), 100));
    EXPECT_EQ(missing->message(),
              QStringLiteral(
                  "The Orvo server returned HTTP 404. Check the server settings and try again."));
    EXPECT_EQ(missing->statusCode(), 404);
    // The sentence is the fallback, but the code stays for the callers that tell refusals apart
    // (a missing or changed attachment).
    EXPECT_EQ(missing->code(), QStringLiteral("not_found"));
    // The storage-full rule of JSON calls does not apply to downloads: the server's "Full" is not
    // shown, although status and code are kept.
    const auto full = failureOf(gateway->requestBytes(QStringLiteral("/v1/full"), 100));
    EXPECT_EQ(full->statusCode(), 507);
    EXPECT_EQ(full->message(),
              QStringLiteral(
                  "The Orvo server returned HTTP 507. Check the server settings and try again."));
    EXPECT_EQ(full->code(), QStringLiteral("storage_full"));

    // The size limit covers the body of a refusal too. 200 bytes against a limit of 100 end in the
    // size sentence and not in the one for HTTP 500. The two refusals above fit within 100 bytes,
    // which is why their codes could be read.
    ScriptedReply bigRefusal = ScriptedReply::json(500, QByteArray(200, ' '));
    server.reply("GET", "/v1/big", bigRefusal);
    expectFixedFailure(failureOf(gateway->requestBytes(QStringLiteral("/v1/big"), 100)),
                       QStringLiteral("The attachment exceeds Orvo’s 100 bytes limit."));
}

// ---- closing

TEST_F(GatewayFrame, CloseAbortsWhatIsInFlightAndRefusesLaterRequests)
{
    ScriptedReply silent;
    silent.neverAnswer = true;
    server.reply("GET", "/v1/slow", silent);
    auto json =
        gateway->request(QStringLiteral("GET"), QStringLiteral("/v1/slow"), std::nullopt, {});
    auto bytes = gateway->requestBytes(QStringLiteral("/v1/slow"), 100);
    // Both calls must have reached the server first; otherwise closing would test requests that
    // were never in flight.
    ASSERT_TRUE(server.waitForRequests(2));

    // Closes the gateway through the registry, by way of the callback it tracks, and not directly.
    // One closeAll has to end the JSON call and the download alike.
    SessionRequestRegistry registry;
    registry.track([&] { gateway->close(); });
    registry.closeAll();
    ASSERT_TRUE(test::processEventsUntil([&] { return json.isReady() && bytes.isReady(); }));
    expectFixedFailure(failureOf(std::move(json)), kCouldNotComplete);
    expectFixedFailure(failureOf(std::move(bytes)), kCouldNotComplete);

    gateway->close(); // twice is harmless
    server.reply("GET", "/v1/auth/me", ScriptedReply::json(200, "{}"));
    expectFixedFailure(failureOf(gateway->checkConnection()), kCouldNotComplete);
    // Still the two from before closing: the later call failed without reaching the server, which
    // had a good answer ready.
    EXPECT_EQ(server.requestCount(), 2);
}

// The task outlives its gateway here. It must still finish with the ordinary failure, neither
// hanging nor touching the destroyed object when it resumes.
TEST_F(GatewayFrame, DestroyingTheGatewayEndsItsRequests)
{
    ScriptedReply silent;
    silent.neverAnswer = true;
    server.reply("GET", "/v1/slow", silent);
    auto json =
        gateway->request(QStringLiteral("GET"), QStringLiteral("/v1/slow"), std::nullopt, {});
    ASSERT_TRUE(server.waitForRequests(1));
    // The fixture owns the gateway, so this destroys it while the request is waiting. The wait for
    // the server above makes sure the request is really under way.
    gateway.reset();
    ASSERT_TRUE(test::processEventsUntil([&] { return json.isReady(); }));
    expectFixedFailure(failureOf(std::move(json)), kCouldNotComplete);
}

TEST_F(GatewayFrame, RequesterBindsToTheJsonCall)
{
    server.reply("DELETE", "/v1/account/items/7", ScriptedReply::json(200, R"({"deleted":true})"));
    // The requester is a callable that hides the gateway behind method, path, body and query. All
    // of them must arrive unchanged, since services built on it have no other way to reach the
    // server.
    const ControlPlaneRequester requester = gateway->requester();
    const Json reply = test::await(
        requester(QStringLiteral("DELETE"), QStringLiteral("/v1/account/items/7"), std::nullopt,
                  form::QueryPairs{{QStringLiteral("x"), QStringLiteral("1")}}));
    EXPECT_EQ(reply, Json::parse(R"({"deleted":true})"));
    EXPECT_EQ(onlyRequest().query, QByteArray("x=1"));
}

TEST_F(GatewayFrame, RepliesNestedTooDeeplyAreUnreadable)
{
    auto gateway = makeGateway();
    // Depths that a parser recursing once per level could not survive without exhausting the
    // stack. The reply must end as ordinary invalid JSON, not as a crash.
    for (const int depth : {300'000, 1'000'000}) {
        SCOPED_TRACE(depth);
        server.replyOnce("GET", "/v1/r",
                         ScriptedReply::json(200, test::objectAroundNestedArrays(depth)));
        expectFixedFailure(failureOf(gateway->request(QStringLiteral("GET"),
                                                      QStringLiteral("/v1/r"), std::nullopt, {})),
                           kInvalidJson);

        // The refusal's "error" member is unreadable too: no code, the status's own sentence.
        const QByteArray deepError =
            R"({"error":{"code":"system_unavailable","detail":)" + test::nestedArrays(depth) + "}}";
        // This path has a sentence for system_unavailable, so the general HTTP 500 sentence and
        // the missing code together show that nothing was taken from the part before the deep
        // nesting.
        server.replyOnce("POST", "/v1/computers/b/system/reset",
                         ScriptedReply::json(500, deepError));
        const auto refused = failureOf(
            gateway->request(QStringLiteral("POST"), QStringLiteral("/v1/computers/b/system/reset"),
                             std::nullopt, {}));
        // The checks below dereference the failure, so the test stops here if the call succeeded.
        ASSERT_TRUE(refused);
        EXPECT_EQ(
            refused->message(),
            QStringLiteral(
                "The Orvo server returned HTTP 500. Check the server settings and try again."));
        EXPECT_EQ(refused->statusCode(), 500);
        EXPECT_EQ(refused->code(), std::nullopt);
    }
    // Within the cap the same reply shape is read.
    server.replyOnce("GET", "/v1/r", ScriptedReply::json(200, test::objectAroundNestedArrays(255)));
    // Writing the parsed reply out again and comparing the text shows that no level was lost. It
    // also proves that the refusals above came from the depth and not from the shape of the reply.
    EXPECT_EQ(json::dumpCompact(test::await(gateway->request(
                  QStringLiteral("GET"), QStringLiteral("/v1/r"), std::nullopt, {}))),
              test::objectAroundNestedArrays(255));
}

} // namespace
} // namespace orvo
