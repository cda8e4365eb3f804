#include "ui/home/home_state.h"

#include "core/build_info.h"
#include "core/clock.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/text.h"
#include "services/control_plane/device_time_zone/device_time_zone.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "services/notifications/orvo_notifications.h"
#include "services/store/app_store.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace orvo {

namespace {

const QString kSessionEnded = QStringLiteral("Your Orvo session has ended. Sign in again.");
const QString kNoServer = QStringLiteral("Connect an Orvo server before managing computers.");
const QString kUpdaterChannel = QStringLiteral("dev.orvo/updater");

// A periodic call over the one-shot Clock::schedule: re-arms itself before each run, so the
// callback may cancel it.
class RepeatingCall final : public ScheduledCall, public std::enable_shared_from_this<RepeatingCall> {
public:
    RepeatingCall(Clock &clock, std::int64_t intervalMillis, std::function<void()> callback)
        : m_clock(clock), m_interval(intervalMillis), m_callback(std::move(callback))
    {
    }

    static std::shared_ptr<ScheduledCall> start(Clock &clock, std::int64_t intervalMillis,
                                                std::function<void()> callback)
    {
        auto call = std::make_shared<RepeatingCall>(clock, intervalMillis, std::move(callback));
        call->arm();
        return call;
    }

    void cancel() override
    {
        m_active = false;
        if (m_next)
            m_next->cancel();
    }
    bool isActive() const override { return m_active; }

private:
    void arm()
    {
        std::weak_ptr<RepeatingCall> weak = shared_from_this();
        m_next = m_clock.schedule(m_interval, [weak] {
            const auto self = weak.lock();
            if (!self || !self->m_active)
                return;
            self->arm();
            self->m_callback();
        });
    }

    Clock &m_clock;
    std::int64_t m_interval;
    std::function<void()> m_callback;
    std::shared_ptr<ScheduledCall> m_next;
    bool m_active = true;
};

void cancel(std::shared_ptr<ScheduledCall> &call)
{
    if (call)
        call->cancel();
    call.reset();
}

// Work the home starts without waiting for it; its failures are its own business.
QCoro::Task<> ignoringFailure(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

void detach(QCoro::Task<> task) { ignoringFailure(std::move(task)); }

bool isBlank(const QString &value) { return text::trimmed(value).isEmpty(); }

bool sameSession(const OrvoHomeInputs &a, const OrvoHomeInputs &b)
{
    return a.username == b.username && a.accessToken == b.accessToken && a.sessionRegistry == b.sessionRegistry &&
           a.settings.baseUrl == b.settings.baseUrl && a.settings.trustedCaPem == b.settings.trustedCaPem;
}

QCoro::Task<ChatFeedCursors> openFeedCursors() { co_return co_await ChatFeedCursors::open(); }

} // namespace

OrvoHomeEnvironment OrvoHomeEnvironment::standard()
{
    OrvoHomeEnvironment environment;
    environment.clock = &Clock::system();
    environment.gatewayFactory = [](const QString &accessToken, const ControlPlaneSettings &settings) {
        return std::make_unique<HttpControlPlaneGateway>(accessToken, settings);
    };
    environment.lifecycle = &AppLifecycle::application();
    environment.notifications = &OrvoNotifications::shared();
    environment.controllers = HomeControllerFactory::standard();
    return environment;
}

OrvoHomeState::OrvoHomeState(OrvoHomeInputs inputs, OrvoHomeEnvironment environment, QObject *parent)
    : QObject(parent), m_inputs(std::move(inputs)), m_environment(std::move(environment))
{
    const OrvoHomeEnvironment standard = OrvoHomeEnvironment::standard();
    if (!m_environment.clock)
        m_environment.clock = standard.clock;
    if (!m_environment.gatewayFactory)
        m_environment.gatewayFactory = standard.gatewayFactory;
    if (!m_environment.lifecycle)
        m_environment.lifecycle = standard.lifecycle;
    if (!m_environment.notifications)
        m_environment.notifications = standard.notifications;
    HomeControllerFactory &controllers = m_environment.controllers;
    if (!controllers.voiceCall)
        controllers.voiceCall = standard.controllers.voiceCall;
    if (!controllers.contacts)
        controllers.contacts = standard.controllers.contacts;
    if (!controllers.calendar)
        controllers.calendar = standard.controllers.calendar;
    if (!controllers.macCalendar)
        controllers.macCalendar = standard.controllers.macCalendar;
    if (!controllers.timeZoneReporter)
        controllers.timeZoneReporter = standard.controllers.timeZoneReporter;
    if (!controllers.attentionInbox)
        controllers.attentionInbox = standard.controllers.attentionInbox;
    if (!controllers.updateInstaller)
        controllers.updateInstaller = standard.controllers.updateInstaller;

    accountEpoch = std::make_shared<const int>(0);
    chatPanelKey = crypto::uuidV4();
    attentionLauncherKey = crypto::uuidV4();
    presenceSnapshot = new BotPresenceSnapshot(this);
    attentionInbox = m_environment.controllers.attentionInbox();
}

OrvoHomeState::~OrvoHomeState() { dispose(); }

void OrvoHomeState::start()
{
    if (m_started)
        return;
    m_started = true;
    m_mounted = true;
    HomeControllerFactory &factory = m_environment.controllers;

    clientUpdateInstaller = factory.updateInstaller(QString::fromLatin1(build::platformName), kUpdaterChannel);

    m_lifecycleConnection = connect(m_environment.lifecycle, &AppLifecycle::stateChanged, this,
                                    &OrvoHomeState::appLifecycleChanged);
    voiceCallController = factory.voiceCall();
    connect(voiceCallController.get(), &VoiceCallController::changed, this, &OrvoHomeState::onVoiceCallChanged);

    hasAccessToken = !isBlank(m_inputs.accessToken);
    if (m_inputs.store)
        sidebarWidth = m_inputs.store->sidebarWidth();

    const QList<BotPtr> bots = m_inputs.store ? m_inputs.store->data()->bots : QList<BotPtr>{};
    if (!bots.isEmpty()) {
        selectedBotId = bots.first()->id;
        selectedRecipientId = bots.first()->id;
        selectedConversationId = directConversationFor(bots.first()->id);
    }

    makeControllers();
    listenToStore(m_inputs.store.get());

    connectInbox();
    connect(attentionInbox.get(), &AttentionInbox::changed, this, &OrvoHomeState::inboxChanged);
    attentionInbox->setActive(true);

    markSelectedConversationReadIfVisible();
    loadAccountProfile();
    ensureDirectConversations();
    detach(loadComputers());

    afterFrame([this] {
        refreshVisibleBotActivity(true);
        refreshClientUpdateAvailability(true);
    });

    startPeriodicTimers();
    refreshStorage();
    homeHeartbeat = RepeatingCall::start(clock(), kHeartbeatMillis, [this] { heartbeatTick(); });

    [](QPointer<OrvoHomeState> self) -> QCoro::Task<> {
        QCoro::Task<ChatFeedCursors> opening = openFeedCursors();
        ChatFeedCursors opened = co_await std::move(opening);
        if (self && self->m_mounted)
            self->feedCursors = std::move(opened);
    }(QPointer<OrvoHomeState>(this));

    detach(dropPendingMessages());
}

void OrvoHomeState::makeControllers()
{
    HomeControllerFactory &factory = m_environment.controllers;
    const bool configured = controlPlaneConfigured();
    accountContactsController = factory.contacts(configured, captureSessionGuard());
    accountCalendarController = factory.calendar(configured, captureSessionGuard());
    macCalendarController = factory.macCalendar();
    macCalendarController->resetForAccount(configured);
    accountCalendarController->setMacCalendarController(macCalendarController.get());
    connect(macCalendarController.get(), &MacCalendarController::changed, this,
            &OrvoHomeState::onMacCalendarChanged);
    if (configured)
        macCalendarController->start();
    deviceTimeZoneReporter = factory.timeZoneReporter(timeZoneReporterConfig());
    startTimeZoneReporting();
}

DeviceTimeZoneReporter::Config OrvoHomeState::timeZoneReporterConfig()
{
    DeviceTimeZoneReporter::Config config;
    config.report = [self = QPointer<OrvoHomeState>(this)](QString zone) -> QCoro::Task<> {
        if (!self)
            throw ControlPlaneException(kSessionEnded);
        return self->reportDeviceTimeZone(std::move(zone));
    };
    config.noteZone = [](const QString &) {};
    config.clock = m_environment.clock;
    config.checkIntervalSeconds = 300;
    config.backoffSeconds = 21600;
    return config;
}

void OrvoHomeState::startTimeZoneReporting()
{
    if (controlPlaneConfigured())
        deviceTimeZoneReporter->start();
}

void OrvoHomeState::startPeriodicTimers()
{
    updateCheckTimer = RepeatingCall::start(clock(), kUpdateCheckMillis, [this] { refreshClientUpdateAvailability(true); });
    messageWatchTimer = RepeatingCall::start(clock(), kMessageWatchMillis, [this] { checkForNewTexts(); });
    storageTimer = RepeatingCall::start(clock(), kStorageMillis, [this] { refreshStorage(); });
}

void OrvoHomeState::listenToStore(AppStore *store)
{
    disconnect(m_storeConnection);
    if (store)
        m_storeConnection = connect(store, &AppStore::changed, this, &OrvoHomeState::onStoreChanged);
}

QCoro::Task<> OrvoHomeState::dropPendingMessages()
{
    const std::shared_ptr<AppStore> store = m_inputs.store;
    if (!store)
        co_return;
    QCoro::Task<> rewriting =
        store->rewriteMessages([](const QString &, const ChatMessagePtr &message) -> ChatMessagePtr {
            return message->id.startsWith(QLatin1String("pending:")) ? nullptr : message;
        });
    co_await std::move(rewriting);
}

// --- Heartbeat ---------------------------------------------------------------------------------

void OrvoHomeState::heartbeatTick()
{
    detach(pollActiveRuns());
    const int n = ++heartbeatTicks;
    if (n % kComputerRetryTicks == 0 && appResumed &&
        (computersLoadFailed || (serverUnreachable && !agentRunsAvailable)))
        detach(loadComputers());
    if (n % kDiscoveryTicks == 0)
        detach(discoverServerRuns(n % kFullDiscoveryTicks == 0));
    detach(pollChatFeeds(n % kForcedFeedTicks == 0));
}

// --- New inputs, lifecycle, store -----------------------------------------------------------

void OrvoHomeState::updateInputs(OrvoHomeInputs inputs)
{
    const OrvoHomeInputs old = std::exchange(m_inputs, std::move(inputs));
    if (!m_mounted)
        return;
    if (old.store != m_inputs.store) {
        listenToStore(m_inputs.store.get());
        if (m_inputs.store)
            sidebarWidth = m_inputs.store->sidebarWidth();
    }
    if (!sameSession(old, m_inputs))
        resetForNewAccount();
    rebuild();
}

void OrvoHomeState::resetForNewAccount()
{
    detach(voiceCallController->end(false));

    dismissClientUpdateDialog();
    closeCitationViewer();
    cancelClientUpdateAvailability();
    discardReadyUpdate();
    updateAvailable = false;
    lastAvailabilityCheck.reset();

    accountEpoch = std::make_shared<const int>(0);
    hasAccessToken = !isBlank(m_inputs.accessToken);

    connectInbox();
    detach(m_environment.notifications->clear());
    forgetFloatingChats();

    ++chatStateLoadCount;
    chatStateLoadKey.reset();

    const bool configured = controlPlaneConfigured();
    accountContactsController->resetForAccount(configured, captureSessionGuard());
    accountCalendarController->resetForAccount(configured, captureSessionGuard());
    macCalendarStatus.reset();
    macCalendarController->resetForAccount(configured);
    deviceTimeZoneReporter->reset();
    startTimeZoneReporting();

    computers.clear();
    runs.clear();
    historyCursors.clear();
    runsWithMoreEvents.clear();
    olderHistoryLoads.clear();
    olderHistoryErrors.clear();
    feedSeqs.clear();
    feedPending = ChatFeedPending();
    feedAvailable.clear();
    runQuestions.clear();
    chatStateLoadedBots.clear();
    inactiveSince.clear();
    botActivity.clear();
    botActivityErrors.clear();
    botActivityLoading.clear();
    botActivityLoadedAt.clear();
    computersLoaded = false;
    serverUnreachable = false;
    computersLoadFailed = false;
    loadingComputers = false;
    feedsDisabled = false;
    cancel(presenceIdleTimer);
    presenceIdleAt.reset();
    sendingBotId.reset();
    sendingConversationId.reset();
    selectedFileBotId.reset();
    filesBotFilterId.reset();
    scheduledTasksBotId.reset();
    selectedActivity.reset();
    accountProfile.reset();
    storage.reset();
    dismissedStorageLevel.reset();
    filesLocation = FilesLocation::allFiles;
    accountProfileSection = AccountProfileSection::profile;
    accountSettingsSection = AccountSettingsSection::providers;
    filesOpenPath.clear();
    ++storageRequests;

    loadAccountProfile();
    if (configured)
        detach(loadComputers());
    refreshStorage();

    afterFrame([this] { refreshClientUpdateAvailability(true); });
}

void OrvoHomeState::appLifecycleChanged(AppLifecycleState state)
{
    const bool resumed = state == AppLifecycleState::resumed;
    if (!m_mounted || resumed == appResumed)
        return;
    rebuild([&] { appResumed = resumed; });
    if (!resumed)
        return;
    attentionInbox->refresh();
    markSelectedConversationReadIfVisible();
    markFloatingChatsRead();
    refreshVisibleBotActivity();
    refreshClientUpdateAvailability();
    if (controlPlaneConfigured())
        deviceTimeZoneReporter->check();
}

void OrvoHomeState::onStoreChanged()
{
    if (!m_mounted || !m_inputs.store)
        return;
    const AppStore &store = *m_inputs.store;
    const std::shared_ptr<const OrvoData> data = store.data();
    const auto hasBot = [&](const std::optional<QString> &id) {
        return id && std::any_of(data->bots.cbegin(), data->bots.cend(), [&](const BotPtr &bot) { return bot->id == *id; });
    };
    const bool selectionLost = selectedConversationId && !store.conversationById(selectedConversationId);

    if (const std::optional<QString> callBot = voiceCallController->activeBotId(); callBot && !hasBot(callBot))
        detach(voiceCallController->end(true));

    rebuild([&] {
        if (!hasBot(selectedBotId))
            selectedBotId = data->bots.isEmpty() ? std::nullopt : std::optional(data->bots.first()->id);
        if (selectionLost) {
            ++selectionEpoch;
            if (data->conversations.isEmpty()) {
                selectedConversationId.reset();
                selectedRecipientId = selectedBotId;
            } else {
                const ConversationPtr &first = data->conversations.first();
                selectedConversationId = first->id;
                if (!first->botIds.isEmpty())
                    selectedBotId = first->botIds.first();
                selectedRecipientId = selectedBotId;
            }
        }
    });
    if (selectionLost)
        markSelectedConversationReadIfVisible();
}

void OrvoHomeState::dispose()
{
    if (!m_started || !m_mounted)
        return;
    attentionInbox->dispose();
    detach(m_environment.notifications->clear());
    dismissClientUpdateDialog();
    closeCitationViewer();
    cancelClientUpdateAvailability();
    cancel(updateCheckTimer);
    cancel(messageWatchTimer);
    cancel(storageTimer);
    discardReadyUpdate();
    disconnect(m_lifecycleConnection);
    disconnect(m_storeConnection);
    cancel(homeHeartbeat);
    cancel(presenceIdleTimer);
    presenceSnapshot->dispose();
    forgetFloatingChats();
    accountContactsController->dispose();
    accountCalendarController->dispose();
    disconnect(macCalendarController.get(), nullptr, this, nullptr);
    macCalendarController->dispose();
    deviceTimeZoneReporter->dispose();
    disconnect(voiceCallController.get(), nullptr, this, nullptr);
    detach(voiceCallController->end(true));
    voiceCallController->dispose();
    m_mounted = false;
    if (m_inputs.sessionRegistry)
        m_inputs.sessionRegistry->closeAll();
}

void OrvoHomeState::rebuild(const std::function<void()> &change)
{
    if (change)
        change();
    if (m_mounted)
        emit changed();
}

void OrvoHomeState::afterFrame(std::function<void()> step)
{
    QTimer::singleShot(0, this, [this, step = std::move(step)] {
        if (m_mounted)
            step();
    });
}

// --- Per-call gateway and session guard ---------------------------------------------------------

QCoro::Task<OrvoHomeState::GatewayLease> OrvoHomeState::openGateway()
{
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
    if (closed())
        throw ControlPlaneException(kSessionEnded);
    if (!token)
        throw ControlPlaneException(kNoServer);
    lease.gateway = factory(*token, settings);
    if (registry) {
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
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const ControlPlaneException &error) {
            if (error.statusCode() == 401 && lease.onSessionExpired)
                lease.onSessionExpired();
        } catch (...) {
        }
    }
    if (lease.untrack)
        lease.untrack();
    lease.gateway->close();
}

SessionGuard OrvoHomeState::captureSessionGuard()
{
    struct Captured {
        QPointer<OrvoHomeState> home;
        std::weak_ptr<AppStore> store;
        bool hadStore;
        std::weak_ptr<SessionRequestRegistry> registry;
        bool hadRegistry;
        QString accessToken;
        ControlPlaneSettings settings;
        AccountEpoch epoch;
    };
    Captured captured{this,
                      m_inputs.store,
                      m_inputs.store != nullptr,
                      m_inputs.sessionRegistry,
                      m_inputs.sessionRegistry != nullptr,
                      m_inputs.accessToken,
                      m_inputs.settings,
                      accountEpoch};
    return [captured] {
        const OrvoHomeState *home = captured.home.data();
        if (!home || !home->m_mounted || home->accountEpoch != captured.epoch)
            return false;
        const OrvoHomeInputs &now = home->m_inputs;
        // An object that is gone can't be the current one; a missing one must still be missing.
        if (captured.hadStore ? captured.store.lock() != now.store : now.store != nullptr)
            return false;
        const std::shared_ptr<SessionRequestRegistry> registry = captured.registry.lock();
        if (captured.hadRegistry ? registry != now.sessionRegistry : now.sessionRegistry != nullptr)
            return false;
        if (now.accessToken != captured.accessToken || now.settings.baseUrl != captured.settings.baseUrl ||
            now.settings.trustedCaPem != captured.settings.trustedCaPem)
            return false;
        return !(registry && registry->isClosed());
    };
}

bool OrvoHomeState::sessionIsActive() const
{
    return m_mounted && !(m_inputs.sessionRegistry && m_inputs.sessionRegistry->isClosed());
}

QCoro::Task<std::optional<QString>> OrvoHomeState::readBearerToken() const
{
    if (isBlank(m_inputs.accessToken))
        co_return std::nullopt;
    co_return m_inputs.accessToken;
}

bool OrvoHomeState::controlPlaneConfigured() const { return !isBlank(m_inputs.settings.baseUrl) && hasAccessToken; }

QCoro::Task<> OrvoHomeState::reportDeviceTimeZone(QString zone)
{
    QCoro::Task<> reporting = withControlPlane<void>(
        [zone](ControlPlaneGateway &gateway) { return gateway.deviceTimeZone().putDeviceTimeZone(zone); });
    co_await std::move(reporting);
}

} // namespace orvo
