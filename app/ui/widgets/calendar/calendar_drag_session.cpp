/*
 * Carries a calendar drag from press to save while the pager's grids come and go. A press enters
 * through begin, moves go through update, which has the measuring grid probe the position and
 * computes a landing, and a release goes through end, which treats it as a tap, drops it or hands
 * it to commit. Holding the pointer near a side edge runs a repeating timer that turns pages.
 * Landings are compared by identity and drags carry a serial, so late steps can tell whether they
 * still concern the current one.
 */
#include "ui/widgets/calendar/calendar_drag_session.h"

#include "core/ignored_failure.h"

#include <QPointer>
#include <QTimer>

namespace orvo {

CalendarDragSession::CalendarDragSession(Clock &clock, QObject *parent)
    : QObject(parent), m_clock(clock)
{}

CalendarDragSession::~CalendarDragSession()
{
    *m_alive = false;
    if (m_edgeCall)
        m_edgeCall->cancel();
}

// The grid that claimed the drag comes first, then the one it began on, then the earliest
// attached, so measuring goes on after a page has gone. Null when none of these exists.
CalendarDragGrid *CalendarDragSession::measuring() const
{
    if (m_measureGrid)
        return m_measureGrid;
    if (m_originGrid)
        return m_originGrid;
    return m_grids.isEmpty() ? nullptr : m_grids.first();
}

// Needs a pending drag. With 7 days a page and a first day of 1 June, two turns forward give 15
// June.
Instant CalendarDragSession::currentFirstDay() const
{
    return calendar_grid::addDays(m_pending->firstDay, m_pagesTurned * m_pending->dayCount);
}

int CalendarDragSession::shiftFor(CalendarDragGrid *grid) const
{
    return calendar_grid::daysBetween(grid->dragFirstDay(), currentFirstDay());
}

void CalendarDragSession::notify()
{
    if (!m_disposed)
        emit changed();
}

void CalendarDragSession::setActive(bool active)
{
    if (m_disposed || m_active == active)
        return;
    m_active = active;
    emit activeChanged(active);
}

void CalendarDragSession::begin(CalendarDragGrid *grid, CalendarPendingDrag drag,
                                std::function<void()> onTap)
{
    if (m_disposed)
        return;
    stopEdge();
    // m_landing is left as it is, since an earlier drag may still be saving it; the new serial
    // keeps end from taking it for this drag's.
    ++m_dragSerial;
    m_lastPosition = drag.origin;
    m_pending = std::move(drag);
    m_pointer.reset();
    m_pagesTurned = 0;
    m_originGrid = grid;
    m_measureGrid = grid;
    m_onTap = std::move(onTap);
}

void CalendarDragSession::update(QPointF globalPosition)
{
    CalendarDragGrid *grid = measuring();
    if (!m_pending || !grid || m_disposed)
        return;
    m_lastPosition = globalPosition;
    // A new object on each move, so a commit still waiting on an earlier landing no longer matches
    // m_landing and leaves the ghost alone.
    auto landing = std::make_shared<CalendarLanding>(calendar_grid::landing(
        *m_pending, grid->dragProbe(globalPosition), globalPosition, shiftFor(grid)));
    m_landing = std::move(landing);
    m_landingSerial = m_dragSerial;
    if (m_pending->kind == CalendarDragKind::move || m_pending->kind == CalendarDragKind::barMove)
        trackEdge(globalPosition);
    m_committing = false;
    setActive(true);
    notify();
}

void CalendarDragSession::recompute()
{
    if (m_pending)
        update(m_lastPosition);
}

void CalendarDragSession::trackEdge(QPointF position)
{
    const QRectF &rect = m_pending->gridRect;
    const double x = position.x() - rect.left();
    int direction = 0;
    if (x < calendar_grid::kEdgeZone)
        direction = -1;
    else if (x > rect.width() - calendar_grid::kEdgeZone)
        direction = 1;
    // Moves within the same zone leave the running timer alone; restarting it each time would put
    // off the page turn while the pointer trembles.
    if (direction == m_edgeDirection)
        return;
    stopEdge();
    if (direction == 0)
        return;
    m_edgeDirection = direction;
    scheduleEdge();
}

void CalendarDragSession::stopEdge()
{
    if (m_edgeCall)
        m_edgeCall->cancel();
    m_edgeCall.reset();
    m_edgeDirection = 0;
}

void CalendarDragSession::scheduleEdge()
{
    std::weak_ptr<bool> alive = m_alive;
    m_edgeCall = m_clock.schedule(calendar_grid::kEdgeHoldMs, [this, alive] {
        if (alive.lock())
            edgeTick();
    });
}

void CalendarDragSession::edgeTick()
{
    CalendarDragGrid *grid = measuring();
    if (!m_pending || !grid || m_edgeDirection == 0 || m_disposed)
        return;
    const int direction = m_edgeDirection;
    // Rearmed before the grid turns the page, so a cancelDrag during dragEdge stops the next tick
    // too.
    scheduleEdge();
    grid->dragEdge(direction);
    if (!m_pending)
        return;
    m_pagesTurned += direction;
    recompute();
}

void CalendarDragSession::end()
{
    std::shared_ptr<const CalendarLanding> landing =
        m_landingSerial == m_dragSerial ? m_landing : nullptr;
    const bool hadPending = m_pending.has_value();
    CalendarDragGrid *grid = measuring();
    // Taken out and cleared before signals and the tap callback run, so a handler that calls begin
    // keeps its new pending drag.
    std::function<void()> onTap = std::move(m_onTap);
    m_pending.reset();
    m_onTap = nullptr;
    stopEdge();
    setActive(false);
    if (!hadPending)
        return;
    // A page turn makes this a drag even when the distance stays under the click slop.
    if (landing && (landing->distance >= calendar_grid::kClickSlop || m_pagesTurned != 0)) {
        if (!landing->changed() || !grid) {
            m_landing.reset();
            notify();
            return;
        }
        m_committing = true;
        notify();
        commit(grid, landing);
        return;
    }
    // A landing left from an earlier drag that is still saving stays drawn.
    if (!m_committing)
        m_landing.reset();
    notify();
    if (onTap)
        onTap();
}

// The session may be destroyed or another landing drawn while the save is awaited, so both are
// checked before any state is touched.
QCoro::Task<> CalendarDragSession::commit(CalendarDragGrid *grid,
                                          std::shared_ptr<const CalendarLanding> landing)
{
    QPointer<CalendarDragSession> self(this);
    try {
        co_await grid->dragChangeTimes(*landing);
    } catch (...) {
        // The page words and shows its own failures; the ghost only has to go.
        ignoreFailure("saving a dragged calendar event");
    }
    if (!self || self->m_landing != landing)
        co_return;
    self->m_landing.reset();
    self->m_committing = false;
    self->notify();
}

void CalendarDragSession::cancelDrag()
{
    m_pending.reset();
    m_onTap = nullptr;
    m_committing = false;
    stopEdge();
    setActive(false);
    if (m_landing) {
        m_landing.reset();
        notify();
    }
}

// Unlike cancelDrag, this leaves a landing that is still saving on screen when no drag is pending.
void CalendarDragSession::cancel()
{
    if (m_pending)
        cancelDrag();
}

void CalendarDragSession::dispose()
{
    stopEdge();
    // Has to come before the flag, because setActive does nothing once the session is disposed.
    setActive(false);
    m_disposed = true;
}

// Not a plain query: the first pointer asked about after begin is adopted as the drag's, and
// others are refused from then on.
bool CalendarDragSession::isDragPointer(int pointer)
{
    if (!m_pending)
        return false;
    if (!m_pointer)
        m_pointer = pointer;
    return *m_pointer == pointer;
}

// Ignored while the origin grid is attached; once it has detached, this keeps the drag moving.
void CalendarDragSession::pointerMoved(int pointer, QPointF globalPosition)
{
    if (isDragPointer(pointer) && !m_originGrid)
        update(globalPosition);
}

void CalendarDragSession::pointerUp(int pointer)
{
    if (!m_pending || !isDragPointer(pointer))
        return;
    if (!m_originGrid) {
        end();
        return;
    }
    // The grid's own release normally ends the drag first; this only catches a release the grid
    // never saw.
    const std::uint64_t serial = m_dragSerial;
    // The serial keeps this from ending a newer drag begun before the event loop comes round.
    QTimer::singleShot(0, this, [this, serial] {
        if (m_pending && m_dragSerial == serial)
            end();
    });
}

void CalendarDragSession::pointerCancelled(int pointer)
{
    if (isDragPointer(pointer))
        cancelDrag();
}

void CalendarDragSession::attach(CalendarDragGrid *grid)
{
    if (!m_grids.contains(grid))
        m_grids.append(grid);
}

void CalendarDragSession::detach(CalendarDragGrid *grid)
{
    m_grids.removeAll(grid);
    if (m_originGrid == grid)
        m_originGrid = nullptr;
    if (m_measureGrid == grid)
        m_measureGrid = nullptr;
    // Decided on a later event loop pass, so swapping the last grid for another one does not
    // cancel the drag.
    QTimer::singleShot(0, this, [this] {
        if (!m_disposed && m_grids.isEmpty() && m_pending)
            cancelDrag();
    });
}

void CalendarDragSession::claim(CalendarDragGrid *grid)
{
    if (!m_pending || grid == m_measureGrid ||
        calendar_grid::daysBetween(grid->dragFirstDay(), currentFirstDay()) != 0)
        return;
    m_measureGrid = grid;
    QTimer::singleShot(0, this, [this] {
        if (!m_disposed)
            recompute();
    });
}

void CalendarDragSession::dropGhostIfShown(CalendarDragGrid *grid)
{
    if (!m_committing || !m_landing || !grid->dragShows(*m_landing))
        return;
    // Clearing the landing also makes commit find a mismatch when its save ends, and return
    // without touching state.
    m_landing.reset();
    m_committing = false;
    QTimer::singleShot(0, this, [this] { notify(); });
}

} // namespace orvo
