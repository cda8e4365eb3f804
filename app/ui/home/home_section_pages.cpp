/*
 * Turns the current state of the home into a description of its pages, then puts those pages into
 * the frame. homeSectionPages() reads the home and fills one HomeSectionPages with an identity, a
 * visibility flag and inputs for the pages; it takes the operations from
 * homeWorkspaceOperations(), so those are made first. HomeSectionPagePlacer::place() compares the
 * identities with the ones it placed last, calls the slot tables' builders where they differ, and
 * then hands the inputs to the pages that are there. Callbacks that reach back into the home hold
 * it through a QPointer, so a page may call them after the home is gone.
 */
#include "ui/home/home_section_pages.h"

#include "core/errors.h"
#include "services/calendar/account_calendar_controller.h"
#include "services/calendar/calendar_layout.h"
#include "services/store/app_store.h"
#include "services/store/chat_recovery_store.h"
#include "ui/home/account/home_settings_pages.h"
#include "ui/account_settings/account_settings_page.h"
#include "ui/home/account/home_scheduled_tasks.h"
#include "ui/home/files/home_file_browsers.h"
#include "ui/home/files/home_shared_files.h"
#include "ui/home/frame/calm_views.h"
#include "ui/home/frame/home_frame.h"
#include "ui/home/frame/primary_rail.h"
#include "ui/home/home_state.h"
#include "ui/home/home_tasks.h"
#include "ui/home/voice/home_voice.h"
#include "ui/voice/voice_metrics.h"
#include "services/voice/voice_call_controller.h"
#include "ui/home/runners/home_request_runners.h"
#include "ui/contacts/account_contacts_views.h"

#include <QWidget>

namespace orvo {
namespace {

const QString kSectionWaitForSend =
    QStringLiteral("Wait for the current send to finish before clearing drafts.");
const QString kSectionSignInForLocalData = QStringLiteral("Sign in to manage local data.");
const QString kSectionDraftsPartlyCleared =
    QStringLiteral("Drafts cleared. Some cached attachment files could not be removed; retry "
                   "Local data after signing in.");

// True while the session holds and the same user is signed in.
SessionGuard sectionAccountProfileGuard(OrvoHomeState &state)
{
    // The user name is taken now and compared on each later call. The home pointer is tested
    // first, so inputs() is not read from a destroyed home; the guard itself does not keep the
    // home alive.
    return [self = QPointer<OrvoHomeState>(&state), session = state.captureSessionGuard(),
            user = state.inputs().username] {
        return self && session() && self->inputs().username == user;
    };
}

// Clears the recovery store and then signs out. The parameters are taken by value because the
// coroutine outlives the call that started it. A StateError thrown here is stored in the task and
// reaches whoever awaits it.
QCoro::Task<> sectionClearDrafts(QPointer<OrvoHomeState> home, SessionGuard guard)
{
    // A stale guard ends the task quietly, without an error: the request belonged to a session or
    // user that is no longer current.
    if (!home || !guard())
        co_return;
    // Any conversation with a send in progress blocks the clearing, not just the one on screen.
    if (home->runs.sendingConversationId)
        throw StateError(kSectionWaitForSend);
    const std::shared_ptr<AppStore> store = home->inputs().store;
    // Holding the recovery store in a local shared_ptr keeps it alive across the co_await, even if
    // the home drops its own store meanwhile.
    std::shared_ptr<ChatRecoveryStore> recovery = store ? store->chatRecovery() : nullptr;
    if (!recovery)
        throw StateError(kSectionSignInForLocalData);
    QCoro::Task<bool> clearing = recovery->clearAndRetire();
    const bool complete = co_await std::move(clearing);
    // The home may have been destroyed or the user changed while the store was clearing, so both
    // are tested again. Without this a late result could sign out a different session.
    if (!home || !guard())
        co_return;
    // Calls a local copy of the callback, so the function object stays valid even if signing out
    // destroys the home that held it.
    if (const std::function<void()> signOut = home->inputs().onSignOut)
        signOut();
    // Signing out usually ends the home; the notice is for a home that stays.
    if (!complete && home && home->isMounted())
        emit home->transientNoticeShown(kSectionDraftsPartlyCleared);
}

// Null check shared by the dashboard actions that only switch section.
void sectionChange(const QPointer<OrvoHomeState> &home, OrvoSection section)
{
    if (home)
        home->changeActiveSection(section);
}

// A coroutine of its own so that the home pointer and the conversation live in its frame;
// homeWorkspaceOperations() calls it from a plain lambda.
QCoro::Task<> sectionDeleteChat(QPointer<OrvoHomeState> home, ConversationPtr conversation)
{
    if (home)
        co_await home->deleteChat(std::move(conversation));
}

// Builds the dashboard's actions. Each one tests the home when it is called, not when it is made,
// so an action kept past the home's life does nothing.
HomeDashboardActions sectionDashboardActions(OrvoHomeState &state,
                                             const HomeWorkspaceOperations &operations)
{
    const QPointer<OrvoHomeState> home(&state);
    HomeDashboardActions actions;
    actions.openScheduledTasks = [home] { sectionChange(home, OrvoSection::scheduledTasks); };
    actions.openInbox = [home] {
        if (home)
            home->showInbox();
    };
    // The bots are looked up at the moment of the click, so the choice follows the current list:
    // with one available bot the bots section opens, with none the create operation starts.
    // createBot is tested because calling an empty std::function throws.
    actions.openBots = [home, createBot = operations.createBot] {
        if (!home)
            return;
        if (!availableComputerBots(*home).isEmpty())
            home->changeActiveSection(OrvoSection::bots);
        else if (createBot)
            createBot();
    };
    actions.openActivity = [home] { sectionChange(home, OrvoSection::activity); };
    actions.openCalendarEvent = [home](std::optional<Instant> start) {
        if (home)
            openHomeCalendarAt(*home, start);
    };
    return actions;
}

// What the Email and Texts tabs ask of the chat: the text as the owner's message, no attachments.
QCoro::Task<bool> sectionSendToChat(QPointer<OrvoHomeState> home, QString text)
{
    // A home that is gone gives the same result as a failed send, rather than an exception in the
    // page.
    if (!home)
        co_return false;
    QCoro::Task<bool> sending = home->sendMessage(std::move(text), {});
    co_return co_await std::move(sending);
}

// Makes the runner through which a page reaches the gateway of one feature. The settings and the
// session guard are those of this build; a page gets newer ones when the next build hands it a new
// runner.
ChatGatewayRunner sectionFeatureRunner(OrvoHomeState &state, home_runners::GatewayFeature feature)
{
    using Step = std::function<QCoro::Task<>(ControlPlaneGateway &)>;
    return [owner = QPointer<OrvoHomeState>(&state), feature,
            settings = state.inputs().settings, guard = state.captureSessionGuard()](Step step) {
        return home_runners::withFeatureGateway<void>(owner, feature, settings, guard,
                                                      std::move(step));
    };
}

// Fills the inputs of the Email and Texts tabs. It dereferences bot, so callers must pass a
// non-null one. Both inputs are set even while their tab is hidden, so the pages exist and only
// their shown flag differs.
void sectionBotTabInputs(OrvoHomeState &state, const BotPtr &bot, bool emailShown,
                         bool textsShown, HomeSectionPages &result)
{
    const QPointer<OrvoHomeState> home(&state);
    // A plain lambda that forwards to a coroutine: the home and the text become parameters kept in
    // the coroutine's frame, so the task does not depend on this closure staying alive.
    const mail_parts::SendToChat send = [home](QString text) {
        return sectionSendToChat(home, std::move(text));
    };
    EmailPageInputs email;
    email.bot = *bot;
    email.shown = emailShown;
    email.configured = state.controlPlaneConfigured();
    email.mailRunner = sectionFeatureRunner(state, home_runners::GatewayFeature::mail);
    email.sendToChat = send;
    email.chooseSavePath = &defaultSavePath;
    result.email = std::move(email);
    TextsPageInputs texts;
    texts.bot = *bot;
    texts.shown = textsShown;
    texts.configured = state.controlPlaneConfigured();
    texts.messagingRunner = sectionFeatureRunner(state, home_runners::GatewayFeature::messaging);
    texts.sendToChat = send;
    result.texts = std::move(texts);
}

// Entry of a page that belongs to the account. The key stays the same from build to build, so only
// a new account epoch changes the identity; switching sections changes just the visible flag.
HomeSectionPageEntry sectionAccountPage(const OrvoHomeState &state, OrvoSection section)
{
    return {QStringLiteral("section-page-") + OrvoPrimaryRail::sectionName(section),
            state.session.accountEpoch, state.selection.activeSection == section};
}

// --- The section table ------------------------------------------------------------------------

// Builds the page of a slot. The pages of features still to come are calm placeholders; the real
// page takes its slot's line.
using HomePageBuilder = QWidget *(*)(const HomeSectionPages &pages,
                                     const HomeSectionPageEntry &entry, const QString &title,
                                     QWidget *parent);

// The files section has two kinds of page. homeSectionPages() gives them different keys, so moving
// between "All files" and another location always replaces the widget. As in the other builders,
// the choice between page and placeholder is made here, when the widget is built; place() hands
// over the inputs afterwards.
QWidget *sectionFilesPage(const HomeSectionPages &pages, const HomeSectionPageEntry &entry,
                          const QString &title, QWidget *parent)
{
    if (pages.sectionFiles) {
        auto *browser = new FileBrowser(FileBrowserSurfaces::standard(), parent);
        browser->setObjectName(entry.key);
        return browser;
    }
    if (!pages.sharedFiles)
        return buildCalmPlaceholderPage(entry.key, title, parent);
    auto *page = new SharedFilesPage(SharedFilesPageSurfaces::standard(), parent);
    page->setObjectName(entry.key); // the frame finds its pages by their key
    return page;
}

// The Files tab: the browser of the workspace bot's computer.
QWidget *sectionBotFilesPage(const HomeSectionPages &pages, const HomeSectionPageEntry &entry,
                             const QString &title, QWidget *parent)
{
    if (!pages.botFiles)
        return buildCalmPlaceholderPage(entry.key, title, parent);
    auto *browser = new FileBrowser(FileBrowserSurfaces::standard(), parent);
    browser->setObjectName(entry.key);
    return browser;
}

// The Calls tab of the workspace bot; its identity carries the bot, so another bot starts afresh.
QWidget *sectionBotCallsPage(const HomeSectionPages &pages, const HomeSectionPageEntry &entry,
                             const QString &title, QWidget *parent)
{
    if (!pages.callsPage)
        return buildCalmPlaceholderPage(entry.key, title, parent);
    auto *page = new CallsPage(parent);
    page->setObjectName(entry.key);
    return page;
}

// What the Calls tab is told on every build: the loaders run under this build's guard and
// settings; the top inset makes room for the call card while it floats over the tab.
CallsPageInputs sectionCallsInputs(OrvoHomeState &state, const BotPtr &bot, bool shown)
{
    const SessionGuard guard = state.captureSessionGuard();
    const VoiceCallsCallbacks loaders = state.voice.callsCallbacks(guard, state.inputs().settings);
    VoiceCallController *controller = state.controllers.voiceCallController.get();
    const BotPtr &callBot = state.voiceCall.voiceCallBot;
    // The card counts as shown when a call bot is set, a controller exists and the controller's
    // active bot is that same bot. The bot of this tab plays no part, so a call with bot A also
    // insets the Calls tab of bot B.
    const bool cardShown = callBot && controller && controller->activeBotId() == callBot->id;
    CallsPageInputs calls;
    calls.bot = *bot;
    calls.connectionMarker = state.session.accountEpoch;
    calls.shown = shown;
    calls.configured = state.controlPlaneConfigured();
    calls.controller = controller;
    calls.sessionGuard = guard;
    // The page names the bot itself when it asks for history, so this loader is not tied to the
    // bot of the build.
    calls.loadHistory = [load = loaders.loadHistory](QString botId, std::optional<QString> before,
                                                     std::int64_t limit) {
        return load(botId, before, limit);
    };
    // Transcripts are tied to this build's bot: the page passes session, position and limit, and
    // the bot id is put in front. For bot "b1", a request of ("s1", 0, 50) becomes load("b1",
    // "s1", 0, 50).
    calls.loadTranscript = [load = loaders.loadTranscript, botId = bot->id](
                               QString sessionId, std::int64_t after, std::int64_t limit) {
        return load(botId, sessionId, after, limit);
    };
    calls.topInset = cardShown ? design::metrics::callsPage::cardInset : 0;
    return calls;
}

QWidget *sectionScheduledTasksPage(const HomeSectionPages &pages, const HomeSectionPageEntry &entry,
                                   const QString &title, QWidget *parent)
{
    if (!pages.scheduledTasksPage)
        return buildCalmPlaceholderPage(entry.key, title, parent);
    auto *page = new ScheduledTasksPage(ScheduledTaskSurfaces::standard(), parent);
    page->setObjectName(entry.key);
    return page;
}

// The controller is handed over once, in the constructor. place() has no later inputs for this
// page, and there is no placeholder, which is why the title is unused.
QWidget *sectionContactsPage(const HomeSectionPages &pages, const HomeSectionPageEntry &entry,
                              const QString &, QWidget *parent)
{
    auto *page = new AccountContactDetailsPage(pages.contacts, parent);
    page->setObjectName(entry.key);
    return page;
}

QWidget *sectionEmailPage(const HomeSectionPages &pages, const HomeSectionPageEntry &entry,
                          const QString &title, QWidget *parent)
{
    // The constructor needs the clock at once, so the page is built only when both the inputs and
    // the clock are present; the inputs themselves arrive from place().
    if (!pages.email || !pages.clock)
        return buildCalmPlaceholderPage(entry.key, title, parent);
    auto *page = new EmailPage(*pages.clock, parent);
    page->setObjectName(entry.key);
    return page;
}

QWidget *sectionTextsPage(const HomeSectionPages &pages, const HomeSectionPageEntry &entry,
                          const QString &title, QWidget *parent)
{
    if (!pages.texts || !pages.clock)
        return buildCalmPlaceholderPage(entry.key, title, parent);
    auto *page = new TextsPage(*pages.clock, parent);
    page->setObjectName(entry.key);
    return page;
}

QWidget *sectionActivityPage(const HomeSectionPages &, const HomeSectionPageEntry &entry,
                             const QString &, QWidget *parent)
{
    auto *page = new AccountActivityDetailsPage(parent);
    page->setObjectName(entry.key);
    return page;
}

QWidget *sectionCalendarPage(const HomeSectionPages &pages, const HomeSectionPageEntry &entry,
                             const QString &, QWidget *parent)
{
    // Without a clock from the home the page runs on the system clock.
    auto *page = new AccountCalendarPage(pages.calendarClock ? *pages.calendarClock : Clock::system(),
                                         parent);
    page->setObjectName(entry.key); // the frame finds its pages by their key
    return page;
}

QWidget *sectionSettingsPage(const HomeSectionPages &pages, const HomeSectionPageEntry &entry,
                              const QString &title, QWidget *parent)
{
    if (!pages.settingsPage)
        return buildCalmPlaceholderPage(entry.key, title, parent);
    auto *page = new AccountSettingsPage(parent);
    page->setObjectName(entry.key);
    return page;
}

QWidget *sectionAccountProfilePage(const HomeSectionPages &pages,
                                   const HomeSectionPageEntry &entry, const QString &title,
                                   QWidget *parent)
{
    if (!pages.accountProfilePage)
        return buildCalmPlaceholderPage(entry.key, title, parent);
    auto *page = new AccountProfilePage(parent);
    page->setObjectName(entry.key);
    return page;
}

// One row of a slot table. The row's position is the enum value it stands for, so rows must keep
// the order of the enum. A null build means that place() skips the slot; the title is handed to
// the builder, which shows it on a placeholder.
struct HomePageSlot {
    const char *title;
    HomePageBuilder build;
};

// By OrvoSection; the bots section is the frame's own.
const std::array<HomePageSlot, 9> kHomeSectionSlots = {{
    {"Bots", nullptr},
    {"Files", &sectionFilesPage},                 // SharedFilesPage or FileBrowser
    {"Contacts", &sectionContactsPage},
    {"Calendar", &sectionCalendarPage},
    {"Scheduled tasks", &sectionScheduledTasksPage},
    {"Activity", &sectionActivityPage},           // AccountActivityDetailsPage
    {"Account profile", &sectionAccountProfilePage},
    {"Settings", &sectionSettingsPage},
    {"Home", nullptr},                            // the home places its HomeDashboard itself
}};

// By BotWorkspaceTab; the chat is the chat panel.
const std::array<HomePageSlot, 5> kHomeTabSlots = {{
    {"Chat", nullptr},
    {"Files", &sectionBotFilesPage},    // FileBrowser of the bot's workspace
    {"Email", &sectionEmailPage},
    {"Calls", &sectionBotCallsPage},    // CallsPage
    {"Texts", &sectionTextsPage},
}};

// Every page is told whether it is on screen; placeholders keep it for whoever looks.
void sectionTellVisibility(QWidget *page, const HomeSectionPageEntry &entry)
{
    // Set as a Qt property by name, so it works on real pages and placeholders alike without
    // knowing their type.
    if (page)
        page->setProperty("sectionVisible", entry.visible);
}

} // namespace

void openHomeCalendarAt(OrvoHomeState &state, std::optional<Instant> start)
{
    // Taken before the switch: from there on the home is reached only through this pointer, which
    // turns null if changing the section ends the home.
    const QPointer<OrvoHomeState> home(&state);
    state.changeActiveSection(OrvoSection::calendar);
    AccountCalendarController *calendar = home ? home->controllers.accountCalendarController.get()
                                               : nullptr;
    if (!calendar)
        return;
    // The day is taken in local time, not in that of the stored instant. An event at 23:30 UTC on
    // 4 May, seen in a zone two hours ahead, opens 5 May.
    if (start)
        calendar->goToDate(dateOnly(start->toLocal()));
    else
        calendar->goToToday();
}

bool dashboardItemOpensActivity(bool hasScheduleId, bool hasRunId)
{
    // False for one combination only: a schedule id without a run id. An item with both, such as a
    // scheduled task that has run, gives true.
    return !hasScheduleId || hasRunId;
}

QString filesLocationName(FilesLocation location)
{
    // The names end up in the keys of the files browsers, so they must stay distinct; two equal
    // names would let one location keep the other's browser. With no default branch, compilers can
    // warn when a location is added without a name.
    switch (location) {
    case FilesLocation::allFiles:
        return QStringLiteral("allFiles");
    case FilesLocation::sharedPool:
        return QStringLiteral("sharedPool");
    case FilesLocation::botWorkspace:
        return QStringLiteral("botWorkspace");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

// Binds the operations to the home. Each one does nothing, or returns an empty result, once the
// home is gone.
HomeWorkspaceOperations homeWorkspaceOperations(OrvoHomeState &state)
{
    const QPointer<OrvoHomeState> home(&state);
    HomeWorkspaceOperations operations;
    operations.selectConversation = [home](ConversationPtr conversation) {
        if (home)
            home->selectConversation(conversation);
    };
    // Nobody awaits these tasks, so they are passed to home_tasks::detach() together with a phrase
    // that says what was being done.
    operations.selectBot = [home](BotPtr bot) {
        if (home)
            home_tasks::detach(home->selectBot(std::move(bot)), "opening a teammate's chat");
    };
    operations.createBot = [home] {
        if (home)
            home_tasks::detach(home->createBot(), "creating a teammate");
    };
    operations.createGroup = [home] {
        if (home)
            home_tasks::detach(home->createGroup(), "creating a group chat");
    };
    operations.toggleMute = [home](ConversationPtr conversation) {
        if (home)
            home->toggleMute(conversation);
    };
    operations.markRead = [home](ConversationPtr conversation) {
        if (home)
            home->markRead(conversation);
    };
    // This lambda returns the task of sectionDeleteChat() instead of being a coroutine itself. The
    // captures of a coroutine lambda live in the closure, so a task still running after the
    // std::function was replaced would read a destroyed home pointer.
    operations.deleteChat = [home](ConversationPtr conversation) -> QCoro::Task<> {
        return sectionDeleteChat(home, std::move(conversation));
    };
    operations.unreadCounts = [home] { return home ? home->unreadCounts() : QMap<QString, int>{}; };
    operations.selectFileBot = [home](QString botId) {
        if (home)
            home->accountCallbacks.selectFileBot(botId);
    };
    operations.changeFileLocation = [home](FilesLocation location) {
        if (home)
            home->accountCallbacks.changeFileLocation(location);
    };
    operations.filterFilesByBot = [home](std::optional<QString> botId) {
        if (home)
            home->accountCallbacks.filterFilesByBot(botId);
    };
    operations.filterScheduledTasksByBot = [home](std::optional<QString> botId) {
        if (home)
            home->accountCallbacks.filterScheduledTasksByBot(botId);
    };
    // The dialog is an optional callable; without one the operation does nothing.
    operations.addCalendarConnection = [home] {
        if (!home || !home->dialogs().calendarConnection)
            return;
        home_tasks::detach(home->dialogs().calendarConnection(
                               home->controllers.accountCalendarController.get()),
                           "adding a calendar to the account");
    };
    return operations;
}

QList<BotPtr> availableComputerBots(const OrvoHomeState &state)
{
    return state.computers.availableComputerBots();
}

// Describes the pages for one build without creating widgets. The order of the assignments matters
// near the end, where later inputs are copied from earlier ones.
HomeSectionPages homeSectionPages(OrvoHomeState &state, const HomeWorkspaceOperations &operations)
{
    const HomeSelection &selection = state.selection;
    const HomeAccountPages &pages = state.pages;
    HomeSectionPages result;
    // Starts at 1 because index 0 is the bots section, which has no builder; its entry keeps an
    // empty key.
    for (int i = 1; i < int(result.sections.size()); ++i)
        result.sections[i] = sectionAccountPage(state, OrvoSection(i));

    HomeSectionPageEntry &files = result.sections[int(OrvoSection::files)];
    // The key spells out what the browser shows. The shared pool with no bot selected, the path
    // "/docs" and an open count of 2 give "files-sharedPool-shared-/docs-2"; opening the same
    // folder again raises the count to 3, and the new key replaces the browser.
    if (pages.filesLocation != FilesLocation::allFiles) {
        // Another location, bot, opened folder or a repeated opening starts a fresh browser.
        files.key = QStringLiteral("files-") + filesLocationName(pages.filesLocation) +
                    QLatin1Char('-') + pages.selectedFileBotId.value_or(QStringLiteral("shared")) +
                    QLatin1Char('-') + pages.filesOpenPath + QLatin1Char('-') +
                    QString::number(selection.filesOpenCount);
        // Drops the epoch set by sectionAccountPage(), so the identity of these browsers rests on
        // the key alone.
        files.accountKey.reset();
        result.sectionFiles = HomeFileBrowsers::sectionInputs(state, files.visible);
    } else {
        result.sharedFiles = HomeSharedFiles::inputs(state, files.visible);
    }

    // Without a workspace bot the tab entries keep empty keys and the tab inputs stay unset.
    // place() then skips the tabs and leaves their last views where they are.
    if (const BotPtr bot = state.workspaceBot()) {
        const bool inBots = selection.activeSection == OrvoSection::bots;
        // Email, Calls and Texts belong to one bot, so they are told they are hidden while a group
        // chat is selected, even if their tab is the chosen one.
        const bool direct = !state.groupConversationSelected();
        const auto tabShown = [&](BotWorkspaceTab tab) {
            return inBots && selection.botTab == tab;
        };
        // The files view's flag does not look at the conversation: behind a group chat it is
        // told it is visible, so a file browser must not poll on that flag alone.
        result.botTabs[int(BotWorkspaceTab::files)] = {
            QStringLiteral("bot-files-") + bot->id, {}, tabShown(BotWorkspaceTab::files)};
        result.botFiles = HomeFileBrowsers::tabInputs(state, bot, tabShown(BotWorkspaceTab::files));
        result.botTabs[int(BotWorkspaceTab::email)] = {
            QStringLiteral("email-") + bot->id, {}, tabShown(BotWorkspaceTab::email) && direct};
        result.botTabs[int(BotWorkspaceTab::calls)] = {
            QStringLiteral("calls-") + bot->id, {}, tabShown(BotWorkspaceTab::calls) && direct};
        // Without a call controller callsPage stays empty, and a Calls tab built from this result
        // is a placeholder.
        if (state.controllers.voiceCallController)
            result.callsPage =
                sectionCallsInputs(state, bot, tabShown(BotWorkspaceTab::calls) && direct);
        result.botTabs[int(BotWorkspaceTab::texts)] = {
            QStringLiteral("texts-") + bot->id, {}, tabShown(BotWorkspaceTab::texts) && direct};
        sectionBotTabInputs(state, bot, tabShown(BotWorkspaceTab::email) && direct,
                            tabShown(BotWorkspaceTab::texts) && direct, result);
    }

    result.contacts = state.controllers.accountContactsController.get();
    // The Email and Texts builders dereference this pointer when they create their pages.
    result.clock = &state.clock();
    result.dashboard = sectionDashboardActions(state, operations);
    result.accountProfile = state.accountCallbacks.profileCallbacks();
    result.knowledge = state.accountCallbacks.knowledgeCallbacks();
    result.scheduledTasks = state.accountCallbacks.scheduledTasksCallbacks();
    result.scheduledTasksPage = HomeScheduledTasks::inputs(state);
    result.activity = state.accountCallbacks.activityCallbacks();
    result.settingsPage = state.accountCallbacks.settingsPageInputs();
    result.accountProfilePage = state.accountCallbacks.profilePageInputs();
    // The details page reuses loadRun and openAttachment from result.activity, so this block must
    // come after that assignment; before it, it would copy the members' default values.
    result.activityDetails.bots = availableComputerBots(state);
    result.activityDetails.activity = pages.selectedActivity;
    result.activityDetails.loadRun = result.activity.loadRun;
    result.activityDetails.isSessionCurrent = state.captureSessionGuard();
    result.activityDetails.downloadAttachment = result.activity.openAttachment;
    result.calendarClock = &state.clock();
    result.calendarPage.controller = state.controllers.accountCalendarController.get();
    // Follows the active section in the same way as the visible flag of the calendar's entry.
    result.calendarPage.active = selection.activeSection == OrvoSection::calendar;
    result.calendarPage.onAddCalendar = operations.addCalendarConnection;
    result.calendarPage.configured = state.controlPlaneConfigured();
    result.calendarPage.onUpdate = [home = QPointer<OrvoHomeState>(&state)] {
        if (home)
            home_tasks::detach(home->updates.showDialog(), "opening the update dialog");
    };
    // The guard is made at build time and remembers the user of this build. If someone else has
    // signed in by the time the action runs, sectionClearDrafts() returns without clearing
    // anything.
    result.clearDrafts = [home = QPointer<OrvoHomeState>(&state),
                          guard = sectionAccountProfileGuard(state)] {
        return sectionClearDrafts(home, guard);
    };
    // Must follow the assignment of clearDrafts, which is handed on here; earlier, the hosted
    // pages would receive an empty function.
    if (result.settingsPage)
        addHostedSettingsPages(state, *result.settingsPage, result.clearDrafts);
    return result;
}

// The frame is held weakly: the placer does not own it, and place() does nothing once it is
// destroyed.
HomeSectionPagePlacer::HomeSectionPagePlacer(HomeFrame *frame) : m_frame(frame) {}

// Runs in three steps for the sections and then again for the tabs: replace the widgets whose
// identity changed, tell them whether they are visible, then pass the inputs. Inputs come last so
// that a page built in this call receives them at once.
void HomeSectionPagePlacer::place(const HomeSectionPages &pages)
{
    if (!m_frame)
        return;
    for (int i = 0; i < int(kHomeSectionSlots.size()); ++i) {
        const HomePageSlot &slot = kHomeSectionSlots[i];
        const HomeSectionPageEntry &entry = pages.sections[i];
        if (!slot.build)
            continue;
        // A page is built when its identity differs from the one placed last, when the frame holds
        // no page for the section, or when nothing has been placed yet. The visible flag is not
        // part of the identity: leaving the calendar and coming back keeps the same widget, while
        // a new account epoch replaces it.
        if (!entry.sameIdentity(m_sections[i]) || !m_frame->sectionPage(OrvoSection(i)) ||
            m_sections[i].key.isEmpty()) {
            // The new page has the frame as its Qt parent, which owns it from the start.
            m_frame->setSectionPage(
                OrvoSection(i), slot.build(pages, entry, QString::fromUtf8(slot.title), m_frame));
        }
        // Remembered even when the widget was kept, so the next call compares with the latest
        // entry.
        m_sections[i] = entry;
        sectionTellVisibility(m_frame->sectionPage(OrvoSection(i)), entry);
    }
    // qobject_cast gives null for a placeholder, a different page type or no page at all, so
    // inputs reach only a widget that can take them. The same test guards the other pages below.
    if (auto *activity =
            qobject_cast<AccountActivityDetailsPage *>(m_frame->sectionPage(OrvoSection::activity)))
        activity->setInputs(pages.activityDetails);
    if (auto *calendar =
            qobject_cast<AccountCalendarPage *>(m_frame->sectionPage(OrvoSection::calendar)))
        calendar->setInputs(pages.calendarPage);
    auto *settings =
        qobject_cast<AccountSettingsPage *>(m_frame->sectionPage(OrvoSection::settings));
    // Both tests are needed: the real page may still stand from an earlier build while this build
    // has no inputs for it, and then it keeps its last ones.
    if (settings && pages.settingsPage)
        settings->setInputs(*pages.settingsPage);
    auto *profile =
        qobject_cast<AccountProfilePage *>(m_frame->sectionPage(OrvoSection::account));
    if (profile && pages.accountProfilePage)
        profile->setInputs(*pages.accountProfilePage);
    // The files section can hold this page or a FileBrowser. The cast here and the one for
    // sectionBrowser below ask the same slot, and the widget's type decides which inputs are used.
    auto *sharedFiles = qobject_cast<SharedFilesPage *>(m_frame->sectionPage(OrvoSection::files));
    if (sharedFiles && pages.sharedFiles)
        sharedFiles->setInputs(*pages.sharedFiles);
    auto *scheduledTasks =
        qobject_cast<ScheduledTasksPage *>(m_frame->sectionPage(OrvoSection::scheduledTasks));
    if (scheduledTasks && pages.scheduledTasksPage)
        scheduledTasks->setInputs(*pages.scheduledTasksPage);
    auto *sectionBrowser = qobject_cast<FileBrowser *>(m_frame->sectionPage(OrvoSection::files));
    if (sectionBrowser && pages.sectionFiles)
        sectionBrowser->setInputs(*pages.sectionFiles);
    for (int i = 0; i < int(kHomeTabSlots.size()); ++i) {
        const HomePageSlot &slot = kHomeTabSlots[i];
        const HomeSectionPageEntry &entry = pages.botTabs[i];
        // Without a workspace bot the tabs are not shown; their views wait for the next bot.
        if (!slot.build || entry.key.isEmpty())
            continue;
        // No separate test for the first placement is needed: m_tabs starts with empty keys and
        // entries with an empty key were skipped above, so the first entry always differs. After
        // that only another bot changes the identity, since the keys contain the bot's id.
        if (!entry.sameIdentity(m_tabs[i]))
            m_frame->setBotTabPage(
                BotWorkspaceTab(i),
                slot.build(pages, entry, QString::fromUtf8(slot.title), m_frame));
        m_tabs[i] = entry;
        sectionTellVisibility(m_frame->botTabPage(BotWorkspaceTab(i)), entry);
    }
    auto *calls = qobject_cast<CallsPage *>(m_frame->botTabPage(BotWorkspaceTab::calls));
    if (calls && pages.callsPage)
        calls->setInputs(*pages.callsPage);
    if (auto *email = qobject_cast<EmailPage *>(m_frame->botTabPage(BotWorkspaceTab::email));
        email && pages.email)
        email->setInputs(*pages.email);
    if (auto *texts = qobject_cast<TextsPage *>(m_frame->botTabPage(BotWorkspaceTab::texts));
        texts && pages.texts)
        texts->setInputs(*pages.texts);
    // The same class as the browser of the files section but a separate widget with its own
    // inputs, so the two do not share an opened folder through this call.
    auto *tabBrowser = qobject_cast<FileBrowser *>(m_frame->botTabPage(BotWorkspaceTab::files));
    if (tabBrowser && pages.botFiles)
        tabBrowser->setInputs(*pages.botFiles);
}

} // namespace orvo
