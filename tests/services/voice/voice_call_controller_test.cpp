/*
 * Runs a VoiceCallController through whole calls against a scripted server, a fake media room and
 * a clock the tests move by hand. The fixture builds a VoiceCallStart whose callbacks lead to the
 * scripted server, so a test queues answers, starts a call, advances the clock, and compares what
 * the controller reports with what the server and room recorded. Work that an advance or a room
 * event sets off may still be queued, so the tests let the event loop run before they check it.
 */
#include "core/clock.h"
#include "core/completion.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/voice/voice_call_controller.h"

#include "support/async.h"
#include "support/fake_voice_room.h"

#include <gtest/gtest.h>

#include <deque>
#include <variant>

namespace orvo {
namespace {

using test::FakeVoiceRoom;
using test::FakeVoiceRooms;

const QString kStartFailed =
    QStringLiteral("Could not start the call. Check the server connection and try again.");
const QString kMicrophoneRefused =
    QStringLiteral("Allow microphone access for Orvo in system settings, then try again.");
const QString kSessionId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kMediaUrl = QStringLiteral("wss://calls.example/voice-media");

// The server side of the calls, scripted: each grant request takes the next answer (a grant, a
// failure, or a wait the test releases); every request is recorded.
class ScriptedVoiceServer {
public:
    using Answer = std::variant<VoiceSessionGrant, ControlPlaneException, Completion<bool>>;
    // When this runs empty, requests get a good grant at kMediaUrl, so a test queues just the
    // answers that differ from that.
    std::deque<Answer> grants;
    // Empty reads as "active", so status checks leave a call running unless a test queues
    // something else.
    std::deque<std::variant<VoiceSessionSnapshot, ControlPlaneException>> snapshots;
    // One entry per grant request, added before the answer is picked, so failed and held requests
    // count too.
    QStringList nonces;
    QStringList voices;
    QStringList deleted;
    int statusChecks = 0;
    // The DELETE waits for this when set.
    std::optional<Completion<bool>> holdDelete;

    // Static with by-value parameters, so a suspended request keeps what it needs in its own
    // coroutine frame. A capturing lambda that was itself the coroutine would depend on the lambda
    // object outliving the wait.
    static QCoro::Task<VoiceSessionGrant> create(ScriptedVoiceServer *server, QString nonce,
                                                 std::optional<QString> voice)
    {
        server->nonces.append(nonce);
        server->voices.append(voice.value_or(QString()));
        // Copied out before the pop, because the wait below may suspend long after the queue's
        // element is gone.
        Answer answer =
            server->grants.empty() ? Answer(test::voiceGrantAt(kMediaUrl)) : server->grants.front();
        if (!server->grants.empty())
            server->grants.pop_front();
        // The queued Completion shares its state with the test's copy, so completing that copy
        // resumes this request with the usual grant.
        if (auto *wait = std::get_if<Completion<bool>>(&answer)) {
            co_await wait->wait();
            co_return test::voiceGrantAt(kMediaUrl);
        }
        if (auto *failure = std::get_if<ControlPlaneException>(&answer))
            throw *failure;
        co_return std::get<VoiceSessionGrant>(answer);
    }
    static QCoro::Task<> end(ScriptedVoiceServer *server, QString sessionId)
    {
        // Recorded before the wait, so a DELETE that is still held already shows in the list.
        server->deleted.append(sessionId);
        if (server->holdDelete)
            co_await server->holdDelete->wait();
    }
    static QCoro::Task<VoiceSessionSnapshot> load(ScriptedVoiceServer *server, QString)
    {
        ++server->statusChecks;
        if (server->snapshots.empty())
            co_return VoiceSessionSnapshot{QStringLiteral("active")};
        auto answer = server->snapshots.front();
        server->snapshots.pop_front();
        if (auto *failure = std::get_if<ControlPlaneException>(&answer))
            throw *failure;
        co_return std::get<VoiceSessionSnapshot>(answer);
    }
};

class VoiceCallControllerTest : public ::testing::Test {
protected:
    // The callbacks capture the fixture, not its present values: a flag or a scripted answer
    // changed during a call takes effect on the next callback.
    VoiceCallStart call()
    {
        VoiceCallStart start;
        start.botId = QStringLiteral("nova");
        start.createSession = [this](QString, QString nonce, std::optional<QString> voice) {
            return ScriptedVoiceServer::create(&server, nonce, voice);
        };
        start.endSession = [this](QString id) { return ScriptedVoiceServer::end(&server, id); };
        start.loadSession = [this](QString id) { return ScriptedVoiceServer::load(&server, id); };
        start.guard = [this] { return sessionCurrent; };
        // Needs both flags, while guard needs just the session. Clearing contextCurrent alone
        // therefore makes the call stale but leaves the session able to send its DELETE.
        start.isCallContextCurrent = [this] { return sessionCurrent && contextCurrent; };
        start.registry = registry;
        // The host has to match the one in kMediaUrl, since a grant whose media address lies on
        // another host fails the start.
        start.settings = {QStringLiteral("https://calls.example"), {}};
        start.voiceId = QStringLiteral("marin");
        return start;
    }
    // Runs what is already queued and returns; it does not wait for work that has yet to arrive.
    void settle() { QCoreApplication::processEvents(); }
    // Starts a call that connects, with the agent listening.
    void startConnected()
    {
        test::await(controller.start(call()));
        // A fatal assertion leaves this helper but not the test that called it, so the test's
        // later lines still run after a failure here.
        ASSERT_TRUE(controller.isConnected());
        // A call whose agent is not ready ends after 30 seconds, so tests that advance the clock
        // that far need this state.
        rooms.last().setAgentState(VoiceRoomAgentState::listening);
    }

    ManualClock clock;
    FakeVoiceRooms rooms;
    ScriptedVoiceServer server;
    std::shared_ptr<SessionRequestRegistry> registry = std::make_shared<SessionRequestRegistry>();
    bool sessionCurrent = true;
    bool contextCurrent = true;
    // Declared last because it is built from the rooms and the clock, and so that it is destroyed
    // first, while the objects it points to are still alive.
    VoiceCallController controller{voiceCallClients({rooms.factory(), &clock}), &clock};
};

TEST_F(VoiceCallControllerTest, AConnectedCallRunsItsClockAndStatusChecks)
{
    int notified = 0;
    QObject::connect(&controller, &VoiceCallController::changed, [&] { ++notified; });
    startConnected();
    EXPECT_EQ(controller.activeBotId(), QStringLiteral("nova"));
    EXPECT_EQ(server.voices, QStringList{QStringLiteral("marin")});
    ASSERT_EQ(server.nonces.size(), 1);
    // The nonce is a random UUID: version digit 4, variant digit 8, 9, a or b, in lower case and
    // without braces.
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
            .match(server.nonces.first())
            .hasMatch());
    EXPECT_EQ(controller.statusLabel(QStringLiteral("Nova")), QStringLiteral("Listening"));

    // Starting the call and setting the agent's state may notify too, so the count begins again
    // before the clock moves.
    notified = 0;
    clock.advance(3'000);
    settle();
    EXPECT_EQ(notified, 3); // once a second
    EXPECT_EQ(controller.elapsedMillis(), 3'000);
    // 3 seconds have passed already, so this reaches 15, when the first status check is due. The
    // next advance reaches 30 and the second.
    clock.advance(12'000);
    settle();
    EXPECT_EQ(server.statusChecks, 1);
    clock.advance(15'000);
    settle();
    EXPECT_EQ(server.statusChecks, 2);
    EXPECT_TRUE(controller.isConnected());
}

TEST_F(VoiceCallControllerTest, ASecondStartWhileStartingOrActiveIsIgnored)
{
    Completion<bool> grantArrives;
    server.grants.push_back(grantArrives);
    QCoro::Task<> first = controller.start(call());
    EXPECT_TRUE(controller.isStarting());
    // Returns while the first start is still held. If it queued behind the first instead, this
    // await would not finish, as the grant is released further down.
    test::await(controller.start(call()));
    EXPECT_EQ(server.nonces.size(), 1);
    grantArrives.complete(true);
    test::await(std::move(first));
    EXPECT_TRUE(controller.isConnected());
    // The same rule for a connected call: no new request and no second room.
    test::await(controller.start(call()));
    EXPECT_EQ(server.nonces.size(), 1);
    EXPECT_EQ(rooms.made.size(), 1);
}

TEST_F(VoiceCallControllerTest, AStartDuringAnEndWaitsForItThenBegins)
{
    startConnected();
    Completion<bool> deleteDone;
    server.holdDelete = deleteDone;
    // A QCoro task runs at once up to its first suspension, so the ending state can be checked
    // without turning the event loop.
    QCoro::Task<> ending = controller.end();
    EXPECT_TRUE(controller.isEnding());
    EXPECT_EQ(controller.activeBotId(), std::nullopt);
    QCoro::Task<> next = controller.start(call());
    // Still the first call's request alone: the new start sends nothing until the held DELETE is
    // done.
    EXPECT_EQ(server.nonces.size(), 1);
    // Cleared so that later DELETEs do not wait; the one in flight is released through the test's
    // own copy.
    server.holdDelete.reset();
    deleteDone.complete(true);
    test::await(std::move(ending));
    test::await(std::move(next));
    EXPECT_EQ(server.nonces.size(), 2);
    EXPECT_TRUE(controller.isConnected());
}

TEST_F(VoiceCallControllerTest, RepeatsTheGrantRequestOnceWithTheSameNonce)
{
    struct Case {
        const char *name;
        // No value stands for a request that got no HTTP answer at all.
        std::optional<int> status;
        int requests;
    };
    const Case cases[] = {
        {"unavailable", 503, 2}, {"server error", 500, 2}, {"no answer", std::nullopt, 2},
        {"bad request", 400, 1}, {"conflict", 409, 1},
    };
    for (const Case &c : cases) {
        // Assigned in place, so the callbacks' pointer to the server stays valid while the
        // recorded requests start from zero.
        server = {};
        const ControlPlaneException failure(QStringLiteral("refused"), c.status);
        // Two failures cover the first try and one repeat. A third request would find the queue
        // empty and be granted, which the count and the error below would show. For 400 and 409
        // the second failure stays unused.
        server.grants = {failure, failure};
        test::await(controller.start(call()));
        // Fatal, because first() and last() below need a list that is not empty.
        ASSERT_EQ(server.nonces.size(), c.requests) << c.name;
        EXPECT_EQ(server.nonces.first(), server.nonces.last()) << c.name;
        EXPECT_EQ(controller.errorMessage(), kStartFailed) << c.name;
        EXPECT_FALSE(controller.isStarting());
        EXPECT_FALSE(controller.hasMediaClient());
    }
    // The repeat that succeeds carries the call on.
    server = {};
    // One failure, then the empty queue grants the repeat.
    server.grants = {ControlPlaneException(QStringLiteral("busy"), 503)};
    test::await(controller.start(call()));
    EXPECT_EQ(server.nonces.size(), 2);
    EXPECT_TRUE(controller.isConnected());
    EXPECT_EQ(controller.errorMessage(), std::nullopt);
}

TEST_F(VoiceCallControllerTest, AnEndBeforeTheGrantEndsItsSessionWhenItComes)
{
    Completion<bool> grantArrives;
    server.grants.push_back(grantArrives);
    QCoro::Task<> starting = controller.start(call());
    // Finishes without waiting for the grant. No session id is known yet, so there is nothing to
    // delete and the history revision stays at 0.
    test::await(controller.end());
    EXPECT_FALSE(controller.isStarting());
    EXPECT_FALSE(controller.isBusy());
    EXPECT_EQ(controller.historyRevision(), 0);
    EXPECT_TRUE(server.deleted.isEmpty());
    // The server has now made a session nobody wants. The start that was left waiting must delete
    // it, open no room and show no error, and the history revision moves to 1.
    grantArrives.complete(true);
    test::await(std::move(starting));
    EXPECT_EQ(server.deleted, QStringList{kSessionId});
    EXPECT_EQ(controller.historyRevision(), 1);
    EXPECT_TRUE(rooms.made.isEmpty());
    EXPECT_EQ(controller.errorMessage(), std::nullopt);
}

TEST_F(VoiceCallControllerTest, AFailedStartLeavesNothingBehindAndSaysWhy)
{
    struct Case {
        const char *name;
        std::function<void(FakeVoiceRoom &)> script;
        QString sentence;
    };
    const Case cases[] = {
        {"an unreachable room",
         [](FakeVoiceRoom &room) { room.connectFailure = VoiceRoomFailure("unreachable"); },
         kStartFailed},
        {"a refused microphone",
         [](FakeVoiceRoom &room) {
             // The cause's wording selects the sentence: this one, like "NotAllowedError" in the
             // muting test, leads to the advice about system settings.
             room.microphoneFailure = VoiceRoomFailure("capture", "Permission denied");
         },
         kMicrophoneRefused},
        {"a desktop without audio devices",
         [](FakeVoiceRoom &room) {
             room.microphoneFailure = VoiceRoomFailure::noAudioDevice("none", "no sound server");
         },
         QStringLiteral("Orvo found no microphone or speaker for the call. Calls need a sound "
                        "server such as PulseAudio or PipeWire on this computer.")},
    };
    for (const Case &c : cases) {
        server = {};
        // The script shapes the room that the next start makes, so it is set before the call
        // begins.
        rooms.script = c.script;
        test::await(controller.start(call()));
        EXPECT_EQ(controller.errorMessage(), c.sentence) << c.name;
        // The grant came before the room failed, so the server holds a session that the failed
        // start has to delete.
        EXPECT_EQ(server.deleted, QStringList{kSessionId}) << c.name;
        EXPECT_FALSE(controller.isBusy()) << c.name;
        EXPECT_EQ(clock.pendingCount(), 0) << c.name; // no timers left
        // The rule is that the room is let go; the exact number of disconnects on a failed start
        // is left open.
        EXPECT_GE(rooms.last().disconnects, 1) << c.name;
    }
    // A grant whose media address is not the server's fails the same way.
    server = {};
    // rooms.script still holds the last case, a computer without audio devices. Had the call got
    // as far as the microphone, the error would be that case's sentence and not kStartFailed.
    VoiceSessionGrant elsewhere = test::voiceGrantAt(kMediaUrl);
    elsewhere.liveKitUrl = QStringLiteral("wss://elsewhere.example/voice-media");
    server.grants = {elsewhere};
    test::await(controller.start(call()));
    EXPECT_EQ(controller.errorMessage(), kStartFailed);
    EXPECT_EQ(server.deleted, QStringList{kSessionId});
}

TEST_F(VoiceCallControllerTest, AConnectOverFortyFiveSecondsIsGivenUp)
{
    rooms.script = [](FakeVoiceRoom &room) { room.holdConnect = true; };
    QCoro::Task<> starting = controller.start(call());
    // One millisecond short of the 45,000 limit, so the call must still be connecting; the advance
    // by 1 below reaches it.
    clock.advance(44'999);
    settle();
    EXPECT_TRUE(controller.isStarting());
    EXPECT_EQ(controller.statusLabel(QStringLiteral("Nova")), QStringLiteral("Connecting to Nova"));
    clock.advance(1);
    test::await(std::move(starting));
    EXPECT_EQ(controller.errorMessage(), kStartFailed);
    EXPECT_EQ(server.deleted, QStringList{kSessionId});
    EXPECT_FALSE(controller.isBusy());
    // The room that answers late finds nobody waiting.
    rooms.last().releaseConnect();
    // Gives the late answer its chance to act, so the check below would catch a client brought
    // back by it.
    settle();
    EXPECT_FALSE(controller.hasMediaClient());
}

TEST_F(VoiceCallControllerTest, TheServersWordEndsARunningCallWithoutAnotherDelete)
{
    struct Case {
        const char *name;
        std::variant<VoiceSessionSnapshot, ControlPlaneException> answer;
        bool ends;
    };
    const Case cases[] = {
        {"completed", VoiceSessionSnapshot{QStringLiteral("completed")}, true},
        {"revoked", VoiceSessionSnapshot{QStringLiteral("revoked")}, true},
        {"active", VoiceSessionSnapshot{QStringLiteral("active")}, false},
        {"forgotten", ControlPlaneException(QStringLiteral("gone"), 404), true},
        {"server error", ControlPlaneException(QStringLiteral("oops"), 500), false},
        {"unreachable", ControlPlaneException(QStringLiteral("offline")), false},
    };
    for (const Case &c : cases) {
        server = {};
        startConnected();
        // Queued after the connect and used by the first status check, 15 seconds into the call.
        server.snapshots = {c.answer};
        clock.advance(15'000);
        settle();
        // A finished status or a 404 ends the call. A 500 or no answer says nothing certain about
        // the session, so the call goes on.
        EXPECT_EQ(controller.isConnected(), !c.ends) << c.name;
        // Holds for the ended cases too: the server has already said that the session is over.
        EXPECT_TRUE(server.deleted.isEmpty()) << c.name;
        // Ends the call in the cases that left it running; otherwise the next startConnected would
        // be ignored as a second start.
        test::await(controller.end(false));
    }
}

TEST_F(VoiceCallControllerTest, EndingRunsOnceAndKeepsTheCallsLength)
{
    // Must finish at once and send nothing, which the single DELETE counted at the end confirms.
    test::await(controller.end()); // nothing to end
    startConnected();
    clock.advance(75'000);
    settle();
    Completion<bool> deleteDone;
    server.holdDelete = deleteDone;
    QCoro::Task<> first = controller.end();
    // Joins the end in progress rather than starting another, hence one DELETE and one disconnect
    // below.
    QCoro::Task<> second = controller.end();
    EXPECT_EQ(controller.statusLabel(QStringLiteral("Nova")), QStringLiteral("Ending call"));
    server.holdDelete.reset();
    deleteDone.complete(true);
    // The second is awaited first on purpose: it may finish only when the shared end has, so
    // isEnding must be false right after it.
    test::await(std::move(second));
    EXPECT_FALSE(controller.isEnding());
    test::await(std::move(first));
    EXPECT_EQ(server.deleted, QStringList{kSessionId});
    EXPECT_EQ(rooms.last().disconnects, 1);
    EXPECT_EQ(controller.elapsedMillis(), 75'000);
    EXPECT_EQ(controller.statusLabel(QStringLiteral("Nova")), QStringLiteral("Call ended"));

    // The next call shows the last length until it connects, then counts from zero.
    rooms.script = [](FakeVoiceRoom &room) { room.holdConnect = true; };
    QCoro::Task<> next = controller.start(call());
    // Time spent connecting does not count towards a call, so the 75 seconds of the last one stay
    // on show.
    clock.advance(2'000);
    EXPECT_EQ(controller.elapsedMillis(), 75'000);
    rooms.last().releaseConnect();
    test::await(std::move(next));
    // The clock has not moved since the connect, so the new length is exactly zero.
    EXPECT_EQ(controller.elapsedMillis(), 0);
}

TEST_F(VoiceCallControllerTest, AnEndThatHangsIsBoundedAndNeverFails)
{
    startConnected();
    rooms.last().hangOnDisconnect = true;
    Completion<bool> never;
    server.holdDelete = never;
    QCoro::Task<> ending = controller.end();
    // The two limits run one after the other: 4 seconds for the room, then 5 for the DELETE, 9 in
    // all. At this point the DELETE is still waiting, so the call is still ending.
    clock.advance(4'000); // the room's end
    settle();
    EXPECT_TRUE(controller.isEnding());
    clock.advance(5'000); // the server's end
    // An exception from the end would come out of this await and fail the test.
    test::await(std::move(ending));
    EXPECT_FALSE(controller.isEnding());
}

TEST_F(VoiceCallControllerTest, ClosingTheSessionEndsTheCallWithoutADelete)
{
    startConnected();
    // Closing the registry ends the call through the session and not through end(): the room is
    // disconnected but no DELETE goes out.
    registry->closeAll();
    settle();
    EXPECT_FALSE(controller.isBusy());
    EXPECT_TRUE(server.deleted.isEmpty());
    EXPECT_EQ(rooms.last().disconnects, 1);
}

TEST_F(VoiceCallControllerTest, ALostRoomOrAgentEndsTheCallOnTheServer)
{
    startConnected();
    // The room goes away by itself. The server has not said that the session is over, so here a
    // DELETE is due.
    rooms.last().drop();
    settle();
    EXPECT_FALSE(controller.isBusy());
    EXPECT_EQ(server.deleted, QStringList{kSessionId});

    server = {};
    // Started directly, because startConnected would report the agent as listening and the 30
    // second limit would not apply.
    test::await(controller.start(call())); // the agent never becomes ready
    clock.advance(30'000);
    settle();
    EXPECT_FALSE(controller.isBusy());
    EXPECT_EQ(server.deleted, QStringList{kSessionId});
}

TEST_F(VoiceCallControllerTest, MutingIsOneChangeAtATime)
{
    startConnected();
    FakeVoiceRoom &room = rooms.last();
    // Holds the microphone switch open, so the first toggle is still in progress when the second
    // one comes.
    room.holdMicrophone = true;
    QCoro::Task<> first = controller.toggleMute();
    EXPECT_TRUE(controller.isChangingMute());
    test::await(controller.toggleMute());
    room.releaseMicrophone();
    test::await(std::move(first));
    // True from the connect and false from the mute. A second toggle that was queued instead of
    // dropped would add a third entry.
    EXPECT_EQ(room.microphoneSwitches, (QList<bool>{true, false}));
    EXPECT_TRUE(controller.isMuted());
    EXPECT_EQ(controller.statusLabel(QStringLiteral("Nova")), QStringLiteral("Microphone muted"));

    room.holdMicrophone = false;
    struct Case {
        const char *cause;
        QString sentence;
    };
    const Case cases[] = {
        {"device unplugged", QStringLiteral("Could not change the microphone setting. Try again.")},
        {"NotAllowedError", kMicrophoneRefused},
    };
    for (const Case &c : cases) {
        room.microphoneFailure = VoiceRoomFailure("switch", QString::fromUtf8(c.cause));
        test::await(controller.toggleMute());
        EXPECT_EQ(controller.errorMessage(), c.sentence) << c.cause;
        // The call was muted before the loop, so each toggle here tries to unmute; a failure must
        // leave the mute as it was.
        EXPECT_TRUE(controller.isMuted()) << c.cause;
        EXPECT_FALSE(controller.isChangingMute());
    }
    room.microphoneFailure.reset();
    // A switch that succeeds also clears the error left by the failures before it.
    test::await(controller.toggleMute());
    EXPECT_FALSE(controller.isMuted());
    EXPECT_EQ(controller.errorMessage(), std::nullopt);
}

TEST_F(VoiceCallControllerTest, LabelsFollowTheCallAndTheAgent)
{
    EXPECT_EQ(controller.statusLabel(QStringLiteral("Nova")), QStringLiteral("Call ended"));
    EXPECT_EQ(controller.agentState(), VoiceCallAgentState::ended);
    // Not startConnected, since the first case needs an agent that is still initializing.
    test::await(controller.start(call()));
    FakeVoiceRoom &room = rooms.last();
    struct Case {
        VoiceRoomConnectionState connection;
        VoiceRoomAgentState agent;
        const char *label;
    };
    using C = VoiceRoomConnectionState;
    using A = VoiceRoomAgentState;
    // A connected room with an agent not yet ready still reads as connecting, and a reconnecting
    // room takes precedence over what the agent is doing.
    const Case cases[] = {
        {C::connected, A::initializing, "Connecting to Nova"},
        {C::connected, A::listening, "Listening"},
        {C::connected, A::thinking, "Working"},
        {C::connected, A::speaking, "Speaking"},
        {C::reconnecting, A::speaking, "Reconnecting"},
    };
    for (const Case &c : cases) {
        room.setConnectionState(c.connection);
        room.setAgentState(c.agent);
        EXPECT_EQ(controller.statusLabel(QStringLiteral("Nova")), QString::fromUtf8(c.label));
    }
}

TEST_F(VoiceCallControllerTest, AGoneContextEndsTheCallAndDisposalEndsEverything)
{
    startConnected();
    contextCurrent = false;
    // The clock stands still here, so this room event is what makes the controller notice that its
    // context is gone.
    rooms.last().setAgentState(VoiceRoomAgentState::speaking);
    settle();
    EXPECT_FALSE(controller.isBusy());
    EXPECT_EQ(server.deleted, QStringList{kSessionId}); // the session still holds

    server = {};
    // Restored before the next start, which needs a current context to connect and stay up.
    contextCurrent = true;
    startConnected();
    controller.dispose();
    settle();
    EXPECT_EQ(server.deleted, QStringList{kSessionId});
    EXPECT_EQ(rooms.last().disconnects, 1);
    EXPECT_EQ(clock.pendingCount(), 0);
    // After dispose a start finishes without a request, so the count stays at the 1 made by the
    // call before it.
    test::await(controller.start(call()));
    EXPECT_EQ(server.nonces.size(), 1);
}

} // namespace
} // namespace orvo
