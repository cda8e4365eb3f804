/*
 * Decides when a scrolled list comes to rest and moves it there. Scroll phases enter through
 * handleScroll(): an end starts a delay, after which settle() compares the offset with the host's
 * resting offset and jumps or animates to it. The settling's own moves send the same phases, so
 * they end in another check that finds the list at rest. While a move from outside is pending or
 * running, m_outside holds its serial, which silences visibleChanged and blocks settling.
 * CalendarScrollBarList derives the phases from a scroll bar's signals.
 */
#include "ui/widgets/calendar/calendar_settling.h"

#include "ui/design/motion_settings.h"

#include <QScrollBar>
#include <QTimer>

#include <cmath>

namespace orvo {

namespace {

constexpr int kSettleDelayMs = 120;
constexpr int kSettleMs = 250;
constexpr int kOutsideMoveMs = 300;
// In pixels. A scroll bar holds whole values, so a target of 100.4 lands on 100; the 0.4 left over
// must count as rest, or each settle would lead to another.
constexpr double kAtRest = 0.5;
constexpr int kQuietMs = 60;

bool settlingReducedMotion()
{
    return design::MotionSettings::instance().reducedMotion();
}

} // namespace

CalendarSettling::CalendarSettling(CalendarSettlingList &list, CalendarSettlingHost host,
                                   Clock &clock, QObject *parent)
    : QObject(parent), m_list(list), m_host(std::move(host)), m_clock(clock), m_tween(clock)
{}

CalendarSettling::~CalendarSettling()
{
    *m_alive = false;
    stopTimer();
}

bool CalendarSettling::shown() const
{
    return !m_disposed && (!m_host.isShown || m_host.isShown());
}

bool CalendarSettling::isScrolling() const
{
    return m_list.isUserScrolling() || m_tween.isRunning();
}

void CalendarSettling::stopTimer()
{
    if (m_timer)
        m_timer->cancel();
    m_timer.reset();
}

void CalendarSettling::handleScroll(Scroll phase)
{
    if (m_disposed)
        return;
    switch (phase) {
    case Scroll::start:
        stopTimer();
        break;
    case Scroll::update:
        stopTimer();
        // A move from outside reports once, when it finishes, and not for the periods it passes.
        if (!m_outside && m_host.visibleChanged)
            m_host.visibleChanged();
        break;
    case Scroll::end:
        settleSoon();
        break;
    }
}

// Each call restarts the delay, so only the last of several scroll ends leads to a settle.
void CalendarSettling::settleSoon()
{
    stopTimer();
    if (m_disposed)
        return;
    std::weak_ptr<bool> alive = m_alive;
    m_timer = m_clock.schedule(kSettleDelayMs, [this, alive] {
        if (alive.lock())
            settle();
    });
}

// Sends all three phases itself, because the scroll bar list keeps quiet about moves made through
// jumpTo(). The end phase schedules a settle, so a caller that reports scrollSettled at once will
// see it reported again after the delay.
void CalendarSettling::ownJump(double offset)
{
    m_tween.stop(); // a jump ends a running move, as the user's own scrolling would
    m_list.jumpTo(offset);
    handleScroll(Scroll::start);
    handleScroll(Scroll::update);
    handleScroll(Scroll::end);
}

void CalendarSettling::animate(double to, int durationMs, QEasingCurve curve,
                               std::function<void()> done)
{
    handleScroll(Scroll::start);
    std::weak_ptr<bool> alive = m_alive;
    // The end callback ignores its bool and acts the same however the tween ended. That is why the
    // done functions check the state again before they report anything.
    m_tween.start(
        m_list.offset(), to, durationMs, curve,
        [this](double value) {
            m_list.jumpTo(value);
            handleScroll(Scroll::update);
        },
        [this, alive, done = std::move(done)](bool) {
            if (!alive.lock())
                return;
            handleScroll(Scroll::end);
            if (done)
                done();
        });
}

void CalendarSettling::settle()
{
    m_timer.reset();
    // Giving up here schedules no retry. The next scroll end, or a call to settleSoon(), starts
    // the delay again.
    if (!shown() || !m_list.hasPosition() || m_outside ||
        (m_host.holdsSettling && m_host.holdsSettling()) || isScrolling())
        return;
    const double target = m_host.restingOffset();
    if (std::abs(m_list.offset() - target) <= kAtRest) {
        m_host.scrollSettled();
        return;
    }
    if (settlingReducedMotion()) {
        ownJump(target);
        m_host.scrollSettled();
        return;
    }
    animate(target, kSettleMs, QEasingCurve::OutQuad, [this] {
        if (!shown() || !m_list.hasPosition() || m_outside || m_list.isUserScrolling())
            return;
        // The resting offset is asked for again, since it may have changed during the animation.
        if (std::abs(m_list.offset() - m_host.restingOffset()) <= kAtRest)
            m_host.scrollSettled();
    });
}

void CalendarSettling::rescale(double oldRowHeight, double newRowHeight)
{
    // Written as a negation so that NaN is refused along with zero and negative heights, before
    // the division below.
    if (!(oldRowHeight > 0) || oldRowHeight == newRowHeight)
        return;
    QTimer::singleShot(0, this, [this, oldRowHeight, newRowHeight] {
        // The offset is scaled so that the same row stays on top: 600 with rows of 40 is row 15,
        // which with rows of 60 begins at 900.
        if (shown() && m_list.hasPosition())
            ownJump(m_list.offset() / oldRowHeight * newRowHeight);
    });
}

void CalendarSettling::moveFromOutside(std::function<double()> offset, bool jump)
{
    // The serial tells requests apart. If a second one comes before the first has run or finished,
    // the first finds another number in m_outside and does nothing more.
    const std::uint64_t serial = ++m_outsideSerial;
    m_outside = serial;
    stopTimer();
    QTimer::singleShot(0, this, [this, serial, offset = std::move(offset), jump] {
        if (!shown() || m_outside != serial)
            return;
        if (!m_list.hasPosition()) {
            m_outside.reset();
            return;
        }
        const auto finish = [this, serial] {
            if (!shown() || m_outside != serial)
                return;
            m_outside.reset();
            if (m_host.visibleChanged)
                m_host.visibleChanged();
        };
        // Asked for only now, on a later turn of the event loop, so it reflects the list as it is
        // when the move starts.
        const double target = offset();
        if (jump || settlingReducedMotion()) {
            ownJump(target);
            finish();
            return;
        }
        animate(target, kOutsideMoveMs, QEasingCurve::OutCubic, finish);
    });
}

void CalendarSettling::stopSettling()
{
    // Cleared first, so that an end callback run by stopping the tween can't report the abandoned
    // move. The timer goes last because that callback's end phase could start one.
    m_outside.reset();
    m_tween.stop();
    stopTimer();
}

void CalendarSettling::disposeSettling()
{
    stopTimer();
    m_tween.stop();
    m_disposed = true;
}

CalendarScrollBarList::CalendarScrollBarList(QScrollBar *bar, Clock &clock, QObject *parent)
    : QObject(parent), m_bar(bar), m_clock(clock)
{
    connect(bar, &QScrollBar::valueChanged, this, [this] { valueChanged(); });
    // While the slider is held no quiet timer runs, so its release is what ends the scroll.
    connect(bar, &QScrollBar::sliderReleased, this, [this] {
        if (m_settling && m_scrolling) {
            m_scrolling = false;
            m_settling->handleScroll(CalendarSettling::Scroll::end);
        }
    });
}

bool CalendarScrollBarList::hasPosition() const
{
    return m_bar && m_bar->maximum() >= 0;
}

double CalendarScrollBarList::offset() const
{
    return m_bar ? m_bar->value() : 0;
}

void CalendarScrollBarList::jumpTo(double offset)
{
    if (!m_bar)
        return;
    // setValue() emits valueChanged before it returns; the flag makes valueChanged() ignore that
    // signal, so a move by the settling isn't taken for the user's.
    m_ownMove = true;
    m_bar->setValue(int(std::round(offset)));
    m_ownMove = false;
}

bool CalendarScrollBarList::isUserScrolling() const
{
    return m_bar && (m_bar->isSliderDown() || m_scrolling);
}

void CalendarScrollBarList::valueChanged()
{
    if (m_ownMove || !m_settling)
        return;
    if (!m_scrolling) {
        m_scrolling = true;
        m_settling->handleScroll(CalendarSettling::Scroll::start);
    }
    m_settling->handleScroll(CalendarSettling::Scroll::update);
    if (m_bar->isSliderDown())
        return;
    if (m_quiet)
        m_quiet->cancel();
    std::weak_ptr<bool> alive = m_alive;
    // Each change restarts this wait. After a wheel scroll the end comes 60 ms after the last
    // change and the settle 120 ms after that, 180 ms in all.
    m_quiet = m_clock.schedule(kQuietMs, [this, alive] {
        // The slider may have been pressed during the wait; its release then ends the scroll
        // instead.
        if (!alive.lock() || !m_scrolling || (m_bar && m_bar->isSliderDown()))
            return;
        m_scrolling = false;
        if (m_settling)
            m_settling->handleScroll(CalendarSettling::Scroll::end);
    });
}

} // namespace orvo
