#include "ui/home/watchers/home_watchers.h"

#include "../home_server_fixture.h"

#include "platform/notification_backend.h"
#include "services/notifications/orvo_notifications.h"
#include "support/json_mutations.h"

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// Notifications kept in memory, in the order they were posted.
class WatcherBackend final : public NotificationBackend {
public:
    QList<WatcherNotice> posts;

    QCoro::Task<> initialize() override { co_return; }
    QCoro::Task<> post(int, QString title, QString body, bool) override
    {
        posts.append(WatcherNotice{title, body});
        co_return;
    }
    QCoro::Task<> cancelAll() override { co_return; }
};

struct WatcherThread {
    const char *id;
    int unread;
    const char *sender = "contact"; // texts: "last_sender"; mail: "last_kind"
};

QByteArray textThreads(std::initializer_list<WatcherThread> threads)
{
    Json list = Json::array();
    for (const WatcherThread &thread : threads)
        list.push_back(Json{{"id", thread.id},
                            {"peer_e164", "+14155551234"},
                            {"contact_name", "Sam Ortiz"},
                            {"last_body", "Can we move the tasting to Friday?"},
                            {"last_sender", thread.sender},
                            {"unread_count", thread.unread}});
    return QByteArray::fromStdString(Json{{"threads", list}}.dump());
}

QByteArray mailThreads(std::initializer_list<WatcherThread> threads)
{
    Json list = Json::array();
    for (const WatcherThread &thread : threads)
        list.push_back(Json{{"id", thread.id},
                            {"subject", "Invoice 1042"},
                            {"last_from", "lee@fabrikam.example"},
                            {"last_from_name", "Lee Chen"},
                            {"last_kind", thread.sender},
                            {"unread_count", thread.unread}});
    return QByteArray::fromStdString(Json{{"threads", list}}.dump());
}

class HomeWatchersTest : public HomeServerTest {
protected:
    void SetUp() override
    {
        HomeServerTest::SetUp();
        await(notifications.initialize());
    }
    // The home posts through the notifications until it is gone.
    void TearDown() override { home.reset(); }

    void startWatchedHome()
    {
        OrvoHomeEnvironment environment = serverEnvironment();
        environment.notifications = &notifications;
        startHome(std::move(environment));
        home->heartbeat.homeHeartbeat->cancel();
        home->heartbeat.messageWatchTimer->cancel();
        nova = addNamedBot(QStringLiteral("nova"), QStringLiteral("Nova"));
        select(nova);
        server.clearRequests();
    }

    ConversationPtr addNamedBot(const QString &id, const QString &name)
    {
        Bot bot;
        bot.id = id;
        bot.name = name;
        await(world.store->createBot(bot));
        return await(world.store->createConversation({id}));
    }

    void serveTexts(const char *bot, const QByteArray &body, int status = 200)
    {
        server.reply("GET", QByteArray("/v1/computers/") + bot + "/texts",
                     ScriptedReply::json(status, body));
    }
    void serveMail(const char *bot, const QByteArray &body, int status = 200)
    {
        server.reply("GET", QByteArray("/v1/computers/") + bot + "/mail",
                     ScriptedReply::json(status, body));
    }

    // One check, then the posts it made.
    QList<WatcherNotice> check()
    {
        const qsizetype before = backend->posts.size();
        await(home->watchers.checkForNewTexts());
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        return backend->posts.mid(before);
    }

    std::shared_ptr<WatcherBackend> backend = std::make_shared<WatcherBackend>();
    OrvoNotifications notifications{backend};
    ConversationPtr nova;
};

// --- Texts of the notifications ----------------------------------------------------------------

TEST(WatcherTexts, SnippetsCollapseWhiteSpaceAndCutAt120Units)
{
    const QString hundredTwenty(120, QLatin1Char('a'));
    const struct {
        QString given;
        QString expected;
    } cases[] = {
        {QStringLiteral("  see\n\n you \t then  "), QStringLiteral("see you then")},
        {hundredTwenty, hundredTwenty},
        {hundredTwenty + QLatin1Char('b'), hundredTwenty + QChar(0x2026)},
        // Collapsing comes first: 130 units of which 11 are a blank run fit.
        {QString(60, QLatin1Char('a')) + QString(11, QLatin1Char(' ')) +
             QString(59, QLatin1Char('b')),
         QString(60, QLatin1Char('a')) + QLatin1Char(' ') + QString(59, QLatin1Char('b'))},
        {QString(), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(watcherSnippet(c.given), c.expected) << c.given.toStdString();
}

TEST(WatcherTexts, MailNoticesNameTheQuestionAndTheSender)
{
    struct Case {
        const char *name;
        bool needsOwner;
        bool outbound;
        const char *fromName;
        WatcherNotice expected;
    };
    const Case cases[] = {
        {"named sender",
         false,
         false,
         "Lee Chen",
         {QStringLiteral("New email for Nova"), QStringLiteral("Lee Chen: Invoice 1042")}},
        {"address only",
         false,
         false,
         "",
         {QStringLiteral("New email for Nova"),
          QStringLiteral("lee@fabrikam.example: Invoice 1042")}},
        {"outbound",
         false,
         true,
         "Lee Chen",
         {QStringLiteral("New email for Nova"), QStringLiteral("You: Invoice 1042")}},
        {"needs the owner",
         true,
         false,
         "Lee Chen",
         {QStringLiteral("Nova has a question about an email"),
          QStringLiteral("Lee Chen: Invoice 1042")}},
    };
    for (const Case &c : cases) {
        MailThreadSummary thread;
        thread.subject = QStringLiteral("Invoice 1042");
        thread.lastFrom = QStringLiteral("lee@fabrikam.example");
        thread.lastFromName = QString::fromUtf8(c.fromName);
        thread.lastOutbound = c.outbound;
        thread.needsOwner = c.needsOwner;
        EXPECT_EQ(mailWatcherNotice(QStringLiteral("Nova"), thread), c.expected) << c.name;
    }
}

TEST(WatcherTexts, TextNoticesUseTheContactOrTheFormattedNumber)
{
    struct Case {
        const char *name;
        std::optional<QString> contact;
        const char *number;
        QString expectedBody;
    };
    const Case cases[] = {
        {"contact", QStringLiteral("Sam Ortiz"), "+14155551234",
         QStringLiteral("Sam Ortiz: on my way")},
        {"north american number", std::nullopt, "+14155551234",
         QStringLiteral("(415) 555-1234: on my way")},
        {"another country", std::nullopt, "+442071234567",
         QStringLiteral("+442071234567: on my way")},
    };
    for (const Case &c : cases) {
        TextThreadSummary thread;
        thread.contactName = c.contact;
        thread.peerE164 = QString::fromLatin1(c.number);
        thread.lastBody = QStringLiteral(" on  my\nway ");
        const WatcherNotice notice = textWatcherNotice(QStringLiteral("Nova"), thread);
        EXPECT_EQ(notice.title, QStringLiteral("New text for Nova")) << c.name;
        EXPECT_EQ(notice.body, c.expectedBody) << c.name;
    }
}

// --- Checks ----------------------------------------------------------------------------------

TEST_F(HomeWatchersTest, TheFirstCheckLearnsAndLaterRisesFromAContactAreAnnouncedOnce)
{
    startWatchedHome();
    serveMail("nova", mailThreads({}));
    serveTexts("nova", textThreads({{"t1", 2}}));
    EXPECT_TRUE(check().isEmpty());

    serveTexts("nova", textThreads({{"t1", 3}}));
    const QList<WatcherNotice> risen = check();
    ASSERT_EQ(risen.size(), 1);
    EXPECT_EQ(risen[0], (WatcherNotice{QStringLiteral("New text for Nova"),
                                       QStringLiteral("Sam Ortiz: Can we move the tasting to "
                                                      "Friday?")}));

    serveTexts("nova", textThreads({{"t1", 2}}));
    EXPECT_TRUE(check().isEmpty());
    EXPECT_EQ(home->watchers.textUnreadCounts->value(QStringLiteral("t1")), 2);
    serveTexts("nova", textThreads({{"t1", 3}}));
    EXPECT_EQ(check().size(), 1);
}

TEST_F(HomeWatchersTest, OnlyPeopleAreAnnouncedAndANewThreadCountsFromZero)
{
    startWatchedHome();
    serveTexts("nova", textThreads({}));
    serveMail("nova", mailThreads({}));
    EXPECT_TRUE(check().isEmpty());

    serveTexts(
        "nova",
        textThreads({{"from-bot", 4, "bot"}, {"from-owner", 4, "owner"}, {"new-contact", 1}}));
    serveMail("nova", mailThreads({{"m-system", 2, "system"},
                                   {"m-bot", 2, "bot"},
                                   {"m-person", 1, "person"},
                                   {"m-owner", 1, "owner"}}));
    const QList<WatcherNotice> posts = check();
    QStringList titles;
    for (const WatcherNotice &post : posts)
        titles.append(post.title);
    // Mail before texts.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("New email for Nova"),
                                   QStringLiteral("New email for Nova"),
                                   QStringLiteral("New text for Nova")}));
}

TEST_F(HomeWatchersTest, AFailedTextsRequestReadsNoMailAndKeepsBothMemories)
{
    startWatchedHome();
    serveTexts("nova", textThreads({{"t1", 1}}));
    serveMail("nova", mailThreads({{"m1", 1, "person"}}));
    check();

    serveTexts("nova", R"({"error":"down"})", 503);
    serveMail("nova", mailThreads({{"m1", 5, "person"}}));
    server.clearRequests();
    EXPECT_TRUE(check().isEmpty());
    EXPECT_TRUE(server.requestsTo("GET", "/v1/computers/nova/mail").isEmpty());
    EXPECT_EQ(home->watchers.textUnreadCounts->value(QStringLiteral("t1")), 1);
    EXPECT_EQ(home->watchers.mailUnreadCounts->value(QStringLiteral("m1")), 1);
    EXPECT_FALSE(home->watchers.checkingTexts);
}

TEST_F(HomeWatchersTest, MailOnScreenIsRememberedNotAnnouncedWhileAnotherBotsIsAnnounced)
{
    startWatchedHome();
    addNamedBot(QStringLiteral("atlas"), QStringLiteral("Atlas"));
    const ConversationPtr group =
        await(world.store->createConversation({QStringLiteral("nova"), QStringLiteral("atlas")}));
    select(group);
    home->selection.activeSection = OrvoSection::bots;
    home->selection.botTab = BotWorkspaceTab::email;
    for (const char *bot : {"nova", "atlas"}) {
        serveTexts(bot, textThreads({}));
        serveMail(bot, mailThreads({}));
    }
    check();
    serveMail("nova", mailThreads({{"nova-mail", 1, "person"}}));
    serveMail("atlas", mailThreads({{"atlas-mail", 1, "person"}}));
    const QList<WatcherNotice> posts = check();
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].title, QStringLiteral("New email for Atlas"));
    EXPECT_EQ(home->watchers.mailUnreadCounts->value(QStringLiteral("nova-mail")), 1);

    // In the background the same mail would have been announced.
    home->appLifecycleChanged(AppLifecycleState::paused);
    serveMail("nova", mailThreads({{"nova-mail", 2, "person"}}));
    EXPECT_EQ(check().size(), 1);
}

TEST_F(HomeWatchersTest, AnAccountChangeForgetsTheMemoriesAndALateCheckWritesNone)
{
    startWatchedHome();
    serveTexts("nova", textThreads({{"t1", 2}}));
    serveMail("nova", mailThreads({{"m1", 2, "person"}}));
    check();
    ASSERT_TRUE(home->watchers.mailUnreadCounts);

    // A check under way when the account changes.
    QCoro::Task<> running = home->watchers.checkForNewTexts();
    OrvoHomeInputs next = serverInputs();
    next.accessToken = QStringLiteral("token-2");
    home->updateInputs(next);
    EXPECT_FALSE(home->watchers.textUnreadCounts);
    EXPECT_FALSE(home->watchers.mailUnreadCounts);
    await(std::move(running));
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(home->watchers.textUnreadCounts);
    EXPECT_FALSE(home->watchers.mailUnreadCounts);
    EXPECT_TRUE(backend->posts.isEmpty());
}

TEST_F(HomeWatchersTest, NoServerOrNoActiveBotAsksNothing)
{
    startWatchedHome();
    home->selection.selectedConversationId.reset();
    home->selection.selectedBotId.reset();
    check();
    EXPECT_EQ(server.requestCount(), 0);
}

// Damaged thread lists never crash a check; what is read stays lenient.
TEST_F(HomeWatchersTest, DamagedThreadListsNeverCrashACheck)
{
    startWatchedHome();
    JsonMutator mutator(47);
    const QByteArray texts = textThreads({{"t1", 2}, {"t2", 1, "bot"}});
    const QByteArray mail = mailThreads({{"m1", 3, "person"}});
    for (int i = 0; i < 40; ++i) {
        serveTexts("nova", mutator.mutate(texts));
        serveMail("nova", mutator.mutate(mail));
        check();
        EXPECT_FALSE(home->watchers.checkingTexts);
    }
}

} // namespace
} // namespace orvo::test
