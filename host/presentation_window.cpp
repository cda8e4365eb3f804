/*
 * Switches a top-level widget in and out of full screen and turns Qt's state events into queued
 * "will" and "did" reports. Uses of the window go through target(), which keeps the bound one
 * while it is busy and otherwise looks it up and binds it with an event filter. m_heading ties a
 * toggle to the event that completes it, so that "will" is not reported twice.
 */
#include "presentation_window.h"

#include <QEvent>
#include <QWindow>
#include <QWindowStateChangeEvent>

namespace orvo::host {

WidgetPresentationWindow::WidgetPresentationWindow(std::function<QWidget *()> target,
                                                   QObject *parent)
    : QObject(parent), m_lookUp(std::move(target))
{
    // Binds at once, so that the event filter also sees a change made before the first toggle.
    this->target();
}

QWidget *WidgetPresentationWindow::target() const
{
    if (m_lost)
        return nullptr;
    if (m_window && (m_heading || m_windowFullScreen))
        return m_window;
    QWidget *widget = m_lookUp ? m_lookUp() : nullptr;
    if (widget)
        const_cast<WidgetPresentationWindow *>(this)->bind(widget->window());
    return widget ? widget->window() : nullptr;
}

void WidgetPresentationWindow::bind(QWidget *widget)
{
    if (widget == m_window)
        return;
    if (m_window) {
        m_window->removeEventFilter(this);
        disconnect(m_window, nullptr, this, nullptr);
    }
    m_window = widget;
    // destroyed() arrives when the QPointer is already null, so windowDestroyed compares this
    // plain pointer, which is never dereferenced.
    m_windowIdentity = widget;
    m_windowFullScreen = widget->isFullScreen();
    m_heading.reset();
    widget->installEventFilter(this);
    connect(widget, &QObject::destroyed, this, &WidgetPresentationWindow::windowDestroyed);
}

bool WidgetPresentationWindow::isFullScreen() const
{
    const QWidget *widget = target();
    return widget && widget->isFullScreen();
}

void WidgetPresentationWindow::toggle()
{
    QWidget *widget = target();
    if (!widget)
        return;
    const bool entering = !widget->isFullScreen();
    // Set and reported before the window changes: the state event may arrive inside
    // showFullScreen() or showNormal(), and "did" must queue behind "will".
    m_heading = entering;
    report(entering ? FullScreenTransition::willEnter : FullScreenTransition::willExit);
    if (!entering) {
        widget->showNormal();
        return;
    }
    // Full screen on the output the window is on: a Wayland compositor is told which one.
    if (QWindow *handle = widget->windowHandle())
        handle->setScreen(widget->screen());
    widget->showFullScreen();
}

bool WidgetPresentationWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::WindowStateChange || watched != m_window)
        return false;
    const auto *change = static_cast<QWindowStateChangeEvent *>(event);
    const bool was = change->oldState().testFlag(Qt::WindowFullScreen);
    const bool now = m_window->windowState().testFlag(Qt::WindowFullScreen);
    if (was == now)
        return false;
    m_windowFullScreen = now;
    // An empty m_heading is unequal to both true and false, so a change that no toggle began gets
    // its "will" here.
    if (m_heading != now)
        report(now ? FullScreenTransition::willEnter : FullScreenTransition::willExit);
    m_heading.reset();
    report(now ? FullScreenTransition::didEnter : FullScreenTransition::didExit);
    return false;
}

void WidgetPresentationWindow::windowDestroyed(QObject *widget)
{
    if (widget != m_windowIdentity)
        return;
    m_windowIdentity = nullptr;
    if (!m_heading && !m_windowFullScreen)
        return;
    m_lost = true;
    // Completes the sequence from where it stood. Destroyed while entering: didEnter, willExit,
    // didExit. Settled in full screen (m_heading empty): willExit, didExit. Destroyed while
    // leaving: didExit alone, as toggle() has reported willExit.
    if (m_heading == true)
        report(FullScreenTransition::didEnter);
    if (m_heading != false)
        report(FullScreenTransition::willExit);
    report(FullScreenTransition::didExit);
    m_heading.reset();
    m_windowFullScreen = false;
    // After the reports above: the next use looks the window up again.
    QMetaObject::invokeMethod(
        this, [this] { m_lost = false; }, Qt::QueuedConnection);
}

void WidgetPresentationWindow::report(FullScreenTransition transition)
{
    // Like the window notifications the bridge was made for: handled on a later turn, in order.
    QMetaObject::invokeMethod(
        this,
        [this, transition] {
            if (m_observer)
                m_observer(transition);
        },
        Qt::QueuedConnection);
}

} // namespace orvo::host
