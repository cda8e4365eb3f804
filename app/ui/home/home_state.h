#pragma once

#include "core/json_fwd.h"
#include "core/session_guard.h"
#include "models/chat_context_ref.h"
#include "services/attention/attention_inbox.h"
#include "services/calendar/account_calendar_controller.h"
#include "services/calendar/device_time_zone_reporter.h"
#include "services/calendar/mac_calendar_controller.h"
#include "services/contacts/account_contacts_controller.h"
#include "services/control_plane/chat/chat_attachments.h"
#include "services/control_plane/chat/chat_feed.h"
#include "services/control_plane/chat_search/chat_search.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "services/control_plane/research/research_job.h"
#include "services/updates/client_update_installer.h"
#include "services/voice/voice_call_controller.h"
#include "ui/home/account/home_account.h"
#include "ui/home/app_lifecycle.h"
#include "ui/home/computers/home_computers.h"
#include "ui/home/dialogs/home_dialogs.h"
#include "ui/home/home_build_views.h"
#include "ui/home/home_controllers.h"
#include "ui/home/home_presenters.h"
#include "ui/home/home_substates.h"
#include "ui/home/presence/home_presence.h"
#include "ui/home/teammates/home_teammates.h"
#include "ui/home/updates/home_updates.h"
#include "ui/home/voice/home_voice.h"
#include "ui/home/watchers/home_watchers.h"
#include "ui/session_handover.h"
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
#include <vector>

namespace orvo {

class ChatRecoveryStore;
class Clock;
class OrvoNotifications;
struct AttentionLauncherInputs;
struct HomeDashboardInputs;
struct RunWriteHold;
struct UpsertMessageOptions;

// Builds the gateway of one operation; the standard one is an HttpControlPlaneGateway over HTTPS.
using ControlPlaneGatewayFactory = std::function<std::unique_ptr<ControlPlaneGateway>(
    const QString &accessToken, const ControlPlaneSettings &)>;

// The seams of the home state: time, the server, the lifecycle and the feature controllers.
struct OrvoHomeEnvironment {
    Clock *clock = nullptr;
    ControlPlaneGatewayFactory gatewayFactory;
    AppLifecycle *lifecycle = nullptr;
    OrvoNotifications *notifications = nullptr;
    HomeControllerFactory controllers;
    HomeDialogs dialogs;

    // The system clock, HTTPS gateways, the application's lifecycle and notifications, the
    // standard controllers. Missing parts of a given environment are filled in with these.
    static OrvoHomeEnvironment standard();
};

// The coordinator of the signed-in workspace: every field the home's views read, the controllers
// of the account features, the heartbeat and the slower timers, and every server operation of the
// home, each run on a gateway of its own under a session guard.
//
// One object, whose operations live in several files by topic: this header and home_state.cpp hold
// its lifecycle, timers and per-call gateway; home_runs.cpp its conversation and run operations;
// home_bots.cpp its operations for bots, computers and account features. Its fields are grouped
// in public per-feature sub-states (home_substates.h), so that all of these, and the views the
// home builds, read them by name.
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

    OrvoHomeState(OrvoHomeInputs inputs, OrvoHomeEnvironment environment,
                  QObject *parent = nullptr);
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
    const ControlPlaneGatewayFactory &gatewayFactory() const
    {
        return m_environment.gatewayFactory;
    }
    const HomeDialogs &dialogs() const { return m_environment.dialogs; }
    OrvoNotifications *notifications() const { return m_environment.notifications; }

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

    // --- Heartbeat (each operation runs single-flight under its own flag) ----------------------

    void heartbeatTick();
    QCoro::Task<> pollActiveRuns();
    QCoro::Task<> discoverServerRuns(bool full);
    QCoro::Task<> pollChatFeeds(bool forced);
    QCoro::Task<> loadComputers();

    // --- Sending (home_send.cpp) --------------------------------------------------------------

    // What a single submission may carry beyond the message itself.
    struct SubmitOptions {
        std::optional<ChatContextRef> context;
        // An already encoded context taken from a saved send; wins over `context`.
        std::shared_ptr<const Json> restoredContext;
        // The nonce of a saved send to resend.
        std::optional<QString> retryNonce;
    };

    // Sends the composer's message to every recipient of the selected conversation, one after
    // another; true only when each submission was confirmed.
    QCoro::Task<bool> sendMessage(QString text, QStringList attachmentIds,
                                  std::optional<QString> replyTo = std::nullopt);
    // Writes the send ahead, shows it, submits it as a run and confirms it; true when confirmed.
    QCoro::Task<bool> submitToBot(BotPtr bot, ConversationPtr conversation, QString text,
                                  QStringList attachmentIds, std::optional<QString> replyTo,
                                  SubmitOptions options = {});
    void showSubmitNotice(const QString &conversationId, const QString &text,
                          const SessionGuard &guard);
    // The preferred recipient among the active bots, else the first of them.
    BotPtr recipient() const;
    BotPtr workspaceBot() const;
    // The selected conversation's stored bots in its order; without one, the workspace bot.
    QList<BotPtr> activeBots() const;
    std::optional<ChatReplyRef> replyRefFor(const QString &messageId) const;

    // --- Runs (home_runs.cpp) -----------------------------------------------------------------

    static constexpr int kRunEventPageSize = 500;
    static constexpr int kHistoryEventPages = 20;
    static constexpr int kRunsPerPollTick = 4;
    static constexpr int kMaxRunPolls = 900;

    // Fetches the run and its new events and applies them; gateway errors are passed on.
    QCoro::Task<> syncRun(QString runId);
    // One page of the bot's run history with every event of its runs (up to 20 pages each) and
    // their chat state; `before` pages further back. Errors are passed on.
    QCoro::Task<> loadRunHistory(QString botId, BotWorkspace workspace, SessionGuard guard,
                                 std::optional<QString> before = std::nullopt);
    // The next older history page of the bot, single-flight per bot; errors become
    // runs.olderHistoryErrors entries.
    QCoro::Task<> loadOlderRunHistory(QString botId);
    std::optional<QString> localConversationForRun(const AgentRun &run) const;
    // The one entry point for run events: applies those above the run's sequence mark in order,
    // each once, raising the mark after each.
    QCoro::Task<> applyRunEvents(AgentRun run, QString conversationId, QList<AgentRunEvent> events,
                                 SessionGuard guard, bool historical = false);

    // --- Run-event interpreter (home_run_events.cpp) --------------------------------------------

    // Raises the stored message's receipt (never lowers it, never gives one to a message without).
    QCoro::Task<> advanceReceipt(QString messageId, MessageReceipt receipt,
                                 std::optional<Instant> readAt, SessionGuard guard);
    // Writes the run's held research cards once its reply exists or the run has ended.
    QCoro::Task<> placeResearchCards(QString runId, QString conversationId, QString eventType,
                                     SessionGuard guard);
    // The local notification of a new reply, once per run and sequence.
    void handleAssistantReply(const QString &runId, std::int64_t seq, const QString &botId,
                              const QString &conversationId, const QString &reply);
    void forgetPeerMessageCalls(const QString &runId);
    // The conversation is on screen: its chat tab, or a floating box of its one bot, in the
    // foreground.
    bool isViewingConversation(const QString &conversationId) const;
    // A store write of the interpreter: awaited here, or, while applyRunEvents collects them, left
    // to reach the disk while the next events apply (its change is in memory already).
    QCoro::Task<> storeWrite(QCoro::Task<> writing);
    // The interpreter's upsert: held while a slice of a page may still update the message again
    // (RunWriteHold), else a storeWrite. With `contentFrom`, the message's content is that event
    // data's "content", read only once the message reaches the store or is read back.
    QCoro::Task<> writeRunMessage(QString conversationId, ChatMessage message,
                                  UpsertMessageOptions options, SessionGuard guard,
                                  std::shared_ptr<const Json> contentFrom = nullptr);
    // Hands the slice's held upserts to the store, and its held rebuild to the home.
    void releaseHeldRunWrites();
    // The message as the store holds it once the slice's held upserts have reached it. Given
    // `unreadContent`, a held streamed text is left unread: the message comes with a stale content
    // and `*unreadContent` is the event data to read it from (none when the content is current).
    ChatMessagePtr runMessage(const QString &conversationId, const QString &messageId,
                              std::shared_ptr<const Json> *unreadContent = nullptr) const;
    // The files of that message, without reading a held streamed text; none when it is not there.
    std::optional<QList<ChatAttachmentRef>> runMessageFiles(const QString &conversationId,
                                                            const QString &messageId) const;
    // The rebuild an event asks for: one per slice while a page applies.
    void rebuildAfterRunEvent();

    // --- Run control (home_run_control.cpp) ---------------------------------------------------

    QCoro::Task<> stopActiveRun();
    QCoro::Task<> closeUncertainRun(QString runId);
    // Fails with the failure's sentence when the answer was not sent.
    QCoro::Task<> answerQuestion(RunQuestion question, QString answer);
    // Reactions, replies, receipts and the context of a prompt need the bot's feed.
    bool chatActionsAvailableFor(const QString &botId) const;

    // --- Chat feeds (home_chat_feeds.cpp) -----------------------------------------------------

    QStringList floatingChatBotIds() const;

    // --- Conversations (home_runs.cpp) --------------------------------------------------------

    std::optional<QString> directConversationFor(const QString &botId) const;
    void markSelectedConversationReadIfVisible();
    void ensureDirectConversations();
    void forgetFloatingChats();
    void markFloatingChatsRead();
    void closeCitationViewer();
    QMap<QString, Instant> latestBotReplies() const;

    // --- Conversations, selection and read state (home_conversations.cpp) -----------------------
    // The context sidebar's entry points are selectConversation, createGroup, deleteChat,
    // markRead, toggleMute and unreadCounts.

    // The selected conversation, or null.
    ConversationPtr conversation() const;
    void selectConversation(const ConversationPtr &conversation);
    // After the selected conversation was deleted: the first stored one, or none.
    void selectFallbackConversation();
    // Opens a stored bot's direct conversation (creating it); an unknown id does nothing.
    void openBotChat(const QString &botId);
    QCoro::Task<> selectBot(BotPtr bot);
    // The stored bot with this id, or null.
    BotPtr storedBot(const QString &botId) const;
    // The group creator, then the new conversation, selected. Store failures are passed on.
    QCoro::Task<> createGroup();
    // The confirmation, then a group's local delete or a direct chat's teammate deletion.
    QCoro::Task<> deleteChat(ConversationPtr conversation);
    // Deletes the bot's computer on the server (waiting for it to go), then the bot and its
    // conversations from the store; keeps the bot and says why when that fails.
    QCoro::Task<> deleteBot(BotPtr bot);
    // The walk of ensureDirectConversations(), to await.
    QCoro::Task<> ensureDirectConversationsWalk();
    // A floating box of the conversation's one bot is shown.
    bool floatingChatShows(const QString &conversationId) const;
    QCoro::Task<> markConversationRead(QString conversationId);
    void markRead(const ConversationPtr &conversation);
    // Conversation id → number of unread messages, only for conversations with some.
    QMap<QString, int> unreadCounts() const;
    void toggleMute(const ConversationPtr &conversation);

    // --- Floating chat bindings (home_floating_chats.cpp) -------------------------------------

    // The bot's binding, built once per account; null without an active session or stored bot.
    std::shared_ptr<FloatingChatBinding> floatingChatFor(const QString &botId);
    // A floating box's send: the refusal or failure as text, none on success.
    QCoro::Task<std::optional<QString>>
    sendFromFloatingChat(BotPtr bot, QString text, std::optional<ChatContextRef> context,
                         SessionGuard guard, std::optional<QString> replyTo = std::nullopt);
    // After the current frame, sets every box's working flag from the runs.
    void scheduleFloatingChatSync();
    bool botIsWorking(const QString &botId) const;

    // --- Attachments and forwarding (home_attachments.cpp) ------------------------------------

    // Uploads a composer file to the recipient's workspace; failures carry their sentence.
    QCoro::Task<ChatAttachment> uploadAttachment(QString filename, QByteArray bytes);
    // Downloads the file and shows it in the viewer until closed; failures become a notice.
    QCoro::Task<> downloadAttachment(ChatAttachmentRef attachment);
    // Stored bots whose workspace is known and whose computer runs and is meant to.
    QList<BotPtr> forwardTargets() const;
    // "Forwarded to <name>"; the empty text when the session changed meanwhile.
    QCoro::Task<QString> forwardMessage(ChatMessagePtr message, BotPtr target);
    // The viewer's forward: true when the file went to the chosen bot as a new run.
    QCoro::Task<bool> forwardDocument(QString filename, QByteArray bytes);
    // Nonces of document forwards by bot and file digest, kept by one viewer for its lifetime so
    // that a retry after an uncertain failure cannot start a second run.
    using DocumentForwardNonces = std::shared_ptr<QMap<QString, QString>>;
    QCoro::Task<bool> forwardDocument(QString filename, QByteArray bytes,
                                      DocumentForwardNonces nonces);
    // The forward callback of one viewer, with the nonces of its lifetime.
    std::function<QCoro::Task<bool>(QString filename, QByteArray bytes)> documentForwarder();

    // --- Bots, computers and account features (home_bots.cpp) ---------------------------------

    // Brings in the server's side of chatting after a computers listing: whether runs are
    // available, every bot's workspace and profile, and each bot's newest run history.
    QCoro::Task<> loadServerChatState(QList<RemoteComputer> listed, SessionGuard guard);
    void refreshPresenceInactiveSince(const QString &botId, bool reset = false);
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
    // The inbox's binding to this home (home_inbox.cpp): its request source and new-items hook.
    void bindInbox();
    ControlPlaneRequester inboxRequester();
    void notifyNewInboxItems(const QList<InboxItem> &items);
    void showInbox();
    QMap<QString, BotPresence> botPresences() const;
    void schedulePresenceSnapshotUpdate(const QMap<QString, BotPresence> &presences);

    // --- Frame and navigation (home_workspace.cpp) --------------------------------------------

    void changeActiveSection(OrvoSection section);
    void changeBotTab(BotWorkspaceTab tab);
    // The chosen sidebar width, clamped to 240 to 480; saving it is persistSidebarWidth().
    void resizeSidebarBy(double delta);
    void persistSidebarWidth();
    // The storage banner's dismissal (warning level only) and the update banner's "Later".
    void dismissStorageBanner();
    void deferReadyUpdate();
    void showStorage(std::optional<AccountStorage> storage);
    void showAccountProfile();
    void showAccountSettings(AccountSettingsSection section = AccountSettingsSection::providers);
    void showStorageSettings();
    // The scheduled tasks of a stored bot, reloaded; an unknown bot does nothing.
    void openScheduledTasksFor(const QString &botId);
    // Checks the configured server (one check at a time), refreshes whether it runs agents,
    // reloads the computers when it does, and says how the check went.
    QCoro::Task<> checkServer();
    // The bot of the call the header speaks of: active, ending or being started from the header.
    std::optional<QString> voiceCallOwnerId() const;
    // The selected conversation has two or more bots.
    bool groupConversationSelected() const;

    // --- Saved sends (home_saved_sends.cpp) ---------------------------------------------------

    // The saved-sends line of the bot's chat; none when no send of the bot awaits review.
    std::optional<SavedSendsLine> savedSendsLineFor(const Bot &bot) const;
    // The strip showing that line, adopted by the chat panel it is handed to; none without one.
    QPointer<QWidget> savedSendsFor(const BotPtr &bot);
    // Shows the saved sends one after another and removes or retries each as the user chooses.
    QCoro::Task<> reviewSavedSends(BotPtr bot, QList<SavedSend> sends);

    // --- Reactions (home_reactions.cpp) -------------------------------------------------------

    // Sets the user's reaction on the message, or clears it with none; refusals other than
    // "reaction_not_allowed" are passed on.
    QCoro::Task<> reactToMessage(ChatMessagePtr message, std::optional<QString> emoji);

    // --- History search hooks (home_history_search.cpp) ---------------------------------------

    using HistorySearcher =
        std::function<QCoro::Task<ChatSearchPage>(QString query, std::optional<QString> before)>;
    using SearchMessageReader = std::function<QCoro::Task<QString>(ChatSearchItem item)>;
    // None without a configured server. Both fail with AppStoreSessionEnded once the session they
    // were made in is over, without a request.
    HistorySearcher searchHistoryFor(const QString &botId);
    SearchMessageReader searchMessageReader();

    // --- Knowledge citations (home_citations.cpp) ---------------------------------------------

    // Opens the cited document beside the bot's chat; completes when its page closed or the open
    // gave up. Ignored while another citation is loading or shown.
    QCoro::Task<> openKnowledgeCitation(ChatMessagePtr message, QString citationId);
    // Makes a pending open stale and removes a shown citation page.
    void dismissKnowledgeCitationViewer();

    // --- Research delivery (home_research.cpp) ------------------------------------------------

    // The research cards' operations, made at first use.
    std::shared_ptr<ResearchCardActions> researchCardActions();
    static bool researchHasCopy(const ResearchJob &job);
    // A lower-case run UUID, or none.
    std::optional<QString> researchDeliveryRunId(const QString &jobId,
                                                 const ResearchJob &job) const;
    // The delivery run's Word report, else its Markdown report.
    std::optional<ChatAttachmentRef> researchReportAttachment(const QString &runId) const;
    QCoro::Task<> syncResearchDelivery(QString jobId, ResearchJob job, bool afterSave = false);
    QCoro::Task<> openResearchReport(ResearchRef reference, ResearchJob job);
    void showResearchFolder(const ResearchJob &job);
    // --- Teammates, the attention launcher and the dashboard ------------------------------------
    // (home_bot_editor.cpp, home_attention_inputs.cpp, home_dashboard_inputs.cpp)

    // Opens the bot editor for a new teammate (none) or for `edited`, and applies its result.
    QCoro::Task<> createBot(std::optional<Bot> edited = std::nullopt);
    // The editor's create callback: provisions the computer, confirms the model and stores the
    // bot; fails with a BotCreationFailure.
    QCoro::Task<> createServerBot(Bot bot, std::optional<QString> profileId,
                                  std::optional<QString> effort, bool effortChosen,
                                  SessionGuard guard);
    // The chat (or monitor) behind an inbox item; fails with a sentence.
    QCoro::Task<> openInboxItem(InboxItem item);
    AttentionLauncherInputs attentionLauncherInputs();
    HomeDashboardInputs dashboardInputs();

    // --- Sub-states (home_substates.h tells which an account reset assigns afresh) ------------

    using AccountEpoch = HomeSession::AccountEpoch;

    HomeSelection selection;
    HomeSession session;
    HomeAccountPages pages;
    HomeAccountData account;
    HomeRuns runs;
    HomeConversations conversations;
    HomeFeeds feeds;
    HomeComputers computers;
    HomeTeammates teammates;
    HomePresence presence;
    HomeVoice voice;
    HomeWatchers watchers;
    HomeUpdates updates;
    // The account pages' callbacks and the account sections' operations.
    HomeAccountCallbacks accountCallbacks;
    HomeBotActivity activity;
    HomeFloatingChats floating;
    HomeVoiceCall voiceCall;
    HomeAccountFeatures features;
    HomeClientUpdate clientUpdate;
    HomeCitation citation;
    HomeSavedSends savedSends;
    HomeHeartbeat heartbeat;
    HomeControllers controllers;
    // What the builds derive from the runs and conversations, kept while those are unchanged.
    mutable HomeBuildViews buildViews;

signals:
    // Rebuild the home view.
    void changed();
    // The attention launcher, when shown, opens its panel.
    void inboxOpenRequested();
    // A short notice for the user, shown for a few seconds.
    void transientNoticeShown(const QString &text);
    // A retried saved send was confirmed: a composer still holding it is cleared.
    void recoveredSendConfirmed(const QString &text, const QStringList &attachmentIds,
                                const std::optional<QString> &replyTo);

protected:
    // The feature objects ask for rebuilds as the home's own operations do.
    friend class HomeComputers;
    friend class HomeTeammates;
    friend class HomePresence;
    friend class HomeVoice;
    friend class HomeUpdates;
    friend class HomeAccountCallbacks;

    // The bodies of the periodic operations, run single-flight once the preconditions hold. Later
    // work on runs, feeds and computers fills them in.
    virtual QCoro::Task<> syncActiveRunsPass();
    virtual QCoro::Task<> discoverRunsPass(bool full);
    virtual QCoro::Task<> pollFeedsPass(bool forced);
    virtual QCoro::Task<> loadComputersPass();
    // The run-event interpreter for one event and the chat-feed items of a bot. Later work fills
    // them in; until then they change nothing.
    virtual QCoro::Task<> applyRunEvent(AgentRun run, QString conversationId, AgentRunEvent event,
                                        SessionGuard guard, bool historical);
    virtual QCoro::Task<> applyChatFeedItems(QString botId, QList<ChatFeedItem> items,
                                             SessionGuard guard);

    // What the home shows over the workspace. The standard review opens the saved-send dialog;
    // the standard attachment opener downloads the file into the document viewer. The citation
    // page is not part of this build yet, so the standard page is none (the open reports that it
    // could not show the document).
    virtual QCoro::Task<SavedSendChoice> askAboutSavedSend(SavedSendReview review);
    virtual std::shared_ptr<HomeDocumentPage> showCitationDocument(CitationDocument document);
    virtual QCoro::Task<> openChatAttachment(ChatAttachmentRef attachment);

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

    // A periodic operation that runs at most once at a time, under a flag of the home's state.
    struct SingleFlight {
        // Completes "Ignored a failure while …": the pass's failures end it without a message.
        const char *failureReason;
        bool &(*flag)(OrvoHomeState &home);
        // The flag lives in a sub-state an account reset assigns afresh (and a reset may start a
        // run of its own), so a run of an earlier account leaves it alone.
        bool perAccount = false;
    };
    // Unless `operation` is already running (or `ready` is false), sets its flag, runs `pass` and
    // clears the flag afterwards while this object lives.
    QCoro::Task<> singleFlight(SingleFlight operation, bool ready,
                               std::function<QCoro::Task<>()> pass);

    void onStoreChanged();
    void listenToStore(AppStore *store);
    void resetForNewAccount();
    void startPeriodicTimers();
    void makeControllers();
    // The calendar controllers' runners, given at creation and at every account reset.
    void handCalendarRunners();
    void startTimeZoneReporting();
    DeviceTimeZoneReporter::Config timeZoneReporterConfig();
    QCoro::Task<> dropPendingMessages();
    QCoro::Task<> stopRunOn(ControlPlaneGateway *gateway, QString runId, SessionGuard guard);
    QCoro::Task<> pollBotFeed(QString botId, ChatFeedCursors cursors, SessionGuard guard,
                              bool *stopAll);

    // The bodies that run on one gateway: the gateway outlives each, as its lease is held while
    // they run.
    QCoro::Task<> syncRunOn(ControlPlaneGateway *gateway, QString runId, SessionGuard guard);
    QCoro::Task<> discoverRunsOn(ControlPlaneGateway *gateway, QStringList botIds,
                                 SessionGuard guard);
    QCoro::Task<> loadRunHistoryOn(ControlPlaneGateway *gateway, QString botId,
                                   BotWorkspace workspace, SessionGuard guard,
                                   std::optional<QString> before);
    QCoro::Task<> loadServerChatStateSteps(QList<RemoteComputer> listed, SessionGuard guard,
                                           std::int64_t selectionEpoch);
    // Sends the bot's name, description and instructions as its workspace's identity.
    QCoro::Task<BotWorkspace> pushWorkspaceIdentity(const Bot &bot);
    QCoro::Task<> loadBotChatState(RemoteComputer computer, SessionGuard guard,
                                   std::int64_t selectionEpoch);
    // The confirmation of an accepted run: the write-ahead record and the optimistic message give
    // way to the run. False when the session ended meanwhile.
    QCoro::Task<bool> confirmSubmission(BotPtr bot, QString conversationId, QString nonce,
                                        ChatMessage optimistic, AgentRun run,
                                        std::shared_ptr<ChatRecoveryStore> recovery,
                                        SessionGuard guard);

    OrvoHomeInputs m_inputs;
    // Counts the replacements of m_inputs, so that a session guard tells unchanged inputs at once.
    std::uint64_t m_inputsGeneration = 0;
    OrvoHomeEnvironment m_environment;
    // Set by applyRunEvents only while an event's synchronous part runs.
    std::vector<QCoro::Task<>> *m_deferredStoreWrites = nullptr;
    RunWriteHold *m_runWriteHold = nullptr;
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
