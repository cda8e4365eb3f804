#pragma once

#include "models/chat_records.h"
#include "ui/account_profile/account_profile_page.h"
#include "ui/account_settings/account_settings_state.h"
#include "ui/activity/account_activity_history.h"
#include "ui/files/file_browser.h"
#include "ui/files/shared_files_page.h"
#include "ui/home/account/home_account.h"
#include "ui/home/home_substates.h"
#include "ui/home/workspace_sections.h"
#include "ui/mail/email_page.h"
#include "ui/texts/texts_page.h"
#include "ui/scheduled_tasks/scheduled_tasks_page.h"
#include "ui/voice/calls_page.h"
#include "ui/widgets/account_calendar_page.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class QWidget;

namespace orvo {

class AccountContactsController;
class Clock;
class HomeFrame;
class OrvoHomeState;

// What identifies one page of the workspace and what it is told on every build. A page whose key
// or account key changes is built afresh; otherwise it keeps its state and gets the new flag.
struct HomeSectionPageEntry {
    QString key;
    // Set for pages keyed by the account: another account (another epoch) starts them fresh.
    HomeSession::AccountEpoch accountKey;
    // The section (or tab) is on screen; pages refresh only while it is.
    bool visible = false;

    bool sameIdentity(const HomeSectionPageEntry &other) const
    {
        return key == other.key && accountKey == other.accountKey;
    }
};

// The home operations that the sidebar and the pages call and that other parts of the home
// provide. A null one disables (or hides) the control that would call it.
struct HomeWorkspaceOperations {
    std::function<void(ConversationPtr)> selectConversation;
    std::function<void(BotPtr)> selectBot;
    std::function<void()> createBot;
    std::function<void()> createGroup;
    std::function<void(ConversationPtr)> toggleMute;
    std::function<void(ConversationPtr)> markRead;
    // Confirms, then deletes (a direct conversation takes its teammate and computer with it).
    std::function<QCoro::Task<>(ConversationPtr)> deleteChat;
    // Per conversation id, its number of unread messages; absent when none.
    std::function<QMap<QString, int>()> unreadCounts;
    std::function<void(QString)> selectFileBot;
    std::function<void(std::optional<QString>)> filterScheduledTasksByBot;
    std::function<void(FilesLocation)> changeFileLocation;
    std::function<void(std::optional<QString>)> filterFilesByBot;
    std::function<void()> addCalendarConnection;
};

// The operations of `state` that exist today; the others stay null until their work arrives.
HomeWorkspaceOperations homeWorkspaceOperations(OrvoHomeState &state);

// The store's bots whose computer is known and neither deleted nor deleting, in store order.
QList<BotPtr> availableComputerBots(const OrvoHomeState &state);

// The home dashboard's ways out of itself.
struct HomeDashboardActions {
    std::function<void()> openScheduledTasks;
    std::function<void()> openInbox;
    std::function<void()> openBots;
    std::function<void()> openActivity;
    // A calendar event (its start) or none: the calendar section at that day or today.
    std::function<void(std::optional<Instant>)> openCalendarEvent;
};

// Shows the calendar section at the local day of `start`, or at today without one.
void openHomeCalendarAt(OrvoHomeState &state, std::optional<Instant> start);

// Whether an activity item of the dashboard opens the activity section (else its bot's
// scheduled tasks): an item without a schedule, or one that has a run.
bool dashboardItemOpensActivity(bool hasScheduleId, bool hasRunId);

// Every page of the workspace as one build of the home gives it.
struct HomeSectionPages {
    std::array<HomeSectionPageEntry, 9> sections; // by OrvoSection; the bots section is the frame's
    std::array<HomeSectionPageEntry, 5> botTabs;  // by BotWorkspaceTab; empty keys without a bot
    HomeDashboardActions dashboard;
    // The local data page's "clear drafts": refuses during a send or without a recovery store,
    // else clears, retires the store and signs out.
    std::function<QCoro::Task<>()> clearDrafts;
    // The files section's "All files" page, while the section is at that location.
    std::optional<SharedFilesPageInputs> sharedFiles;
    // The files section's browser, at the shared pool or a bot's workspace.
    std::optional<FileBrowserInputs> sectionFiles;
    // The workspace bot's Files tab.
    std::optional<FileBrowserInputs> botFiles;
    // The scheduled tasks section.
    std::optional<ScheduledTasksPageInputs> scheduledTasksPage;
    // The workspace bot's Calls tab.
    std::optional<CallsPageInputs> callsPage;
    // The account pages' server callbacks, made by every build.
    AccountProfileCallbacks accountProfile;
    KnowledgeCallbacks knowledge;
    ScheduledTasksCallbacks scheduledTasks;
    AccountActivityCallbacks activity;
    // The settings section's page.
    std::optional<AccountSettingsPageInputs> settingsPage;
    // The account section's profile page.
    std::optional<AccountProfilePageInputs> accountProfilePage;
    // The Activity section's page: the home's selected item.
    AccountActivityDetailsInputs activityDetails;
    // The calendar section's page and the clock it runs on.
    AccountCalendarPageInputs calendarPage;
    Clock *calendarClock = nullptr;
    // The contacts section's page follows the home's one controller.
    AccountContactsController *contacts = nullptr;
    // The workspace bot's Email and Texts tabs, and the clock their polling runs on.
    std::optional<EmailPageInputs> email;
    std::optional<TextsPageInputs> texts;
    Clock *clock = nullptr;

    const HomeSectionPageEntry &section(OrvoSection s) const { return sections[int(s)]; }
    const HomeSectionPageEntry &tab(BotWorkspaceTab t) const { return botTabs[int(t)]; }
};

// The name a files location has in a files browser's key.
QString filesLocationName(FilesLocation location);

HomeSectionPages homeSectionPages(OrvoHomeState &state, const HomeWorkspaceOperations &operations);

// Puts the pages in the frame: builds a page when its identity changed and hands every page its
// flag. Pages whose feature is not built yet are calm placeholders carrying the page's key.
class HomeSectionPagePlacer {
public:
    // Out of line: a pointer to the frame needs its whole type.
    explicit HomeSectionPagePlacer(HomeFrame *frame);

    void place(const HomeSectionPages &pages);

private:
    QPointer<HomeFrame> m_frame;
    std::array<HomeSectionPageEntry, 9> m_sections;
    std::array<HomeSectionPageEntry, 5> m_tabs;
};

} // namespace orvo
