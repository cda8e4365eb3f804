#pragma once

#include "core/instant.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace orvo {

// A scheduled callback; cancelling is safe at any time, also after it fired.
class ScheduledCall {
public:
    virtual ~ScheduledCall() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

// Cancels the call a handle holds, if it holds one, and empties the handle.
inline void cancelScheduledCall(std::shared_ptr<ScheduledCall> &call)
{
    if (auto pending = std::exchange(call, nullptr))
        pending->cancel();
}

// The clock seam: code that reads the time or waits takes a Clock so that tests can run hours of
// timers in milliseconds with ManualClock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0; // UTC
    Instant nowLocal() const { return now().toLocal(); }
    // Calls `callback` once on the UI thread after `delayMillis`; the returned handle cancels it.
    // Dropping the handle does not cancel the call.
    virtual std::shared_ptr<ScheduledCall> schedule(std::int64_t delayMillis,
                                                    std::function<void()> callback) = 0;

    static Clock &system();
};

// Calls `callback` every `intervalMillis` on `clock` until the handle is cancelled (also from
// inside the callback).
std::shared_ptr<ScheduledCall> scheduleRepeating(Clock &clock, std::int64_t intervalMillis,
                                                 std::function<void()> callback);

// The real clock over QTimer.
class SystemClock final : public Clock {
public:
    Instant now() const override;
    std::shared_ptr<ScheduledCall> schedule(std::int64_t delayMillis,
                                            std::function<void()> callback) override;
};

// A clock that moves only when told; due calls fire in time order during advance().
class ManualClock final : public Clock {
public:
    explicit ManualClock(Instant start = Instant::fromMillis(1'700'000'000'000LL, true))
        : m_now(start)
    {}

    Instant now() const override { return m_now; }
    std::shared_ptr<ScheduledCall> schedule(std::int64_t delayMillis,
                                            std::function<void()> callback) override;

    void advance(std::int64_t millis);
    void setNow(Instant now) { m_now = now; }
    int pendingCount() const;
    // How far ahead each active call is due, soonest first: lets a test check a timer's
    // exact delay without moving the clock past it.
    std::vector<std::int64_t> pendingDueIn() const;

private:
    struct Entry;
    Instant m_now;
    std::uint64_t m_sequence = 0;
    std::multimap<std::pair<std::int64_t, std::uint64_t>, std::shared_ptr<Entry>> m_queue;
};

} // namespace orvo
