#include "home_server_fixture.h"

#include "ui/chat/floating_chat_binding.h"

namespace orvo {
namespace {

using test::HomeServerTest;
using test::ScriptedReply;

// The home's conversation operations against a real store and the HTTPS fake control plane, with
// the group creator and the delete confirmation answered by the test.
class HomeConversations : public HomeServerTest {
protected:
    struct DeleteQuestion {
        bool group = false;
        std::optional<QString> name;
    };

    void startConversationsHome()
    {
        OrvoHomeEnvironment environment = serverEnvironment();
        environment.dialogs.groupCreator = [this](QList<BotPtr> bots) {
            offeredToGroupCreator = bots;
            return answer(groupAnswer);
        };
        environment.dialogs.deleteConfirmation = [this](bool group, std::optional<QString> name) {
            deleteQuestions.append({group, name});
            return answer(confirmDelete);
        };
        startHome(std::move(environment));
        QObject::connect(home.get(), &OrvoHomeState::transientNoticeShown,
                         [this](const QString &text) { notices.append(text); });
    }

    template <typename T> static QCoro::Task<T> answer(T value) { co_return value; }

    ConversationPtr group(const QStringList &botIds)
    {
        return test::await(world.store->createConversation(botIds));
    }

    void addUnread(const QString &conversationId, const QString &messageId)
    {
        ChatMessage message;
        message.id = messageId;
        message.role = MessageRole::assistant;
        message.content = QStringLiteral("reply");
        message.botId = stored(conversationId)->botIds.value(0);
        message.createdAt = world.clock.now();
        UpsertMessageOptions options;
        options.markUnread = true;
        test::await(world.store->upsertMessage(conversationId, message, {}, options));
        ASSERT_FALSE(stored(conversationId)->unreadMessageIds.isEmpty());
    }

    bool unreadEmptied(const QString &conversationId)
    {
        return test::processEventsUntil(
            [&] { return stored(conversationId)->unreadMessageIds.isEmpty(); });
    }

    QStringList storedBotIds() const
    {
        QStringList ids;
        for (const BotPtr &bot : world.store->data()->bots)
            ids.append(bot->id);
        return ids;
    }

    std::optional<QStringList> groupAnswer;
    bool confirmDelete = true;
    QList<BotPtr> offeredToGroupCreator;
    QList<DeleteQuestion> deleteQuestions;
    QStringList notices;
};

TEST_F(HomeConversations, SelectingAConversationOpensItsChatTabAndMarksItRead)
{
    startConversationsHome();
    const ConversationPtr direct = addBotWithWorkspace(QStringLiteral("bot-a"));
    addUnread(direct->id, QStringLiteral("m1"));
    home->changeActiveSection(OrvoSection::files);
    const std::int64_t epoch = home->selection.selectionEpoch;

    home->selectConversation(direct);

    EXPECT_EQ(home->selection.selectionEpoch, epoch + 1);
    EXPECT_EQ(home->selection.selectedConversationId, direct->id);
    EXPECT_EQ(home->selection.selectedBotId, QStringLiteral("bot-a"));
    EXPECT_EQ(home->selection.selectedRecipientId, QStringLiteral("bot-a"));
    EXPECT_EQ(home->selection.activeSection, OrvoSection::bots);
    EXPECT_EQ(home->selection.botTab, BotWorkspaceTab::chat);
    EXPECT_EQ(home->conversation(), stored(direct->id));
    EXPECT_TRUE(unreadEmptied(direct->id));

    // A conversation without bots clears the bot and the recipient but still shows the chat.
    auto empty = std::make_shared<Conversation>();
    empty->id = QStringLiteral("conversation-without-bots");
    home->changeBotTab(BotWorkspaceTab::files);
    home->selectConversation(empty);
    EXPECT_EQ(home->selection.selectedConversationId, empty->id);
    EXPECT_FALSE(home->selection.selectedBotId);
    EXPECT_FALSE(home->selection.selectedRecipientId);
    EXPECT_EQ(home->selection.botTab, BotWorkspaceTab::chat);
}

TEST_F(HomeConversations, DeletingAGroupFallsBackOnlyWhenItWasSelected)
{
    struct Case {
        const char *name;
        bool selectGroup;
        bool keepDirect; // a direct conversation stays to fall back on
    };
    const Case cases[] = {
        {"selected group, first stored conversation next", true, true},
        {"selected last conversation, nothing next", true, false},
        {"unselected group, selection kept", false, true},
    };
    startConversationsHome();
    world.addBot(QStringLiteral("bot-a"));
    world.addBot(QStringLiteral("bot-b"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const ConversationPtr &conversation : world.store->data()->conversations)
            test::await(world.store->deleteConversation(conversation->id));
        const ConversationPtr direct =
            c.keepDirect ? group({QStringLiteral("bot-b")}) : ConversationPtr();
        const ConversationPtr room = group({QStringLiteral("bot-a"), QStringLiteral("bot-b")});
        home->selectConversation(c.selectGroup ? room : direct);
        deleteQuestions.clear();

        test::await(home->deleteChat(room));

        ASSERT_EQ(deleteQuestions.size(), 1);
        EXPECT_TRUE(deleteQuestions.first().group);
        EXPECT_FALSE(deleteQuestions.first().name);
        EXPECT_FALSE(stored(room->id));
        if (!c.keepDirect) {
            EXPECT_FALSE(home->selection.selectedConversationId);
            EXPECT_EQ(home->selection.selectedBotId, QStringLiteral("bot-a"));
        } else {
            EXPECT_EQ(home->selection.selectedConversationId, direct->id);
            EXPECT_EQ(home->selection.selectedBotId, QStringLiteral("bot-b"));
            EXPECT_EQ(home->selection.selectedRecipientId, QStringLiteral("bot-b"));
        }
        // Both teammates stay, and nothing went to the server.
        EXPECT_EQ(storedBotIds(), (QStringList{"bot-a", "bot-b"}));
        EXPECT_TRUE(server.requestsTo("DELETE", "/v1/computers/bot-a").isEmpty());
    }
}

TEST_F(HomeConversations, DeletingADirectChatDeletesTheTeammateOnceItsComputerIsGone)
{
    startConversationsHome();
    const ConversationPtr direct = addBotWithWorkspace(QStringLiteral("bot-a"));
    world.addBot(QStringLiteral("bot-b"));
    server.reply("DELETE", "/v1/computers/bot-a",
                 ScriptedReply::json(200, R"({"computer":{"bot_id":"bot-a","state":"deleting"}})"));
    // The first poll finds it still deleting, the second finds it deleted.
    server.replyOnce("GET", "/v1/computers/bot-a",
                     ScriptedReply::json(200, R"({"computer":{"bot_id":"bot-a",)"
                                              R"("state":"deleting"}})"));
    server.reply("GET", "/v1/computers/bot-a",
                 ScriptedReply::json(200, R"({"computer":{"bot_id":"bot-a","state":"deleted"}})"));
    server.answerUnscripted(ScriptedReply::json(503, "{}")); // heartbeat work while the clock moves

    bool done = false;
    auto deleting = [](OrvoHomeState *state, ConversationPtr conversation,
                       bool *finished) -> QCoro::Task<> {
        co_await state->deleteChat(conversation);
        *finished = true;
    }(home.get(), direct, &done);

    ASSERT_TRUE(test::processEventsUntil(
        [&] { return server.requestsTo("DELETE", "/v1/computers/bot-a").size() == 1; }));
    ASSERT_EQ(deleteQuestions.size(), 1);
    EXPECT_FALSE(deleteQuestions.first().group);
    EXPECT_EQ(deleteQuestions.first().name, QStringLiteral("bot-a"));
    // The heartbeat and the deletion's wait are both due in 2 s.
    const auto deletionWaitArmed = [&] {
        return test::processEventsUntil([&] {
            const auto due = world.clock.pendingDueIn();
            return std::count(due.cbegin(), due.cend(), 2'000) == 2;
        });
    };
    EXPECT_TRUE(stored(direct->id)); // nothing is removed while the computer is there
    for (int poll = 1; poll <= 2; ++poll) {
        ASSERT_TRUE(deletionWaitArmed());
        world.clock.advance(2'000);
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return server.requestsTo("GET", "/v1/computers/bot-a").size() == poll; }));
    }
    ASSERT_TRUE(test::processEventsUntil([&] { return done; }));
    EXPECT_EQ(storedBotIds(), QStringList{"bot-b"});
    EXPECT_FALSE(stored(direct->id));
    EXPECT_EQ(notices,
              (QStringList{QStringLiteral("Waiting for Orvo to destroy the teammate’s computer…"),
                           QStringLiteral(
                               "Teammate deleted. Its private workspace was retained by Orvo.")}));
}

TEST_F(HomeConversations, ADirectChatIsKeptWhenTheServerRefusesOrTheUserCancels)
{
    startConversationsHome();
    const ConversationPtr direct = addBotWithWorkspace(QStringLiteral("bot-a"));
    server.reply("DELETE", "/v1/computers/bot-a", ScriptedReply::json(503, R"({"error":"busy"})"));

    test::await(home->deleteChat(direct));
    EXPECT_EQ(storedBotIds(), QStringList{"bot-a"});
    EXPECT_TRUE(stored(direct->id));
    EXPECT_EQ(notices, QStringList{test::kServerBusySentence});

    confirmDelete = false;
    test::await(home->deleteChat(direct));
    EXPECT_EQ(server.requestsTo("DELETE", "/v1/computers/bot-a").size(), 1);
    EXPECT_TRUE(stored(direct->id));

    // A chat whose teammate is not stored asks with no name and changes nothing.
    confirmDelete = true;
    auto lone = std::make_shared<Conversation>();
    lone->id = QStringLiteral("conversation-of-a-gone-bot");
    lone->botIds = QStringList{QStringLiteral("ghost")};
    deleteQuestions.clear();
    test::await(home->deleteChat(lone));
    ASSERT_EQ(deleteQuestions.size(), 1);
    EXPECT_FALSE(deleteQuestions.first().group);
    EXPECT_FALSE(deleteQuestions.first().name);
    EXPECT_EQ(server.requestsTo("DELETE", "/v1/computers/bot-a").size(), 1);
    EXPECT_EQ(storedBotIds(), QStringList{"bot-a"});
}

TEST_F(HomeConversations, ACreatedGroupIsStoredInTheChosenOrderAndSelected)
{
    startConversationsHome();
    world.addBot(QStringLiteral("bot-a"));
    world.addBot(QStringLiteral("bot-b"));
    world.addBot(QStringLiteral("bot-c"));
    const qsizetype before = world.store->data()->conversations.size();

    groupAnswer = std::nullopt;
    test::await(home->createGroup());
    EXPECT_EQ(world.store->data()->conversations.size(), before);
    QStringList offered;
    for (const BotPtr &bot : offeredToGroupCreator)
        offered.append(bot->id);
    EXPECT_EQ(offered, (QStringList{"bot-a", "bot-b", "bot-c"}));

    groupAnswer = QStringList{"bot-c", "bot-a"};
    test::await(home->createGroup());
    ASSERT_EQ(world.store->data()->conversations.size(), before + 1);
    const ConversationPtr created = home->conversation();
    ASSERT_TRUE(created);
    EXPECT_EQ(created->botIds, (QStringList{"bot-c", "bot-a"}));
    EXPECT_EQ(home->selection.selectedBotId, QStringLiteral("bot-c"));
}

TEST_F(HomeConversations, UnreadCountsMarkReadAndMuteFollowTheStore)
{
    startConversationsHome();
    const ConversationPtr a = addBotWithWorkspace(QStringLiteral("bot-a"));
    const ConversationPtr b = addBotWithWorkspace(QStringLiteral("bot-b"));
    home->changeActiveSection(OrvoSection::files); // nothing on screen
    addUnread(a->id, QStringLiteral("m1"));
    addUnread(a->id, QStringLiteral("m2"));

    EXPECT_EQ(home->unreadCounts(), (QMap<QString, int>{{a->id, 2}}));
    home->markRead(stored(a->id));
    EXPECT_TRUE(unreadEmptied(a->id));
    EXPECT_TRUE(home->unreadCounts().isEmpty());

    home->toggleMute(stored(b->id));
    EXPECT_TRUE(home->selection.mutedConversationIds.contains(b->id));
    home->toggleMute(stored(b->id));
    EXPECT_FALSE(home->selection.mutedConversationIds.contains(b->id));
}

TEST_F(HomeConversations, ViewingNeedsTheForegroundAndTheChatTabOrAFloatingBoxOfTheOneBot)
{
    startConversationsHome();
    const ConversationPtr a = addBotWithWorkspace(QStringLiteral("bot-a"));
    const ConversationPtr b = addBotWithWorkspace(QStringLiteral("bot-b"));
    const ConversationPtr room = group({QStringLiteral("bot-a"), QStringLiteral("bot-b")});
    home->selectConversation(b);

    struct Case {
        const char *name;
        AppLifecycleState lifecycle;
        BotWorkspaceTab tab;
        bool boxOfA;
        bool viewsA, viewsB, viewsRoom;
    };
    const Case cases[] = {
        {"open chat tab", AppLifecycleState::resumed, BotWorkspaceTab::chat, false, false, true,
         false},
        {"background", AppLifecycleState::paused, BotWorkspaceTab::chat, false, false, false,
         false},
        {"another tab", AppLifecycleState::resumed, BotWorkspaceTab::files, false, false, false,
         false},
        {"box of A over the open chat", AppLifecycleState::resumed, BotWorkspaceTab::chat, true,
         true, true, false},
        {"box of A in the background", AppLifecycleState::hidden, BotWorkspaceTab::chat, true,
         false, false, false},
    };
    const auto binding = home->floatingChatFor(QStringLiteral("bot-a"));
    ASSERT_TRUE(binding);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        world.lifecycle.setState(c.lifecycle);
        home->changeBotTab(c.tab);
        const bool shown = home->floating.openFloatingChats.contains(QStringLiteral("bot-a"));
        if (c.boxOfA != shown)
            binding->setVisible(c.boxOfA);
        EXPECT_EQ(home->isViewingConversation(a->id), c.viewsA);
        EXPECT_EQ(home->isViewingConversation(b->id), c.viewsB);
        EXPECT_EQ(home->isViewingConversation(room->id), c.viewsRoom);
        EXPECT_EQ(home->floatingChatShows(a->id), c.boxOfA);
        EXPECT_FALSE(home->floatingChatShows(room->id));
    }
}

TEST_F(HomeConversations, ReturningToTheForegroundMarksTheOpenAndFloatingConversationsRead)
{
    startConversationsHome();
    const ConversationPtr a = addBotWithWorkspace(QStringLiteral("bot-a"));
    const ConversationPtr b = addBotWithWorkspace(QStringLiteral("bot-b"));
    const ConversationPtr c = addBotWithWorkspace(QStringLiteral("bot-c"));
    home->selectConversation(b);
    home->floatingChatFor(QStringLiteral("bot-a"))->setVisible(true);
    world.lifecycle.setState(AppLifecycleState::paused);
    addUnread(a->id, QStringLiteral("m-a"));
    addUnread(b->id, QStringLiteral("m-b"));
    addUnread(c->id, QStringLiteral("m-c"));
    QCoreApplication::processEvents();
    EXPECT_EQ(home->unreadCounts().size(), 3);

    world.lifecycle.setState(AppLifecycleState::resumed);

    EXPECT_TRUE(unreadEmptied(a->id));
    EXPECT_TRUE(unreadEmptied(b->id));
    EXPECT_EQ(home->unreadCounts(), (QMap<QString, int>{{c->id, 1}}));
}

TEST_F(HomeConversations, EveryBotGetsItsDirectConversationAtStartAndTheFirstIsSelected)
{
    world.addBot(QStringLiteral("bot-a"));
    world.addBot(QStringLiteral("bot-b"));
    ASSERT_TRUE(world.store->data()->conversations.isEmpty());
    startConversationsHome();

    ASSERT_TRUE(test::processEventsUntil([&] {
        return home->directConversationFor(QStringLiteral("bot-a")) &&
               home->directConversationFor(QStringLiteral("bot-b"));
    }));
    EXPECT_EQ(world.store->data()->conversations.size(), 2);
    EXPECT_EQ(home->selection.selectedConversationId,
              home->directConversationFor(QStringLiteral("bot-a")));

    // A second walk finds them and makes no more.
    test::await(home->ensureDirectConversationsWalk());
    EXPECT_EQ(world.store->data()->conversations.size(), 2);
}

TEST_F(HomeConversations, OpeningABotChatCreatesItsDirectConversationWhenMissing)
{
    startConversationsHome();
    world.addBot(QStringLiteral("bot-a"));
    ASSERT_FALSE(home->directConversationFor(QStringLiteral("bot-a")));
    home->changeActiveSection(OrvoSection::files);

    home->openBotChat(QStringLiteral("bot-a"));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return home->directConversationFor(QStringLiteral("bot-a")).has_value(); }));
    ASSERT_TRUE(test::processEventsUntil([&] {
        return home->selection.selectedConversationId ==
               home->directConversationFor(QStringLiteral("bot-a"));
    }));
    EXPECT_EQ(home->selection.activeSection, OrvoSection::bots);

    const qsizetype count = world.store->data()->conversations.size();
    home->openBotChat(QStringLiteral("not-stored"));
    QCoreApplication::processEvents();
    EXPECT_EQ(world.store->data()->conversations.size(), count);
}

// Creating a bot's first chat takes a store write: a tab of the bot opened meanwhile stays open,
// and another chat chosen meanwhile stays chosen.
TEST_F(HomeConversations, WhatTheUserChoseWhileTheChatIsCreatedStays)
{
    startConversationsHome();
    world.addBot(QStringLiteral("bot-a"));
    world.addBot(QStringLiteral("bot-b"));
    home->openBotChat(QStringLiteral("bot-a"));
    home->changeBotTab(BotWorkspaceTab::files);
    ASSERT_TRUE(test::processEventsUntil([&] {
        return home->directConversationFor(QStringLiteral("bot-a")).has_value() &&
               home->selection.selectedConversationId ==
                   home->directConversationFor(QStringLiteral("bot-a"));
    }));
    EXPECT_EQ(home->selection.botTab, BotWorkspaceTab::files);

    const ConversationPtr other = stored(*home->directConversationFor(QStringLiteral("bot-a")));
    home->openBotChat(QStringLiteral("bot-b"));
    home->selectConversation(other);
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return home->directConversationFor(QStringLiteral("bot-b")).has_value(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(home->selection.selectedConversationId, other->id);
}

} // namespace
} // namespace orvo
