#pragma once

#include "core/instant.h"
#include "models/account_profile.h"
#include "models/account_storage.h"
#include "models/chat_records.h"
#include "services/calendar/mac_sync_change.h"
#include "services/chat/chat_feed_cursors.h"
#include "services/chat/chat_feed_pending.h"
#include "services/control_plane/account_settings/model_profiles.h"
#include "services/control_plane/computers/computers.h"
#include "services/control_plane/runs/agent_runs.h"
#include "ui/home/workspace_sections.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class AccountCalendarController;
class AccountContactsController;
class AttentionInbox;
class BotPresenceSnapshot;
class ClientUpdateInstaller;
class DeviceTimeZoneReporter;
class HomeDocumentPage;
class MacCalendarController;
class SavedSendsStripSlot;
class ScheduledCall;
class VoiceCallController;
struct BotActivity;
struct FloatingChatBinding;
struct ResearchCardActions;
class StagedClientUpdate;

// The sub-states of OrvoHomeState, one plain struct per feature. An account reset (new session
// values for the same home) either assigns a struct afresh or keeps it whole, so a field's place
// says whether it belongs to the account:
//   reset:  HomeRuns, HomeFeeds, HomeComputers (its list), HomeBotActivity, HomeFloatingChats,
//           HomeAccountPages, HomeAccountData, HomeClientUpdate (bar its installation)
//   kept:   HomeSelection, HomeConversations, HomeHeartbeat, HomeSession (whose epoch, token
//           flag and load counter the reset sets itself), HomeVoiceCall, HomeAccountFeatures,
//           HomeCitation (closed, so its epoch moves on), HomeControllers (reset by calls)

// --- Reset with the account -----------------------------------------------------------------

// The runs of the account and what is loaded of their history.
struct HomeRuns {
    QMap<QString, AgentRun> runs;
    QMap<QString, RunQuestion> runQuestions;
    QSet<QString> runsWithMoreEvents;
    // Per bot, the cursor of the next older page; null once the oldest page is loaded.
    QMap<QString, std::optional<QString>> historyCursors;
    QMap<QString, std::shared_ptr<const int>> olderHistoryLoads;
    QMap<QString, QString> olderHistoryErrors;
    QSet<QString> chatStateLoadedBots;
    std::optional<QString> sendingConversationId;
    std::optional<QString> sendingBotId;

    bool hasOlderHistory(const QString &botId) const
    {
        return historyCursors.value(botId).has_value();
    }
};

// What the chat feeds of the account delivered. The cursors follow the local file, not the
// account, and live in HomeConversations.
struct HomeFeeds {
    ChatFeedPending feedPending;
    QMap<QString, std::int64_t> feedSeqs;
    QMap<QString, bool> feedAvailable;
    bool feedsDisabled = false;
    // Per feed key, how far this session has read: ahead of the persisted cursor while items are
    // held for messages not stored yet, which a restart must read again.
    QMap<QString, std::int64_t> feedReadAhead;
};

// Presence timing and the activity loaded per bot. The idle timer is cancelled before a reset.
struct HomeBotActivity {
    QMap<QString, Instant> inactiveSince;
    std::shared_ptr<ScheduledCall> presenceIdleTimer;
    std::optional<Instant> presenceIdleAt;
    QMap<QString, QList<std::shared_ptr<const BotActivity>>> botActivity;
    QMap<QString, QString> botActivityErrors;
    QSet<QString> botActivityLoading;
    QMap<QString, Instant> botActivityLoadedAt;
};

// The floating chat boxes now shown; forgetting them is assigning this afresh.
struct HomeFloatingChats {
    QMap<QString, std::shared_ptr<FloatingChatBinding>> floatingChats;
    QMap<QString, std::shared_ptr<bool>> floatingChatWorking;
    QMap<QString, int> openFloatingChats;
    bool floatingChatSyncScheduled = false;
};

// Where the account's own section pages stand: files, scheduled tasks, activity, profile and
// settings.
struct HomeAccountPages {
    FilesLocation filesLocation = FilesLocation::allFiles;
    std::optional<QString> selectedFileBotId;
    std::optional<QString> filesBotFilterId;
    QString filesOpenPath;
    std::optional<QString> scheduledTasksBotId;
    std::shared_ptr<const BotActivity> selectedActivity;
    AccountProfileSection accountProfileSection = AccountProfileSection::profile;
    AccountSettingsSection accountSettingsSection = AccountSettingsSection::providers;
};

// What is known of the signed-in account and whether its server answered.
struct HomeAccountData {
    std::optional<AccountProfile> accountProfile;
    std::optional<AccountStorage> storage;
    std::optional<StorageLevel> dismissedStorageLevel;
    // The Mac calendar share status seen at the last change notification.
    std::optional<MacCalendarStatus> macCalendarStatus;
    bool serverUnreachable = false;
    // The server's model catalogue, filled once per account by the chat-state load.
    QList<ModelProfile> modelProfiles;
    // The model assignment last loaded or set per bot.
    QMap<QString, BotModelProfileAssignment> modelAssignments;
};

// The client update offered to the account. An installation under way is the program's, not the
// account's: the reset keeps installingUpdate.
struct HomeClientUpdate {
    bool updateAvailable = false;
    std::optional<Instant> lastAvailabilityCheck;
    bool checkingAvailability = false;
    std::shared_ptr<StagedClientUpdate> readyUpdate;
    bool installingUpdate = false;
    bool readyUpdateDeferred = false;
    bool clientUpdateDialogOpen = false;
};

// --- Kept across an account reset ---------------------------------------------------------

// Navigation and selection. The counters only grow, so late results can compare them.
struct HomeSelection {
    OrvoSection activeSection = OrvoSection::bots;
    BotWorkspaceTab botTab = BotWorkspaceTab::chat;
    std::optional<QString> selectedBotId;
    std::optional<QString> selectedConversationId;
    std::optional<QString> selectedRecipientId;
    std::int64_t selectionEpoch = 0;
    // The conversation whose removal from the store last moved the selection, and the epoch that
    // move made: while the epoch holds, nobody has chosen since, so a load that replaced that
    // conversation may still select its successor.
    std::optional<QString> lostConversationId;
    std::int64_t lostAtEpoch = -1;
    // The conversation is open, or was until the store replaced it and nobody has chosen since.
    bool stillShows(const std::optional<QString> &conversationId) const
    {
        return conversationId &&
               (selectedConversationId == conversationId ||
                (lostConversationId == conversationId && lostAtEpoch == selectionEpoch));
    }
    double sidebarWidth = 288;
    std::int64_t filesOpenCount = 0;
    std::int64_t scheduledTasksReloads = 0;
    QSet<QString> mutedConversationIds;
    QString chatPanelKey;
    QString attentionLauncherKey;
};

// What runs wrote into the local conversations and what the workspaces hold. These follow the
// store, which an account reset keeps.
struct HomeConversations {
    QMap<QString, QString> runConversations;
    QMap<QString, std::int64_t> runEventSeqs;
    QMap<QString, QString> peerMessageCalls;
    QSet<QString> runsWithPeerMessages;
    QMap<QString, QList<ChatMessagePtr>> pendingResearchCards;
    QMap<QString, QString> researchDeliveryRuns;
    QSet<QString> researchDeliverySyncs;
    QMap<QString, BotWorkspace> workspaces;
    QMap<QString, QString> sendNonces;
    QMap<QString, QString> conversationNotices;
    QSet<QString> notifiedReplies;
    std::shared_ptr<ResearchCardActions> researchCardActions;
    ChatFeedCursors feedCursors;
};

// The heartbeat and the slower timers, with the single-flight flags of the heartbeat's run and
// feed work: a pass still running from before a reset clears its own flag when it ends.
struct HomeHeartbeat {
    std::shared_ptr<ScheduledCall> homeHeartbeat;
    int heartbeatTicks = 0;
    std::shared_ptr<ScheduledCall> updateCheckTimer;
    std::shared_ptr<ScheduledCall> messageWatchTimer;
    std::shared_ptr<ScheduledCall> storageTimer;
    bool pollingRuns = false;
    bool discoveringRuns = false;
    bool pollingFeeds = false;
    QMap<QString, int> runPollCounts;
    int runPollCursor = 0;
};

// The session and the connection. The epoch is compared by identity.
struct HomeSession {
    using AccountEpoch = std::shared_ptr<const int>;
    AccountEpoch accountEpoch;
    bool hasAccessToken = false;
    bool appResumed = true;
    bool agentRunsAvailable = false;
    bool checkingServer = false;
    std::int64_t chatStateLoadCount = 0;
    AccountEpoch chatStateLoadKey;
    bool inboxConnectedConfigured = false;
};

// The voice call as last seen, to rebuild only on change.
struct HomeVoiceCall {
    BotPtr voiceCallBot;
    HomeSession::AccountEpoch voiceCallBotEpoch;
    std::optional<QString> startingVoiceCallBotId;
    HomeSession::AccountEpoch startingVoiceCallEpoch;
    std::optional<QString> lastVoiceCallActiveBotId;
    std::optional<QString> lastVoiceCallBotId;
    bool lastVoiceCallEnding = false;
};

// The account features' own bookkeeping. storageRequests only grows: the reset raises it, so an
// answer to an older request is dropped.
struct HomeAccountFeatures {
    bool modelProfilesLoaded = false;
    QSet<QString> modelProfileLoads;
    std::int64_t storageRequests = 0;
};

// The knowledge citation viewer. Closing it raises the epoch, so a late open is dropped.
struct HomeCitation {
    std::function<void()> citationUntrack;
    bool openingCitation = false;
    std::int64_t citationEpoch = 0;
    // The page shown for the open citation, while it is shown.
    std::shared_ptr<HomeDocumentPage> citationViewerPage;
};

// The saved-sends strip of the chat panel, kept so that the panel keeps the same widget.
struct HomeSavedSends {
    std::shared_ptr<SavedSendsStripSlot> strip;
};

// The controllers of the account features, made at creation, reset by calls and disposed with the
// home, and the presence snapshot published to the views (a child of the home state).
struct HomeControllers {
    std::unique_ptr<VoiceCallController> voiceCallController;
    std::unique_ptr<AttentionInbox> attentionInbox;
    std::unique_ptr<AccountContactsController> accountContactsController;
    std::unique_ptr<AccountCalendarController> accountCalendarController;
    std::unique_ptr<MacCalendarController> macCalendarController;
    std::unique_ptr<DeviceTimeZoneReporter> deviceTimeZoneReporter;
    std::unique_ptr<ClientUpdateInstaller> clientUpdateInstaller;
    BotPresenceSnapshot *presenceSnapshot = nullptr;
};

} // namespace orvo
