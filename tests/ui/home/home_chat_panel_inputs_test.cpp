/*
 * Checks what buildChatPanelInputs makes of the home's state and a panel width. The fixture has
 * two bots, a direct chat with bot-a and a group of both, and a home built over that world with
 * bot-a selected. Tests write the home's fields or the store directly and then build again, since
 * the inputs are a snapshot that does not follow later changes. No server answers here; an access
 * token in the session is what makes the server count as configured.
 */
#include "home_fixture.h"

#include "core/json.h"
#include "services/store/app_store.h"
#include "services/store/chat_recovery_store.h"
#include "ui/home/home_chat_panel_inputs.h"

#include <gtest/gtest.h>

#include <QPushButton>

namespace orvo {
namespace {

class HomeChatPanelInputsTest : public ::testing::Test {
protected:
    // The bots come before the conversations that name them, and the home is built last, over a
    // world that already holds both chats.
    void SetUp() override
    {
        world.addBot(QStringLiteral("bot-a"));
        world.addBot(QStringLiteral("bot-b"));
        direct = test::await(world.store->createConversation({QStringLiteral("bot-a")}));
        group = test::await(
            world.store->createConversation({QStringLiteral("bot-a"), QStringLiteral("bot-b")}));
        home = std::make_unique<OrvoHomeState>(world.inputs(), world.environment());
        home->selection.selectedBotId = QStringLiteral("bot-a");
        home->session.hasAccessToken = true;
    }

    // Changes the conversation alone; the selected bot stays what it was, without the steps of a
    // real selection.
    void open(const ConversationPtr &conversation)
    {
        home->selection.selectedConversationId = conversation->id;
    }
    // Stores the run without tying it to a conversation; a test that needs this adds the entry to
    // runConversations. The returned run is a copy, so editing it does not reach the home.
    AgentRun run(const QString &id, const QString &botId, AgentRunStatus status)
    {
        AgentRun result;
        result.id = id;
        result.botId = botId;
        result.status = status;
        home->runs.runs.insert(id, result);
        return result;
    }

    // Declared before the home, so it is destroyed after it: the home is built from this world's
    // inputs.
    test::HomeWorld world;
    ConversationPtr direct;
    ConversationPtr group;
    std::unique_ptr<OrvoHomeState> home;
};

TEST_F(HomeChatPanelInputsTest, TheActivityCardNeedsADirectChatAThousandWide)
{
    // The first two cases stand on either side of the limit, 999 and 1000; the third shows that
    // width alone does not bring the card to a group.
    struct Case {
        const char *what;
        bool group;
        int width;
        bool card;
    };
    for (const Case &c :
         {Case{"direct, 999", false, 999, false}, Case{"direct, 1000", false, 1000, true},
          Case{"group, 1600", true, 1600, false}}) {
        open(c.group ? group : direct);
        const ChatPanelInputs inputs = buildChatPanelInputs(*home, c.width);
        EXPECT_EQ(inputs.activityCard.has_value(), c.card) << c.what;
        // The reserved width goes with the card: 324 when it is there and 0 otherwise, so no gap
        // stays without it.
        EXPECT_EQ(inputs.activityCardReserve, c.card ? 324 : 0) << c.what;
        // Guards the access, as two of the three cases have no card.
        if (inputs.activityCard) {
            EXPECT_EQ(inputs.activityCard->botName, QStringLiteral("bot-a")) << c.what;
        }
    }
}

TEST_F(HomeChatPanelInputsTest, AGroupGetsTheHeaderButNoServerHistory)
{
    // With a cursor for bot-a in place, the missing history in the group can only come from its
    // being a group; the direct chat below has history from the same cursor.
    home->runs.historyCursors.insert(QStringLiteral("bot-a"), QStringLiteral("cursor"));
    open(group);
    ChatPanelInputs inputs = buildChatPanelInputs(*home, 1200);
    EXPECT_TRUE(inputs.showHeader);
    EXPECT_TRUE(inputs.isGroup());
    EXPECT_FALSE(inputs.hasServerHistory);
    EXPECT_FALSE(inputs.searchHistory);

    open(direct);
    inputs = buildChatPanelInputs(*home, 1200);
    EXPECT_FALSE(inputs.showHeader);
    EXPECT_TRUE(inputs.hasServerHistory);

    // A null cursor: the oldest page is loaded.
    home->runs.historyCursors.insert(QStringLiteral("bot-a"), std::nullopt);
    EXPECT_FALSE(buildChatPanelInputs(*home, 1200).hasServerHistory);
}

TEST_F(HomeChatPanelInputsTest, ARunOfAnotherChatIsActiveButNotHere)
{
    open(direct);
    const AgentRun other =
        run(QStringLiteral("run-1"), QStringLiteral("bot-b"), AgentRunStatus::running);
    // This entry makes the run belong to the group while the direct chat is open.
    home->conversations.runConversations.insert(other.id, group->id);
    const RunQuestion question{QStringLiteral("q1"), other.id, QStringLiteral("Which?"), {}};
    home->runs.runQuestions.insert(other.id, question);
    // Has no conversation entry, yet it is found for review, as it belongs to bot-a, the
    // recipient.
    run(QStringLiteral("run-2"), QStringLiteral("bot-a"), AgentRunStatus::needsReconciliation);

    const ChatPanelInputs inputs = buildChatPanelInputs(*home, 1200);
    EXPECT_TRUE(inputs.runActive);
    EXPECT_FALSE(inputs.runActiveHere);
    EXPECT_EQ(inputs.pendingQuestion, question);
    // The working bot is taken from the active run, even though the open chat is not with that
    // bot.
    EXPECT_EQ(inputs.workingBotId, QStringLiteral("bot-b"));
    EXPECT_TRUE(inputs.needsReview);
    EXPECT_EQ(inputs.reviewRunId, QStringLiteral("run-2"));
    // The timeline shows a run's status beside a peer note of it only: the direct chat has none.
    EXPECT_TRUE(inputs.runStatuses.isEmpty());
    ChatMessage note;
    note.id = QStringLiteral("note-1");
    note.role = MessageRole::assistant;
    note.content = QStringLiteral("Asked bot-b.");
    note.botId = QStringLiteral("bot-a");
    note.runId = other.id;
    note.peerMessageId = QStringLiteral("peer-1");
    note.peerBotId = QStringLiteral("bot-b");
    // The store now holds a new conversation object under the same id. The old direct pointer
    // lacks the note, but its id still opens the current one.
    test::await(world.store->upsertMessage(direct->id, note, {}));
    EXPECT_EQ(buildChatPanelInputs(*home, 1200).runStatuses,
              (QMap<QString, QString>{{QStringLiteral("run-1"), QStringLiteral("running")}}));

    // The run now belongs to the open chat, but its bot is not the recipient, and the conversation
    // alone does not make it active here.
    home->conversations.runConversations.insert(other.id, direct->id);
    home->selection.selectedRecipientId = QStringLiteral("bot-b");
    // bot-b is not in the direct chat, so the recipient stays bot-a.
    EXPECT_FALSE(buildChatPanelInputs(*home, 1200).runActiveHere);
}

TEST_F(HomeChatPanelInputsTest, SendingHereOrElsewhere)
{
    open(direct);
    // The conversation of the send decides between here and elsewhere. No run exists in this test,
    // so the working bot can only come from sendingBotId.
    home->runs.sendingConversationId = direct->id;
    home->runs.sendingBotId = QStringLiteral("bot-a");
    ChatPanelInputs inputs = buildChatPanelInputs(*home, 1200);
    EXPECT_TRUE(inputs.sendingHere);
    EXPECT_FALSE(inputs.sendingElsewhere);
    EXPECT_EQ(inputs.workingBotId, QStringLiteral("bot-a"));

    home->runs.sendingConversationId = group->id;
    inputs = buildChatPanelInputs(*home, 1200);
    EXPECT_FALSE(inputs.sendingHere);
    EXPECT_TRUE(inputs.sendingElsewhere);
}

TEST_F(HomeChatPanelInputsTest, WithoutAServerTheGatewayCallbacksOfTheDetailsAreAbsent)
{
    open(direct);
    // Which gateway callbacks of the details the home binds while it has a server.
    const auto bound = [](const ChatDetailsCallbacks &details) {
        // The conversion to bool asks whether a callback is set and calls none of them. The number
        // of entries must match the lists of six compared below.
        return QList<bool>{bool(details.loadBotSystem),   bool(details.resetBotSystem),
                           bool(details.withMailGateway), bool(details.withMessagingGateway),
                           bool(details.loadAutonomy),    bool(details.saveAutonomy)};
    };
    const ChatPanelInputs withServer = buildChatPanelInputs(*home, 1200);
    EXPECT_TRUE(withServer.serverConfigured);
    EXPECT_EQ(bound(withServer.detailsCallbacks), QList<bool>(6, true));
    // The token is the one thing that changes between the two builds.
    home->session.hasAccessToken = false;
    const ChatPanelInputs inputs = buildChatPanelInputs(*home, 1200);
    EXPECT_FALSE(inputs.serverConfigured);
    EXPECT_EQ(bound(inputs.detailsCallbacks), QList<bool>(6, false));
    // The model profile and the other account operations are there all the same: without a
    // server they say so when called.
    EXPECT_TRUE(inputs.detailsCallbacks.loadModelProfile && inputs.detailsCallbacks.onEditBot);
}

TEST_F(HomeChatPanelInputsTest, NoRecipientMeansNoReview)
{
    // No conversation is open either, so nothing can supply a recipient. The run below does need
    // review, but with no recipient there is nobody to show it for.
    home->selection.selectedBotId.reset();
    run(QStringLiteral("run-2"), QStringLiteral("bot-a"), AgentRunStatus::needsReconciliation);
    const ChatPanelInputs inputs = buildChatPanelInputs(*home, 1200);
    EXPECT_FALSE(inputs.recipient);
    EXPECT_FALSE(inputs.needsReview);
    EXPECT_FALSE(inputs.reviewRunId);
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

TEST_F(HomeChatPanelInputsTest, SavedSendsSearchReactionsCitationsAndResearchAreBound)
{
    open(direct);
    // A first build with nothing saved, kept to compare with the build after a send has been
    // stored.
    const ChatPanelInputs none = buildChatPanelInputs(*home, 800);
    EXPECT_EQ(none.savedSends, nullptr);
    EXPECT_TRUE(none.searchHistory);
    EXPECT_TRUE(none.readSearchMessage);
    EXPECT_TRUE(none.onReact);
    EXPECT_TRUE(none.onOpenCitation);
    // Must be set, or the comparison with the second build would also hold for two empty values.
    ASSERT_TRUE(none.researchActions);

    Json record = Json::object();
    record["bot_id"] = "bot-a";
    record["text"] = "hello";
    // Awaited, so the record is in the recovery store before the next build looks for saved sends.
    test::await(world.store->chatRecovery()->putPending(QStringLiteral("nonce-1"), record));
    const ChatPanelInputs saved = buildChatPanelInputs(*home, 800);
    ASSERT_TRUE(saved.savedSends);
    const auto *button = saved.savedSends->findChild<QPushButton *>("chat-saved-sends-review");
    ASSERT_TRUE(button);
    // The count comes from the one record stored above; the escape is a middle dot.
    EXPECT_EQ(button->text(), QStringLiteral("1 saved send \u00b7 Review"));
    // The research actions stay equal from one build to the next, though the saved sends have
    // changed in between.
    EXPECT_EQ(saved.researchActions, none.researchActions);

    // A group has no history search of its own.
    open(group);
    EXPECT_FALSE(buildChatPanelInputs(*home, 800).searchHistory);
}

} // namespace
} // namespace orvo
