#include "home_fixture.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::HomeWorld;
using test::ProbeHomeState;

// Controllers that write what is done to them into one shared log.
struct ControllerLog {
    QStringList entries;
};

class LoggingVoiceCall final : public VoiceCallController {
public:
    explicit LoggingVoiceCall(std::shared_ptr<ControllerLog> log) : m_log(std::move(log)) {}
    std::optional<QString> activeBotId() const override { return activeBot; }
    QCoro::Task<> end(bool endServerSession) override
    {
        m_log->entries << (endServerSession ? QStringLiteral("voice:end+server") : QStringLiteral("voice:end"));
        co_return;
    }
    void dispose() override { m_log->entries << QStringLiteral("voice:dispose"); }
    std::optional<QString> activeBot;

private:
    std::shared_ptr<ControllerLog> m_log;
};

class LoggingContacts final : public AccountContactsController {
public:
    LoggingContacts(bool configured, SessionGuard guard, std::shared_ptr<ControllerLog> log)
        : AccountContactsController(configured, std::move(guard)), m_log(std::move(log))
    {
    }
    void resetForAccount(bool configured, SessionGuard guard) override
    {
        AccountContactsController::resetForAccount(configured, std::move(guard));
        m_log->entries << QStringLiteral("contacts:reset");
    }
    void dispose() override { m_log->entries << QStringLiteral("contacts:dispose"); }
    SessionGuard guard() const { return m_guard; }

private:
    std::shared_ptr<ControllerLog> m_log;
};

class LoggingCalendar final : public AccountCalendarController {
public:
    LoggingCalendar(bool configured, SessionGuard guard, std::shared_ptr<ControllerLog> log)
        : AccountCalendarController(configured, std::move(guard)), m_log(std::move(log))
    {
    }
    void resetForAccount(bool configured, SessionGuard guard) override
    {
        AccountCalendarController::resetForAccount(configured, std::move(guard));
        m_log->entries << QStringLiteral("calendar:reset");
    }
    void dispose() override { m_log->entries << QStringLiteral("calendar:dispose"); }

private:
    std::shared_ptr<ControllerLog> m_log;
};

class LoggingMacCalendar final : public MacCalendarController {
public:
    explicit LoggingMacCalendar(std::shared_ptr<ControllerLog> log) : m_log(std::move(log)) {}
    void start() override { m_log->entries << QStringLiteral("mac:start"); }
    void resetForAccount(bool configured) override
    {
        MacCalendarController::resetForAccount(configured);
        m_log->entries << QStringLiteral("mac:reset");
    }
    void dispose() override { m_log->entries << QStringLiteral("mac:dispose"); }

private:
    std::shared_ptr<ControllerLog> m_log;
};

class LoggingInbox final : public AttentionInbox {
public:
    explicit LoggingInbox(std::shared_ptr<ControllerLog> log) : m_log(std::move(log)) {}
    void connectAccount(bool configured) override
    {
        AttentionInbox::connectAccount(configured);
        m_log->entries << QStringLiteral("inbox:connect");
    }
    void refresh() override { m_log->entries << QStringLiteral("inbox:refresh"); }
    void dispose() override { m_log->entries << QStringLiteral("inbox:dispose"); }

private:
    std::shared_ptr<ControllerLog> m_log;
};

class HomeStateTest : public ::testing::Test {
protected:
    OrvoHomeEnvironment environment()
    {
        OrvoHomeEnvironment result = world.environment();
        const auto log = this->log;
        result.controllers.voiceCall = [this, log] {
            auto call = std::make_unique<LoggingVoiceCall>(log);
            voiceCall = call.get();
            return call;
        };
        result.controllers.contacts = [this, log](bool configured, SessionGuard guard) {
            auto contacts = std::make_unique<LoggingContacts>(configured, std::move(guard), log);
            this->contacts = contacts.get();
            return contacts;
        };
        result.controllers.calendar = [log](bool configured, SessionGuard guard) {
            return std::make_unique<LoggingCalendar>(configured, std::move(guard), log);
        };
        result.controllers.macCalendar = [log] { return std::make_unique<LoggingMacCalendar>(log); };
        result.controllers.attentionInbox = [log] { return std::make_unique<LoggingInbox>(log); };
        return result;
    }

    std::unique_ptr<ProbeHomeState> makeHome()
    {
        auto home = std::make_unique<ProbeHomeState>(world.inputs(), environment());
        home->start();
        return home;
    }

    HomeWorld world;
    std::shared_ptr<ControllerLog> log = std::make_shared<ControllerLog>();
    LoggingVoiceCall *voiceCall = nullptr;
    LoggingContacts *contacts = nullptr;
};

TEST_F(HomeStateTest, WithoutBotsTheHomeStartsWithNoSelection)
{
    auto home = makeHome();
    EXPECT_FALSE(home->selectedBotId);
    EXPECT_FALSE(home->selectedRecipientId);
    EXPECT_FALSE(home->selectedConversationId);
    EXPECT_EQ(home->activeSection, OrvoSection::bots);
    EXPECT_EQ(home->botTab, BotWorkspaceTab::chat);
    EXPECT_TRUE(home->hasAccessToken);
    EXPECT_TRUE(home->appResumed);
    EXPECT_TRUE(home->controlPlaneConfigured());
    EXPECT_TRUE(home->attentionInbox->active());
    EXPECT_TRUE(home->attentionInbox->configured());
    EXPECT_TRUE(log->entries.contains(QStringLiteral("mac:start")));
    EXPECT_EQ(home->events, QStringList{QStringLiteral("computers")});
}

TEST_F(HomeStateTest, CreationSelectsTheFirstBotAndItsDirectConversation)
{
    world.addBot(QStringLiteral("bot-a"));
    world.addBot(QStringLiteral("bot-b"));
    const QString group = test::await(world.store->createConversation({QStringLiteral("bot-a"), QStringLiteral("bot-b")}))->id;
    const QString direct = test::await(world.store->createConversation({QStringLiteral("bot-a")}))->id;
    ASSERT_NE(group, direct);

    auto home = makeHome();
    EXPECT_EQ(home->selectedBotId, QStringLiteral("bot-a"));
    EXPECT_EQ(home->selectedRecipientId, QStringLiteral("bot-a"));
    EXPECT_EQ(home->selectedConversationId, direct);
}

TEST_F(HomeStateTest, MessagesLeftPendingByAnEarlierSessionAreDropped)
{
    world.addBot(QStringLiteral("bot-a"));
    const QString id = test::await(world.store->createConversation({QStringLiteral("bot-a")}))->id;
    for (const QString &messageId : {QStringLiteral("pending:1234"), QStringLiteral("run:r1:user")}) {
        ChatMessage message;
        message.id = messageId;
        message.content = QStringLiteral("hello");
        message.createdAt = world.clock.nowLocal();
        test::await(world.store->upsertMessage(id, message, {}));
    }

    auto home = makeHome();
    ASSERT_TRUE(test::processEventsUntil([&] { return world.store->conversationById(id)->messages.size() == 1; }));
    EXPECT_EQ(world.store->conversationById(id)->messages.first()->id, QStringLiteral("run:r1:user"));
}

TEST_F(HomeStateTest, StoreChangesKeepTheSelectionOnExistingRecords)
{
    world.addBot(QStringLiteral("bot-a"));
    world.addBot(QStringLiteral("bot-b"));
    const QString directA = test::await(world.store->createConversation({QStringLiteral("bot-a")}))->id;
    auto home = makeHome();
    ASSERT_EQ(home->selectedConversationId, directA);
    const QString other = test::await(world.store->createConversation({QStringLiteral("bot-b"), QStringLiteral("bot-a")}))->id;
    EXPECT_EQ(home->selectedConversationId, directA); // a change elsewhere keeps the selection

    int rebuilds = 0;
    QObject::connect(home.get(), &OrvoHomeState::changed, [&] { ++rebuilds; });
    const std::int64_t epoch = home->selectionEpoch;
    test::await(world.store->deleteConversation(directA));
    EXPECT_GE(rebuilds, 1);
    const ConversationPtr first = world.store->data()->conversations.first();
    EXPECT_EQ(first->id, other);
    EXPECT_EQ(home->selectedConversationId, other);
    EXPECT_EQ(home->selectedBotId, QStringLiteral("bot-b"));
    EXPECT_EQ(home->selectedRecipientId, QStringLiteral("bot-b"));
    EXPECT_GT(home->selectionEpoch, epoch);

    // Deleting the selected bot (and so its conversations) falls back to the first of each.
    test::await(world.store->deleteBot(QStringLiteral("bot-b"), {}));
    const std::shared_ptr<const OrvoData> data = world.store->data();
    EXPECT_EQ(home->selectedBotId, data->bots.first()->id);
    if (data->conversations.isEmpty()) {
        EXPECT_FALSE(home->selectedConversationId);
    } else {
        EXPECT_EQ(home->selectedConversationId, data->conversations.first()->id);
    }
}

TEST_F(HomeStateTest, DeletingTheBotOfTheActiveCallEndsTheCall)
{
    world.addBot(QStringLiteral("bot-a"));
    world.addBot(QStringLiteral("bot-b"));
    auto home = makeHome();
    voiceCall->activeBot = QStringLiteral("bot-b");
    test::await(world.store->deleteBot(QStringLiteral("bot-a"), {}));
    EXPECT_FALSE(log->entries.contains(QStringLiteral("voice:end+server")));
    test::await(world.store->deleteBot(QStringLiteral("bot-b"), {}));
    EXPECT_TRUE(log->entries.contains(QStringLiteral("voice:end+server")));
}

TEST_F(HomeStateTest, NewInputsOfTheSameSessionOnlyMoveTheStoreListener)
{
    world.addBot(QStringLiteral("bot-a"));
    auto home = makeHome();
    home->computersLoaded = true;
    home->runQuestions.insert(QStringLiteral("r1"), RunQuestion{});
    const auto epoch = home->accountEpoch;
    const SessionGuard guard = home->captureSessionGuard();
    log->entries.clear();

    home->updateInputs(world.inputs());
    EXPECT_EQ(home->accountEpoch, epoch);
    EXPECT_TRUE(home->computersLoaded);
    EXPECT_EQ(home->runQuestions.size(), 1);
    EXPECT_TRUE(log->entries.isEmpty());
    EXPECT_TRUE(guard());

    // A second store of the account takes over the listener.
    ControlPlaneSettings settings{QStringLiteral("https://orvo.example"), {}};
    const std::shared_ptr<AppStore> oldStore = world.store;
    world.store = test::await(AppStore::openForAccount(settings, test::kHomeUserId));
    home->updateInputs(world.inputs());
    EXPECT_EQ(home->accountEpoch, epoch);
    EXPECT_FALSE(guard()); // the store is another object
    int rebuilds = 0;
    QObject::connect(home.get(), &OrvoHomeState::changed, [&] { ++rebuilds; });
    world.addBot(QStringLiteral("bot-b"));
    EXPECT_GE(rebuilds, 1);
}

TEST_F(HomeStateTest, ANewTokenResetsTheAccountStateAndKeepsTheSelection)
{
    world.addBot(QStringLiteral("bot-a"));
    auto home = makeHome();
    const SessionGuard guard = home->captureSessionGuard();
    const auto epoch = home->accountEpoch;
    const auto selection = home->selectedConversationId;
    const std::int64_t loads = home->chatStateLoadCount;
    const std::int64_t storageRequests = home->storageRequests;

    home->computers.insert(QStringLiteral("bot-a"), RemoteComputer{});
    home->runs.insert(QStringLiteral("r1"), AgentRun{});
    home->runQuestions.insert(QStringLiteral("r1"), RunQuestion{});
    home->historyCursors.insert(QStringLiteral("bot-a"), QStringLiteral("c"));
    home->runsWithMoreEvents.insert(QStringLiteral("r1"));
    home->olderHistoryErrors.insert(QStringLiteral("bot-a"), QStringLiteral("x"));
    home->feedSeqs.insert(QStringLiteral("m"), 3);
    home->feedAvailable.insert(QStringLiteral("bot-a"), false);
    home->chatStateLoadedBots.insert(QStringLiteral("bot-a"));
    home->inactiveSince.insert(QStringLiteral("bot-a"), world.clock.now());
    home->botActivityErrors.insert(QStringLiteral("bot-a"), QStringLiteral("x"));
    home->botActivityLoading.insert(QStringLiteral("bot-a"));
    home->botActivityLoadedAt.insert(QStringLiteral("bot-a"), world.clock.now());
    home->computersLoaded = home->serverUnreachable = home->computersLoadFailed = home->feedsDisabled = true;
    home->presenceIdleAt = world.clock.now();
    home->sendingBotId = home->sendingConversationId = QStringLiteral("x");
    home->selectedFileBotId = home->filesBotFilterId = home->scheduledTasksBotId = QStringLiteral("bot-a");
    home->accountProfile = AccountProfile{};
    home->storage = AccountStorage{};
    home->dismissedStorageLevel = StorageLevel::warning;
    home->filesLocation = FilesLocation::sharedPool;
    home->accountProfileSection = AccountProfileSection::addresses;
    home->accountSettingsSection = AccountSettingsSection::security;
    home->filesOpenPath = QStringLiteral("docs");
    home->updateAvailable = true;
    home->lastAvailabilityCheck = world.clock.now();
    // These survive an account reset.
    home->activeSection = OrvoSection::files;
    home->workspaces.insert(QStringLiteral("bot-a"), BotWorkspace{});
    home->runConversations.insert(QStringLiteral("r1"), QStringLiteral("c1"));
    home->runEventSeqs.insert(QStringLiteral("r1"), 7);
    home->conversationNotices.insert(QStringLiteral("c1"), QStringLiteral("notice"));
    home->mutedConversationIds.insert(QStringLiteral("c1"));
    log->entries.clear();
    home->events.clear();

    home->updateInputs(world.inputs(QStringLiteral("token-2")));

    EXPECT_NE(home->accountEpoch, epoch);
    EXPECT_FALSE(guard()); // captured before the reset
    EXPECT_TRUE(home->captureSessionGuard()());
    EXPECT_EQ(home->chatStateLoadCount, loads + 1);
    EXPECT_FALSE(home->chatStateLoadKey);
    EXPECT_EQ(home->storageRequests, storageRequests + 1);
    EXPECT_TRUE(home->computers.isEmpty() && home->runs.isEmpty() && home->runQuestions.isEmpty());
    EXPECT_TRUE(home->historyCursors.isEmpty() && home->runsWithMoreEvents.isEmpty() &&
                home->olderHistoryErrors.isEmpty());
    EXPECT_TRUE(home->feedSeqs.isEmpty() && home->feedAvailable.isEmpty() && home->chatStateLoadedBots.isEmpty());
    EXPECT_TRUE(home->inactiveSince.isEmpty() && home->botActivityErrors.isEmpty() &&
                home->botActivityLoading.isEmpty() && home->botActivityLoadedAt.isEmpty());
    EXPECT_FALSE(home->computersLoaded || home->serverUnreachable || home->computersLoadFailed || home->feedsDisabled);
    EXPECT_FALSE(home->presenceIdleAt);
    EXPECT_FALSE(home->sendingBotId || home->sendingConversationId);
    EXPECT_FALSE(home->selectedFileBotId || home->filesBotFilterId || home->scheduledTasksBotId);
    EXPECT_FALSE(home->accountProfile || home->storage || home->dismissedStorageLevel);
    EXPECT_EQ(home->filesLocation, FilesLocation::allFiles);
    EXPECT_EQ(home->accountProfileSection, AccountProfileSection::profile);
    EXPECT_EQ(home->accountSettingsSection, AccountSettingsSection::providers);
    EXPECT_TRUE(home->filesOpenPath.isEmpty());
    EXPECT_FALSE(home->updateAvailable);
    EXPECT_FALSE(home->lastAvailabilityCheck);

    EXPECT_EQ(home->activeSection, OrvoSection::files);
    EXPECT_EQ(home->selectedConversationId, selection);
    EXPECT_EQ(home->workspaces.size(), 1);
    EXPECT_EQ(home->runConversations.size(), 1);
    EXPECT_EQ(home->runEventSeqs.value(QStringLiteral("r1")), 7);
    EXPECT_EQ(home->conversationNotices.size(), 1);
    EXPECT_TRUE(home->mutedConversationIds.contains(QStringLiteral("c1")));

    EXPECT_EQ(log->entries, (QStringList{QStringLiteral("voice:end"), QStringLiteral("inbox:connect"),
                                         QStringLiteral("contacts:reset"), QStringLiteral("calendar:reset"),
                                         QStringLiteral("mac:reset")}));
    EXPECT_TRUE(contacts->guard()());
    EXPECT_EQ(home->events, QStringList{QStringLiteral("computers")});
}

TEST_F(HomeStateTest, TheGuardFailsWhenTheRegistryClosesOrTheHomeIsDisposed)
{
    auto home = makeHome();
    const SessionGuard guard = home->captureSessionGuard();
    EXPECT_TRUE(guard());
    EXPECT_TRUE(home->sessionIsActive());
    world.registry->closeAll();
    EXPECT_FALSE(guard());
    EXPECT_FALSE(home->sessionIsActive());

    world.registry = std::make_shared<SessionRequestRegistry>();
    auto second = makeHome();
    const SessionGuard secondGuard = second->captureSessionGuard();
    second->dispose();
    EXPECT_FALSE(secondGuard());
    second.reset();
    EXPECT_FALSE(secondGuard()); // also once the home is gone
}

TEST_F(HomeStateTest, AGuardNoticesEachCapturedValueChanging)
{
    struct Case {
        const char *name;
        std::function<void(OrvoHomeInputs &)> change;
    };
    const Case cases[] = {
        {"token", [](OrvoHomeInputs &in) { in.accessToken = QStringLiteral("other"); }},
        {"base URL", [](OrvoHomeInputs &in) { in.settings.baseUrl = QStringLiteral("https://other.example"); }},
        {"trusted CA", [](OrvoHomeInputs &in) { in.settings.trustedCaPem = QStringLiteral("pem"); }},
        {"registry", [](OrvoHomeInputs &in) { in.sessionRegistry = std::make_shared<SessionRequestRegistry>(); }},
    };
    for (const Case &c : cases) {
        world.registry = std::make_shared<SessionRequestRegistry>();
        auto home = makeHome();
        const SessionGuard guard = home->captureSessionGuard();
        OrvoHomeInputs changed = world.inputs();
        c.change(changed);
        home->updateInputs(changed);
        EXPECT_FALSE(guard()) << c.name;
        EXPECT_TRUE(home->captureSessionGuard()()) << c.name;
    }
}

TEST_F(HomeStateTest, ABlankTokenLeavesEveryServerFeatureInactive)
{
    auto home = std::make_unique<ProbeHomeState>(world.inputs(QStringLiteral(" \t")), environment());
    home->start();
    EXPECT_FALSE(home->hasAccessToken);
    EXPECT_FALSE(home->controlPlaneConfigured());
    EXPECT_FALSE(home->storageActive() || home->deviceTimeZoneActive() || home->macCalendarsActive() ||
                 home->accountCalendarAvailable() || home->accountContactsAvailable());
    EXPECT_FALSE(log->entries.contains(QStringLiteral("mac:start")));
    EXPECT_FALSE(test::await(home->readBearerToken()));
}

TEST_F(HomeStateTest, ForegroundChangesRebuildOnlyOnChange)
{
    auto home = makeHome();
    int rebuilds = 0;
    QObject::connect(home.get(), &OrvoHomeState::changed, [&] { ++rebuilds; });
    log->entries.clear();
    world.lifecycle.setState(AppLifecycleState::inactive);
    EXPECT_FALSE(home->appResumed);
    world.lifecycle.setState(AppLifecycleState::paused); // still not resumed
    EXPECT_EQ(rebuilds, 1);
    world.lifecycle.setState(AppLifecycleState::resumed);
    EXPECT_TRUE(home->appResumed);
    EXPECT_EQ(rebuilds, 2);
    EXPECT_EQ(log->entries, QStringList{QStringLiteral("inbox:refresh")});
}

TEST_F(HomeStateTest, DisposalEndsEveryControllerAndClosesTheRegistry)
{
    auto home = makeHome();
    bool aborted = false;
    world.registry->track([&] { aborted = true; });
    log->entries.clear();
    home->dispose();
    EXPECT_EQ(log->entries, (QStringList{QStringLiteral("inbox:dispose"), QStringLiteral("contacts:dispose"),
                                         QStringLiteral("calendar:dispose"), QStringLiteral("mac:dispose"),
                                         QStringLiteral("voice:end+server"), QStringLiteral("voice:dispose")}));
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(world.registry->isClosed());
    EXPECT_EQ(world.clock.pendingCount(), 0);
}

} // namespace
} // namespace orvo
