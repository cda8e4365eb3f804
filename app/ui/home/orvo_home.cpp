#include "ui/home/orvo_home.h"

#include "services/store/app_store.h"
#include "services/updates/staged_client_update.h"
#include "services/voice/voice_call_controller.h"
#include "ui/attention/attention_launcher.h"
#include "ui/auth/server_settings_dialog.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/details/chat_details_dialog.h"
#include "ui/dashboard/home_dashboard.h"
#include "ui/design/motion_settings.h"
#include "ui/floating_chat/floating_chat_box.h"
#include "ui/home/frame/home_frame.h"
#include "ui/home/home_chat_panel_inputs.h"
#include "ui/home/home_sidebar_inputs.h"
#include "ui/home/home_state.h"
#include "ui/home/home_tasks.h"
#include "ui/voice/voice_call_floating_card.h"
#include "ui/widgets/bot_presence.h"
#include "ui/widgets/transient_notice.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace orvo {
namespace {

// The home's notices (a failed background step, a folder that is not here) stay a little longer
// than the chat panel's, since they often explain something the user did not just do.
constexpr std::int64_t kHomeNoticeMillis = 4000;
constexpr int kHomeNoticeInset = 32;

// The posted request for the one rebuild of a turn of the event loop.
const QEvent::Type kRebuildEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The server settings dialog of the account menu: new settings go to the store and the gate,
// and the configuration is read again also after Cancel.
QCoro::Task<> showServerSettings(QPointer<OrvoHome> home)
{
    if (!home || !home->state())
        co_return;
    QCoro::Task<> showing = home->state()->accountCallbacks.showControlPlaneSettings(home.data());
    co_await std::move(showing);
}

std::optional<QString> botName(const AppStore *store, const std::optional<QString> &botId)
{
    if (!store || !botId)
        return std::nullopt;
    for (const BotPtr &bot : store->data()->bots) {
        if (bot->id == *botId)
            return bot->name;
    }
    return std::nullopt;
}

// A callback that runs `operation` on the state while it lives.
std::function<void()> bound(OrvoHomeState &state, void (OrvoHomeState::*operation)())
{
    return [self = QPointer<OrvoHomeState>(&state), operation] {
        if (self)
            (self.data()->*operation)();
    };
}

OrvoPrimaryRailInputs railInputs(OrvoHome *home, OrvoHomeState &state)
{
    const QPointer<OrvoHomeState> self(&state);
    OrvoPrimaryRailInputs rail;
    rail.section = state.selection.activeSection;
    rail.onSectionSelected = [self](OrvoSection section) {
        if (self)
            self->changeActiveSection(section);
    };
    rail.userName = state.inputs().username;
    if (state.account.accountProfile)
        rail.displayName = state.account.accountProfile->displayName;
    rail.onShowProfile = bound(state, &OrvoHomeState::showAccountProfile);
    rail.onShowSettings = [self] {
        if (self)
            self->showAccountSettings(AccountSettingsSection::providers);
    };
    rail.onShowUpdate = [self] {
        if (self)
            home_tasks::detach(self->updates.showDialog(), "showing the client update dialog");
    };
    rail.updateAvailable = state.clientUpdate.updateAvailable;
    rail.onServerSettings = [home = QPointer<OrvoHome>(home)] {
        if (home)
            home_tasks::detach(showServerSettings(home), "changing the server settings");
    };
    rail.onSignOut = state.inputs().onSignOut;
    rail.sessionNotice = state.inputs().sessionNotice;
    rail.storage = state.account.storage;
    rail.onShowStorage = bound(state, &OrvoHomeState::showStorageSettings);
    return rail;
}

std::optional<StorageBannerInputs> storageBanner(OrvoHomeState &state)
{
    const std::optional<AccountStorage> &storage = state.account.storage;
    if (!storage || storage->level == StorageLevel::ok ||
        (storage->level == StorageLevel::warning &&
         state.account.dismissedStorageLevel == StorageLevel::warning))
        return std::nullopt;
    return StorageBannerInputs{*storage, bound(state, &OrvoHomeState::showStorageSettings),
                               bound(state, &OrvoHomeState::dismissStorageBanner)};
}

std::optional<ClientUpdateReadyBannerInputs> updateBanner(OrvoHomeState &state)
{
    const std::shared_ptr<StagedClientUpdate> &staged = state.clientUpdate.readyUpdate;
    if (!staged || state.clientUpdate.readyUpdateDeferred)
        return std::nullopt;
    const VoiceCallController &call = *state.controllers.voiceCallController;
    ClientUpdateReadyBannerInputs banner;
    banner.version = staged->version();
    banner.build = staged->build();
    banner.installing = state.clientUpdate.installingUpdate;
    if (call.isStarting() || (call.isConnected() && !call.isEnding()))
        banner.blockedReason = QStringLiteral("Finish your call first; restarting ends it.");
    banner.onRestart = [self = QPointer<OrvoHomeState>(&state)] {
        if (self)
            home_tasks::detach(self->updates.installReadyUpdate(), "installing the client update");
    };
    banner.onLater = bound(state, &OrvoHomeState::deferReadyUpdate);
    return banner;
}

// A new "Needs you" launcher over the home's inbox, for a top bar.
std::function<QWidget *(QWidget *)> homeAttentionLauncher(OrvoHomeState &state)
{
    return [self = QPointer<OrvoHomeState>(&state)](QWidget *parent) -> QWidget * {
        auto *launcher = new AttentionLauncher(parent);
        if (self)
            launcher->setInputs(self->attentionLauncherInputs());
        return launcher;
    };
}

// The launcher the user sees, else any: the notification about new items opens its panel.
void openHomeAttentionPanel(HomeFrame *frame)
{
    AttentionLauncher *chosen = nullptr;
    for (AttentionLauncher *launcher : frame->findChildren<AttentionLauncher *>()) {
        if (!chosen || (launcher->isVisible() && !chosen->isVisible()))
            chosen = launcher;
    }
    if (chosen)
        home_tasks::detach(chosen->open(), "opening the attention panel");
}

// The chat details of what the chat panel shows, over the window.
QCoro::Task<> showChatPanelDetails(QPointer<ChatPanel> chat)
{
    if (!chat)
        co_return;
    QCoro::Task<> showing = showChatDetails(chat, chatDetailsInputs(chat->inputs()));
    co_await std::move(showing);
}

HomeFrameInputs frameInputs(OrvoHome *home, OrvoHomeState &state)
{
    const QPointer<OrvoHomeState> self(&state);
    const AppStore *store = state.inputs().store.get();
    HomeFrameInputs frame;
    frame.section = state.selection.activeSection;
    frame.botTab = state.selection.botTab;
    frame.rail = railInputs(home, state);
    frame.chosenSidebarWidth = state.selection.sidebarWidth;
    frame.onResizeSidebarBy = [self](double delta) {
        if (self)
            self->resizeSidebarBy(delta);
    };
    frame.onPersistSidebarWidth = bound(state, &OrvoHomeState::persistSidebarWidth);
    frame.onShowContextSidebar = home->sidebarBinding()->sheetOpener();

    frame.groupConversation = state.groupConversationSelected();
    if (const BotPtr bot = state.workspaceBot()) {
        frame.workspaceBot = *bot;
        if (state.computers.computers.contains(bot->id))
            frame.workspaceComputer = state.computers.computers.value(bot->id);
        const std::optional<QString> owner = state.voiceCallOwnerId();
        const BotPtr &callBot = state.voiceCall.voiceCallBot;
        const std::optional<QString> partner =
            callBot ? std::optional(callBot->name) : botName(store, owner);
        frame.voiceCallLabel = HomeFrame::voiceCallLabel(owner, bot->id, partner);
    }
    // The header's computer button does what the chat panel's does for the workspace bot; its
    // call button starts a call, or opens the call that already has an owner; its information
    // button opens the chat's details.
    frame.onComputer = [self] {
        if (!self)
            return;
        if (const BotPtr bot = self->workspaceBot())
            home_tasks::detach(self->computers.runComputerButton(bot->id),
                               "running the header's computer button");
    };
    frame.onInfo = [chat = QPointer<ChatPanel>(home->chatPanel())] {
        home_tasks::detach(showChatPanelDetails(chat), "showing the chat details");
    };
    frame.onVoiceCall = [self, owned = state.voiceCallOwnerId().has_value()] {
        if (self)
            self->voice.headerCallPressed(owned);
    };
    frame.onSelectTab = [self](BotWorkspaceTab tab) {
        if (self)
            self->changeBotTab(tab);
    };
    frame.storageBanner = storageBanner(state);
    frame.updateBanner = updateBanner(state);
    const BotPtr &callBot = state.voiceCall.voiceCallBot;
    if (callBot && state.controllers.voiceCallController->activeBotId() == callBot->id)
        frame.liveCallBot = *callBot;
    frame.callCard = [controller = QPointer<VoiceCallController>(
                          state.controllers.voiceCallController.get()),
                      clock = &state.clock()](const Bot &bot, QWidget *parent) -> QWidget * {
        return new VoiceCallFloatingCard(bot, controller, parent, clock);
    };
    frame.launcher = homeAttentionLauncher(state);
    return frame;
}

// The account's reduced-motion choice reaches every animation as its store opens.
void applyMotionPreference(const OrvoHomeState &state)
{
    if (const std::shared_ptr<AppStore> &store = state.inputs().store)
        design::MotionSettings::instance().setReducedMotion(store->reducedMotionPreference());
}

} // namespace

OrvoHome::OrvoHome(OrvoHomeInputs inputs, OrvoHomeEnvironment environment, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("orvo-home"));
    setProperty("homeKey", inputs.key);
    // Files opened from the home's chats and file pages carry the bot's floating box.
    installFloatingChatLayer();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    AppLifecycle *lifecycle = environment.lifecycle;
    m_state = new OrvoHomeState(std::move(inputs), std::move(environment), this);
    m_frame = new HomeFrame(m_state->controllers.presenceSnapshot, this);
    layout->addWidget(m_frame);
    m_chat = new ChatPanel;
    m_frame->setChatPage(m_chat);
    m_chat->setDetailsOpener(
        [chat = QPointer<ChatPanel>(m_chat)] { return showChatPanelDetails(chat); });
    m_sidebarBinding = new HomeSidebarBinding(m_state, m_frame, this);
    m_dashboard = new HomeDashboard(&m_state->clock(), lifecycle);
    m_frame->setSectionPage(OrvoSection::home, m_dashboard);
    connect(m_state, &OrvoHomeState::inboxOpenRequested, this,
            [this] { openHomeAttentionPanel(m_frame); });
    applyMotionPreference(*m_state);
    connect(m_state, &OrvoHomeState::changed, this, &OrvoHome::scheduleRebuild);
    connect(m_state, &OrvoHomeState::recoveredSendConfirmed, m_chat,
            &ChatPanel::clearRecoveredDraft);
    connect(m_state, &OrvoHomeState::transientNoticeShown, this, [this](const QString &text) {
        showTransientNotice(this, text, kHomeNoticeMillis, kHomeNoticeInset, &m_state->clock());
    });
    m_state->start();
    rebuild();
}

OrvoHome::OrvoHome(OrvoHomeInputs inputs, QWidget *parent)
    : OrvoHome(std::move(inputs), OrvoHomeEnvironment::standard(), parent)
{}

OrvoHome::~OrvoHome()
{
    // Before the children go, so that nothing the state ends reaches a half-destroyed view.
    disconnect(m_state, nullptr, this, nullptr);
    m_state->dispose();
}

void OrvoHome::setInputs(OrvoHomeInputs inputs)
{
    m_state->updateInputs(std::move(inputs));
    applyMotionPreference(*m_state);
}

void OrvoHome::scheduleRebuild()
{
    if (!m_state->isMounted())
        return;
    m_viewStale = true;
    if (m_rebuildPosted)
        return;
    m_rebuildPosted = true;
    // At the normal priority: after the layout requests already posted, since the chat area's
    // width decides the activity card, and ahead of the paints, which are posted at low priority.
    QCoreApplication::postEvent(this, new QEvent(kRebuildEvent));
}

bool OrvoHome::event(QEvent *event)
{
    if (event->type() != kRebuildEvent)
        return QWidget::event(event);
    m_rebuildPosted = false;
    // A disposed state has nothing more to show; a view already rebuilt since has nothing to do.
    if (m_viewStale && m_state->isMounted())
        rebuild();
    return true;
}

void OrvoHome::rebuild()
{
    m_viewStale = false;
    updatePresences();
    m_state->scheduleFloatingChatSync();
    m_frame->setInputs(frameInputs(this, *m_state));
    m_sidebarBinding->rebuild();
    // The chat area is as wide as the page the frame gives it; before the first layout the
    // home's own width stands in for it.
    const int chatWidth = m_chat->width() > 0 && m_chat->isVisible() ? m_chat->width() : width();
    ChatPanelInputs chat = buildChatPanelInputs(*m_state, chatWidth);
    // The agent-run notice's server settings are the account menu's dialog.
    chat.onOpenServerSettings = [home = QPointer<OrvoHome>(this)] {
        if (home)
            home_tasks::detach(showServerSettings(home), "changing the server settings");
    };
    m_chat->setInputs(std::move(chat));
    m_dashboard->setInputs(m_state->dashboardInputs());
    emit rebuilt();
}

void OrvoHome::updatePresences()
{
    const QMap<QString, BotPresence> presences = m_state->botPresences();
    m_state->presence.scheduleIdleTransition();
    const BotPresenceSnapshot &snapshot = *m_state->controllers.presenceSnapshot;
    // The latest replies come from a walk of the conversations: with the store's data as it was
    // at the last update, they are what the snapshot holds (or is about to take), so when the
    // rest is what it shows too there is nothing to schedule.
    const std::shared_ptr<AppStore> &store = m_state->inputs().store;
    const std::shared_ptr<const OrvoData> data = store ? store->data() : nullptr;
    if (data && m_presenceData.lock() == data && presences == snapshot.presences() &&
        m_state->session.appResumed == snapshot.appInForeground() &&
        m_state->selection.selectedBotId == snapshot.selectedBotId())
        return;
    m_presenceData = data;
    m_state->schedulePresenceSnapshotUpdate(presences);
}

void OrvoHome::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Whether the activity card fits beside the timeline depends on the chat area's width. One
    // rebuild serves every resize of a drag.
    scheduleRebuild();
}

QWidget *buildOrvoHome(const OrvoHomeInputs &inputs, QWidget *parent)
{
    return new OrvoHome(inputs, parent);
}

} // namespace orvo
