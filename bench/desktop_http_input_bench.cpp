// The live desktop's input over HTTP, when the screen has no data channel for it.
//
// BM_DesktopHttpInput: 400 one-key batches queued one after the other through the dialog state's
// input queue and worker, each answered by the tests' HTTPS fake control plane on 127.0.0.1 (on a
// thread of its own) with its sequence receipt, beside a bare loop of the same sendDesktopInput
// calls on the same kind of gateway. Reported: both batch rates and their ratio (goal >= 0.9).
// Both loops wait for each answer the same way, so the waiting is not what is compared.

#include "core/clock.h"
#include "core/json.h"
#include "services/control_plane/desktop/desktop_session.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "ui/desktop/desktop_viewer_state.h"

#include "control_plane_thread.h"
#include "qt_benchmark_main.h"
#include "ui/desktop/desktop_viewer_fixture.h"

#include <QCoro/QCoroTask>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <stdexcept>

namespace orvo::bench {
namespace {

constexpr int kBatches = 400;
const QString kBenchBot = QStringLiteral("bot-bench");
const QString kBenchToken = QStringLiteral("desktop-bench-token");

// Runs the loop until `done` holds, looking after every event: the same wait for both loops.
void waitUntil(const std::function<bool()> &done)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > 30'000)
            throw std::runtime_error("the fake control plane did not answer");
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}

void serveDesktop(test::FakeControlPlane &server)
{
    server.setHandler(
        [](const test::RecordedRequest &request) -> std::optional<test::ScriptedReply> {
            const QByteArray base = "/v1/computers/bot-bench/control";
            if (request.path == base) {
                const qint64 expires = QDateTime::currentSecsSinceEpoch() + 3600;
                return test::ScriptedReply::json(
                    200, QByteArray(R"({"control":{"lease_token":")") + QByteArray(48, 'k') +
                             R"(","generation":1,"expires_at":)" + QByteArray::number(expires) +
                             R"(,"next_sequence":1,"native_in_place":false}})");
            }
            if (request.path == base + "/input") {
                const Json body = Json::parse(request.body.toStdString());
                const std::int64_t sequence = body.at("sequence").get<std::int64_t>();
                return test::ScriptedReply::json(
                    200, QByteArray(R"({"input":{"sequence":)") + QByteArray::number(sequence) +
                             R"(,"next_sequence":)" + QByteArray::number(sequence + 1) + "}}");
            }
            if (request.path == base + "/release")
                return test::ScriptedReply::json(200, R"({"released":true,"generation":1})");
            return std::nullopt;
        });
}

// Our path: a dialog state in control of a screen without a data channel.
double viewerBatchesPerSecond(const ControlPlaneSettings &settings)
{
    test::FakeConnector connector;
    connector.prepare = [](test::FakeScreenSession &session) { session.inputChannel = false; };
    DesktopViewerInputs inputs;
    inputs.settings = settings;
    inputs.ticket = {kBenchBot, {}};
    inputs.botId = kBenchBot;
    inputs.accessToken = kBenchToken;
    DesktopViewerDialogState::Seams seams;
    seams.connect = connector.function();
    DesktopViewerDialogState state(inputs, seams);
    state.start();
    waitUntil([&] { return connector.last() != nullptr; });
    connector.last()->showFrame();
    state.takeControl();
    // The lease is not native in place: the screen is reopened for it.
    waitUntil([&] { return connector.sessions.size() == 2; });
    connector.last()->showFrame();
    waitUntil([&] { return state.canInteract(); });

    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < kBatches; ++i) {
        const std::int64_t before = state.nextSequence();
        if (!state.queueInput(test::keyEvent("KeyA", i % 2 == 0)))
            throw std::runtime_error("input refused");
        waitUntil([&] { return state.nextSequence() == before + 1; });
    }
    const double seconds = elapsed.nsecsElapsed() / 1e9;
    state.dispose();
    return kBatches / seconds;
}

QCoro::Task<> sendOne(DesktopGateway *desktop, DesktopControlLease lease, std::int64_t sequence,
                      bool *done)
{
    auto sending = desktop->sendDesktopInput(kBenchBot, lease, sequence,
                                             test::keyEvent("KeyA", sequence % 2 == 0));
    co_await sending;
    *done = true;
}

QCoro::Task<> acquireInto(DesktopGateway *desktop, std::optional<DesktopControlLease> *lease)
{
    auto acquiring = desktop->acquireDesktopControl(kBenchBot);
    *lease = co_await acquiring;
}

// The floor: the same calls straight on a gateway, one after the other.
double bareBatchesPerSecond(const ControlPlaneSettings &settings)
{
    HttpControlPlaneGateway gateway(kBenchToken, settings);
    std::optional<DesktopControlLease> lease;
    auto acquiring = acquireInto(&gateway.desktop(), &lease);
    waitUntil([&] { return lease.has_value(); });

    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < kBatches; ++i) {
        bool done = false;
        auto sending = sendOne(&gateway.desktop(), *lease, i + 1, &done);
        waitUntil([&] { return done; });
    }
    const double seconds = elapsed.nsecsElapsed() / 1e9;
    gateway.close();
    return kBatches / seconds;
}

void BM_DesktopHttpInput(benchmark::State &state)
{
    ControlPlaneThread server(&serveDesktop);
    for (auto _ : state) {
        // A warm connection for both, then the two runs back to back.
        bareBatchesPerSecond(server.settings());
        const double bare = bareBatchesPerSecond(server.settings());
        const double ours = viewerBatchesPerSecond(server.settings());
        state.counters["ours_batches_per_s"] = ours;
        state.counters["bare_batches_per_s"] = bare;
        state.counters["ours_to_bare"] = ours / bare;
    }
}
BENCHMARK(BM_DesktopHttpInput)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace orvo::bench

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
