#pragma once

#include "support/fake_control_plane.h"

#include <room_signal.pb.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace orvo {
class WebRtcAudioPeer;
}

namespace orvo::test {

// A room server on a FakeControlPlane's own host and port, at "/voice-media/rtc": it refuses an
// upgrade whose access_token is not the expected one (401) or that lacks protocol=16 and
// auto_subscribe=1 (400), then joins the client with an agent participant and follows its script.
// It records every request the client sends.
//
// Signalling only (the default): the descriptions are canned and no media moves. With media, the
// room answers the publisher with a webrtcbin of its own, measures the audio it receives, and
// offers a subscriber track carrying the agent's voice: a tone, or the phrases given as WAV files
// (16-bit mono PCM), spoken one after another as the agent answers what it hears.
//
//   VoiceRoomStandIn room(server, "tok-SECRET-1");
//   ... connect ...; room.waitForRequests(...); room.setAgentState("listening");
class VoiceRoomStandIn : public QObject {
    Q_OBJECT
public:
    using Authorization = std::function<bool(const QString &token)>;
    VoiceRoomStandIn(FakeControlPlane &server, QString token, QObject *parent = nullptr);
    // Takes every token `authorized` accepts (the demo's tokens change with each call).
    VoiceRoomStandIn(FakeControlPlane &server, Authorization authorized,
                     QObject *parent = nullptr);
    ~VoiceRoomStandIn() override;

    // --- The script, set before the client connects.
    bool withMedia = false;
    // With media: the agent's phrases (WAV files), the first spoken once the call connects and
    // each next one after the agent has heard the user; none: a 440 Hz tone all along.
    QStringList phraseFiles;
    // With media and phrases: the agent moves listening → thinking → speaking → listening.
    bool conversational = false;
    // Join at once; a delay, or never (a server that accepted the socket and went quiet).
    int joinDelayMs = 0;
    bool neverJoin = false;
    // After the publisher's first answer, offer the subscriber track.
    bool offerSubscriber = true;
    // The join says the subscriber is the primary connection (as a room server does for a
    // client that subscribes), so the client is connected only once it is.
    bool subscriberPrimary = true;
    bool answerPings = true;
    bool answerAddTrack = true;
    // Stops answering everything (also the socket's closing).
    bool silent = false;
    int pingIntervalSeconds = 5;
    int pingTimeoutSeconds = 15;
    // The agent's "lk.agent.state" at the join.
    QString agentStateOnJoin = QStringLiteral("initializing");
    // Relay servers listed in the join (the client takes them when its grant lists none).
    QList<QStringList> joinIceServers;

    // --- What the client sent.
    QList<livekit::SignalRequest> requests() const { return m_requests; }
    QList<livekit::SignalRequest> requestsOf(livekit::SignalRequest::MessageCase kind) const;
    QList<RecordedRequest> upgrades() const { return m_upgrades; }
    bool isConnected() const;
    // With media: the client's audio as it arrived, decoded.
    int receivedBuffers() const { return m_heard->buffers.load(); }
    double receivedPeak() const { return m_heard->peak.load(); }
    // With phrases: how many the agent has begun to speak in this call.
    int spokenPhrases() const { return m_spokenPhrases; }

    // --- Moves of the script.
    void setAgentState(const QString &state);
    void agentLeaves();
    void sendLeave(livekit::LeaveRequest::Action action);
    void sendResponse(const livekit::SignalResponse &response);
    void sendBinary(const QByteArray &bytes);
    // Ends the socket without a close frame, as a server that vanished.
    void dropSocket();

    bool waitFor(const std::function<bool()> &condition, int timeoutMs = 5000);
    bool waitForRequest(livekit::SignalRequest::MessageCase kind, int count = 1,
                        int timeoutMs = 5000);

    static const QByteArray &cannedSdp();

signals:
    void requestReceived(const livekit::SignalRequest &request);
    // With phrases: the agent began to speak this one (0 is the greeting).
    void phraseStarted(int phrase);

private:
    struct Heard {
        std::atomic<int> buffers{0};
        std::atomic<double> peak{0.0};
    };

    void accept(QWebSocket *socket, const RecordedRequest &upgrade);
    void join(bool resume);
    void received(const QByteArray &bytes);
    void answerPublisher(const livekit::SessionDescription &offer);
    void offerSubscriberTrack();
    void onClientAnswer(const livekit::SessionDescription &answer);
    void onClientCandidate(const livekit::TrickleRequest &trickle);
    void sendCandidate(livekit::SignalTarget target, const QByteArray &candidateJson);
    void startMediaPeers();
    void stopMedia();
    void feedVoice();
    void speak(int phrase);
    void onHeardUser();
    livekit::ParticipantInfo agentInfo() const;

    Authorization m_authorized;
    QPointer<QWebSocket> m_socket;
    QList<livekit::SignalRequest> m_requests;
    QList<RecordedRequest> m_upgrades;
    QString m_agentState;
    bool m_agentPresent = true;
    bool m_subscriberOffered = false;
    bool m_left = false;
    int m_spokenPhrases = 0;
    std::shared_ptr<Heard> m_heard = std::make_shared<Heard>();
    std::unique_ptr<WebRtcAudioPeer> m_publisherSide;
    std::unique_ptr<WebRtcAudioPeer> m_subscriberSide;
    // The agent's voice, fed 20 ms at a time.
    struct Voice;
    std::unique_ptr<Voice> m_voice;
};

} // namespace orvo::test
