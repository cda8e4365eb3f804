#pragma once

// The media side of a voice room: its two peer connections, as the signalling drives them. The
// webrtcbin one carries real audio; the canned one answers with fixed descriptions and moves no
// media, so the signalling can be exercised quickly. Free of GStreamer.

#include "services/voice/voice_media_room.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// The client offers on the publisher; the server offers on the subscriber.
enum class RoomPeerRole { publisher, subscriber };

// One ICE candidate as the room server carries it: a JSON text with "candidate", "sdpMid" and
// "sdpMLineIndex".
struct RoomCandidate {
    QString candidate;
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;
    bool operator==(const RoomCandidate &other) const = default;
};
// None when the text is not such an object (the server's bytes are not trusted).
std::optional<RoomCandidate> parseRoomCandidate(const QByteArray &json);
QByteArray roomCandidateJson(const RoomCandidate &candidate);

// Why the capture device did not start: the stack's own words, and whether the desktop has no
// microphone or speaker to use at all (no sound server, no device).
struct MicrophoneFailure {
    QString words;
    bool noAudioDevice = false;
};

class RoomMedia {
public:
    struct Events {
        std::function<void(RoomPeerRole, RoomCandidate)> localCandidate;
        // A peer connection's transport became connected (true) or failed or dropped (false).
        std::function<void(RoomPeerRole, bool)> peerConnected;
    };

    virtual ~RoomMedia() = default;
    // Makes both peer connections with exactly these ICE servers, gathering on `localAddresses`
    // only when that is not empty. False when the stack cannot.
    virtual bool start(const QList<VoiceIceServer> &iceServers, const QStringList &localAddresses,
                       Events events) = 0;
    // The publisher's offer (with its data channels and, once started, the microphone); none
    // when it cannot be made.
    virtual QCoro::Task<std::optional<QString>> publisherOffer(bool iceRestart) = 0;
    virtual QCoro::Task<bool> setPublisherAnswer(QString sdp) = 0;
    // The subscriber's answer to the server's offer; none when the offer is refused.
    virtual QCoro::Task<std::optional<QString>> answerSubscriber(QString offerSdp) = 0;
    virtual void addRemoteCandidate(RoomPeerRole role, const RoomCandidate &candidate) = 0;
    // Opens the capture device on the publisher (off the UI thread) and completes once it
    // delivers samples; why not when it cannot.
    virtual QCoro::Task<std::optional<MicrophoneFailure>> startMicrophone() = 0;
    virtual void setMicrophoneMuted(bool muted) = 0;
    // The ICE servers the peer connections were given, as the stack reads them back.
    virtual QStringList iceServerUris() const = 0;
    // True once the publisher's data channels are open.
    virtual bool dataChannelsOpen() const = 0;
    // Closes both peer connections and releases everything (torn down off the UI thread).
    virtual void close() = 0;
};

using RoomMediaFactory = std::function<std::unique_ptr<RoomMedia>()>;

// Fixed descriptions, connected at once after the answer; no media, no GStreamer.
std::unique_ptr<RoomMedia> createCannedRoomMedia();

} // namespace orvo
