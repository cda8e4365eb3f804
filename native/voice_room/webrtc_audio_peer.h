#pragma once

// One audio peer connection on webrtcbin, either side of a call: the room's publisher (offers,
// sends the microphone, opens the data channels) and subscriber (answers, plays what arrives),
// and the loopback stand-in room's mirror images of both.

#include "room_media.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// What one received audio buffer held: its samples (48 kHz, mono or stereo interleaved) and
// their peak, 0 to 1. Called on a streaming thread.
using AudioTap = std::function<void(int samples, double peak)>;

struct WebRtcAudioPeerConfig {
    QString name;
    QList<VoiceIceServer> iceServers;
    QStringList localAddresses;
    // "_reliable" and "_lossy" on this connection, announced in-band as the room server expects.
    bool dataChannels = false;
    // The bin that plays received audio (a GStreamer description), none to receive nothing.
    std::optional<QString> sink;
    AudioTap heard;
    std::function<void(RoomCandidate)> localCandidate;
    std::function<void(bool connected)> connected;
};

class WebRtcAudioPeer {
public:
    // None (with a log line) when the stack lacks an element or cannot start.
    static std::unique_ptr<WebRtcAudioPeer> create(WebRtcAudioPeerConfig config);
    ~WebRtcAudioPeer();
    Q_DISABLE_COPY(WebRtcAudioPeer)

    // Adds a sending Opus track fed by `source` (a GStreamer description); the stack's own words
    // when the source cannot be made or started.
    std::optional<QString> addAudioSource(const QString &source);
    // The same for a capture device, opened on a worker thread (a device can take a while to
    // open) and awaited until it delivers its first samples, an error or the time limit. The
    // device that will play the far end (`playback`, a description) is checked on the way.
    QCoro::Task<std::optional<MicrophoneFailure>> openAudioSource(QString source,
                                                                  std::optional<QString> playback);
    void setSourceMuted(bool muted);
    // Pushes 16-bit samples into the source's element named "feed" (an appsrc); false when
    // there is none.
    bool pushAudio(const QByteArray &samples);
    // Receives Opus on an offer made from this side (recvonly) as well.
    void addReceivingAudio();

    QCoro::Task<std::optional<QString>> createOffer(bool iceRestart);
    QCoro::Task<bool> setAnswer(QString sdp);
    QCoro::Task<std::optional<QString>> answerOffer(QString sdp);
    void addRemoteCandidate(const RoomCandidate &candidate);
    QStringList iceServerUris() const;
    // True once both data channels are open (never for a peer made without them).
    bool dataChannelsOpen() const;
    // Closes the connection and hands the pipeline to a worker for teardown.
    void close();

    struct State;

private:
    explicit WebRtcAudioPeer(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

// Checks (once) that the audio peers' elements exist.
bool ensureVoiceMediaStack();

} // namespace orvo
