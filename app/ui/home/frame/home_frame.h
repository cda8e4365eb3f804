#pragma once

#include "models/chat_records.h"
#include "ui/home/frame/bot_workspace_header.h"
#include "ui/home/frame/bot_workspace_tab_bar.h"
#include "ui/home/frame/client_update_banner.h"
#include "ui/home/frame/primary_rail.h"
#include "ui/home/frame/storage_banner.h"
#include "ui/home/workspace_sections.h"

#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QStackedWidget;
class QVBoxLayout;

namespace orvo {

class BotPresenceSnapshot;
class SidebarResizeHandle;
class WorkspaceTopBar;
class WorkspaceTopBarAccessory;

// What the home hands its frame on every rebuild.
struct HomeFrameInputs {
    OrvoSection section = OrvoSection::bots;
    BotWorkspaceTab botTab = BotWorkspaceTab::chat;
    // The rail; its "Open sidebar" callback is the frame's to give (below).
    OrvoPrimaryRailInputs rail;
    std::function<void()> onShowContextSidebar;

    double chosenSidebarWidth = 288;
    std::function<void(double)> onResizeSidebarBy;
    std::function<void()> onPersistSidebarWidth;

    // The bot of the open workspace and whether the selected conversation has several bots.
    std::optional<Bot> workspaceBot;
    bool groupConversation = false;
    std::optional<RemoteComputer> workspaceComputer;
    std::function<void()> onComputer;
    std::function<void()> onInfo;
    std::function<void()> onVoiceCall;
    QString voiceCallLabel;
    std::function<void(BotWorkspaceTab)> onSelectTab;

    std::optional<StorageBannerInputs> storageBanner;
    std::optional<ClientUpdateReadyBannerInputs> updateBanner;

    // The bot of a live voice call and the card that shows it, when the voice feature gives one.
    std::optional<Bot> liveCallBot;
    std::function<QWidget *(const Bot &bot, QWidget *parent)> callCard;
    // The attention launcher for the top bars, when there is one.
    std::function<QWidget *(QWidget *parent)> launcher;
};

// The home workspace's frame: the rail and, when the window is wide enough, the context sidebar
// with its resize handle on the left; the header, the storage and update banners and the page
// stack on the right, with the voice call card floating over the pages. Pages stay in the stack
// (in OrvoSection order) and keep their state while another section is shown.
class HomeFrame : public QWidget {
    Q_OBJECT
public:
    explicit HomeFrame(BotPresenceSnapshot *presence, QWidget *parent = nullptr);

    enum class Header { none, botWorkspace, orvoTopBar };

    // Which header the right column shows.
    static Header headerFor(OrvoSection section, bool hasWorkspaceBot, bool groupConversation);
    // The label of the header's call button: the call owner, the workspace bot and the partner's
    // name as the home knows them.
    static QString voiceCallLabel(const std::optional<QString> &callOwnerId,
                                  const QString &workspaceBotId,
                                  const std::optional<QString> &partnerName);
    // The voice call card's distance from the top of the page area.
    static int callCardTop(OrvoSection section, bool groupConversation);

    void setInputs(HomeFrameInputs inputs);
    const HomeFrameInputs &inputs() const { return m_inputs; }

    // The places where the pages of other features are put in; the frame takes the widget and
    // drops the placeholder (or page) it held before.
    void setChatPage(QWidget *page);
    void setSectionPage(OrvoSection section, QWidget *page);
    void setSidebar(QWidget *sidebar);
    QWidget *sectionPage(OrvoSection section) const;
    // The files, email, calls and texts views of a bot's workspace (the chat has setChatPage).
    void setBotTabPage(BotWorkspaceTab tab, QWidget *page);
    QWidget *botTabPage(BotWorkspaceTab tab) const;
    // Gives a section's page, while another section shows, the size, style and layout it will be
    // shown with, and paints it once off screen in a later turn when that changed anything, so
    // that its first visit only shows it. Nothing to do for the shown section or before the
    // frame's first layout.
    void prepareSectionPage(OrvoSection section);

    double shownSidebarWidth() const { return m_shownSidebarWidth; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void layoutColumns();
    void updateHeader();
    void updateBanners();
    void updateBotsPage();
    void updateCallCard();
    void placeCallCard();
    void replaceTabPage(int index, QWidget *page);

    BotPresenceSnapshot *m_presence;
    HomeFrameInputs m_inputs;
    double m_shownSidebarWidth = -1;

    OrvoPrimaryRail *m_rail = nullptr;
    QWidget *m_sidebarHolder = nullptr;
    QVBoxLayout *m_sidebarLayout = nullptr;
    QWidget *m_sidebar = nullptr;
    bool m_sidebarIsPlaceholder = true; // the frame's own stand-in, not one given to it
    SidebarResizeHandle *m_handle = nullptr;

    QWidget *m_right = nullptr;
    BotWorkspaceHeader *m_botHeader = nullptr;
    WorkspaceTopBar *m_topBar = nullptr;
    StorageBanner *m_storageBanner = nullptr;
    ClientUpdateReadyBanner *m_updateBanner = nullptr;
    QStackedWidget *m_pages = nullptr;
    std::array<WorkspaceTopBarAccessory *, 9> m_accessories{};

    // The bots section: the empty view or the workspace with its tab bar and tab stack.
    QStackedWidget *m_botsPage = nullptr;
    BotWorkspaceTabBar *m_tabBar = nullptr;
    QStackedWidget *m_tabs = nullptr;

    QWidget *m_callCard = nullptr;
    std::optional<QString> m_callCardBotId;
    bool m_topBarHasLauncher = false;
};

} // namespace orvo
