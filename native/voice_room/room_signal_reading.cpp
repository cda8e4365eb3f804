/*
 * Turns the room server's protobuf data into the types the voice room works with. Raw bytes become
 * a SignalResponse first; the agent's state and the ICE servers are then read from protobuf
 * messages, without keeping anything between calls.
 */
#include "room_signal_reading.h"

namespace orvo {

std::optional<livekit::SignalResponse> decodeSignalResponse(const QByteArray &bytes)
{
    livekit::SignalResponse response;
    // The size test comes first, which also keeps the cast to int lossless: 1048576 bytes are
    // still parsed, 1048577 are not.
    if (bytes.size() > kMaxSignalMessageBytes ||
        !response.ParseFromArray(bytes.constData(), int(bytes.size())))
        return std::nullopt;
    return response;
}

VoiceRoomAgentState agentStateOf(const livekit::ParticipantInfo &agent)
{
    const auto found = agent.attributes().find("lk.agent.state");
    if (found == agent.attributes().end())
        return VoiceRoomAgentState::initializing;
    const std::string &state = found->second;
    // The match is exact, so "Listening" would fall through to initializing.
    if (state == "listening")
        return VoiceRoomAgentState::listening;
    if (state == "thinking")
        return VoiceRoomAgentState::thinking;
    if (state == "speaking")
        return VoiceRoomAgentState::speaking;
    if (state == "idle")
        return VoiceRoomAgentState::idle;
    return VoiceRoomAgentState::initializing;
}

QList<VoiceIceServer>
iceServersOf(const google::protobuf::RepeatedPtrField<livekit::ICEServer> &servers)
{
    QList<VoiceIceServer> converted;
    for (const livekit::ICEServer &server : servers) {
        VoiceIceServer entry;
        for (const std::string &url : server.urls())
            entry.urls.append(QString::fromStdString(url));
        // A protobuf string that was not sent reads as empty, so empty leaves the entry's own
        // default.
        if (!server.username().empty())
            entry.username = QString::fromStdString(server.username());
        if (!server.credential().empty())
            entry.credential = QString::fromStdString(server.credential());
        converted.append(entry);
    }
    return converted;
}

} // namespace orvo
