// The demo account's security, usage, diagnostics and business setup, read and changed through the
// clients the pages use: a password reset with a generated recovery code, the month's usage and
// its limits, a report sent and the sent ones deleted, and a bot's connectors and monitors.
#include "services/auth/auth_api.h"
#include "services/auth/auth_session.h"
#include "services/control_plane/account_security/account_security.h"
#include "services/control_plane/account_usage/account_usage.h"
#include "services/control_plane/business_setup/business_setup.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "services/diagnostics/diagnostic_request.h"

#include "services/diagnostics/app_diagnostics.h"
#include "services/diagnostics/diagnostic_store.h"
#include "ui/account_pages/page_rows.h"
#include "ui/design/theme.h"
#include "ui/home/home_state.h"
#include "ui/home/home_tasks.h"

#include "demo_app_host.h"
#include "demo_routes.h"
#include "support/docs_picture.h"
#include "support/async.h"
#include "support/fake_control_plane.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Checks the account services at two levels: the fixture's tests call the service clients directly
// against a fake control plane, and the window test clicks through the pages that show the same
// kind of data. The fixture installs the demo routes, signs in and keeps a gateway built on that
// session's access token, and the security, usage and business clients reach it through a
// requester function. The window test has its own service and host, and its steps build on one
// another: recovery comes before sign-in, and the business setup dialog comes last.
const QString kDemoPagesPassword = QStringLiteral("demo-pages-password");

// A new fixture is made for each test, so a password, limit or monitor changed in one test is back
// at its starting value in the next.
class DemoAccountPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::DemoRoutesOptions options;
        options.password = kDemoPagesPassword;
        test::installDemoRoutes(server, options);
        // Login and the gateway both read these settings, so they must be filled from the server
        // before signIn runs.
        settings = ControlPlaneSettings{server.baseUrl(), QString::fromUtf8(server.caPem())};
        signIn(kDemoPagesPassword);
    }
    // Signs in and replaces the gateway. A refused login throws out of the await before the
    // assignment, so the previous gateway stays in place; the recovery test expects exactly that
    // throw for the old password.
    void signIn(const QString &password)
    {
        const OrvoAuthSession session =
            test::await(auth.login(settings, QStringLiteral("demo"), password));
        gateway = std::make_unique<HttpControlPlaneGateway>(session.accessToken(), settings);
    }
    // Returns the function a client sends its requests through: 0 picks account security, 1 usage,
    // and any other value business setup. It captures the fixture and looks the gateway up at each
    // call, so a request made after another signIn goes out with the newer session.
    ControlPlaneRequester requester(int family)
    {
        // The query pairs are left unnamed because none of the three calls takes them. The lambda
        // is not a coroutine itself; it hands back the task of the call it picks.
        return [this, family](QString method, QString path, std::optional<Json> body,
                              std::optional<form::QueryPairs>) -> QCoro::Task<Json> {
            switch (family) {
            case 0:
                return gateway->accountSecurity().securityRequest(method, path, body);
            case 1:
                return gateway->usage().usageRequest(method, path, body);
            default:
                return gateway->businessSetup().businessRequest(method, path, body);
            }
        };
    }

    test::FakeControlPlane server;
    ControlPlaneSettings settings;
    HttpOrvoAuthApi auth;
    // Declared last and so destroyed first, while the settings and the server it talks to still
    // exist.
    std::unique_ptr<HttpControlPlaneGateway> gateway;
};

TEST_F(DemoAccountPagesTest, AGeneratedRecoveryCodeResetsThePasswordOnce)
{
    AccountSecurityClient security(requester(0));
    const SecurityOverview overview = test::await(security.load());
    // Fatal on a mismatch, because the first session is indexed below.
    ASSERT_EQ(overview.sessions.size(), 3);
    EXPECT_EQ(overview.totalSessions, 3);
    EXPECT_EQ(overview.recoveryCodesRemaining, 7);
    EXPECT_TRUE(overview.sessions[0].current);

    const QStringList codes = test::await(security.createRecoveryCodes(kDemoPagesPassword));
    ASSERT_EQ(codes.size(), 10);
    // The new codes replace the old ones: 7 were left and 10 were made, and the count reads 10,
    // not 17.
    EXPECT_EQ(test::await(security.load()).recoveryCodesRemaining, 10);

    const QString fresh = QStringLiteral("a new demo password");
    // Recovery goes through the auth client with the account name and a code, so it needs neither
    // the old password nor the signed-in gateway.
    test::await(auth.recover(settings, QStringLiteral("demo"), codes[3], fresh));
    // The code is spent.
    try {
        test::await(auth.recover(settings, QStringLiteral("demo"), codes[3], fresh));
        // Reached only if the second use does not throw. An exception of another type passes the
        // catch below and fails the test as well.
        ADD_FAILURE() << "a spent code worked again";
    } catch (const UserFacingError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Account name or recovery code is incorrect."));
    }
    EXPECT_THROW(signIn(kDemoPagesPassword), UserFacingError);
    signIn(fresh);
    AccountSecurityClient again(requester(0));
    // One of the ten codes was spent, and the refused second try took no other: 10 - 1 = 9.
    EXPECT_EQ(test::await(again.load()).recoveryCodesRemaining, 9);
}

TEST_F(DemoAccountPagesTest, ChangingThePasswordEndsTheSessionAndSigningOutOthersKeepsThisOne)
{
    AccountSecurityClient security(requester(0));
    // This has to run before the password change, which revokes the current session too. Of the
    // three sessions the demo account starts with, one is left.
    const SessionRevocation others = test::await(security.revokeOthers());
    EXPECT_FALSE(others.currentSessionRevoked);
    EXPECT_EQ(test::await(security.load()).sessions.size(), 1);

    const SessionRevocation changed =
        test::await(security.changePassword(kDemoPagesPassword, QStringLiteral("changed pass")));
    EXPECT_TRUE(changed.currentSessionRevoked);
    // There is no expectation here because a refused login throws, which fails the test.
    signIn(QStringLiteral("changed pass"));
}

TEST_F(DemoAccountPagesTest, TheMonthsUsageAndItsLimits)
{
    AccountUsageClient usage(requester(1));
    const AccountUsage month = test::await(usage.load());
    EXPECT_EQ(month.calls, 214);
    EXPECT_EQ(month.unknownCostCalls, 12);
    // The limit is optional, so this comparison also fails when no limit is set.
    EXPECT_EQ(month.monthlyTokens, 5000000);
    ASSERT_TRUE(month.reportedCostUsd);
    // Empty values remove both limits instead of leaving them as they were. The cost warning is
    // the first argument and the token limit the second.
    const AccountUsage cleared = test::await(usage.save(std::nullopt, std::nullopt));
    EXPECT_FALSE(cleared.monthlyTokens);
    EXPECT_FALSE(cleared.monthlyCostWarningUsd);
    // Both limits lie below what the month has already used, so the answer to the save itself
    // reports them as reached, with no further call.
    const AccountUsage tight = test::await(usage.save(1.0, 1000));
    EXPECT_TRUE(tight.tokenLimitReached);
    EXPECT_TRUE(tight.costWarningReached);
}

TEST_F(DemoAccountPagesTest, DiagnosticsAreAcceptedWithTheirIdAndCleared)
{
    const Json report{{"id", "0b3c9a4e-1f2d-4c5b-8a7e-6d5c4b3a2f1e"}, {"app", "desktop"},
                      {"build", "0.1.0+1"},   {"platform", "linux"},
                      {"source", "qt"},       {"error_type", "QtCriticalMsg"},
                      {"frames", Json::array()}};
    const Json sent = test::await(gateway->diagnostics().diagnosticRequest(
        QStringLiteral("POST"), QStringLiteral("/v1/account/diagnostics"), report));
    // The extra parentheses keep the commas inside the braces from being read by the macro as
    // separators between its arguments.
    EXPECT_EQ(sent, (Json{{"accepted", true}, {"id", "0b3c9a4e-1f2d-4c5b-8a7e-6d5c4b3a2f1e"}}));
    const Json cleared = test::await(gateway->diagnostics().diagnosticRequest(
        QStringLiteral("DELETE"), QStringLiteral("/v1/account/diagnostics"), std::nullopt));
    EXPECT_EQ(cleared, (Json{{"cleared", true}}));
}

TEST_F(DemoAccountPagesTest, AtlasBusinessSetupHasConnectorsMonitorsAndADailyBriefing)
{
    BusinessSetupClient business(requester(2));
    const QList<Connector> connectors = test::await(business.connections());
    // The count must hold before the first two connectors are indexed.
    ASSERT_EQ(connectors.size(), 5);
    EXPECT_TRUE(connectors[0].enabled);
    EXPECT_FALSE(connectors[1].enabled);
    const QList<Json> presets = test::await(business.presets(connectors[0].id));
    QStringList tools;
    for (const Json &preset : presets)
        tools.append(QString::fromStdString(preset["tool"].get<std::string>()));
    EXPECT_TRUE(tools.contains(QStringLiteral("get-support-work")));
    EXPECT_TRUE(tools.contains(QStringLiteral("get-operations-briefing")));

    const BusinessMonitors monitors = test::await(business.monitors(QStringLiteral("atlas")));
    ASSERT_EQ(monitors.monitors.size(), 2);
    EXPECT_TRUE(monitors.monitors[1].json()["paused"].get<bool>());
    EXPECT_FALSE(monitors.monitors[1].json()["last_error"].is_null());
    // Passing false resumes the monitor, which starts out paused. The monitors are then loaded
    // again, so the check reads what the server kept and not the copy held here.
    test::await(business.pause(QStringLiteral("atlas"), monitors.monitors[1], false));
    EXPECT_FALSE(test::await(business.monitors(QStringLiteral("atlas")))
                     .monitors[1]
                     .json()["paused"]
                     .get<bool>());

    const BusinessBriefingPage briefings = test::await(business.briefings(QStringLiteral("atlas")));
    // Looks for one series that meets both conditions, wherever it stands in the list; an active
    // series and a differently worded one do not add up to a match.
    const bool daily = std::any_of(briefings.series.cbegin(), briefings.series.cend(),
                                   [](const BusinessBriefing &series) {
                                       return series.prompt.startsWith(
                                                  QStringLiteral("Daily support briefing.")) &&
                                              series.state == QStringLiteral("active");
                                   });
    EXPECT_TRUE(daily);
    EXPECT_GE(briefings.series.size(), 2);
}

// The window: the recovery page before sign-in, then every section of the account pages and a
// bot's business setup, as the README's pictures show them.
TEST(DemoAccountPagesWindow, TheAccountPagesShowTheDemoAccount)
{
    // Declared before the host, so it is destroyed after it and stays up for as long as the window
    // can send requests.
    test::DemoAppService service(kDemoPagesPassword);
    test::DemoAppHost host;
    // A fatal failure inside a helper only returns from that helper; the wrapper makes it end this
    // test too.
    ASSERT_NO_FATAL_FAILURE(host.start());
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());

    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("sign-in-forgot-password")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return host.visible(QStringLiteral("account-recovery-reset")) != nullptr; }, 15000));
    test::demoAppSettle();
    test::saveDocsPicture(host.window.grab().toImage(), QStringLiteral("account-recovery.png"));
    // Goes back to the sign-in form, which the next step fills in.
    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("account-recovery-back")));

    ASSERT_NO_FATAL_FAILURE(host.signIn(service.credentials));
    OrvoHome *home = host.home();
    ASSERT_TRUE(home);
    home->state()->showAccountSettings(AccountSettingsSection::security);
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // A visible list may still be empty, so the wait also asks for a known session's row
            // and checks that the list holding it is this very one.
            QWidget *sessions = host.visible(QStringLiteral("security-sessions"));
            return sessions &&
                   sessions == account_pages::listHolding(
                                   &host.window, QStringLiteral("security-session-1d0c9b8a-7f6e-"
                                                                "4b5a-8d3c-2f1e0a9b8c7d"));
        },
        30000));
    // Not fatal, so the picture is still taken and the later sections still run if the button is
    // late.
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return host.visible(QStringLiteral("security-sign-out-others")) != nullptr; },
        30000));
    test::demoAppSettle();
    test::saveDocsPicture(host.window.grab().toImage(), QStringLiteral("settings-security.png"));

    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("settings-section-usage")));
    // The page's parts show from the top down, over more than one turn when they are many.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return host.visible(QStringLiteral("usage-tokens")) != nullptr; }, 30000));
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return host.visible(QStringLiteral("monthly-tokens")) != nullptr; }, 30000));
    test::demoAppSettle();
    test::saveDocsPicture(host.window.grab().toImage(), QStringLiteral("settings-usage.png"));

    // One report recorded by the test, with recording on, shown expanded.
    const std::shared_ptr<DiagnosticStore> store = test::await(AppDiagnostics::shared());
    test::await(store->setEnabled(true));
    test::await(store->capture(QStringLiteral("QtCriticalMsg"),
                               QStringLiteral("package:orvo/app/ui/home/orvo_home.cpp:120"),
                               QStringLiteral("qt")));
    // Taking the first report of an empty list would be undefined, so the test stops here if
    // nothing was captured.
    ASSERT_FALSE(store->reports().isEmpty());
    // The id is made when the report is captured, so the names of its toggle and send button are
    // put together from it at run time.
    const QString id =
        QString::fromStdString(store->reports().first().report()["id"].get<std::string>());
    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("settings-section-diagnostics")));
    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("diagnostic-toggle-") + id, 30000));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return host.visible(QStringLiteral("diagnostic-send-") + id) != nullptr; }, 15000));
    test::demoAppSettle();
    test::saveDocsPicture(host.window.grab().toImage(), QStringLiteral("settings-diagnostics.png"));
    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("diagnostic-send-") + id));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return host.visible(QStringLiteral("diagnostics-message")) != nullptr; }, 15000));
    // The store is shared, so recording is switched off again once the report has been sent.
    test::await(store->setEnabled(false));

    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("settings-section-localData")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return host.visible(QStringLiteral("local-data-counts")) != nullptr; }, 15000));

    // The task is detached, not awaited, so the test can go on and look for the dialog while the
    // opening runs.
    home_tasks::detach(home->state()->accountCallbacks.openBusinessSetup(QStringLiteral("atlas")),
                       "opening Atlas's business setup");
    QWidget *dialog = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // The dialog is a top-level window of its own, so it is searched for among those. It
            // counts only once it is visible and holds a known monitor's row, which shows that its
            // data has loaded.
            for (QWidget *top : QApplication::topLevelWidgets())
                if (top->objectName() == u"business-setup-atlas" && top->isVisible() &&
                    account_pages::listHolding(
                        top,
                        QStringLiteral("business-monitor-b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e")))
                    dialog = top;
            return dialog != nullptr;
        },
        30000));
    // Checked before the dialog is enlarged below, where only its height changes.
    EXPECT_EQ(dialog->width(), 850);
    // Helpdesk chosen, so that its presets show in step 3 and step 4 can schedule.
    const QString helpdesk =
        QStringLiteral("business-connector-3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    account_pages::PageRowsView *services = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // Looked up afresh on each pass, so the pointer used for the click is the one from the
            // pass that succeeded.
            services = account_pages::listHolding(dialog, helpdesk);
            return services && services->isVisible();
        },
        30000));
    // The rows are items of a view and not widgets, so the click is aimed by position: the row's
    // number gives a model index, the index gives its rectangle in viewport coordinates, and the
    // viewport receives the click at the centre.
    QTest::mouseClick(
        services->viewport(), Qt::LeftButton, {},
        services->visualRect(services->model()->index(services->rows()->rowOf(helpdesk), 0))
            .center());
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            auto *schedule = dialog->findChild<QPushButton *>(QStringLiteral("business-schedule"));
            return account_pages::listHolding(dialog, QStringLiteral("business-preset-2")) &&
                   schedule && schedule->isEnabled();
        },
        30000));
    // The picture shows all four steps: the dialog grows to the page's whole height for it.
    auto *scroll = dialog->findChild<QScrollArea *>();
    ASSERT_TRUE(scroll && scroll->widget());
    // The scroll bar's maximum is the height that does not fit. With 1200 pixels of content in a
    // 700 pixel viewport it is 500, and growing the dialog by 500 brings it to 0. A new size can
    // change the layout, so this repeats, up to five times.
    for (int i = 0; i < 5 && scroll->verticalScrollBar()->maximum() > 0; ++i) {
        dialog->resize(dialog->width(), dialog->height() + scroll->verticalScrollBar()->maximum());
        // Lets the layout update the scroll range before the loop reads it again.
        test::demoAppSettle();
    }
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    test::saveDocsPicture(dialog->grab().toImage(), QStringLiteral("business-setup.png"));
    dialog->close();
    // Lets the closing finish before the host and the service are destroyed.
    test::demoAppSettle();
}

} // namespace
} // namespace orvo
