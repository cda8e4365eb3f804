#pragma once

#include "services/voice/voice_sample_player.h"

#include <memory>
#include <optional>

class QMediaPlayer;
class QTemporaryDir;

namespace orvo {

// The player of this computer, through Qt Multimedia. The sample's file lives in a directory of
// the player's own (mode 0700) in the system temporary directory, removed with the player, so no
// other user can read or replace it under a name they could guess.
class DeviceVoiceSamplePlayer final : public VoiceSamplePlayer {
public:
    DeviceVoiceSamplePlayer();
    ~DeviceVoiceSamplePlayer() override;
    DeviceVoiceSamplePlayer(const DeviceVoiceSamplePlayer &) = delete;
    DeviceVoiceSamplePlayer &operator=(const DeviceVoiceSamplePlayer &) = delete;

    QCoro::Task<> play(QString voiceId, QByteArray bytes) override;
    QCoro::Task<> stop() override;

    // The file of the sample now kept, if any.
    std::optional<QString> sampleFile() const { return m_file; }
    // The private directory the samples are written in; empty until the first play.
    QString directory() const;
    bool hasMediaPlayer() const { return m_player != nullptr; }

private:
    void release();

    std::unique_ptr<QTemporaryDir> m_directory;
    QMediaPlayer *m_player = nullptr; // owned; its audio output is its child
    std::optional<QString> m_file;
};

} // namespace orvo
