/*
 * Runs the life of one signed-in workspace: start() builds its controllers and timers,
 * updateInputs() takes new inputs, and dispose() ends it all. A change of login, registry or
 * server goes through resetForNewAccount(), which replaces the account epoch and clears the
 * account's sub-states before loading again. Server calls pass through openGateway() and
 * closeGateway(), which give each operation a gateway of its own. Work that waits holds a QPointer
 * or a guard from captureSessionGuard(), so that it can tell afterwards whether its home and
 * account are still current. View changes end in rebuild(), the one place here that emits
 * changed().
 */
#include "ui/home/home_state.h"

#include "core/build_info.h"
#include "core/clock.h"
#include "core/crypto.h"
#include "core/ignored_failure.h"
#include "core/json.h"
#include "core/text.h"
#include "services/calendar/account_calendar_controller.h"
#include "services/calendar/calendar_time_zones.h"
#include "services/calendar/calendar_view_prefs.h"
#include "services/control_plane/device_time_zone/device_time_zone.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "services/notifications/orvo_notifications.h"
#include "services/store/app_store.h"
#include "ui/home/home_tasks.h"
#include "ui/home/runners/home_request_runners.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace orvo {

namespace {

const QString kSessionEnded = QStringLiteral("Your Orvo session has ended. Sign in again.");
const QString kNoServerForComputers =
    QStringLiteral("Connect an Orvo server before managing computers.");
const QString kUpdaterChannel = QStringLiteral("dev.orvo/updater");

// Takes the caller's pointer by reference and empties it, so a timer can be cancelled twice, or
// before it was ever scheduled, without harm.
void cancel(std::shared_ptr<ScheduledCall> &call)
{
    if (call)
        call->cancel();
    call.reset();
}

using home_tasks::detach;

// Whitespace counts as blank: a token of three spaces is treated like an empty one, here and in
// the checks for the server address.
bool isBlank(const QString &value)
{
    return text::trimmed(value).isEmpty();
}

// Decides whether new inputs mean an account reset. Registries are compared by identity, so a new
// registry for the same user still counts as a new session. The store and the expiry callback are
// left out: a change of those alone doesn't reset the account.
bool sameSession(const OrvoHomeInputs &a, const OrvoHomeInputs &b)
{
    return a.username == b.username && a.accessToken == b.accessToken &&
           a.sessionRegistry == b.sessionRegistry && a.settings.baseUrl == b.settings.baseUrl &&
           a.settings.trustedCaPem == b.settings.trustedCaPem;
}

QCoro::Task<ChatFeedCursors> openFeedCursors()
{
    co_return co_await ChatFeedCursors::open();
}

// A free coroutine rather than a member, because the home may be destroyed while the cursors open.
// It owns its QPointer by value and stores the result only when the home is still there and
// mounted; otherwise the opened cursors are dropped.
QCoro::Task<> adoptFeedCursors(QPointer<OrvoHomeState> self)
{
    QCoro::Task<ChatFeedCursors> opening = openFeedCursors();
    ChatFeedCursors opened = co_await std::move(opening);
    if (self && self->isMounted())
        self->conversations.feedCursors = std::move(opened);
}

} // namespace

OrvoHomeEnvironment OrvoHomeEnvironment::standard()
{
    OrvoHomeEnvironment environment;
    environment.clock = &Clock::system();
    environment.gatewayFactory = [](const QString &accessToken,
                                    const ControlPlaneSettings &settings) {
        return std::make_unique<HttpControlPlaneGateway>(accessToken, settings);
    };
    environment.lifecycle = &AppLifecycle::application();
    environment.notifications = &OrvoNotifications::shared();
    environment.controllers = HomeControllerFactory::standard();
    environment.dialogs = HomeDialogs::standard();
    return environment;
}

OrvoHomeState::OrvoHomeState(OrvoHomeInputs inputs, OrvoHomeEnvironment environment,
                             QObject *parent)
    : QObject(parent), computers(*this), teammates(*this), presence(*this), voice(*this),
      watchers(*this), updates(*this), accountCallbacks(*this), m_inputs(std::move(inputs)),
      m_environment(std::move(environment))
{
    // Each part is filled in separately, so a caller may pass just a clock and get the standard
    // gateway factory, lifecycle and notifications with it.
    const OrvoHomeEnvironment standard = OrvoHomeEnvironment::standard();
    if (!m_environment.clock)
        m_environment.clock = standard.clock;
    if (!m_environment.gatewayFactory)
        m_environment.gatewayFactory = standard.gatewayFactory;
    if (!m_environment.lifecycle)
        m_environment.lifecycle = standard.lifecycle;
    if (!m_environment.notifications)
        m_environment.notifications = standard.notifications;
    m_environment.controllers.fillFrom(standard.controllers);
    m_environment.dialogs.fillFrom(standard.dialogs);

    // The epoch is compared by address and its value 0 is never read. Whoever captured the old
    // pointer keeps that allocation alive, so a later epoch can't get the same address and be
    // mistaken for it.
    session.accountEpoch = std::make_shared<const int>(0);
    selection.chatPanelKey = crypto::uuidV4();
    selection.attentionLauncherKey = crypto::uuidV4();
    controllers.presenceSnapshot = new BotPresenceSnapshot(this);
    // Made only after fillFrom() has run, so that an environment given without an inbox factory
    // can use the standard one.
    controllers.attentionInbox = m_environment.controllers.attentionInbox();
}

OrvoHomeState::~OrvoHomeState()
{
    // Returns at once when the home was never started or has already been disposed.
    dispose();
}

void OrvoHomeState::start()
{
    if (m_started)
        return;
    m_started = true;
    // Set before anything below runs: session guards answer false, and rebuild() stays silent,
    // while the home isn't mounted.
    m_mounted = true;
    HomeControllerFactory &factory = m_environment.controllers;

    controllers.clientUpdateInstaller =
        factory.updateInstaller(QString::fromLatin1(build::platformName), kUpdaterChannel);

    m_lifecycleConnection = connect(m_environment.lifecycle, &AppLifecycle::stateChanged, this,
                                    &OrvoHomeState::appLifecycleChanged);
    controllers.voiceCallController = factory.voiceCall();
    connect(controllers.voiceCallController.get(), &VoiceCallController::changed, this,
            &OrvoHomeState::onVoiceCallChanged);

    // Must come before makeControllers(), which asks controlPlaneConfigured() and so reads this
    // flag. Set later, the controllers would be made as if no server were configured.
    session.hasAccessToken = !isBlank(m_inputs.accessToken);
    if (m_inputs.store)
        selection.sidebarWidth = m_inputs.store->sidebarWidth();

    const QList<BotPtr> bots = m_inputs.store ? m_inputs.store->data()->bots : QList<BotPtr>{};
    // The first stored bot becomes the selection, with its direct conversation if it has one. With
    // no store or no bots the selection stays as it was constructed.
    if (!bots.isEmpty()) {
        selection.selectedBotId = bots.first()->id;
        selection.selectedRecipientId = bots.first()->id;
        selection.selectedConversationId = directConversationFor(bots.first()->id);
    }

    makeControllers();
    listenToStore(m_inputs.store.get());

    connectInbox();
    connect(controllers.attentionInbox.get(), &AttentionInbox::changed, this,
            &OrvoHomeState::inboxChanged);
    controllers.attentionInbox->setActive(true);

    markSelectedConversationReadIfVisible();
    loadAccountProfile();
    ensureDirectConversations();
    detach(loadComputers(), "loading the computers at start");

    // Forced refreshes, unlike those made on a return to the foreground, which leave the argument
    // at its default of false.
    afterFrame([this] {
        refreshVisibleBotActivity(true);
        refreshClientUpdateAvailability(true);
    });

    startPeriodicTimers();
    refreshStorage();
    heartbeat.homeHeartbeat =
        scheduleRepeating(clock(), kHeartbeatMillis, [this] { heartbeatTick(); });

    // After the first frame: a home disposed before the event loop ever ran (a short-lived home
    // of a session switch) then starts no file steps that would outlive it.
    afterFrame([this] { adoptFeedCursors(QPointer<OrvoHomeState>(this)); });

    detach(dropPendingMessages(), "dropping the messages an earlier session left pending");
}

// Creates the account's controllers once, at start. An account reset keeps these objects and calls
// their reset methods instead, so connections and pointers between them, such as the Mac calendar
// handed to the account calendar, are made only here.
void OrvoHomeState::makeControllers()
{
    HomeControllerFactory &factory = m_environment.controllers;
    const bool configured = controlPlaneConfigured();
    controllers.accountContactsController = factory.contacts(configured, captureSessionGuard());
    controllers.accountContactsController->setCallbacks(accountCallbacks.contactsCallbacks());
    controllers.accountCalendarController = factory.calendar(configured, captureSessionGuard());
    controllers.macCalendarController = factory.macCalendar();
    // Needs both calendar controllers to exist, since it sets runners and clocks on each.
    handCalendarRunners();
    controllers.accountCalendarController->setMacCalendarController(
        controllers.macCalendarController.get());
    connect(controllers.macCalendarController.get(), &MacCalendarController::changed, this,
            &OrvoHomeState::onMacCalendarChanged);
    if (configured)
        controllers.macCalendarController->start();
    controllers.deviceTimeZoneReporter = factory.timeZoneReporter(timeZoneReporterConfig());
    startTimeZoneReporting();
}

void OrvoHomeState::handCalendarRunners()
{
    using Step = std::function<QCoro::Task<>(ControlPlaneGateway &)>;
    // The runners are stored in controllers and may be called late, so they hold the home weakly
    // instead of capturing this.
    const QPointer<OrvoHomeState> self(this);
    controllers.accountCalendarController->setRequestRunner([self](Step step) {
        return home_runners::withAccountCalendar<void>(self, std::move(step));
    });
    controllers.macCalendarController->setRequestRunner(
        [self](Step step) { return home_runners::withMacCalendar<void>(self, std::move(step)); });
    // Each sync keeps this guard, so that it never acts for the next account.
    controllers.macCalendarController->setSessionGuard(captureSessionGuard());
    controllers.macCalendarController->setClock(clock());
    // The home's clock, at creation and at every reset; the view preferences with it.
    controllers.accountCalendarController->setClock(clock());
    accountCallbacks.handCalendarPreferences();
}

DeviceTimeZoneReporter::Config OrvoHomeState::timeZoneReporterConfig()
{
    DeviceTimeZoneReporter::Config config;
    config.report = [self = QPointer<OrvoHomeState>(this)](QString zone) -> QCoro::Task<> {
        // This lambda is a plain function that returns a task, not a coroutine. When the home is
        // gone, the exception therefore leaves the call itself and not the awaited task.
        if (!self)
            throw ControlPlaneException(kSessionEnded);
        return self->reportDeviceTimeZone(std::move(zone));
    };
    config.reader = [] { return readDeviceTimeZone(); };
    config.note = CalendarTimeZones::noteDevice;
    config.clock = m_environment.clock;
    // Both values are in seconds: a check every 5 minutes, and a back-off of 6 hours.
    config.checkIntervalSeconds = 300;
    config.backoffSeconds = 21600;
    return config;
}

void OrvoHomeState::startTimeZoneReporting()
{
    // Without a configured server the reporter exists but stays idle. An account reset calls this
    // again, so reporting can begin once a later account has a server.
    if (controlPlaneConfigured())
        controllers.deviceTimeZoneReporter->start();
}

void OrvoHomeState::startPeriodicTimers()
{
    // In milliseconds, the periods come to 4 hours for updates, 45 seconds for new texts and 60
    // seconds for storage. These timers survive an account reset and are cancelled in dispose().
    heartbeat.updateCheckTimer = scheduleRepeating(
        clock(), kUpdateCheckMillis, [this] { refreshClientUpdateAvailability(true); });
    heartbeat.messageWatchTimer =
        scheduleRepeating(clock(), kMessageWatchMillis, [this] { checkForNewTexts(); });
    heartbeat.storageTimer =
        scheduleRepeating(clock(), kStorageMillis, [this] { refreshStorage(); });
}

void OrvoHomeState::listenToStore(AppStore *store)
{
    // The old connection goes first, so that switching stores never leaves two of them calling
    // onStoreChanged(). A null store just leaves the home without a connection.
    disconnect(m_storeConnection);
    if (store)
        m_storeConnection =
            connect(store, &AppStore::changed, this, &OrvoHomeState::onStoreChanged);
}

QCoro::Task<> OrvoHomeState::dropPendingMessages()
{
    // The coroutine holds its own reference, so the store outlives the wait even if updateInputs()
    // replaces it meanwhile.
    const std::shared_ptr<AppStore> store = m_inputs.store;
    if (!store)
        co_return;
    QCoro::Task<> rewriting = store->rewriteMessages(
        [](const QString &, const ChatMessagePtr &message) -> ChatMessagePtr {
            // Null is the answer for a message to drop. An id such as "pending:42" gives null,
            // while "42" gets its own unchanged pointer back.
            return message->id.startsWith(QLatin1String("pending:")) ? nullptr : message;
        });
    co_await std::move(rewriting);
}

// --- Heartbeat ---------------------------------------------------------------------------------

void OrvoHomeState::heartbeatTick()
{
    detach(pollActiveRuns(), "polling the active runs on a heartbeat");
    // Counted up before use, so the first tick is 1 and the slower duties wait their full
    // interval. At 2 seconds a tick, tick 15 (30 s) retries the computers if needed and discovers
    // runs; tick 18 (36 s) makes a full discovery and a forced feed poll.
    const int n = ++heartbeat.heartbeatTicks;
    // Retries only in the foreground, and only after a failed load or while the server is
    // unreachable with no agent runs available.
    if (n % kComputerRetryTicks == 0 && session.appResumed &&
        (computers.computersLoadFailed ||
         (account.serverUnreachable && !session.agentRunsAvailable)))
        detach(loadComputers(), "retrying the computers on a heartbeat");
    // The full interval of 18 is a multiple of 3, and has to stay a multiple of kDiscoveryTicks:
    // the inner test is reached only on discovery ticks.
    if (n % kDiscoveryTicks == 0)
        detach(discoverServerRuns(n % kFullDiscoveryTicks == 0), "discovering runs on a heartbeat");
    detach(pollChatFeeds(n % kForcedFeedTicks == 0), "polling the chat feeds on a heartbeat");
}

QCoro::Task<> OrvoHomeState::singleFlight(SingleFlight operation, bool ready,
                                          std::function<QCoro::Task<>()> pass)
{
    // Nothing is awaited between this test and setting the flag, so two calls on the home's thread
    // can't both get through. A call that finds the flag set is dropped, not queued; the next tick
    // tries again.
    if (!ready || operation.flag(*this))
        co_return;
    operation.flag(*this) = true;
    // Taken before the wait, because this may be destroyed by the time the pass finishes. After
    // the wait only self is used.
    const QPointer<OrvoHomeState> self(this);
    const AccountEpoch epoch = session.accountEpoch;
    try {
        QCoro::Task<> running = pass();
        co_await std::move(running);
    } catch (...) {
        ignoreFailure(operation.failureReason);
    }
    // An account reset may have started a run of its own meanwhile.
    if (self && (!operation.perAccount || self->session.accountEpoch == epoch))
        operation.flag(*self) = false;
}

// --- New inputs, lifecycle, store -----------------------------------------------------------

void OrvoHomeState::updateInputs(OrvoHomeInputs inputs)
{
    // The old inputs are kept for comparison while m_inputs already holds the new ones, so
    // everything called below sees the new session.
    const OrvoHomeInputs old = std::exchange(m_inputs, std::move(inputs));
    // Raised even when the home isn't mounted and even if the values are equal. Guards captured
    // earlier then leave their quick path and compare field by field.
    ++m_inputsGeneration;
    if (!m_mounted)
        return;
    if (old.store != m_inputs.store) {
        listenToStore(m_inputs.store.get());
        if (m_inputs.store)
            selection.sidebarWidth = m_inputs.store->sidebarWidth();
    }
    if (!sameSession(old, m_inputs))
        resetForNewAccount();
    rebuild();
}

// What belongs to the account goes by whole sub-states (home_substates.h says which); the rest
// is the calls that end the account's work and start the new one's, in the order they run.
void OrvoHomeState::resetForNewAccount()
{
    detach(controllers.voiceCallController->end(false), "ending the call of the previous account");

    dismissClientUpdateDialog();
    closeCitationViewer();
    // A new account's research deliveries are synchronised afresh.
    conversations.researchDeliverySyncs.clear();
    cancelClientUpdateAvailability();
    discardReadyUpdate();
    // An installation under way is the program's, not the account's.
    const bool installing = clientUpdate.installingUpdate;
    clientUpdate = {};
    clientUpdate.installingUpdate = installing;

    // From here on, guards of the previous account answer false. This has to precede the
    // captureSessionGuard() calls below, or the controllers would get guards tied to the old
    // epoch.
    session.accountEpoch = std::make_shared<const int>(0);
    session.hasAccessToken = !isBlank(m_inputs.accessToken);

    connectInbox();
    detach(m_environment.notifications->clear(),
           "clearing the notifications of the previous account");
    forgetFloatingChats();

    ++session.chatStateLoadCount;
    session.chatStateLoadKey.reset();

    // Read after hasAccessToken was renewed above, so it describes the new account.
    const bool configured = controlPlaneConfigured();
    controllers.accountContactsController->resetForAccount(configured, captureSessionGuard());
    controllers.accountContactsController->setCallbacks(accountCallbacks.contactsCallbacks());
    controllers.accountCalendarController->resetForAccount(configured, captureSessionGuard());
    handCalendarRunners();
    // Before the Mac calendar's reset, which may report a status of the new account at once.
    account = {};
    controllers.macCalendarController->resetForAccount(configured);
    controllers.deviceTimeZoneReporter->reset();
    startTimeZoneReporting();

    cancel(activity.presenceIdleTimer);
    // The watchers' unread memories are the account's: the next account starts learning afresh.
    watchers.resetForAccount();
    runs = {};
    feeds = {};
    computers.resetForAccount();
    activity = {};
    pages = {};
    ++features.storageRequests;

    loadAccountProfile();
    // Comes after the sub-states were cleared, so the new load starts from fresh state and its
    // results aren't wiped by the reset.
    if (configured)
        detach(loadComputers(), "loading the computers of the new account");
    refreshStorage();

    afterFrame([this] { refreshClientUpdateAvailability(true); });
}

void OrvoHomeState::appLifecycleChanged(AppLifecycleState state)
{
    const bool resumed = state == AppLifecycleState::resumed;
    // Only a change between resumed and not resumed counts. Two different background states in a
    // row cause neither a rebuild nor a refresh.
    if (!m_mounted || resumed == session.appResumed)
        return;
    rebuild([&] { session.appResumed = resumed; });
    if (!resumed)
        return;
    controllers.attentionInbox->refresh();
    markSelectedConversationReadIfVisible();
    markFloatingChatsRead();
    refreshVisibleBotActivity();
    refreshClientUpdateAvailability();
    if (controlPlaneConfigured())
        controllers.deviceTimeZoneReporter->check();
}

void OrvoHomeState::onStoreChanged()
{
    if (!m_mounted || !m_inputs.store)
        return;
    const AppStore &store = *m_inputs.store;
    // One snapshot serves the whole method and is kept alive by this pointer, so references into
    // its lists stay valid through the rebuild below.
    const std::shared_ptr<const OrvoData> data = store.data();
    const auto hasBot = [&](const std::optional<QString> &id) {
        return id && std::any_of(data->bots.cbegin(), data->bots.cend(),
                                 [&](const BotPtr &bot) { return bot->id == *id; });
    };
    // Worked out before the selection changes. With nothing selected it is false, so an empty
    // selection isn't treated as a lost one.
    const bool selectionLost = selection.selectedConversationId &&
                               !store.conversationById(selection.selectedConversationId);

    if (const std::optional<QString> callBot = controllers.voiceCallController->activeBotId();
        callBot && !hasBot(callBot))
        detach(controllers.voiceCallController->end(true),
               "ending the call of a bot that was deleted");

    rebuild([&] {
        // Also true when no bot was selected, so the first bot to appear becomes selected. If the
        // conversation was lost too, the bot chosen here may be replaced below: with bots b1 and
        // b2 and a first conversation of b2 alone, b1 is picked first and b2 ends up selected.
        if (!hasBot(selection.selectedBotId))
            selection.selectedBotId =
                data->bots.isEmpty() ? std::nullopt : std::optional(data->bots.first()->id);
        if (selectionLost) {
            selection.lostConversationId = selection.selectedConversationId;
            // The epoch is raised first and then recorded: from 7, both fields become 8. Comparing
            // the two later shows whether the epoch has moved on since the loss.
            selection.lostAtEpoch = ++selection.selectionEpoch;
            if (data->conversations.isEmpty()) {
                selection.selectedConversationId.reset();
                selection.selectedRecipientId = selection.selectedBotId;
            } else {
                const ConversationPtr &first = data->conversations.first();
                selection.selectedConversationId = first->id;
                if (!first->botIds.isEmpty())
                    selection.selectedBotId = first->botIds.first();
                selection.selectedRecipientId = selection.selectedBotId;
            }
        }
    });
    if (selectionLost)
        markSelectedConversationReadIfVisible();
}

void OrvoHomeState::dispose()
{
    // Makes a second call do nothing, which matters because the destructor calls this after an
    // explicit dispose().
    if (!m_started || !m_mounted)
        return;
    controllers.attentionInbox->dispose();
    detach(m_environment.notifications->clear(), "clearing the notifications of a closed home");
    dismissClientUpdateDialog();
    closeCitationViewer();
    cancelClientUpdateAvailability();
    cancel(heartbeat.updateCheckTimer);
    cancel(heartbeat.messageWatchTimer);
    cancel(heartbeat.storageTimer);
    discardReadyUpdate();
    disconnect(m_lifecycleConnection);
    disconnect(m_storeConnection);
    cancel(heartbeat.homeHeartbeat);
    cancel(activity.presenceIdleTimer);
    controllers.presenceSnapshot->dispose();
    forgetFloatingChats();
    controllers.accountContactsController->dispose();
    controllers.accountCalendarController->dispose();
    // Cut before the controller is disposed, so that a change it reports while shutting down no
    // longer reaches this home. The voice controller below is treated the same way.
    disconnect(controllers.macCalendarController.get(), nullptr, this, nullptr);
    controllers.macCalendarController->dispose();
    controllers.deviceTimeZoneReporter->dispose();
    disconnect(controllers.voiceCallController.get(), nullptr, this, nullptr);
    detach(controllers.voiceCallController->end(true), "ending the call of a closed home");
    controllers.voiceCallController->dispose();
    // Set before the registry is closed, so any guard asked while requests are being ended already
    // answers false.
    m_mounted = false;
    if (m_inputs.sessionRegistry)
        m_inputs.sessionRegistry->closeAll();
}

void OrvoHomeState::rebuild(const std::function<void()> &change)
{
    // The change is applied whether or not the home is mounted; only the signal depends on that.
    // Callers may therefore rely on the change having been made when this returns.
    if (change)
        change();
    if (m_mounted)
        emit changed();
}

void OrvoHomeState::afterFrame(std::function<void()> step)
{
    // With this as context, Qt drops the call if the home is destroyed first. The mounted test
    // covers a home that was disposed but still exists.
    QTimer::singleShot(0, this, [this, step = std::move(step)] {
        if (m_mounted)
            step();
    });
}

// --- Per-call gateway and session guard ---------------------------------------------------------

QCoro::Task<OrvoHomeState::GatewayLease> OrvoHomeState::openGateway()
{
    // The registry, settings, expiry callback and factory are copied before the first wait, so the
    // whole lease belongs to the session that asked for it, even if the inputs are replaced
    // meanwhile.
    const std::shared_ptr<SessionRequestRegistry> registry = m_inputs.sessionRegistry;
    const auto closed = [&registry] { return registry && registry->isClosed(); };
    if (closed())
        throw ControlPlaneException(kSessionEnded);
    const ControlPlaneSettings settings = m_inputs.settings;
    GatewayLease lease;
    lease.onSessionExpired = m_inputs.onSessionExpired;
    const ControlPlaneGatewayFactory factory = m_environment.gatewayFactory;
    QCoro::Task<std::optional<QString>> reading = readBearerToken();
    const std::optional<QString> token = co_await std::move(reading);
    // Asked again because the session may have closed during the wait. Without this, a gateway
    // could be opened for a session that is over.
    if (closed())
        throw ControlPlaneException(kSessionEnded);
    if (!token)
        throw ControlPlaneException(kNoServerForComputers);
    lease.gateway = factory(*token, settings);
    if (registry) {
        // Held weakly, so the registry's entry doesn't keep a gateway alive after its operation
        // has ended.
        std::weak_ptr<ControlPlaneGateway> weak = lease.gateway;
        lease.untrack = registry->track([weak] {
            if (const auto gateway = weak.lock())
                gateway->close();
        });
    }
    co_return lease;
}

void OrvoHomeState::closeGateway(GatewayLease &lease, const std::exception_ptr &failure)
{
    // Only an unauthorized failure reports the session as expired; any other just closes the
    // gateway. The callback comes from the lease, not from the home, which may no longer exist
    // once it has run.
    if (failure && home_runners::isUnauthorized(failure) && lease.onSessionExpired)
        lease.onSessionExpired();
    if (lease.untrack)
        lease.untrack();
    lease.gateway->close();
}

SessionGuard OrvoHomeState::captureSessionGuard()
{
    struct Captured {
        QPointer<OrvoHomeState> home;
        std::weak_ptr<AppStore> store;
        // Tells a store that has since been destroyed from one that was never there, as the weak
        // pointer gives null in both cases. hadRegistry does the same for the registry.
        bool hadStore;
        std::weak_ptr<SessionRequestRegistry> registry;
        bool hadRegistry;
        QString accessToken;
        ControlPlaneSettings settings;
        AccountEpoch epoch;
        std::uint64_t inputsGeneration;
    };
    // Guards are copied into every step of an operation and asked after each of its waits: one
    // shared capture keeps the copies cheap.
    auto captured = std::make_shared<const Captured>(
        Captured{this, m_inputs.store, m_inputs.store != nullptr, m_inputs.sessionRegistry,
                 m_inputs.sessionRegistry != nullptr, m_inputs.accessToken, m_inputs.settings,
                 session.accountEpoch, m_inputsGeneration});
    return [captured = std::move(captured)] {
        const OrvoHomeState *home = captured->home.data();
        // Checked first, since the epoch also covers what the comparisons below leave out, such as
        // the username. A reset invalidates the guard even if the same login returns later.
        if (!home || !home->m_mounted || home->session.accountEpoch != captured->epoch)
            return false;
        const OrvoHomeInputs &now = home->m_inputs;
        // Inputs not replaced since the capture are the captured ones: only the registry's state
        // is left to ask.
        if (home->m_inputsGeneration == captured->inputsGeneration)
            return !(now.sessionRegistry && now.sessionRegistry->isClosed());
        // An object that is gone can't be the current one; a missing one must still be missing.
        if (captured->hadStore ? captured->store.lock() != now.store : now.store != nullptr)
            return false;
        const std::shared_ptr<SessionRequestRegistry> registry = captured->registry.lock();
        if (captured->hadRegistry ? registry != now.sessionRegistry
                                  : now.sessionRegistry != nullptr)
            return false;
        if (now.accessToken != captured->accessToken ||
            now.settings.baseUrl != captured->settings.baseUrl ||
            now.settings.trustedCaPem != captured->settings.trustedCaPem)
            return false;
        return !(registry && registry->isClosed());
    };
}

bool OrvoHomeState::sessionIsActive() const
{
    // A home without a registry counts as active for as long as it is mounted.
    return m_mounted && !(m_inputs.sessionRegistry && m_inputs.sessionRegistry->isClosed());
}

QCoro::Task<std::optional<QString>> OrvoHomeState::readBearerToken() const
{
    // Never actually suspends, but openGateway() awaits it like any other read. A blank token
    // becomes none, which openGateway() turns into the error about connecting a server.
    if (isBlank(m_inputs.accessToken))
        co_return std::nullopt;
    co_return m_inputs.accessToken;
}

bool OrvoHomeState::controlPlaneConfigured() const
{
    // Uses the flag cached at start and at each reset, not the token itself. The two stay in step
    // because a changed token always makes sameSession() false and so leads to a reset.
    return !isBlank(m_inputs.settings.baseUrl) && session.hasAccessToken;
}

QCoro::Task<> OrvoHomeState::reportDeviceTimeZone(QString zone)
{
    // The zone is captured by value, since the operation runs only after the gateway has been
    // opened. Failures are passed on to the reporter that asked.
    QCoro::Task<> reporting = withControlPlane<void>([zone](ControlPlaneGateway &gateway) {
        return gateway.deviceTimeZone().reportDeviceTimeZone(zone);
    });
    co_await std::move(reporting);
}

} // namespace orvo
