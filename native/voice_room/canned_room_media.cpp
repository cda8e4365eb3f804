/*
 * Plays the media side of a voice room without opening a transport or an audio device: offers and
 * answers are fixed SDP texts, and a peer counts as connected as soon as a readable description
 * for it arrives. start has to come first, since it stores the callbacks through which the two
 * description methods report their peers. After close those callbacks are gone and descriptions
 * are handled silently.
 */
#include "room_media.h"

namespace orvo {
namespace {

// The descriptions a signalling-only room exchanges: valid SDP with the sections a call has
// (audio and data on the publisher), no transport behind them.
const char kCannedOffer[] = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                            "a=group:BUNDLE 0 1\r\n"
                            "m=audio 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\na=sendonly\r\n"
                            "a=rtpmap:96 OPUS/48000/2\r\n"
                            "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:1\r\n";
const char kCannedAnswer[] = "v=0\r\no=- 2 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                             "m=audio 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\na=recvonly\r\n"
                             "a=rtpmap:96 OPUS/48000/2\r\n";

class CannedRoomMedia final : public RoomMedia {
public:
    bool start(const QList<VoiceIceServer> &iceServers, const QStringList &,
               Events events) override
    {
        m_events = std::move(events);
        // The URLs of the servers are joined into one flat list in order, and iceServerUris gives
        // them back unconverted.
        for (const VoiceIceServer &server : iceServers)
            m_iceUris += server.urls;
        return true;
    }
    QCoro::Task<std::optional<QString>> publisherOffer(bool) override
    {
        co_return QString::fromLatin1(kCannedOffer);
    }
    QCoro::Task<bool> setPublisherAnswer(QString sdp) override
    {
        // Looks only at the first three characters, so an empty text gives false and reports no
        // peer. The publisher is reported before this returns, so a caller must be ready for the
        // event while it still awaits the result.
        const bool readable = sdp.startsWith(QLatin1String("v=0"));
        if (readable && m_events.peerConnected)
            m_events.peerConnected(RoomPeerRole::publisher, true);
        co_return readable;
    }
    QCoro::Task<std::optional<QString>> answerSubscriber(QString offerSdp) override
    {
        if (!offerSdp.startsWith(QLatin1String("v=0")))
            co_return std::nullopt;
        if (m_events.peerConnected)
            m_events.peerConnected(RoomPeerRole::subscriber, true);
        co_return QString::fromLatin1(kCannedAnswer);
    }
    void addRemoteCandidate(RoomPeerRole, const RoomCandidate &) override {}
    QCoro::Task<std::optional<MicrophoneFailure>> startMicrophone() override
    {
        // An empty result means no failure: the microphone counts as started.
        co_return std::nullopt;
    }
    void setMicrophoneMuted(bool) override {}
    QStringList iceServerUris() const override { return m_iceUris; }
    bool dataChannelsOpen() const override { return true; }
    void close() override { m_events = {}; }

private:
    Events m_events;
    QStringList m_iceUris;
};

} // namespace

std::unique_ptr<RoomMedia> createCannedRoomMedia()
{
    return std::make_unique<CannedRoomMedia>();
}

} // namespace orvo
