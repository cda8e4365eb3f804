#pragma once

#include "core/instant.h"
#include "models/account_profile.h"
#include "models/account_storage.h"
#include "models/chat_records.h"
#include "services/control_plane/runs/agent_runs.h"
#include "services/chat/chat_feed_cursors.h"
#include "services/chat/chat_feed_pending.h"
#include "services/control_plane/computers/computers.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "ui/auth/orvo_auth_gate.h"
#include "ui/home/app_lifecycle.h"
#include "ui/home/home_controllers.h"
#include "ui/home/workspace_sections.h"
#include "ui/widgets/bot_presence.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace orvo {

class Clock;
class OrvoNotifications;
class ScheduledCall;
struct BotActivity;
struct FloatingChatBinding;
struct ResearchCardActions;
struct StagedClientUpdate;

// Builds the gateway of one operation; the standard one is an HttpControlPlaneGateway over HTTPS.
using ControlPlaneGatewayFactory =
    std::function<std::unique_ptr<ControlPlaneGateway>(const QString &accessToken, const ControlPlaneSettings &)>;

// The seams of the home state: time, the server, the lifecycle and the feature controllers.
struct OrvoHomeEnvironment {
    Clock *clock = nullptr;
    ControlPlaneGatewayFactory gatewayFactory;
    AppLifecycle *lifecycle = nullptr;
    OrvoNotifications *notifications = nullptr;
    HomeControllerFactory controllers;

    // The system clock, HTTPS gateways, the application's lifecycle and notifications, the
    // standard controllers. Missing parts of a given environment are filled in with these.
    static OrvoHomeEnvironment standard();
};

// The coordinator of the signed-in workspace: every field the home's views read, the controllers
// of the account features, the heartbeat and the slower timers, and every server operation of the
// home, each run on a gateway of its own under a session guard.
//
// One object, whose operations live in several files by topic: this header and home_state.cpp hold
// its fields, lifecycle, timers and per-call gateway; home_runs.cpp its conversation and run
// operations; home_bots.cpp its operations for bots, computers and account features. The fields
// are public so that all of these, and the views the home builds, read them by name.
//
// Lifecycle: construct, start() (creation), updateInputs() for every new hand-over of the gate,
// appLifecycleChanged() from the lifecycle source, dispose() (also run by the destructor).
// changed() is the one rebuild signal, sent only while mounted.
class OrvoHomeState : public QObject {
    Q_OBJECT
public:
    // The heartbeat period and the ticks at which its slower duties run.
    static constexpr std::int64_t kHeartbeatMillis = 2'000;
    static constexpr int kComputerRetryTicks = 5;
    static constexpr int kDiscoveryTicks = 3;
    static constexpr int kFullDiscoveryTicks = 18;
    static constexpr int kForcedFeedTicks = 6;
    static constexpr std::int64_t kUpdateCheckMillis = 14'400'000;
    static constexpr std::int64_t kMessageWatchMillis = 45'000;
    static constexpr std::int64_t kStorageMillis = 60'000;

    OrvoHomeState(OrvoHomeInputs inputs, OrvoHomeEnvironment environment, QObject *parent = nullptr);
    ~OrvoHomeState() override;
    Q_DISABLE_COPY(OrvoHomeState)

    // Creation: selection, controllers, listeners and timers. Runs once, apart from the
    // constructor, so that the operations it starts are those of the whole object.
    void start();
    void updateInputs(OrvoHomeInputs inputs);
    void appLifecycleChanged(AppLifecycleState state);
    void dispose();

    const OrvoHomeInputs &inputs() const { return m_inputs; }
    bool isMounted() const { return m_mounted; }
    Clock &clock() const { return *m_environment.clock; }

    // --- Per-call gateway and session guard ---------------------------------------------------

    template <typename T> using Operation = std::function<QCoro::Task<T>(ControlPlaneGateway &)>;

    // Runs `operation` on a gateway of its own, tracked by the session's registry while it runs
    // and closed afterwards; a 401 ends the session through onSessionExpired.
    template <typename T> QCoro::Task<T> withControlPlane(Operation<T> operation);

    SessionGuard captureSessionGuard();
    bool sessionIsActive() const;
    QCoro::Task<std::optional<QString>> readBearerToken() const;
    bool controlPlaneConfigured() const;
    bool storageActive() const { return controlPlaneConfigured(); }
    bool deviceTimeZoneActive() const { return controlPlaneConfigured(); }
    bool macCalendarsActive() const { return controlPlaneConfigured(); }
    bool accountCalendarAvailable() const { return controlPlaneConfigured(); }
    bool accountContactsAvailable() const { return controlPlaneConfigured(); }
    QCoro::Task<> reportDeviceTimeZone(QString zone);

    // --- Heartbeat (each operation keeps its own single-flight flag) --------------------------

    void heartbeatTick();
    QCoro::Task<> pollActiveRuns();
    QCoro::Task<> discoverServerRuns(bool full);
    QCoro::Task<> pollChatFeeds(bool forced);
    QCoro::Task<> loadComputers();

    // --- Conversations and runs (home_runs.cpp) -----------------------------------------------

    std::optional<QString> directConversationFor(const QString &botId) const;
    void markSelectedConversationReadIfVisible();
    void ensureDirectConversations();
    void forgetFloatingChats();
    void markFloatingChatsRead();
    void closeCitationViewer();
    QMap<QString, Instant> latestBotReplies() const;

    // --- Bots, computers and account features (home_bots.cpp) ---------------------------------

    void connectInbox();
    void loadAccountProfile();
    void refreshVisibleBotActivity(bool force = false);
    void refreshClientUpdateAvailability(bool force = false);
    void checkForNewTexts();
    void refreshStorage();
    void dismissClientUpdateDialog();
    void cancelClientUpdateAvailability();
    void discardReadyUpdate();
    void onVoiceCallChanged();
    void onMacCalendarChanged();
    void inboxChanged();
    QMap<QString, BotPresence> botPresences() const;
    void schedulePresenceSnapshotUpdate(const QMap<QString, BotPresence> &presences);

    // --- Fields -------------------------------------------------------------------------------

    // Navigation and selection.
    OrvoSection activeSection = OrvoSection::bots;
    BotWorkspaceTab botTab = BotWorkspaceTab::chat;
    AccountProfileSection accountProfileSection = AccountProfileSection::profile;
    AccountSettingsSection accountSettingsSection = AccountSettingsSection::providers;
    std::optional<QString> selectedBotId;
    std::optional<QString> selectedConversationId;
    std::optional<QString> selectedRecipientId;
    std::int64_t selectionEpoch = 0;
    double sidebarWidth = 288;
    FilesLocation filesLocation = FilesLocation::allFiles;
    std::optional<QString> selectedFileBotId;
    std::optional<QString> filesBotFilterId;
    QString filesOpenPath;
    std::int64_t filesOpenCount = 0;
    std::optional<QString> scheduledTasksBotId;
    std::int64_t scheduledTasksReloads = 0;
    std::shared_ptr<const BotActivity> selectedActivity;
    QSet<QString> mutedConversationIds;
    QString chatPanelKey;
    QString attentionLauncherKey;

    // Session and connection. The epoch is compared by identity.
    using AccountEpoch = std::shared_ptr<const int>;
    AccountEpoch accountEpoch;
    bool hasAccessToken = false;
    bool appResumed = true;
    bool agentRunsAvailable = false;
    bool serverUnreachable = false;
    bool checkingServer = false;
    std::int64_t chatStateLoadCount = 0;
    AccountEpoch chatStateLoadKey;
    std::optional<AccountProfile> accountProfile;
    bool inboxConnectedConfigured = false;

    // Runs.
    QMap<QString, AgentRun> runs;
    QMap<QString, QString> runConversations;
    QMap<QString, std::int64_t> runEventSeqs;
    QSet<QString> runsWithMoreEvents;
    QMap<QString, int> runPollCounts;
    int runPollCursor = 0;
    bool pollingRuns = false;
    bool discoveringRuns = false;
    QMap<QString, RunQuestion> runQuestions;
    QMap<QString, QString> peerMessageCalls;
    QSet<QString> runsWithPeerMessages;
    QMap<QString, QList<ChatMessagePtr>> pendingResearchCards;
    QMap<QString, QString> researchDeliveryRuns;
    QSet<QString> researchDeliverySyncs;
    QMap<QString, std::optional<QString>> historyCursors;
    QMap<QString, std::shared_ptr<const int>> olderHistoryLoads;
    QMap<QString, QString> olderHistoryErrors;
    QSet<QString> chatStateLoadedBots;
    QMap<QString, BotWorkspace> workspaces;
    std::optional<QString> sendingConversationId;
    std::optional<QString> sendingBotId;
    QMap<QString, QString> sendNonces;
    QMap<QString, QString> conversationNotices;
    QSet<QString> notifiedReplies;
    std::shared_ptr<ResearchCardActions> researchCardActions;

    // Chat feeds.
    ChatFeedCursors feedCursors;
    ChatFeedPending feedPending;
    QMap<QString, std::int64_t> feedSeqs;
    QMap<QString, bool> feedAvailable;
    bool feedsDisabled = false;
    bool pollingFeeds = false;

    // Computers, presence and bot activity.
    QMap<QString, RemoteComputer> computers;
    bool computersLoaded = false;
    bool computersLoadFailed = false;
    bool loadingComputers = false;
    QSet<QString> placeholderBots;
    QSet<QString> computerActionBots;
    QMap<QString, QString> computerErrors;
    BotPresenceSnapshot *presenceSnapshot = nullptr; // a child of this object
    QMap<QString, Instant> inactiveSince;
    std::shared_ptr<ScheduledCall> presenceIdleTimer;
    std::optional<Instant> presenceIdleAt;
    QMap<QString, QList<std::shared_ptr<const BotActivity>>> botActivity;
    QMap<QString, QString> botActivityErrors;
    QSet<QString> botActivityLoading;
    QMap<QString, Instant> botActivityLoadedAt;

    // Floating chats.
    QMap<QString, std::shared_ptr<FloatingChatBinding>> floatingChats;
    QMap<QString, std::shared_ptr<bool>> floatingChatWorking;
    QMap<QString, int> openFloatingChats;
    bool floatingChatSyncScheduled = false;

    // Voice calls.
    std::unique_ptr<VoiceCallController> voiceCallController;
    BotPtr voiceCallBot;
    AccountEpoch voiceCallBotEpoch;
    std::optional<QString> startingVoiceCallBotId;
    AccountEpoch startingVoiceCallEpoch;
    std::optional<QString> lastVoiceCallActiveBotId;
    std::optional<QString> lastVoiceCallBotId;
    bool lastVoiceCallEnding = false;

    // Account features.
    std::unique_ptr<AttentionInbox> attentionInbox;
    bool modelProfilesLoaded = false;
    QSet<QString> modelProfileLoads;
    std::unique_ptr<AccountContactsController> accountContactsController;
    std::unique_ptr<AccountCalendarController> accountCalendarController;
    std::unique_ptr<MacCalendarController> macCalendarController;
    std::optional<QString> macCalendarStatus;
    std::unique_ptr<DeviceTimeZoneReporter> deviceTimeZoneReporter;
    std::optional<AccountStorage> storage;
    std::int64_t storageRequests = 0;
    std::optional<StorageLevel> dismissedStorageLevel;
    bool checkingMessages = false;
    std::optional<QMap<QString, int>> textUnreadCounts;
    std::optional<QMap<QString, int>> mailUnreadCounts;

    // Client update.
    std::unique_ptr<ClientUpdateInstaller> clientUpdateInstaller;
    bool updateAvailable = false;
    std::optional<Instant> lastAvailabilityCheck;
    bool checkingAvailability = false;
    std::shared_ptr<StagedClientUpdate> readyUpdate;
    bool installingUpdate = false;
    bool readyUpdateDeferred = false;
    bool clientUpdateDialogOpen = false;

    // Knowledge citation viewer.
    std::function<void()> citationUntrack;
    bool openingCitation = false;
    std::int64_t citationEpoch = 0;

    // Timers and counters.
    std::shared_ptr<ScheduledCall> homeHeartbeat;
    int heartbeatTicks = 0;
    std::shared_ptr<ScheduledCall> updateCheckTimer;
    std::shared_ptr<ScheduledCall> messageWatchTimer;
    std::shared_ptr<ScheduledCall> storageTimer;

signals:
    // Rebuild the home view.
    void changed();

protected:
    // The bodies of the periodic operations, run under their single-flight flags once the
    // preconditions hold. Later work on runs, feeds and computers fills them in.
    virtual QCoro::Task<> syncActiveRunsPass();
    virtual QCoro::Task<> discoverRunsPass(bool full);
    virtual QCoro::Task<> pollFeedsPass(bool forced);
    virtual QCoro::Task<> loadComputersPass();

    // Applies `change` (when given) and asks for a rebuild, only while mounted.
    void rebuild(const std::function<void()> &change = {});
    // Runs `step` after the current frame, when still mounted.
    void afterFrame(std::function<void()> step);

private:
    struct GatewayLease {
        std::shared_ptr<ControlPlaneGateway> gateway;
        SessionRequestRegistry::Untrack untrack;
        std::function<void()> onSessionExpired;
    };
    QCoro::Task<GatewayLease> openGateway();
    // Ends one operation's gateway; touches only the lease, since a 401 may end the home.
    static void closeGateway(GatewayLease &lease, const std::exception_ptr &failure);

    void onStoreChanged();
    void listenToStore(AppStore *store);
    void resetForNewAccount();
    void startPeriodicTimers();
    void makeControllers();
    void startTimeZoneReporting();
    DeviceTimeZoneReporter::Config timeZoneReporterConfig();
    QCoro::Task<> dropPendingMessages();

    OrvoHomeInputs m_inputs;
    OrvoHomeEnvironment m_environment;
    bool m_started = false;
    bool m_mounted = false;
    QMetaObject::Connection m_storeConnection;
    QMetaObject::Connection m_lifecycleConnection;
};

template <typename T> QCoro::Task<T> OrvoHomeState::withControlPlane(Operation<T> operation)
{
    QCoro::Task<GatewayLease> opening = openGateway();
    GatewayLease lease = co_await std::move(opening);
    std::exception_ptr failure;
    try {
        // Awaited as a named task: GCC 12 destroys a temporary of a co_await expression twice when
        // the awaited task fails.
        QCoro::Task<T> running = operation(*lease.gateway);
        if constexpr (std::is_void_v<T>) {
            co_await std::move(running);
        } else {
            T value = co_await std::move(running);
            closeGateway(lease, nullptr);
            co_return value;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    closeGateway(lease, failure);
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        __builtin_unreachable(); // a value was returned above, or the failure was rethrown
}

} // namespace orvo
