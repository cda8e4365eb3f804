#include "ui/home/voice/home_voice.h"

#include "../home_server_fixture.h"

#include "recording_voice_controller.h"
#include "support/json_text.h"

#include <QSignalSpy>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

const QString kVoiceSessionEnded = QStringLiteral("Your Orvo session has ended.");

QByteArray voiceConfiguration(bool enabled, const char *reason, const char *voiceId,
                              bool activeSession = false)
{
    Json voice{{"enabled", enabled},
               {"available", true},
               {"reason", reason ? Json(reason) : Json(nullptr)},
               {"voices", Json::array({Json{{"id", voiceId}, {"name", "Marin"}}})},
               {"active_session", nullptr}};
    if (activeSession)
        voice["active_session"] =
            Json{{"session_id", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"}, {"status", "active"}};
    return QByteArray::fromStdString(Json{{"voice", voice}}.dump());
}

const QByteArray kVoicePreference =
    R"({"voices":[{"id":"marin","name":"Marin"},{"id":"cedar","name":"Cedar"}],)"
    R"("preferred_voice_id":"marin"})";

class HomeVoiceTest : public HomeServerTest {
protected:
    void startVoiceHome()
    {
        OrvoHomeEnvironment environment = serverEnvironment();
        environment.controllers.voiceCall = [this] {
            auto made = std::make_unique<RecordingVoiceController>();
            controller = made.get();
            return made;
        };
        startHome(std::move(environment));
        home->heartbeat.homeHeartbeat->cancel();
        nova = addBotWithWorkspace(QStringLiteral("nova"));
        atlas = addBotWithWorkspace(QStringLiteral("atlas"));
        select(nova);
        notices = std::make_unique<QSignalSpy>(home.get(), &OrvoHomeState::transientNoticeShown);
        server.answerUnscripted(ScriptedReply::json(200, R"({"runs":[],"next_cursor":null})"));
        server.reply("GET", "/v1/account/voice-preference",
                     ScriptedReply::json(200, kVoicePreference));
        server.clearRequests();
    }

    QStringList noticeTexts() const
    {
        QStringList texts;
        for (const QList<QVariant> &notice : *notices)
            texts.append(notice.at(0).toString());
        return texts;
    }

    RecordingVoiceController *controller = nullptr;
    ConversationPtr nova;
    ConversationPtr atlas;
    std::unique_ptr<QSignalSpy> notices;
};

TEST_F(HomeVoiceTest, RefusalsEndAsOneNoticeWithoutAStart)
{
    struct Case {
        const char *name;
        int status;
        QByteArray configuration;
        QString notice;
    };
    const Case cases[] = {
        {"disabled with a reason", 200,
         voiceConfiguration(false, "  Atlas only takes calls on weekdays.  ", "marin"),
         QStringLiteral("Atlas only takes calls on weekdays.")},
        {"disabled without one", 200, voiceConfiguration(false, nullptr, "marin"),
         QStringLiteral("Voice calls are not available for this teammate right now.")},
        {"preferred voice missing", 200, voiceConfiguration(true, nullptr, "cedar"),
         QStringLiteral("Your preferred voice is not available for this teammate. Choose another "
                        "voice in Settings.")},
        {"server session active", 200, voiceConfiguration(true, nullptr, "marin", true),
         QStringLiteral("A voice call is already active for this teammate. Refresh call history "
                        "before trying again.")},
        {"server failure", 503, R"({"error":"down"})", kServerBusySentence},
    };
    startVoiceHome();
    for (const Case &c : cases) {
        notices->clear();
        server.reply("GET", "/v1/computers/nova/voice",
                     ScriptedReply::json(c.status, c.configuration));
        await(home->voice.startVoiceCallFromHeader(QStringLiteral("nova")));
        EXPECT_EQ(noticeTexts(), QStringList{c.notice}) << c.name;
        EXPECT_TRUE(controller->starts.isEmpty()) << c.name;
        EXPECT_FALSE(home->voiceCall.startingVoiceCallBotId) << c.name;
    }
    EXPECT_TRUE(server.requestsTo("POST", "/v1/computers/nova/voice/sessions").isEmpty());
}

TEST_F(HomeVoiceTest, AStartHandsTheControllerCallbacksOfTheStartingSession)
{
    startVoiceHome();
    server.reply("GET", "/v1/computers/nova/voice",
                 ScriptedReply::json(200, voiceConfiguration(true, nullptr, "marin")));
    std::optional<QString> ownerWhileStarting;
    controller->during = [&](VoiceCallStart &) -> QCoro::Task<> {
        ownerWhileStarting = home->voiceCallOwnerId();
        co_return;
    };
    controller->failure = QStringLiteral("Allow microphone access for Orvo in system settings, "
                                         "then try again.");
    await(home->voice.startVoiceCallFromHeader(QStringLiteral("nova")));
    ASSERT_EQ(controller->starts.size(), 1);
    const VoiceCallStart &start = controller->starts[0];
    EXPECT_EQ(start.botId, QStringLiteral("nova"));
    EXPECT_EQ(start.voiceId, QStringLiteral("marin"));
    EXPECT_TRUE(start.isCallContextCurrent());
    EXPECT_EQ(ownerWhileStarting, QStringLiteral("nova"));
    EXPECT_FALSE(home->voiceCallOwnerId());
    EXPECT_EQ(noticeTexts(), QStringList{QStringLiteral("Allow microphone access for Orvo in "
                                                        "system settings, then try again.")});

    // The create callback sends the nonce lower-cased, for the bot it was given.
    server.reply("POST", "/v1/computers/nova/voice/sessions",
                 ScriptedReply::json(409, R"({"error":"busy"})"));
    EXPECT_THROW(await(start.createSession(QStringLiteral("nova"),
                                           QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"),
                                           QStringLiteral("marin"))),
                 ControlPlaneException);
    const auto posts = server.requestsTo("POST", "/v1/computers/nova/voice/sessions");
    ASSERT_EQ(posts.size(), 1);
    const Json sent = parsed(posts[0].body);
    EXPECT_EQ(sent.value("client_nonce", ""), "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
    EXPECT_EQ(sent.value("voice_id", ""), "marin");
}

TEST_F(HomeVoiceTest, ABotDeletedDuringTheStartEndsItSilentlyAndItsLoadersRefuse)
{
    startVoiceHome();
    server.reply("GET", "/v1/computers/nova/voice",
                 ScriptedReply::json(200, voiceConfiguration(true, nullptr, "marin")));
    controller->during = [&](VoiceCallStart &) -> QCoro::Task<> {
        QCoro::Task<> deleting = world.store->deleteBot(QStringLiteral("nova"), {});
        co_await std::move(deleting);
        throw ControlPlaneException(QStringLiteral("The media room refused the call."));
    };
    await(home->voice.startVoiceCallFromHeader(QStringLiteral("nova")));
    EXPECT_TRUE(noticeTexts().isEmpty());

    const VoiceCallsCallbacks calls =
        home->voice.callsCallbacks(home->captureSessionGuard(), home->inputs().settings);
    try {
        await(calls.loadHistory(QStringLiteral("nova"), std::nullopt, std::nullopt));
        ADD_FAILURE() << "the history of a deleted bot loaded";
    } catch (const ControlPlaneException &error) {
        EXPECT_EQ(error.message(), kVoiceSessionEnded);
    }
    EXPECT_TRUE(server.requestsTo("GET", "/v1/computers/nova/voice/history").isEmpty());
}

TEST_F(HomeVoiceTest, TheCallsPageLoadersAskForTheirDefaultPages)
{
    startVoiceHome();
    server.reply("GET", "/v1/computers/nova/voice/history",
                 ScriptedReply::json(200, R"({"sessions":[],"next_before":null})"));
    server.reply("GET", "/v1/voice/sessions/6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b/transcript",
                 ScriptedReply::json(503, R"({"error":"down"})"));
    const VoiceCallsCallbacks calls =
        home->voice.callsCallbacks(home->captureSessionGuard(), home->inputs().settings);
    await(calls.loadHistory(QStringLiteral("nova"), std::nullopt, std::nullopt));
    EXPECT_THROW(await(calls.loadTranscript(QStringLiteral("nova"),
                                            QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"),
                                            std::nullopt, std::nullopt)),
                 ControlPlaneException);
    const auto history = server.requestsTo("GET", "/v1/computers/nova/voice/history");
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].query, QByteArray("limit=20"));
    const auto transcript = server.requestsTo(
        "GET", "/v1/voice/sessions/6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b/transcript");
    ASSERT_EQ(transcript.size(), 1);
    const QUrlQuery query(QString::fromUtf8(transcript[0].query));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("after_sequence")), QStringLiteral("0"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("limit")), QStringLiteral("100"));
}

TEST_F(HomeVoiceTest, TheButtonWhileAnotherBotsCallEndsOpensThatBotsCallsTab)
{
    startVoiceHome();
    controller->active = QStringLiteral("atlas");
    controller->notify();
    controller->active.reset();
    controller->ending = true;
    controller->notify();
    ASSERT_EQ(home->voiceCallOwnerId(), QStringLiteral("atlas"));

    home->voice.headerCallPressed(/*ownedAtBuild=*/true);
    EXPECT_TRUE(
        processEventsUntil([&] { return home->selection.botTab == BotWorkspaceTab::calls; }));
    EXPECT_EQ(home->selection.selectedBotId, QStringLiteral("atlas"));
    EXPECT_EQ(home->selection.selectedConversationId, atlas->id);
    EXPECT_TRUE(controller->starts.isEmpty());
    EXPECT_TRUE(server.requestsTo("GET", "/v1/computers/nova/voice").isEmpty());
}

TEST_F(HomeVoiceTest, AnAccountChangeEndsTheCallOnlyLocallyAndItsOwnerNoLongerCounts)
{
    startVoiceHome();
    controller->active = QStringLiteral("nova");
    controller->notify();
    controller->active.reset();
    controller->ending = true;
    controller->notify();
    ASSERT_EQ(home->voiceCallOwnerId(), QStringLiteral("nova"));

    OrvoHomeInputs next = serverInputs();
    next.accessToken = QStringLiteral("token-2");
    home->updateInputs(next);
    EXPECT_EQ(controller->ends, QList<bool>{false});
    EXPECT_FALSE(home->voiceCallOwnerId());
}

TEST_F(HomeVoiceTest, ANotificationThatChangesNothingSeenRebuildsNothing)
{
    startVoiceHome();
    QSignalSpy rebuilds(home.get(), &OrvoHomeState::changed);
    controller->active = QStringLiteral("nova");
    controller->notify();
    EXPECT_EQ(rebuilds.size(), 1);
    EXPECT_EQ(home->voiceCall.voiceCallBot->id, QStringLiteral("nova"));
    controller->media = true; // not one of the three seen values
    controller->notify();
    EXPECT_EQ(rebuilds.size(), 1);
    controller->active.reset();
    controller->notify();
    EXPECT_EQ(rebuilds.size(), 2);
    EXPECT_FALSE(home->voiceCall.voiceCallBot);
}

} // namespace
} // namespace orvo::test
