#pragma once

#include "core/clock.h"
#include "ui/widgets/calendar/calendar_tween.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QScrollBar;

namespace orvo {

// The scrolling list that settling moves: offsets in logical pixels, fractions allowed.
class CalendarSettlingList {
public:
    virtual ~CalendarSettlingList() = default;
    virtual bool hasPosition() const = 0;
    virtual double offset() const = 0;
    virtual void jumpTo(double offset) = 0;
    // A finger, trackpad or scroll-bar drag is in progress.
    virtual bool isUserScrolling() const = 0;
};

// What the month or year view decides; the settling decides when and how the list moves.
struct CalendarSettlingHost {
    std::function<double()> restingOffset;
    std::function<void()> scrollSettled;
    std::function<void()> visibleChanged;
    std::function<bool()> holdsSettling; // none: never
    std::function<bool()> isShown;       // none: always
};

// Brings an endless list of fixed-height rows to rest on a whole row shortly after the user
// stops, reports what is in view while it moves, keeps the same row at the top when rows change
// height, and moves the list to a period chosen outside without reporting what it passes.
class CalendarSettling : public QObject {
    Q_OBJECT
public:
    enum class Scroll { start, update, end };

    CalendarSettling(CalendarSettlingList &list, CalendarSettlingHost host,
                     Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~CalendarSettling() override;

    // Notifications of the list itself (not of scrollables inside it).
    void handleScroll(Scroll phase);
    void settleSoon();
    void rescale(double oldRowHeight, double newRowHeight);
    void moveFromOutside(std::function<double()> offset, bool jump);
    // Ends a pending settle and any move, as when the list goes out of view.
    void stopSettling();
    void disposeSettling();

    bool isMovingFromOutside() const { return m_outside.has_value(); }
    bool isAnimating() const { return m_tween.isRunning(); }
    bool settlePending() const { return m_timer && m_timer->isActive(); }

private:
    void settle();
    void stopTimer();
    bool shown() const;
    bool isScrolling() const;
    void ownJump(double offset);
    void animate(double to, int durationMs, QEasingCurve curve, std::function<void()> done);

    CalendarSettlingList &m_list;
    CalendarSettlingHost m_host;
    Clock &m_clock;
    CalendarTween m_tween;
    std::shared_ptr<ScheduledCall> m_timer;
    std::optional<std::uint64_t> m_outside;
    std::uint64_t m_outsideSerial = 0;
    bool m_disposed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The settling list over a scroll bar (whole pixels): the user scrolls while the slider is held
// or the value keeps changing; the scroll ends after a short quiet time.
class CalendarScrollBarList : public QObject, public CalendarSettlingList {
    Q_OBJECT
public:
    CalendarScrollBarList(QScrollBar *bar, Clock &clock = Clock::system(),
                          QObject *parent = nullptr);

    void setSettling(CalendarSettling *settling) { m_settling = settling; }

    bool hasPosition() const override;
    double offset() const override;
    void jumpTo(double offset) override;
    bool isUserScrolling() const override;

private:
    void valueChanged();

    QPointer<QScrollBar> m_bar;
    Clock &m_clock;
    QPointer<CalendarSettling> m_settling;
    std::shared_ptr<ScheduledCall> m_quiet;
    bool m_scrolling = false;
    bool m_ownMove = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvo
