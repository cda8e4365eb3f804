#pragma once

// The voice call's media room on a room server: signalling over a WebSocket at the grant's media
// address + "/rtc", and two peer connections (the publisher carries the microphone, the
// subscriber the agent's voice). Free of GStreamer.

#include "room_media.h"

#include "services/voice/voice_media_room.h"

#include <QString>

#include <functional>

namespace orvo {

class Clock;

// The audio devices, as GStreamer bin descriptions: the app's are the desktop's own; tests and
// benchmarks give a test tone and a sink that counts what arrives.
struct VoiceRoomDevices {
    QString source = QStringLiteral("autoaudiosrc");
    QString sink = QStringLiteral("autoaudiosink");
    // Sees every decoded buffer of the agent's voice before the sink (samples, peak 0 to 1), on a
    // streaming thread; for tests and benchmarks.
    std::function<void(int samples, double peak)> heard;
};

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
