// libFuzzer entry for the reader of the room server's ICE candidates (a JSON text in each
// trickle): any bytes either give none or a candidate that writes back to itself.

#include "room_media.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto candidate = orvo::parseRoomCandidate(bytes);
    if (!candidate)
        return 0;
    if (candidate->sdpMLineIndex && *candidate->sdpMLineIndex < 0)
        std::abort();
    if (orvo::parseRoomCandidate(orvo::roomCandidateJson(*candidate)) != candidate)
        std::abort();
    return 0;
}
