#pragma once

#include "ui/home/home_section_pages.h"
#include "ui/home/sidebar/context_sidebar.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace orvo {

class HomeFrame;
class OrvoHomeState;

// The context sidebar of the active section as the home binds it, at `width`. With `close` (the
// sheet's), each choice closes the sheet after the home has it; "Open bots" never does.
ContextSidebarInputs buildContextSidebarInputs(OrvoHomeState &state, double width,
                                               const HomeWorkspaceOperations &operations,
                                               std::function<void()> close = {});

// Keeps the frame's context sidebar and section pages current with the home state, and opens the
// sidebar in a sheet when the window is too narrow for it.
//   binding = new HomeSidebarBinding(state, frame, home);
//   frameInputs.onShowContextSidebar = binding->sheetOpener();
//   frame->setInputs(frameInputs);
//   binding->rebuild();
class HomeSidebarBinding : public QObject {
    Q_OBJECT
public:
    HomeSidebarBinding(OrvoHomeState *state, HomeFrame *frame, QObject *parent = nullptr);

    void setOperations(HomeWorkspaceOperations operations);
    const HomeWorkspaceOperations &operations() const { return m_operations; }

    // After the frame took its inputs: the sidebar at the frame's shown width, and the pages.
    void rebuild();
    std::function<void()> sheetOpener();
    // `_showContextSidebar`: completes when the sheet is closed.
    QCoro::Task<> showContextSidebar();

    ContextSidebar *sidebar() const { return m_sidebar; }
    const HomeSectionPages &pages() const { return m_pages; }

private:
    QPointer<OrvoHomeState> m_state;
    QPointer<HomeFrame> m_frame;
    ContextSidebar *m_sidebar;
    HomeWorkspaceOperations m_operations;
    HomeSectionPagePlacer m_placer;
    HomeSectionPages m_pages;
    // The activity history view of the current account, kept across builds.
    QPointer<QWidget> m_activityHistory;
    HomeSession::AccountEpoch m_activityEpoch;
};

} // namespace orvo
