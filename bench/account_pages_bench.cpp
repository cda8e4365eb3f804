// The settings page's Security, Usage, Diagnostics and Local data sections opened one after
// another on one page, each until its content has been drawn, then a bot's business setup dialog
// opened until its monitors show and its first connector chosen until its presets show; a 1 ms
// timer on the UI thread measures the event loop's gaps from the moment the page's window has
// painted its first frame, as the client's window has long before its settings open. Once against
// the demo control plane (Atlas's business setup) and once at the lists' limits: 100 sessions
// listed of 150, 32 connectors, 50 presets, 50 monitors and 40 repeating tasks. Diagnostics holds
// 20 recorded reports in both. Each run reports its longest gap and 99th percentile beside the
// same figures for opening the calm placeholder page in the same run, and their ratios. Goals:
// longest stall <= 16 ms, p99 <= 4 ms.

#include "core/json.h"
#include "services/auth/auth_session.h"
#include "services/control_plane/account_security/account_security.h"
#include "services/control_plane/account_usage/account_usage.h"
#include "services/control_plane/business_setup/business_setup.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "services/diagnostics/diagnostic_request.h"
#include "services/diagnostics/diagnostic_store.h"
#include "services/store/chat_recovery_store.h"
#include "ui/account_pages/account_security_page.h"
#include "ui/account_pages/account_usage_page.h"
#include "ui/account_pages/diagnostics_page.h"
#include "ui/account_pages/local_data_page.h"
#include "ui/account_pages/page_rows.h"
#include "ui/account_settings/account_settings_page.h"
#include "ui/design/theme.h"
#include "ui/home/dialogs/business_setup_dialog.h"
#include "ui/home/home_tasks.h"

#include "control_plane_thread.h"
#include "event_loop.h"
#include "first_paint.h"
#include "qt_benchmark_main.h"
#include "settings_page_gaps.h"
#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/fresh_gateway_runner.h"
#include "ui_gap_meter.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

namespace orvo {
namespace {

const QString kBenchPassword = QStringLiteral("pages-bench-password");
// The dialog's object name and the bot ids in the scripted replies are built from this id. The
// monitor and schedule paths in scriptLimits spell it out instead, so a new id has to be changed
// there as well.
const QString kBot = QStringLiteral("atlas");

// Makes a UUID-shaped id from two numbers, written in hex and padded with zeros to 8 and 12
// digits: kind 3 with i 49 gives 00000003-0000-4000-8000-000000000031. The kind keeps the ids of
// different lists apart. Equal arguments give equal ids, so a reply and the wait that looks for
// its row can each work the id out alone.
std::string benchUuid(int kind, int i)
{
    return QStringLiteral("%1-0000-4000-8000-%2")
        .arg(kind, 8, 16, QLatin1Char('0'))
        .arg(i, 12, 16, QLatin1Char('0'))
        .toStdString();
}

void replyJson(test::FakeControlPlane &server, const std::string &path, const Json &body)
{
    server.reply("GET", QByteArray::fromStdString(path),
                 test::ScriptedReply::json(200, json::dumpCompact(body)));
}

Json limitSessions()
{
    Json sessions = Json::array();
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    // Times are counted from the present so that the sessions are still running whenever the bench
    // is run: session 0 is the current one, made an hour ago and expiring in a day, and session 99
    // was made 100 hours ago and expires in 100 days.
    for (int i = 0; i < 100; ++i)
        sessions.push_back({{"id", benchUuid(1, i)},
                            {"kind", i % 3 == 0 ? "api" : "dashboard"},
                            {"client_name", "Browser session " + std::to_string(i + 1)},
                            {"current", i == 0},
                            {"created_at", now - 3600 * (i + 1)},
                            {"expires_at", now + 86400 * (i + 1)}});
    return Json{{"sessions", sessions}, {"total_sessions", 150}, {"recovery_codes_remaining", 4}};
}

Json limitConnectors()
{
    Json connectors = Json::array();
    // The rows mix states: indexes 3, 7, 11 and so on are disabled, and odd indexes lack their
    // credential. Connector 0 is enabled with its credential configured.
    for (int i = 0; i < 32; ++i)
        connectors.push_back({{"id", benchUuid(2, i)},
                              {"label", "Service " + std::to_string(i + 1)},
                              {"slug", "service-" + std::to_string(i + 1)},
                              {"endpoint", "https://mcp.example/service-" + std::to_string(i + 1)},
                              {"transport", "http"},
                              {"auth_required", true},
                              {"enabled", i % 4 != 3},
                              {"available", true},
                              {"tool_count", 7 + i},
                              {"credential_status", i % 2 == 0 ? "configured" : "missing"},
                              {"discovery_status", "discovered"}});
    return Json{{"connectors", connectors}};
}

Json limitPresets()
{
    Json presets = Json::array();
    // Names, arguments, intervals and rule values differ from preset to preset. The interval grows
    // by a minute each time, from 300 seconds for the first to 3240 for the fiftieth.
    for (int i = 0; i < 50; ++i)
        presets.push_back({{"name", "Check " + std::to_string(i + 1)},
                           {"tool", i % 2 == 0 ? "get-support-work" : "get-operations-briefing"},
                           {"arguments", {{"page", i}}},
                           {"interval_seconds", 300 + 60 * i},
                           {"rule", {{"pointer", "/count"}, {"operator", "gt"}, {"value", i}}}});
    return Json{{"monitor_templates", presets}};
}

Json limitMonitors()
{
    Json monitors = Json::array();
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    // There are more monitors than connectors, so the connector index wraps: monitor 32 points at
    // connector 0 again and monitor 49 at connector 17. This keeps the references within the ids
    // limitConnectors lists. A null last_at or last_error stands beside filled ones, so both forms
    // get drawn.
    for (int i = 0; i < 50; ++i)
        monitors.push_back(
            {{"id", benchUuid(3, i)},
             {"bot_id", kBot.toStdString()},
             {"name", "Monitor " + std::to_string(i + 1)},
             {"version", 1 + i},
             {"paused", i % 5 == 0},
             {"connector_id", benchUuid(2, i % 32)},
             {"tool", "get-support-work"},
             {"interval_seconds", 900},
             {"last_at", i % 7 == 0 ? Json() : Json(now - 60 * i)},
             {"last_error", i % 6 == 0 ? Json{{"code", "upstream_unauthorized"}} : Json()},
             {"last_matched", i % 3 == 0}});
    return Json{{"enabled", true}, {"monitors", monitors}};
}

Json limitBriefings()
{
    static const char *const states[] = {"active", "paused", "awaiting_approval", "ended"};
    Json series = Json::array();
    // The four states take turns, which gives ten tasks in each, and the number at the end of the
    // prompt keeps the texts distinct.
    for (int i = 0; i < 40; ++i)
        series.push_back({{"id", benchUuid(4, i)},
                          {"bot_id", kBot.toStdString()},
                          {"prompt", std::string(i % 2 == 0 ? "Daily support briefing."
                                                            : "Daily operations briefing.") +
                                         " Summary number " + std::to_string(i + 1) + "."},
                          {"time", "09:00"},
                          {"time_zone", "Europe/Stockholm"},
                          {"state", states[i % 4]}});
    return Json{{"enabled", true}, {"time_zone", "Europe/Stockholm"}, {"series", series}};
}

void scriptLimits(test::FakeControlPlane &server)
{
    replyJson(server, "/v1/account/security", limitSessions());
    // The figures agree with one another and should stay so when edited: tokens is input plus
    // output, 1834221 + 402118 = 2236339, which is below monthly_tokens, and the reported cost is
    // below the warning amount, so both flags are false.
    replyJson(server, "/v1/account/usage",
              Json{{"scope", "bot_model_calls"},
                   {"period", "2026-12"},
                   {"monthly_tokens", 5000000},
                   {"token_limit_reached", false},
                   {"cost_warning_reached", false},
                   {"calls", 214},
                   {"completed_calls", 209},
                   {"input_tokens", 1834221},
                   {"output_tokens", 402118},
                   {"unknown_token_calls", 5},
                   {"unknown_cost_calls", 12},
                   {"estimated_calls", 31},
                   {"tokens", 2236339},
                   {"reported_cost_usd", 4.3172},
                   {"resets_at", 1798761600},
                   {"recorded_since", 1762000000},
                   {"monthly_cost_warning_usd", 25.0}});
    const Json connectors = limitConnectors();
    replyJson(server, "/v1/connectors", connectors);
    // The presets are scripted under the path of each listed connector, not just the first, so the
    // click in openPages finds an answer whichever connector the dialog puts on top. The ids are
    // read back from the list itself, which keeps paths and list in step.
    for (const Json &connector : connectors["connectors"])
        replyJson(server, "/v1/connectors/" + connector["id"].get<std::string>() + "/tools",
                  limitPresets());
    replyJson(server, "/v1/computers/atlas/monitors", limitMonitors());
    replyJson(server, "/v1/computers/atlas/schedule-series", limitBriefings());
}

// The gateway families the pages call, each on a fresh gateway per request.
enum class Family { security, usage, diagnostics, business };

// Runs one request on a gateway made for it alone. The parameters are taken by value because a
// coroutine keeps its own copies across a suspension, while references could outlive what they
// refer to.
QCoro::Task<Json> requestOn(ControlPlaneSettings settings, QString token, Family family,
                            QString method, QString path, std::optional<Json> body)
{
    auto gateway = std::make_unique<HttpControlPlaneGateway>(token, settings);
    // A failure is held here instead of leaving at once, so that close() runs after a failed
    // request as it does after a good one. The rethrow then hands the caller the original
    // exception.
    std::exception_ptr failure;
    Json reply;
    try {
        switch (family) {
        case Family::security:
            reply = co_await gateway->accountSecurity().securityRequest(method, path, body);
            break;
        case Family::usage:
            reply = co_await gateway->usage().usageRequest(method, path, body);
            break;
        case Family::diagnostics:
            reply = co_await gateway->diagnostics().diagnosticRequest(method, path, body);
            break;
        case Family::business:
            reply = co_await gateway->businessSetup().businessRequest(method, path, body);
            break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    gateway->close();
    if (failure)
        std::rethrow_exception(failure);
    co_return reply;
}

ControlPlaneRequester requester(const ControlPlaneSettings &settings, const QString &token,
                                Family family)
{
    // The callback is kept by a client and called after this function has returned, so it captures
    // copies. Its query pairs are unnamed and not passed on: the path has to carry whatever the
    // request needs.
    return [settings, token, family](QString method, QString path, std::optional<Json> body,
                                     std::optional<form::QueryPairs>) {
        return requestOn(settings, token, family, std::move(method), std::move(path),
                         std::move(body));
    };
}

// Gives an already open store the form of an asynchronous open, which is what the diagnostics
// page's openStore expects. The pointer is taken by value so that the coroutine shares ownership
// of the store until it completes.
QCoro::Task<std::shared_ptr<DiagnosticStore>> storeOf(std::shared_ptr<DiagnosticStore> store)
{
    co_return store;
}

// A diagnostics store holding the 20 reports it keeps at most.
std::shared_ptr<DiagnosticStore> fullDiagnostics(const QString &directory)
{
    const std::shared_ptr<DiagnosticStore> store =
        test::await(DiagnosticStore::open(directory, QStringLiteral("1.4.0+88")));
    test::await(store->setEnabled(true));
    // The line numbers move with i, from 100 to 119 and from 40 to 59, so the 20 stacks all
    // differ. Each capture is awaited before the next one starts, and the store is full before a
    // page opens on it.
    for (int i = 0; i < 20; ++i)
        test::await(store->capture(QStringLiteral("QtCriticalMsg"),
                                   QStringLiteral("package:orvo/app/ui/home/orvo_home.cpp:%1\n"
                                                  "package:orvo/app/main.cpp:%2")
                                       .arg(100 + i)
                                       .arg(40 + i),
                                   QStringLiteral("qt")));
    return store;
}

AccountSettingsPageInputs pageInputs(const ControlPlaneSettings &settings, const QString &token,
                                     std::shared_ptr<DiagnosticStore> diagnostics,
                                     std::shared_ptr<ChatRecoveryStore> drafts)
{
    AccountSettingsPageInputs inputs;
    inputs.username = QStringLiteral("demo");
    inputs.active = true;
    inputs.isCurrent = [] { return true; };
    inputs.runRequest = [settings, token](AccountSettingsOperation operation) {
        return test::runOnFreshGateway(settings, token, std::move(operation));
    };
    // Nothing signs out or switches account during a run, so the pages are told that they are
    // still current whenever they ask.
    const auto always = [] { return true; };
    // The four section factories are called later, when a section is opened, so they capture
    // copies and shared pointers and nothing local to this function. The widget they return is
    // made with the given parent, following Qt's usual ownership.
    inputs.securityPage = [settings, token, always](QWidget *parent) -> QWidget * {
        AccountSecurityPageInputs page;
        page.client =
            std::make_shared<AccountSecurityClient>(requester(settings, token, Family::security));
        page.isCurrent = always;
        return new AccountSecurityPage(std::move(page), parent);
    };
    inputs.usagePage = [settings, token, always](QWidget *parent) -> QWidget * {
        AccountUsagePageInputs page;
        page.client =
            std::make_shared<AccountUsageClient>(requester(settings, token, Family::usage));
        page.isCurrent = always;
        return new AccountUsagePage(std::move(page), parent);
    };
    inputs.diagnosticsPage = [settings, token, always, diagnostics](QWidget *parent) -> QWidget * {
        DiagnosticsPageInputs page;
        page.isCurrent = always;
        const ControlPlaneRequester request = requester(settings, token, Family::diagnostics);
        // This page's request callback has no argument for query pairs, so the adapter fills the
        // requester's fourth one with nullopt.
        page.request = [request](QString method, QString path, std::optional<Json> body) {
            return request(std::move(method), std::move(path), std::move(body), std::nullopt);
        };
        page.openStore = [diagnostics] { return storeOf(diagnostics); };
        return new DiagnosticsPage(std::move(page), parent);
    };
    inputs.localDataPage = [always, drafts](QWidget *parent) -> QWidget * {
        LocalDataPageInputs page;
        page.recoveryStore = drafts;
        page.isCurrent = always;
        return new LocalDataPage(std::move(page), parent);
    };
    return inputs;
}

// Looks for a widget by object name anywhere below root. A missing widget and a hidden one both
// give null. In Qt a widget inside a hidden ancestor isn't visible either, so content prepared
// before its page is shown doesn't count yet.
QWidget *shown(QWidget *root, const QString &key)
{
    QWidget *found = root->findChild<QWidget *>(key);
    return found && found->isVisible() ? found : nullptr;
}

struct Section {
    AccountSettingsSection section;
    // The step its gaps are listed under.
    const char *step;
    // The element that shows its content is drawn.
    QString drawn;
    // The painted row that shows in that element, for a list.
    QString row = {};

    // Without a row, a visible element is enough. With one, the visible element must also be the
    // very list that holds the row: the security section waits until security-sessions contains
    // the last session, so a list that is on screen but still filling doesn't end the wait early.
    bool shownIn(QWidget *root) const
    {
        QWidget *element = shown(root, drawn);
        return element && (row.isEmpty() || account_pages::listHolding(root, row) == element);
    }
};

// The dialog is a window of its own, so it is searched for among the application's top-level
// widgets, under the name business-setup-atlas. Asking for visibility leaves out a dialog that has
// been closed but not yet deleted.
QDialog *businessDialog()
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(top);
            dialog && dialog->objectName() == QStringLiteral("business-setup-") + kBot &&
            dialog->isVisible())
            return dialog;
    return nullptr;
}

// Clicks the first row of the painted list keyed `key` under `root`, as the mouse does.
void clickFirstRow(QWidget *root, const QString &key)
{
    auto *list = root->findChild<account_pages::PageRowsView *>(key);
    // A missing or empty list ends the run here with a clear message. Without a click the wait for
    // the presets could do no more than run into its timeout.
    if (!list || list->model()->rowCount() == 0)
        throw std::runtime_error("no rows to click");
    const QPoint at = list->visualRect(list->model()->index(0, 0)).center();
    // The event goes to the viewport because an item view takes its mouse input there and
    // visualRect gives viewport coordinates. The buttons argument is the state after the event, so
    // the press includes the left button and the release reports none.
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        // sendEvent delivers before it returns, so the work done by the click's handlers falls
        // within the step the caller has just entered.
        QApplication::sendEvent(list->viewport(), &event);
    }
}

// Opens the sections in turn, then the bot's business setup until `lastMonitor` shows, then
// chooses its first connector until the presets show.
bench::Gaps openPages(AccountSettingsPageInputs inputs, const QList<Section> &sections,
                      const ControlPlaneSettings &settings, const QString &token,
                      const QString &lastMonitor)
{
    AccountSettingsPage page;
    page.resize(1280, 800);
    // A running client shows the settings inside its window, painted long before: this page's
    // own window pays its first frame (its backing store) before the gaps are measured.
    bench::FirstPaint painted(&page);
    page.show();
    bench::pumpUntilOrThrow([&] { return painted.painted(); }, "the settings page painted", 10000);
    bench::UiGapMeter meter;
    meter.start();
    for (const Section &section : sections) {
        inputs.section = section.section;
        // The step is entered before the inputs are set, because setInputs may already do work on
        // this thread and a gap it causes should be listed under this section.
        meter.enter(section.step);
        page.setInputs(inputs);
        bench::pumpUntilOrThrow([&] { return section.shownIn(&page); },
                                "a settings section drawn", 30000);
        // The condition above can hold before the last painting is done. Another 50 ms of the
        // event loop lets such late work count towards this step and not the next one. The same
        // pause follows the later steps.
        bench::pumpFor(50);
    }

    BusinessSetupRequest request;
    request.botId = kBot;
    request.botName = QStringLiteral("Atlas");
    request.request = requester(settings, token, Family::business);
    request.isCurrent = [] { return true; };
    meter.enter("open business setup");
    // The task is detached so that this function can go on to run the event loop and watch for the
    // dialog itself.
    home_tasks::detach(showBusinessSetupDialog(&page, std::move(request)),
                       "opening the business setup");
    bench::pumpUntilOrThrow(
        [&] {
            // Looked up again on each check, since the dialog may not exist until the detached
            // task has got that far. Until then the null pointer makes the condition false.
            QDialog *dialog = businessDialog();
            return dialog && shown(dialog, QStringLiteral("business-monitors")) &&
                   account_pages::listHolding(dialog, QStringLiteral("business-monitor-") +
                                                          lastMonitor);
        },
        "the business setup's monitors drawn", 30000);
    bench::pumpFor(50);
    QDialog *dialog = businessDialog();
    meter.enter("choose a connector");
    clickFirstRow(dialog, QStringLiteral("business-connectors"));
    // The first preset must be listed and the progress widget must be gone from the dialog. Hiding
    // it would not be enough, as findChild also finds hidden children.
    bench::pumpUntilOrThrow(
        [&] {
            QDialog *open = businessDialog();
            return open && shown(open, QStringLiteral("business-presets")) &&
                   account_pages::listHolding(open, QStringLiteral("business-preset-0")) &&
                   !open->findChild<QWidget *>(QStringLiteral("business-progress"));
        },
        "the connector's presets drawn", 30000);
    bench::pumpFor(50);
    meter.enter("close business setup");
    // Closing gets a step of its own, so its gaps aren't counted against choosing the connector.
    // The pause after it also gives the detached task time to finish while the page, a local of
    // this function, still exists.
    businessDialog()->reject();
    bench::pumpFor(50);
    // Stopped before the page is destroyed, which keeps teardown out of the figures.
    meter.stop();
    return bench::gapsOf(meter);
}

QList<Section> sectionsOf(const QString &lastSession, const DiagnosticStore &diagnostics)
{
    // Taking the last report needs a store that isn't empty; fullDiagnostics supplies it.
    const QString lastReport = json::toQString(diagnostics.reports().last().report()["id"]);
    // Security is the one section that names a row, so it waits for a particular session in its
    // list. The other three wait for an element alone; for diagnostics that element carries the
    // last report's id in its name.
    return {
        {AccountSettingsSection::security, "open security", QStringLiteral("security-sessions"),
         QStringLiteral("security-session-") + lastSession},
        {AccountSettingsSection::usage, "open usage", QStringLiteral("usage-tokens")},
        {AccountSettingsSection::diagnostics, "open diagnostics",
         QStringLiteral("diagnostic-toggle-") + lastReport},
        {AccountSettingsSection::localData, "open local data", QStringLiteral("local-data-counts")}};
}

void BM_AccountPagesInTheDemo(benchmark::State &state)
{
    // The theme and a first window are dealt with ahead of the loop, so their one-time cost lands
    // neither in the baseline nor in the measured gaps.
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    bench::paintAFirstWindow();
    const bench::SignedInDemo demo(kBenchPassword);
    const ControlPlaneSettings &settings = demo.settings;
    const OrvoAuthSession &session = demo.session;
    // Declared before the store, so it is destroyed after it: the directory is removed once the
    // store that was opened in it has been released here.
    QTemporaryDir directory;
    const std::shared_ptr<DiagnosticStore> diagnostics = fullDiagnostics(directory.path());
    for (auto _ : state) {
        const bench::Gaps baseline = bench::openPlaceholder();
        // The session and monitor ids are literals here, not computed as in the run at the limits.
        // They have to name entries that the demo control plane lists; otherwise the wait for that
        // row lasts its full 30 seconds and throws. The recovery store is new for each iteration,
        // while the diagnostics store is shared.
        const bench::Gaps measured = openPages(
            pageInputs(settings, session.accessToken(), diagnostics, ChatRecoveryStore::memory()),
            sectionsOf(QStringLiteral("2e1d0c9b-8a7f-4c6b-9e4d-3a2f1b0c9d8e"), *diagnostics),
            settings, session.accessToken(),
            QStringLiteral("b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e"));
        bench::report(state, baseline, measured);
    }
}
// Real time is used because the run spends part of its time waiting for answers, which the CPU
// time of this thread would leave out. The single iteration means that the pages are opened once
// per run.
BENCHMARK(BM_AccountPagesInTheDemo)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AccountPagesAtTheirLimits(benchmark::State &state)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    bench::paintAFirstWindow();
    // The server is declared before the settings and pages that talk to it, so it is still there
    // until they are gone.
    bench::ControlPlaneThread server([](test::FakeControlPlane &fake) { scriptLimits(fake); });
    const ControlPlaneSettings settings = server.settings();
    const QString token = QStringLiteral("token-1");
    // A running client signed in to this server before its settings opened: that first request
    // read the server's CA into the shared TLS settings and made the network manager they share.
    test::await(requestOn(settings, token, Family::usage, QStringLiteral("GET"),
                          QStringLiteral("/v1/account/usage"), std::nullopt));
    QTemporaryDir directory;
    const std::shared_ptr<DiagnosticStore> diagnostics = fullDiagnostics(directory.path());
    for (auto _ : state) {
        const bench::Gaps baseline = bench::openPlaceholder();
        // The ids of the last scripted session and the last scripted monitor, ending in 63 and 31
        // in hex. They follow from the loop bounds in limitSessions and limitMonitors: if a list
        // is made shorter there, its index here has to change too, or the wait times out.
        const bench::Gaps measured =
            openPages(pageInputs(settings, token, diagnostics, ChatRecoveryStore::memory()),
                      sectionsOf(QString::fromStdString(benchUuid(1, 99)), *diagnostics), settings,
                      token, QString::fromStdString(benchUuid(3, 49)));
        bench::report(state, baseline, measured);
    }
}
BENCHMARK(BM_AccountPagesAtTheirLimits)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace orvo

// The pages and dialogs are widgets, so the runner is given QApplication as the application class.
// The benchmarks also rely on it through qApp.
int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
