// libFuzzer entry for the voice room's reading of what the room server sends: any bytes either
// fail to decode or give a response whose participants, relay servers and candidates read
// without an error; a candidate that reads writes back to the same candidate.

#include "room_media.h"
#include "room_signal_reading.h"

#include <cstdint>
#include <cstdlib>

namespace {

void checkCandidate(const std::string &json)
{
    const auto candidate = orvo::parseRoomCandidate(QByteArray::fromStdString(json));
    if (!candidate)
        return;
    if (orvo::parseRoomCandidate(orvo::roomCandidateJson(*candidate)) != candidate)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto response = orvo::decodeSignalResponse(bytes);
    if (!response)
        return 0;
    switch (response->message_case()) {
    case livekit::SignalResponse::kJoin:
        for (const livekit::ParticipantInfo &participant : response->join().other_participants())
            orvo::agentStateOf(participant);
        if (orvo::iceServersOf(response->join().ice_servers()).size() !=
            response->join().ice_servers_size())
            std::abort();
        break;
    case livekit::SignalResponse::kUpdate:
        for (const livekit::ParticipantInfo &participant : response->update().participants())
            orvo::agentStateOf(participant);
        break;
    case livekit::SignalResponse::kTrickle:
        checkCandidate(response->trickle().candidateinit());
        break;
    default:
        break;
    }
    return 0;
}
