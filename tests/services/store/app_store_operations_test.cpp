#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "store_test_support.h"

#include <QSignalSpy>
#include <QThread>

#include <chrono>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::at;
using test::message;

const QString kRun = QStringLiteral("0b5e7a3c-1d2f-4a6b-8c9d-0e1f2a3b4c5d");

class AppStoreOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_fileSystem = std::make_shared<FaultInjectingFileSystem>();
        m_store =
            test::await(AppStore::openForAccount(test::storeSettings(), test::kStoreUserId,
                                                 AppStore::Environment{m_fileSystem, &m_clock}));
        for (const auto &[id, name] : {std::pair{"b1", "One"}, {"b2", "Two"}, {"b3", "Three"}})
            test::await(m_store->createBot(test::bot(id, name)));
        m_changes = std::make_unique<QSignalSpy>(m_store.get(), &AppStore::changed);
        m_fileSystem->clearLog();
    }

    // Whether the account file was written (and listeners told) since the last call.
    bool wroteAndNotified()
    {
        const bool wrote = m_fileSystem->log().contains("write orvo.json.tmp");
        const bool notified = m_changes->count() > 0;
        EXPECT_EQ(wrote, notified);
        m_fileSystem->clearLog();
        m_changes->clear();
        return wrote;
    }

    // The conversation with one message, or none, as it stands after a reopen from disk.
    ConversationPtr reloaded(const QString &id)
    {
        auto fresh =
            test::await(AppStore::openForAccount(test::storeSettings(), test::kStoreUserId,
                                                 AppStore::Environment{m_fileSystem, &m_clock}));
        m_store = fresh;
        m_changes = std::make_unique<QSignalSpy>(m_store.get(), &AppStore::changed);
        m_fileSystem->clearLog();
        return m_store->conversationById(id);
    }

    ConversationPtr direct(const QString &botId)
    {
        return test::await(m_store->createConversation({botId}));
    }

    QStringList conversationIds() const
    {
        QStringList ids;
        for (const auto &conversation : m_store->data()->conversations)
            ids.append(conversation->id);
        return ids;
    }

    static QStringList messageIds(const ConversationPtr &conversation)
    {
        QStringList ids;
        for (const auto &item : conversation->messages)
            ids.append(item->id);
        return ids;
    }

    void upsert(const QString &conversation, const ChatMessage &item,
                UpsertMessageOptions options = {})
    {
        test::await(m_store->upsertMessage(conversation, item, {}, std::move(options)));
    }

    test::ScopedAppDirectories m_dirs;
    ManualClock m_clock;
    std::shared_ptr<FaultInjectingFileSystem> m_fileSystem;
    std::shared_ptr<AppStore> m_store;
    std::unique_ptr<QSignalSpy> m_changes;
};

TEST_F(AppStoreOperations, CreateConversationReusesADirectChatAndAlwaysMakesNewGroups)
{
    const ConversationPtr chat = direct("b1");
    EXPECT_EQ(chat->title, "New chat");
    EXPECT_EQ(chat->botIds, QStringList{"b1"});
    EXPECT_EQ(chat->createdAt, m_clock.nowLocal());
    EXPECT_EQ(chat->updatedAt, m_clock.nowLocal());
    EXPECT_TRUE(chat->id.startsWith("chat-"));
    EXPECT_TRUE(wroteAndNotified());

    const ConversationPtr again =
        test::await(m_store->createConversation({"b1", "b1", "nobody", "b1"}));
    EXPECT_EQ(again, chat);
    EXPECT_FALSE(wroteAndNotified());

    const ConversationPtr group =
        test::await(m_store->createConversation({"b2", "nobody", "b1", "b2"}));
    EXPECT_EQ(group->title, "New group");
    EXPECT_EQ(group->botIds, (QStringList{"b2", "b1"}));
    const ConversationPtr second = test::await(m_store->createConversation({"b2", "b1"}));
    EXPECT_NE(second->id, group->id);
    EXPECT_EQ(conversationIds(), (QStringList{second->id, group->id, chat->id}));

    try {
        test::await(m_store->createConversation({"nobody", "ghost"}));
        ADD_FAILURE() << "created";
    } catch (const ArgumentError &error) {
        EXPECT_EQ(error.message(), "A conversation needs at least one bot.");
    }
    EXPECT_EQ(m_store->data()->conversations.size(), 3);
}

TEST_F(AppStoreOperations, CreateIdHasPrefixMicrosecondsAndRandomHex)
{
    const QString id = m_store->createId("client-nonce");
    const auto match = QRegularExpression("^client-nonce-(\\d+)-([0-9a-f]{1,6})$").match(id);
    ASSERT_TRUE(match.hasMatch()) << id.toStdString();
    EXPECT_EQ(match.captured(1).toLongLong(), m_clock.now().micros());
    EXPECT_FALSE(match.captured(2).startsWith('0') && match.captured(2).size() > 1);
    EXPECT_FALSE(wroteAndNotified());
}

// With the system clock the time in an id is true microseconds, not milliseconds times 1000.
TEST(AppStoreIds, SystemClockGivesIdsMicroseconds)
{
    test::ScopedAppDirectories dirs;
    auto store = test::openStore();
    const auto microsNow = [] {
        using namespace std::chrono;
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    };
    int wholeMilliseconds = 0;
    constexpr int kIds = 50;
    for (int n = 0; n < kIds; ++n) {
        const std::int64_t before = microsNow();
        const QString id = store->createId("forward");
        const std::int64_t after = microsNow();
        const auto match = QRegularExpression("^forward-(\\d+)-[0-9a-f]{1,6}$").match(id);
        ASSERT_TRUE(match.hasMatch()) << id.toStdString();
        const std::int64_t micros = match.captured(1).toLongLong();
        EXPECT_GE(micros, before);
        EXPECT_LE(micros, after);
        wholeMilliseconds += micros % 1000 == 0 ? 1 : 0;
        QThread::usleep(37);
    }
    // One in a thousand readings falls on a whole millisecond by chance.
    EXPECT_LE(wholeMilliseconds, 5);
}

TEST_F(AppStoreOperations, DeleteBotRemovesDirectChatsAndTwoBotGroupsButOnlyTheIdFromLargerGroups)
{
    const auto chat = direct("b1");
    const auto pair = test::await(m_store->createConversation({"b1", "b2"}));
    const auto trio = test::await(m_store->createConversation({"b1", "b2", "b3"}));
    const auto other = direct("b2");
    test::await(m_store->deleteBot("b1", {}));

    ASSERT_EQ(m_store->data()->bots.size(), 2);
    EXPECT_EQ(conversationIds(), (QStringList{other->id, trio->id}));
    EXPECT_EQ(m_store->conversationById(trio->id)->botIds, (QStringList{"b2", "b3"}));
    EXPECT_EQ(m_store->conversationById(other->id), other);
    EXPECT_FALSE(m_store->conversationById(chat->id));
    EXPECT_FALSE(m_store->conversationById(pair->id));
}

TEST_F(AppStoreOperations, DeleteConversationAndLookups)
{
    const auto chat = direct("b1");
    EXPECT_FALSE(m_store->conversationById(std::nullopt));
    EXPECT_FALSE(m_store->conversationById(QString("missing")));
    m_changes->clear();
    m_fileSystem->clearLog();
    test::await(m_store->deleteConversation("missing"));
    EXPECT_TRUE(wroteAndNotified()); // "always": a new data object even when nothing matched
    test::await(m_store->deleteConversation(chat->id));
    EXPECT_TRUE(m_store->data()->conversations.isEmpty());
    EXPECT_FALSE(reloaded(chat->id));
}

TEST_F(AppStoreOperations, CreateMissingBotsAddsOnlyUnknownIdsInOneWrite)
{
    test::await(
        m_store->createMissingBots({test::bot("b2", "Other Two"), test::bot("n1", "New One"),
                                    test::bot("n2", "New Two"), test::bot("n1", "Again")}));
    QStringList ids;
    for (const BotPtr &bot : m_store->data()->bots)
        ids.append(bot->id + u'=' + bot->name);
    EXPECT_EQ(ids, QStringList({"b1=One", "b2=Two", "b3=Three", "n1=New One", "n2=New Two"}));
    EXPECT_EQ(m_fileSystem->log().count("write orvo.json.tmp"), 1);
    EXPECT_EQ(m_changes->count(), 1);
}

TEST_F(AppStoreOperations, SyncBotWorkspaceKeepsDerivedNameAndLocalColour)
{
    const struct {
        const char *localName;
        const char *storedName;
    } cases[] = {{"Sales Bot 2", "Sales Bot 2"}, {"My Seller", "sales_bot-2"}};
    for (const auto &c : cases) {
        test::await(m_store->deleteBot("sales_bot-2", {}));
        test::await(m_store->createBot(test::bot("sales_bot-2", c.localName, 0xFF112233u)));
        test::await(m_store->syncBotWorkspace(test::bot("sales_bot-2", "sales_bot-2", 0xFF445566u),
                                              "srv-1", {}));
        const BotPtr stored = m_store->data()->bots.back();
        EXPECT_EQ(stored->name, c.storedName) << c.localName;
        EXPECT_EQ(stored->colorValue, 0xFF112233u);
    }
    // A server name other than the id always wins; an unknown bot is appended with its own colour.
    test::await(m_store->syncBotWorkspace(test::bot("b1", "Renamed", 0xFF000001u), "srv-b1", {}));
    EXPECT_EQ(m_store->data()->bots.front()->name, "Renamed");
    EXPECT_EQ(m_store->data()->bots.front()->colorValue, Bot::kDefaultColorValue);
    test::await(
        m_store->syncBotWorkspace(test::bot("fresh", "fresh", 0xFF000002u), "srv-fresh", {}));
    EXPECT_EQ(m_store->data()->bots.back()->id, "fresh");
    EXPECT_EQ(m_store->data()->bots.back()->colorValue, 0xFF000002u);
}

TEST_F(AppStoreOperations, SyncBotWorkspaceTakesOverTheDirectChatOrCreatesIt)
{
    const auto chat = direct("b1");
    upsert(chat->id, message("m1", MessageRole::user, "Hello there", at(1)));
    const auto group = test::await(m_store->createConversation({"b1", "b2"}));
    const QString title = m_store->conversationById(chat->id)->title;

    const ConversationPtr synced =
        test::await(m_store->syncBotWorkspace(test::bot("b1", "One"), "srv-b1", {}));
    EXPECT_EQ(synced->id, "srv-b1");
    EXPECT_EQ(synced->title, title);
    EXPECT_EQ(messageIds(synced), QStringList{"m1"});
    EXPECT_EQ(synced->createdAt, chat->createdAt);
    EXPECT_EQ(conversationIds(), (QStringList{"srv-b1", group->id}));

    m_clock.advance(5000);
    const ConversationPtr created =
        test::await(m_store->syncBotWorkspace(test::bot("b3", "Three"), "srv-b3", {}));
    EXPECT_EQ(created->title, "New chat");
    EXPECT_EQ(created->botIds, QStringList{"b3"});
    EXPECT_EQ(created->createdAt, m_clock.nowLocal());
    EXPECT_EQ(created->updatedAt, created->createdAt);
    EXPECT_EQ(conversationIds(), (QStringList{"srv-b3", "srv-b1", group->id}));
    EXPECT_EQ(reloaded("srv-b1")->title, title);
}

TEST_F(AppStoreOperations, FirstUserMessageNamesAPlaceholderConversation)
{
    const QString fortyThree = QString(43, 'x');
    const struct {
        QString content;
        QString title;
    } cases[] = {
        {"  Plan \n  the   trip  ", "Plan the trip"},
        {fortyThree, QString(39, 'x') + "…"},
        {QString(42, 'y'), QString(42, 'y')},
        {" \n\t ", "New chat"},
    };
    for (const auto &c : cases) {
        test::await(m_store->deleteBot("b1", {}));
        test::await(m_store->createBot(test::bot("b1", "One")));
        const auto chat = direct("b1");
        upsert(chat->id, message("m1", MessageRole::user, c.content, at(1)));
        EXPECT_EQ(m_store->conversationById(chat->id)->title, c.title) << c.content.toStdString();
    }
    // After white space only, the next user message names it; assistant messages never do.
    const auto chat = m_store->data()->conversations.front();
    upsert(chat->id, message("a1", MessageRole::assistant, "I am the bot", at(2)));
    EXPECT_EQ(m_store->conversationById(chat->id)->title, "New chat");
    upsert(chat->id, message("m2", MessageRole::user, "Book flights", at(3)));
    EXPECT_EQ(m_store->conversationById(chat->id)->title, "Book flights");
    upsert(chat->id, message("m3", MessageRole::user, "Something else", at(4)));
    EXPECT_EQ(m_store->conversationById(chat->id)->title, "Book flights");

    const auto group = test::await(m_store->createConversation({"b2", "b3"}));
    upsert(group->id, message("g1", MessageRole::user, "Team sync", at(5)));
    EXPECT_EQ(m_store->conversationById(group->id)->title, "Team sync");
}

TEST_F(AppStoreOperations, UpsertSortsMovesToFrontAndAdvancesUpdatedAt)
{
    const auto first = direct("b1");
    const auto second = direct("b2");
    upsert(first->id, message("late", MessageRole::assistant, "b", at(20)));
    upsert(first->id, message("early", MessageRole::assistant, "a", at(10)));
    EXPECT_EQ(messageIds(m_store->conversationById(first->id)), (QStringList{"early", "late"}));
    EXPECT_EQ(m_store->conversationById(first->id)->updatedAt, at(20));

    upsert(second->id, message("x", MessageRole::assistant, "x", at(30)));
    EXPECT_EQ(conversationIds().front(), second->id);
    // An old message that changes nothing still moves its conversation to the front and writes.
    m_fileSystem->clearLog();
    m_changes->clear();
    upsert(first->id, message("early", MessageRole::assistant, "a", at(10)));
    EXPECT_TRUE(wroteAndNotified());
    EXPECT_EQ(conversationIds().front(), first->id);
    EXPECT_EQ(m_store->conversationById(first->id)->updatedAt, at(20));

    // A merge function decides what replaces the stored copy.
    UpsertMessageOptions options;
    options.merge = [](const ChatMessage &stored, const ChatMessage &incoming) {
        ChatMessage::Changes changes;
        changes.receipt = std::max(stored.receipt, incoming.receipt);
        return incoming.copyWith(changes);
    };
    ChatMessage read = message("late", MessageRole::assistant, "b2", at(20));
    read.receipt = MessageReceipt::read;
    upsert(first->id, read);
    upsert(first->id, message("late", MessageRole::assistant, "b3", at(20)), options);
    const auto stored = m_store->conversationById(first->id)->messages.back();
    EXPECT_EQ(stored->content, "b3");
    EXPECT_EQ(stored->receipt, MessageReceipt::read);

    try {
        upsert("gone", message("m", MessageRole::user, "x", at(1)));
        ADD_FAILURE() << "stored";
    } catch (const StateError &error) {
        EXPECT_EQ(error.message(), "Conversation gone no longer exists.");
    }
}

ChatAttachmentRef attachment(const QString &id)
{
    ChatAttachmentRef ref;
    ref.id = id;
    ref.filename = id + ".pdf";
    return ref;
}

TEST_F(AppStoreOperations, AssistantMessageAbsorbsTheAttachmentMessagesOfItsRun)
{
    const auto chat = direct("b1");
    ChatMessage first =
        message("run:" + kRun + ":assistant-attachment:1", MessageRole::assistant, "", at(1));
    first.runId = kRun;
    first.attachments = {attachment("A"), attachment("B")};
    ChatMessage second =
        message("run:" + kRun + ":assistant-attachment:2", MessageRole::assistant, "", at(2));
    second.runId = kRun;
    second.attachments = {attachment("B"), attachment("C")};
    ChatMessage otherRun =
        message("run:other:assistant-attachment:1", MessageRole::assistant, "", at(3));
    otherRun.runId = "other";
    otherRun.attachments = {attachment("Z")};
    upsert(chat->id, first);
    upsert(chat->id, second);
    upsert(chat->id, otherRun);

    ChatMessage reply =
        message("run:" + kRun + ":assistant", MessageRole::assistant, "Done", at(4));
    reply.runId = kRun;
    reply.attachments = {attachment("R")};
    upsert(chat->id, reply);

    const auto stored = m_store->conversationById(chat->id);
    EXPECT_EQ(messageIds(stored),
              (QStringList{"run:other:assistant-attachment:1", "run:" + kRun + ":assistant"}));
    QStringList ids;
    for (const auto &ref : stored->messages.back()->attachments)
        ids.append(ref.id);
    EXPECT_EQ(ids, (QStringList{"R", "A", "B", "C"}));
}

TEST_F(AppStoreOperations, UnreadMarkers)
{
    const struct {
        const char *name;
        bool existing;
        bool allowExisting;
        std::optional<QString> marker;
        QStringList unread;
    } cases[] = {
        {"new message", false, false, std::nullopt, {"m"}},
        {"existing message", true, false, std::nullopt, {}},
        {"existing allowed", true, true, std::nullopt, {"m"}},
        {"existing with other marker", true, false, QString("marker"), {"marker"}},
        {"existing with own id as marker", true, false, QString("m"), {}},
        {"new with marker", false, false, QString("marker"), {"marker"}},
    };
    for (const auto &c : cases) {
        const auto chat = test::await(m_store->createConversation({"b1", "b2"}));
        if (c.existing)
            upsert(chat->id, message("m", MessageRole::assistant, "x", at(1)));
        UpsertMessageOptions options;
        options.markUnread = true;
        options.allowExistingUnreadMarker = c.allowExisting;
        options.unreadMarkerId = c.marker;
        upsert(chat->id, message("m", MessageRole::assistant, "x", at(1)), options);
        // The same id is never listed twice.
        upsert(chat->id, message("m", MessageRole::assistant, "x", at(1)), options);
        EXPECT_EQ(m_store->conversationById(chat->id)->unreadMessageIds, c.unread) << c.name;
    }
    // Without markUnread nothing is added.
    const auto chat = direct("b3");
    upsert(chat->id, message("n", MessageRole::assistant, "x", at(1)));
    EXPECT_TRUE(m_store->conversationById(chat->id)->unreadMessageIds.isEmpty());
}

TEST_F(AppStoreOperations, MarkConversationReadWritesOnlyWhenSomethingWasUnread)
{
    const auto chat = direct("b1");
    upsert(chat->id, message("m", MessageRole::assistant, "x", at(1)));
    wroteAndNotified();
    test::await(m_store->markConversationRead(chat->id));
    test::await(m_store->markConversationRead("missing"));
    EXPECT_FALSE(wroteAndNotified());

    UpsertMessageOptions options;
    options.markUnread = true;
    upsert(chat->id, message("n", MessageRole::assistant, "y", at(2)), options);
    const QStringList order = conversationIds();
    wroteAndNotified();
    test::await(m_store->markConversationRead(chat->id));
    EXPECT_TRUE(wroteAndNotified());
    EXPECT_TRUE(m_store->conversationById(chat->id)->unreadMessageIds.isEmpty());
    EXPECT_EQ(conversationIds(), order);
    EXPECT_TRUE(reloaded(chat->id)->unreadMessageIds.isEmpty());
}

TEST_F(AppStoreOperations, ReplacePendingMessage)
{
    const QString confirmedId = "run:" + kRun + ":user";
    const struct {
        const char *name;
        bool optimisticStored;
        std::optional<MessageReceipt> confirmedStored; // the feed stored it first
        std::optional<bool> addressable;
        QStringList ids;
        MessageReceipt receipt;
        bool writes;
    } cases[] = {
        {"optimistic replaced in place",
         true,
         std::nullopt,
         std::nullopt,
         {"before", confirmedId, "after"},
         MessageReceipt::queued,
         true},
        {"nothing to replace",
         false,
         std::nullopt,
         std::nullopt,
         {"before", "after"},
         MessageReceipt::none,
         false},
        {"feed first keeps higher receipt",
         true,
         MessageReceipt::read,
         std::nullopt,
         {"before", "after", confirmedId},
         MessageReceipt::read,
         true},
        {"feed first raises receipt",
         true,
         MessageReceipt::sent,
         true,
         {"before", "after", confirmedId},
         MessageReceipt::queued,
         true},
        {"not addressable keeps receipt",
         true,
         MessageReceipt::sent,
         false,
         {"before", "after", confirmedId},
         MessageReceipt::sent,
         true},
        {"feed first without optimistic",
         false,
         MessageReceipt::read,
         std::nullopt,
         {"before", "after", confirmedId},
         MessageReceipt::read,
         false},
    };
    for (const auto &c : cases) {
        const auto chat = test::await(m_store->createConversation({"b1", "b2"}));
        upsert(chat->id, message("before", MessageRole::assistant, "x", at(1)));
        if (c.optimisticStored) {
            ChatMessage optimistic = message("pending:n1", MessageRole::user, "hi", at(2));
            optimistic.receipt = MessageReceipt::sent;
            upsert(chat->id, optimistic);
        }
        upsert(chat->id, message("after", MessageRole::assistant, "y", at(3)));
        if (c.confirmedStored) {
            ChatMessage fromFeed = message(confirmedId, MessageRole::user, "hi", at(4));
            fromFeed.receipt = *c.confirmedStored;
            fromFeed.addressable = c.addressable;
            upsert(chat->id, fromFeed);
        }
        const QStringList order = conversationIds();
        wroteAndNotified();
        ChatMessage confirmed = message(confirmedId, MessageRole::user, "hi", at(2));
        confirmed.receipt = MessageReceipt::queued;
        test::await(m_store->replacePendingMessage(chat->id, "pending:n1", confirmed, {}));
        const auto stored = m_store->conversationById(chat->id);
        EXPECT_EQ(messageIds(stored), c.ids) << c.name;
        for (const auto &item : stored->messages) {
            if (item->id == confirmedId) {
                EXPECT_EQ(item->receipt, c.receipt) << c.name;
            }
        }
        EXPECT_EQ(wroteAndNotified(), c.writes) << c.name;
        EXPECT_EQ(conversationIds(), order) << c.name;
    }
    test::await(m_store->replacePendingMessage("missing", "pending:n1",
                                               message("x", MessageRole::user, "", at(1)), {}));
    EXPECT_FALSE(wroteAndNotified());
}

TEST_F(AppStoreOperations, RewriteMessages)
{
    const auto chat = direct("b1");
    const auto other = direct("b2");
    UpsertMessageOptions unread;
    unread.markUnread = true;
    upsert(chat->id, message("keep", MessageRole::assistant, "k", at(1)), unread);
    upsert(chat->id, message("drop", MessageRole::assistant, "d", at(2)), unread);
    upsert(chat->id, message("edit", MessageRole::assistant, "e", at(3)), unread);
    upsert(other->id, message("o", MessageRole::assistant, "o", at(4)));
    const QStringList order = conversationIds();
    wroteAndNotified();

    test::await(
        m_store->rewriteMessages([](const QString &, const ChatMessagePtr &item) { return item; }));
    EXPECT_FALSE(wroteAndNotified());

    const auto otherBefore = m_store->conversationById(other->id);
    test::await(m_store->rewriteMessages(
        [](const QString &conversation, const ChatMessagePtr &item) -> ChatMessagePtr {
            (void)conversation;
            if (item->id == "drop")
                return nullptr;
            if (item->id == "edit")
                return std::make_shared<const ChatMessage>(
                    message("edit", MessageRole::assistant, "edited", item->createdAt));
            return item;
        }));
    EXPECT_TRUE(wroteAndNotified());
    const auto rewritten = m_store->conversationById(chat->id);
    EXPECT_EQ(messageIds(rewritten), (QStringList{"keep", "edit"}));
    EXPECT_EQ(rewritten->messages.back()->content, "edited");
    EXPECT_EQ(rewritten->unreadMessageIds, (QStringList{"keep", "edit"}));
    EXPECT_EQ(m_store->conversationById(other->id), otherBefore);
    EXPECT_EQ(conversationIds(), order);
}

TEST_F(AppStoreOperations, ChangesReachTheFileAndReadBack)
{
    const auto chat = direct("b1");
    ChatMessage item = message("run:" + kRun + ":user", MessageRole::user, "Persist me", at(7));
    item.receipt = MessageReceipt::sent;
    upsert(chat->id, item);
    const auto back = reloaded(chat->id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title, "Persist me");
    ASSERT_EQ(back->messages.size(), 1);
    EXPECT_EQ(back->messages.front()->receipt, MessageReceipt::sent);
    EXPECT_EQ(m_store->data()->bots.size(), 3);
}

TEST_F(AppStoreOperations, TransformFailureChangesNothing)
{
    const auto chat = direct("b1");
    upsert(chat->id, message("m", MessageRole::assistant, "x", at(1)));
    wroteAndNotified();
    const auto before = m_store->data();
    EXPECT_THROW(test::await(m_store->rewriteMessages(
                     [](const QString &, const ChatMessagePtr &) -> ChatMessagePtr {
                         throw std::runtime_error("boom");
                     })),
                 std::runtime_error);
    EXPECT_EQ(m_store->data(), before);
    EXPECT_FALSE(wroteAndNotified());
}

} // namespace
} // namespace orvo
