#pragma once

#include "home_fixture.h"

#include "core/json.h"
#include "services/store/chat_recovery_store.h"
#include "support/fake_control_plane.h"

#include <gtest/gtest.h>

#include <QPair>
#include <QUrlQuery>

#include <cstdint>
#include <memory>

// The home state on the real HTTPS fake control plane with a real account store: sends, run
// synchronisation and the chat-state load are driven through the wire.
namespace orvo::test {

// What a failed send's notice ends with.
inline const QString kNotResentEnding = QStringLiteral(
    " Your message was not automatically resent; check chat history before trying again.");
// The general sentence of a 503 whose code no table knows, as the scripted refusals here send.
inline const QString kServerBusySentence =
    QStringLiteral("The Orvo server returned HTTP 503. Check the server settings and try again.");

// Run ids that sort in their number's order, so the home's run map holds them in that order.
inline QString serverRunId(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

inline QByteArray runObject(const QString &id, const QString &botId, const QString &conversationId,
                            const char *status = "queued",
                            std::int64_t createdSeconds = 1'700'000'000)
{
    return QStringLiteral(R"({"id":"%1","bot_id":"%2","conversation_id":"%3","status":"%4",)"
                          R"("created_at":%5})")
        .arg(id, botId, conversationId, QString::fromLatin1(status))
        .arg(createdSeconds)
        .toUtf8();
}

inline QByteArray runReply(const QString &id, const QString &botId, const QString &conversationId,
                           const char *status = "queued")
{
    return "{\"run\":" + runObject(id, botId, conversationId, status) + "}";
}

// Events numbered first, first + 1, … (count of them).
inline QByteArray eventsReply(std::int64_t first, int count)
{
    QByteArray events = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            events += ',';
        events += QStringLiteral(R"({"seq":%1,"event_type":"status","data_json":{},)"
                                 R"("created_at":1700000000})")
                      .arg(first + i)
                      .toUtf8();
    }
    return "{\"events\":" + events + "]}";
}

inline std::int64_t queryNumber(const RecordedRequest &request, const char *name)
{
    return QUrlQuery(QString::fromUtf8(request.query))
        .queryItemValue(QString::fromLatin1(name))
        .toLongLong();
}

// Answers a run's event pages from a run of `total` events, as the server pages them.
inline FakeControlPlane::Handler eventPages(const QString &runId, std::int64_t total)
{
    const QByteArray path = ("/v1/runs/" + runId + "/events").toUtf8();
    return [path, total](const RecordedRequest &request) -> std::optional<ScriptedReply> {
        if (request.path != path)
            return std::nullopt;
        const std::int64_t after = queryNumber(request, "after_seq");
        const int count = static_cast<int>(std::clamp<std::int64_t>(total - after, 0, 500));
        return ScriptedReply::json(200, eventsReply(after + 1, count));
    };
}

// Answers the sync of run `runId` of `botId` with the run completed, without events.
inline void answerRunSync(FakeControlPlane &server, const QString &botId, const QString &runId)
{
    const QByteArray conversation = ("server-" + botId).toUtf8();
    server.reply("GET", ("/v1/runs/" + runId).toUtf8(),
                 ScriptedReply::json(200, runReply(runId, botId, conversation, "completed")));
    server.reply("GET", ("/v1/runs/" + runId + "/events").toUtf8(),
                 ScriptedReply::json(200, R"({"events":[]})"));
}

// Answers the submission of `botId` with run `runId`, and the sync that follows with the run
// completed, without events.
inline void acceptRunOf(FakeControlPlane &server, const QString &botId, const QString &runId)
{
    const QByteArray conversation = ("server-" + botId).toUtf8();
    server.replyOnce("POST", ("/v1/computers/" + botId + "/runs").toUtf8(),
                     ScriptedReply::json(200, runReply(runId, botId, conversation)));
    answerRunSync(server, botId, runId);
}

// A home state whose run-event interpreter only records what it is handed.
class RecordingHomeState : public OrvoHomeState {
public:
    using OrvoHomeState::OrvoHomeState;

    QList<QPair<QString, std::int64_t>> appliedEvents; // run id, sequence
    QList<bool> historicalFlags;
    // Tests of the interpreter itself let the events through to it.
    bool interpretEvents = false;

protected:
    QCoro::Task<> applyRunEvent(AgentRun run, QString conversationId, AgentRunEvent event,
                                SessionGuard guard, bool historical) override
    {
        appliedEvents.append({run.id, event.seq});
        historicalFlags.append(historical);
        if (interpretEvents) {
            QCoro::Task<> applying =
                OrvoHomeState::applyRunEvent(run, conversationId, event, guard, historical);
            co_await std::move(applying);
        }
    }
};

class HomeServerTest : public ::testing::Test {
protected:
    // Four HTTPS calls, each on a connection of its own, under the sanitizers on a busy machine.
    static constexpr int kStartUpMillis = 30'000;

    void SetUp() override
    {
        answerHomeStartUp(server, /*agentRuns=*/true);
        server.reply("GET", "/v1/model-profiles", ScriptedReply::json(200, R"({"profiles":[]})"));
    }

    OrvoHomeInputs serverInputs()
    {
        OrvoHomeInputs inputs = world.inputs();
        inputs.settings = ControlPlaneSettings{server.baseUrl(), QString::fromUtf8(server.caPem())};
        return inputs;
    }

    OrvoHomeEnvironment serverEnvironment()
    {
        OrvoHomeEnvironment environment = world.environment();
        environment.gatewayFactory = {};
        environment.controllers.timeZoneReporter = [](DeviceTimeZoneReporter::Config config) {
            config.reader = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
            return std::make_unique<DeviceTimeZoneReporter>(std::move(config));
        };
        return environment;
    }

    // Starts the home and waits for its first chat-state load and the recovery store.
    void startHome(OrvoHomeEnvironment environment)
    {
        home = std::make_unique<RecordingHomeState>(serverInputs(), std::move(environment));
        startGivenHome();
    }
    void startHome() { startHome(serverEnvironment()); }

    // Starts the home already made (a subclass of the test's choice) and waits as startHome does.
    void startGivenHome()
    {
        home->start();
        ASSERT_TRUE(processEventsUntil(
            [&] {
                const auto recovery = world.store->chatRecovery();
                return home->session.chatStateLoadCount > 0 && !home->session.chatStateLoadKey &&
                       recovery && !recovery->directory().isEmpty();
            },
            kStartUpMillis));
    }

    // A bot with its direct conversation, and the workspace whose server conversation is
    // "server-<bot>".
    ConversationPtr addBotWithWorkspace(const QString &botId)
    {
        world.addBot(botId);
        BotWorkspace workspace;
        workspace.name = botId;
        workspace.conversationId = QStringLiteral("server-") + botId;
        home->conversations.workspaces.insert(botId, workspace);
        return await(world.store->createConversation({botId}));
    }

    void select(const ConversationPtr &conversation)
    {
        home->selection.selectedConversationId = conversation->id;
        home->selection.selectedBotId = conversation->botIds.first();
        home->selection.selectedRecipientId = conversation->botIds.first();
    }

    ConversationPtr stored(const QString &conversationId) const
    {
        return world.store->conversationById(conversationId);
    }

    QStringList messageIds(const QString &conversationId) const
    {
        QStringList ids;
        if (const ConversationPtr conversation = stored(conversationId))
            for (const ChatMessagePtr &message : conversation->messages)
                ids.append(message->id);
        return ids;
    }

    // Waits until every run the home knows is final: a synchronisation started without waiting
    // has then ended, so the test does not end with its request in flight.
    void settleRuns()
    {
        EXPECT_TRUE(processEventsUntil(
            [&] {
                return std::none_of(home->runs.runs.cbegin(), home->runs.runs.cend(),
                                    [](const AgentRun &run) { return run.isActive(); });
            },
            kStartUpMillis));
        QCoreApplication::processEvents();
    }

    Json pendingSends() const { return world.store->chatRecovery()->pending(); }

    // Stops the heartbeat, the slower timers and the inbox's refreshes, so that long advances of
    // the clock reach the server only through the operation under test.
    void stopBackgroundTimers()
    {
        for (const std::shared_ptr<ScheduledCall> &timer :
             {home->heartbeat.homeHeartbeat, home->heartbeat.messageWatchTimer,
              home->heartbeat.storageTimer, home->heartbeat.updateCheckTimer})
            if (timer)
                timer->cancel();
        home->controllers.attentionInbox->setActive(false);
    }

    HomeWorld world;
    FakeControlPlane server;
    std::unique_ptr<RecordingHomeState> home;
};

} // namespace orvo::test
