#pragma once

#include "core/json.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>

// The gateway fixture: a real HttpControlPlaneGateway talking to the fake HTTPS control plane,
// and the helpers the gateway's tests share.
namespace orvo::test {

inline const QString kRunId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
inline const QString kRunIdUpper = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
inline const QString kOtherRunId = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// The failure of `read` (a ControlPlaneException), or none when it succeeded.
template <typename Read> std::optional<ControlPlaneException> controlPlaneFailure(Read read)
{
    try {
        read();
    } catch (const ControlPlaneException &error) {
        return error;
    }
    return std::nullopt;
}

// Just the sentence of a failure raised by a local check: no status, no code.
template <typename Read> std::optional<QString> localFailure(Read read)
{
    const auto failure = controlPlaneFailure(read);
    if (!failure)
        return std::nullopt;
    EXPECT_EQ(failure->statusCode(), std::nullopt) << failure->message().toStdString();
    EXPECT_EQ(failure->code(), std::nullopt) << failure->message().toStdString();
    return failure->message();
}

// The failure a task ends with. When it succeeds, a failing expectation and a stand-in failure,
// so that the caller's checks can still read it.
template <typename T> std::optional<ControlPlaneException> failureOf(QCoro::Task<T> task)
{
    auto failure = controlPlaneFailure([&] { await(std::move(task)); });
    if (!failure) {
        ADD_FAILURE() << "the task succeeded";
        failure = ControlPlaneException(QStringLiteral("(no failure)"));
    }
    return failure;
}

// A failure raised with a fixed sentence and without status or code.
inline void expectFixedFailure(const std::optional<ControlPlaneException> &error,
                               const QString &sentence)
{
    ASSERT_TRUE(error) << sentence.toStdString();
    EXPECT_EQ(error->message(), sentence);
    EXPECT_EQ(error->statusCode(), std::nullopt);
    EXPECT_EQ(error->code(), std::nullopt);
}

// The general sentence of a refusal whose code no table knows.
inline QString fallback(int status)
{
    return QStringLiteral(
               "The Orvo server returned HTTP %1. Check the server settings and try again.")
        .arg(status);
}

// Sentences that many families share.
inline const QString kInvalidBot = QStringLiteral("This teammate ID is invalid.");
inline const QString kNotFoundBot = QStringLiteral("Orvo couldn\u2019t find that bot.");
inline const QString kInvalidUpdate =
    QStringLiteral("The Orvo server returned an invalid chat update.");
inline const QString kUnreachable =
    QStringLiteral("Orvo can\u2019t reach chat updates right now. Try again in a moment.");

// A page of feed items as the server sends it, with more to come after sequence 12.
inline QByteArray feedPage(const char *items = "[]")
{
    return QByteArray(R"({"items":)") + items + R"(,"next_after_seq":12,"has_more":true})";
}

// A refusal body with `code` and a server message that no sentence may show.
inline QByteArray errorBody(const char *code)
{
    return QByteArray(R"({"error":{"code":")") + code + R"(","message":"server text"}})";
}

// A refusal the server answers with and the sentence the client must give for it.
struct Refusal {
    const char *code;
    int status;
    QString sentence;
};

// Opens the gateway's frame (URL building, the JSON call, the byte download) to the tests.
class ProbeGateway : public HttpControlPlaneGateway {
public:
    using HttpControlPlaneGateway::EmptyReply;
    using HttpControlPlaneGateway::endpoint;
    using HttpControlPlaneGateway::HttpControlPlaneGateway;
    using HttpControlPlaneGateway::request;
    using HttpControlPlaneGateway::requestBytes;
};

// The fake control plane and a gateway trusting its test CA, with a token that the gateway trims
// to "token-1".
class GatewayTest : public ::testing::Test {
protected:
    ControlPlaneSettings settings() const
    {
        return ControlPlaneSettings{server.baseUrl(), QString::fromUtf8(server.caPem())};
    }
    std::unique_ptr<ProbeGateway> makeGateway(ControlPlaneGatewayOptions options = {}) const
    {
        return std::make_unique<ProbeGateway>(QStringLiteral("  token-1  "), settings(), options);
    }
    // For tests that move tens of megabytes over TLS: under the sanitizers on a busy machine the
    // production time limits, not the behaviour under test, would decide them.
    std::unique_ptr<ProbeGateway> makeUnhurriedGateway() const
    {
        const http::Timeouts unhurried{.headersMillis = 300'000, .bodyMillis = std::nullopt,
                                       .chunkMillis = 300'000};
        return makeGateway(ControlPlaneGatewayOptions{.jsonCall = unhurried, .download = unhurried});
    }

    void answer(const QByteArray &method, const QByteArray &path, const QByteArray &body,
                int status = 200)
    {
        server.reply(method, path, ScriptedReply::json(status, body));
    }

    // Answers `path` with each refusal in turn and checks the sentence, status and code of the
    // failure that `call` ends with.
    template <typename Call>
    void expectRefusals(const QByteArray &method, const QByteArray &path,
                        std::initializer_list<Refusal> refusals, Call call)
    {
        for (const Refusal &refusal : refusals) {
            server.clearReplies();
            answer(method, path, errorBody(refusal.code), refusal.status);
            const auto failure = failureOf(call());
            ASSERT_TRUE(failure) << refusal.code;
            EXPECT_EQ(failure->message(), refusal.sentence) << refusal.code;
            EXPECT_EQ(failure->statusCode(), refusal.status) << refusal.code;
            EXPECT_EQ(failure->code(), QString::fromLatin1(refusal.code)) << refusal.code;
        }
    }

    // The one request that arrived; fails the test unless exactly one did.
    RecordedRequest onlyRequest() const
    {
        EXPECT_EQ(server.requestCount(), 1);
        const QList<RecordedRequest> requests = server.requests();
        return requests.isEmpty() ? RecordedRequest{} : requests.first();
    }

    // Checks the one JSON call that arrived (method, path, query, body and the fixed headers in
    // their order), then forgets it so that the next call can be checked the same way.
    void expectOnlyJsonCall(const QByteArray &method, const QByteArray &path,
                            const QByteArray &query, const QByteArray &body)
    {
        const RecordedRequest sent = onlyRequest();
        EXPECT_EQ(sent.method, method);
        EXPECT_EQ(sent.path, path);
        EXPECT_EQ(sent.query, query);
        EXPECT_EQ(sent.body, body);
        EXPECT_EQ(sent.headerNames().mid(1, 4),
                  (QList<QByteArray>{"accept", "authorization", "user-agent", "content-type"}));
        EXPECT_EQ(sent.header("accept"), QByteArray("application/json"));
        EXPECT_EQ(sent.header("authorization"), QByteArray("Bearer token-1"));
        EXPECT_EQ(sent.header("content-type"), body.isEmpty()
                                                   ? QByteArray("text/plain; charset=utf-8")
                                                   : QByteArray("application/json"));
        server.clearRequests();
    }

    FakeControlPlane server;
    std::unique_ptr<ProbeGateway> gateway = makeGateway();
};

} // namespace orvo::test
