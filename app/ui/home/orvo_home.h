#pragma once

#include "ui/session_handover.h"

#include <QWidget>

#include <memory>

namespace orvo {

class ChatPanel;
struct OrvoData;
class HomeDashboard;
class HomeFrame;
class HomeSidebarBinding;
class OrvoHomeState;
struct OrvoHomeEnvironment;

// The home workspace of one signed-in session. It owns the home state, which runs from the
// home's creation to its destruction, and the workspace frame, which it hands the state's values
// after every change; the gate keys it by account and server and hands over new session values
// with setInputs().
//
// A change of the state marks the view out of date; one rebuild, posted ahead of the next paint,
// serves every change of that turn of the event loop, so a send's several changes cost one.
class OrvoHome : public QWidget, public OrvoHomeReceiver {
    Q_OBJECT
public:
    OrvoHome(OrvoHomeInputs inputs, OrvoHomeEnvironment environment, QWidget *parent = nullptr);
    // With the standard environment.
    explicit OrvoHome(OrvoHomeInputs inputs, QWidget *parent = nullptr);
    ~OrvoHome() override;
    Q_DISABLE_COPY(OrvoHome)

    void setInputs(OrvoHomeInputs inputs) override;
    OrvoHomeState *state() const { return m_state; }
    HomeFrame *frame() const { return m_frame; }

    ChatPanel *chatPanel() const { return m_chat; }
    HomeSidebarBinding *sidebarBinding() const { return m_sidebarBinding; }
    HomeDashboard *dashboard() const { return m_dashboard; }

signals:
    // After each rebuild: the view now shows the state as it is.
    void rebuilt();

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void scheduleRebuild();
    void rebuild();
    void updatePresences();

    OrvoHomeState *m_state = nullptr;
    HomeFrame *m_frame = nullptr;
    ChatPanel *m_chat = nullptr;
    HomeSidebarBinding *m_sidebarBinding = nullptr;
    HomeDashboard *m_dashboard = nullptr;
    bool m_rebuildPosted = false;
    bool m_viewStale = false;
    // The store's data at the last presence update.
    std::weak_ptr<const OrvoData> m_presenceData;
};

// The home builder the root view gives the sign-in gate.
QWidget *buildOrvoHome(const OrvoHomeInputs &inputs, QWidget *parent);

} // namespace orvo
