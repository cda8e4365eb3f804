#pragma once

#include "models/control_plane_settings.h"
#include "ui/home/home_section_pages.h"
#include "ui/home/sidebar/context_sidebar.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>

namespace orvo {

class AccountActivityHistoryDialog;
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
    // While another section shows, the calendar's page is made ready to show after the frame of
    // each build and of each change of the calendar controller (it rebuilds itself on those).
    void prepareCalendarSoon();
    void prepareCalendarAhead();

    // What the section pages are made of: with all of it unchanged, a build leaves them be.
    struct PagesKey {
        HomeSession::AccountEpoch accountEpoch;
        const void *store = nullptr;
        const void *registry = nullptr;
        QString username;
        QString accessToken;
        ControlPlaneSettings settings;
        OrvoSection section = OrvoSection::home;
        BotWorkspaceTab botTab = BotWorkspaceTab::chat;
        FilesLocation filesLocation = FilesLocation::allFiles;
        std::optional<QString> selectedFileBotId;
        QString filesOpenPath;
        std::int64_t filesOpenCount = 0;
        std::optional<QString> workspaceBotId;
        bool group = false;
        const void *selectedActivity = nullptr; // the Activity section's page shows it
        std::optional<QString> callCardBotId;   // the Calls tab makes room for the call card
        AccountSettingsSection settingsSection = AccountSettingsSection::providers;
        AccountProfileSection profileSection = AccountProfileSection::profile;
        // The pages offer and name the bots: a bot or a running computer that arrives after a
        // page was built reaches it.
        QList<BotPtr> bots;
        QList<BotPtr> computerBots;
        QList<BotPtr> runningBots;

        bool operator==(const PagesKey &other) const = default;
    };
    static PagesKey pagesKey(const OrvoHomeState &state);

    QPointer<OrvoHomeState> m_state;
    QPointer<HomeFrame> m_frame;
    ContextSidebar *m_sidebar;
    HomeWorkspaceOperations m_operations;
    HomeSectionPagePlacer m_placer;
    HomeSectionPages m_pages;
    std::optional<PagesKey> m_pagesKey;
    // The activity history view of the current account, kept across builds.
    QPointer<AccountActivityHistoryDialog> m_activityHistory;
    HomeSession::AccountEpoch m_activityEpoch;
    bool m_calendarPreparePosted = false;
    QPointer<AccountCalendarController> m_preparedController;
};

} // namespace orvo
