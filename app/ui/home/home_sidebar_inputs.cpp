/*
 * Turns the home's state into the inputs of the context sidebar, and keeps the frame's sidebar and
 * section pages in step with that state. Each rebuild hands the sidebar fresh inputs, but makes
 * the pages again only when a key of the values they depend on has changed. The same input builder
 * serves a sheet, where an added close function follows a choice. While another section is
 * showing, the calendar page is prepared in a posted step. Callbacks reach the home and the
 * binding through weak pointers, because widgets may hold them for longer than either lives.
 */
#include "ui/home/home_sidebar_inputs.h"

#include "core/clock.h"
#include "services/calendar/account_calendar_controller.h"
#include "services/store/app_store.h"
#include "services/voice/voice_call_controller.h"
#include "ui/activity/account_activity_history.h"
#include "ui/home/frame/calm_views.h"
#include "ui/home/frame/home_frame.h"
#include "ui/home/home_state.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/account_calendar_page.h"
#include "ui/widgets/calendar/calendar_event_panel.h"

#include <QTimer>

namespace orvo {
namespace {

// `callback` and then `close` (when given); null when there is no callback.
template <typename... A>
std::function<void(A...)> sidebarThenClose(std::function<void(A...)> callback,
                                           std::function<void()> close)
{
    // An empty callback stays empty. A wrapper around it would look callable and throw when
    // called.
    if (!callback)
        return {};
    return [callback = std::move(callback), close = std::move(close)](A... args) {
        // The callback rebuilds the sidebar, which replaces (and so destroys) this very function
        // while it runs: work on copies that outlive it.
        const std::function<void(A...)> run = callback;
        const std::function<void()> closeAfter = close;
        run(args...);
        if (closeAfter)
            closeAfter();
    };
}

// The sidebar form of the account activity history: its selection is the home's, shown beside
// it by the Activity section's page; a choice made in a sheet closes the sheet.
AccountActivityHistoryInputs sidebarActivityInputs(OrvoHomeState &state, double width,
                                                   std::function<void()> close)
{
    const QPointer<OrvoHomeState> home(&state);
    const AccountActivityCallbacks callbacks = state.accountCallbacks.activityCallbacks();
    AccountActivityHistoryInputs inputs;
    inputs.bots = availableComputerBots(state);
    inputs.loadActivityPage = callbacks.loadPage;
    inputs.loadRun = callbacks.loadRun;
    // Captured anew with each set of inputs, so the history checks against the session in which it
    // was last filled.
    inputs.isSessionCurrent = state.captureSessionGuard();
    inputs.downloadAttachment = callbacks.openAttachment;
    inputs.embedded = true;
    inputs.listOnly = true;
    inputs.active = state.selection.activeSection == OrvoSection::activity;
    inputs.selectedActivity = state.pages.selectedActivity;
    // Takes over close, which is not used again here. In the frame's own sidebar close is empty
    // and the choice alone runs.
    inputs.onActivitySelected = sidebarThenClose(callbacks.selectActivity, std::move(close));
    // Not wrapped with close: changing the filter leaves an open sheet as it is.
    inputs.onBotFilterChanged = [home](std::optional<QString> botId) {
        if (home)
            home->accountCallbacks.accountActivityFilterChanged(botId);
    };
    inputs.sidebarWidth = width;
    return inputs;
}

} // namespace

// Reads the state once and returns a snapshot, so a later change shows only after another call.
// The activity history is not set here; both callers add their own, because the frame and the
// sheet each need a separate widget.
ContextSidebarInputs buildContextSidebarInputs(OrvoHomeState &state, double width,
                                               const HomeWorkspaceOperations &operations,
                                               std::function<void()> close)
{
    const QPointer<OrvoHomeState> home(&state);
    ContextSidebarInputs inputs;
    inputs.section = state.selection.activeSection;
    inputs.width = width;
    inputs.onOpenBots = [home] {
        if (home)
            home->changeActiveSection(OrvoSection::bots);
    };

    OrvoSidebarInputs &sidebar = inputs.sidebar;
    // Without a store the bots and conversations keep their defaults, and the rest is still filled
    // in.
    if (const std::shared_ptr<AppStore> &store = state.inputs().store) {
        const auto data = store->data();
        sidebar.bots = data->bots;
        sidebar.conversations = data->conversations;
    }
    const HomeSelection &selection = state.selection;
    const HomeAccountPages &pages = state.pages;
    sidebar.selectedConversationId = selection.selectedConversationId;
    // Choices that lead to another view are wrapped so that a sheet closes after them. Creating,
    // muting, marking read and deleting are passed on as they are.
    sidebar.onSelectConversation = sidebarThenClose(operations.selectConversation, close);
    sidebar.selectedBotId = selection.selectedBotId;
    sidebar.onSelectBot = sidebarThenClose(operations.selectBot, close);
    sidebar.onCreateBot = operations.createBot;
    sidebar.onCreateGroup = operations.createGroup;
    sidebar.mutedConversationIds = selection.mutedConversationIds;
    // Called here, so the counts are those of this build and do not follow later changes.
    if (operations.unreadCounts)
        sidebar.unreadCounts = operations.unreadCounts();
    sidebar.onToggleMute = operations.toggleMute;
    sidebar.onMarkRead = operations.markRead;
    sidebar.onDeleteConversation = operations.deleteChat;
    sidebar.width = width;
    sidebar.section = selection.activeSection;
    sidebar.selectedFileBotId = pages.selectedFileBotId;
    sidebar.onSelectFileBot = sidebarThenClose(operations.selectFileBot, close);
    sidebar.scheduledTasksBotId = pages.scheduledTasksBotId;
    sidebar.onFilterScheduledTasks = sidebarThenClose(operations.filterScheduledTasksByBot, close);
    sidebar.filesLocation = pages.filesLocation;
    sidebar.onChangeFilesLocation = sidebarThenClose(operations.changeFileLocation, close);
    sidebar.filesBotFilterId = pages.filesBotFilterId;
    sidebar.onFilterFilesByBot = sidebarThenClose(operations.filterFilesByBot, close);
    sidebar.computerBots = availableComputerBots(state);
    // A borrowed pointer, like the calendar controller below: state.controllers keeps the object,
    // and a replaced controller reaches the sidebar only with the next build.
    sidebar.contactsController = state.controllers.accountContactsController.get();
    // The home does nothing else with a chosen contact or calendar entry.
    sidebar.onContactSelected = close ? close : [] {};
    sidebar.calendarController = state.controllers.accountCalendarController.get();
    sidebar.onAddCalendarConnection = operations.addCalendarConnection;
    // Never empty: without a sheet it is a function that does nothing.
    sidebar.onCalendarSelection = close ? close : [] {};
    sidebar.now = state.clock().now();
    inputs.settings.width = width;
    inputs.settings.selected = pages.accountSettingsSection;
    inputs.settings.onSelect = [home](AccountSettingsSection section) {
        if (home)
            home->accountCallbacks.selectAccountSettingsSection(section);
    };
    // Settings and account get close itself and a flag instead of a wrapped callback; the flag is
    // true only when a sheet supplied a close function.
    inputs.settings.closeOnSelection = bool(close);
    inputs.settings.close = close;
    inputs.account.width = width;
    inputs.account.selected = pages.accountProfileSection;
    inputs.account.onSelect = [home](AccountProfileSection section) {
        if (home)
            home->accountCallbacks.selectAccountProfileSection(section);
    };
    inputs.account.closeOnSelection = bool(close);
    inputs.account.close = close;
    return inputs;
}

// Both pointers must be valid here, as they are used at once. The sidebar is handed to the frame
// still without inputs; these and the pages come with the first rebuild().
HomeSidebarBinding::HomeSidebarBinding(OrvoHomeState *state, HomeFrame *frame, QObject *parent)
    : QObject(parent), m_state(state), m_frame(frame), m_sidebar(new ContextSidebar),
      m_operations(homeWorkspaceOperations(*state)), m_placer(frame)
{
    frame->setSidebar(m_sidebar);
}

void HomeSidebarBinding::setOperations(HomeWorkspaceOperations operations)
{
    m_operations = std::move(operations);
    // The pages' actions call the operations: they are made again.
    m_pagesKey.reset();
    // Run at once, because the sidebar's callbacks hold the old operations too.
    rebuild();
}

// Collects what the pages depend on, so that rebuild() can compare it with the key of the last
// build. The store, the registry and the selected activity are compared by address. A change
// outside the key, such as muting a conversation, refreshes the sidebar only.
HomeSidebarBinding::PagesKey HomeSidebarBinding::pagesKey(const OrvoHomeState &state)
{
    const OrvoHomeInputs &inputs = state.inputs();
    const BotPtr bot = state.workspaceBot();
    const BotPtr &callBot = state.voiceCall.voiceCallBot;
    const VoiceCallController *call = state.controllers.voiceCallController.get();
    // The card counts only while the controller's active call is with the bot the home names. The
    // key thus changes when the card appears, goes or moves to another bot, and not with other
    // changes during a call.
    const bool cardShown = callBot && call && call->activeBotId() == callBot->id;
    // Filled by position, so the order must match the fields of PagesKey. Neighbours of one type,
    // such as username and accessToken, would compile even if swapped.
    return PagesKey{state.session.accountEpoch,
                    inputs.store.get(),
                    inputs.sessionRegistry.get(),
                    inputs.username,
                    inputs.accessToken,
                    inputs.settings,
                    state.selection.activeSection,
                    state.selection.botTab,
                    state.pages.filesLocation,
                    state.pages.selectedFileBotId,
                    state.pages.filesOpenPath,
                    state.selection.filesOpenCount,
                    bot ? std::optional(bot->id) : std::nullopt,
                    state.groupConversationSelected(),
                    state.pages.selectedActivity.get(),
                    cardShown ? std::optional(callBot->id) : std::nullopt,
                    state.pages.accountSettingsSection,
                    state.pages.accountProfileSection,
                    inputs.store ? inputs.store->data()->bots : QList<BotPtr>(),
                    state.computers.availableComputerBots(),
                    state.computers.runningComputerBots()};
}

void HomeSidebarBinding::rebuild()
{
    if (!m_state || !m_frame)
        return;
    OrvoHomeState &state = *m_state;
    // One activity history per account: its loaded pages last while the account does.
    if (!m_activityHistory || m_activityEpoch != state.session.accountEpoch) {
        // Also made again if the earlier widget has been destroyed, since the QPointer then reads
        // null.
        m_activityHistory = new AccountActivityHistoryDialog;
        m_activityEpoch = state.session.accountEpoch;
    }
    const double shown = m_frame->shownSidebarWidth();
    // A frame that shows no sidebar reports no positive width, and the saved one is used: 0 shown
    // with 280 saved gives 280, while 312 shown gives 312.
    const double width = shown > 0 ? shown : state.selection.sidebarWidth;
    m_activityHistory->setInputs(sidebarActivityInputs(state, width, {}));
    ContextSidebarInputs inputs = buildContextSidebarInputs(state, width, m_operations);
    inputs.sidebar.activityHistory = m_activityHistory.data();
    m_sidebar->setInputs(std::move(inputs));
    // Comes before the key test, so the calendar is made ready even by a build that keeps its
    // pages.
    prepareCalendarSoon();
    PagesKey key = pagesKey(state);
    // An empty key equals no other, so the first build and the one after setOperations always make
    // the pages.
    if (m_pagesKey == key)
        return;
    m_pages = homeSectionPages(state, m_operations);
    m_placer.place(m_pages);
    m_pagesKey = std::move(key);
}

void HomeSidebarBinding::prepareCalendarSoon()
{
    if (!m_state || m_state->selection.activeSection == OrvoSection::calendar)
        return;
    AccountCalendarController *controller = m_state->controllers.accountCalendarController.get();
    // Follows the home to a new controller and drops the old connection, so that only the current
    // one triggers preparation. If the old controller was destroyed, the QPointer is null and Qt
    // has already removed its connections.
    if (controller != m_preparedController) {
        if (m_preparedController)
            disconnect(m_preparedController, nullptr, this, nullptr);
        m_preparedController = controller;
        if (controller)
            connect(controller, &AccountCalendarController::changed, this,
                    &HomeSidebarBinding::prepareCalendarSoon);
    }
    // Joins requests: three changes before the event loop turns lead to one preparation.
    if (m_calendarPreparePosted)
        return;
    m_calendarPreparePosted = true;
    // Posted after the page's own rebuild for the same change.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the work, so a change raised during the preparation can post another one.
        m_calendarPreparePosted = false;
        prepareCalendarAhead();
    });
}

void HomeSidebarBinding::prepareCalendarAhead()
{
    // Tested again because the section, the home or the frame may have changed between posting and
    // running.
    if (!m_state || !m_frame || m_state->selection.activeSection == OrvoSection::calendar)
        return;
    m_frame->prepareSectionPage(OrvoSection::calendar);
    // A page showing calendars opens its event panel first; the panel is made ahead with it.
    auto *page = qobject_cast<AccountCalendarPage *>(m_frame->sectionPage(OrvoSection::calendar));
    const AccountCalendarController *controller = m_preparedController;
    // The event panel is made only for a configured calendar page with an available controller and
    // at least one connection. The page is null here if the frame's page is of another type.
    if (page && page->inputs().configured && controller && controller->available() &&
        !controller->connections().isEmpty())
        prepareCalendarEventPanel(page, m_state->clock());
}

// The returned function may outlive the binding and then does nothing.
std::function<void()> HomeSidebarBinding::sheetOpener()
{
    return [self = QPointer<HomeSidebarBinding>(this)] {
        if (self)
            home_tasks::detach(self->showContextSidebar(), "showing the context sidebar");
    };
}

QCoro::Task<> HomeSidebarBinding::showContextSidebar()
{
    if (!m_state || !m_frame)
        co_return;
    // The builder gets a weak pointer to the home and its own copy of the operations, so it does
    // not depend on the binding once the sheet is being shown.
    const QPointer<OrvoHomeState> state = m_state;
    const HomeWorkspaceOperations operations = m_operations;
    // Built once as the sheet opens: later rebuilds of the frame do not reach it.
    ContextSidebarSheet::Builder build = [state, operations](double width,
                                                             std::function<void()> close) {
        // Returned without inputs if the home is gone by then, so the sheet still receives a
        // widget.
        auto *sidebar = new ContextSidebar;
        if (state) {
            // The sheet has its own history: m_activityHistory already sits in the frame's
            // sidebar, and a widget can have only one parent.
            auto *history = new AccountActivityHistoryDialog;
            // close is copied here and moved only in the next call; the other order would leave
            // the history with an empty function.
            history->setInputs(sidebarActivityInputs(*state, width, close));
            ContextSidebarInputs inputs =
                buildContextSidebarInputs(*state, width, operations, std::move(close));
            inputs.sidebar.activityHistory = history;
            sidebar->setInputs(std::move(inputs));
        }
        return static_cast<QWidget *>(sidebar);
    };
    QCoro::Task<> showing = ContextSidebarSheet::show(
        m_frame->window(), m_state->controllers.presenceSnapshot, std::move(build));
    co_await std::move(showing);
}

} // namespace orvo
