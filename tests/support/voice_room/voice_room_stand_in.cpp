/*
 * Plays the server side of a voice call over one WebSocket, with protobuf messages for signalling
 * and, if asked, real WebRTC audio. An upgrade that passes the query checks is accepted and
 * joined, and each request is then recorded and answered according to the script fields. The
 * client's first offer creates both media peers, and the answer to it is followed by the room's
 * own offer. From then on a 20 ms timer feeds the agent's voice, and in its silent ticks decides
 * whether the user has spoken. Timers, sockets and replies depend on a running event loop, which
 * waitFor() turns while a test waits.
 */
#include "support/voice_room/voice_room_stand_in.h"

#include "webrtc_audio_peer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QtEndian>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <cmath>
#include <numbers>

namespace orvo::test {

namespace {

// The agent's voice: 16-bit mono samples at this rate, fed in 20 ms pieces.
constexpr int kVoiceRate = 22050;
// 22050 / 50 is 441 samples, or 882 bytes, for each 20 ms piece.
constexpr int kPieceSamples = kVoiceRate / 50;
// The user counts as having spoken after this many loud buffers while the agent listens.
constexpr int kSpokenBuffers = 40;
constexpr double kLoud = 0.05;
constexpr int kThinkingMs = 600;

// A missing key gives an empty string, so it fails the comparisons below like a wrong value.
QString queryValue(const RecordedRequest &upgrade, const char *key)
{
    const QUrlQuery query(QString::fromLatin1(upgrade.query));
    return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

// The samples of a 16-bit mono WAV file; empty when it is not one.
QByteArray wavSamples(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return {};
    // Chunks follow the 12-byte RIFF header, each with a 4-byte id, a 4-byte little-endian size
    // and its payload. The format chunk is skipped like the others, so the caller must supply
    // 16-bit mono samples at kVoiceRate.
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        // mid() stops at the end of the file, so a size larger than what is left gives the bytes
        // that are there.
        if (id == "data")
            return bytes.mid(at + 8, qsizetype(size));
        // Payloads of odd size are followed by a pad byte: a size of 5 moves on by 8 + 5 + 1 = 14.
        at += 8 + qsizetype(size) + (size & 1);
    }
    return {};
}

// The phase is carried from call to call because a piece holds 8.8 periods of 440 Hz. Starting
// each piece at zero would put a jump, heard as a click, at every border.
QByteArray tonePiece(qint64 &phase)
{
    QByteArray piece(kPieceSamples * 2, Qt::Uninitialized);
    auto *samples = reinterpret_cast<qint16 *>(piece.data());
    for (int i = 0; i < kPieceSamples; ++i, ++phase)
        samples[i] = qint16(9000 * std::sin(2 * std::numbers::pi * 440.0 * double(phase) /
                                            kVoiceRate));
    return piece;
}

} // namespace

// Lives from startMediaPeers() to stopMedia(). Destroying it also ends the timer that calls
// feedVoice().
struct VoiceRoomStandIn::Voice {
    QTimer pieces;
    QList<QByteArray> phrases;
    // One past the phrase last begun, so it can equal the number of phrases; speak() brings it
    // back into range.
    int nextPhrase = 0;
    QByteArray speaking; // what is left of the phrase being spoken
    qint64 tonePhase = 0;
    // The value of the m_heard->buffers counter when the agent last finished a phrase. That
    // counter takes in quiet buffers as well as loud ones.
    int loudBuffersSeen = 0;
    bool thinking = false;
};

VoiceRoomStandIn::VoiceRoomStandIn(FakeControlPlane &server, QString token, QObject *parent)
    : VoiceRoomStandIn(
          server, [token](const QString &offered) { return offered == token; }, parent)
{}

VoiceRoomStandIn::VoiceRoomStandIn(FakeControlPlane &server, Authorization authorized,
                                   QObject *parent)
    : QObject(parent), m_authorized(std::move(authorized))
{
    // The second callback judges an upgrade: a reply refuses it and nullopt lets it through. Both
    // capture this, so the room has to outlive the upgrades the server handles.
    server.acceptWebSockets(
        "/voice-media/rtc",
        [this](QWebSocket *socket, const RecordedRequest &upgrade) { accept(socket, upgrade); },
        [this](const RecordedRequest &upgrade) -> std::optional<ScriptedReply> {
            // Recorded before the checks, so upgrades() also lists the refused ones.
            m_upgrades.append(upgrade);
            if (!m_authorized(queryValue(upgrade, "access_token")))
                return ScriptedReply::json(401, R"({"error":"invalid token"})");
            if (queryValue(upgrade, "protocol") != u"16" ||
                queryValue(upgrade, "auto_subscribe") != u"1")
                return ScriptedReply::json(400, R"({"error":"unsupported client"})");
            return std::nullopt;
        });
}

// Defined here because the unique_ptr members need the complete Voice and WebRtcAudioPeer types to
// destroy them.
VoiceRoomStandIn::~VoiceRoomStandIn() { stopMedia(); }

// Does nothing harmful when no media runs, so it can be called repeatedly. The voice goes first so
// that its timer can't feed a closing peer. Clearing m_subscriberOffered lets the next call get
// its offer. The m_heard counters are left alone: they stay readable after a call and go on
// counting in the next.
void VoiceRoomStandIn::stopMedia()
{
    m_voice.reset();
    if (m_publisherSide)
        m_publisherSide->close();
    if (m_subscriberSide)
        m_subscriberSide->close();
    m_publisherSide.reset();
    m_subscriberSide.reset();
    m_subscriberOffered = false;
}

const QByteArray &VoiceRoomStandIn::cannedSdp()
{
    static const QByteArray sdp = "v=0\r\no=- 7 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                                  "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\n"
                                  "a=rtpmap:111 OPUS/48000/2\r\n";
    return sdp;
}

QList<livekit::SignalRequest>
VoiceRoomStandIn::requestsOf(livekit::SignalRequest::MessageCase kind) const
{
    QList<livekit::SignalRequest> matching;
    for (const livekit::SignalRequest &request : m_requests)
        if (request.message_case() == kind)
            matching.append(request);
    return matching;
}

bool VoiceRoomStandIn::isConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void VoiceRoomStandIn::accept(QWebSocket *socket, const RecordedRequest &upgrade)
{
    // There is one client at a time, and a newer socket replaces the older. The old one's media
    // survives this unless its client had sent a leave, which is what makes a resume possible.
    if (m_socket)
        m_socket->abort();
    m_socket = socket;
    connect(socket, &QWebSocket::binaryMessageReceived, this, &VoiceRoomStandIn::received);
    // A client that left takes its media with it; a resuming one keeps the peers.
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        // The comparison keeps a late signal from a replaced socket from stopping the media of the
        // current one.
        if (m_socket == socket && m_left)
            stopMedia();
    });
    // A resume keeps the peers, the agent's state and the count of spoken phrases; any other
    // connection begins a new call.
    const bool resume = queryValue(upgrade, "reconnect") == u"1";
    if (!resume) {
        stopMedia();
        m_left = false;
        m_spokenPhrases = 0;
    }
    if (neverJoin)
        return;
    // With this as context, the timer is dropped if the room is destroyed first. The delayed join
    // goes to whichever socket is current by then.
    if (joinDelayMs > 0)
        QTimer::singleShot(joinDelayMs, this, [this, resume] { join(resume); });
    else
        join(resume);
}

// Built afresh from m_agentState and m_agentPresent for the join and for each update. The sid and
// identity stay the same, so the client can match an update to the participant it knows.
livekit::ParticipantInfo VoiceRoomStandIn::agentInfo() const
{
    livekit::ParticipantInfo agent;
    agent.set_sid("PA_agent");
    agent.set_identity("agent-nova");
    agent.set_kind(livekit::ParticipantInfo::AGENT);
    (*agent.mutable_attributes())["lk.agent.state"] = m_agentState.toStdString();
    if (!m_agentPresent)
        agent.set_state(livekit::ParticipantInfo::DISCONNECTED);
    return agent;
}

void VoiceRoomStandIn::join(bool resume)
{
    livekit::SignalResponse response;
    // A resumed client gets only the reconnect message, with no participants and no change to the
    // agent's state.
    if (resume) {
        response.mutable_reconnect();
        sendResponse(response);
        return;
    }
    m_agentState = agentStateOnJoin;
    livekit::JoinResponse *joined = response.mutable_join();
    joined->mutable_participant()->set_sid("PA_owner");
    joined->mutable_participant()->set_identity("owner-1");
    *joined->add_other_participants() = agentInfo();
    // Each inner list becomes one server entry: {{a, b}, {c}} gives two entries, the first with
    // two URLs.
    for (const QStringList &urls : joinIceServers) {
        livekit::ICEServer *server = joined->add_ice_servers();
        for (const QString &url : urls)
            server->add_urls(url.toStdString());
    }
    joined->set_subscriber_primary(subscriberPrimary);
    joined->set_ping_interval(pingIntervalSeconds);
    joined->set_ping_timeout(pingTimeoutSeconds);
    sendResponse(response);
}

void VoiceRoomStandIn::received(const QByteArray &bytes)
{
    livekit::SignalRequest request;
    if (!request.ParseFromArray(bytes.constData(), int(bytes.size())))
        return;
    // Recorded before the silent check, so a test can still see what the client sent to a room
    // that no longer answers. Bytes that don't parse are neither recorded nor signalled.
    m_requests.append(request);
    if (!silent) {
        switch (request.message_case()) {
        case livekit::SignalRequest::kOffer:
            answerPublisher(request.offer());
            break;
        case livekit::SignalRequest::kAnswer:
            onClientAnswer(request.answer());
            break;
        case livekit::SignalRequest::kTrickle:
            onClientCandidate(request.trickle());
            break;
        case livekit::SignalRequest::kAddTrack:
            if (answerAddTrack) {
                livekit::SignalResponse response;
                // The client's own cid is echoed so that it can tell which of its tracks was
                // published.
                response.mutable_track_published()->set_cid(request.add_track().cid());
                livekit::TrackInfo *track = response.mutable_track_published()->mutable_track();
                track->set_sid("TR_microphone");
                track->set_type(request.add_track().type());
                track->set_source(request.add_track().source());
                sendResponse(response);
            }
            break;
        case livekit::SignalRequest::kLeave:
            m_left = true;
            stopMedia();
            break;
        case livekit::SignalRequest::kPingReq:
            if (answerPings) {
                livekit::SignalResponse response;
                response.mutable_pong_resp()->set_last_ping_timestamp(
                    request.ping_req().timestamp());
                sendResponse(response);
            }
            break;
        default:
            break;
        }
    }
    // Emitted after the handling above, so a slot sees its immediate effects, such as media
    // stopped by a leave.
    emit requestReceived(request);
}

void VoiceRoomStandIn::answerPublisher(const livekit::SessionDescription &offer)
{
    if (!withMedia) {
        livekit::SignalResponse response;
        response.mutable_answer()->set_type("answer");
        response.mutable_answer()->set_sdp(cannedSdp().toStdString());
        sendResponse(response);
        offerSubscriberTrack();
        return;
    }
    startMediaPeers();
    const QPointer<VoiceRoomStandIn> self(this);
    // The room and the SDP are parameters, not captures, because a coroutine copies its parameters
    // into its frame while captures die with the lambda object at the end of this statement. The
    // QPointer is tested again after co_await, as the room may be destroyed during the wait.
    [](QPointer<VoiceRoomStandIn> room, QString sdp) -> QCoro::Task<> {
        auto answering = room->m_publisherSide->answerOffer(sdp);
        const std::optional<QString> answer = co_await answering;
        if (!room || !answer)
            co_return;
        livekit::SignalResponse response;
        response.mutable_answer()->set_type("answer");
        response.mutable_answer()->set_sdp(answer->toStdString());
        room->sendResponse(response);
        room->offerSubscriberTrack();
    }(self, QString::fromStdString(offer.sdp()));
}

void VoiceRoomStandIn::offerSubscriberTrack()
{
    if (!offerSubscriber || m_subscriberOffered)
        return;
    // Set before the offer is made, so that a further client offer arriving during the wait
    // doesn't start a second one.
    m_subscriberOffered = true;
    if (!withMedia) {
        livekit::SignalResponse response;
        response.mutable_offer()->set_type("offer");
        response.mutable_offer()->set_sdp(cannedSdp().toStdString());
        sendResponse(response);
        return;
    }
    const QPointer<VoiceRoomStandIn> self(this);
    [](QPointer<VoiceRoomStandIn> room) -> QCoro::Task<> {
        auto offering = room->m_subscriberSide->createOffer(false);
        const std::optional<QString> offer = co_await offering;
        if (!room || !offer)
            co_return;
        livekit::SignalResponse response;
        response.mutable_offer()->set_type("offer");
        response.mutable_offer()->set_sdp(offer->toStdString());
        room->sendResponse(response);
    }(self);
}

void VoiceRoomStandIn::onClientAnswer(const livekit::SessionDescription &answer)
{
    // An answer to the canned offer has no peer to go to and is only recorded.
    if (!withMedia || !m_subscriberSide)
        return;
    m_subscriberSide->setAnswer(QString::fromStdString(answer.sdp()));
}

void VoiceRoomStandIn::onClientCandidate(const livekit::TrickleRequest &trickle)
{
    if (!withMedia)
        return;
    const std::optional<RoomCandidate> candidate =
        parseRoomCandidate(QByteArray::fromStdString(trickle.candidateinit()));
    // The target names the client's connection, and each has its counterpart here. A candidate
    // that doesn't parse, or that comes before the peers exist, is dropped.
    WebRtcAudioPeer *peer = trickle.target() == livekit::SUBSCRIBER ? m_subscriberSide.get()
                                                                   : m_publisherSide.get();
    if (candidate && peer)
        peer->addRemoteCandidate(*candidate);
}

void VoiceRoomStandIn::sendCandidate(livekit::SignalTarget target, const QByteArray &json)
{
    livekit::SignalResponse response;
    response.mutable_trickle()->set_candidateinit(json.toStdString());
    response.mutable_trickle()->set_target(target);
    sendResponse(response);
}

void VoiceRoomStandIn::startMediaPeers()
{
    // Later offers of the same call reuse the peers; stopMedia() is what allows new ones.
    if (m_publisherSide)
        return;
    const QPointer<VoiceRoomStandIn> self(this);
    // The client's publisher reaches this side's answerer; candidates for it go back with the
    // publisher as their target.
    WebRtcAudioPeerConfig receiving;
    receiving.name = QStringLiteral("orvo-stand-in-receiving");
    receiving.localAddresses = {QStringLiteral("127.0.0.1")};
    // The sink discards the audio without waiting for the clock, since only the reported peak
    // matters.
    receiving.sink = QStringLiteral("fakesink sync=false");
    // The callback holds its own reference to the counters instead of the room, so it stays valid
    // if the room goes first. The counters are atomic, so it may run on another thread.
    receiving.heard = [heard = m_heard](int, double peak) {
        ++heard->buffers;
        double seen = heard->peak.load();
        // A failed exchange reloads seen. If 0.3 is to replace 0.2 but another thread has stored
        // 0.4, seen becomes 0.4 and the loop ends with the higher peak kept.
        while (peak > seen && !heard->peak.compare_exchange_weak(seen, peak)) {
        }
    };
    receiving.localCandidate = [self](RoomCandidate candidate) {
        if (self)
            self->sendCandidate(livekit::PUBLISHER, roomCandidateJson(candidate));
    };
    m_publisherSide = WebRtcAudioPeer::create(std::move(receiving));

    WebRtcAudioPeerConfig sending;
    sending.name = QStringLiteral("orvo-stand-in-sending");
    sending.localAddresses = {QStringLiteral("127.0.0.1")};
    // The greeting starts once the caller can hear it.
    sending.connected = [self](bool connected) {
        // The test for zero spoken phrases keeps the greeting from being repeated when a
        // connection drops and comes back.
        if (self && connected && self->m_voice && !self->m_voice->phrases.isEmpty() &&
            self->m_spokenPhrases == 0)
            self->speak(0);
    };
    sending.localCandidate = [self](RoomCandidate candidate) {
        if (self)
            self->sendCandidate(livekit::SUBSCRIBER, roomCandidateJson(candidate));
    };
    m_subscriberSide = WebRtcAudioPeer::create(std::move(sending));
    if (!m_publisherSide || !m_subscriberSide)
        return;
    // do-timestamp lets appsrc stamp the buffers as they arrive, so feedVoice() pushes bare
    // samples. The caps have to match the layout of those samples.
    m_subscriberSide->addAudioSource(
        QStringLiteral("appsrc name=feed is-live=true format=time do-timestamp=true "
                       "caps=audio/x-raw,format=S16LE,rate=%1,channels=1,layout=interleaved")
            .arg(kVoiceRate));
    m_voice = std::make_unique<Voice>();
    // Files without samples are left out, so phrase numbers count only the loaded ones. If none
    // loads, the agent sends the tone.
    for (const QString &path : phraseFiles) {
        const QByteArray samples = wavSamples(path);
        if (!samples.isEmpty())
            m_voice->phrases.append(samples);
    }
    // Must match the 20 ms length of a piece, or the voice would run ahead of real time or fall
    // behind it.
    m_voice->pieces.setInterval(20);
    connect(&m_voice->pieces, &QTimer::timeout, this, &VoiceRoomStandIn::feedVoice);
    m_voice->pieces.start();
}

// Pushes exactly one piece on each tick: tone, phrase or silence. Silence is sent too, so the
// stream doesn't stop between phrases, and only those ticks look for the user's speech.
void VoiceRoomStandIn::feedVoice()
{
    if (!m_subscriberSide || !m_voice)
        return;
    Voice &voice = *m_voice;
    QByteArray piece;
    if (voice.phrases.isEmpty()) {
        piece = tonePiece(voice.tonePhase);
    } else if (!voice.speaking.isEmpty()) {
        piece = voice.speaking.left(kPieceSamples * 2);
        voice.speaking.remove(0, piece.size());
        // The last piece is filled up with silence. A phrase of 2000 bytes goes out as 882, 882
        // and 236 bytes, the last followed by 646 zeros.
        piece.append(QByteArray(kPieceSamples * 2 - piece.size(), '\0'));
        if (voice.speaking.isEmpty() && conversational) {
            // The count and the peak start over before "listening" is announced, so that sound
            // received while the agent spoke isn't taken for the user's reply.
            voice.loudBuffersSeen = m_heard->buffers.load();
            m_heard->peak = 0.0;
            setAgentState(QStringLiteral("listening"));
        }
    } else {
        piece = QByteArray(kPieceSamples * 2, '\0');
        onHeardUser();
    }
    m_subscriberSide->pushAudio(piece);
}

void VoiceRoomStandIn::onHeardUser()
{
    Voice &voice = *m_voice;
    if (!conversational || voice.thinking || m_agentState != u"listening")
        return;
    // The user spoke: enough buffers since the agent began to listen, and loud ones.
    if (m_heard->buffers.load() - voice.loudBuffersSeen < kSpokenBuffers ||
        m_heard->peak.load() < kLoud)
        return;
    // Blocks a second timer while this one runs, even if a test sets the state back to "listening"
    // meanwhile.
    voice.thinking = true;
    setAgentState(QStringLiteral("thinking"));
    QTimer::singleShot(kThinkingMs, this, [this] {
        // The call may have ended during the pause, taking the voice with it.
        if (!m_voice)
            return;
        m_voice->thinking = false;
        speak(m_voice->nextPhrase);
    });
}

// Needs a voice with at least one phrase. Past the end, the last phrase is repeated: with three
// phrases, a request for index 3 plays index 2 again and m_spokenPhrases stays at 3. The samples
// are only queued here; feedVoice() sends them.
void VoiceRoomStandIn::speak(int phrase)
{
    Voice &voice = *m_voice;
    if (phrase >= voice.phrases.size())
        phrase = int(voice.phrases.size()) - 1;
    voice.speaking = voice.phrases[phrase];
    voice.nextPhrase = phrase + 1;
    m_spokenPhrases = std::max(m_spokenPhrases, phrase + 1);
    if (conversational)
        setAgentState(QStringLiteral("speaking"));
    emit phraseStarted(phrase);
}

// The stored state also steers the script, as onHeardUser() reacts only while it is "listening".
void VoiceRoomStandIn::setAgentState(const QString &state)
{
    m_agentState = state;
    livekit::SignalResponse response;
    *response.mutable_update()->add_participants() = agentInfo();
    sendResponse(response);
}

// The departure is sent as an update with the state DISCONNECTED. The flag stays set, so later
// updates report the agent as gone too.
void VoiceRoomStandIn::agentLeaves()
{
    m_agentPresent = false;
    livekit::SignalResponse response;
    *response.mutable_update()->add_participants() = agentInfo();
    sendResponse(response);
}

// Only DISCONNECT tells the client that it can't reconnect. The socket stays open; dropSocket()
// ends it.
void VoiceRoomStandIn::sendLeave(livekit::LeaveRequest::Action action)
{
    livekit::SignalResponse response;
    response.mutable_leave()->set_action(action);
    response.mutable_leave()->set_can_reconnect(action != livekit::LeaveRequest::DISCONNECT);
    sendResponse(response);
}

void VoiceRoomStandIn::sendResponse(const livekit::SignalResponse &response)
{
    std::string bytes;
    response.SerializeToString(&bytes);
    sendBinary(QByteArray(bytes.data(), qsizetype(bytes.size())));
}

void VoiceRoomStandIn::sendBinary(const QByteArray &bytes)
{
    // Without a connected client the message is dropped, not queued for the next one.
    if (isConnected())
        m_socket->sendBinaryMessage(bytes);
}

void VoiceRoomStandIn::dropSocket()
{
    if (m_socket)
        m_socket->abort();
}

// Runs the event loop of the calling thread, where the room's own handlers run, for at most 10 ms
// between tests. The condition is tested before the deadline, so one that already holds succeeds
// even with a timeout of 0.
bool VoiceRoomStandIn::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Counts from the room's creation, not from the current call: if the first call sent one offer,
// waiting for the second call's offer takes a count of 2.
bool VoiceRoomStandIn::waitForRequest(livekit::SignalRequest::MessageCase kind, int count,
                                      int timeoutMs)
{
    return waitFor([&] { return requestsOf(kind).size() >= count; }, timeoutMs);
}

} // namespace orvo::test
