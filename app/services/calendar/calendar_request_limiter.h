#pragma once

#include "core/completion.h"

#include <QCoro/QCoroTask>

#include <list>
#include <memory>

namespace orvo {

class CalendarRequestLimiter;

// One slot of the limiter, given back when it goes out of scope on every path (a request that
// fails or a caller that finds itself superseded included).
class CalendarRequestSlot {
public:
    CalendarRequestSlot() = default;
    explicit CalendarRequestSlot(std::shared_ptr<CalendarRequestLimiter> limiter)
        : m_limiter(std::move(limiter))
    {}
    CalendarRequestSlot(CalendarRequestSlot &&other) noexcept = default;
    CalendarRequestSlot &operator=(CalendarRequestSlot &&other) noexcept;
    CalendarRequestSlot(const CalendarRequestSlot &) = delete;
    CalendarRequestSlot &operator=(const CalendarRequestSlot &) = delete;
    ~CalendarRequestSlot() { release(); }

    void release();

private:
    std::shared_ptr<CalendarRequestLimiter> m_limiter;
};

// At most `capacity` calendar requests of one controller in flight, shared by loads, warm-ups and
// search. Waiters are served by priority number (lower first) and, among equals, in arrival
// order; a released slot passes straight to the best waiter.
class CalendarRequestLimiter : public std::enable_shared_from_this<CalendarRequestLimiter> {
public:
    static constexpr int kVisibleRange = 0;
    static constexpr int kSearch = 1;
    static constexpr int kWarmUp = 2;

    explicit CalendarRequestLimiter(int capacity = 6) : m_capacity(capacity) {}

    QCoro::Task<CalendarRequestSlot> acquire(int priority);
    void release();

    int inFlight() const { return m_inFlight; }
    int waiting() const { return int(m_waiters.size()); }

private:
    struct Waiter {
        int priority;
        Completion<bool> signal;
    };

    int m_capacity;
    int m_inFlight = 0;
    std::list<Waiter> m_waiters;
};

} // namespace orvo
