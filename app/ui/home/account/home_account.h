#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"
#include "core/session_guard.h"
#include "models/account_profile.h"
#include "models/account_storage.h"
#include "models/chat_records.h"
#include "services/calendar/calendar_view_prefs.h"
#include "services/calendar/mac_calendar_prefs.h"
#include "services/calendar/mac_sync_change.h"
#include "services/contacts/account_contacts_controller.h"
#include "services/control_plane/account_activity/account_activity.h"
#include "services/control_plane/account_settings/model_profiles.h"
#include "services/control_plane/bot_activity/bot_activity.h"
#include "services/control_plane/connectors/connectors.h"
#include "services/control_plane/knowledge/knowledge.h"
#include "services/control_plane/peer_activity/peer_activity.h"
#include "services/control_plane/runs/agent_runs.h"
#include "services/control_plane/schedules/schedules.h"
#include "services/control_plane/teaching/teaching.h"
#include "ui/home/account/account_dialog_requests.h"
#include "ui/home/workspace_sections.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace orvo {

class ControlPlaneGateway;
class OrvoHomeState;
struct AccountProfilePageInputs;
struct AccountSettingsPageInputs;

// --- What the home hands to the account pages, one struct per page --------------------------

// The account profile page. Each answer is the signed-in user's own profile, or the call fails
// with "Your Orvo session has ended.".
struct AccountProfileCallbacks {
    std::function<QCoro::Task<AccountProfile>()> loadProfile;
    // First name, last name, email, phone number (empty clears it).
    std::function<QCoro::Task<AccountProfile>(QString, QString, QString, QString)> saveProfile;
    std::function<QCoro::Task<AccountProfile>(QList<AccountFact>)> saveFacts;
    std::function<QCoro::Task<AccountProfile>(QList<AccountAddress>)> saveAddresses;
};

// The file browser's knowledge actions.
struct KnowledgeCallbacks {
    std::function<QCoro::Task<QList<KnowledgeSourceReference>>()> listSources;
    // Bot (none for a shared source), name, path, scope ("workspace" or "shared"), target kind.
    std::function<QCoro::Task<KnowledgeSourceReference>(std::optional<QString>, QString, QString,
                                                        QString, QString)>
        createSource;
    std::function<QCoro::Task<KnowledgeSourceReference>(QString sourceId, bool enabled)>
        setSourceEnabled;
};

// The scheduled-tasks page.
struct ScheduledTasksCallbacks {
    std::function<QCoro::Task<QList<ScheduledTask>>(QString botId)> loadTasks;
    std::function<QCoro::Task<ScheduledTask>(QString botId, QString prompt, Instant runAt)>
        createTask;
    std::function<QCoro::Task<ScheduledTask>(QString botId, QString taskId)> cancelTask;
    std::function<QCoro::Task<std::optional<ScheduleSeriesPage>>(QString botId)> loadSeries;
    using SeriesOperation = std::function<QCoro::Task<ScheduleSeries>(ControlPlaneGateway &)>;
    std::function<QCoro::Task<ScheduleSeries>(SeriesOperation)> seriesCall;
    std::function<void(ScheduledTask)> showTaskDetail;
};

// The activity section and the activity history dialog.
struct AccountActivityCallbacks {
    // Bot (none for all), cursor, limit.
    ActivityPageLoader loadPage;
    ActivityRunLoader loadRun;
    std::function<void(QString initialBotId, std::shared_ptr<const BotActivity> initial)>
        showHistory;
    std::function<void(std::shared_ptr<const BotActivity>)> selectActivity;
    AttachmentOpener openAttachment;
};

// The server operations of the account pages and the home's account sections, each a guarded
// one-shot call. Owned by the home state, which forwards its own operations of these names here.
class HomeAccountCallbacks {
public:
    static constexpr int kRunEventPage = 500;
    static constexpr int kRunEventPages = 10;
    static constexpr std::int64_t kNoticeMillis = 4'000;

    explicit HomeAccountCallbacks(OrvoHomeState &home) : m_home(home) {}
    Q_DISABLE_COPY(HomeAccountCallbacks)

    // --- Profile and contacts ---------------------------------------------------------------
    // Stores the signed-in user's profile; silent on every failure, no retry.
    void loadAccountProfile();
    AccountProfileCallbacks profileCallbacks();
    // The profile page's inputs for this build.
    AccountProfilePageInputs profilePageInputs();
    // The account sidebar's choice.
    void selectAccountProfileSection(AccountProfileSection section);
    AccountContactsCallbacks contactsCallbacks();
    void showAccountProfile();

    // --- Files and knowledge ----------------------------------------------------------------
    void filterFilesByBot(const std::optional<QString> &botId);
    void changeFileLocation(FilesLocation location);
    void selectFileBot(const QString &botId);
    // The stored bot the file browser works on: the chosen one, else the first available
    // computer bot; null when neither exists.
    BotPtr fileBrowserBot() const;
    KnowledgeCallbacks knowledgeCallbacks();

    // --- Tasks and activity -----------------------------------------------------------------
    ScheduledTasksCallbacks scheduledTasksCallbacks();
    AccountActivityCallbacks activityCallbacks();
    void filterScheduledTasksByBot(const std::optional<QString> &botId);
    void selectAccountActivity(std::shared_ptr<const BotActivity> activity);
    // The Activity section's bot filter changed: a bot other than the selected item's drops the
    // selection; "All bots" (none) keeps it.
    void accountActivityFilterChanged(const std::optional<QString> &botId);
    void showScheduledTaskDetail(const ScheduledTask &task);
    void showAccountActivityHistory(const QString &initialBotId,
                                    std::shared_ptr<const BotActivity> initial = nullptr);
    QCoro::Task<AccountActivityPage>
    loadAccountActivityPage(std::optional<QString> botId, std::optional<QString> cursor, int limit);
    QCoro::Task<ActivityRunDetails> loadActivityRun(QString runId, QString botId);

    // --- Model profiles ---------------------------------------------------------------------
    QCoro::Task<std::pair<QList<ModelProfile>, BotModelProfileAssignment>>
    loadModelProfile(QString botId);
    QCoro::Task<BotModelProfileAssignment>
    assignModelProfile(QString botId, std::optional<QString> profileId,
                       std::optional<QString> effort = std::nullopt, bool effortSpecified = false);

    // --- Teaching, skills, connectors and peer activity of the chat details -----------------
    // Each drops its result for "Your Orvo session has ended." once the session is no longer
    // active; loadPeerActivity also refuses so before its request.
    QCoro::Task<QList<TeachingSessionSummary>> loadTeachingSessions(QString botId);
    QCoro::Task<TeachingSession> readTeachingSession(QString sessionId);
    QCoro::Task<TeachingSession> removeTeachingStep(QString sessionId, QString stepId);
    QCoro::Task<TeachingSession> updateTeachingStepExplanation(QString sessionId, QString stepId,
                                                               std::optional<QString> explanation);
    QCoro::Task<TeachingSkill> saveTeachingSkill(QString sessionId, QString name,
                                                 QString instructions);
    QCoro::Task<QList<TeachingSkill>> loadTeachingSkills(QString botId);
    QCoro::Task<TeachingSkill> readTeachingSkill(QString botId, QString skillId);
    QCoro::Task<> deleteTeachingSkill(QString botId, QString skillId);
    QCoro::Task<QList<Connector>> loadConnectors();
    // Both lists of the bot in pages of 50, after the given sequences.
    QCoro::Task<PeerActivitySnapshot> loadPeerActivity(QString botId,
                                                       std::int64_t afterMessageSequence = 0,
                                                       std::int64_t afterHandoffSequence = 0);

    // --- Settings, storage and the server ---------------------------------------------------
    void showAccountSettings(AccountSettingsSection section);
    // The settings sidebar's choice.
    void selectAccountSettingsSection(AccountSettingsSection section);
    // The settings page's inputs for this build.
    AccountSettingsPageInputs settingsPageInputs();
    void openStorageFolder(const StorageFolder &folder);
    // The server settings dialog; the configuration is read again also after Cancel.
    QCoro::Task<> showControlPlaneSettings(QPointer<QWidget> parent);
    void reloadControlPlaneConfiguration();

    // --- Calendars and business setup ---------------------------------------------------------
    // The server's base URL trimmed, "|", the signed-in user name.
    QString calendarAccountKey() const;
    std::shared_ptr<FileCalendarViewPrefs> calendarViewPrefs() const;
    std::shared_ptr<FileMacCalendarPrefs> macCalendarPrefs() const;
    // The preference files and the failures callback, handed to the calendar controllers at
    // creation and at every account reset.
    void handCalendarPreferences();
    // Dispatches a change of the Mac calendar share to the account calendar.
    void macCalendarChanged();
    // The first three failures, each as a notification titled "Calendar" and a notice.
    void showMacCalendarFailures(const QList<MacCalendarFailure> &failures);
    static QString macCalendarFailureText(const MacCalendarFailure &failure);
    // Completes when the business setup dialog closes; does nothing without the stored bot or
    // once the session has ended.
    QCoro::Task<> openBusinessSetup(QString botId);
    // The business setup client's request on one gateway, refused once the guard fails.
    static QCoro::Task<Json> businessRequestOn(ControlPlaneGateway &gateway, SessionGuard guard,
                                               QString method, QString path,
                                               std::optional<Json> body);

private:
    void notice(const QString &text);

    OrvoHomeState &m_home;
};

} // namespace orvo
