/*
 * Joins two webrtcbin audio peers into the one media object that a voice room drives. start()
 * stores the room's callbacks and builds both peers from config(); later calls are forwarded to
 * the publisher or the subscriber. What the peers report comes back through lambdas that add the
 * role before calling the stored events. Before start() and after close() there is no peer, and
 * calls then give an empty result, false or a failure.
 */
#include "voice_room.h"
#include "webrtc_audio_peer.h"

namespace orvo {
namespace {

// The room's two peer connections on webrtcbin: the publisher offers, carries the data channels
// and, once started, the microphone; the subscriber answers the server and plays the agent.
class WebRtcRoomMedia final : public RoomMedia {
public:
    explicit WebRtcRoomMedia(VoiceRoomDevices devices, AudioTap heard)
        : m_devices(std::move(devices)), m_heard(std::move(heard))
    {}
    // The class is final, so this virtual call reaches the close() below; after an earlier close()
    // it finds both pointers null.
    ~WebRtcRoomMedia() override { close(); }

    bool start(const QList<VoiceIceServer> &iceServers, const QStringList &localAddresses,
               Events events) override
    {
        // Stored before the peers exist, so that a report made while they are being created
        // already finds its callback.
        m_events = std::move(events);
        m_publisher = WebRtcAudioPeer::create(config(RoomPeerRole::publisher, iceServers,
                                                     localAddresses));
        m_subscriber = WebRtcAudioPeer::create(config(RoomPeerRole::subscriber, iceServers,
                                                      localAddresses));
        // One missing peer makes the start fail; the other one stays until close().
        return m_publisher && m_subscriber;
    }
    QCoro::Task<std::optional<QString>> publisherOffer(bool iceRestart) override
    {
        if (!m_publisher)
            co_return std::nullopt;
        auto offering = m_publisher->createOffer(iceRestart);
        // Nothing of this object is read after the await.
        co_return co_await offering;
    }
    QCoro::Task<bool> setPublisherAnswer(QString sdp) override
    {
        if (!m_publisher)
            co_return false;
        auto setting = m_publisher->setAnswer(std::move(sdp));
        co_return co_await setting;
    }
    QCoro::Task<std::optional<QString>> answerSubscriber(QString offerSdp) override
    {
        if (!m_subscriber)
            co_return std::nullopt;
        auto answering = m_subscriber->answerOffer(std::move(offerSdp));
        co_return co_await answering;
    }
    void addRemoteCandidate(RoomPeerRole role, const RoomCandidate &candidate) override
    {
        WebRtcAudioPeer *peer =
            role == RoomPeerRole::publisher ? m_publisher.get() : m_subscriber.get();
        if (peer)
            peer->addRemoteCandidate(candidate);
    }
    QCoro::Task<std::optional<MicrophoneFailure>> startMicrophone() override
    {
        if (!m_publisher)
            co_return MicrophoneFailure{QStringLiteral("The voice room was closed.")};
        // The sink passed along is the one config() gives the subscriber, so the playback check
        // covers the device that will play the agent.
        auto opening = m_publisher->openAudioSource(m_devices.source, m_devices.sink);
        co_return co_await opening;
    }
    void setMicrophoneMuted(bool muted) override
    {
        if (m_publisher)
            m_publisher->setSourceMuted(muted);
    }
    QStringList iceServerUris() const override
    {
        return m_publisher ? m_publisher->iceServerUris() : QStringList{};
    }
    bool dataChannelsOpen() const override
    {
        return m_publisher && m_publisher->dataChannelsOpen();
    }
    void close() override
    {
        if (m_publisher)
            m_publisher->close();
        if (m_subscriber)
            m_subscriber->close();
        m_publisher.reset();
        m_subscriber.reset();
        // Cleared last, so a report made while the peers close still reaches the room; afterwards
        // the lambdas from config() find empty functions and do nothing.
        m_events = {};
    }

private:
    WebRtcAudioPeerConfig config(RoomPeerRole role, const QList<VoiceIceServer> &iceServers,
                                 const QStringList &localAddresses)
    {
        WebRtcAudioPeerConfig config;
        const bool publisher = role == RoomPeerRole::publisher;
        config.name = publisher ? QStringLiteral("orvo-voice-publisher")
                                : QStringLiteral("orvo-voice-subscriber");
        config.iceServers = iceServers;
        config.localAddresses = localAddresses;
        config.dataChannels = publisher;
        if (!publisher) {
            config.sink = m_devices.sink;
            config.heard = m_heard;
        }
        // Holds a plain `this`, so the peers must not report once this object is gone; the
        // destructor closes and drops them first.
        config.localCandidate = [this, role](RoomCandidate candidate) {
            if (m_events.localCandidate)
                m_events.localCandidate(role, std::move(candidate));
        };
        config.connected = [this, role](bool connected) {
            if (m_events.peerConnected)
                m_events.peerConnected(role, connected);
        };
        return config;
    }

    VoiceRoomDevices m_devices;
    AudioTap m_heard;
    Events m_events;
    std::unique_ptr<WebRtcAudioPeer> m_publisher;
    std::unique_ptr<WebRtcAudioPeer> m_subscriber;
};

} // namespace

std::unique_ptr<RoomMedia> createWebRtcRoomMedia(VoiceRoomDevices devices)
{
    // Copied out first: the constructor takes both arguments by value, and moving `devices` would
    // take its `heard` along.
    AudioTap heard = devices.heard;
    return std::make_unique<WebRtcRoomMedia>(std::move(devices), std::move(heard));
}

} // namespace orvo
