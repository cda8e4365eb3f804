/*
 * Moves a number from one value to another along an easing curve, with one scheduled call per
 * frame on m_clock. start() ends the run in progress and schedules tick(), which reports each
 * value through step and reschedules itself until the duration has passed. Each start makes its
 * own Run, and comparing it with m_run shows whether it is still the current one.
 */
#include "ui/widgets/calendar/calendar_tween.h"

#include <algorithm>

namespace orvo {

namespace {
constexpr int kTweenFrameMs = 16;
}

struct CalendarTween::Run {
    double from = 0;
    double to = 0;
    std::int64_t startMicros = 0;
    int durationMs = 0;
    QEasingCurve curve;
    std::function<void(double)> step;
    std::function<void(bool)> done;
    std::shared_ptr<ScheduledCall> call;
};

CalendarTween::~CalendarTween()
{
    // Cancelled because the scheduled call captures this; done isn't called here.
    if (m_run && m_run->call)
        m_run->call->cancel();
}

void CalendarTween::start(double from, double to, int durationMs, QEasingCurve curve,
                          std::function<void(double)> step, std::function<void(bool)> done)
{
    stop();
    auto run = std::make_shared<Run>();
    run->from = from;
    run->to = to;
    run->startMicros = m_clock.now().micros();
    // At least 1 ms, as tick() divides by it.
    run->durationMs = std::max(durationMs, 1);
    run->curve = curve;
    run->step = std::move(step);
    run->done = std::move(done);
    m_run = run;
    m_value = from;
    run->call = m_clock.schedule(kTweenFrameMs, [this, run] { tick(run); });
}

void CalendarTween::stop()
{
    // m_run is emptied before done(false), so done may start a new run.
    const std::shared_ptr<Run> run = std::move(m_run);
    if (!run)
        return;
    if (run->call)
        run->call->cancel();
    if (run->done)
        run->done(false);
}

void CalendarTween::tick(const std::shared_ptr<Run> &run)
{
    if (m_run != run)
        return;
    const double elapsed = (m_clock.now().micros() - run->startMicros) / 1000.0;
    const double t = std::clamp(elapsed / run->durationMs, 0.0, 1.0);
    m_value = run->from + (run->to - run->from) * run->curve.valueForProgress(t);
    // Lands exactly on the target, whatever value the curve ends with.
    if (t >= 1)
        m_value = run->to;
    if (run->step)
        run->step(m_value);
    // step may have stopped or restarted the tween.
    if (m_run != run)
        return;
    if (t >= 1) {
        m_run.reset();
        if (run->done)
            run->done(true);
        return;
    }
    const std::int64_t remaining = run->durationMs - std::int64_t(elapsed);
    // At 195 of 200 ms the next tick comes after 5 ms, not 16.
    run->call = m_clock.schedule(std::clamp<std::int64_t>(remaining, 1, kTweenFrameMs),
                                 [this, run] { tick(run); });
}

} // namespace orvo
