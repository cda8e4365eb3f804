/*
 * Drives the voice call client against fake rooms and a manual clock, so joining, failures, agent
 * states and timeouts run without a network or real waiting. A grant and the control plane
 * settings go into the client, which checks the media address while it is being created and
 * reaches its room on connect. Tests then script or change the fake room and read the result from
 * the client's state, its changed signal or the exception it raises. The room's script has to be
 * set before the client is created, and rooms.last() always means the newest room.
 */
#include "core/clock.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/voice/voice_call_client.h"

#include "support/async.h"
#include "support/fake_voice_room.h"
#include "support/text_mutations.h"

#include <gtest/gtest.h>

#include <random>

namespace orvo {
namespace {

using test::FakeVoiceRoom;
using test::FakeVoiceRooms;

const QString kCouldNotConnect =
    QStringLiteral("Orvo could not connect this voice session. Try again.");
const QString kInvalidMediaUrl =
    QStringLiteral("The Orvo server returned an invalid voice media URL.");

const char *kTestCaPem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----";

// Turns the three expected exception types into text that a table can compare, with nullopt for
// success. A ControlPlaneException keeps its own message, while the two device exceptions get
// fixed words. Any other type passes through and fails the test that did not expect it.
std::optional<QString> failureText(const std::function<void()> &run)
{
    try {
        run();
    } catch (const ControlPlaneException &error) {
        return error.message();
    } catch (const VoiceMicrophoneAccessException &) {
        return QStringLiteral("microphone refused");
    } catch (const VoiceAudioDeviceException &) {
        return QStringLiteral("no audio device");
    }
    return std::nullopt;
}

class VoiceCallClientTest : public ::testing::Test {
protected:
    // Creates a client without joining the room. An unacceptable media address already throws
    // here, so the address tests never call connect.
    std::unique_ptr<LiveKitVoiceCallClient> client(const VoiceSessionGrant &grant,
                                                   ControlPlaneSettings settings = {
                                                       QStringLiteral("https://calls.example"), {}})
    {
        return createLiveKitVoiceCallClient(grant, settings, {rooms.factory(), &clock});
    }
    // Goes through the whole join, including switching the microphone on. Tests built on this
    // therefore start with one true already recorded in microphoneSwitches.
    std::unique_ptr<LiveKitVoiceCallClient> connected(const VoiceSessionGrant &grant)
    {
        auto made = client(grant);
        test::await(made->connect());
        return made;
    }

    // The client is given a pointer to this clock. Clients live in the test body, which ends
    // before the fixture is destroyed, so the pointer stays valid for as long as they use it.
    ManualClock clock;
    FakeVoiceRooms rooms;
};

TEST_F(VoiceCallClientTest, AcceptsOnlyTheServersOwnMediaAddress)
{
    struct Case {
        const char *base;
        const char *media;
        bool accepted;
    };
    // The base address decides what is accepted: same host in any letter case, same port with 443
    // as the default, wss, and exactly the path /voice-media. Blanks and a closing slash around
    // the base are tolerated, but a closing slash on the media address is not. Even a bare
    // question mark with no query after it is refused. An http base accepts no media address, not
    // even a wss one on its own host.
    const Case cases[] = {
        {"https://calls.example", "wss://calls.example/voice-media", true},
        {"https://calls.example", "wss://calls.example:443/voice-media", true},
        {" https://calls.example/ ", "wss://CALLS.example/voice-media", true},
        {"https://calls.example", "wss://other.example/voice-media", false},
        {"https://calls.example", "ws://calls.example/voice-media", false},
        {"https://calls.example", "wss://calls.example:8443/voice-media", false},
        {"https://calls.example", "wss://calls.example/voice-media?room=1", false},
        {"https://calls.example", "wss://calls.example/voice-media?", false},
        {"https://calls.example", "wss://calls.example/voice-media#top", false},
        {"https://calls.example", "wss://user@calls.example/voice-media", false},
        {"https://calls.example", "wss://user:pw@calls.example/voice-media", false},
        {"https://calls.example", "wss://calls.example/voice-media/", false},
        {"https://calls.example", "wss://calls.example/other", false},
        {"https://calls.example", "wss://calls.example", false},
        {"https://calls.example", "", false},
        {"https://calls.example:8443", "wss://calls.example:8443/voice-media", true},
        {"https://calls.example:8443", "wss://calls.example/voice-media", false},
        {"http://calls.example", "wss://calls.example/voice-media", false},
        {"https://127.0.0.1:9443", "wss://127.0.0.1:9443/voice-media", true},
    };
    for (const Case &c : cases) {
        const auto failure = failureText([&] {
            client(test::voiceGrantAt(QString::fromUtf8(c.media)), {QString::fromUtf8(c.base), {}});
        });
        // An accepted address must give no failure at all, and a refused one must give this exact
        // message, so a failure for another reason does not count as a refusal.
        EXPECT_EQ(failure, c.accepted ? std::nullopt : std::optional(kInvalidMediaUrl))
            << c.base << " " << c.media;
    }
}

// Damaged addresses from the server: whatever still passes is the server's own media address.
TEST(VoiceMediaUrl, DamagedAddressesNeverPassAsAnotherTarget)
{
    // The seed is fixed so that a run starts from the same generator state each time and a failing
    // address can be met again.
    std::mt19937_64 rng(82);
    const QByteArray seeds[] = {"wss://calls.example/voice-media",
                                "wss://calls.example:443/voice-media",
                                "wss://user@calls.example/voice-media?x#y"};
    // The index walks through the three seeds in turn, which gives each of them 1000 damaged
    // variants. The third seed carries a user, a query and a fragment, so damage has to remove all
    // of these before it could pass.
    for (int i = 0; i < 3000; ++i) {
        const QByteArray damaged = test::textMutated(seeds[i % 3], rng);
        const std::optional<QUrl> media = checkedVoiceMediaUrl(
            QString::fromUtf8(damaged), QStringLiteral("https://calls.example"));
        // Refusing a damaged address is a correct outcome, so the check below concerns those that
        // were let through.
        if (!media)
            continue;
        // QUrl::port() gives -1 when the address names no port, so 443 here means it was written
        // out. The two spellings lead to the same target, and each must come back in its own form.
        // Full encoding keeps escaped characters visible in the comparison.
        EXPECT_EQ(media->toString(QUrl::FullyEncoded),
                  QString::fromLatin1(media->port() == 443 ? "wss://calls.example:443/voice-media"
                                                           : "wss://calls.example/voice-media"))
            << damaged.toStdString();
    }
}

TEST_F(VoiceCallClientTest, TrustsTheExtraAuthorityOnlyForAnAddressHost)
{
    // The blanks and line breaks around the certificate must be gone from the rule, which is
    // compared with the bare text further down.
    const QString pem =
        QStringLiteral("\n  ") + QString::fromUtf8(kTestCaPem) + QStringLiteral("\n");
    client(test::voiceGrantAt(QStringLiteral("wss://127.0.0.1:9443/voice-media")),
           {QStringLiteral("https://127.0.0.1:9443"), pem});
    // Stops the test if there is no rule, because first() must not be called on an empty list. The
    // client itself is already gone by now; what is read is the fake room's record of how it was
    // created.
    ASSERT_EQ(rooms.last().createdWith.certificateRules.size(), 1);
    const VoiceCertificateRule &rule = rooms.last().createdWith.certificateRules.first();
    EXPECT_EQ(rule.hosts, QStringList{QStringLiteral("127.0.0.1")});
    EXPECT_EQ(rule.trustedCertificatesPem, QList<QByteArray>{QByteArray(kTestCaPem)});

    // With a host name instead of an address, the same certificate must not lead to any rule.
    client(test::voiceGrantAt(QStringLiteral("wss://calls.example/voice-media")),
           {QStringLiteral("https://calls.example"), pem});
    EXPECT_TRUE(rooms.last().createdWith.certificateRules.isEmpty());
    // A certificate setting made of blanks counts as none, even for an address host.
    client(test::voiceGrantAt(QStringLiteral("wss://127.0.0.1:9443/voice-media")),
           {QStringLiteral("https://127.0.0.1:9443"), QStringLiteral("  \n")});
    EXPECT_TRUE(rooms.last().createdWith.certificateRules.isEmpty());
}

TEST_F(VoiceCallClientTest, HandsTheRoomTheGrantsCredentialsAndRelayServers)
{
    connected(test::voiceGrantAt(QStringLiteral("wss://calls.example/voice-media")));
    ASSERT_EQ(rooms.last().connects.size(), 1);
    // Taken as a copy, since the next connected() call makes another room the last one.
    const FakeVoiceRoom::Connect plain = rooms.last().connects.first();
    EXPECT_EQ(plain.url, QStringLiteral("wss://calls.example/voice-media"));
    EXPECT_EQ(plain.token, QStringLiteral("tok-SECRET-1"));
    EXPECT_EQ(plain.options, std::nullopt); // the room's own defaults

    // The first relay has neither user nor password. Both must arrive as nullopt, not as empty
    // strings, which the comparison with expected would tell apart.
    const QList<VoiceRelayServer> relays = {
        {{QStringLiteral("stun:stun.example:3478")}, std::nullopt, std::nullopt},
        {{QStringLiteral("turn:turn.example:3478?transport=tcp")},
         QStringLiteral("relay-user"),
         QStringLiteral("relay-secret")}};
    connected(test::voiceGrantAt(QStringLiteral("wss://calls.example/voice-media"), relays));
    const FakeVoiceRoom::Connect relayed = rooms.last().connects.first();
    // Options are passed once there are relays to hand over. They then replace the room's
    // defaults, so autoSubscribe has to be on in them as well.
    ASSERT_TRUE(relayed.options);
    EXPECT_TRUE(relayed.options->autoSubscribe);
    const QList<VoiceIceServer> expected = {
        {{QStringLiteral("stun:stun.example:3478")}, std::nullopt, std::nullopt},
        {{QStringLiteral("turn:turn.example:3478?transport=tcp")},
         QStringLiteral("relay-user"),
         QStringLiteral("relay-secret")}};
    EXPECT_EQ(relayed.options->iceServers, expected);
    // The microphone goes on once the room is joined.
    EXPECT_EQ(rooms.last().microphoneSwitches, QList<bool>{true});
}

TEST_F(VoiceCallClientTest, TheTokenSourceNeverShowsItsCredentials)
{
    PrivateVoiceTokenSource source({QStringLiteral("wss://calls.example/voice-media"),
                                    QStringLiteral("tok-SECRET-7"), QStringLiteral("owner-7"),
                                    QStringLiteral("room-7")});
    // The printed form is the same whatever the source holds, so neither the token nor the address
    // can end up in a log through it.
    EXPECT_EQ(source.toString(), QStringLiteral("_PrivateVoiceTokenSource([redacted])"));
    // Every fetch gives the same credentials, not only the first.
    for (int fetch = 0; fetch < 2; ++fetch) {
        const VoiceRoomCredentials fetched = test::await(source.fetch());
        EXPECT_EQ(fetched.serverUrl, QStringLiteral("wss://calls.example/voice-media"));
        EXPECT_EQ(fetched.participantToken, QStringLiteral("tok-SECRET-7"));
        EXPECT_EQ(fetched.roomName, QStringLiteral("room-7"));
    }
}

TEST_F(VoiceCallClientTest, ConnectFailuresBecomeTheTwoOutcomes)
{
    // The script prepares the fake room to fail in one particular way; failure is the text
    // expected from failureText, or nullopt when connect should succeed.
    struct Case {
        const char *name;
        std::function<void(FakeVoiceRoom &)> script;
        std::optional<QString> failure;
    };
    const QString refused = QStringLiteral("microphone refused");
    const Case cases[] = {
        {"a joined room", [](FakeVoiceRoom &) {}, std::nullopt},
        {"an unreachable room",
         [](FakeVoiceRoom &room) { room.connectFailure = VoiceRoomFailure("No route to host."); },
         kCouldNotConnect},
        // The room's own wording never counts as a refusal, only the device's text.
        {"a refused socket",
         [](FakeVoiceRoom &room) {
             // A VoiceRoomFailure carries a message and a cause. Here the word microphone stands
             // in the message and the cause is "Connection refused", so the result is the general
             // connection failure.
             room.connectFailure =
                 VoiceRoomFailure("The microphone link failed.", "Connection refused");
         },
         kCouldNotConnect},
        {"a refused device",
         [](FakeVoiceRoom &room) {
             room.microphoneFailure =
                 VoiceRoomFailure("Could not capture.", "NotAllowedError: Permission DENIED");
         },
         refused},
        // Without a sound server, even words that read like a refusal are no refusal.
        {"a desktop without audio devices",
         [](FakeVoiceRoom &room) {
             // The cause contains the word microphone, which looksLikeMicrophoneDenial takes for a
             // refusal. The missing device therefore has to be recognised before the wording is
             // looked at.
             room.microphoneFailure =
                 VoiceRoomFailure::noAudioDevice("No microphone.", "microphone: no device");
         },
         QStringLiteral("no audio device")},
        {"a device in use",
         [](FakeVoiceRoom &room) {
             // Nothing in this cause reads like a refusal, so a device that exists but cannot be
             // opened ends as a connection failure.
             room.microphoneFailure = VoiceRoomFailure("Could not capture.", "Device busy");
         },
         kCouldNotConnect},
        {"a room without a local participant",
         [](FakeVoiceRoom &room) { room.withoutLocalParticipant = true; }, kCouldNotConnect},
    };
    for (const Case &c : cases) {
        // Set before the client is created, so that it is in place for the room this client gets.
        rooms.script = c.script;
        auto made = client(test::voiceGrantAt(QStringLiteral("wss://calls.example/voice-media")));
        EXPECT_EQ(failureText([&] { test::await(made->connect()); }), c.failure) << c.name;
        // Joining comes before the microphone, so in the device cases the room was already joined
        // when connect failed. The client must still not report itself as connected.
        EXPECT_EQ(made->isConnected(), !c.failure) << c.name;
    }
}

TEST_F(VoiceCallClientTest, TheMicrophoneSwitchReadsRefusalsInAnyCase)
{
    auto call = connected(test::voiceGrantAt(QStringLiteral("wss://calls.example/voice-media")));
    FakeVoiceRoom &room = rooms.last();
    int notified = 0;
    // Attached after the join, so the count starts at zero and covers the switch below, not the
    // signals of connecting.
    QObject::connect(call.get(), &VoiceCallClient::changed, [&] { ++notified; });
    test::await(call->setMicrophoneEnabled(false));
    EXPECT_EQ(room.microphoneSwitches, (QList<bool>{true, false}));
    EXPECT_EQ(notified, 1);

    // Three different wordings, each in another letter case, must all be read as a refusal. The
    // cause decides; the message is the same in each round.
    for (const char *cause : {"PERMISSION denied by the portal", "notallowed", "No Microphone"}) {
        room.microphoneFailure = VoiceRoomFailure("Could not capture.", QString::fromUtf8(cause));
        EXPECT_EQ(failureText([&] { test::await(call->setMicrophoneEnabled(true)); }),
                  QStringLiteral("microphone refused"))
            << cause;
    }
    room.microphoneFailure = VoiceRoomFailure("Could not capture.", "device unplugged");
    // Here connect and the switch differ: connect turns an unrelated device failure into its
    // general message, while the switch lets the VoiceRoomFailure through unchanged.
    EXPECT_THROW(test::await(call->setMicrophoneEnabled(true)), VoiceRoomFailure);

    EXPECT_TRUE(looksLikeMicrophoneDenial(QStringLiteral("MiCrOpHoNe")));
    EXPECT_FALSE(looksLikeMicrophoneDenial(QStringLiteral("connection reset")));
}

TEST_F(VoiceCallClientTest, SwitchingBeforeTheRoomIsJoinedIsRefused)
{
    auto call = client(test::voiceGrantAt(QStringLiteral("wss://calls.example/voice-media")));
    // The sentence comes back through failureText as it was raised, which means the refusal is a
    // ControlPlaneException and not a microphone refusal.
    EXPECT_EQ(failureText([&] { test::await(call->setMicrophoneEnabled(true)); }),
              QStringLiteral("The voice session is not connected."));
}

TEST_F(VoiceCallClientTest, AfterALocalEndTheCallIsOverButNotLost)
{
    auto call = connected(test::voiceGrantAt(QStringLiteral("wss://calls.example/voice-media")));
    FakeVoiceRoom &room = rooms.last();
    test::await(call->end());
    // Ending the call locally shows it as ended but not as terminal. A dropped room, tested
    // further down, gives ended and terminal together, so isTerminal tells a lost call from one
    // the user finished.
    EXPECT_FALSE(call->isTerminal());
    EXPECT_EQ(call->agentState(), VoiceCallAgentState::ended);
    EXPECT_EQ(room.disconnects, 1);
    // After the end a switch is quietly ignored. It does not throw, unlike a switch before the
    // room is joined.
    test::await(call->setMicrophoneEnabled(false));
    EXPECT_EQ(room.microphoneSwitches, QList<bool>{true}); // nothing more reached the room
    // A second end must not disconnect again, so the count stays at one.
    test::await(call->end());
    EXPECT_EQ(room.disconnects, 1);
}

TEST_F(VoiceCallClientTest, ReadsTheAgentAndTheConnectionAsTheCallShowsThem)
{
    auto call = connected(test::voiceGrantAt(QStringLiteral("wss://calls.example/voice-media")));
    FakeVoiceRoom &room = rooms.last();
    struct Case {
        VoiceRoomConnectionState connection;
        VoiceRoomAgentState agent;
        VoiceCallAgentState shown;
    };
    using C = VoiceRoomConnectionState;
    using A = VoiceRoomAgentState;
    using S = VoiceCallAgentState;
    // The connection outranks the agent: a speaking agent shows as connecting while the room
    // reconnects. On a working connection an agent that is initializing or idle also shows as
    // connecting, because it is not listening yet.
    const Case cases[] = {
        {C::connected, A::initializing, S::connecting},
        {C::connected, A::idle, S::connecting},
        {C::connected, A::listening, S::listening},
        {C::connected, A::thinking, S::working},
        {C::connected, A::speaking, S::speaking},
        {C::reconnecting, A::speaking, S::connecting},
        {C::connecting, A::listening, S::connecting},
    };
    // All rows run on the same call, so each one sets both the connection and the agent instead of
    // relying on what the row before left behind.
    for (const Case &c : cases) {
        room.setConnectionState(c.connection);
        room.setAgentState(c.agent);
        EXPECT_EQ(call->agentState(), c.shown) << int(c.connection) << " " << int(c.agent);
        EXPECT_EQ(call->isReconnecting(), c.connection == C::reconnecting);
    }
    room.drop();
    EXPECT_EQ(call->agentState(), VoiceCallAgentState::ended);
    EXPECT_TRUE(call->isTerminal());
}

TEST_F(VoiceCallClientTest, AnAgentThatNeverJoinsEndsTheCallAfterThirtySeconds)
{
    auto call = connected(test::voiceGrantAt(QStringLiteral("wss://calls.example/voice-media")));
    // The two steps probe both sides of the limit: at 29,999 ms the call must still stand, and one
    // more millisecond makes the full 30,000.
    clock.advance(29'999);
    EXPECT_FALSE(call->isTerminal());
    clock.advance(1);
    // Lets events still waiting in the queue run before the call's state is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(call->isTerminal());
    // A call that timed out is terminal yet still shows connecting, since the agent never came and
    // the room itself was not dropped.
    EXPECT_EQ(call->agentState(), VoiceCallAgentState::connecting);

    // An agent that is ready in time keeps the call; leaving afterwards loses it.
    auto kept = connected(test::voiceGrantAt(QStringLiteral("wss://calls.example/voice-media")));
    rooms.last().setAgentState(VoiceRoomAgentState::listening);
    // Twice the waiting time passes, so a limit that was still running after the agent became
    // ready would have ended the call.
    clock.advance(60'000);
    EXPECT_FALSE(kept->isTerminal());
    // The loss takes effect without moving the clock: once an agent has been ready, its leaving
    // gets no new waiting time.
    rooms.last().setAgentState(VoiceRoomAgentState::none);
    EXPECT_TRUE(kept->isTerminal());
}

TEST_F(VoiceCallClientTest, AClosedClientNoLongerNotifies)
{
    auto call = connected(test::voiceGrantAt(QStringLiteral("wss://calls.example/voice-media")));
    int notified = 0;
    QObject::connect(call.get(), &VoiceCallClient::changed, [&] { ++notified; });
    test::await(call->close());
    // The client object is still alive here, so the silence comes from close() and not from its
    // destruction. The zero also covers close() itself, which must not emit changed.
    rooms.last().setAgentState(VoiceRoomAgentState::speaking);
    EXPECT_EQ(notified, 0);
}

} // namespace
} // namespace orvo
