/*
 * Runs HttpTransport against a local TLS server and checks which connections are shared, what
 * closing ends, and that sendOnNetworkThread gives the same result as send. Requests come from
 * get(), trust from trustingServer(), and the awaiting helpers turn a TransportError into a value
 * that can be compared. The server's request and connection counts are the evidence for what
 * really went over the wire.
 */
#include "services/control_plane/transport/http_transport.h"

#include "support/async.h"
#include "support/fake_control_plane.h"

#include <gtest/gtest.h>

namespace orvo::http {
namespace {

using test::ScriptedReply;

// The home opens a transport for every call; these cases hold the transports of one trust to one
// pool of connections, and keep every other trust out of it.
class HttpTransportConnectionsTest : public ::testing::Test {
protected:
    Request get(const char *path) const
    {
        Request request;
        request.method = "GET";
        request.url =
            endpointUrl(*validatedHttpsBase(server.baseUrl()), QString::fromLatin1(path), {});
        request.timeouts = Timeouts::jsonCall();
        return request;
    }
    // Trusts the authority that issued the fake server's certificate; other configurations used
    // here fail the handshake.
    QSslConfiguration trustingServer() const
    {
        return trustConfiguration(QString::fromUtf8(server.caPem()));
    }
    // Awaits the task and gives the kind of its TransportError, or nullopt if a response arrived.
    // Other exceptions pass through and fail the test. The task is consumed, so a named one has to
    // be moved in.
    static std::optional<FailureKind> failureOf(QCoro::Task<Response> &&sending)
    {
        try {
            test::await(std::move(sending));
        } catch (const TransportError &error) {
            return error.kind();
        }
        return std::nullopt;
    }

    // Each test gets a new fixture and so its own server, with counts that start at zero.
    test::FakeControlPlane server;
};

TEST_F(HttpTransportConnectionsTest, TransportsOfOneTrustGoOnOverTheSameConnection)
{
    server.reply("GET", "/v1/health", ScriptedReply::json(200, "{}"));
    for (int i = 0; i < 3; ++i) {
        // Each round makes, uses and closes its own transport. Three requests over one connection
        // show that the connection outlives the transport that opened it.
        HttpTransport transport(trustingServer());
        EXPECT_EQ(test::await(transport.send(get("/v1/health"))).status, 200);
        transport.close();
    }
    EXPECT_EQ(server.requestCount(), 3);
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(HttpTransportConnectionsTest, AConnectionIsNeverUsedUnderAnotherTrust)
{
    server.reply("GET", "/v1/health", ScriptedReply::json(200, "{}"));
    HttpTransport trusting(trustingServer());
    // Leaves an open connection in the pool, which the transports below could wrongly pick up.
    EXPECT_EQ(test::await(trusting.send(get("/v1/health"))).status, 200);

    // Had either taken the open connection, its request would have reached the server.
    HttpTransport otherAuthority(
        trustConfiguration(QString::fromUtf8(test::TestCertificates::shared().otherCaPem)));
    EXPECT_EQ(failureOf(otherAuthority.send(get("/v1/health"))), FailureKind::tls);
    HttpTransport systemRootsOnly(trustConfiguration(QString()));
    EXPECT_EQ(failureOf(systemRootsOnly.send(get("/v1/health"))), FailureKind::tls);
    EXPECT_EQ(server.requestCount(), 1);

    // The refused handshakes have not spoiled the first transport.
    EXPECT_EQ(test::await(trusting.send(get("/v1/health"))).status, 200);
}

TEST_F(HttpTransportConnectionsTest, ClosingATransportEndsItsOwnRequestsOnly)
{
    ScriptedReply silent;
    silent.neverAnswer = true;
    server.reply("GET", "/v1/silent", silent);
    ScriptedReply late = ScriptedReply::json(200, R"({"late":true})");
    // The delay keeps this request unanswered while the other transport is closed, so its reply
    // has to survive that close.
    late.delayMs = 300;
    server.reply("GET", "/v1/late", late);

    HttpTransport closing(trustingServer());
    HttpTransport staying(trustingServer());
    // A QCoro::Task starts running when it is created, so both requests are under way before
    // either is awaited.
    QCoro::Task<Response> ended = closing.send(get("/v1/silent"));
    QCoro::Task<Response> answered = staying.send(get("/v1/late"));
    // Closing before both requests have arrived would test an unsent request, not one in flight.
    ASSERT_TRUE(server.waitForRequests(2));
    closing.close();

    EXPECT_EQ(failureOf(std::move(ended)), FailureKind::closed);
    const Response response = test::await(std::move(answered));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"late":true})");
    EXPECT_FALSE(staying.isClosed());
    // A closed transport stays closed: a new call fails even on a path that would be answered.
    EXPECT_EQ(failureOf(closing.send(get("/v1/late"))), FailureKind::closed);
}

// A large body is received on the network thread; what the caller gets back, and how it fails,
// are send()'s.
class HttpTransportNetworkThreadTest : public HttpTransportConnectionsTest {
protected:
    struct Outcome {
        std::optional<FailureKind> failure;
        int status = 0;
        HeaderList headers;
        QByteArray body;
    };
    // On failure the status stays 0 and the headers and body stay empty, so two failed outcomes
    // can be compared field by field.
    static Outcome outcomeOf(QCoro::Task<Response> &&sending)
    {
        Outcome outcome;
        try {
            Response response = test::await(std::move(sending));
            outcome.status = response.status;
            outcome.headers = response.headers;
            outcome.body = response.body;
        } catch (const TransportError &error) {
            outcome.failure = error.kind();
        }
        return outcome;
    }
};

// Every byte value, in a length that is no multiple of any piece the socket reads.
QByteArray patternedBody(qsizetype size)
{
    // The buffer starts uninitialized, which is fine because the loop writes every byte.
    QByteArray body(size, Qt::Uninitialized);
    // i * 7 alone would repeat every 256 bytes and hide a block that was lost or moved. Adding i /
    // 251 shifts the pattern: byte 0 is 0, but byte 256 is (1792 + 1) & 0xFF = 1.
    for (qsizetype i = 0; i < size; ++i)
        body[i] = char((i * 7 + i / 251) & 0xFF);
    return body;
}

TEST_F(HttpTransportNetworkThreadTest, TheOutcomeIsSendsForEveryKindOfReply)
{
    const QByteArray large = patternedBody(3 * 1024 * 1024 + 17);
    ScriptedReply chunked;
    // The pieces are 1,000 and 70,000 bytes and then the rest from offset 71,000, so together they
    // make up the whole body.
    chunked.chunks = {large.left(1000), large.mid(1000, 70'000), large.mid(71'000)};
    ScriptedReply cut = ScriptedReply::json(200, large);
    cut.cutAfterBytes = 5000;
    struct Case {
        const char *path;
        ScriptedReply reply;
        std::optional<std::int64_t> maxBodyBytes;
        std::optional<FailureKind> failure;
    };
    // A 404 and a 302 are replies, not failures, so their failure is nullopt. The cut reply fails
    // as protocol, so a partial body is not handed over as a complete one.
    const Case cases[] = {
        {"/v1/large", ScriptedReply{200, {{"X-Kind", "large"}}, large}, std::nullopt, std::nullopt},
        {"/v1/chunked", chunked, std::nullopt, std::nullopt},
        {"/v1/refused", ScriptedReply::json(404, R"({"error":{"code":"gone"}})"), std::nullopt,
         std::nullopt},
        {"/v1/moved", ScriptedReply::redirect(302, "https://127.0.0.1:1/elsewhere"), std::nullopt,
         std::nullopt},
        // A body of exactly the limit is accepted; one byte more is not.
        {"/v1/limit", ScriptedReply{200, {}, large}, large.size(), std::nullopt},
        {"/v1/over", ScriptedReply{200, {}, large}, large.size() - 1, FailureKind::bodyTooLarge},
        {"/v1/cut", cut, std::nullopt, FailureKind::protocol},
    };
    for (const Case &c : cases) {
        server.reply("GET", c.path, c.reply);
        Request request = get(c.path);
        request.timeouts = Timeouts::download();
        request.maxBodyBytes = c.maxBodyBytes;
        HttpTransport sending(trustingServer());
        // send() sets the expectation and the same request then goes through the network thread.
        // Comparing with c.failure as well catches the case where both fail alike but wrongly.
        const Outcome expected = outcomeOf(sending.send(request));
        HttpTransport receiving(trustingServer());
        const Outcome got = outcomeOf(receiving.sendOnNetworkThread(request));
        EXPECT_EQ(got.failure, c.failure) << c.path;
        EXPECT_EQ(got.failure, expected.failure) << c.path;
        EXPECT_EQ(got.status, expected.status) << c.path;
        EXPECT_EQ(got.headers, expected.headers) << c.path;
        // EXPECT_EQ would print both bodies on a mismatch, and they can be 3 MiB each.
        EXPECT_TRUE(got.body == expected.body) << c.path;
    }
    // The loop only compares the two ways of sending with each other; this compares the received
    // bytes with those the server was given. The temporary transport lives until the end of the
    // full expression, and so through the await.
    EXPECT_TRUE(outcomeOf(HttpTransport(trustingServer()).sendOnNetworkThread(get("/v1/large")))
                    .body == large);
}

TEST_F(HttpTransportNetworkThreadTest, TrustLimitsAndClosingHoldThere)
{
    server.reply("GET", "/v1/health", ScriptedReply::json(200, "{}"));
    HttpTransport otherAuthority(
        trustConfiguration(QString::fromUtf8(test::TestCertificates::shared().otherCaPem)));
    EXPECT_EQ(outcomeOf(otherAuthority.sendOnNetworkThread(get("/v1/health"))).failure,
              FailureKind::tls);
    // The handshake failed before any request was sent.
    EXPECT_EQ(server.requestCount(), 0);

    ScriptedReply silent;
    silent.neverAnswer = true;
    server.reply("GET", "/v1/silent", silent);
    Request slow = get("/v1/silent");
    // Shortens the wait for headers so that the silent path times out after 200 milliseconds.
    slow.timeouts.headersMillis = 200;
    HttpTransport timing(trustingServer());
    EXPECT_EQ(outcomeOf(timing.sendOnNetworkThread(slow)).failure, FailureKind::timedOut);

    HttpTransport closing(trustingServer());
    QCoro::Task<Response> ended = closing.sendOnNetworkThread(get("/v1/silent"));
    // The count includes the request that timed out above, so the second one is the request about
    // to be closed.
    ASSERT_TRUE(server.waitForRequests(2));
    closing.close();
    EXPECT_EQ(outcomeOf(std::move(ended)).failure, FailureKind::closed);
    EXPECT_EQ(outcomeOf(closing.sendOnNetworkThread(get("/v1/health"))).failure,
              FailureKind::closed);

    // A transport destroyed with its request in flight ends it as closed too.
    QCoro::Task<Response> orphaned = [&] {
        // dropped is destroyed when the lambda returns, while the task it started is moved out and
        // awaited afterwards.
        HttpTransport dropped(trustingServer());
        return dropped.sendOnNetworkThread(get("/v1/silent"));
    }();
    EXPECT_EQ(outcomeOf(std::move(orphaned)).failure, FailureKind::closed);
}

} // namespace
} // namespace orvo::http
