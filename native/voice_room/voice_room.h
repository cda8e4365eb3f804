#pragma once

// The voice call's media room on a room server: signalling over a WebSocket at the grant's media
// address + "/rtc", and two peer connections (the publisher carries the microphone, the
// subscriber the agent's voice). Free of GStreamer.

#include "room_media.h"

#include "services/voice/voice_media_room.h"
#include "services/voice/voice_room_devices.h"

#include <QString>

#include <functional>

namespace orvo {

class Clock;

struct LiveKitVoiceRoomConfig {
    // Makes the media of each connect; the webrtcbin media on `devices` when not given.
    RoomMediaFactory media;
    VoiceRoomDevices devices;
    // Pings, time limits and debounces; the system clock when not given.
    Clock *clock = nullptr;
};

// The media on webrtcbin with these devices.
std::unique_ptr<RoomMedia> createWebRtcRoomMedia(VoiceRoomDevices devices);

std::shared_ptr<VoiceMediaRoom> createLiveKitVoiceRoom(VoiceRoomOptions options,
                                                       LiveKitVoiceRoomConfig config = {});
VoiceMediaRoomFactory liveKitVoiceRoomFactory(LiveKitVoiceRoomConfig config = {});

// The ICE servers the room's peer connections use, read back from the stack (empty for another
// kind of room or before a connect).
QStringList voiceRoomIceServerUris(VoiceMediaRoom &room);
// True once the room's publisher has both data channels open.
bool voiceRoomDataChannelsOpen(VoiceMediaRoom &room);

} // namespace orvo
