/*
 * Builds a voice call from a session grant and translates the session beneath it into call states
 * and exceptions for the user. The factory at the end checks the media URL and nests the layers:
 * the made room in a RelayRoom, that in a VoiceAgentSession, and the session in the client.
 * Changes travel outward through the same layers, and the client passes them on from connect()
 * until close(). Failures of the start come back as the session's last error, which connect()
 * turns into an exception.
 */
#include "services/voice/voice_call_client.h"

#include "core/clock.h"
#include "core/errors.h"
#include "services/control_plane/gateway/control_plane_exception.h"

#include <QHostAddress>
#include <QPointer>

namespace orvo {
namespace {

const QString kInvalidMediaUrl =
    QStringLiteral("The Orvo server returned an invalid voice media URL.");
const QString kCouldNotConnect =
    QStringLiteral("Orvo could not connect this voice session. Try again.");
const QString kNotConnected = QStringLiteral("The voice session is not connected.");

// The room of a call, told the grant's relay servers: its connect step hands exactly those to
// the peer connections, or leaves the room's defaults when the grant lists none.
class RelayRoom final : public VoiceMediaRoom {
public:
    RelayRoom(std::shared_ptr<VoiceMediaRoom> room, QList<VoiceIceServer> relayServers)
        : m_room(std::move(room)), m_relayServers(std::move(relayServers))
    {
        // The session listens to this wrapper and not to the inner room, so without this
        // forwarding it would miss agent and connection changes.
        QObject::connect(m_room.get(), &VoiceMediaRoom::changed, this, &VoiceMediaRoom::changed);
    }

    // The caller's options are ignored, as the grant's relay list alone decides them; the session
    // passes none anyway.
    QCoro::Task<> connect(QString serverUrl, QString token,
                          std::optional<VoiceRoomConnectOptions>) override
    {
        std::optional<VoiceRoomConnectOptions> options;
        if (!m_relayServers.isEmpty())
            options = VoiceRoomConnectOptions{m_relayServers, true};
        // The local copy keeps the inner room alive until the connect finishes, even if this
        // wrapper goes first.
        std::shared_ptr<VoiceMediaRoom> room = m_room;
        QCoro::Task<> connecting = room->connect(serverUrl, token, options);
        co_await std::move(connecting);
    }
    QCoro::Task<> disconnect() override
    {
        std::shared_ptr<VoiceMediaRoom> room = m_room;
        QCoro::Task<> leaving = room->disconnect();
        co_await std::move(leaving);
    }
    VoiceRoomConnectionState connectionState() const override { return m_room->connectionState(); }
    VoiceRoomAgentState agentState() const override { return m_room->agentState(); }
    VoiceLocalParticipant *localParticipant() override { return m_room->localParticipant(); }
    std::optional<VoiceRoomFailure> lastFailure() const override { return m_room->lastFailure(); }

private:
    std::shared_ptr<VoiceMediaRoom> m_room;
    QList<VoiceIceServer> m_relayServers;
};

// The text a failure is judged by: a room's cause (its own wording never counts), a sentence's
// text, else the exception's.
QString failureText(std::exception_ptr failure)
{
    // The result feeds looksLikeMicrophoneDenial(), which matches loose words such as
    // "microphone". A room failure therefore gives only its cause, so that the room's own sentence
    // can't be mistaken for a denial.
    try {
        std::rethrow_exception(failure);
    } catch (const VoiceRoomFailure &room) {
        return room.cause();
    } catch (const UserFacingError &sentence) {
        return sentence.message();
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return {};
    }
}

VoiceRoomOptions roomOptionsFor(const QUrl &mediaUrl, const ControlPlaneSettings &settings)
{
    VoiceRoomOptions options;
    // Blank text counts as no certificate. QHostAddress only parses and doesn't look names up, so
    // it is null for a host name and no rule is added then.
    const QString pem = settings.trustedCaPem.trimmed();
    // A server reached by address has no public name a system root could vouch for: the extra
    // authority is trusted for that address alone. A named host keeps the system's roots.
    if (!pem.isEmpty() && !QHostAddress(mediaUrl.host()).isNull())
        options.certificateRules.append({{mediaUrl.host()}, {pem.toUtf8()}});
    return options;
}

} // namespace

QCoro::Task<VoiceRoomCredentials> PrivateVoiceTokenSource::fetch()
{
    // A copy: QCoro's co_return of a named object moves from it, and the next fetch (a
    // reconnect's) would get empty credentials.
    VoiceRoomCredentials credentials = m_credentials;
    co_return credentials;
}

QString PrivateVoiceTokenSource::toString() const
{
    return QStringLiteral("_PrivateVoiceTokenSource([redacted])");
}

LiveKitVoiceCallClient::LiveKitVoiceCallClient(std::unique_ptr<VoiceAgentSession> session)
    : m_session(std::move(session))
{}

LiveKitVoiceCallClient::~LiveKitVoiceCallClient() = default;

QCoro::Task<> LiveKitVoiceCallClient::connect()
{
    // Connected once: a second connect() finds the relay in place, and listeners don't get each
    // change twice.
    if (!m_relay)
        m_relay = QObject::connect(m_session.get(), &VoiceAgentSession::changed, this, [this] {
            if (!m_closed)
                emit changed();
        });
    const QPointer<LiveKitVoiceCallClient> self(this);
    QCoro::Task<> starting = m_session->start();
    co_await std::move(starting);
    // Destroyed during the start: the members are gone, so this throws before any of them is read.
    if (!self)
        throw ControlPlaneException(kCouldNotConnect);
    // start() doesn't throw for a failed start, so the outcome is read from the session. The
    // device flag is tested before the text because a cause that says no microphone was found
    // contains "microphone" and would pass for a denial.
    if (const std::optional<VoiceAgentSessionError> error = m_session->lastError()) {
        if (error->noAudioDevice)
            throw VoiceAudioDeviceException();
        if (looksLikeMicrophoneDenial(error->cause))
            throw VoiceMicrophoneAccessException();
        throw ControlPlaneException(kCouldNotConnect);
    }
    // A start cut short by end() leaves no error behind, so the connection is checked as well.
    if (m_session->connectionState() == VoiceRoomConnectionState::disconnected)
        throw ControlPlaneException(kCouldNotConnect);
    if (!m_closed)
        emit changed();
}

QCoro::Task<> LiveKitVoiceCallClient::end()
{
    if (m_ended)
        co_return;
    // Set and announced before the room is left: agentState() shows the call as ended at once, and
    // isTerminal() doesn't report the coming disconnect as a loss.
    m_ended = true;
    if (!m_closed)
        emit changed();
    QCoro::Task<> ending = m_session->end();
    co_await std::move(ending);
}

QCoro::Task<> LiveKitVoiceCallClient::close()
{
    // Silences the client without hanging up: dispose() leaves the room connected, and only end()
    // disconnects it.
    QObject::disconnect(m_relay);
    m_session->dispose();
    m_closed = true;
    co_return;
}

QCoro::Task<> LiveKitVoiceCallClient::setMicrophoneEnabled(bool enabled)
{
    if (m_ended)
        co_return;
    VoiceLocalParticipant *local = m_session->room().localParticipant();
    if (!local)
        throw ControlPlaneException(kNotConnected);
    // The client may be destroyed while the microphone switches. The failure path below uses no
    // members, so the pointer is needed only before the final signal.
    const QPointer<LiveKitVoiceCallClient> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<> switching = local->setMicrophoneEnabled(enabled);
        co_await std::move(switching);
    } catch (const VoiceMicrophoneAccessException &) {
        // Already the exception callers expect, so it passes through without the text test.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A denial known only by its text becomes the same exception; any other failure goes on
        // with its original type.
        if (looksLikeMicrophoneDenial(failureText(failure)))
            throw VoiceMicrophoneAccessException();
        std::rethrow_exception(failure);
    }
    if (self && !m_closed)
        emit changed();
}

VoiceCallAgentState LiveKitVoiceCallClient::agentState() const
{
    const VoiceRoomConnectionState connection = m_session->connectionState();
    // The client's own flag comes first, as the room can still be connected while end() is
    // waiting.
    if (m_ended || connection == VoiceRoomConnectionState::disconnected)
        return VoiceCallAgentState::ended;
    // A failed agent looks like one still connecting here; isTerminal() tells the two apart. A
    // reconnecting room shows as connecting too.
    if (m_session->agentFailed() || connection != VoiceRoomConnectionState::connected)
        return VoiceCallAgentState::connecting;
    switch (m_session->agentState()) {
    case VoiceRoomAgentState::listening:
        return VoiceCallAgentState::listening;
    case VoiceRoomAgentState::thinking:
        return VoiceCallAgentState::working;
    case VoiceRoomAgentState::speaking:
        return VoiceCallAgentState::speaking;
    default:
        return VoiceCallAgentState::connecting;
    }
}

bool LiveKitVoiceCallClient::isConnected() const
{
    return m_session->connectionState() == VoiceRoomConnectionState::connected;
}

bool LiveKitVoiceCallClient::isReconnecting() const
{
    return m_session->connectionState() == VoiceRoomConnectionState::reconnecting;
}

bool LiveKitVoiceCallClient::isTerminal() const
{
    // True when the call broke by itself, not when end() was called. If the agent leaves a
    // connected room, isConnected() stays true while this turns true.
    return !m_ended && (m_session->agentFailed() ||
                        m_session->connectionState() == VoiceRoomConnectionState::disconnected);
}

bool looksLikeMicrophoneDenial(const QString &text)
{
    // Lower-casing lets "NotAllowedError" match "notallowed" and "Permission denied" match
    // "permission". One of these words anywhere in the text is enough.
    const QString lower = text.toLower();
    return lower.contains(u"notallowed") || lower.contains(u"permission") ||
           lower.contains(u"denied") || lower.contains(u"microphone");
}

std::unique_ptr<LiveKitVoiceCallClient>
createLiveKitVoiceCallClient(const VoiceSessionGrant &grant, const ControlPlaneSettings &settings,
                             const VoiceCallClientEnvironment &environment)
{
    // Checked before anything is built, so a rejected URL leaves no room or session behind.
    const std::optional<QUrl> media = checkedVoiceMediaUrl(grant.liveKitUrl, settings.baseUrl);
    if (!media)
        throw ControlPlaneException(kInvalidMediaUrl);
    QList<VoiceIceServer> relayServers;
    for (const VoiceRelayServer &server : grant.iceServers)
        relayServers.append({server.urls, server.username, server.credential});
    // Uses the checked URL that the credentials below also carry, so a certificate rule names the
    // same host the room connects to.
    VoiceRoomOptions roomOptions = roomOptionsFor(*media, settings);
    std::shared_ptr<VoiceMediaRoom> made =
        environment.roomFactory ? environment.roomFactory(std::move(roomOptions))
                                : createUnreachableVoiceMediaRoom(std::move(roomOptions));
    auto room = std::make_shared<RelayRoom>(std::move(made), std::move(relayServers));
    // The credentials are fixed for the life of the client: each fetch() returns this same token.
    auto tokenSource = std::make_shared<PrivateVoiceTokenSource>(
        VoiceRoomCredentials{media->toString(QUrl::FullyEncoded), grant.participantToken,
                             grant.participantIdentity, grant.roomName});
    VoiceAgentSessionOptions options;
    options.room = std::move(room);
    // The session keeps a reference, so a clock given by the environment must outlive the client.
    Clock &clock = environment.clock ? *environment.clock : Clock::system();
    return std::make_unique<LiveKitVoiceCallClient>(
        std::make_unique<VoiceAgentSession>(std::move(tokenSource), std::move(options), clock));
}

} // namespace orvo
