/*
 * Checks that alert settings are read leniently and that the call for them treats some server
 * errors as no settings. A field of the wrong type is left empty while the rest is kept, and only
 * a reply that is no object is refused. Over the gateway, 404 and 503 give nullopt, but a 500
 * still fails.
 */
#include "core/json.h"
#include "services/control_plane/owner_alerts/owner_alerts.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::parsed;

TEST(OwnerAlertSettingsRecord, ReadsLeniently)
{
    struct Case {
        const char *json;
        OwnerAlertSettings expected;
    };
    // "available" decides when it is there, so false wins over sending_enabled = true;
    // sending_enabled counts only without it. A phone is trimmed, and a blank one becomes none. A
    // device count of 2.0 is dropped because it is not an integer.
    const Case cases[] = {
        {R"({"phone":" +1 555 0199 ","sms":{"available":true},"push":{"available":false,"devices":2}})",
         {QStringLiteral("+1 555 0199"), true, false, 2}},
        {R"({"sms":{"available":false,"sending_enabled":true}})", {std::nullopt, false, {}, {}}},
        {R"({"sms":{"sending_enabled":true}})", {std::nullopt, true, {}, {}}},
        {R"({"sms":{"available":"yes"}})", {}},
        {R"({"phone":"   "})", {}},
        {R"({"phone":5550199})", {}},
        {R"({"push":{"devices":2.0}})", {}},
        {R"({"push":{"devices":"2"}})", {}},
        {R"({"sms":true,"push":[1]})", {}},
        {R"({})", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OwnerAlertSettings::fromJson(parsed(c.json)), c.expected) << c.json;
    EXPECT_EQ(test::localFailure([] { OwnerAlertSettings::fromJson(Json::array()); }),
              QStringLiteral("The Orvo server returned an invalid alert settings."));
}

class OwnerAlertsApiTest : public test::GatewayTest {};

TEST_F(OwnerAlertsApiTest, MissingOrUnavailableGivesNone)
{
    answer("GET", "/v1/account/alerts", R"({"phone":"+1 555 0199"})");
    const auto settings = test::await(gateway->ownerAlerts().alertSettings());
    // Guards the dereference below, since nullopt is a legal result of this call.
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->phone, QStringLiteral("+1 555 0199"));
    const auto sent = onlyRequest();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, "/v1/account/alerts");
    EXPECT_TRUE(sent.body.isEmpty());

    for (int status : {404, 503}) {
        server.clearReplies();
        answer("GET", "/v1/account/alerts", test::errorBody("not_found"), status);
        EXPECT_EQ(test::await(gateway->ownerAlerts().alertSettings()), std::nullopt) << status;
    }
    // Any status turned into nullopt hides the cause, so a 500 must keep its status and code for
    // the caller.
    server.clearReplies();
    answer("GET", "/v1/account/alerts", test::errorBody("broken"), 500);
    const auto failure = test::failureOf(gateway->ownerAlerts().alertSettings());
    EXPECT_EQ(failure->message(), test::fallback(500));
    EXPECT_EQ(failure->statusCode(), 500);
    EXPECT_EQ(failure->code(), QStringLiteral("broken"));
}

} // namespace
} // namespace orvo
