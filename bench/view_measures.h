#pragma once

// The measures the view benchmarks share: the process's peak memory, the time a step takes, and
// driving the event loop until something holds or through a number of input steps.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <functional>

namespace orvo::bench {

inline double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// False when `done` still does not hold after `timeoutMs`.
inline bool runUntil(const std::function<bool()> &done, int timeoutMs = 60'000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

inline double millisOf(const std::function<void()> &run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Steps one at a time from a zero-delay timer, so that painting runs between them as it would
// between input events.
inline void stepThrough(int steps, const std::function<void(int)> &step)
{
    int done = 0;
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (done < steps)
            step(done++);
    });
    timer.start();
    runUntil([&] { return done >= steps; }, 600'000);
    timer.stop();
    QCoreApplication::processEvents();
}

} // namespace orvo::bench
