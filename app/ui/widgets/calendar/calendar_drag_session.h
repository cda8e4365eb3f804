#pragma once

#include "core/clock.h"
#include "ui/widgets/calendar/calendar_grid_arithmetic.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// What the drag session asks of one time grid. Every grid of the pager registers; the one whose
// days the drag now runs over measures the landing.
class CalendarDragGrid {
public:
    virtual ~CalendarDragGrid() = default;
    virtual Instant dragFirstDay() const = 0;
    virtual CalendarGridProbe dragProbe(QPointF globalPosition) const = 0;
    virtual void dragEdge(int direction) = 0;
    // Saves the landing; completes when the save has ended, successfully or not.
    virtual QCoro::Task<> dragChangeTimes(CalendarLanding landing) = 0;
    // Whether the grid's data already shows the landing: its event saving or at the new times.
    virtual bool dragShows(const CalendarLanding &landing) const = 0;
};

// The drag state that all pages of the pager share, so a drag pushed against an edge turns the
// pager and goes on in the next page, even after the page it began on is gone. Owned by the
// calendar page; notifies the grids through changed().
class CalendarDragSession : public QObject {
    Q_OBJECT
public:
    explicit CalendarDragSession(Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~CalendarDragSession() override;

    const std::optional<CalendarPendingDrag> &pending() const { return m_pending; }
    // Compared by identity: a late step of an earlier drag checks it is still the same one.
    std::shared_ptr<const CalendarLanding> landing() const { return m_landing; }
    bool committing() const { return m_committing; }
    bool active() const { return m_active; }
    int pagesTurned() const { return m_pagesTurned; }
    bool disposed() const { return m_disposed; }

    // From the page: every pointer move, release and cancel that reaches the calendar body.
    void pointerMoved(int pointer, QPointF globalPosition);
    void pointerUp(int pointer);
    void pointerCancelled(int pointer);
    // Drops a pending drag (the anchor or the view changed other than by a page turn).
    void cancel();
    void dispose();

    // From the grids.
    void attach(CalendarDragGrid *grid);
    void detach(CalendarDragGrid *grid);
    void claim(CalendarDragGrid *grid);
    void dropGhostIfShown(CalendarDragGrid *grid);
    void begin(CalendarDragGrid *grid, CalendarPendingDrag drag, std::function<void()> onTap);
    void update(QPointF globalPosition);
    void end();
    void cancelDrag();

signals:
    void changed();
    void activeChanged(bool active);

private:
    CalendarDragGrid *measuring() const;
    Instant currentFirstDay() const;
    int shiftFor(CalendarDragGrid *grid) const;
    void recompute();
    void trackEdge(QPointF position);
    void stopEdge();
    void scheduleEdge();
    void edgeTick();
    void setActive(bool active);
    void notify();
    bool isDragPointer(int pointer);
    QCoro::Task<> commit(CalendarDragGrid *grid, std::shared_ptr<const CalendarLanding> landing);

    Clock &m_clock;
    std::optional<CalendarPendingDrag> m_pending;
    std::uint64_t m_dragSerial = 0;
    std::shared_ptr<const CalendarLanding> m_landing;
    std::uint64_t m_landingSerial = 0; // the drag that computed m_landing
    bool m_committing = false;
    int m_pagesTurned = 0;
    QPointF m_lastPosition;
    std::shared_ptr<ScheduledCall> m_edgeCall;
    int m_edgeDirection = 0;
    QList<CalendarDragGrid *> m_grids;
    CalendarDragGrid *m_originGrid = nullptr;
    CalendarDragGrid *m_measureGrid = nullptr;
    std::function<void()> m_onTap;
    bool m_active = false;
    std::optional<int> m_pointer;
    bool m_disposed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvo
