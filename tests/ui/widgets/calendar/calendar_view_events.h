#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

#include "core/clock.h"

#include <algorithm>

// Pointer events and time for the month, year and sidebar tests.
namespace orvo::test {

inline void sendCalendarMouse(QWidget *widget, QEvent::Type type, QPointF local,
                              Qt::MouseButtons buttons, Qt::MouseButton button = Qt::LeftButton)
{
    const QPointF global = widget->mapToGlobal(local);
    QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A press on `widget` at `from`, moves to the global point `to` (through its middle), a release.
inline void dragCalendarWidget(QWidget *widget, QPointF from, QPointF globalTo,
                               bool releaseIt = true)
{
    sendCalendarMouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton);
    const QPointF to = widget->mapFromGlobal(globalTo);
    sendCalendarMouse(widget, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton, Qt::NoButton);
    sendCalendarMouse(widget, QEvent::MouseMove, to, Qt::LeftButton, Qt::NoButton);
    if (releaseIt)
        sendCalendarMouse(widget, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// Advances the clock in small steps, letting the event loop deliver after each.
inline void advanceCalendarClock(ManualClock &clock, int ms)
{
    for (int elapsed = 0; elapsed < ms; elapsed += 5) {
        clock.advance(std::min(5, ms - elapsed));
        QCoreApplication::processEvents();
    }
}

} // namespace orvo::test
