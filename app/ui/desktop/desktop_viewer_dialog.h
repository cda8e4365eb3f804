#pragma once

#include "core/completion.h"
#include "ui/desktop/desktop_viewer_state.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QFrame>
#include <QPointer>

#include <functional>
#include <memory>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

namespace orvo {

class DesktopScreenView;
class ScreenDiagnosticsOverlay;
class ScreenPill;
class TeachingToolbar;
namespace design {
class ProgressIndicator;
}

// How the dialog draws what the transport gives it: the view of a texture renderer, and the
// floating chat over the screen. Both have the app's defaults.
struct DesktopViewerViews {
    std::function<QWidget *(qint64 textureId, QWidget *parent)> textureView;
    // The box fills `surface`; the keys typed into it never reach the desktop.
    std::function<QWidget *(std::shared_ptr<FloatingChatBinding> binding,
                            std::function<void()> returnFocus, QWidget *surface)>
        floatingChat;
};

// The bot's floating chat box over the desktop (surface computer, context computer).
QWidget *floatingChatOverDesktop(std::shared_ptr<FloatingChatBinding> binding,
                                 std::function<void()> returnFocus, QWidget *surface);

// The live desktop of one bot: a modal dialog with the header and its control button, the
// teaching toolbar, the screen with its notices, and the footer. Escape and the window's close
// do not dismiss it at once: they run the close action, which gives control back first.
class DesktopViewerDialog : public QDialog {
    Q_OBJECT
public:
    DesktopViewerDialog(DesktopViewerInputs inputs, DesktopViewerDialogState::Seams seams,
                        DesktopViewerViews views, QWidget *parent = nullptr);
    ~DesktopViewerDialog() override;

    DesktopViewerDialogState &state() { return *m_state; }
    QCoro::Task<bool> closed() const { return m_closed.wait(); }
    DesktopScreenView *screen() const { return m_screen; }
    QWidget *floatingChat() const { return m_floatingChat; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void done(int result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void installFloatingChat();
    void rebuild();
    void rebuildHeader();
    void rebuildScreen();
    void rebuildFooter();
    void placeOverlays();
    void syncPicture();
    void returnFocusFromFloatingChat();
    bool floatingChatHasFocus() const;
    void fitToWindow();

    std::unique_ptr<DesktopViewerDialogState> m_state;
    DesktopViewerViews m_views;
    std::shared_ptr<FloatingChatBinding> m_floatingChatBinding;
    Completion<bool> m_closed;
    bool m_leaving = false;
    bool m_wantedFocus = false;

    QLabel *m_subtitle = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_control = nullptr;
    QToolButton *m_diagnosticsToggle = nullptr;
    QToolButton *m_close = nullptr;
    TeachingToolbar *m_toolbar = nullptr;
    QWidget *m_screenArea = nullptr;
    QWidget *m_message = nullptr;
    QLabel *m_messageIcon = nullptr;
    QLabel *m_messageText = nullptr;
    QPushButton *m_retry = nullptr;
    DesktopScreenView *m_screen = nullptr;
    QPointer<QWidget> m_picture;
    std::shared_ptr<DesktopViewerSession> m_pictureSession;
    ScreenDiagnosticsOverlay *m_diagnostics = nullptr;
    design::ProgressIndicator *m_spinner = nullptr;
    QFrame *m_controlIndicator = nullptr;
    ScreenPill *m_takeOverPill = nullptr;
    ScreenPill *m_statusPill = nullptr;
    QFrame *m_teachingIndicator = nullptr;
    QLabel *m_teachingIndicatorIcon = nullptr;
    QLabel *m_teachingIndicatorText = nullptr;
    QPointer<QWidget> m_floatingChat;
    QTimer *m_floatingChatLater = nullptr;
    QLabel *m_footerIcon = nullptr;
    QLabel *m_footerText = nullptr;
    QLabel *m_controlMessage = nullptr;
    QLabel *m_teachingMessage = nullptr;
    QPushButton *m_done = nullptr;
};

// The desktop's focus node and pointer region: keys go to the remote computer while control is
// active, pointer events are routed to the state.
class DesktopScreenView : public QWidget {
    Q_OBJECT
public:
    DesktopScreenView(DesktopViewerDialogState &state, QWidget *parent);

    // Whether the view may take the keyboard focus (control active or optimistic).
    void setFocusable(bool focusable);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent *event) override;

signals:
    void resized();

private:
    bool key(QKeyEvent *event);

    DesktopViewerDialogState &m_state;
};

// A rounded, nearly opaque dark pill with an icon and a label; fades in over 160 ms when shown
// (at once with reduced motion).
class ScreenPill : public QFrame {
    Q_OBJECT
public:
    ScreenPill(const QString &key, QWidget *parent);
    void show(const QString &icon, const QString &label);
    void hide();
    QString label() const;

private:
    QLabel *m_icon;
    QLabel *m_label;
};

// The teaching toolbar: a status line with its icon, then the buttons of the model.
class TeachingToolbar : public QFrame {
    Q_OBJECT
public:
    explicit TeachingToolbar(QWidget *parent);
    void update(DesktopViewerDialogState &state);

private:
    QLabel *m_icon;
    QLabel *m_status;
    QHBoxLayout *m_buttons;
};

// The screen transport of the app's live desktops, set once at start: the WebRTC stack in the
// app. Without it a dialog shows that it could not connect.
struct DesktopScreenStack {
    std::function<DesktopViewerConnect(const ControlPlaneSettings &settings,
                                       const QString &accessToken)>
        connectFor;
    std::function<QWidget *(qint64 textureId, QWidget *parent)> textureView;
};
DesktopScreenStack &desktopScreenStack();

// The home's live desktop over `parent`'s window, through the registered stack; completes when
// the dialog has closed.
QCoro::Task<> showLiveDesktop(QWidget *parent, DesktopViewerInputs inputs);

// Shows the dialog over `parent`'s window and completes when it has closed.
QCoro::Task<> showDesktopViewer(QWidget *parent, DesktopViewerInputs inputs,
                                DesktopViewerDialogState::Seams seams, DesktopViewerViews views);

} // namespace orvo
