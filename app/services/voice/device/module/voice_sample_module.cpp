// The entry of the media module (see services/voice/voice_sample_player.h).
#include "services/voice/device/device_voice_sample_player.h"

extern "C" __attribute__((visibility("default"))) orvo::VoiceSamplePlayer *
orvoMakeVoiceSamplePlayer()
{
    return new orvo::DeviceVoiceSamplePlayer;
}
