/*
 * Drives the gateway's diagnostics pass-through against a fake control plane with scripted
 * replies. Method and path have to match one of three allowed pairs exactly; the other
 * combinations tried here fail locally, which the server's request count confirms. An allowed call
 * hands over the report and returns the server's JSON, and an error reply surfaces as a
 * ControlPlaneException when the task is awaited.
 */
#include "core/json.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "services/diagnostics/diagnostic_request.h"
#include "support/async.h"
#include "support/fake_control_plane.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::ScriptedReply;

class DiagnosticRequestTest : public ::testing::Test {
protected:
    QCoro::Task<Json> call(const char *method, const char *path,
                           std::optional<Json> body = std::nullopt)
    {
        // Through the gateway's family, which binds the pass-through to the gateway's JSON call.
        return gateway.diagnostics().diagnosticRequest(QString::fromLatin1(method),
                                                       QString::fromLatin1(path), std::move(body));
    }

    test::FakeControlPlane server;
    // Declared after server because it is initialised from the server's URL and certificate; it is
    // also destroyed first.
    HttpControlPlaneGateway gateway{
        QStringLiteral("tok"),
        ControlPlaneSettings{server.baseUrl(), QString::fromUtf8(server.caPem())}};
};

TEST_F(DiagnosticRequestTest, OnlyTheThreeMethodsOfTheOnePathAreSent)
{
    struct Case {
        const char *method;
        const char *path;
    };
    // The match is exact and case-sensitive: a lower-case method, a trailing slash, a further
    // segment or a query each cause a refusal.
    const Case refused[] = {
        {"PATCH", "/v1/account/diagnostics"},    {"PUT", "/v1/account/diagnostics"},
        {"get", "/v1/account/diagnostics"},      {"POST", "/v1/account/diagnostics/1"},
        {"POST", "/v1/account/diagnostics?x=1"}, {"GET", "/v1/account/diagnostics/"},
        {"GET", "/v1/account/security"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        try {
            test::await(call(c.method, c.path));
            ADD_FAILURE() << "sent";
        } catch (const ControlPlaneException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Invalid diagnostics request."));
            // No exchange took place, so the error carries neither an HTTP status nor a server
            // code.
            EXPECT_EQ(error.statusCode(), std::nullopt);
            EXPECT_EQ(error.code(), std::nullopt);
        }
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(DiagnosticRequestTest, PassesTheReportAndTheReplyUnchanged)
{
    server.reply("POST", "/v1/account/diagnostics",
                 ScriptedReply::json(200, R"({"accepted":true})"));
    server.reply("DELETE", "/v1/account/diagnostics",
                 ScriptedReply::json(404, R"({"error":{"code":"gone"}})"));
    const Json report = Json::parse(R"({"id":"a","app":"desktop","frames":[]})");
    EXPECT_EQ(test::await(call("POST", "/v1/account/diagnostics", report)),
              Json::parse(R"({"accepted":true})"));
    // Compared as bytes, so the key order counts too: sorting the keys would put "app" before "id"
    // and fail.
    EXPECT_EQ(server.requests().first().body,
              QByteArray(R"({"id":"a","app":"desktop","frames":[]})"));
    EXPECT_EQ(server.requests().first().query, QByteArray());
    try {
        test::await(call("DELETE", "/v1/account/diagnostics"));
        ADD_FAILURE() << "a refusal passed";
    } catch (const ControlPlaneException &error) {
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_EQ(error.code(), QStringLiteral("gone"));
    }
}

} // namespace
} // namespace orvo
