/*
 * Converts ICE candidates between the JSON text exchanged with the room server and RoomCandidate.
 * Reading is strict about types: a field that is present but of the wrong kind rejects the whole
 * text.
 */
#include "room_media.h"

#include "core/json.h"

#include <limits>

namespace orvo {

std::optional<RoomCandidate> parseRoomCandidate(const QByteArray &json)
{
    const std::optional<Json> object = json::parseObject(json);
    if (!object)
        return std::nullopt;
    const Json &candidate = json::member(*object, "candidate");
    if (!candidate.is_string())
        return std::nullopt;
    RoomCandidate parsed;
    parsed.candidate = json::toQString(candidate);
    const Json &mid = json::member(*object, "sdpMid");
    if (mid.is_string())
        parsed.sdpMid = json::toQString(mid);
    else if (!json::isAbsent(mid))
        return std::nullopt;
    const Json &index = json::member(*object, "sdpMLineIndex");
    if (json::isInteger(index)) {
        const std::optional<std::int64_t> value = json::toInt64(index);
        // Checked in 64 bits before the narrowing below, so 2147483648 is refused rather than
        // wrapped to a negative index.
        if (!value || *value < 0 || *value > std::numeric_limits<int>::max())
            return std::nullopt;
        parsed.sdpMLineIndex = int(*value);
    } else if (!json::isAbsent(index)) {
        return std::nullopt;
    }
    return parsed;
}

QByteArray roomCandidateJson(const RoomCandidate &candidate)
{
    Json object = Json::object();
    object["candidate"] = json::fromString(candidate.candidate);
    // An unset field is written as null, so both keys are in the text either way.
    object["sdpMid"] = candidate.sdpMid ? json::fromString(*candidate.sdpMid) : Json(nullptr);
    object["sdpMLineIndex"] =
        candidate.sdpMLineIndex ? Json(*candidate.sdpMLineIndex) : Json(nullptr);
    return json::dumpCompact(object);
}

} // namespace orvo
