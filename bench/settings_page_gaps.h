#pragma once

// What the settings page benches share: the demo service signed into, the longest event-loop gap
// and its 99th percentile while pages open, the same figures for opening the calm placeholder
// page as their baseline, and the counters they report.

#include "models/control_plane_settings.h"
#include "services/auth/auth_api.h"
#include "services/auth/auth_session.h"
#include "ui/home/frame/calm_views.h"

#include "control_plane_thread.h"
#include "demo_routes.h"
#include "event_loop.h"
#include "support/async.h"
#include "support/fake_control_plane.h"
#include "ui_gap_meter.h"

#include <QString>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <memory>

namespace orvo::bench {

// The demo service on its own thread, signed into as "demo" with `password`.
struct SignedInDemo {
    explicit SignedInDemo(const QString &password)
        : server([&password](test::FakeControlPlane &fake) {
              fake.answerUnscripted();
              test::DemoRoutesOptions options;
              options.password = password;
              test::installDemoRoutes(fake, options);
          }),
          settings(server.settings()),
          session(test::await(HttpOrvoAuthApi().login(settings, QStringLiteral("demo"), password)))
    {}

    ControlPlaneThread server;
    const ControlPlaneSettings settings;
    const OrvoAuthSession session;
};

struct Gaps {
    double longestMs = 0;
    double p99Ms = 0;
};

inline Gaps gapsOf(const UiGapMeter &meter)
{
    return {meter.longestMs(), meter.percentileMs(0.99)};
}

// The calm placeholder page shown six times, as a settings section would be.
inline Gaps openPlaceholder()
{
    UiGapMeter meter;
    meter.start();
    for (int i = 0; i < 6; ++i) {
        std::unique_ptr<QWidget> page(buildCalmPlaceholderPage(
            QStringLiteral("placeholder"), QStringLiteral("Settings"), nullptr));
        page->resize(1000, 800);
        page->show();
        pumpFor(50);
    }
    meter.stop();
    return gapsOf(meter);
}

inline void report(benchmark::State &state, const Gaps &baseline, const Gaps &measured)
{
    state.counters["placeholder_longest_ms"] = baseline.longestMs;
    state.counters["placeholder_p99_ms"] = baseline.p99Ms;
    state.counters["longest_ms"] = measured.longestMs;
    state.counters["p99_ms"] = measured.p99Ms;
    state.counters["longest_ratio"] =
        baseline.longestMs > 0 ? measured.longestMs / baseline.longestMs : 0;
    state.counters["p99_ratio"] = baseline.p99Ms > 0 ? measured.p99Ms / baseline.p99Ms : 0;
}

} // namespace orvo::bench
