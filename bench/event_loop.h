#pragma once

// Running the UI thread's event loop from a benchmark: for a while, or until something holds.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <functional>
#include <stdexcept>

namespace orvo::bench {

inline void pumpFor(int ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// False when `done` still does not hold after `timeoutMs`.
inline bool pumpUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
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
