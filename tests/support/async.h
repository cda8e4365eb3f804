#pragma once

#include <QCoro/QCoroTask>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <functional>
#include <optional>

namespace orvo::test {

namespace detail {

// QCoro::waitFor never returns when the task fails (its helper coroutine stores the exception and
// never quits the loop), so the failure is caught here and rethrown after the loop.
template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::optional<T> *value, std::exception_ptr *failure,
                     bool *done, QEventLoop *loop)
{
    try {
        value->emplace(co_await std::move(task));
    } catch (...) {
        *failure = std::current_exception();
    }
    *done = true;
    loop->quit();
}

inline QCoro::Task<> settle(QCoro::Task<> task, std::exception_ptr *failure, bool *done,
                            QEventLoop *loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *failure = std::current_exception();
    }
    *done = true;
    loop->quit();
}

} // namespace detail

// Runs a task to completion on a nested event loop and gives its value (rethrows its failure).
template <typename T> T await(QCoro::Task<T> &&task)
{
    std::optional<T> value;
    std::exception_ptr failure;
    bool done = false;
    QEventLoop loop;
    detail::settle(std::move(task), &value, &failure, &done, &loop);
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*value);
}

inline void await(QCoro::Task<> &&task)
{
    std::exception_ptr failure;
    bool done = false;
    QEventLoop loop;
    detail::settle(std::move(task), &failure, &done, &loop);
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
}

// Processes events until `done` holds or `timeoutMs` passes; gives whether it held.
// It sleeps between events instead of spinning: a spinning wait takes the core that the server
// thread, the TLS handshake and the test running beside it need. A short timer wakes it for a
// condition that another thread changes without posting an event here.
inline bool processEventsUntil(const std::function<bool()> &done, int timeoutMs = 5000)
{
    if (done())
        return true;
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(2);
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace orvo::test
