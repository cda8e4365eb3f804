// The settings page signed in to the demo control plane (served from a thread of its own): the
// five own sections and the Models tab opened one after another, each until its load has been
// drawn, with a 1 ms timer on the UI thread measuring the event loop's gaps. The same at the
// gateway's limits (50 provider connections, 100 personal profiles). Each run reports its longest
// gap and 99th percentile beside the same figures for opening the calm placeholder page in the
// same run, and their ratio. Goals: longest stall <= 16 ms, p99 <= 4 ms. The same for Knowledge
// with 20 sources (one indexing, polled once), Storage with 50 bots and 10 folders, and each
// section of the account profile with 20 facts and 10 addresses.
//
// A knowledge poll tick over 20 cards is measured in UI-thread CPU time, beside building the same
// 20 cards once; goal <= 2 ms. Its view part runs from the answer's arrival to the drawn page.

#include "core/json.h"
#include "services/auth/auth_session.h"
#include "core/clock.h"
#include "services/control_plane/account_profile/account_profile_editor.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "ui/account_pages/page_frame.h"
#include "ui/account_profile/account_profile_page.h"
#include "ui/account_settings/account_settings_bodies.h"
#include "ui/account_settings/account_settings_page.h"
#include "ui/design/theme.h"
#include "ui/home/frame/calm_views.h"

#include "control_plane_thread.h"
#include "event_loop.h"
#include "first_paint.h"
#include "large_account.h"
#include "qt_benchmark_main.h"
#include "settings_page_gaps.h"
#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/fresh_gateway_runner.h"
#include "ui_gap_meter.h"

#include <QApplication>
#include <QCoreApplication>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

namespace orvo {
namespace {

const QString kBenchPassword = QStringLiteral("settings-bench-password");

std::string uuid(int kind, int i)
{
    return QStringLiteral("%1-0000-4000-8000-%2")
        .arg(kind, 8, 16, QLatin1Char('0'))
        .arg(i, 12, 16, QLatin1Char('0'))
        .toStdString();
}

void replyJson(test::FakeControlPlane &server, const char *path, const Json &body)
{
    server.reply("GET", path, test::ScriptedReply::json(200, json::dumpCompact(body)));
}

// 50 connections and 100 personal profiles on them, and a catalogue listing them.
void scriptLimits(test::FakeControlPlane &server)
{
    Json connections = Json::array();
    Json profiles = Json::array();
    Json catalogue = Json::array();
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
    replyJson(server, "/v1/account/provider-connections", Json{{"connections", connections}});
    replyJson(server, "/v1/account/model-profiles", Json{{"profiles", profiles}});
    replyJson(server, "/v1/model-profiles", Json{{"profiles", catalogue}});
}

// 20 Knowledge sources, the eighth one indexing (one more document each time it is listed, so
// that every poll replaces the cards); a storage report of 50 bots and 10 largest folders; a
// profile of 20 facts and 10 addresses.
Json knowledgeSources(int indexing)
{
    Json sources = Json::array();
    for (int i = 0; i < 20; ++i) {
        Json source{{"id", uuid(3, i)},
                    {"name", "Source " + std::to_string(i + 1)},
                    {"scope", i % 2 == 0 ? "shared" : "workspace"},
                    {"path", "library/folder-" + std::to_string(i)},
                    {"target_kind", "folder"},
                    {"enabled", i % 5 != 0},
                    {"status", i == 7 ? "processing" : i % 6 == 0 ? "failed" : "ready"},
                    {"document_count", i == 7 ? 1'000'000 : 40 + i},
                    {"indexed_count", i == 7 ? indexing : 40 + i},
                    {"chunk_count", 900 + i},
                    {"last_scan_at", 1741338720 + i}};
        if (i % 2 == 1)
            source["bot_id"] = "bot-" + std::to_string(i);
        if (i % 6 == 0)
            source["error_code"] = "file_not_found";
        sources.push_back(std::move(source));
    }
    return Json{{"sources", sources}};
}

void scriptListLimits(test::FakeControlPlane &server)
{
    // Runs on the server's thread only.
    auto listings = std::make_shared<int>(0);
    server.setHandler([listings](const test::RecordedRequest &request)
                          -> std::optional<test::ScriptedReply> {
        if (request.method != "GET" || request.path != "/v1/knowledge/sources")
            return std::nullopt;
        return test::ScriptedReply::json(200,
                                         json::dumpCompact(knowledgeSources(++*listings)));
    });

    Json bots = Json::array();
    for (int i = 0; i < 50; ++i)
        bots.push_back({{"bot_id", "bot-" + std::to_string(i)},
                        {"files_bytes", 40'000'000LL * (i + 1)},
                        {"computer_bytes", 25'000'000LL * (50 - i)},
                        {"email_bytes", i % 3 == 0 ? 0LL : 1'000'000LL * i}});
    Json folders = Json::array();
    for (int i = 0; i < 10; ++i) {
        Json folder{{"location", i % 3 == 0 ? "shared" : "workspace"},
                    {"path", i == 4 ? ".orvo-previews/report-" + std::to_string(i)
                                    : "projects/folder-" + std::to_string(i)},
                    {"bytes", 900'000'000LL - 50'000'000LL * i},
                    {"openable", i != 4}};
        if (i % 3 != 0)
            folder["bot_id"] = "bot-" + std::to_string(i);
        folders.push_back(std::move(folder));
    }
    replyJson(server, "/v1/account/storage",
              Json{{"storage",
                    {{"limit_label", "100 GB"},
                     {"used_label", "61.2 GB"},
                     {"limit_bytes", 100'000'000'000LL},
                     {"used_bytes", 61'200'000'000LL},
                     {"free_bytes", 38'800'000'000LL},
                     {"percent", 61},
                     {"level", "ok"},
                     {"enforced", true},
                     {"measured_at", "2026-12-17T12:00:00Z"},
                     {"complete", true},
                     {"breakdown",
                      {{"shared_files_bytes", 2'100'000'000LL},
                       {"bots", bots},
                       {"recent_changes_bytes", -42'000'000LL}}},
                     {"largest_folders", folders}}}});

    Json facts = Json::array();
    for (int i = 0; i < 20; ++i)
        facts.push_back({{"label", "Detail " + std::to_string(i + 1)},
                         {"value", "A preference the bots keep in mind, number " +
                                       std::to_string(i + 1) + ".\nOn two lines."}});
    Json addresses = Json::array();
    for (int i = 0; i < 10; ++i)
        addresses.push_back({{"label", "Place " + std::to_string(i + 1)},
                             {"line1", "Hornsgatan " + std::to_string(10 + i)},
                             {"line2", i % 2 == 0 ? "Floor 3" : ""},
                             {"city", "Stockholm"},
                             {"region", ""},
                             {"postal_code", "118 2" + std::to_string(i)},
                             {"country", "Sweden"}});
    replyJson(server, "/v1/account/profile",
              Json{{"profile",
                    {{"id", uuid(4, 1)},
                     {"username", "demo"},
                     {"display_name", "Maya Lindqvist"},
                     {"first_name", "Maya"},
                     {"last_name", "Lindqvist"},
                     {"email", "maya@lindqvist-studio.example"},
                     {"phone_number", "+46 70 123 45 67"},
                     {"profile_complete", true},
                     {"addresses", addresses},
                     {"about_me", facts}}}});
}

using bench::Gaps;

AccountSettingsPageInputs pageInputs(const ControlPlaneSettings &settings, const QString &token)
{
    AccountSettingsPageInputs inputs;
    inputs.username = QStringLiteral("demo");
    inputs.active = true;
    inputs.isCurrent = [] { return true; };
    inputs.runRequest = [settings, token](AccountSettingsOperation operation) {
        return test::runOnFreshGateway(settings, token, std::move(operation));
    };
    return inputs;
}

void settlePage(AccountSettingsPage &page)
{
    // Until the body is drawn to its end: a long one is made and shown over several turns.
    test::processEventsUntil(
        [&] { return !page.state()->loading() && !page.state()->busy() && !page.drawing(); },
        30000);
    bench::pumpFor(50);
}

// The steps of one run on a shown page, after its sections have been opened in turn.
using AfterSections = std::function<void(AccountSettingsPage &, bench::UiGapMeter &)>;

// Opens the sections in turn on one page, each until its load has been drawn.
Gaps openSections(AccountSettingsPageInputs inputs, const QList<AccountSettingsSection> &sections,
                  const AfterSections &after = {})
{
    AccountSettingsPage page;
    page.resize(1000, 800);
    // A running client shows the settings inside its window, painted long before: this page's
    // own window pays its first frame (its backing store) before the gaps are measured.
    bench::FirstPaint painted(&page);
    page.show();
    bench::pumpUntilOrThrow([&] { return painted.painted(); }, "the settings page painted", 10000);
    bench::UiGapMeter meter;
    meter.start();
    for (const AccountSettingsSection section : sections) {
        inputs.section = section;
        meter.enter("open section");
        page.setInputs(inputs);
        settlePage(page);
    }
    if (after)
        after(page, meter);
    meter.stop();
    return {meter.longestMs(), meter.percentileMs(0.99)};
}

void openModelsTab(AccountSettingsPage &page, bench::UiGapMeter &meter)
{
    AccountSettingsPageInputs inputs = page.state()->inputs();
    inputs.section = AccountSettingsSection::providers;
    page.setInputs(inputs);
    settlePage(page);
    meter.enter("models tab");
    page.state()->chooseProviderTab(ProviderTab::models);
    settlePage(page);
}

using bench::openPlaceholder;
using bench::report;

void BM_SettingsSectionsInTheDemo(benchmark::State &state)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    bench::paintAFirstWindow();
    const bench::SignedInDemo demo(kBenchPassword);
    const ControlPlaneSettings &settings = demo.settings;
    const OrvoAuthSession &session = demo.session;
    for (auto _ : state) {
        const Gaps baseline = openPlaceholder();
        const Gaps measured = openSections(
            pageInputs(settings, session.accessToken()),
            {AccountSettingsSection::providers, AccountSettingsSection::voice,
             AccountSettingsSection::knowledge, AccountSettingsSection::storage,
             AccountSettingsSection::alerts},
            &openModelsTab);
        report(state, baseline, measured);
    }
}
BENCHMARK(BM_SettingsSectionsInTheDemo)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SettingsAtTheGatewaysLimits(benchmark::State &state)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    bench::paintAFirstWindow();
    bench::ControlPlaneThread server([](test::FakeControlPlane &fake) { scriptLimits(fake); });
    const ControlPlaneSettings settings = server.settings();
    for (auto _ : state) {
        const Gaps baseline = openPlaceholder();
        const Gaps measured = openSections(pageInputs(settings, QStringLiteral("token-1")),
                                           {AccountSettingsSection::providers});
        report(state, baseline, measured);
    }
}
BENCHMARK(BM_SettingsAtTheGatewaysLimits)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --- Knowledge, Storage and the profile at their lists' sizes ---------------------------------

// Knowledge opened with its 20 sources, then its one poll, then Storage with 50 bots.
void BM_KnowledgeAndStorageAtTheirLimits(benchmark::State &state)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    bench::paintAFirstWindow();
    bench::ControlPlaneThread server([](test::FakeControlPlane &fake) { scriptListLimits(fake); });
    const ControlPlaneSettings settings = server.settings();
    for (auto _ : state) {
        const Gaps baseline = openPlaceholder();
        ManualClock clock;
        AccountSettingsPageInputs inputs = pageInputs(settings, QStringLiteral("token-1"));
        inputs.clock = &clock;
        const Gaps measured = openSections(
            inputs, {AccountSettingsSection::knowledge},
            [&clock](AccountSettingsPage &page, bench::UiGapMeter &meter) {
                const std::int64_t before = page.state()->loadGeneration();
                meter.enter("knowledge poll");
                clock.advance(AccountSettingsPageState::kKnowledgePollMillis);
                bench::pumpUntil([&] { return page.state()->loadGeneration() > before &&
                                              clock.pendingCount() == 1; },
                                 30000);
                bench::pumpFor(50);
                AccountSettingsPageInputs storage = page.state()->inputs();
                storage.section = AccountSettingsSection::storage;
                meter.enter("open storage");
                page.setInputs(storage);
                settlePage(page);
            });
        report(state, baseline, measured);
    }
}
BENCHMARK(BM_KnowledgeAndStorageAtTheirLimits)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

QCoro::Task<AccountProfile> profileOn(ControlPlaneSettings settings, QString token)
{
    auto gateway = std::make_unique<HttpControlPlaneGateway>(token, settings);
    QCoro::Task<AccountProfile> reading = gateway->accountProfile().getAccountProfile();
    AccountProfile profile = co_await std::move(reading);
    gateway->close();
    co_return profile;
}

// The profile page opened on one section (Profile, Addresses, About me), until it is drawn.
void BM_ProfileSectionAtItsLimits(benchmark::State &state)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    bench::paintAFirstWindow();
    bench::ControlPlaneThread server([](test::FakeControlPlane &fake) { scriptListLimits(fake); });
    const ControlPlaneSettings settings = server.settings();
    const AccountProfileSection section = std::array{
        AccountProfileSection::profile, AccountProfileSection::addresses,
        AccountProfileSection::aboutMe}[state.range(0)];
    for (auto _ : state) {
        const Gaps baseline = openPlaceholder();
        // The profile shows inside the client's window, painted long before: each page's own
        // window pays its first frame before the gaps are measured.
        std::array<std::unique_ptr<AccountProfilePage>, 3> pages;
        for (auto &page : pages) {
            page = std::make_unique<AccountProfilePage>();
            page->resize(1000, 800);
            bench::FirstPaint painted(page.get());
            page->show();
            bench::pumpUntilOrThrow([&] { return painted.painted(); }, "a profile page painted",
                                    10000);
        }
        bench::UiGapMeter meter;
        meter.start();
        for (auto &shownPage : pages) {
            AccountProfilePage &page = *shownPage;
            AccountProfilePageInputs inputs;
            inputs.username = QStringLiteral("demo");
            inputs.section = section;
            inputs.active = true;
            inputs.isCurrent = [] { return true; };
            inputs.loadProfile = [settings] {
                return profileOn(settings, QStringLiteral("token-1"));
            };
            meter.enter("open profile section");
            page.setInputs(std::move(inputs));
            bench::pumpUntil([&] { return page.profile() && !page.loading() && !page.drawing(); },
                             30000);
            bench::pumpFor(50);
        }
        meter.stop();
        report(state, baseline, {meter.longestMs(), meter.percentileMs(0.99)});
    }
}
BENCHMARK(BM_ProfileSectionAtItsLimits)
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// UI-thread CPU time of one knowledge poll tick over 20 cards: the whole tick (its request on a
// fresh gateway, the answer, the drawing) and the view's part of it (from the answer to the drawn
// page), beside building, laying out and painting the same 20 cards once in a shown column.
void BM_KnowledgePollTick(benchmark::State &state)
{
    constexpr int kTicks = 20;
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    bench::paintAFirstWindow();
    bench::ControlPlaneThread server([](test::FakeControlPlane &fake) { scriptListLimits(fake); });
    const ControlPlaneSettings settings = server.settings();
    for (auto _ : state) {
        ManualClock clock;
        AccountSettingsPage page;
        page.resize(1000, 800);
        page.show();
        AccountSettingsPageInputs inputs = pageInputs(settings, QStringLiteral("token-1"));
        inputs.clock = &clock;
        inputs.section = AccountSettingsSection::knowledge;
        page.setInputs(inputs);
        settlePage(page);

        double buildMs = 0;
        for (int i = 0; i < kTicks; ++i) {
            QWidget holder;
            holder.resize(900, 800);
            auto *column = new QVBoxLayout(&holder);
            account_pages::PartsColumn parts(&holder, column);
            const double start = bench::threadCpuMs();
            // Every card made at once, whatever the per-turn budget.
            while (!parts.draw(false, [&](account_pages::PageParts &made) {
                account_settings_bodies::knowledge(*page.state(), made);
            })) {
            }
            holder.show();
            QCoreApplication::sendPostedEvents();
            holder.repaint();
            buildMs += bench::threadCpuMs() - start;
            holder.hide();
        }

        double tickMs = 0;
        double viewMs = 0;
        for (int i = 0; i < kTicks; ++i) {
            const std::int64_t before = page.state()->loadGeneration();
            double answered = -1;
            double drawn = -1;
            const QMetaObject::Connection watching = QObject::connect(
                page.state(), &AccountSettingsPageState::changed, &page, [&] {
                    if (answered >= 0)
                        return;
                    answered = bench::threadCpuMs();
                    // Queued after the page's own drawing of this change; the second turn has
                    // also laid out and painted what it made.
                    QTimer::singleShot(0, &page, [&] {
                        QTimer::singleShot(0, &page, [&] { drawn = bench::threadCpuMs(); });
                    });
                });
            const double start = bench::threadCpuMs();
            clock.advance(AccountSettingsPageState::kKnowledgePollMillis);
            bench::pumpUntil(
                [&] {
                    return page.state()->loadGeneration() > before && clock.pendingCount() == 1 &&
                           (answered < 0 || drawn >= 0);
                },
                30000);
            tickMs += (drawn >= 0 ? drawn : bench::threadCpuMs()) - start;
            if (answered >= 0 && drawn >= 0)
                viewMs += drawn - answered;
            QObject::disconnect(watching);
        }
        state.counters["build_20_cards_ms"] = buildMs / kTicks;
        state.counters["tick_ui_ms"] = tickMs / kTicks;
        state.counters["tick_view_ms"] = viewMs / kTicks;
        state.counters["tick_ratio"] = buildMs > 0 ? tickMs / buildMs : 0;
        state.counters["view_ratio"] = buildMs > 0 ? viewMs / buildMs : 0;
    }
}
BENCHMARK(BM_KnowledgePollTick)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace orvo

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
