#pragma once

#include "core/clock.h"

#include <QEasingCurve>

#include <functional>
#include <memory>

namespace orvo {

// One value moving from `from` to `to` over a duration, stepped by the clock about 60 times a
// second, so that tests drive the calendar's page turns, fades and settling with a manual clock.
// `done` runs once, with true when the end value was reached and false when stopped first.
class CalendarTween {
public:
    explicit CalendarTween(Clock &clock) : m_clock(clock) {}
    // Cancels without calling `done`: the owner is going away.
    ~CalendarTween();
    CalendarTween(const CalendarTween &) = delete;
    CalendarTween &operator=(const CalendarTween &) = delete;

    void start(double from, double to, int durationMs, QEasingCurve curve,
               std::function<void(double)> step, std::function<void(bool)> done = {});
    // Ends a running tween where it is; its `done` runs with false.
    void stop();
    bool isRunning() const { return m_run != nullptr; }
    double value() const { return m_value; }

private:
    struct Run;
    void tick(const std::shared_ptr<Run> &run);

    Clock &m_clock;
    std::shared_ptr<Run> m_run;
    double m_value = 0;
};

} // namespace orvo
