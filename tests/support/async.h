#pragma once

#include <QCoro/QCoroTask>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace orvo::test {

// Runs a task to completion on a nested event loop and gives its value (rethrows its failure).
template <typename T> T await(QCoro::Task<T> &&task) { return QCoro::waitFor(std::move(task)); }
inline void await(QCoro::Task<> &&task) { QCoro::waitFor(std::move(task)); }

// Processes events until `done` holds or `timeoutMs` passes; gives whether it held.
inline bool processEventsUntil(const std::function<bool()> &done, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace orvo::test
