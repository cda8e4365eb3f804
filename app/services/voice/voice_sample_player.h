#pragma once

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QString>

#include <memory>

namespace orvo {

// Plays the short sample of a voice once, so that the user hears a voice before choosing it.
class VoiceSamplePlayer {
public:
    virtual ~VoiceSamplePlayer() = default;

    // Stops any sample playing, then plays `bytes` (an MP3) from its start; completes once
    // playback has started. Failures of the file system or the media engine reach the caller.
    virtual QCoro::Task<> play(QString voiceId, QByteArray bytes) = 0;
    // Stops playback and removes the sample's file; safe at any time.
    virtual QCoro::Task<> stop() = 0;
};

// The player of this computer (DeviceVoiceSamplePlayer, through Qt Multimedia), from the media
// module beside App (libOrvoMedia.so): Qt Multimedia and the sound libraries behind it, a dozen,
// are loaded with the first sample instead of at every start. Without the module, the player's
// play fails with the reason, which is also logged once.
std::unique_ptr<VoiceSamplePlayer> makeDeviceVoiceSamplePlayer();
// The same, with the module looked for in `moduleDirectory`.
std::unique_ptr<VoiceSamplePlayer> makeDeviceVoiceSamplePlayer(const QString &moduleDirectory);

inline constexpr char kMediaModuleFile[] = "libOrvoMedia.so";
inline constexpr char kMediaModuleEntry[] = "orvoMakeVoiceSamplePlayer";
// The module's entry: a new player, owned by the caller.
using MediaModuleEntry = VoiceSamplePlayer *(*)();

} // namespace orvo
