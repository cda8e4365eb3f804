// The settings page signed in to the demo control plane (served from a thread of its own): the
// five own sections and the Models tab opened one after another, each until its load has been
// drawn, with a 1 ms timer on the UI thread measuring the event loop's gaps. The same at the
// gateway's limits (50 provider connections, 100 personal profiles). Each run reports its longest
// gap and 99th percentile beside the same figures for opening the calm placeholder page in the
// same run, and their ratio. Goals: longest stall <= 16 ms, p99 <= 4 ms.

#include "core/json.h"
#include "services/auth/auth_api.h"
#include "services/auth/auth_session.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "ui/account_settings/account_settings_page.h"
#include "ui/design/theme.h"
#include "ui/home/frame/calm_views.h"

#include "control_plane_thread.h"
#include "demo_routes.h"
#include "event_loop.h"
#include "qt_benchmark_main.h"
#include "settings_page_gaps.h"
#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/fresh_gateway_runner.h"
#include "ui_gap_meter.h"

#include <QApplication>
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace orvo {
namespace {

const QString kBenchPassword = QStringLiteral("settings-bench-password");

// 50 connections and 100 personal profiles on them, and a catalogue listing them.
void scriptLimits(test::FakeControlPlane &server)
{
    Json connections = Json::array();
    Json profiles = Json::array();
    Json catalogue = Json::array();
    const auto uuid = [](int kind, int i) {
        return QStringLiteral("%1-0000-4000-8000-%2")
            .arg(kind, 8, 16, QLatin1Char('0'))
            .arg(i, 12, 16, QLatin1Char('0'))
            .toStdString();
    };
    for (int i = 0; i < 50; ++i)
        connections.push_back({{"id", uuid(1, i)},
                               {"scope", "personal"},
                               {"provider", "openrouter"},
                               {"provider_name", "OpenRouter"},
                               {"label", "Team key " + std::to_string(i + 1)},
                               {"enabled", i % 3 != 0},
                               {"api_key_configured", i % 2 == 0}});
    for (int i = 0; i < 100; ++i) {
        profiles.push_back({{"id", uuid(2, i)},
                            {"scope", "personal"},
                            {"name", "Profile " + std::to_string(i + 1)},
                            {"connection_id", uuid(1, i % 50)},
                            {"connection_label", "Team key"},
                            {"provider", "openrouter"},
                            {"provider_name", "OpenRouter"},
                            {"model", "vendor/model-" + std::to_string(i)},
                            {"enabled", true},
                            {"available", true},
                            {"is_default", i == 0},
                            {"default_source", i == 0 ? Json("personal") : Json()}});
        catalogue.push_back({{"id", uuid(2, i)},
                             {"name", "Profile " + std::to_string(i + 1)},
                             {"provider", "openrouter"},
                             {"model", "vendor/model-" + std::to_string(i)},
                             {"enabled", true},
                             {"available", true},
                             {"is_default", i == 0}});
    }
    const auto reply = [&](const char *path, const Json &body) {
        server.reply("GET", path, test::ScriptedReply::json(200, json::dumpCompact(body)));
    };
    reply("/v1/account/provider-connections", Json{{"connections", connections}});
    reply("/v1/account/model-profiles", Json{{"profiles", profiles}});
    reply("/v1/model-profiles", Json{{"profiles", catalogue}});
}

using bench::Gaps;

// Opens the sections in turn on one page, each until its load has been drawn.
Gaps openSections(const ControlPlaneSettings &settings, const QString &token, bool limitsOnly)
{
    AccountSettingsPage page;
    page.resize(1000, 800);
    page.show();
    AccountSettingsPageInputs inputs;
    inputs.username = QStringLiteral("demo");
    inputs.active = true;
    inputs.isCurrent = [] { return true; };
    inputs.runRequest = [settings, token](AccountSettingsOperation operation) {
        return test::runOnFreshGateway(settings, token, std::move(operation));
    };
    bench::UiGapMeter meter;
    meter.start();
    const auto settle = [&] {
        test::processEventsUntil(
            [&] { return !page.state()->loading() && !page.state()->busy(); }, 30000);
        bench::pumpFor(50);
    };
    const QList<AccountSettingsSection> sections =
        limitsOnly ? QList<AccountSettingsSection>{AccountSettingsSection::providers}
                   : QList<AccountSettingsSection>{AccountSettingsSection::providers,
                                                   AccountSettingsSection::voice,
                                                   AccountSettingsSection::knowledge,
                                                   AccountSettingsSection::storage,
                                                   AccountSettingsSection::alerts};
    for (const AccountSettingsSection section : sections) {
        inputs.section = section;
        meter.enter("open section");
        page.setInputs(inputs);
        settle();
    }
    inputs.section = AccountSettingsSection::providers;
    page.setInputs(inputs);
    settle();
    meter.enter("models tab");
    page.state()->chooseProviderTab(ProviderTab::models);
    settle();
    meter.stop();
    return {meter.longestMs(), meter.percentileMs(0.99)};
}

using bench::openPlaceholder;
using bench::report;

void BM_SettingsSectionsInTheDemo(benchmark::State &state)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    bench::ControlPlaneThread server([](test::FakeControlPlane &fake) {
        fake.answerUnscripted();
        test::DemoRoutesOptions options;
        options.password = kBenchPassword;
        test::installDemoRoutes(fake, options);
    });
    const ControlPlaneSettings settings = server.settings();
    HttpOrvoAuthApi auth;
    const OrvoAuthSession session =
        test::await(auth.login(settings, QStringLiteral("demo"), kBenchPassword));
    for (auto _ : state) {
        const Gaps baseline = openPlaceholder();
        const Gaps measured = openSections(settings, session.accessToken(), false);
        report(state, baseline, measured);
    }
}
BENCHMARK(BM_SettingsSectionsInTheDemo)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SettingsAtTheGatewaysLimits(benchmark::State &state)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    bench::ControlPlaneThread server([](test::FakeControlPlane &fake) { scriptLimits(fake); });
    const ControlPlaneSettings settings = server.settings();
    for (auto _ : state) {
        const Gaps baseline = openPlaceholder();
        const Gaps measured = openSections(settings, QStringLiteral("token-1"), true);
        report(state, baseline, measured);
    }
}
BENCHMARK(BM_SettingsAtTheGatewaysLimits)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace orvo

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
