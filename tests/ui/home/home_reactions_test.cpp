/*
 * Sends reactions, builds reply references and searches chat history through a home that talks to
 * a scripted server, then checks both the requests that went out and what the store holds
 * afterwards. A typical reaction test stores a message, registers the PUT answer, awaits the home
 * call, and reads the result back from the store, not from the message it passed in. The answer
 * has to be registered before the call because the call is awaited to its end in one statement.
 * Message ids, the bot in the request path and the selected conversation come from the shared
 * set-up and must agree with each other. A last small fixture runs a home with replaced server
 * settings.
 */
#include "home_presenting_fixture.h"

#include "services/store/app_store.h"

namespace orvo {
namespace {

using test::PresentingHomeTest;
using test::ScriptedReply;
using test::serverRunId;

// The bot id is part of the path, so a message has to carry the bot "bot-a" for its reaction to
// meet the answers scripted here.
const QByteArray kReactionPath = "/v1/computers/bot-a/chat/reactions";

class HomeChatHooks : public PresentingHomeTest {
protected:
    void SetUp() override
    {
        // The base set-up has to run first: it starts the home and creates the conversation that
        // storeMessage writes into.
        PresentingHomeTest::SetUp();
        replyId = QStringLiteral("run:") + serverRunId(3) + QStringLiteral(":assistant");
    }

    // Writes straight to the store, past the home, into the conversation the fixture selected. The
    // returned pointer holds a separate copy made here, so reactions stored later do not show in
    // it; use reactionsOf to see them.
    ChatMessagePtr storeMessage(const QString &id, MessageRole role, std::optional<QString> botId,
                                const QString &content)
    {
        ChatMessage message;
        message.id = id;
        message.role = role;
        message.botId = std::move(botId);
        message.content = content;
        message.createdAt = world.clock.nowLocal();
        test::await(world.store->upsertMessage(conversation->id, message, {}));
        return std::make_shared<const ChatMessage>(message);
    }

    // Looks the message up afresh in the stored conversation. The list is also empty when the
    // conversation or the message is missing, so an empty result alone does not prove that the
    // message is there.
    QList<ChatReaction> reactionsOf(const QString &id) const
    {
        if (const ConversationPtr now = stored(conversation->id))
            for (const ChatMessagePtr &message : now->messages)
                if (message->id == id)
                    return message->reactions;
        return {};
    }

    // Builds the server's answer to a reaction. With sequence 4 and a thumbs-up the item holds
    // "seq":4 and one reaction by "owner"; a null emoji gives an empty reaction list. The sequence
    // fills %1 first, then the id and the list fill %2 and %3 in a single pass, so a percent sign
    // inside the id is not taken for a placeholder.
    static QByteArray itemReply(const QString &messageId, int seq, const char *emoji)
    {
        const QString reactions = emoji ? QStringLiteral(R"([{"emoji":"%1","reactor":"owner"}])")
                                              .arg(QString::fromUtf8(emoji))
                                        : QStringLiteral("[]");
        return QStringLiteral(R"({"item":{"seq":%1,"message_id":"%2","receipt":null,)"
                              R"("read_at":null,"reactions":%3}})")
            .arg(seq)
            .arg(messageId, reactions)
            .toUtf8();
    }

    // The index counts the recorded reaction PUTs from 0, so 1 is the second reaction sent. An
    // index past the end, or a body that does not parse, gives a default Json instead of failing
    // here.
    Json sentBody(int index = 0) const
    {
        const auto sent = server.requestsTo("PUT", kReactionPath);
        return sent.size() > index ? json::parse(sent[index].body).value_or(Json()) : Json();
    }

    QString replyId;
};

// Sets a reaction and clears it again, with the answers' sequence rising from 4 to 5 so that the
// second one counts as newer than the first.
TEST_F(HomeChatHooks, AReactionIsSentAndTheAnswerApplied)
{
    const ChatMessagePtr reply = storeMessage(replyId, MessageRole::assistant,
                                              QStringLiteral("bot-a"), QStringLiteral("hi"));
    server.replyOnce("PUT", kReactionPath, ScriptedReply::json(200, itemReply(replyId, 4, "👍")));

    test::await(home->reactToMessage(reply, QStringLiteral("👍")));

    // Compares the whole body, so an additional field in the request would fail the test too.
    EXPECT_EQ(sentBody(),
              Json::parse(R"({"message_id":")" + replyId.toStdString() + R"(","emoji":"👍"})"));
    const QList<ChatReaction> reactions = reactionsOf(replyId);
    ASSERT_EQ(reactions.size(), 1);
    EXPECT_EQ(reactions.first().emoji, QStringLiteral("👍"));

    // Clearing sends null and applies the emptied list.
    server.replyOnce("PUT", kReactionPath,
                     ScriptedReply::json(200, itemReply(replyId, 5, nullptr)));
    // Passes the message as it was before the first reaction; the emptied list has to come from
    // the server's answer, since this copy had no reaction to begin with.
    test::await(home->reactToMessage(reply, std::nullopt));
    EXPECT_TRUE(sentBody(1)["emoji"].is_null());
    EXPECT_TRUE(reactionsOf(replyId).isEmpty());
}

// The three answers carry the sequences 0, 6 and 0. The first is applied because nothing with a
// sequence came before it, the second replaces it, and the third, although it holds an empty list,
// leaves the stored reactions alone.
TEST_F(HomeChatHooks, ANoChangeAnswerAppliesOnlyBeforeAnyFeedItemOfTheMessage)
{
    const ChatMessagePtr reply = storeMessage(replyId, MessageRole::assistant,
                                              QStringLiteral("bot-a"), QStringLiteral("hi"));
    // Nothing applied yet this session: the answer with sequence 0 is taken.
    server.replyOnce("PUT", kReactionPath, ScriptedReply::json(200, itemReply(replyId, 0, "🎉")));
    test::await(home->reactToMessage(reply, QStringLiteral("🎉")));
    ASSERT_EQ(reactionsOf(replyId).size(), 1);

    // After an item with a sequence, another answer with sequence 0 changes nothing.
    server.replyOnce("PUT", kReactionPath, ScriptedReply::json(200, itemReply(replyId, 6, "❤")));
    test::await(home->reactToMessage(reply, QStringLiteral("❤")));
    server.replyOnce("PUT", kReactionPath,
                     ScriptedReply::json(200, itemReply(replyId, 0, nullptr)));
    test::await(home->reactToMessage(reply, std::nullopt));
    // Still the heart from sequence 6. Had the last answer been applied, the list would be empty.
    const QList<ChatReaction> reactions = reactionsOf(replyId);
    ASSERT_EQ(reactions.size(), 1);
    EXPECT_EQ(reactions.first().emoji, QStringLiteral("❤"));
}

// Covers three outcomes: the code "reaction_not_allowed" is absorbed silently, another error is
// thrown to the caller, and a message without a bot causes no request, as there is no bot to put
// into the path.
TEST_F(HomeChatHooks, RefusalsOfReactions)
{
    const ChatMessagePtr reply = storeMessage(replyId, MessageRole::assistant,
                                              QStringLiteral("bot-a"), QStringLiteral("hi"));

    // Not allowed on this message: nothing changes and nothing is shown.
    server.replyOnce("PUT", kReactionPath,
                     ScriptedReply::json(409, R"({"error":{"code":"reaction_not_allowed",)"
                                              R"("message":"no"}})"));
    EXPECT_NO_THROW(test::await(home->reactToMessage(reply, QStringLiteral("👍"))));
    EXPECT_TRUE(reactionsOf(replyId).isEmpty());

    // Any other refusal reaches the caller with its sentence.
    server.replyOnce("PUT", kReactionPath,
                     ScriptedReply::json(503, R"({"error":{"code":"busy","message":"x"}})"));
    // Written as try and catch because the sentence inside the exception matters as well as its
    // type. Reaching the line after the call means nothing was thrown, which is reported as a
    // failure.
    try {
        test::await(home->reactToMessage(reply, QStringLiteral("👍")));
        ADD_FAILURE() << "the refusal was swallowed";
    } catch (const ControlPlaneException &error) {
        EXPECT_EQ(error.message(), test::kServerBusySentence);
    }

    // A message without a bot is not sent at all.
    server.clearRequests();
    // Works on a copy, since the stored reply is shared as const and must keep its bot.
    auto botless = std::make_shared<ChatMessage>(*reply);
    botless->botId.reset();
    test::await(home->reactToMessage(botless, QStringLiteral("👍")));
    EXPECT_EQ(server.requestCount(), 0);
}

// Checks the author label and the shortened quote for each kind of sender, then that the lookup by
// id also reaches beyond the selected conversation.
TEST_F(HomeChatHooks, ReplyReferencesNameTheAuthorAndQuoteTheText)
{
    // Adding and then deleting the bot leaves a message author that no longer has a bot in the
    // store; the label expected for it is "bot-b", the same text as its id.
    world.addBot(QStringLiteral("bot-b"));
    test::await(world.store->deleteBot(QStringLiteral("bot-b"), {}));
    Bot named;
    named.id = QStringLiteral("bot-n");
    named.name = QStringLiteral("Nova");
    test::await(world.store->createBot(named));
    const QString longText = QString(300, QLatin1Char('a'));

    // The first four fields are what gets stored, the last two what the reference must say.
    struct Case {
        QString id;
        MessageRole role;
        std::optional<QString> botId;
        QString content;
        QString author;
        QString excerpt;
    };
    // The user is "You" even when the message names a bot, and an assistant message without a bot
    // is "Teammate". The 300 letters are cut to 280 plus one ellipsis character, 281 in all. Runs
    // of spaces, tabs and line breaks become one space and the ends are trimmed.
    const QList<Case> cases = {
        {"m-user", MessageRole::user, QStringLiteral("bot-a"), "mine", "You", "mine"},
        {"m-named", MessageRole::assistant, QStringLiteral("bot-n"), "x", "Nova", "x"},
        {"m-deleted", MessageRole::assistant, QStringLiteral("bot-b"), "y", "bot-b", "y"},
        {"m-teammate", MessageRole::assistant, std::nullopt, "z", "Teammate", "z"},
        {"m-long", MessageRole::assistant, QStringLiteral("bot-a"), longText, "bot-a",
         QString(280, QLatin1Char('a')) + QStringLiteral("\u2026")},
        {"m-space", MessageRole::user, std::nullopt, " one \n\n two\t three ", "You",
         "one two three"},
    };
    // Stores all six messages before looking up the first, so each lookup has to pick the right
    // one by its id.
    for (const Case &c : cases)
        storeMessage(c.id, c.role, c.botId, c.content);
    for (const Case &c : cases) {
        const std::optional<ChatReplyRef> ref = home->replyRefFor(c.id);
        ASSERT_TRUE(ref) << c.id.toStdString();
        EXPECT_EQ(ref->messageId, c.id);
        EXPECT_EQ(ref->author, c.author) << c.id.toStdString();
        EXPECT_EQ(ref->excerpt, c.excerpt) << c.id.toStdString();
    }
    EXPECT_EQ(home->replyRefFor(QStringLiteral("m-missing")), std::nullopt);

    // A message of another conversation is found as well.
    const ConversationPtr other =
        test::await(world.store->createConversation({QStringLiteral("bot-n")}));
    // Built by hand because storeMessage writes into the fixture's own conversation.
    ChatMessage elsewhere;
    elsewhere.id = QStringLiteral("m-elsewhere");
    elsewhere.role = MessageRole::assistant;
    elsewhere.botId = QStringLiteral("bot-n");
    elsewhere.content = QStringLiteral("over there");
    elsewhere.createdAt = world.clock.nowLocal();
    test::await(world.store->upsertMessage(other->id, elsewhere, {}));
    const std::optional<ChatReplyRef> found = home->replyRefFor(QStringLiteral("m-elsewhere"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->author, QStringLiteral("Nova"));
    EXPECT_EQ(found->excerpt, QStringLiteral("over there"));
}

// Both functions are obtained while the session is open and called again after it has ended, so
// the session must be checked at the time of the call, not when the function is handed out.
TEST_F(HomeChatHooks, TheSearcherAndTheReaderAskTheServerWhileTheSessionHolds)
{
    const auto searcher = home->searchHistoryFor(QStringLiteral("bot-a"));
    const auto reader = home->searchMessageReader();
    ASSERT_TRUE(searcher);
    ASSERT_TRUE(reader);
    server.reply("GET", "/v1/computers/bot-a/chat/search",
                 ScriptedReply::json(200, R"({"items":[],"has_more":false,"next_before":null})"));
    const ChatSearchPage page = test::await(searcher(QStringLiteral("flight"), std::nullopt));
    EXPECT_TRUE(page.items.isEmpty());
    const auto searches = server.requestsTo("GET", "/v1/computers/bot-a/chat/search");
    ASSERT_EQ(searches.size(), 1);
    EXPECT_TRUE(searches.first().query.contains("q=flight"));

    // After sign-out both fail with the store's session end and send nothing.
    world.registry->closeAll();
    // Cleared after the sign-out, so the count at the end covers just the two failing calls.
    server.clearRequests();
    EXPECT_THROW(test::await(searcher(QStringLiteral("flight"), std::nullopt)),
                 AppStoreSessionEnded);
    ChatSearchItem hit;
    hit.id = serverRunId(3) + QStringLiteral(":2");
    hit.runId = serverRunId(3);
    hit.botId = QStringLiteral("bot-a");
    EXPECT_THROW(test::await(reader(hit)), AppStoreSessionEnded);
    EXPECT_EQ(server.requestCount(), 0);
}

// Uses the world alone, without the fixture that starts a home on the server.
class HomeSearchWithoutServer : public ::testing::Test {
protected:
    test::HomeWorld world;
};

TEST_F(HomeSearchWithoutServer, HasNoSearcher)
{
    // The settings are replaced before the home is constructed from them. The result is an empty
    // function, so callers have to test it before calling.
    OrvoHomeInputs inputs = world.inputs();
    inputs.settings = ControlPlaneSettings{QString(), QString()};
    OrvoHomeState home(inputs, world.environment());
    EXPECT_FALSE(home.searchHistoryFor(QStringLiteral("bot-a")));
}

} // namespace
} // namespace orvo
