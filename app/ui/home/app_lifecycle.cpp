/*
 * Translates Qt's application state into the app's own and signals real changes. One shared
 * instance follows the running application; others can be constructed with a chosen state and
 * driven through setState.
 */
#include "ui/home/app_lifecycle.h"

#include <QGuiApplication>

namespace orvo {

namespace {

AppLifecycleState fromQt(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::paused;
    }
    // Reached only by a value outside the four cases.
    return AppLifecycleState::inactive;
}

} // namespace

AppLifecycle::AppLifecycle(AppLifecycleState state, QObject *parent)
    : QObject(parent), m_state(state)
{}

AppLifecycle &AppLifecycle::application()
{
    // Created on the first call, which needs an existing QGuiApplication: its state is read and it
    // becomes the parent.
    static AppLifecycle *instance = [] {
        auto *lifecycle = new AppLifecycle(fromQt(QGuiApplication::applicationState()), qApp);
        QObject::connect(
            qApp, &QGuiApplication::applicationStateChanged, lifecycle,
            [lifecycle](Qt::ApplicationState state) { lifecycle->setState(fromQt(state)); });
        return lifecycle;
    }();
    return *instance;
}

void AppLifecycle::setState(AppLifecycleState state)
{
    if (state == m_state)
        return;
    // Stored before the signal, so a handler that asks for the state sees the new one.
    m_state = state;
    emit stateChanged(state);
}

} // namespace orvo
