// The demo account's settings, read and changed the way the client does: through its gateway,
// and in the window, where the Settings section shows the sidebar, the providers and models, the
// voice with phone calls and texting, and the alerts.
#include "demo_app_host.h"

#include "services/auth/auth_api.h"
#include "services/auth/auth_session.h"
#include "services/control_plane/account_settings/account_settings.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "services/control_plane/owner_alerts/owner_alerts.h"
#include "services/control_plane/telephony/telephony.h"
#include "services/control_plane/texting/texting.h"
#include "services/control_plane/voice/voice_gateway.h"
#include "ui/account_settings/account_settings_page.h"
#include "ui/design/theme.h"
#include "ui/home/home_state.h"

#include "demo_routes.h"
#include "support/async.h"
#include "support/docs_picture.h"
#include "support/gateway_fixture.h"
#include "support/fake_control_plane.h"

#include <QComboBox>
#include <QLabel>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The fixture gives this password to the demo routes and then logs in with it, and the window test
// builds its service from it, so both sides of each sign-in agree.
const QString kDemoSettingsPassword = QStringLiteral("demo-settings-password");

// GoogleTest builds a new fixture for every test, so each one starts with its own server and the
// untouched demo account. A change or deletion in one test cannot upset the counts another test
// expects.
class DemoSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::DemoRoutesOptions options;
        options.password = kDemoSettingsPassword;
        // The routes go in before the login below, because that login is itself a request to this
        // server.
        test::installDemoRoutes(server, options);
        // The client is pointed at the fake server's address and given its CA certificate, which
        // the login and the gateway both use.
        const ControlPlaneSettings settings{server.baseUrl(), QString::fromUtf8(server.caPem())};
        HttpOrvoAuthApi auth;
        const OrvoAuthSession session =
            test::await(auth.login(settings, QStringLiteral("demo"), kDemoSettingsPassword));
        gateway = std::make_unique<HttpControlPlaneGateway>(session.accessToken(), settings);
    }

    // Declared before the gateway so that it is destroyed after it: members go in reverse order,
    // and the gateway never outlives the server it talks to.
    test::FakeControlPlane server;
    std::unique_ptr<HttpControlPlaneGateway> gateway;
};

TEST_F(DemoSettingsTest, TheAccountsSettingsReadAsTheClientExpects)
{
    AccountSettingsGateway &settings = gateway->accountSettings();
    const QList<AccountProviderConnection> connections =
        test::await(settings.listAccountProviderConnections());
    ASSERT_EQ(connections.size(), 2);
    EXPECT_TRUE(connections[0].enabled && connections[0].apiKeyConfigured);
    // Both flags must be off for this to pass, so the second connection is the unused one that the
    // change test later switches on.
    EXPECT_FALSE(connections[1].enabled || connections[1].apiKeyConfigured);
    const QList<AccountModelProfile> profiles = test::await(settings.listAccountModelProfiles());
    ASSERT_EQ(profiles.size(), 3);
    // Exactly one of the three profiles may be the default; none or two would fail here.
    EXPECT_EQ(std::count_if(profiles.begin(), profiles.end(),
                            [](const AccountModelProfile &p) { return p.isDefault; }),
              1);
    EXPECT_EQ(test::await(settings.listModelProfiles()).size(), 7);

    const AccountVoicePreference voices = test::await(gateway->voice().getAccountVoicePreference());
    EXPECT_EQ(voices.voices.size(), 4);
    const QByteArray sample = test::await(gateway->voice().downloadVoiceSample(QStringLiteral("marin")));
    // A lower bound rather than an exact size, so the sample can be replaced without touching the
    // test while an empty or tiny body still fails.
    EXPECT_GT(sample.size(), 1000);
    // The helper hands back the exception as something that can be empty, so the assertion below
    // must come before the status code is read.
    const auto missing = test::controlPlaneFailure(
        [&] { test::await(gateway->voice().downloadVoiceSample(QStringLiteral("ember"))); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->statusCode(), 404);

    const AccountTelephonySettings phone = test::await(gateway->telephony().getAccountTelephony());
    EXPECT_EQ(phone.source, TelephonySource::shared);
    EXPECT_EQ(phone.readiness, QStringLiteral("ready"));
    const MessagingConnectionSettings texting =
        test::await(gateway->texting().messagingConnection());
    EXPECT_EQ(texting.provider, QStringLiteral("twilio"));
    EXPECT_TRUE(texting.configured && texting.webhookUrl);
    const std::optional<OwnerAlertSettings> alerts =
        test::await(gateway->ownerAlerts().alertSettings());
    ASSERT_TRUE(alerts);
    EXPECT_TRUE(alerts->phone);
    EXPECT_EQ(alerts->pushDevices, 1);
}

TEST_F(DemoSettingsTest, AChangeIsAnsweredWithItsRecordAndLasts)
{
    AccountSettingsGateway &settings = gateway->accountSettings();
    // The last connection is the disabled one without a key, as the reading test shows.
    const AccountProviderConnection trial =
        test::await(settings.listAccountProviderConnections()).last();
    test::await(settings.updateAccountProviderConnection(trial.id, QStringLiteral("Shared key"),
                                                         true));
    // The list is fetched again so that the check covers what the server kept, not just what the
    // update call returned. It relies on the changed connection staying last.
    const QList<AccountProviderConnection> after =
        test::await(settings.listAccountProviderConnections());
    EXPECT_EQ(after.last().label, QStringLiteral("Shared key"));
    EXPECT_TRUE(after.last().enabled);

    // Removing the first connection takes its model profiles with it: the account starts with
    // three, and one is left.
    test::await(settings.deleteAccountProviderConnection(after.first().id));
    EXPECT_EQ(test::await(settings.listAccountModelProfiles()).size(), 1);
    // Passing no profile clears the account's default, and the answer then carries no profile id.
    const AccountModelDefault reset = test::await(settings.setAccountDefaultModelProfile(std::nullopt));
    EXPECT_FALSE(reset.profileId);

    // Checked twice: once in the answer to the change and once in a separate read, which shows
    // that the choice was stored.
    const AccountVoicePreference saved =
        test::await(gateway->voice().setPreferredVoice(QStringLiteral("sage")));
    EXPECT_EQ(saved.preferredVoiceId, QStringLiteral("sage"));
    EXPECT_EQ(test::await(gateway->voice().getAccountVoicePreference()).preferredVoiceId,
              QStringLiteral("sage"));
}

TEST(DemoSettingsWindow, TheSettingsSectionShowsTheAccountsSettings)
{
    // Declared before the host, so the service is still there while the window is being torn down.
    test::DemoAppService service(kDemoSettingsPassword);
    test::DemoAppHost host;
    // A fatal assertion inside a helper only leaves that helper. This wrapper also stops the test,
    // so later steps don't run against a window that never started.
    ASSERT_NO_FATAL_FAILURE(host.start());
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    ASSERT_NO_FATAL_FAILURE(host.signIn(service.credentials));
    OrvoHome *home = host.home();
    ASSERT_TRUE(home);
    home->state()->showAccountSettings();
    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("settings-section-providers")));
    // The row carries the connection's id in its name, so this waits for that record to be shown
    // and not merely for the section to open.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return host.visible(QStringLiteral("provider-a1b2c3d4-5e6f-4a7b-8c9d-0e1f2a3b4c5d")); },
        30000));
    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("settings-tab-models")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return host.visible(QStringLiteral("model-d4e5f6a7-8b9c-4d0e-9f1a-2b3c4d5e6f70")); },
        30000));
    // Pending work is let through before the grab, so the picture shows the finished page.
    test::demoAppSettle();
    test::saveDocsPicture(host.window.grab().toImage(), QStringLiteral("settings-providers.png"));

    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("settings-section-voice")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return host.visible(QStringLiteral("settings-texting")) != nullptr; }, 30000));
    EXPECT_TRUE(host.visible(QStringLiteral("settings-telephony-status")));
    test::demoAppSettle();
    test::saveDocsPicture(host.window.grab().toImage(), QStringLiteral("settings-voice.png"));

    // A change made here is still there after a refresh.
    auto *voice = qobject_cast<QComboBox *>(host.visible(QStringLiteral("settings-preferred-voice")));
    ASSERT_TRUE(voice);
    // findData gives -1 when the voice is not offered. That would clear the selection, and the
    // final comparison with "sage" is what guards against it.
    const int sage = voice->findData(QStringLiteral("sage"));
    voice->setCurrentIndex(sage);
    // Qt emits activated only when a user picks an entry, not on setCurrentIndex, so the test
    // emits it to act out the user's choice.
    emit voice->activated(sage);
    test::demoAppSettle();
    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("settings-save-voice")));
    test::demoAppSettle();
    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("settings-refresh")));
    test::demoAppSettle();
    // Looked up again because a refresh may rebuild the section, which would leave the earlier
    // pointer dangling.
    voice = qobject_cast<QComboBox *>(host.visible(QStringLiteral("settings-preferred-voice")));
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->currentData().toString(), QStringLiteral("sage"));

    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("settings-section-alerts")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return host.visible(QStringLiteral("alerts-push")) != nullptr; }, 30000));
    EXPECT_EQ(qobject_cast<QLabel *>(host.visible(QStringLiteral("alerts-push")))->text(),
              QStringLiteral("1 phone set up"));
}

} // namespace
} // namespace orvo
