/*
 * Runs callbacks later, either on Qt timers or on a clock that is moved by hand. Both schedule()
 * methods return a handle whose cancel() drops the callback, and firing retires the handle before
 * its callback runs, so a callback may cancel or schedule freely. The repeating call is built on
 * top of Clock::schedule() alone, chaining one single call after another, and so works the same on
 * either clock.
 */
#include "core/clock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace orvo {
namespace {

// The timer's own connection holds the call, so it stays alive until it fired or was cancelled
// even when the caller dropped its handle.
class QtScheduledCall final : public ScheduledCall,
                              public std::enable_shared_from_this<QtScheduledCall> {
public:
    explicit QtScheduledCall(std::function<void()> callback) : m_callback(std::move(callback)) {}

    // Needs an owning shared_ptr to exist already, because shared_from_this() throws without one;
    // so it is a separate step after make_shared and not part of the constructor.
    void start(std::int64_t delayMillis)
    {
        m_timer = new QTimer();
        m_timer->setSingleShot(true);
        auto self = shared_from_this();
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [self] { self->fire(); });
        // A negative delay becomes 0, and one above 2147483647 ms (about 24.8 days) is cut to
        // that, the most QTimer's int interval holds.
        m_timer->start(static_cast<int>(
            std::clamp<std::int64_t>(delayMillis, 0, std::numeric_limits<int>::max())));
    }
    void cancel() override
    {
        m_callback = nullptr;
        release();
    }
    bool isActive() const override { return m_timer && m_timer->isActive(); }

private:
    void fire()
    {
        // The callback is moved out and the timer released first, so isActive() is already false
        // while it runs and a cancel() from inside it can't destroy the function being executed.
        auto callback = std::move(m_callback);
        m_callback = nullptr;
        release();
        if (callback)
            callback();
    }
    void release()
    {
        if (m_timer) {
            m_timer->stop();
            // fire() runs inside this timer's own timeout signal, so the timer may only be deleted
            // later. Its deletion also drops the connection's reference to this object.
            m_timer->deleteLater();
            m_timer = nullptr;
        }
    }

    QPointer<QTimer> m_timer;
    std::function<void()> m_callback;
};

// Re-arms itself before each run, so the callback may cancel it.
class RepeatingCall final : public ScheduledCall,
                            public std::enable_shared_from_this<RepeatingCall> {
public:
    RepeatingCall(Clock &clock, std::int64_t intervalMillis, std::function<void()> callback)
        : m_clock(clock), m_interval(intervalMillis), m_callback(std::move(callback))
    {}

    static std::shared_ptr<ScheduledCall> start(Clock &clock, std::int64_t intervalMillis,
                                                std::function<void()> callback)
    {
        auto call = std::make_shared<RepeatingCall>(clock, intervalMillis, std::move(callback));
        call->arm();
        return call;
    }

    // Leaves m_callback in place: cancel() may be called from inside it, and clearing it would
    // destroy the running function.
    void cancel() override
    {
        m_active = false;
        if (m_next)
            m_next->cancel();
    }
    bool isActive() const override { return m_active; }

private:
    void arm()
    {
        // A strong reference here would form a cycle through m_next. With a weak one the
        // repetition ends once the last handle is dropped, so the caller must keep the handle.
        std::weak_ptr<RepeatingCall> weak = shared_from_this();
        m_next = m_clock.schedule(m_interval, [weak] {
            // The locked pointer also keeps this object alive if the callback drops the last
            // handle.
            const auto self = weak.lock();
            if (!self || !self->m_active)
                return;
            self->arm();
            self->m_callback();
        });
    }

    Clock &m_clock;
    std::int64_t m_interval;
    std::function<void()> m_callback;
    std::shared_ptr<ScheduledCall> m_next;
    bool m_active = true;
};

} // namespace

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

Instant SystemClock::now() const
{
    return Instant::nowUtc();
}

std::shared_ptr<ScheduledCall> SystemClock::schedule(std::int64_t delayMillis,
                                                     std::function<void()> callback)
{
    auto call = std::make_shared<QtScheduledCall>(std::move(callback));
    call->start(delayMillis);
    return call;
}

struct ManualClock::Entry final : ScheduledCall {
    std::function<void()> callback;
    bool active = true;
    void cancel() override
    {
        active = false;
        callback = nullptr;
    }
    bool isActive() const override { return active; }
};

std::shared_ptr<ScheduledCall> ManualClock::schedule(std::int64_t delayMillis,
                                                     std::function<void()> callback)
{
    auto entry = std::make_shared<Entry>();
    entry->callback = std::move(callback);
    // The sequence number breaks ties: two calls due at the same millisecond fire in the order
    // they were scheduled.
    m_queue.emplace(
        std::make_pair(m_now.millis() + std::max<std::int64_t>(0, delayMillis), m_sequence++),
        entry);
    return entry;
}

void ManualClock::advance(std::int64_t millis)
{
    const std::int64_t target = m_now.millis() + millis;
    while (!m_queue.empty() && m_queue.begin()->first.first <= target) {
        // The entry leaves the queue before its callback runs, so the callback may add to the
        // queue. The clock then reads the entry's due time, so advance(3500) runs a 1000 ms repeat
        // at 1000, 2000 and 3000.
        auto node = m_queue.extract(m_queue.begin());
        m_now = Instant::fromMillis(node.key().first, true);
        auto entry = node.mapped();
        if (entry->active) {
            entry->active = false;
            auto callback = std::move(entry->callback);
            if (callback)
                callback();
        }
    }
    m_now = Instant::fromMillis(target, true);
}

int ManualClock::pendingCount() const
{
    int count = 0;
    // Cancelled entries stay queued until advance() reaches them, so the queue's size would count
    // too many.
    for (const auto &[key, entry] : m_queue)
        count += entry->active ? 1 : 0;
    return count;
}

std::vector<std::int64_t> ManualClock::pendingDueIn() const
{
    std::vector<std::int64_t> due;
    for (const auto &[key, entry] : m_queue)
        if (entry->active)
            due.push_back(key.first - m_now.millis());
    return due;
}

std::shared_ptr<ScheduledCall> scheduleRepeating(Clock &clock, std::int64_t intervalMillis,
                                                 std::function<void()> callback)
{
    return RepeatingCall::start(clock, intervalMillis, std::move(callback));
}

} // namespace orvo
