/*
 * Hands out a limited number of request slots to coroutines. acquire() takes a free slot or
 * queues, and destroying the slot calls release(), which wakes one waiter or lowers the count.
 */
#include "services/calendar/calendar_request_limiter.h"

namespace orvo {

CalendarRequestSlot &CalendarRequestSlot::operator=(CalendarRequestSlot &&other) noexcept
{
    if (this != &other) {
        release();
        m_limiter = std::move(other.m_limiter);
    }
    return *this;
}

void CalendarRequestSlot::release()
{
    // Emptying the pointer first makes a second release do nothing.
    if (auto limiter = std::exchange(m_limiter, nullptr))
        limiter->release();
}

QCoro::Task<CalendarRequestSlot> CalendarRequestLimiter::acquire(int priority)
{
    // Held by the frame: a limiter outlives every request that waits on it.
    std::shared_ptr<CalendarRequestLimiter> self = shared_from_this();
    // The queue must be empty too, so a newcomer cannot overtake a waiter.
    if (m_inFlight < m_capacity && m_waiters.empty()) {
        ++m_inFlight;
        co_return CalendarRequestSlot(self);
    }
    Completion<bool> signal;
    m_waiters.push_back(Waiter{priority, signal});
    auto waiting = signal.wait();
    co_await std::move(waiting);
    // The releasing side handed its slot over without changing the count.
    co_return CalendarRequestSlot(self);
}

void CalendarRequestLimiter::release()
{
    if (m_waiters.empty()) {
        if (m_inFlight > 0)
            --m_inFlight;
        return;
    }
    auto best = m_waiters.begin();
    for (auto it = std::next(best); it != m_waiters.end(); ++it) {
        // A strict comparison keeps the earliest of equal waiters.
        if (it->priority < best->priority)
            best = it;
    }
    const Completion<bool> signal = best->signal;
    // Removed before it is woken, so no later release can pick it again.
    m_waiters.erase(best);
    signal.complete(true);
}

} // namespace orvo
