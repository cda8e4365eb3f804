// One call from App over a host channel (the call queued to the host handler, its answer queued
// back) beside a bare round trip of two queued QMetaObject::invokeMethod hops in the same run.
#include "platform/host_channels.h"

#include "qt_benchmark_main.h"

#include <QCoreApplication>

namespace {

using namespace orvo;

void runUntil(const bool &done)
{
    while (!done)
        QCoreApplication::processEvents();
}

void BM_QueuedInvokeRoundTrip(benchmark::State &state)
{
    QObject host;
    QObject app;
    for (auto _ : state) {
        bool done = false;
        QMetaObject::invokeMethod(
            &host,
            [&app, &done] {
                QMetaObject::invokeMethod(
                    &app, [&done] { done = true; }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        runUntil(done);
    }
}
BENCHMARK(BM_QueuedInvokeRoundTrip);

void BM_ChannelRoundTrip(benchmark::State &state)
{
    HostMessenger messenger;
    messenger.setHostHandler(
        QStringLiteral("orvo/presentation"),
        [](const MethodCall &, const MethodReply &reply) { reply(MethodResult::success(true)); });
    const QString channel = QStringLiteral("orvo/presentation");
    const QString method = QStringLiteral("enterFullScreen");
    for (auto _ : state) {
        bool done = false;
        messenger.invokeMethod(channel, method, {},
                               [&done](const MethodResult &result) { done = result.isSuccess(); });
        runUntil(done);
    }
}
BENCHMARK(BM_ChannelRoundTrip);

} // namespace

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
