/*
 * Exercises the home state against an in-memory world: its starting selection, how it follows
 * store changes, what new inputs reset, when session guards expire and what disposal does. The
 * fixture replaces five controllers with versions that append short strings to one shared log, so
 * a test can compare the order of calls across them. A test seeds the store, calls makeHome to
 * build and start the state, then drives it with store writes, updateInputs or lifecycle changes.
 * Records meant to shape the starting selection must be stored before makeHome. Starting already
 * writes to the log, so tests that compare the whole log clear it afterwards.
 */
#include "home_fixture.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::HomeWorld;
using test::ProbeHomeState;

// Controllers that write what is done to them into one shared log.
struct ControllerLog {
    // Entries read "controller:action" and stand in call order across all five logging
    // controllers, so one list comparison checks the order between controllers as well as the
    // calls themselves.
    QStringList entries;
};

class LoggingVoiceCall final : public VoiceCallController {
public:
    explicit LoggingVoiceCall(std::shared_ptr<ControllerLog> log) : m_log(std::move(log)) {}
    std::optional<QString> activeBotId() const override { return activeBot; }
    QCoro::Task<> end(bool endServerSession) override
    {
        // Two spellings keep the two ways of ending apart: deleting the called bot and disposing
        // the home pass true, an account reset passes false. QCoro tasks start eagerly, so the
        // entry is written before end() returns, even if the caller does not await it.
        m_log->entries << (endServerSession ? QStringLiteral("voice:end+server")
                                            : QStringLiteral("voice:end"));
        // Makes this function a coroutine, which lets it return a finished task although it has
        // nothing to wait for.
        co_return;
    }
    void dispose() override { m_log->entries << QStringLiteral("voice:dispose"); }
    // Empty until a test assigns it, so by default the home sees no bot in a call.
    std::optional<QString> activeBot;

private:
    std::shared_ptr<ControllerLog> m_log;
};

class LoggingContacts final : public AccountContactsController {
public:
    LoggingContacts(bool configured, SessionGuard guard, std::shared_ptr<ControllerLog> log)
        : AccountContactsController(configured, std::move(guard)), m_log(std::move(log))
    {}
    void resetForAccount(bool configured, SessionGuard guard) override
    {
        // The base class really runs here, because the token test later calls the guard it holds.
        // Logging alone would leave the guard from construction in place.
        AccountContactsController::resetForAccount(configured, std::move(guard));
        m_log->entries << QStringLiteral("contacts:reset");
    }
    void dispose() override { m_log->entries << QStringLiteral("contacts:dispose"); }
    // Lets a test call the guard this controller currently holds and see whether it belongs to the
    // live session.
    SessionGuard guard() const { return m_guard; }

private:
    std::shared_ptr<ControllerLog> m_log;
};

class LoggingCalendar final : public AccountCalendarController {
public:
    LoggingCalendar(bool configured, SessionGuard guard, std::shared_ptr<ControllerLog> log)
        : AccountCalendarController(configured, std::move(guard)), m_log(std::move(log))
    {}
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
    // Unlike the contacts and calendar versions, start and reset do not forward to the base class;
    // the call itself is all that is recorded.
    void start() override { m_log->entries << QStringLiteral("mac:start"); }
    void resetForAccount(bool) override { m_log->entries << QStringLiteral("mac:reset"); }
    void dispose() override { m_log->entries << QStringLiteral("mac:dispose"); }

private:
    std::shared_ptr<ControllerLog> m_log;
};

class LoggingInbox final : public AttentionInbox {
public:
    explicit LoggingInbox(std::shared_ptr<ControllerLog> log) : m_log(std::move(log)) {}
    void connectAccount(bool configured) override
    {
        // Forwarded before logging, since tests read active() and configured() from this object
        // and the base class is what keeps them.
        AttentionInbox::connectAccount(configured);
        m_log->entries << QStringLiteral("inbox:connect");
    }
    // Recorded without forwarding, so a refresh shows up as an entry and loads nothing.
    void refresh() override { m_log->entries << QStringLiteral("inbox:refresh"); }
    void dispose() override { m_log->entries << QStringLiteral("inbox:dispose"); }

private:
    std::shared_ptr<ControllerLog> m_log;
};

class HomeStateTest : public ::testing::Test {
protected:
    // Takes the world's environment and replaces five controller factories in it. The factories
    // run when the home calls them, so voiceCall and contacts stay null until a home has been
    // built.
    OrvoHomeEnvironment environment()
    {
        OrvoHomeEnvironment result = world.environment();
        // The lambdas capture this local copy of the shared pointer, which keeps the log alive as
        // long as a factory or controller holds it. The local hides the member of the same name,
        // hence this->log.
        const auto log = this->log;
        result.controllers.voiceCall = [this, log] {
            auto call = std::make_unique<LoggingVoiceCall>(log);
            // Only a view: ownership leaves with the returned unique_ptr, so the pointer is valid
            // no longer than the home that owns the controller, and a later home overwrites it.
            voiceCall = call.get();
            return call;
        };
        result.controllers.contacts = [this, log](bool configured, SessionGuard guard) {
            auto contacts = std::make_unique<LoggingContacts>(configured, std::move(guard), log);
            // this-> is needed because the local unique_ptr has the same name as the member;
            // without it the line would try to assign to the local.
            this->contacts = contacts.get();
            return contacts;
        };
        result.controllers.calendar = [log](bool configured, SessionGuard guard) {
            return std::make_unique<LoggingCalendar>(configured, std::move(guard), log);
        };
        result.controllers.macCalendar = [log] {
            return std::make_unique<LoggingMacCalendar>(log);
        };
        result.controllers.attentionInbox = [log] { return std::make_unique<LoggingInbox>(log); };
        return result;
    }

    // Builds the home from the world's current inputs and starts it, so the registry and store in
    // place at this moment are the ones it uses. The caller owns the result and, holding it in a
    // local, destroys it before the fixture's world.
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

// An empty store leaves the three ids unset but does not hold back the rest: the page defaults
// apply, the inbox is connected and the Mac calendar is started, because those depend on the token
// and not on having a bot.
TEST_F(HomeStateTest, WithoutBotsTheHomeStartsWithNoSelection)
{
    auto home = makeHome();
    EXPECT_FALSE(home->selection.selectedBotId);
    EXPECT_FALSE(home->selection.selectedRecipientId);
    EXPECT_FALSE(home->selection.selectedConversationId);
    EXPECT_EQ(home->selection.activeSection, OrvoSection::bots);
    EXPECT_EQ(home->selection.botTab, BotWorkspaceTab::chat);
    EXPECT_TRUE(home->session.hasAccessToken);
    EXPECT_TRUE(home->session.appResumed);
    EXPECT_TRUE(home->controlPlaneConfigured());
    EXPECT_TRUE(home->controllers.attentionInbox->active());
    EXPECT_TRUE(home->controllers.attentionInbox->configured());
    EXPECT_TRUE(log->entries.contains(QStringLiteral("mac:start")));
    // The whole list is compared, so a second event during the start fails here too.
    EXPECT_EQ(home->events, QStringList{QStringLiteral("computers")});
}

TEST_F(HomeStateTest, CreationSelectsTheFirstBotAndItsDirectConversation)
{
    world.addBot(QStringLiteral("bot-a"));
    world.addBot(QStringLiteral("bot-b"));
    // The group and the direct conversation both contain bot-a, so membership alone does not
    // settle the choice: the home has to prefer the conversation whose only bot is bot-a.
    const QString group = test::await(world.store->createConversation(
                                          {QStringLiteral("bot-a"), QStringLiteral("bot-b")}))
                              ->id;
    const QString direct =
        test::await(world.store->createConversation({QStringLiteral("bot-a")}))->id;
    // If the store had handed back the group for the second request, the last check of this test
    // would prove nothing.
    ASSERT_NE(group, direct);

    auto home = makeHome();
    EXPECT_EQ(home->selection.selectedBotId, QStringLiteral("bot-a"));
    EXPECT_EQ(home->selection.selectedRecipientId, QStringLiteral("bot-a"));
    EXPECT_EQ(home->selection.selectedConversationId, direct);
}

// The two messages have the same content and differ in id: "pending:1234" goes and "run:r1:user"
// stays, so the id decides what is dropped.
TEST_F(HomeStateTest, MessagesLeftPendingByAnEarlierSessionAreDropped)
{
    world.addBot(QStringLiteral("bot-a"));
    const QString id = test::await(world.store->createConversation({QStringLiteral("bot-a")}))->id;
    for (const QString &messageId :
         {QStringLiteral("pending:1234"), QStringLiteral("run:r1:user")}) {
        ChatMessage message;
        message.id = messageId;
        message.content = QStringLiteral("hello");
        message.createdAt = world.clock.nowLocal();
        test::await(world.store->upsertMessage(id, message, {}));
    }

    auto home = makeHome();
    // The removal may finish after makeHome has returned, so the event loop runs until one message
    // is left. The ASSERT also protects the first() call below from an empty list.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return world.store->conversationById(id)->messages.size() == 1; }));
    EXPECT_EQ(world.store->conversationById(id)->messages.first()->id,
              QStringLiteral("run:r1:user"));
}

TEST_F(HomeStateTest, StoreChangesKeepTheSelectionOnExistingRecords)
{
    world.addBot(QStringLiteral("bot-a"));
    world.addBot(QStringLiteral("bot-b"));
    const QString directA =
        test::await(world.store->createConversation({QStringLiteral("bot-a")}))->id;
    auto home = makeHome();
    ASSERT_EQ(home->selection.selectedConversationId, directA);
    // Written while the home is already listening. The group lists bot-b first, which matters
    // below when the selection falls back to it.
    const QString other = test::await(world.store->createConversation(
                                          {QStringLiteral("bot-b"), QStringLiteral("bot-a")}))
                              ->id;
    EXPECT_EQ(home->selection.selectedConversationId,
              directA); // a change elsewhere keeps the selection

    int rebuilds = 0;
    // Connected only now, so rebuilds caused by the writes above are not counted.
    QObject::connect(home.get(), &OrvoHomeState::changed, [&] { ++rebuilds; });
    const std::int64_t epoch = home->selection.selectionEpoch;
    // Removing the selected conversation moves the selection to the first one left, the group of
    // bot-b and bot-a. Bot and recipient follow the first bot in that group, so they change from
    // bot-a to bot-b even though bot-a still exists.
    test::await(world.store->deleteConversation(directA));
    // A lower bound, because one deletion may cause more than one rebuild.
    EXPECT_GE(rebuilds, 1);
    const ConversationPtr first = world.store->data()->conversations.first();
    EXPECT_EQ(first->id, other);
    EXPECT_EQ(home->selection.selectedConversationId, other);
    EXPECT_EQ(home->selection.selectedBotId, QStringLiteral("bot-b"));
    EXPECT_EQ(home->selection.selectedRecipientId, QStringLiteral("bot-b"));
    // The fallback counts as a new selection, so the epoch has to rise even though the user picked
    // nothing.
    EXPECT_GT(home->selection.selectionEpoch, epoch);

    // Deleting the selected bot also deletes the two-bot group: the selection falls back to the
    // remaining bot and to no conversation at all.
    test::await(world.store->deleteBot(QStringLiteral("bot-b"), {}));
    EXPECT_TRUE(world.store->data()->conversations.isEmpty());
    EXPECT_EQ(home->selection.selectedBotId, QStringLiteral("bot-a"));
    EXPECT_FALSE(home->selection.selectedConversationId);
}

TEST_F(HomeStateTest, DeletingTheBotOfTheActiveCallEndsTheCall)
{
    world.addBot(QStringLiteral("bot-a"));
    world.addBot(QStringLiteral("bot-b"));
    auto home = makeHome();
    // Possible only after makeHome, since the controller exists once its factory has run.
    voiceCall->activeBot = QStringLiteral("bot-b");
    // The two deletions differ in whether the id matches the bot in the call. Removing bot-a must
    // leave the call running; removing bot-b must end it, on the server too.
    test::await(world.store->deleteBot(QStringLiteral("bot-a"), {}));
    EXPECT_FALSE(log->entries.contains(QStringLiteral("voice:end+server")));
    test::await(world.store->deleteBot(QStringLiteral("bot-b"), {}));
    EXPECT_TRUE(log->entries.contains(QStringLiteral("voice:end+server")));
}

TEST_F(HomeStateTest, NewInputsOfTheSameSessionOnlyMoveTheStoreListener)
{
    world.addBot(QStringLiteral("bot-a"));
    auto home = makeHome();
    // An account reset would turn this flag off and empty the question map, so finding both
    // unchanged shows that no reset ran.
    home->computers.computersLoaded = true;
    home->runs.runQuestions.insert(QStringLiteral("r1"), RunQuestion{});
    const auto epoch = home->session.accountEpoch;
    const SessionGuard guard = home->captureSessionGuard();
    log->entries.clear();

    // Same token, settings, store and registry as at the start: no controller is called and the
    // guard captured earlier still holds.
    home->updateInputs(world.inputs());
    EXPECT_EQ(home->session.accountEpoch, epoch);
    EXPECT_TRUE(home->computers.computersLoaded);
    EXPECT_EQ(home->runs.runQuestions.size(), 1);
    EXPECT_TRUE(log->entries.isEmpty());
    EXPECT_TRUE(guard());

    // A second store of the account takes over the listener.
    ControlPlaneSettings settings{QStringLiteral("https://orvo.example"), {}};
    // Keeps the replaced store alive, so the new one cannot be created at the same address and
    // pass for the same object.
    const std::shared_ptr<AppStore> oldStore = world.store;
    world.store = test::await(AppStore::openForAccount(settings, test::kHomeUserId));
    home->updateInputs(world.inputs());
    // The epoch tracks account resets and a store swap is not one, yet the guard below fails. An
    // unchanged epoch is therefore no proof that work begun earlier may still write its result.
    EXPECT_EQ(home->session.accountEpoch, epoch);
    EXPECT_FALSE(guard()); // the store is another object
    int rebuilds = 0;
    QObject::connect(home.get(), &OrvoHomeState::changed, [&] { ++rebuilds; });
    // addBot writes to world.store, which is now the second store, so a rebuild here shows that
    // the listener has moved there.
    world.addBot(QStringLiteral("bot-b"));
    EXPECT_GE(rebuilds, 1);
}

// Plants a recognisable value in many per-account fields, hands in a second token, and then checks
// three things in turn: what was cleared, what was kept, and which controllers were called in
// which order.
TEST_F(HomeStateTest, ANewTokenResetsTheAccountStateAndKeepsTheSelection)
{
    world.addBot(QStringLiteral("bot-a"));
    auto home = makeHome();
    const SessionGuard guard = home->captureSessionGuard();
    const auto epoch = home->session.accountEpoch;
    const auto selection = home->selection.selectedConversationId;
    const std::int64_t loads = home->session.chatStateLoadCount;
    const std::int64_t storageRequests = home->features.storageRequests;

    // Each container gets an entry first, because the isEmpty checks below would pass without any
    // reset if the containers had been empty all along.
    home->computers.computers.insert(QStringLiteral("bot-a"), RemoteComputer{});
    home->runs.runs.insert(QStringLiteral("r1"), AgentRun{});
    home->runs.runQuestions.insert(QStringLiteral("r1"), RunQuestion{});
    home->runs.historyCursors.insert(QStringLiteral("bot-a"), QStringLiteral("c"));
    home->runs.runsWithMoreEvents.insert(QStringLiteral("r1"));
    home->runs.olderHistoryErrors.insert(QStringLiteral("bot-a"), QStringLiteral("x"));
    home->feeds.feedSeqs.insert(QStringLiteral("m"), 3);
    home->feeds.feedAvailable.insert(QStringLiteral("bot-a"), false);
    home->runs.chatStateLoadedBots.insert(QStringLiteral("bot-a"));
    home->activity.inactiveSince.insert(QStringLiteral("bot-a"), world.clock.now());
    home->activity.botActivityErrors.insert(QStringLiteral("bot-a"), QStringLiteral("x"));
    home->activity.botActivityLoading.insert(QStringLiteral("bot-a"));
    home->activity.botActivityLoadedAt.insert(QStringLiteral("bot-a"), world.clock.now());
    // The chain sets four flags spread over three sub-states, so a reset that skips one of these
    // sub-states is noticed.
    home->computers.computersLoaded = home->account.serverUnreachable =
        home->computers.computersLoadFailed = home->feeds.feedsDisabled = true;
    home->activity.presenceIdleAt = world.clock.now();
    home->runs.sendingBotId = home->runs.sendingConversationId = QStringLiteral("x");
    home->pages.selectedFileBotId = home->pages.filesBotFilterId = home->pages.scheduledTasksBotId =
        QStringLiteral("bot-a");
    home->account.accountProfile = AccountProfile{};
    home->account.storage = AccountStorage{};
    home->account.dismissedStorageLevel = StorageLevel::warning;
    // These values differ from the ones the reset restores: sharedPool against allFiles, addresses
    // against profile, security against providers. Planting a default would hide a missing reset.
    home->pages.filesLocation = FilesLocation::sharedPool;
    home->pages.accountProfileSection = AccountProfileSection::addresses;
    home->pages.accountSettingsSection = AccountSettingsSection::security;
    home->pages.filesOpenPath = QStringLiteral("docs");
    home->clientUpdate.updateAvailable = true;
    home->clientUpdate.lastAvailabilityCheck = world.clock.now();
    // These survive an account reset.
    home->selection.activeSection = OrvoSection::files;
    home->conversations.workspaces.insert(QStringLiteral("bot-a"), BotWorkspace{});
    home->conversations.runConversations.insert(QStringLiteral("r1"), QStringLiteral("c1"));
    home->conversations.runEventSeqs.insert(QStringLiteral("r1"), 7);
    home->conversations.conversationNotices.insert(QStringLiteral("c1"), QStringLiteral("notice"));
    home->selection.mutedConversationIds.insert(QStringLiteral("c1"));
    log->entries.clear();
    // The start already recorded "computers". With the list cleared, the comparison at the end
    // shows that the reset raises that event exactly once.
    home->events.clear();

    // The token is the one input that differs from those the home started with, and that alone is
    // enough for a full account reset.
    home->updateInputs(world.inputs(QStringLiteral("token-2")));

    EXPECT_NE(home->session.accountEpoch, epoch);
    EXPECT_FALSE(guard()); // captured before the reset
    // A guard captured now holds, so the reset leaves a working session behind and has not merely
    // closed the old one.
    EXPECT_TRUE(home->captureSessionGuard()());
    // Exactly one more load is counted, while the key is left empty.
    EXPECT_EQ(home->session.chatStateLoadCount, loads + 1);
    EXPECT_FALSE(home->session.chatStateLoadKey);
    // Raised by the reset, and again by the new account's first storage request.
    EXPECT_GT(home->features.storageRequests, storageRequests);
    EXPECT_TRUE(home->computers.computers.isEmpty() && home->runs.runs.isEmpty() &&
                home->runs.runQuestions.isEmpty());
    EXPECT_TRUE(home->runs.historyCursors.isEmpty() && home->runs.runsWithMoreEvents.isEmpty() &&
                home->runs.olderHistoryErrors.isEmpty());
    EXPECT_TRUE(home->feeds.feedSeqs.isEmpty() && home->feeds.feedAvailable.isEmpty() &&
                home->runs.chatStateLoadedBots.isEmpty());
    EXPECT_TRUE(home->activity.inactiveSince.isEmpty() &&
                home->activity.botActivityErrors.isEmpty() &&
                home->activity.botActivityLoading.isEmpty() &&
                home->activity.botActivityLoadedAt.isEmpty());
    EXPECT_FALSE(home->computers.computersLoaded || home->account.serverUnreachable ||
                 home->computers.computersLoadFailed || home->feeds.feedsDisabled);
    EXPECT_FALSE(home->activity.presenceIdleAt);
    EXPECT_FALSE(home->runs.sendingBotId || home->runs.sendingConversationId);
    EXPECT_FALSE(home->pages.selectedFileBotId || home->pages.filesBotFilterId ||
                 home->pages.scheduledTasksBotId);
    EXPECT_FALSE(home->account.accountProfile || home->account.storage ||
                 home->account.dismissedStorageLevel);
    EXPECT_EQ(home->pages.filesLocation, FilesLocation::allFiles);
    EXPECT_EQ(home->pages.accountProfileSection, AccountProfileSection::profile);
    EXPECT_EQ(home->pages.accountSettingsSection, AccountSettingsSection::providers);
    EXPECT_TRUE(home->pages.filesOpenPath.isEmpty());
    EXPECT_FALSE(home->clientUpdate.updateAvailable);
    EXPECT_FALSE(home->clientUpdate.lastAvailabilityCheck);

    EXPECT_EQ(home->selection.activeSection, OrvoSection::files);
    EXPECT_EQ(home->selection.selectedConversationId, selection);
    EXPECT_EQ(home->conversations.workspaces.size(), 1);
    EXPECT_EQ(home->conversations.runConversations.size(), 1);
    // value() returns 0 for a missing key, so comparing with 7 catches both a lost entry and a
    // sequence that was restarted.
    EXPECT_EQ(home->conversations.runEventSeqs.value(QStringLiteral("r1")), 7);
    EXPECT_EQ(home->conversations.conversationNotices.size(), 1);
    EXPECT_TRUE(home->selection.mutedConversationIds.contains(QStringLiteral("c1")));

    // Comparing the full list fixes the order and rules out extra calls: no controller is
    // disposed, and the call ends first, without ending its server session, unlike on disposal or
    // when its bot is deleted.
    EXPECT_EQ(log->entries,
              (QStringList{QStringLiteral("voice:end"), QStringLiteral("inbox:connect"),
                           QStringLiteral("contacts:reset"), QStringLiteral("calendar:reset"),
                           QStringLiteral("mac:reset")}));
    // The pointer is still valid because the reset reuses the controller. The guard it was given
    // must belong to the new session; one captured before the switch would fail, as the old guard
    // did above.
    EXPECT_TRUE(contacts->guard()());
    EXPECT_EQ(home->events, QStringList{QStringLiteral("computers")});
}

// Every sub-state, through fields the reset must clear and fields it must keep: a field moved to
// the wrong sub-state, or a sub-state reset or kept by mistake, fails its line.
TEST_F(HomeStateTest, AnAccountResetClearsThePerAccountSubStatesAndKeepsTheOthers)
{
    // One row per field: set plants a value, holdsAfterReset states the wanted outcome, and field
    // names the row in a failure message. The same shape serves cleared and kept fields, since the
    // predicate alone tells them apart.
    struct Case {
        const char *field;
        std::function<void(OrvoHomeState &)> set;
        std::function<bool(OrvoHomeState &)> holdsAfterReset;
    };
    const QString bot = QStringLiteral("bot-a");
    // Some rows capture bot by reference, which is fine while the table is used inside this test
    // but would dangle if the table were moved out of it.
    const Case cases[] = {
        // Cleared with the account.
        {"runs.sendingBotId", [&](OrvoHomeState &h) { h.runs.sendingBotId = bot; },
         [](OrvoHomeState &h) { return !h.runs.sendingBotId; }},
        {"runs.olderHistoryLoads",
         [&](OrvoHomeState &h) {
             // The number pointed to does not matter; the check looks at whether an entry is left.
             h.runs.olderHistoryLoads.insert(bot, std::make_shared<const int>(1));
         },
         [](OrvoHomeState &h) { return h.runs.olderHistoryLoads.isEmpty(); }},
        {"feeds.feedPending",
         [&](OrvoHomeState &h) {
             ChatFeedItem item;
             item.seq = 4;
             item.messageId = QStringLiteral("run:m:user");
             h.feeds.feedPending.hold(bot, item);
         },
         [&](OrvoHomeState &h) {
             // Asks for the same bot and message id that were held. With any other id, take would
             // find nothing even without a reset and the row would check nothing.
             return !h.feeds.feedPending.take(bot, QStringLiteral("run:m:user"));
         }},
        {"feeds.feedsDisabled", [](OrvoHomeState &h) { h.feeds.feedsDisabled = true; },
         [](OrvoHomeState &h) { return !h.feeds.feedsDisabled; }},
        {"computers.computersLoadFailed",
         [](OrvoHomeState &h) { h.computers.computersLoadFailed = true; },
         [](OrvoHomeState &h) { return !h.computers.computersLoadFailed; }},
        {"activity.botActivity", [&](OrvoHomeState &h) { h.activity.botActivity.insert(bot, {}); },
         [](OrvoHomeState &h) { return h.activity.botActivity.isEmpty(); }},
        {"activity.presenceIdleAt",
         [](OrvoHomeState &h) { h.activity.presenceIdleAt = Instant::fromMicros(5, true); },
         [](OrvoHomeState &h) { return !h.activity.presenceIdleAt; }},
        {"floating.openFloatingChats",
         [&](OrvoHomeState &h) { h.floating.openFloatingChats.insert(bot, 2); },
         [](OrvoHomeState &h) { return h.floating.openFloatingChats.isEmpty(); }},
        {"floating.floatingChatSyncScheduled",
         [](OrvoHomeState &h) { h.floating.floatingChatSyncScheduled = true; },
         [](OrvoHomeState &h) { return !h.floating.floatingChatSyncScheduled; }},
        {"pages.scheduledTasksBotId", [&](OrvoHomeState &h) { h.pages.scheduledTasksBotId = bot; },
         [](OrvoHomeState &h) { return !h.pages.scheduledTasksBotId; }},
        {"pages.accountSettingsSection",
         [](OrvoHomeState &h) {
             // Must differ from providers, the section the reset goes back to.
             h.pages.accountSettingsSection = AccountSettingsSection::security;
         },
         [](OrvoHomeState &h) {
             return h.pages.accountSettingsSection == AccountSettingsSection::providers;
         }},
        {"account.macCalendarStatus",
         [](OrvoHomeState &h) { h.account.macCalendarStatus = MacCalendarStatus{}; },
         [](OrvoHomeState &h) { return !h.account.macCalendarStatus; }},
        {"account.serverUnreachable", [](OrvoHomeState &h) { h.account.serverUnreachable = true; },
         [](OrvoHomeState &h) { return !h.account.serverUnreachable; }},
        {"clientUpdate.readyUpdateDeferred",
         [](OrvoHomeState &h) { h.clientUpdate.readyUpdateDeferred = true; },
         [](OrvoHomeState &h) { return !h.clientUpdate.readyUpdateDeferred; }},
        {"clientUpdate.clientUpdateDialogOpen",
         [](OrvoHomeState &h) { h.clientUpdate.clientUpdateDialogOpen = true; },
         [](OrvoHomeState &h) { return !h.clientUpdate.clientUpdateDialogOpen; }},
        {"citation.openingCitation", [](OrvoHomeState &h) { h.citation.openingCitation = true; },
         [](OrvoHomeState &h) { return !h.citation.openingCitation; }},
        // Kept across the reset.
        {"clientUpdate.installingUpdate",
         [](OrvoHomeState &h) { h.clientUpdate.installingUpdate = true; },
         [](OrvoHomeState &h) { return h.clientUpdate.installingUpdate; }},
        {"citation.citationEpoch", [](OrvoHomeState &h) { h.citation.citationEpoch = 5; },
         [](OrvoHomeState &h) { return h.citation.citationEpoch == 6; }}, // raised, never restarted
        {"selection.botTab", [](OrvoHomeState &h) { h.selection.botTab = BotWorkspaceTab::files; },
         [](OrvoHomeState &h) { return h.selection.botTab == BotWorkspaceTab::files; }},
        {"selection.filesOpenCount", [](OrvoHomeState &h) { h.selection.filesOpenCount = 3; },
         [](OrvoHomeState &h) { return h.selection.filesOpenCount == 3; }},
        {"conversations.sendNonces",
         [](OrvoHomeState &h) {
             h.conversations.sendNonces.insert(QStringLiteral("f"), QStringLiteral("n"));
         },
         [](OrvoHomeState &h) {
             return h.conversations.sendNonces.value(QStringLiteral("f")) == QStringLiteral("n");
         }},
        {"conversations.notifiedReplies",
         [](OrvoHomeState &h) {
             h.conversations.notifiedReplies.insert(QStringLiteral("reply-1"));
         },
         [](OrvoHomeState &h) {
             return h.conversations.notifiedReplies.contains(QStringLiteral("reply-1"));
         }},
        {"heartbeat.runPollCursor", [](OrvoHomeState &h) { h.heartbeat.runPollCursor = 2; },
         [](OrvoHomeState &h) { return h.heartbeat.runPollCursor == 2; }},
        {"heartbeat.pollingFeeds", [](OrvoHomeState &h) { h.heartbeat.pollingFeeds = true; },
         [](OrvoHomeState &h) { return h.heartbeat.pollingFeeds; }},
        {"session.agentRunsAvailable",
         [](OrvoHomeState &h) { h.session.agentRunsAvailable = true; },
         [](OrvoHomeState &h) { return h.session.agentRunsAvailable; }},
        {"session.checkingServer", [](OrvoHomeState &h) { h.session.checkingServer = true; },
         [](OrvoHomeState &h) { return h.session.checkingServer; }},
        {"voiceCall.startingVoiceCallBotId",
         [&](OrvoHomeState &h) { h.voiceCall.startingVoiceCallBotId = bot; },
         [](OrvoHomeState &h) {
             // Spelled out because this lambda captures nothing; it has to stay equal to bot
             // above.
             return h.voiceCall.startingVoiceCallBotId == QStringLiteral("bot-a");
         }},
        {"voiceCall.lastVoiceCallEnding",
         [](OrvoHomeState &h) { h.voiceCall.lastVoiceCallEnding = true; },
         [](OrvoHomeState &h) { return h.voiceCall.lastVoiceCallEnding; }},
        {"features.modelProfilesLoaded",
         [](OrvoHomeState &h) { h.features.modelProfilesLoaded = true; },
         [](OrvoHomeState &h) { return h.features.modelProfilesLoaded; }},
    };

    world.addBot(bot);
    auto home = makeHome();
    // All setters run on one home before the reset, so no row may overwrite a field that another
    // row checks.
    for (const Case &c : cases)
        c.set(*home);
    // One reset serves the whole table. The citationEpoch row depends on that: it goes from 5 to
    // 6, and a second reset before the checks would make it 7.
    home->updateInputs(world.inputs(QStringLiteral("token-2")));
    // EXPECT lets the loop go on after a failure, so one run names every field that is wrong.
    for (const Case &c : cases)
        EXPECT_TRUE(c.holdsAfterReset(*home)) << c.field;
    // Controllers are kept through the reset and must still be there afterwards.
    EXPECT_TRUE(home->controllers.voiceCallController && home->controllers.attentionInbox &&
                home->controllers.presenceSnapshot);
}

TEST_F(HomeStateTest, TheGuardFailsWhenTheRegistryClosesOrTheHomeIsDisposed)
{
    auto home = makeHome();
    const SessionGuard guard = home->captureSessionGuard();
    EXPECT_TRUE(guard());
    EXPECT_TRUE(home->sessionIsActive());
    // The home is not told about this, yet both the guard and sessionIsActive turn false, so each
    // of them consults the registry when it is called.
    world.registry->closeAll();
    EXPECT_FALSE(guard());
    EXPECT_FALSE(home->sessionIsActive());

    // The previous registry has just been closed. The second home needs an open one, or its guard
    // would be false before dispose is even reached.
    world.registry = std::make_shared<SessionRequestRegistry>();
    auto second = makeHome();
    const SessionGuard secondGuard = second->captureSessionGuard();
    second->dispose();
    EXPECT_FALSE(secondGuard());
    // The guard is a separate callable that outlives the home, so it must answer false without
    // touching the destroyed object.
    second.reset();
    EXPECT_FALSE(secondGuard()); // also once the home is gone
}

// Each row changes one input and expects the old guard to fail and a new one to hold: a guard
// compares the current values with those at its capture.
TEST_F(HomeStateTest, AGuardNoticesEachCapturedValueChanging)
{
    struct Case {
        const char *name;
        std::function<void(OrvoHomeInputs &)> change;
    };
    const Case cases[] = {
        {"token", [](OrvoHomeInputs &in) { in.accessToken = QStringLiteral("other"); }},
        {"base URL",
         [](OrvoHomeInputs &in) { in.settings.baseUrl = QStringLiteral("https://other.example"); }},
        {"trusted CA",
         [](OrvoHomeInputs &in) { in.settings.trustedCaPem = QStringLiteral("pem"); }},
        {"registry",
         [](OrvoHomeInputs &in) {
             in.sessionRegistry = std::make_shared<SessionRequestRegistry>();
         }},
    };
    for (const Case &c : cases) {
        // A new registry for each row, so whatever happened to the one before cannot decide this
        // row's result.
        world.registry = std::make_shared<SessionRequestRegistry>();
        auto home = makeHome();
        const SessionGuard guard = home->captureSessionGuard();
        // Starts out equal to what the home already has. With a single field edited afterwards, a
        // failing guard can be put down to that field.
        OrvoHomeInputs changed = world.inputs();
        c.change(changed);
        home->updateInputs(changed);
        EXPECT_FALSE(guard()) << c.name;
        EXPECT_TRUE(home->captureSessionGuard()()) << c.name;
    }
}

TEST_F(HomeStateTest, ABlankTokenLeavesEveryServerFeatureInactive)
{
    // Built by hand because makeHome passes the default inputs. A space and a tab make the token
    // non-empty, so a plain emptiness check would accept it; the home has to treat it as no token
    // at all.
    auto home =
        std::make_unique<ProbeHomeState>(world.inputs(QStringLiteral(" \t")), environment());
    home->start();
    EXPECT_FALSE(home->session.hasAccessToken);
    EXPECT_FALSE(home->controlPlaneConfigured());
    EXPECT_FALSE(home->storageActive() || home->deviceTimeZoneActive() ||
                 home->macCalendarsActive() || home->accountCalendarAvailable() ||
                 home->accountContactsAvailable());
    EXPECT_FALSE(log->entries.contains(QStringLiteral("mac:start")));
    // The result is an empty optional, so callers are not handed the blank text as a token.
    EXPECT_FALSE(test::await(home->readBearerToken()));
}

TEST_F(HomeStateTest, ForegroundChangesRebuildOnlyOnChange)
{
    auto home = makeHome();
    // The visible bot's activity and the update check are fresh, so resuming starts neither (each
    // rebuilds on its own).
    for (const BotPtr &bot : world.store->data()->bots)
        home->activity.botActivityLoadedAt.insert(bot->id, world.clock.nowLocal());
    home->clientUpdate.lastAvailabilityCheck = world.clock.nowLocal();
    int rebuilds = 0;
    QObject::connect(home.get(), &OrvoHomeState::changed, [&] { ++rebuilds; });
    log->entries.clear();
    // Three lifecycle changes follow, but appResumed flips twice: to false here and back to true
    // on resumed. The step from inactive to paused leaves it false, so the count stays at 1 and
    // ends at 2.
    world.lifecycle.setState(AppLifecycleState::inactive);
    EXPECT_FALSE(home->session.appResumed);
    world.lifecycle.setState(AppLifecycleState::paused); // still not resumed
    EXPECT_EQ(rebuilds, 1);
    world.lifecycle.setState(AppLifecycleState::resumed);
    EXPECT_TRUE(home->session.appResumed);
    EXPECT_EQ(rebuilds, 2);
    // The whole round through the background costs one inbox refresh and no other controller call.
    EXPECT_EQ(log->entries, QStringList{QStringLiteral("inbox:refresh")});
}

TEST_F(HomeStateTest, DisposalEndsEveryControllerAndClosesTheRegistry)
{
    auto home = makeHome();
    bool aborted = false;
    // Registers an abort callback the way a running request would. Closing the registry has to
    // call it, which shows that disposal also cancels open work.
    world.registry->track([&] { aborted = true; });
    log->entries.clear();
    home->dispose();
    // The order is part of the check: the call is ended, on the server as well, before its
    // controller is disposed, since a disposed controller could no longer be asked to end it.
    EXPECT_EQ(log->entries,
              (QStringList{QStringLiteral("inbox:dispose"), QStringLiteral("contacts:dispose"),
                           QStringLiteral("calendar:dispose"), QStringLiteral("mac:dispose"),
                           QStringLiteral("voice:end+server"), QStringLiteral("voice:dispose")}));
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(world.registry->isClosed());
    // No timer may remain on the world's clock, because one that fired later would reach a
    // disposed home.
    EXPECT_EQ(world.clock.pendingCount(), 0);
}

} // namespace
} // namespace orvo
