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
    QSslConfiguration trustingServer() const
    {
        return trustConfiguration(QString::fromUtf8(server.caPem()));
    }
    static std::optional<FailureKind> failureOf(QCoro::Task<Response> &&sending)
    {
        try {
            test::await(std::move(sending));
        } catch (const TransportError &error) {
            return error.kind();
        }
        return std::nullopt;
    }

    test::FakeControlPlane server;
};

TEST_F(HttpTransportConnectionsTest, TransportsOfOneTrustGoOnOverTheSameConnection)
{
    server.reply("GET", "/v1/health", ScriptedReply::json(200, "{}"));
    for (int i = 0; i < 3; ++i) {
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
    EXPECT_EQ(test::await(trusting.send(get("/v1/health"))).status, 200);

    // Had either taken the open connection, its request would have reached the server.
    HttpTransport otherAuthority(
        trustConfiguration(QString::fromUtf8(test::TestCertificates::shared().otherCaPem)));
    EXPECT_EQ(failureOf(otherAuthority.send(get("/v1/health"))), FailureKind::tls);
    HttpTransport systemRootsOnly(trustConfiguration(QString()));
    EXPECT_EQ(failureOf(systemRootsOnly.send(get("/v1/health"))), FailureKind::tls);
    EXPECT_EQ(server.requestCount(), 1);

    EXPECT_EQ(test::await(trusting.send(get("/v1/health"))).status, 200);
}

TEST_F(HttpTransportConnectionsTest, ClosingATransportEndsItsOwnRequestsOnly)
{
    ScriptedReply silent;
    silent.neverAnswer = true;
    server.reply("GET", "/v1/silent", silent);
    ScriptedReply late = ScriptedReply::json(200, R"({"late":true})");
    late.delayMs = 300;
    server.reply("GET", "/v1/late", late);

    HttpTransport closing(trustingServer());
    HttpTransport staying(trustingServer());
    QCoro::Task<Response> ended = closing.send(get("/v1/silent"));
    QCoro::Task<Response> answered = staying.send(get("/v1/late"));
    ASSERT_TRUE(server.waitForRequests(2));
    closing.close();

    EXPECT_EQ(failureOf(std::move(ended)), FailureKind::closed);
    const Response response = test::await(std::move(answered));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"late":true})");
    EXPECT_FALSE(staying.isClosed());
    EXPECT_EQ(failureOf(closing.send(get("/v1/late"))), FailureKind::closed);
}

} // namespace
} // namespace orvo::http
