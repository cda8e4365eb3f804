#pragma once

// How the voice room reads what the room server sends: the bytes of one signalling message, the
// agent's state and the relay servers. Everything here comes from the network.

#include "services/voice/voice_media_room.h"

#include <room_signal.pb.h>

#include <QByteArray>
#include <QList>

#include <optional>

namespace orvo {

// Larger messages are refused before they are decoded.
inline constexpr qsizetype kMaxSignalMessageBytes = 1024 * 1024;

// None when the bytes are too many or do not decode as a response.
std::optional<livekit::SignalResponse> decodeSignalResponse(const QByteArray &bytes);

// The agent's "lk.agent.state" attribute; "initializing" when it has none or another value.
VoiceRoomAgentState agentStateOf(const livekit::ParticipantInfo &agent);

QList<VoiceIceServer>
iceServersOf(const google::protobuf::RepeatedPtrField<livekit::ICEServer> &servers);

} // namespace orvo
