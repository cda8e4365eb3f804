/*
 * Keeps one vertical offset between 0 and the largest offset the view reported, and says which
 * side moved it: jumped() when the view must follow, scrolled() when it already has. Only the
 * first view to attach takes its place from initialOffset(). Changes made on attaching or during
 * layout emit nothing.
 */
#include "ui/widgets/calendar/calendar_scroll_controller.h"

#include <algorithm>

namespace orvo {

double CalendarScrollController::clamped(double offset) const
{
    // std::clamp needs its upper bound at or above the lower one, so a maximum of -20 counts as 0.
    return std::clamp(offset, 0.0, std::max(m_max, 0.0));
}

void CalendarScrollController::jumpTo(double offset)
{
    // With no view attached there is no current maximum to clamp against; attachView() clamps
    // later.
    const double next = hasPosition() ? clamped(offset) : offset;
    if (next == m_offset)
        return;
    m_offset = next;
    emit jumped();
}

void CalendarScrollController::attachView(double maxOffset)
{
    m_max = maxOffset;
    // Asked before counting this view, so the initial offset never reads the empty position.
    if (m_views == 0)
        m_offset = clamped(initialOffset());
    ++m_views;
}

void CalendarScrollController::detachView()
{
    m_views = std::max(m_views - 1, 0);
}

void CalendarScrollController::setMaxOffset(double maxOffset)
{
    m_max = maxOffset;
    m_offset = clamped(m_offset);
}

void CalendarScrollController::userScrolled(double offset)
{
    const double next = clamped(offset);
    if (next == m_offset)
        return;
    m_offset = next;
    emit scrolled();
}

void CalendarScrollController::setOffsetQuietly(double offset)
{
    m_offset = clamped(offset);
}

} // namespace orvo
