#include "room_media.h"
#include "room_signal_reading.h"
#include "voice_room.h"

#include "core/clock.h"

#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/fake_voice_room.h"
#include "support/text_mutations.h"
#include "support/voice_room/voice_room_stand_in.h"

#include <gtest/gtest.h>

#include <random>

namespace orvo {
namespace {

QByteArray bytesOf(const livekit::SignalResponse &response)
{
    std::string bytes;
    response.SerializeToString(&bytes);
    return QByteArray::fromStdString(bytes);
}

// What a room server sends most: the join, an agent update and a trickled candidate.
QList<QByteArray> signalSeeds()
{
    livekit::SignalResponse join;
    join.mutable_join()->mutable_participant()->set_sid("PA_owner");
    livekit::ParticipantInfo *agent = join.mutable_join()->add_other_participants();
    agent->set_sid("PA_agent");
    agent->set_kind(livekit::ParticipantInfo::AGENT);
    (*agent->mutable_attributes())["lk.agent.state"] = "listening";
    livekit::ICEServer *server = join.mutable_join()->add_ice_servers();
    server->add_urls("turn:relay.example:3478?transport=udp");
    server->set_username("u");
    server->set_credential("c");
    join.mutable_join()->set_ping_interval(5);
    join.mutable_join()->set_ping_timeout(15);

    livekit::SignalResponse update;
    *update.mutable_update()->add_participants() = *agent;

    livekit::SignalResponse trickle;
    trickle.mutable_trickle()->set_candidateinit(
        R"({"candidate":"candidate:1 1 UDP 2015364095 127.0.0.1 40051 typ host",)"
        R"("sdpMid":"0","sdpMLineIndex":0})");
    trickle.mutable_trickle()->set_target(livekit::SUBSCRIBER);
    return {bytesOf(join), bytesOf(update), bytesOf(trickle)};
}

QByteArray mutated(const QByteArray &seed, std::mt19937_64 &rng)
{
    QByteArray bytes = seed;
    // Bit flips reach the varints and lengths; the text edits reach the strings and the JSON.
    const int flips = int(rng() % 4);
    for (int i = 0; i < flips && !bytes.isEmpty(); ++i)
        bytes[qsizetype(rng() % quint64(bytes.size()))] ^= char(1 << (rng() % 8));
    return rng() % 2 ? test::textMutated(bytes, rng) : bytes;
}

TEST(VoiceRoomMutation, DamagedSignallingReadsWithoutAnError)
{
    std::mt19937_64 rng(83);
    const QList<QByteArray> seeds = signalSeeds();
    for (int round = 0; round < 3000; ++round) {
        const QByteArray bytes = mutated(seeds[round % seeds.size()], rng);
        const auto response = decodeSignalResponse(bytes);
        if (!response)
            continue;
        for (const livekit::ParticipantInfo &participant : response->join().other_participants())
            agentStateOf(participant);
        for (const livekit::ParticipantInfo &participant : response->update().participants())
            agentStateOf(participant);
        EXPECT_EQ(iceServersOf(response->join().ice_servers()).size(),
                  response->join().ice_servers_size());
        if (const auto candidate = parseRoomCandidate(
                QByteArray::fromStdString(response->trickle().candidateinit()))) {
            EXPECT_EQ(parseRoomCandidate(roomCandidateJson(*candidate)), candidate);
        }
    }
}

TEST(VoiceRoomMutation, ARoomTakesDamagedMessagesWithoutACrash)
{
    test::FakeControlPlane server;
    test::VoiceRoomStandIn stand(server, QStringLiteral("tok-SECRET-1"));
    ManualClock clock;
    LiveKitVoiceRoomConfig config;
    config.media = &createCannedRoomMedia;
    config.clock = &clock;
    VoiceRoomOptions options;
    options.certificateRules = {{{QStringLiteral("127.0.0.1")}, {server.caPem()}}};
    const QString url = QStringLiteral("wss://127.0.0.1:%1/voice-media").arg(server.port());

    std::mt19937_64 rng(1083);
    const QList<QByteArray> seeds = signalSeeds();
    for (int round = 0; round < 60;) {
        const std::shared_ptr<VoiceMediaRoom> room = createLiveKitVoiceRoom(options, config);
        test::await(room->connect(url, QStringLiteral("tok-SECRET-1"), std::nullopt));
        ASSERT_EQ(room->connectionState(), VoiceRoomConnectionState::connected);
        // Damaged messages until the room gives up on the connection (or a batch is through).
        for (int sent = 0; sent < 30 && round < 60; ++sent, ++round) {
            stand.sendBinary(mutated(seeds[round % seeds.size()], rng));
            test::processEventsUntil([] { return false; }, 5);
            if (room->connectionState() == VoiceRoomConnectionState::disconnected)
                break;
        }
        test::await(room->disconnect());
        EXPECT_EQ(room->connectionState(), VoiceRoomConnectionState::disconnected);
    }
}

} // namespace
} // namespace orvo
