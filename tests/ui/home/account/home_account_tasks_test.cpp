#include "home_account_fixture.h"

#include "core/json.h"

#include <QDateTime>
#include <QUrlQuery>

#include <algorithm>

namespace orvo::test {
namespace {

const QString kActivityBot = QStringLiteral("bot-a");

QByteArray taskRecord(const QString &id, const char *status, const char *runId = nullptr)
{
    return QStringLiteral(R"({"id":"%1","bot_id":"bot-a","prompt":"Send the digest",)"
                          R"("run_at":1700000100,"status":"%2"%3})")
        .arg(id, QString::fromLatin1(status),
             runId ? QStringLiteral(R"(,"run_id":"%1")").arg(QString::fromLatin1(runId))
                   : QString())
        .toUtf8();
}

QByteArray activityItems(std::initializer_list<const char *> botIds)
{
    Json items = Json::array();
    int n = 0;
    for (const char *botId : botIds) {
        Json item = Json::parse(R"({"kind":"run","title":"Digest","summary":"","status":"completed",
            "occurred_at":1700000000,"scheduled_for":null,"run_id":null,"schedule_id":null})");
        item["id"] = "activity-" + std::to_string(++n);
        item["bot_id"] = botId;
        items.push_back(item);
    }
    return QByteArray::fromStdString(Json{{"activity", items}}.dump());
}

// Two events whose sequences fall.
const QByteArray kFallingEvents =
    R"({"events":[{"seq":2,"event_type":"status","data_json":{},"created_at":1700000000},)"
    R"({"seq":1,"event_type":"status","data_json":{},"created_at":1700000000}]})";

class HomeAccountTasksTest : public HomeAccountTest {
protected:
    void SetUp() override
    {
        HomeAccountTest::SetUp();
        startQuiet();
        addAvailableBot(kActivityBot);
        runId = serverRunId(7);
        server.reply(
            "GET", ("/v1/runs/" + runId).toUtf8(),
            ScriptedReply::json(200, runReply(runId, kActivityBot, "server-bot-a", "completed")));
    }

    QList<RecordedRequest> eventRequests() const
    {
        return server.requestsTo("GET", ("/v1/runs/" + runId + "/events").toUtf8());
    }

    QString runId;
};

TEST_F(HomeAccountTasksTest, ARunIsReadInPagesOfFiveHundredUpToTenPages)
{
    struct Case {
        std::int64_t total;
        int requests;
        qsizetype events;
        bool truncated;
    };
    const Case cases[] = {
        {0, 1, 0, false},        {499, 1, 499, false},   {500, 2, 500, false},
        {4999, 10, 4999, false}, {5000, 10, 5000, true}, {12000, 10, 5000, true},
    };
    for (const Case &c : cases) {
        server.clearRequests();
        server.setHandler(eventPages(runId, c.total));
        const ActivityRunDetails details =
            await(home->accountCallbacks.loadActivityRun(runId, kActivityBot));
        EXPECT_EQ(eventRequests().size(), c.requests) << c.total;
        EXPECT_EQ(details.events.size(), c.events) << c.total;
        EXPECT_EQ(details.truncated, c.truncated) << c.total;
        if (!details.events.isEmpty()) {
            EXPECT_EQ(details.events.constLast().seq, c.events) << c.total;
        }
    }
    // The wire: each page after the last sequence read, 500 at a time.
    const QList<RecordedRequest> asked = eventRequests();
    ASSERT_EQ(asked.size(), 10);
    EXPECT_EQ(asked.at(0).query, QByteArray("after_seq=0&limit=500"));
    EXPECT_EQ(asked.at(9).query, QByteArray("after_seq=4500&limit=500"));
}

TEST_F(HomeAccountTasksTest, AHostileEventPagerEndsWithTheSentenceOrTheTenPageStop)
{
    struct Case {
        const char *name;
        // The page answered after `after`.
        std::function<QByteArray(std::int64_t after)> page;
        const char *failure; // none: read to the ten-page stop
    };
    const Case cases[] = {
        {"501 events in one page", [](std::int64_t after) { return eventsReply(after + 1, 501); },
         "The server returned invalid task activity."},
        {"the next page repeats the last sequence",
         [](std::int64_t after) { return eventsReply(after == 0 ? 1 : after, 500); },
         "The server returned invalid task activity."},
        {"falling sequences", [](std::int64_t) { return kFallingEvents; },
         "The server returned invalid task activity."},
        {"the next page goes back below the cursor",
         [](std::int64_t after) {
             return after == 0 ? eventsReply(1, 500) : eventsReply(after - 10, 5);
         },
         "The server returned invalid task activity."},
        {"endless full pages", [](std::int64_t after) { return eventsReply(after + 1, 500); },
         nullptr},
    };
    const QByteArray path = ("/v1/runs/" + runId + "/events").toUtf8();
    for (const Case &c : cases) {
        server.clearRequests();
        server.setHandler([&](const RecordedRequest &request) -> std::optional<ScriptedReply> {
            if (request.path != path)
                return std::nullopt;
            return ScriptedReply::json(200, c.page(queryNumber(request, "after_seq")));
        });
        const QString failure =
            accountFailureOf(home->accountCallbacks.loadActivityRun(runId, kActivityBot));
        EXPECT_EQ(failure, c.failure ? QString::fromLatin1(c.failure) : QString()) << c.name;
        EXPECT_LE(eventRequests().size(), 10) << c.name;
    }
}

TEST_F(HomeAccountTasksTest, ARunOfAnotherTeammateOrIdIsRefused)
{
    addAvailableBot(QStringLiteral("bot-b"));
    struct Case {
        const char *name;
        QString askedRun;
        QString askedBot;
        QByteArray reply;
    };
    const QString other = serverRunId(8);
    const Case cases[] = {
        {"another bot", runId, QStringLiteral("bot-b"),
         runReply(runId, kActivityBot, "server-bot-a", "completed")},
        {"another run", other, kActivityBot,
         runReply(runId, kActivityBot, "server-bot-a", "completed")},
    };
    for (const Case &c : cases) {
        server.reply("GET", ("/v1/runs/" + c.askedRun).toUtf8(), ScriptedReply::json(200, c.reply));
        server.clearRequests();
        EXPECT_EQ(accountFailureOf(home->accountCallbacks.loadActivityRun(c.askedRun, c.askedBot)),
                  QStringLiteral("The server returned a result for another teammate."))
            << c.name;
        EXPECT_TRUE(eventRequests().isEmpty()) << c.name;
    }
    // A bot without an available computer is refused before any request.
    server.clearRequests();
    EXPECT_EQ(
        accountFailureOf(home->accountCallbacks.loadActivityRun(runId, QStringLiteral("bot-none"))),
        kAccountEnded);
    EXPECT_TRUE(server.requestsTo("GET", ("/v1/runs/" + runId).toUtf8()).isEmpty());
}

TEST_F(HomeAccountTasksTest, ActivityOfABotOutsideTheAccountIsRefused)
{
    addAvailableBot(QStringLiteral("bot-gone"), "deleting");
    struct Case {
        const char *name;
        std::optional<QString> filter;
        QByteArray reply;
        const char *failure;
    };
    const Case cases[] = {
        {"all bots, each available", std::nullopt, activityItems({"bot-a", "bot-a"}), nullptr},
        {"all bots, one being deleted", std::nullopt, activityItems({"bot-a", "bot-gone"}),
         "The server returned activity outside this account."},
        {"all bots, one unknown", std::nullopt, activityItems({"bot-x"}),
         "The server returned activity outside this account."},
        {"filtered, the bot's own items", kActivityBot, activityItems({"bot-a"}), nullptr},
    };
    for (const Case &c : cases) {
        server.reply("GET", "/v1/account/activity", ScriptedReply::json(200, c.reply));
        const QString failure = accountFailureOf(
            home->accountCallbacks.loadAccountActivityPage(c.filter, std::nullopt, 25));
        EXPECT_EQ(failure, c.failure ? QString::fromLatin1(c.failure) : QString()) << c.name;
    }
    // A filter naming a bot without an available computer sends nothing.
    server.clearRequests();
    EXPECT_EQ(accountFailureOf(home->accountCallbacks.loadAccountActivityPage(
                  QStringLiteral("bot-gone"), std::nullopt, 25)),
              kAccountEnded);
    EXPECT_TRUE(server.requestsTo("GET", "/v1/account/activity").isEmpty());
}

TEST_F(HomeAccountTasksTest, CancellingComparesTheTaskIdWithoutLetterCase)
{
    const QString lower = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    const QByteArray path = ("/v1/computers/bot-a/schedules/" + lower).toUtf8();
    server.reply("DELETE", path,
                 ScriptedReply::json(200, "{\"schedule\":" + taskRecord(lower, "cancelled") + "}"));
    const ScheduledTask task = await(
        home->accountCallbacks.scheduledTasksCallbacks().cancelTask(kActivityBot, lower.toUpper()));
    EXPECT_EQ(task.id, lower);
    EXPECT_EQ(task.status, QStringLiteral("cancelled"));
}

TEST_F(HomeAccountTasksTest, CreatingNeedsAnAvailableTeammateAndIsNeverResent)
{
    addAvailableBot(QStringLiteral("bot-d"), "deleting");
    // The gateway checks the time against the system clock.
    const std::int64_t runAtSeconds = QDateTime::currentSecsSinceEpoch() + 3'600;
    const Instant runAt = Instant::fromMillis(runAtSeconds * 1000, true);
    const ScheduledTasksCallbacks callbacks = home->accountCallbacks.scheduledTasksCallbacks();
    EXPECT_EQ(accountFailureOf(callbacks.createTask(QStringLiteral("bot-d"),
                                                    QStringLiteral("Send the digest"), runAt)),
              QStringLiteral("Choose an available teammate in this account."));
    EXPECT_TRUE(server.requestsTo("POST", "/v1/computers/bot-d/schedules").isEmpty());

    const QString id = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    const QByteArray created =
        QStringLiteral(R"({"schedule":{"id":"%1","bot_id":"bot-a","prompt":"Send the digest",)"
                       R"("run_at":%2,"status":"pending"}})")
            .arg(id)
            .arg(runAtSeconds)
            .toUtf8();
    switchUserDuring("POST", "/v1/computers/bot-a/schedules", ScriptedReply::json(200, created));
    EXPECT_EQ(accountFailureOf(
                  callbacks.createTask(kActivityBot, QStringLiteral("Send the digest"), runAt)),
              QStringLiteral("Your Orvo session changed before the task was confirmed. Refresh "
                             "the list to check its status."));
    EXPECT_EQ(server.requestsTo("POST", "/v1/computers/bot-a/schedules").size(), 1);
    EXPECT_TRUE(
        server.requestsTo("DELETE", ("/v1/computers/bot-a/schedules/" + id).toUtf8()).isEmpty());
}

// What the run result dialog is opened with.
class HomeAccountDialogsTest : public HomeAccountTest {
protected:
    void SetUp() override
    {
        HomeAccountTest::SetUp();
        OrvoHomeEnvironment environment = serverEnvironment();
        environment.dialogs.activityResult =
            [this](ActivityResultRequest request) -> QCoro::Task<> {
            results.append(request);
            co_return;
        };
        environment.dialogs.activityHistory =
            [this](ActivityHistoryRequest request) -> QCoro::Task<> {
            histories.append(request);
            co_return;
        };
        startQuiet(std::move(environment));
    }

    QList<ActivityResultRequest> results;
    QList<ActivityHistoryRequest> histories;
};

TEST_F(HomeAccountDialogsTest, ATaskDetailShowsASubmittedTaskWithARunAsRunning)
{
    addAvailableBot(kActivityBot);
    struct Case {
        const char *status;
        std::optional<QString> runId;
        const char *shown;
    };
    const Case cases[] = {
        {"submitted", serverRunId(3), "running"},
        {"submitted", std::nullopt, "submitted"},
        {"pending", serverRunId(3), "pending"},
    };
    for (const Case &c : cases) {
        results.clear();
        ScheduledTask task;
        task.id = QStringLiteral("task");
        task.botId = kActivityBot;
        task.status = QString::fromLatin1(c.status);
        task.runId = c.runId;
        home->accountCallbacks.showScheduledTaskDetail(task);
        ASSERT_EQ(results.size(), 1) << c.status;
        EXPECT_EQ(results.first().status, QString::fromLatin1(c.shown)) << c.status;
        EXPECT_EQ(results.first().runId, c.runId) << c.status;
    }
    // A task of a bot without an available computer opens nothing.
    results.clear();
    ScheduledTask elsewhere;
    elsewhere.botId = QStringLiteral("bot-x");
    home->accountCallbacks.showScheduledTaskDetail(elsewhere);
    EXPECT_TRUE(results.isEmpty());
}

TEST_F(HomeAccountDialogsTest, TheActivityHistoryNeedsAnAvailableComputerBot)
{
    world.addBot(QStringLiteral("bot-idle"));
    home->accountCallbacks.showAccountActivityHistory(QStringLiteral("bot-idle"));
    EXPECT_TRUE(histories.isEmpty());
    addAvailableBot(kActivityBot);
    home->accountCallbacks.showAccountActivityHistory(kActivityBot);
    ASSERT_EQ(histories.size(), 1);
    ASSERT_EQ(histories.first().bots.size(), 1);
    EXPECT_EQ(histories.first().bots.first()->id, kActivityBot);
    EXPECT_TRUE(histories.first().loadRun);
}

TEST_F(HomeAccountDialogsTest, SelectingTheSameActivityAgainChangesNothing)
{
    QSignalSpy rebuilt(home.get(), &OrvoHomeState::changed);
    auto item = std::make_shared<BotActivity>();
    item->id = QStringLiteral("activity-1");
    item->botId = kActivityBot;
    home->accountCallbacks.selectAccountActivity(item);
    auto same = std::make_shared<BotActivity>(*item);
    same->title = QStringLiteral("Renamed");
    home->accountCallbacks.selectAccountActivity(same);
    EXPECT_EQ(home->pages.selectedActivity, item);
    EXPECT_EQ(rebuilt.size(), 1);
}

TEST_F(HomeAccountDialogsTest, AFilterOfAnotherBotDropsTheSelectedActivity)
{
    auto item = std::make_shared<BotActivity>();
    item->id = QStringLiteral("activity-1");
    item->botId = kActivityBot;
    home->accountCallbacks.selectAccountActivity(item);
    // "All bots" and the item's own bot keep it; another bot drops it.
    home->accountCallbacks.accountActivityFilterChanged(std::nullopt);
    home->accountCallbacks.accountActivityFilterChanged(kActivityBot);
    EXPECT_EQ(home->pages.selectedActivity, item);
    home->accountCallbacks.accountActivityFilterChanged(QStringLiteral("bot-b"));
    EXPECT_FALSE(home->pages.selectedActivity);
}

TEST_F(HomeAccountDialogsTest, TheHistoryOpensFilesThroughTheHomesOpener)
{
    addAvailableBot(kActivityBot);
    auto item = std::make_shared<BotActivity>();
    item->id = QStringLiteral("activity-1");
    item->botId = kActivityBot;
    home->accountCallbacks.showAccountActivityHistory(kActivityBot, item);
    ASSERT_EQ(histories.size(), 1);
    EXPECT_EQ(histories.first().initialActivity, item);
    EXPECT_EQ(histories.first().initialBotId, kActivityBot);
    ASSERT_TRUE(histories.first().downloadAttachment);
    // An id that is no UUID is refused before any request, with the opener's sentence.
    ChatAttachmentRef hostile;
    hostile.id = QStringLiteral("../../../../etc/passwd-aaaaaaaaaaaaaaaaaaaaa");
    hostile.filename = QStringLiteral("passwd");
    hostile.botId = kActivityBot;
    test::await(histories.first().downloadAttachment(hostile));
    const QList<RecordedRequest> sent = server.requests();
    EXPECT_TRUE(std::none_of(sent.cbegin(), sent.cend(), [](const RecordedRequest &request) {
        return request.path.contains("/attachments/");
    }));
}

} // namespace
} // namespace orvo::test
