/*
 * Runs a home with a real gateway against the fake control plane to check how its attention inbox
 * reaches the server and the notifications. Each queued page answers one request, so a test must
 * queue a page before it loads, answers or dismisses, because answering and dismissing both fetch
 * the list again. The tests then compare the recorded requests in order. For notifications, an
 * in-memory backend keeps what was posted and plays the user's tap, which has to come back as a
 * signal of the home.
 */
#include "core/json.h"
#include "platform/notification_backend.h"
#include "services/attention/attention_inbox.h"
#include "services/notifications/orvo_notifications.h"
#include "ui/home/home_fixture.h"

#include "support/fake_control_plane.h"
#include "support/gateway_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace orvo {
namespace {

const QString kHomeInboxQuestion = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// Notifications kept in memory; a tap is the backend's activation of a posted id.
class HomeInboxBackend final : public NotificationBackend {
public:
    // Keeps what the tests compare; the last argument of post is dropped.
    struct Post {
        int id;
        QString title;
        QString body;
    };
    QList<Post> posts;

    QCoro::Task<> initialize() override { co_return; }
    QCoro::Task<> post(int id, QString title, QString body, bool) override
    {
        posts.append(Post{id, title, body});
        co_return;
    }
    QCoro::Task<> cancelAll() override { co_return; }
    void tap(int id) { emit activated(id); }
};

// Builds one page of alerts that differ only in their id, with the total taken from the page
// itself. The cursor is given as JSON text, so a string needs its own quotes, as in R"("c2")",
// while the default "null" means that no page follows.
QByteArray homeInboxPage(std::initializer_list<const char *> ids, const char *next = "null")
{
    Json reply = test::parsed(R"({"items":[],"total_count":0,"counts_by_bot":{}})");
    for (const char *id : ids) {
        Json item = test::parsed(R"({"kind":"alert","bot_id":"ada","bot_name":"Ada","title":"T",
            "created_at":1700000000,"can_dismiss":true})");
        item["id"] = id;
        reply["items"].push_back(item);
    }
    reply["total_count"] = reply["items"].size();
    reply["next_cursor"] = test::parsed(next);
    return QByteArray::fromStdString(reply.dump());
}

class HomeInboxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::await(notifications.initialize());
        server.reply("GET", "/v1/computers", test::ScriptedReply::json(200, R"({"computers":[]})"));
        // Each listing of the computers starts the chat-state load, which asks for the settings.
        server.reply("GET", "/v1/settings",
                     test::ScriptedReply::json(200, R"({"settings":{"agent_runs":false}})"));
        // Used up by the load that the home starts by itself. Its cursor c2 is what a later load
        // of the next page sends back.
        serve(homeInboxPage({"a1"}, R"("c2")"));
        server.reply("GET", "/v1/account/storage", test::ScriptedReply::json(404, "{}"));
        server.reply("GET", "/v1/account/profile", test::ScriptedReply::json(404, "{}"));
    }
    void serve(const QByteArray &page)
    {
        server.replyOnce("GET", "/v1/account/inbox", test::ScriptedReply::json(200, page));
    }
    std::unique_ptr<OrvoHomeState> makeHome()
    {
        OrvoHomeInputs inputs = world.inputs();
        inputs.settings = ControlPlaneSettings{server.baseUrl(), QString::fromUtf8(server.caPem())};
        OrvoHomeEnvironment environment = world.environment();
        // The world's factory throws by design. Emptying it makes the home build its own gateway,
        // which uses the server address and certificate set above.
        environment.gatewayFactory = {};
        environment.notifications = &notifications;
        // The reader finds no time zone, so the reporter has nothing to send that could turn up
        // among the compared requests.
        environment.controllers.timeZoneReporter = [](DeviceTimeZoneReporter::Config config) {
            config.reader = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
            return std::make_unique<DeviceTimeZoneReporter>(std::move(config));
        };
        // The inbox gets the manual clock, so what it times moves only when a test advances that
        // clock.
        environment.controllers.attentionInbox = [this] {
            return std::make_unique<AttentionInbox>(&world.clock);
        };
        auto home = std::make_unique<OrvoHomeState>(inputs, std::move(environment));
        home->start();
        // The home owns the inbox, so this pointer is good only while the returned home lives.
        inbox = home->controllers.attentionInbox.get();
        // The home activates the inbox at once: its first load.
        EXPECT_TRUE(test::processEventsUntil([&] { return inbox->isLoaded(); }));
        return home;
    }
    // Leaves out the paths that the home asks for on its own. Any other request stays in the list,
    // so an unexpected one makes the exact comparisons fail.
    QList<test::RecordedRequest> inboxRequests() const
    {
        QList<test::RecordedRequest> found;
        for (const test::RecordedRequest &request : server.requests()) {
            if (!request.path.startsWith("/v1/computers") && request.path != "/v1/settings" &&
                request.path != "/v1/account/storage" && request.path != "/v1/account/profile")
                found << request;
        }
        return found;
    }

    test::HomeWorld world;
    test::FakeControlPlane server;
    std::shared_ptr<HomeInboxBackend> backend = std::make_shared<HomeInboxBackend>();
    // Must be declared after the backend, since members are initialized in order and this one is
    // built from it.
    OrvoNotifications notifications{backend};
    AttentionInbox *inbox = nullptr;
};

TEST_F(HomeInboxTest, MapsTheInboxCallsOntoTheGateway)
{
    auto home = makeHome();
    serve(homeInboxPage({"a/b"}));
    // Passing true asks for the page after c2, while false, used further down, fetches the list
    // from its beginning.
    test::await(inbox->load(true));
    InboxItem question;
    question.id = QStringLiteral("q1");
    question.kind = QStringLiteral("question");
    question.botId = QStringLiteral("ada");
    question.runId = test::kRunId;
    question.questionId = kHomeInboxQuestion;
    server.reply("POST", "/v1/runs/" + test::kRunId.toUtf8() + "/answer",
                 test::ScriptedReply::json(
                     200, QStringLiteral(R"({"question":{"question_id":"%1","run_id":"%2",)"
                                         R"("question":"Which?","options":[]}})")
                              .arg(kHomeInboxQuestion, test::kRunId)
                              .toUtf8()));
    // For the reload that follows the answer. It replaces the list, so a1 is gone and "a/b"
    // becomes the first item, the one dismissed below.
    serve(homeInboxPage({"a/b"}));
    // The blanks around the answer are meant to be trimmed: " Yes " goes out as "Yes".
    test::await(inbox->answer(question, QStringLiteral(" Yes "), inbox->generation()));
    // The inbox encoded "a/b" as one segment; the binding hands the raw id on, so the gateway's
    // own encoding is the only one.
    server.reply("POST", "/v1/account/inbox/a%2Fb/dismiss", test::ScriptedReply::json(200, "{}"));
    serve(homeInboxPage({}));
    test::await(inbox->dismiss(inbox->items().first(), inbox->generation()));

    const QList<test::RecordedRequest> requests = inboxRequests();
    QStringList seen;
    // Each entry is method, path, "?", query, a space and the body. The "?" and the space are
    // there even when the query or the body is empty, which is why the expected GET lines end in a
    // blank.
    for (const test::RecordedRequest &request : requests)
        seen << QString::fromUtf8(request.method + " " + request.path + "?" + request.query + " " +
                                  request.body);
    EXPECT_EQ(seen, (QStringList{
                        QStringLiteral("GET /v1/account/inbox?limit=50 "),
                        QStringLiteral("GET /v1/account/inbox?limit=50&cursor=c2 "),
                        QStringLiteral("POST /v1/runs/") + test::kRunId +
                            QStringLiteral("/answer? {\"question_id\":\"") + kHomeInboxQuestion +
                            QStringLiteral("\",\"answer\":\"Yes\"}"),
                        QStringLiteral("GET /v1/account/inbox?limit=50 "),
                        QStringLiteral("POST /v1/account/inbox/a%2Fb/dismiss? {}"),
                        QStringLiteral("GET /v1/account/inbox?limit=50 "),
                    }));
    EXPECT_TRUE(requests.first().header("authorization") == "Bearer token-1");
}

TEST_F(HomeInboxTest, TheRequestFunctionRefusesOnceTheSessionEnded)
{
    auto home = makeHome();
    // Taken while the session is open and called after it has closed. The refusal comes before
    // anything is sent, so the count of requests stays at one.
    const ControlPlaneRequester request = home->inboxRequester();
    world.registry->closeAll();
    const auto failure = test::controlPlaneFailure([&] {
        test::await(request(QStringLiteral("GET"), QStringLiteral("/v1/account/inbox"),
                            std::nullopt, form::QueryPairs{}));
    });
    test::expectFixedFailure(failure, QStringLiteral("Your account changed."));
    EXPECT_TRUE(inboxRequests().size() == 1); // only the first load
}

TEST_F(HomeInboxTest, NewItemsInTheBackgroundPostANotificationThatOpensTheInbox)
{
    auto home = makeHome();
    QSignalSpy opened(home.get(), &OrvoHomeState::inboxOpenRequested);

    serve(homeInboxPage({"a1", "a2"}));
    test::await(inbox->load(false));
    EXPECT_TRUE(backend->posts.isEmpty()); // in the foreground nothing is posted

    world.lifecycle.setState(AppLifecycleState::hidden);
    // Only a3 is new here, since a1 came with the first load. The app is hidden now, so this one
    // leads to a notification.
    serve(homeInboxPage({"a3", "a1"}));
    test::await(inbox->load(false));
    // The load can finish before the notification is posted, so the post is awaited separately.
    // Its text is general and names no item.
    ASSERT_TRUE(test::processEventsUntil([&] { return !backend->posts.isEmpty(); }));
    ASSERT_EQ(backend->posts.size(), 1);
    EXPECT_EQ(backend->posts.first().title, QStringLiteral("Orvo needs you"));
    EXPECT_EQ(backend->posts.first().body,
              QStringLiteral("Open Orvo to review new questions and alerts."));
    backend->tap(backend->posts.first().id);
    EXPECT_EQ(opened.count(), 1);

    serve(homeInboxPage({"a3", "a1"}));
    test::await(inbox->load(false)); // nothing new
    // Lets a post that was wrongly started arrive before the count is checked again.
    QCoreApplication::processEvents();
    EXPECT_EQ(backend->posts.size(), 1);
}

} // namespace
} // namespace orvo
