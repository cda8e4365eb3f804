/*
 * Checks that a time zone report becomes one PUT with a small JSON body, and that the outcome
 * reaches the caller. Some names fail locally before anything is sent; the rest go out unchanged
 * and the server decides.
 */
#include "services/control_plane/device_time_zone/device_time_zone.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::GatewayTest;

class DeviceTimeZoneApiTest : public GatewayTest {};

TEST_F(DeviceTimeZoneApiTest, ReportsTheZoneAsItIs)
{
    answer("PUT", "/v1/account/time-zone", "{}");
    test::await(
        gateway->deviceTimeZone().reportDeviceTimeZone(QStringLiteral("America/Port-au-Prince")));
    const test::RecordedRequest sent = onlyRequest();
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_EQ(sent.path, "/v1/account/time-zone");
    EXPECT_EQ(sent.query, QByteArray());
    EXPECT_EQ(sent.header("content-type"), "application/json");
    EXPECT_EQ(sent.body, R"({"time_zone":"America/Port-au-Prince"})");
}

// The zero request count matters as much as the sentence: these names must be stopped before the
// network.
TEST_F(DeviceTimeZoneApiTest, ZonesOnlyThisDeviceKnowsAreNotSent)
{
    for (const char *zone : {"localtime", "posixrules", "Factory", "", "Europe/Paris/A/B"})
        test::expectFixedFailure(test::failureOf(gateway->deviceTimeZone().reportDeviceTimeZone(
                                     QString::fromUtf8(zone))),
                                 QStringLiteral("This time zone is invalid."));
    EXPECT_EQ(server.requestCount(), 0);
}

// "Nowhere" passes the local check, which therefore does not look names up in a list of real
// zones. The server's 422 and its code must then reach the caller.
TEST_F(DeviceTimeZoneApiTest, ARefusalFailsTheReport)
{
    answer("PUT", "/v1/account/time-zone", R"({"error":{"code":"invalid_time_zone"}})", 422);
    const auto failure =
        test::failureOf(gateway->deviceTimeZone().reportDeviceTimeZone(QStringLiteral("Nowhere")));
    EXPECT_EQ(failure->statusCode(), 422);
    EXPECT_EQ(failure->code(), QStringLiteral("invalid_time_zone"));
}

} // namespace
} // namespace orvo
