/*
 * Joins a LiveKit room over a signalling socket and two peer connections, one publishing the
 * microphone and one receiving the room's media. connect opens the socket, waits for the join,
 * starts the media and negotiates the publisher; incoming messages reach the room through
 * onResponse. Handlers and coroutines meet at the Completion members: a step awaits one under a
 * time limit, and a message, a peer event or a failure completes it. A loss while connected leads
 * to one resume attempt, and if that fails the room ends. Coroutines that use the room after a
 * wait check a QPointer first, because it may have been destroyed meanwhile.
 */
#include "voice_room.h"

#include "room_signal_reading.h"
#include "room_signalling.h"
#include "webrtc_rules.h"

#include "core/clock.h"
#include "core/completion.h"
#include "core/ignored_failure.h"
#include "platform/package_info.h"
#include "services/control_plane/transport/http_transport.h"

#include <QDebug>
#include <QPointer>
#include <QUrl>

#include <cstdint>

namespace orvo {
namespace {

// The protocol version this client speaks, and its time limits.
constexpr int kProtocolVersion = 16;
// Each limit covers one wait, not a whole connect. Opening the socket, the join, the publisher's
// answer, its connection and, if the subscriber is primary, that connection may take 10 seconds
// each, so these waits can add up to 50 seconds. The media's own steps are not limited here.
constexpr std::int64_t kConnectLimitMillis = 10'000;
constexpr std::int64_t kPublishLimitMillis = 10'000;
constexpr std::int64_t kPeerLimitMillis = 10'000;
constexpr std::int64_t kIceRestartLimitMillis = 10'000;
// Renegotiations asked for within this long go out as one offer.
constexpr std::int64_t kNegotiationDebounceMillis = 20;
// How long a leaving room waits for the server's end of the socket's closing.
constexpr int kCloseGraceMillis = 1000;
const char kMicrophoneTrackCid[] = "microphone";

const QString &couldNotConnect()
{
    static const QString sentence = QStringLiteral("The voice room could not be connected.");
    return sentence;
}
// Doubles as a marker: connect compares the stored failure's message with this sentence and swaps
// it for couldNotConnect, since a room that never came up has no connection to lose. Callers of
// fail must therefore use this function and not a copy of the text.
const QString &connectionLost()
{
    static const QString sentence = QStringLiteral("The voice room's connection was lost.");
    return sentence;
}

// Runs a task nobody awaits. The inner lambda is a coroutine without captures: the task and the
// reason are parameters, which live in the coroutine frame, whereas captures would die with the
// temporary lambda. The reason must outlive the task, so callers pass string literals. An
// exception is caught here and handed to ignoreFailure.
void detach(QCoro::Task<> task, const char *reason)
{
    [](QCoro::Task<> running, const char *why) -> QCoro::Task<> {
        try {
            co_await std::move(running);
        } catch (...) {
            ignoreFailure(why);
        }
    }(std::move(task), reason);
}

} // namespace

// The room is its own local participant, so the pointer localParticipant gives out lives exactly
// as long as the room. It is also given out while reconnecting, so a holder does not lose it over
// a short drop.
class LiveKitVoiceRoom final : public VoiceMediaRoom, public VoiceLocalParticipant {
public:
    LiveKitVoiceRoom(VoiceRoomOptions options, LiveKitVoiceRoomConfig config)
        : m_options(std::move(options)), m_config(std::move(config)),
          m_clock(m_config.clock ? *m_config.clock : Clock::system())
    {}
    ~LiveKitVoiceRoom() override { release(); }

    QCoro::Task<> connect(QString serverUrl, QString token,
                          std::optional<VoiceRoomConnectOptions> options) override;
    QCoro::Task<> disconnect() override;
    VoiceRoomConnectionState connectionState() const override { return m_state; }
    VoiceRoomAgentState agentState() const override
    {
        return m_agent ? agentStateOf(*m_agent) : VoiceRoomAgentState::none;
    }
    VoiceLocalParticipant *localParticipant() override
    {
        const bool joined = m_state == VoiceRoomConnectionState::connected ||
                            m_state == VoiceRoomConnectionState::reconnecting;
        return joined ? this : nullptr;
    }
    std::optional<VoiceRoomFailure> lastFailure() const override { return m_failure; }
    QCoro::Task<> setMicrophoneEnabled(bool enabled) override;

    QStringList iceServerUris() const { return m_media ? m_media->iceServerUris() : QStringList{}; }
    bool dataChannelsOpen() const { return m_media && m_media->dataChannelsOpen(); }

private:
    QUrl signallingUrl(bool resume) const;
    QSslConfiguration tlsFor(const QString &host) const;
    std::unique_ptr<RoomSignalling> makeSignalling();
    QCoro::Task<bool> openSignalling(bool resume);
    QCoro::Task<bool> within(Completion<bool> waiter, std::int64_t limitMillis);
    QCoro::Task<bool> negotiatePublisher(bool iceRestart);
    QCoro::Task<> answerSubscriber(QString sdp);
    QCoro::Task<> resume();
    void onResponse(const livekit::SignalResponse &response);
    void onJoin(const livekit::JoinResponse &join);
    void onParticipants(const google::protobuf::RepeatedPtrField<livekit::ParticipantInfo> &list);
    void onLeave(const livekit::LeaveRequest &leave);
    void onLocalCandidate(RoomPeerRole role, const RoomCandidate &candidate);
    void onPeerConnected(RoomPeerRole role, bool connected);
    void onLost();
    void onUndecodable();
    void requestRenegotiation();
    void startPings(std::int64_t intervalMillis, std::int64_t timeoutMillis);
    void stopPings();
    bool send(const livekit::SignalRequest &request);
    void fail(QString message, QString cause = {});
    void failWaiters();
    void setState(VoiceRoomConnectionState state);
    void release();

    VoiceRoomOptions m_options;
    LiveKitVoiceRoomConfig m_config;
    Clock &m_clock;

    QString m_serverUrl;
    QString m_token; // the participant token, later the refreshed one: never logged
    std::optional<VoiceRoomConnectOptions> m_connectOptions;
    std::unique_ptr<RoomSignalling> m_signalling;
    std::unique_ptr<RoomMedia> m_media;
    VoiceRoomConnectionState m_state = VoiceRoomConnectionState::disconnected;
    std::optional<VoiceRoomFailure> m_failure;
    std::optional<livekit::ParticipantInfo> m_agent;
    QString m_participantSid;
    // Set at the start of disconnect and cleared by the next connect. While it is set, fail,
    // onLost and onUndecodable return at once, so closing the room is not reported as a failure.
    bool m_leaving = false;
    bool m_resuming = false;
    // Set when the last connection was made: the peers' ICE servers.
    QList<VoiceIceServer> m_iceServers;
    // The join made the subscriber the primary connection: the room's media (the agent's voice)
    // comes on it, so the call is up only once it is.
    bool m_subscriberPrimary = false;

    // What the running steps wait for; each completes false when the connection goes.
    Completion<bool> m_joined;
    // A step puts in a fresh Completion before it sets off the event, then awaits a copy. Copies
    // share one state, so completing the member ends the wait.
    Completion<bool> m_publisherAnswered;
    Completion<bool> m_publisherConnected;
    Completion<bool> m_subscriberConnected;
    Completion<bool> m_trackPublished;
    Completion<bool> m_reconnected;
    QString m_pendingAnswer;
    QString m_microphoneSid;
    bool m_microphoneStarted = false;
    bool m_microphoneMuted = false;

    std::shared_ptr<ScheduledCall> m_pingTimer;
    std::shared_ptr<ScheduledCall> m_pingDeadline;
    std::int64_t m_pingIntervalMillis = 0;
    std::int64_t m_pingTimeoutMillis = 0;
    std::shared_ptr<ScheduledCall> m_negotiation;
    bool m_negotiating = false;
    bool m_negotiateAgain = false;
};

QUrl LiveKitVoiceRoom::signallingUrl(bool resume) const
{
    QUrl url(m_serverUrl);
    QString path = url.path();
    // A base path is kept and its trailing slashes are dropped: "/voice//" becomes "/voice/rtc",
    // and an empty path becomes "/rtc".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QLatin1String("/rtc"));
    const PackageInfo &package = PackageInfo::current();
    // Built by hand: QUrlQuery would leave "+" in a token unencoded.
    QByteArray query = "access_token=" + QUrl::toPercentEncoding(m_token) +
                       "&auto_subscribe=1&sdk=cpp&version=" +
                       QUrl::toPercentEncoding(package.version) +
                       "&protocol=" + QByteArray::number(kProtocolVersion);
    if (resume)
        query += "&reconnect=1&sid=" + QUrl::toPercentEncoding(m_participantSid);
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

// Gathers the certificates of every rule that lists this host, compared as a whole name without
// regard to case. The newline after each certificate keeps one PEM block from running into the
// next. With no matching rule the text stays empty.
QSslConfiguration LiveKitVoiceRoom::tlsFor(const QString &host) const
{
    QString pem;
    for (const VoiceCertificateRule &rule : m_options.certificateRules) {
        if (!rule.hosts.contains(host, Qt::CaseInsensitive))
            continue;
        for (const QByteArray &certificate : rule.trustedCertificatesPem)
            pem += QString::fromUtf8(certificate) + QLatin1Char('\n');
    }
    return http::trustConfiguration(pem.trimmed());
}

std::unique_ptr<RoomSignalling> LiveKitVoiceRoom::makeSignalling()
{
    auto signalling = std::make_unique<RoomSignalling>(tlsFor(QUrl(m_serverUrl).host()));
    QObject::connect(signalling.get(), &RoomSignalling::received, this,
                     [this](const livekit::SignalResponse &response) { onResponse(response); });
    QObject::connect(signalling.get(), &RoomSignalling::lost, this, [this] { onLost(); });
    QObject::connect(signalling.get(), &RoomSignalling::undecodable, this,
                     [this] { onUndecodable(); });
    return signalling;
}

QCoro::Task<bool> LiveKitVoiceRoom::openSignalling(bool resume)
{
    // A server that never finishes the upgrade is dropped when the limit passes.
    const QPointer<LiveKitVoiceRoom> self(this);
    RoomSignalling *signalling = m_signalling.get();
    // By the time the limit passes, a disconnect or a resume may have replaced or freed this
    // socket. The raw pointer is therefore first compared with the room's current one and used
    // only if they are the same.
    const std::shared_ptr<ScheduledCall> limit =
        m_clock.schedule(kConnectLimitMillis, [signalling, self] {
            if (self && self->m_signalling.get() == signalling)
                signalling->abort();
        });
    auto opening = signalling->open(signallingUrl(resume));
    const bool opened = co_await opening;
    limit->cancel();
    co_return opened;
}

// Awaits a completion for at most limitMillis; running out of time completes it false, the same
// result a failure gives. The waiter is a copy, so a later step may put a new Completion into the
// member without disturbing this wait. Nothing of the room is touched after the wait, so callers
// have to check that it still exists.
QCoro::Task<bool> LiveKitVoiceRoom::within(Completion<bool> waiter, std::int64_t limitMillis)
{
    const std::shared_ptr<ScheduledCall> limit =
        m_clock.schedule(limitMillis, [waiter] { waiter.complete(false); });
    auto waiting = waiter.wait();
    const bool done = co_await waiting;
    limit->cancel();
    co_return done;
}

QCoro::Task<> LiveKitVoiceRoom::connect(QString serverUrl, QString token,
                                        std::optional<VoiceRoomConnectOptions> options)
{
    if (m_state != VoiceRoomConnectionState::disconnected || m_signalling)
        throw VoiceRoomFailure(QStringLiteral("The voice room is already connected."));
    const QPointer<LiveKitVoiceRoom> self(this);
    m_serverUrl = std::move(serverUrl);
    m_token = std::move(token);
    m_connectOptions = std::move(options);
    m_failure.reset();
    m_leaving = false;
    // Reset before any socket exists, because events can come ahead of the step that waits for
    // them: CannedRoomMedia reports the publisher connected while negotiatePublisher is still
    // applying the answer. Resetting just before the wait would discard that event and let the
    // wait run out after 10 seconds.
    m_joined = {};
    m_publisherAnswered = {};
    m_publisherConnected = {};
    m_subscriberConnected = {};
    m_subscriberPrimary = false;
    setState(VoiceRoomConnectionState::connecting);

    try {
        m_signalling = makeSignalling();
    } catch (const std::exception &) {
        // The trusted authority does not parse; the reason stays in the debug log.
        qDebug() << "The voice room's trusted authority could not be read";
        setState(VoiceRoomConnectionState::disconnected);
        throw VoiceRoomFailure(couldNotConnect());
    }
    auto opening = openSignalling(false);
    bool ok = co_await opening;
    if (!self)
        co_return;
    if (ok) {
        auto joining = within(m_joined, kConnectLimitMillis);
        ok = co_await joining;
        if (!self)
            co_return;
    }
    if (ok && !m_leaving) {
        m_media = m_config.media ? m_config.media() : createWebRtcRoomMedia(m_config.devices);
        RoomMedia::Events events;
        events.localCandidate = [self](RoomPeerRole role, RoomCandidate candidate) {
            if (self)
                self->onLocalCandidate(role, candidate);
        };
        events.peerConnected = [self](RoomPeerRole role, bool connected) {
            if (self)
                self->onPeerConnected(role, connected);
        };
        ok = m_media &&
             m_media->start(m_iceServers,
                            gst::localAddressesForServer(QUrl(m_serverUrl).host()), std::move(events));
        if (ok) {
            auto negotiating = negotiatePublisher(false);
            ok = co_await negotiating;
            if (!self)
                co_return;
        }
        if (ok) {
            auto connecting = within(m_publisherConnected, kPeerLimitMillis);
            ok = co_await connecting;
            if (!self)
                co_return;
        }
        if (ok && m_subscriberPrimary) {
            auto subscribing = within(m_subscriberConnected, kPeerLimitMillis);
            ok = co_await subscribing;
            if (!self)
                co_return;
        }
    }
    // A disconnect came in while connecting. It closes the media and the socket itself and sets
    // the final state, so this only reports the failed attempt.
    if (m_leaving)
        throw VoiceRoomFailure(couldNotConnect());
    // fail leaves a connecting room's state alone and only records the message, so the clean-up is
    // done here. The message moves into the exception and m_failure is emptied, so lastFailure
    // does not repeat it. A server that ends the session during connecting keeps its own sentence,
    // while a lost socket becomes couldNotConnect.
    if (!ok || m_state != VoiceRoomConnectionState::connecting) {
        const QString message = m_failure ? m_failure->message() : couldNotConnect();
        m_failure.reset();
        release();
        setState(VoiceRoomConnectionState::disconnected);
        throw VoiceRoomFailure(message == connectionLost() ? couldNotConnect() : message);
    }
    setState(VoiceRoomConnectionState::connected);
}

// One offer and answer round for the publisher. False means no media or offer, a failed send, no
// answer in 10 seconds or an answer the media refused. The media is checked again after each wait
// because a disconnect or a failure may have closed it. A renegotiation asked for during the round
// is noted and follows once the round succeeds.
QCoro::Task<bool> LiveKitVoiceRoom::negotiatePublisher(bool iceRestart)
{
    if (!m_media)
        co_return false;
    const QPointer<LiveKitVoiceRoom> self(this);
    m_negotiating = true;
    // Made new before the offer goes out: the completion of the previous round would otherwise end
    // this wait at once, with the old SDP still in m_pendingAnswer.
    m_publisherAnswered = {};
    auto offering = m_media->publisherOffer(iceRestart);
    const std::optional<QString> offer = co_await offering;
    if (!self)
        co_return false;
    bool ok = false;
    if (offer && m_media) {
        livekit::SignalRequest request;
        request.mutable_offer()->set_type("offer");
        request.mutable_offer()->set_sdp(offer->toStdString());
        if (send(request)) {
            auto answering = within(m_publisherAnswered, kPeerLimitMillis);
            ok = co_await answering;
            if (!self)
                co_return false;
            if (ok && m_media) {
                auto applying = m_media->setPublisherAnswer(m_pendingAnswer);
                ok = co_await applying;
                if (!self)
                    co_return false;
            }
        }
    }
    m_negotiating = false;
    if (ok && m_negotiateAgain) {
        m_negotiateAgain = false;
        requestRenegotiation();
    }
    co_return ok;
}

// Folds requests together. A request during a round sets a flag for the end of that round; a
// request while the timer runs is already covered by it. For example, requests at 0, 5 and 15 ms
// lead to a single offer at 20 ms.
void LiveKitVoiceRoom::requestRenegotiation()
{
    if (m_negotiating) {
        m_negotiateAgain = true;
        return;
    }
    if (m_negotiation)
        return;
    const QPointer<LiveKitVoiceRoom> self(this);
    m_negotiation = m_clock.schedule(kNegotiationDebounceMillis, [self] {
        if (!self)
            return;
        self->m_negotiation.reset();
        if (self->m_state != VoiceRoomConnectionState::connected || !self->m_media)
            return;
        detach(
            [](QPointer<LiveKitVoiceRoom> room) -> QCoro::Task<> {
                auto negotiating = room->negotiatePublisher(false);
                const bool ok = co_await negotiating;
                // The pointer is checked again because the round also returns false when the room
                // was destroyed. A room that is no longer connected is left to the resume or
                // disconnect that changed its state.
                if (!ok && room && room->m_state == VoiceRoomConnectionState::connected)
                    room->fail(connectionLost());
            }(self),
            "renegotiating the voice room's publisher");
    });
}

QCoro::Task<> LiveKitVoiceRoom::answerSubscriber(QString sdp)
{
    if (!m_media)
        co_return;
    const QPointer<LiveKitVoiceRoom> self(this);
    auto answering = m_media->answerSubscriber(sdp);
    const std::optional<QString> answer = co_await answering;
    if (!self || !m_media)
        co_return;
    if (!answer) {
        fail(QStringLiteral("The voice room sent a description it could not take."));
        co_return;
    }
    livekit::SignalRequest request;
    request.mutable_answer()->set_type("answer");
    request.mutable_answer()->set_sdp(answer->toStdString());
    send(request);
}

QCoro::Task<> LiveKitVoiceRoom::setMicrophoneEnabled(bool enabled)
{
    if (!localParticipant())
        throw VoiceRoomFailure(QStringLiteral("The voice room is not connected."));
    const QPointer<LiveKitVoiceRoom> self(this);
    // First enable: announce the track, wait for the server's reply, open the device, then
    // renegotiate so that the new track gets into an offer. m_microphoneStarted is set only at the
    // end, so after a failure at any step the next enable begins again with the announcement.
    if (enabled && !m_microphoneStarted) {
        // The track is announced first; its media joins the publisher once the server knows it.
        m_trackPublished = {};
        livekit::SignalRequest request;
        livekit::AddTrackRequest *track = request.mutable_add_track();
        track->set_cid(kMicrophoneTrackCid);
        track->set_name("microphone");
        track->set_type(livekit::AUDIO);
        track->set_source(livekit::MICROPHONE);
        if (!send(request))
            throw VoiceRoomFailure(QStringLiteral("The voice room is not connected."));
        auto publishing = within(m_trackPublished, kPublishLimitMillis);
        const bool published = co_await publishing;
        if (!self)
            co_return;
        if (!published || !m_media)
            throw VoiceRoomFailure(QStringLiteral("The microphone could not be published."));
        auto opening = m_media->startMicrophone();
        const std::optional<MicrophoneFailure> refused = co_await opening;
        if (!self)
            co_return;
        if (refused && refused->noAudioDevice)
            throw VoiceRoomFailure::noAudioDevice(
                QStringLiteral("No microphone or speaker is available."), refused->words);
        if (refused)
            throw VoiceRoomFailure(QStringLiteral("The microphone could not be opened."),
                                   refused->words);
        if (!m_media)
            throw VoiceRoomFailure(QStringLiteral("The microphone could not be published."));
        m_microphoneStarted = true;
        m_microphoneMuted = false;
        requestRenegotiation();
        co_return;
    }
    // Nothing to do when the microphone was never started or is already in the wanted state. With
    // enabled true and muted false both sides are false, so it returns; with enabled false the
    // right side is true and the mute goes out.
    if (!m_microphoneStarted || m_microphoneMuted == !enabled)
        co_return;
    m_microphoneMuted = !enabled;
    if (m_media)
        m_media->setMicrophoneMuted(m_microphoneMuted);
    livekit::SignalRequest request;
    request.mutable_mute()->set_sid(m_microphoneSid.toStdString());
    request.mutable_mute()->set_muted(m_microphoneMuted);
    send(request);
}

QCoro::Task<> LiveKitVoiceRoom::disconnect()
{
    // A second call after the socket has been handed over returns at once and does not wait for
    // the first one to finish closing.
    if (m_leaving && !m_signalling)
        co_return;
    m_leaving = true;
    const QPointer<LiveKitVoiceRoom> self(this);
    if (m_signalling && m_signalling->isOpen()) {
        livekit::SignalRequest request;
        request.mutable_leave()->set_action(livekit::LeaveRequest::DISCONNECT);
        send(request);
    }
    failWaiters();
    stopPings();
    if (m_media) {
        m_media->close();
        m_media.reset();
    }
    if (m_signalling) {
        // The socket moves into this coroutine because the room may be destroyed during the grace
        // time. Its signals are cut off first so that its closing does not reach onLost, and the
        // room is checked only after the socket has been discarded.
        std::unique_ptr<RoomSignalling> signalling = std::move(m_signalling);
        QObject::disconnect(signalling.get(), nullptr, this, nullptr);
        auto closing = signalling->close(kCloseGraceMillis);
        co_await closing;
        RoomSignalling::discard(std::move(signalling));
        if (!self)
            co_return;
    }
    m_agent.reset();
    setState(VoiceRoomConnectionState::disconnected);
}

bool LiveKitVoiceRoom::send(const livekit::SignalRequest &request)
{
    return m_signalling && m_signalling->send(request);
}

void LiveKitVoiceRoom::onResponse(const livekit::SignalResponse &response)
{
    switch (response.message_case()) {
    case livekit::SignalResponse::kJoin:
        onJoin(response.join());
        break;
    case livekit::SignalResponse::kAnswer:
        m_pendingAnswer = QString::fromStdString(response.answer().sdp());
        m_publisherAnswered.complete(true);
        break;
    case livekit::SignalResponse::kOffer:
        detach(answerSubscriber(QString::fromStdString(response.offer().sdp())),
               "answering the voice room's offer");
        break;
    case livekit::SignalResponse::kTrickle: {
        const auto candidate =
            parseRoomCandidate(QByteArray::fromStdString(response.trickle().candidateinit()));
        // A candidate that does not read is dropped: ICE goes on with the others.
        if (candidate && m_media)
            m_media->addRemoteCandidate(response.trickle().target() == livekit::SUBSCRIBER
                                            ? RoomPeerRole::subscriber
                                            : RoomPeerRole::publisher,
                                        *candidate);
        break;
    }
    case livekit::SignalResponse::kUpdate:
        onParticipants(response.update().participants());
        break;
    case livekit::SignalResponse::kTrackPublished:
        if (response.track_published().cid() == kMicrophoneTrackCid) {
            m_microphoneSid = QString::fromStdString(response.track_published().track().sid());
            m_trackPublished.complete(true);
        }
        break;
    case livekit::SignalResponse::kLeave:
        onLeave(response.leave());
        break;
    case livekit::SignalResponse::kMute:
        // The server muted the microphone.
        if (QString::fromStdString(response.mute().sid()) == m_microphoneSid && m_media) {
            // Applied without answering: the request came from the server, so a mute sent back
            // would only repeat it. An unmute from the server takes the same path.
            m_microphoneMuted = response.mute().muted();
            m_media->setMicrophoneMuted(m_microphoneMuted);
        }
        break;
    case livekit::SignalResponse::kRefreshToken:
        // A resume builds its URL from m_token, so it uses the refreshed token instead of the one
        // connect was given.
        m_token = QString::fromStdString(response.refresh_token());
        break;
    case livekit::SignalResponse::kReconnect:
        if (m_resuming) {
            if (!(m_connectOptions && !m_connectOptions->iceServers.isEmpty()) &&
                response.reconnect().ice_servers_size() > 0)
                m_iceServers = iceServersOf(response.reconnect().ice_servers());
            m_reconnected.complete(true);
        }
        break;
    case livekit::SignalResponse::kPongResp:
        if (m_pingDeadline) {
            m_pingDeadline->cancel();
            m_pingDeadline.reset();
        }
        break;
    case livekit::SignalResponse::MESSAGE_NOT_SET:
        break;
    }
}

void LiveKitVoiceRoom::onJoin(const livekit::JoinResponse &join)
{
    if (m_joined.isComplete()) {
        // A join again on a resumed socket stands for the reconnect answer.
        if (m_resuming)
            m_reconnected.complete(true);
        return;
    }
    m_participantSid = QString::fromStdString(join.participant().sid());
    // The grant's relay servers when it lists any, else the room server's.
    if (m_connectOptions && !m_connectOptions->iceServers.isEmpty())
        m_iceServers = m_connectOptions->iceServers;
    else
        m_iceServers = iceServersOf(join.ice_servers());
    m_subscriberPrimary = join.subscriber_primary();
    onParticipants(join.other_participants());
    // The join's values are scaled by 1000 for the millisecond timers: an interval of 30 becomes
    // 30,000. The cast comes before the multiplication, so it is done in 64 bits.
    startPings(std::int64_t(join.ping_interval()) * 1000, std::int64_t(join.ping_timeout()) * 1000);
    // Completed last, because connect reads m_iceServers and m_subscriberPrimary once this wait
    // has ended.
    m_joined.complete(true);
}

// Follows a single agent, the first one seen. Lists are treated as updates: a participant that is
// not listed keeps its last state. With agents A and B and none followed yet, A is taken and B
// skipped; if a later list has A disconnected and then B, A is dropped and B taken. changed is
// emitted at most once per list.
void LiveKitVoiceRoom::onParticipants(
    const google::protobuf::RepeatedPtrField<livekit::ParticipantInfo> &list)
{
    bool changedAgent = false;
    for (const livekit::ParticipantInfo &participant : list) {
        const bool isAgent = participant.kind() == livekit::ParticipantInfo::AGENT;
        const bool isCurrent = m_agent && m_agent->sid() == participant.sid();
        if (!isAgent && !isCurrent)
            continue;
        if (participant.state() == livekit::ParticipantInfo::DISCONNECTED) {
            if (isCurrent) {
                m_agent.reset();
                changedAgent = true;
            }
            continue;
        }
        if (!m_agent || isCurrent) {
            m_agent = participant;
            changedAgent = true;
        }
    }
    if (changedAgent)
        emit changed();
}

void LiveKitVoiceRoom::onLeave(const livekit::LeaveRequest &leave)
{
    if (leave.action() == livekit::LeaveRequest::DISCONNECT) {
        fail(QStringLiteral("The voice room ended the session."));
        return;
    }
    // RESUME or RECONNECT: this socket is done; the room tries to resume once.
    onLost();
}

void LiveKitVoiceRoom::onLocalCandidate(RoomPeerRole role, const RoomCandidate &candidate)
{
    livekit::SignalRequest request;
    request.mutable_trickle()->set_candidateinit(roomCandidateJson(candidate).toStdString());
    request.mutable_trickle()->set_target(role == RoomPeerRole::subscriber ? livekit::SUBSCRIBER
                                                                           : livekit::PUBLISHER);
    send(request);
}

// Only the connected state turns a dropped peer into a loss. While connecting or resuming, the
// waits and their limits decide instead.
void LiveKitVoiceRoom::onPeerConnected(RoomPeerRole role, bool connected)
{
    if (role == RoomPeerRole::publisher && connected)
        m_publisherConnected.complete(true);
    if (role == RoomPeerRole::subscriber && connected)
        m_subscriberConnected.complete(true);
    if (!connected && m_state == VoiceRoomConnectionState::connected)
        onLost();
}

// Sorts a loss by state. While connecting it fails the attempt; when connected it starts a resume;
// during a resume it completes m_reconnected false, which ends the wait for the server's answer. A
// second report of the same loss therefore does not start a second resume.
void LiveKitVoiceRoom::onLost()
{
    if (m_leaving)
        return;
    if (m_state == VoiceRoomConnectionState::connecting) {
        fail(connectionLost());
        return;
    }
    if (m_state != VoiceRoomConnectionState::connected || m_resuming) {
        if (m_resuming)
            m_reconnected.complete(false);
        return;
    }
    detach(resume(), "resuming the voice room");
}

// Takes up the session on a new socket with the same participant sid and keeps the media, on which
// it restarts ICE. Each of the four waits has a 10-second limit, so they may add up to 40 seconds.
// If the room was destroyed or left meanwhile, it returns without touching the state, which is
// then for disconnect to settle.
QCoro::Task<> LiveKitVoiceRoom::resume()
{
    const QPointer<LiveKitVoiceRoom> self(this);
    m_resuming = true;
    m_reconnected = {};
    stopPings();
    setState(VoiceRoomConnectionState::reconnecting);
    RoomSignalling::discard(std::move(m_signalling));
    m_signalling = makeSignalling();
    auto opening = openSignalling(true);
    bool ok = co_await opening;
    if (!self || m_leaving)
        co_return;
    if (ok) {
        auto waiting = within(m_reconnected, kConnectLimitMillis);
        ok = co_await waiting;
        if (!self || m_leaving)
            co_return;
    }
    if (ok) {
        // The transports may have gone with the socket: ICE starts over on the publisher.
        m_publisherConnected = {};
        auto restarting = negotiatePublisher(true);
        ok = co_await restarting;
        if (!self || m_leaving)
            co_return;
        if (ok) {
            auto connecting = within(m_publisherConnected, kIceRestartLimitMillis);
            ok = co_await connecting;
            if (!self || m_leaving)
                co_return;
        }
    }
    m_resuming = false;
    if (!ok) {
        fail(connectionLost());
        co_return;
    }
    startPings(m_pingIntervalMillis, m_pingTimeoutMillis);
    setState(VoiceRoomConnectionState::connected);
}

void LiveKitVoiceRoom::onUndecodable()
{
    if (m_leaving)
        return;
    fail(QStringLiteral("The voice room sent a message it could not read."));
}

void LiveKitVoiceRoom::startPings(std::int64_t intervalMillis, std::int64_t timeoutMillis)
{
    stopPings();
    // Both values outlive stopPings, so that resume can start the pings again with what the join
    // gave. They are stored even for an interval of zero or less, which sends no pings.
    m_pingIntervalMillis = intervalMillis;
    m_pingTimeoutMillis = timeoutMillis;
    if (intervalMillis <= 0)
        return;
    const QPointer<LiveKitVoiceRoom> self(this);
    m_pingTimer = scheduleRepeating(m_clock, intervalMillis, [self] {
        if (!self)
            return;
        livekit::SignalRequest request;
        request.mutable_ping_req()->set_timestamp(self->m_clock.now().millis());
        self->send(request);
        // One deadline runs at a time, counted from the first ping left unanswered. With an
        // interval of 5 seconds and a timeout of 15, pings at 5, 10 and 15 seconds without a pong
        // lead to an abort at 20. Setting it anew with each ping would keep pushing it back
        // whenever the interval is the shorter.
        if (self->m_pingTimeoutMillis > 0 && !self->m_pingDeadline)
            self->m_pingDeadline = self->m_clock.schedule(self->m_pingTimeoutMillis, [self] {
                if (!self)
                    return;
                self->m_pingDeadline.reset();
                // No answer in time: the socket is as good as gone.
                if (self->m_signalling)
                    self->m_signalling->abort();
            });
    });
}

void LiveKitVoiceRoom::stopPings()
{
    if (m_pingTimer)
        m_pingTimer->cancel();
    if (m_pingDeadline)
        m_pingDeadline->cancel();
    m_pingTimer.reset();
    m_pingDeadline.reset();
}

void LiveKitVoiceRoom::fail(QString message, QString cause)
{
    if (m_leaving)
        return;
    // Read before failWaiters, since completing a waiter may let connect go on, and connect
    // changes the state itself. Reading it afterwards could run the clean-up below a second time.
    const bool wasConnecting = m_state == VoiceRoomConnectionState::connecting;
    m_failure = VoiceRoomFailure(std::move(message), std::move(cause));
    failWaiters();
    if (wasConnecting)
        return; // the connect reports it
    // m_failure is already set and the media and socket are gone before the state changes, so a
    // listener on changed can read lastFailure and finds the room fully closed.
    release();
    m_agent.reset();
    setState(VoiceRoomConnectionState::disconnected);
}

void LiveKitVoiceRoom::failWaiters()
{
    m_joined.complete(false);
    m_publisherAnswered.complete(false);
    m_publisherConnected.complete(false);
    m_subscriberConnected.complete(false);
    m_trackPublished.complete(false);
    m_reconnected.complete(false);
}

void LiveKitVoiceRoom::setState(VoiceRoomConnectionState state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit changed();
}

// Frees the timers, the media and the socket without a leave message to the server. The
// destructor, a failed connect and fail all use it, so it has to cope with parts that are already
// gone.
void LiveKitVoiceRoom::release()
{
    stopPings();
    if (m_negotiation) {
        m_negotiation->cancel();
        m_negotiation.reset();
    }
    if (m_media) {
        m_media->close();
        m_media.reset();
    }
    RoomSignalling::discard(std::move(m_signalling));
}

std::shared_ptr<VoiceMediaRoom> createLiveKitVoiceRoom(VoiceRoomOptions options,
                                                       LiveKitVoiceRoomConfig config)
{
    return std::make_shared<LiveKitVoiceRoom>(std::move(options), std::move(config));
}

VoiceMediaRoomFactory liveKitVoiceRoomFactory(LiveKitVoiceRoomConfig config)
{
    // The lambda holds its own copy of the config and passes a copy to each room, so one factory
    // can make several rooms.
    return [config](VoiceRoomOptions options) {
        return createLiveKitVoiceRoom(std::move(options), config);
    };
}

// Gives an empty list for a room of another implementation and for one that has no media at the
// moment.
QStringList voiceRoomIceServerUris(VoiceMediaRoom &room)
{
    auto *liveKit = dynamic_cast<LiveKitVoiceRoom *>(&room);
    return liveKit ? liveKit->iceServerUris() : QStringList{};
}

bool voiceRoomDataChannelsOpen(VoiceMediaRoom &room)
{
    auto *liveKit = dynamic_cast<LiveKitVoiceRoom *>(&room);
    return liveKit && liveKit->dataChannelsOpen();
}

} // namespace orvo
