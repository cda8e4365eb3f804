#pragma once

#include "core/json.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "support/async.h"
#include "support/fake_control_plane.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace orvo::test {

inline const QString kRunId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
inline const QString kRunIdUpper = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
inline const QString kOtherRunId = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

inline Json parsed(const char *text)
{
    return Json::parse(text);
}
inline Json parsed(const QByteArray &text)
{
    return Json::parse(text.toStdString());
}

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

// A real gateway talking to the fake HTTPS control plane.
class GatewayTest : public ::testing::Test {
protected:
    GatewayTest()
        : gateway(std::make_unique<HttpControlPlaneGateway>(
              QStringLiteral("token"),
              ControlPlaneSettings{server.baseUrl(), QString::fromUtf8(server.caPem())}))
    {}

    void answer(const QByteArray &method, const QByteArray &path, const QByteArray &body,
                int status = 200)
    {
        server.reply(method, path, ScriptedReply::json(status, body));
    }

    // The one request that arrived; fails the test unless exactly one did.
    RecordedRequest onlyRequest() const
    {
        const QList<RecordedRequest> requests = server.requests();
        EXPECT_EQ(requests.size(), 1);
        return requests.isEmpty() ? RecordedRequest{} : requests.last();
    }

    template <typename T> std::optional<ControlPlaneException> failureOf(QCoro::Task<T> task)
    {
        return controlPlaneFailure([&] { await(std::move(task)); });
    }

    FakeControlPlane server;
    std::unique_ptr<HttpControlPlaneGateway> gateway;
};

} // namespace orvo::test
