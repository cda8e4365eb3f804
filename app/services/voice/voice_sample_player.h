#pragma once

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QAudioOutput;
class QMediaPlayer;
class QTemporaryDir;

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
