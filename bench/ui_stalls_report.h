#pragma once

// The UI benchmarks' report of a measured stretch: its longest event-loop stall and p99 gap beside
// those of the same home left idle for as long, right after.

#include "event_loop.h"
#include "ui_gap_meter.h"

#include <benchmark/benchmark.h>

#include <QtGlobal>

#include <string>

namespace orvo::bench {

// Stops the busy meter and reports its figures beside the idle loop's, each counter named with
// `moment` in front (so that one run can report several stretches).
inline void reportBesideIdle(benchmark::State &state, UiGapMeter &busy, qint64 busyMs,
                             const std::string &moment = {})
{
    busy.stop();
    UiGapMeter idle;
    idle.start();
    pumpFor(static_cast<int>(busyMs));
    idle.stop();
    state.counters[moment + "idle_longest_ms"] = idle.longestMs();
    state.counters[moment + "idle_p99_ms"] = idle.percentileMs(0.99);
    state.counters[moment + "longest_ms"] = busy.longestMs();
    state.counters[moment + "p99_ms"] = busy.percentileMs(0.99);
    state.counters[moment + "measured_ms"] = static_cast<double>(busyMs);
}

} // namespace orvo::bench
