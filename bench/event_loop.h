#pragma once

// Running the UI thread's event loop from a benchmark: for a while, or until something holds.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <stdexcept>

namespace orvo::bench {

// Delivers what is due, sleeping until the next event but at most about 1 ms: a loop of plain
// processEvents() calls would spin, and its spinning would count as the UI thread's CPU time.
inline void processEventsForAMoment()
{
    QEventLoop loop;
    QTimer::singleShot(1, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

inline void pumpFor(int ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < ms)
        processEventsForAMoment();
}

// False when `done` still does not hold after `timeoutMs`.
inline bool pumpUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > timeoutMs)
            return false;
        processEventsForAMoment();
    }
    return true;
}

// pumpUntil, throwing `what` on a time-out.
inline void pumpUntilOrThrow(const std::function<bool()> &done, const char *what, int timeoutMs)
{
    if (!pumpUntil(done, timeoutMs))
        throw std::runtime_error(what);
}

} // namespace orvo::bench
