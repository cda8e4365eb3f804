#pragma once

#include <QObject>

namespace orvo {

// The application's lifecycle as the home sees it: only `resumed` counts as in the foreground.
enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

// Where the home learns about the lifecycle. application() follows the QGuiApplication's state;
// tests make their own and move it with setState().
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    explicit AppLifecycle(AppLifecycleState state = AppLifecycleState::resumed,
                          QObject *parent = nullptr);
    Q_DISABLE_COPY(AppLifecycle)

    static AppLifecycle &application();

    AppLifecycleState state() const { return m_state; }
    // Notifies when the state differs.
    void setState(AppLifecycleState state);

signals:
    void stateChanged(orvo::AppLifecycleState state);

private:
    AppLifecycleState m_state;
};

} // namespace orvo
