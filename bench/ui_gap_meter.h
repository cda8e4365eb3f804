#pragma once

// The UI thread's event-loop gaps, as the UI benchmarks report them: the longest and a
// percentile of every gap between ticks of a 1 ms timer.

#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace orvo::bench {

// Every gap between ticks of a 1 ms timer on the UI thread while it runs. With
// ORVO_UI_STALLS_LIST_MS set, each gap longer than that many milliseconds is printed with the UI
// thread's time on and waiting for a CPU in it, its steady-clock span (for matching with a profile
// recorded on CLOCK_MONOTONIC) and the step that was running.
class UiGapMeter {
public:
    UiGapMeter()
    {
        m_timer.setInterval(1);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    // Closes the gap running so far, so that the next one is told as `step`'s.
    void enter(const char *step)
    {
        tick();
        m_step = step;
    }
    // From here on, every gap also counts towards the figures of the run's named part (a goal that
    // names one interaction, say a refresh, is measured over it alone; the whole run is reported
    // beside it).
    void enterPart(const char *step)
    {
        enter(step);
        m_inPart = true;
    }
    void start()
    {
        m_gaps.clear();
        m_partGaps.clear();
        m_inPart = false;
        // Else the first gap listed counts all the thread's time before this meter started.
        if (m_listAboveMs > 0)
            m_times = ThreadTimes::ofThisThread();
        m_last = Clock::now();
        m_timer.start();
    }
    void stop()
    {
        tick();
        m_timer.stop();
        std::sort(m_gaps.begin(), m_gaps.end());
        std::sort(m_partGaps.begin(), m_partGaps.end());
    }
    double longestMs() const { return longestOf(m_gaps); }
    double percentileMs(double p) const { return percentileOf(m_gaps, p); }
    double partLongestMs() const { return longestOf(m_partGaps); }
    double partPercentileMs(double p) const { return percentileOf(m_partGaps, p); }

private:
    using Clock = std::chrono::steady_clock;
    // The scheduler's account of this thread: time on a CPU and time runnable but waiting for one,
    // so that a listed stall tells the UI thread's own work from other threads taking its cores
    // (and, where neither adds up to the gap, from the thread sleeping on a lock or a call).
    struct ThreadTimes {
        long long runNs = 0;
        long long waitNs = 0;
        static ThreadTimes ofThisThread()
        {
            ThreadTimes times;
            if (std::FILE *file = std::fopen("/proc/thread-self/schedstat", "r")) {
                if (std::fscanf(file, "%lld %lld", &times.runNs, &times.waitNs) != 2)
                    times = {};
                std::fclose(file);
            }
            return times;
        }
    };
    static double longestOf(const std::vector<double> &sorted)
    {
        return sorted.empty() ? 0 : sorted.back();
    }
    static double percentileOf(const std::vector<double> &sorted, double p)
    {
        if (sorted.empty())
            return 0;
        const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
        return sorted[index];
    }
    void tick()
    {
        const auto now = Clock::now();
        const double gap = std::chrono::duration<double, std::milli>(now - m_last).count();
        m_gaps.push_back(gap);
        if (m_inPart)
            m_partGaps.push_back(gap);
        if (m_listAboveMs > 0) {
            const ThreadTimes times = ThreadTimes::ofThisThread();
            if (gap > m_listAboveMs)
                std::fprintf(stderr,
                             "stall %.1f ms (on the CPU %.1f, waiting for it %.1f) from %lld to "
                             "%lld ns during %s\n",
                             gap, double(times.runNs - m_times.runNs) / 1e6,
                             double(times.waitNs - m_times.waitNs) / 1e6,
                             static_cast<long long>(m_last.time_since_epoch().count()),
                             static_cast<long long>(now.time_since_epoch().count()), m_step);
            m_times = times;
        }
        m_last = now;
    }
    QTimer m_timer;
    Clock::time_point m_last;
    std::vector<double> m_gaps;
    std::vector<double> m_partGaps;
    bool m_inPart = false;
    ThreadTimes m_times;
    const char *m_step = "the loop";
    const double m_listAboveMs = qEnvironmentVariableIntValue("ORVO_UI_STALLS_LIST_MS");
};

} // namespace orvo::bench
