/*
 * Runs a real gateway against a fake HTTPS server, so tests can check both what was sent and how a
 * call failed. A test scripts `server`, makes a gateway from its address and CA, and awaits a
 * call. It then reads the one recorded request or passes the caught failure to the sentence check.
 */
#pragma once

#include "models/control_plane_settings.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "support/async.h"
#include "support/fake_control_plane.h"

#include "support/gateway_probe.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace orvo::test {

// A gateway against the fake control plane, trusting its test CA.
class GatewayWireTest : public ::testing::Test {
protected:
    ControlPlaneSettings settings() const
    {
        return ControlPlaneSettings{server.baseUrl(), QString::fromUtf8(server.caPem())};
    }
    std::unique_ptr<ProbeGateway> makeGateway(ControlPlaneGatewayOptions options = {})
    {
        // The padding exercises trimming: requests must carry "Bearer token-1".
        return std::make_unique<ProbeGateway>(QStringLiteral("  token-1  "), settings(), options);
    }
    RecordedRequest onlyRequest() const
    {
        EXPECT_EQ(server.requestCount(), 1);
        const auto all = server.requests();
        // EXPECT_EQ does not stop the test, so zero requests still get here, where first() on an
        // empty list would be invalid.
        return all.isEmpty() ? RecordedRequest() : all.first();
    }

    FakeControlPlane server;
};

// The failure a task ends with; a failing expectation when it succeeds.
template <typename T> ControlPlaneException failureOf(QCoro::Task<T> &&task)
{
    try {
        // Exceptions of other types pass through to the test.
        await(std::move(task));
    } catch (const ControlPlaneException &error) {
        return error;
    }
    ADD_FAILURE() << "the task succeeded";
    return ControlPlaneException(QStringLiteral("(no failure)"));
}

inline void expectFixedFailure(const ControlPlaneException &error, const QString &sentence)
{
    EXPECT_EQ(error.message(), sentence);
    // Server refusals carry a status and code; a fixed sentence has neither.
    EXPECT_EQ(error.statusCode(), std::nullopt);
    EXPECT_EQ(error.code(), std::nullopt);
}

} // namespace orvo::test
