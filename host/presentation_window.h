#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace orvo::host {

// A window's full-screen transitions as the presentation bridge sees them.
enum class FullScreenTransition { willEnter, didEnter, willExit, didExit };

// The window that the presentation bridge puts into full screen. Transitions are reported to the
// observer on later turns of the event loop, in the order they happened, "will" before "did".
class PresentationWindow {
public:
    using Observer = std::function<void(FullScreenTransition)>;

    virtual ~PresentationWindow() = default;
    virtual bool exists() const = 0;
    virtual bool isFullScreen() const = 0;
    // Starts the transition into full screen, or out of it when the window is in full screen.
    virtual void toggle() = 0;
    virtual void setObserver(Observer observer) = 0;
};

// A top-level widget (the presenter's own window, else the main window), held weakly. It is looked
// up anew whenever the window it had is neither in full screen nor in a transition of ours. Qt
// reports only finished state changes, so a toggle of ours raises "will" at once and "did" when
// the state change arrives; a change that someone else made (the user, the window manager) raises
// both when it arrives. A window destroyed while in full screen or in a transition has left full
// screen: its remaining transitions are reported, and while they are the window does not exist.
class WidgetPresentationWindow : public QObject, public PresentationWindow {
public:
    explicit WidgetPresentationWindow(std::function<QWidget *()> target, QObject *parent = nullptr);

    bool exists() const override { return target() != nullptr; }
    bool isFullScreen() const override;
    void toggle() override;
    void setObserver(Observer observer) override { m_observer = std::move(observer); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *target() const;
    void bind(QWidget *widget);
    void windowDestroyed(QObject *widget);
    void report(FullScreenTransition transition);

    std::function<QWidget *()> m_lookUp;
    QPointer<QWidget> m_window;
    // The bound window's identity and full-screen state, still known while it is destroyed.
    QObject *m_windowIdentity = nullptr;
    bool m_windowFullScreen = false;
    // The full-screen state our own toggle is heading for, until its state change arrives.
    std::optional<bool> m_heading;
    // The bound window went away; its last transitions are still being reported.
    bool m_lost = false;
    Observer m_observer;
};

} // namespace orvo::host
