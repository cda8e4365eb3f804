/*
 * Polls the chat feeds against a scripted server and checks which bots are asked, from which
 * cursor, how feed items change stored messages and what reaches the cursor file. SetUp starts the
 * home, adds three bots, marks two of them as loaded and clears the requests made so far. Recorded
 * requests are read back as "bot@after_seq", so one comparison covers both order and cursor. Feed
 * state and cursors carry over from poll to poll within a test, so the order of scripted replies
 * and polls matters.
 */
#include "home_server_fixture.h"

#include <QSignalSpy>

namespace orvo {
namespace {

using test::HomeServerTest;
using test::queryNumber;
using test::ScriptedReply;

const QString kFeedsRun = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
// Built from the constant above, which is initialised first because both stand in the same file.
// The endings matter: runMessage takes the role from them.
const QString kFeedsUser = QStringLiteral("run:") + kFeedsRun + QStringLiteral(":user");
const QString kFeedsReply = QStringLiteral("run:") + kFeedsRun + QStringLiteral(":assistant");

// The rest goes in as raw JSON just before the closing brace, so it must begin with a comma.
// Without it the item carries an empty reaction list and no receipt.
QByteArray chatFeedsItem(std::int64_t seq, const QString &messageId, const char *rest = "")
{
    // The number is filled in first; the call with two strings then fills both remaining places in
    // one pass, so a percent sign inside either string is not taken for a place.
    return QStringLiteral(R"({"seq":%1,"message_id":"%2","reactions":[]%3})")
        .arg(seq)
        .arg(messageId, QString::fromLatin1(rest))
        .toUtf8();
}

// The next value is the cursor the following request should carry. With more set, the client is
// told to ask for another page within the same poll.
QByteArray chatFeedsReply(const QList<QByteArray> &items, std::int64_t next, bool more = false)
{
    QByteArray list;
    for (const QByteArray &item : items)
        list += (list.isEmpty() ? "" : ",") + item;
    return "{\"items\":[" + list + "],\"next_after_seq\":" + QByteArray::number(next) +
           ",\"has_more\":" + (more ? "true" : "false") + "}";
}

class ChatFeeds : public HomeServerTest {
protected:
    // The base set-up comes first, since the home and the bots build on it. The loaded bots are
    // written straight into the home's state, so no chat state has to be fetched from the server.
    void SetUp() override
    {
        HomeServerTest::SetUp();
        startHome();
        chatA = addBotWithWorkspace(QStringLiteral("bot-a"));
        chatB = addBotWithWorkspace(QStringLiteral("bot-b"));
        addBotWithWorkspace(QStringLiteral("bot-c")); // chat state never loaded
        home->runs.chatStateLoadedBots = {QStringLiteral("bot-a"), QStringLiteral("bot-b")};
        // Drops whatever was requested up to here, so each test counts its own requests from zero.
        server.clearRequests();
    }

    static QByteArray feedPath(const char *bot)
    {
        return QByteArray("/v1/computers/") + bot + "/chat/feed";
    }

    // The bots whose feed was asked for, in order, with the cursor each request carried.
    QStringList feedRequests() const
    {
        QStringList asked;
        for (const test::RecordedRequest &request : server.requests()) {
            // Split at the slashes, "/v1/computers/bot-a/chat/feed" gives an empty section 0,
            // "v1", "computers", and then the bot as section 3.
            const QString path = QString::fromUtf8(request.path);
            if (path.endsWith("/chat/feed"))
                asked.append(path.section('/', 3, 3) + "@" +
                             QString::number(queryNumber(request, "after_seq")));
        }
        return asked;
    }

    // The bot is fixed, so these messages belong in bot-a's chat. They start out addressable,
    // which lets a later feed item take that away.
    ChatMessage runMessage(const QString &id, MessageReceipt receipt)
    {
        ChatMessage message;
        message.id = id;
        message.role = id.endsWith("user") ? MessageRole::user : MessageRole::assistant;
        message.botId = QStringLiteral("bot-a");
        message.receipt = receipt;
        message.addressable = true;
        return message;
    }

    // The conversation must be stored, as the result is dereferenced. A message fetched before a
    // poll is an old snapshot, so call this again afterwards.
    ChatMessagePtr storedMessage(const QString &conversationId, const QString &id) const
    {
        for (const ChatMessagePtr &message : stored(conversationId)->messages)
            if (message->id == id)
                return message;
        return nullptr;
    }

    // Must be made of the same parts the home uses when it writes a cursor, or persistedCursor
    // would look up another entry.
    QString feedKey(const char *bot) const
    {
        return chatFeedKey(QStringLiteral("ada"), server.baseUrl(), QString::fromLatin1(bot));
    }

    // The cursor as a restarted client would read it from the file.
    std::int64_t persistedCursor(const char *bot) const
    {
        return test::await(ChatFeedCursors::open()).cursor(feedKey(bot));
    }

    // Tests that check the file need it to be there before they poll. A failed ASSERT here leaves
    // this helper only; the calling test goes on.
    void waitForCursorFile()
    {
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return home->conversations.feedCursors.file().has_value(); }));
    }

    ConversationPtr chatA;
    ConversationPtr chatB;
};

TEST_F(ChatFeeds, AnUnforcedPollAsksOnlyForTheBotsOnScreen)
{
    // With no conversation selected and no floating box, no bot is on screen, so the poll ends
    // without a request.
    home->selection.selectedConversationId.reset();
    test::await(home->pollChatFeeds(false));
    EXPECT_EQ(server.requestCount(), 0);
    // The flag must be down again even after a poll that had nothing to ask.
    EXPECT_FALSE(home->heartbeat.pollingFeeds);

    // Both feeds can answer, so a wrong request to bot-a would show in the list rather than fail
    // quietly.
    server.reply("GET", feedPath("bot-a"), ScriptedReply::json(200, chatFeedsReply({}, 0)));
    server.reply("GET", feedPath("bot-b"), ScriptedReply::json(200, chatFeedsReply({}, 0)));
    select(chatB);
    test::await(home->pollChatFeeds(false));
    EXPECT_EQ(feedRequests(), QStringList{"bot-b@0"});

    // A shown floating box puts its bot on screen too.
    server.clearRequests();
    home->floating.openFloatingChats.insert(QStringLiteral("bot-a"), 1);
    test::await(home->pollChatFeeds(false));
    EXPECT_EQ(feedRequests(), (QStringList{"bot-a@0", "bot-b@0"}));
}

TEST_F(ChatFeeds, AForcedPollCoversEveryLoadedBotEvenOneWhoseFeedWasMissing)
{
    home->selection.selectedConversationId.reset();
    // Recorded as missing before the poll: a forced poll asks again all the same, and the answer
    // turns the bot's actions back on.
    home->feeds.feedAvailable.insert(QStringLiteral("bot-a"), false);
    server.reply("GET", feedPath("bot-a"), ScriptedReply::json(200, chatFeedsReply({}, 0)));
    server.reply("GET", feedPath("bot-b"), ScriptedReply::json(200, chatFeedsReply({}, 0)));
    test::await(home->pollChatFeeds(true));
    EXPECT_EQ(feedRequests(), (QStringList{"bot-a@0", "bot-b@0"}));
    // Both answered: their chat actions are on.
    EXPECT_TRUE(home->chatActionsAvailableFor(QStringLiteral("bot-a")));
    EXPECT_TRUE(home->chatActionsAvailableFor(QStringLiteral("bot-b")));
    // bot-c is not among the loaded bots, so it was not asked and nothing has shown that its feed
    // exists.
    EXPECT_FALSE(home->chatActionsAvailableFor(QStringLiteral("bot-c")));
}

TEST_F(ChatFeeds, AMissingFeedTwiceRebuildsOnceAndOtherRefusalsGoOnToTheNextBot)
{
    home->selection.selectedConversationId.reset();
    // Scripted with reply, not replyOnce, so both polls below get the same refusals.
    server.reply("GET", feedPath("bot-a"),
                 ScriptedReply::json(404, R"({"error":{"code":"not_found"}})"));
    server.reply("GET", feedPath("bot-b"), ScriptedReply::json(503, "{}"));
    QSignalSpy rebuilds(home.get(), &OrvoHomeState::changed);
    test::await(home->pollChatFeeds(true));
    test::await(home->pollChatFeeds(true));
    // The first poll turns bot-a from unknown to missing and signals the change; the second finds
    // it already missing and stays silent.
    EXPECT_EQ(rebuilds.size(), 1);
    // The fallback is true, so an absent entry would fail this check as well.
    EXPECT_EQ(home->feeds.feedAvailable.value(QStringLiteral("bot-a"), true), false);
    // A 503 says nothing about whether the feed exists, so no entry is written for bot-b.
    EXPECT_FALSE(home->feeds.feedAvailable.contains(QStringLiteral("bot-b")));
    EXPECT_EQ(feedRequests(), (QStringList{"bot-a@0", "bot-b@0", "bot-a@0", "bot-b@0"}));

    // Unforced, the bot whose feed is missing is left out even on screen.
    server.clearRequests();
    select(chatA);
    test::await(home->pollChatFeeds(false));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ChatFeeds, AServerWithoutFeedsTurnsThemOffForTheAccount)
{
    select(chatA);
    // Known to be available beforehand, so the actions being off afterwards comes from the switch
    // for the whole account and not from this entry.
    home->feeds.feedAvailable.insert(QStringLiteral("bot-a"), true);
    server.reply("GET", feedPath("bot-a"), ScriptedReply::json(501, "Not Implemented"));
    test::await(home->pollChatFeeds(true));
    EXPECT_TRUE(home->feeds.feedsDisabled);
    // The poll ended at once: bot-b was not asked.
    EXPECT_EQ(feedRequests(), QStringList{"bot-a@0"});
    EXPECT_FALSE(home->chatActionsAvailableFor(QStringLiteral("bot-a")));

    server.clearRequests();
    // Even a forced poll sends nothing once feeds are off.
    test::await(home->pollChatFeeds(true));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ChatFeeds, ItemsOfAPageAreAppliedByTheirSequence)
{
    // Both messages must be in the store before the poll, since items for unknown messages are
    // held instead of applied.
    test::await(
        world.store->upsertMessage(chatA->id, runMessage(kFeedsUser, MessageReceipt::sent), {}));
    test::await(
        world.store->upsertMessage(chatA->id, runMessage(kFeedsReply, MessageReceipt::none), {}));
    select(chatA);
    // Sequence 3 stands after 5 in the page and must not undo the read receipt. The two items with
    // sequence 7 show that an equal sequence is not dropped: the later one decides.
    server.replyOnce(
        "GET", feedPath("bot-a"),
        ScriptedReply::json(
            200,
            chatFeedsReply(
                {chatFeedsItem(5, kFeedsUser, R"(,"receipt":"read","read_at":1700000100)"),
                 chatFeedsItem(3, kFeedsUser, R"(,"receipt":"queued")"),
                 chatFeedsItem(7, kFeedsReply, R"(,"reactions":[{"reactor":"owner","emoji":"A"}])"),
                 chatFeedsItem(7, kFeedsReply,
                               R"(,"reactions":[{"reactor":"owner","emoji":"B"}])")},
                7)));
    test::await(home->pollChatFeeds(false));
    ChatMessagePtr user = storedMessage(chatA->id, kFeedsUser);
    EXPECT_EQ(user->receipt, MessageReceipt::read);
    // The feed gives whole seconds, the instant counts microseconds: 1700000100 times 1000000.
    EXPECT_EQ(user->readAt->micros(), 1'700'000'100'000'000);
    ChatMessagePtr reply = storedMessage(chatA->id, kFeedsReply);
    // The text of these items names "reactions" twice, first as the empty list from chatFeedsItem;
    // the second one is what must count.
    ASSERT_EQ(reply->reactions.size(), 1);
    EXPECT_EQ(reply->reactions[0].emoji, QStringLiteral("B"));

    // A lower sequence than one applied is dropped; "queued" after "read" stays read; an item
    // that makes the message unaddressable takes its receipt away.
    server.replyOnce(
        "GET", feedPath("bot-a"),
        ScriptedReply::json(200,
                            chatFeedsReply({chatFeedsItem(6, kFeedsReply), // below 7: dropped
                                            chatFeedsItem(8, kFeedsUser, R"(,"receipt":"queued")")},
                                           8)));
    test::await(home->pollChatFeeds(false));
    // Item 6 carries an empty reaction list, so applying it would have removed the reaction.
    EXPECT_EQ(storedMessage(chatA->id, kFeedsReply)->reactions.size(), 1);
    EXPECT_EQ(storedMessage(chatA->id, kFeedsUser)->receipt, MessageReceipt::read);
    server.replyOnce(
        "GET", feedPath("bot-a"),
        ScriptedReply::json(
            200, chatFeedsReply({chatFeedsItem(9, kFeedsUser, R"(,"addressable":false)")}, 9)));
    test::await(home->pollChatFeeds(false));
    user = storedMessage(chatA->id, kFeedsUser);
    EXPECT_EQ(user->receipt, MessageReceipt::none);
    EXPECT_EQ(user->addressable, false);
    // Each request starts from the next_after_seq of the page before: 0, then 7, then 8.
    EXPECT_EQ(feedRequests(), (QStringList{"bot-a@0", "bot-a@7", "bot-a@8"}));
}

TEST_F(ChatFeeds, ItemsForMessagesNotStoredYetAreHeldAndTheFileKeepsTheirPlace)
{
    waitForCursorFile();
    select(chatA);
    // The item has sequence 4 while the page ends at 6, so the place for the session and the place
    // for the file differ from here on.
    server.replyOnce(
        "GET", feedPath("bot-a"),
        ScriptedReply::json(
            200, chatFeedsReply({chatFeedsItem(4, kFeedsReply, R"(,"receipt":"read")")}, 6)));
    test::await(home->pollChatFeeds(false));
    const std::optional<ChatFeedItem> held =
        home->feeds.feedPending.take(QStringLiteral("bot-a"), kFeedsReply);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->seq, 4);
    // Taking the item removed it from the held ones; it goes back so that the next poll still
    // finds it held.
    home->feeds.feedPending.hold(QStringLiteral("bot-a"), *held);
    // The session reads on after 6; a restart starts again before the held item.
    EXPECT_EQ(persistedCursor("bot-a"), 3);

    server.replyOnce("GET", feedPath("bot-a"), ScriptedReply::json(200, chatFeedsReply({}, 9)));
    test::await(home->pollChatFeeds(false));
    // The page ended at 9, yet the file stays at 4 - 1 = 3, so that a request after 3 would bring
    // item 4 again.
    EXPECT_EQ(persistedCursor("bot-a"), 3);

    // Once the message is written the item is no longer held, and the file catches up.
    home->feeds.feedPending.take(QStringLiteral("bot-a"), kFeedsReply);
    server.replyOnce("GET", feedPath("bot-a"), ScriptedReply::json(200, chatFeedsReply({}, 10)));
    test::await(home->pollChatFeeds(false));
    EXPECT_EQ(persistedCursor("bot-a"), 10);
    // The session's cursor follows the pages, 0, 6, 9, and is not pulled back to the 3 in the
    // file.
    EXPECT_EQ(feedRequests(), (QStringList{"bot-a@0", "bot-a@6", "bot-a@9"}));
    // The cursor only rises.
    server.replyOnce("GET", feedPath("bot-a"), ScriptedReply::json(200, chatFeedsReply({}, 2)));
    test::await(home->pollChatFeeds(false));
    EXPECT_EQ(persistedCursor("bot-a"), 10);
}

TEST_F(ChatFeeds, APollReadsAtMostTwentyPagesPerBot)
{
    waitForCursorFile();
    select(chatA);
    // An empty result leaves a request to the scripted replies. Feed pages move the cursor on by
    // 200 and claim there is more, so nothing but the poll's own limit ends the reading.
    server.setHandler([](const test::RecordedRequest &request) -> std::optional<ScriptedReply> {
        if (!request.path.endsWith("/chat/feed"))
            return std::nullopt;
        const std::int64_t after = queryNumber(request, "after_seq");
        return ScriptedReply::json(200, chatFeedsReply({}, after + 200, /*more=*/true));
    });
    test::await(home->pollChatFeeds(false));
    const QStringList asked = feedRequests();
    ASSERT_EQ(asked.size(), 20);
    EXPECT_EQ(asked.first(), QStringLiteral("bot-a@0"));
    // The twentieth request comes after 19 pages of 200, so it asks from 3800; its own page brings
    // the cursor to 4000.
    EXPECT_EQ(asked.last(), QStringLiteral("bot-a@3800"));
    EXPECT_EQ(persistedCursor("bot-a"), 4000);

    // The next poll goes on from there.
    server.clearRequests();
    test::await(home->pollChatFeeds(false));
    EXPECT_EQ(feedRequests().first(), QStringLiteral("bot-a@4000"));
}

} // namespace
} // namespace orvo
