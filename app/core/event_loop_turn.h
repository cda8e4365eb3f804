#pragma once

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <utility>

namespace orvo {

// Work split over turns of the event loop waits on a zero-interval timer: it then runs after the
// input and the other timers already due. A posted call (`QTimer::singleShot(0, ...)`, a queued
// invocation) runs in the same pass as the work before it, so the two would still hold the window
// in one stretch.

// A single-shot zero-interval timer owned by `owner`, started (and restarted) for work on the
// next turn; it goes with its owner.
inline QTimer *makeTurnTimer(QObject *owner)
{
    auto *timer = new QTimer(owner);
    timer->setSingleShot(true);
    timer->setInterval(0);
    return timer;
}

// Runs `work` on the next turn, unless `owner` is gone by then.
inline void afterThisTurn(QObject *owner, std::function<void()> work)
{
    QTimer *timer = makeTurnTimer(owner);
    QObject::connect(timer, &QTimer::timeout, owner, [timer, work = std::move(work)] {
        timer->deleteLater();
        work();
    });
    timer->start();
}

// Resumes the awaiting coroutine on the next turn.
inline QCoro::Task<> nextEventLoopTurn()
{
    QCoro::Task<> yielding = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(yielding);
}

} // namespace orvo
