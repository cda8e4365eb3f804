/*
 * Runs one conversation with a voice agent: start() fetches credentials, connects the room, turns
 * the microphone on and arms a timer for the agent to become ready. From then on the room's
 * changed signal drives the session, which cancels the timer, notices an agent that leaves and
 * records a dropped connection. end(), dispose() or destruction may come while start() is
 * suspended, so it looks at the flags and a guarded pointer again after waiting.
 */
#include "services/voice/voice_agent_session.h"

#include "core/clock.h"
#include "core/ignored_failure.h"

#include <QPointer>

namespace orvo {
namespace {

bool agentIsReady(VoiceRoomAgentState state)
{
    return state == VoiceRoomAgentState::listening || state == VoiceRoomAgentState::thinking ||
           state == VoiceRoomAgentState::speaking;
}

VoiceAgentSessionError sessionError(std::exception_ptr failure)
{
    // Only a room failure has separate wording and cause and can set the missing-device flag; any
    // other exception's text serves as both.
    try {
        std::rethrow_exception(failure);
    } catch (const VoiceRoomFailure &room) {
        return {room.message(), room.cause(), room.isNoAudioDevice()};
    } catch (const std::exception &other) {
        return {QString::fromUtf8(other.what()), QString::fromUtf8(other.what())};
    } catch (...) {
        return {QStringLiteral("The voice room failed."), {}};
    }
}

} // namespace

VoiceAgentSession::VoiceAgentSession(std::shared_ptr<VoiceRoomTokenSource> tokenSource,
                                     VoiceAgentSessionOptions options, Clock &clock)
    : m_tokenSource(std::move(tokenSource)), m_options(std::move(options)), m_clock(clock)
{
    // The room is shared and may outlive the session; with `this` as context, Qt drops the
    // connection when the session is destroyed.
    QObject::connect(m_options.room.get(), &VoiceMediaRoom::changed, this,
                     &VoiceAgentSession::onRoomChanged);
}

VoiceAgentSession::~VoiceAgentSession()
{
    if (m_joinTimer)
        m_joinTimer->cancel();
}

QCoro::Task<> VoiceAgentSession::start()
{
    if (m_starting || m_ended || m_disposed)
        co_return;
    m_starting = true;
    m_error.reset();
    const QPointer<VoiceAgentSession> self(this);
    // A local owner keeps the room alive across the waits even if the session is destroyed
    // meanwhile.
    std::shared_ptr<VoiceMediaRoom> room = m_options.room;
    std::exception_ptr failure;
    try {
        QCoro::Task<VoiceRoomCredentials> fetching = m_tokenSource->fetch();
        const VoiceRoomCredentials credentials = co_await std::move(fetching);
        QCoro::Task<> connecting =
            room->connect(credentials.serverUrl, credentials.participantToken, std::nullopt);
        co_await std::move(connecting);
        // Checked after connecting, so that a call ended in the meantime doesn't open the
        // microphone.
        if (self && !self->m_ended && !self->m_disposed) {
            VoiceLocalParticipant *local = room->localParticipant();
            if (!local)
                throw VoiceRoomFailure(QStringLiteral("The voice room has no local participant."));
            QCoro::Task<> enabling = local->setMicrophoneEnabled(true);
            co_await std::move(enabling);
        }
    } catch (...) {
        // C++ allows no co_await inside a catch block, so the failure is kept and the room is left
        // further down.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_starting = false;
    // After end() a failure is dropped, since leaving the room may itself break a pending connect.
    if (failure && !m_ended) {
        // Set before the room is left: connectionState() then reports disconnected at once, and
        // onRoomChanged() keeps this error instead of taking the room's.
        m_error = sessionError(failure);
        try {
            QCoro::Task<> leaving = room->disconnect();
            co_await std::move(leaving);
        } catch (...) {
            ignoreFailure("leaving a voice room that failed to start");
        }
        if (!self)
            co_return;
    }
    if (!m_ended && !m_error && room->connectionState() == VoiceRoomConnectionState::connected &&
        !agentIsReady(room->agentState())) {
        // The callback holds only the guarded pointer, so it neither keeps the session alive nor
        // touches a destroyed one.
        m_joinTimer = m_clock.schedule(m_options.agentJoinTimeoutMillis, [self] {
            if (self && !self->m_agentReady)
                self->failAgent();
        });
    }
    if (!m_disposed)
        emit changed();
}

QCoro::Task<> VoiceAgentSession::end()
{
    if (m_ended)
        co_return;
    // Set before disconnecting, so that changes the room reports while leaving aren't taken for a
    // lost agent or connection.
    m_ended = true;
    if (m_joinTimer)
        m_joinTimer->cancel();
    std::shared_ptr<VoiceMediaRoom> room = m_options.room;
    QCoro::Task<> leaving = room->disconnect();
    co_await std::move(leaving);
}

void VoiceAgentSession::dispose()
{
    m_disposed = true;
    if (m_joinTimer)
        m_joinTimer->cancel();
    QObject::disconnect(m_options.room.get(), nullptr, this, nullptr);
}

VoiceRoomConnectionState VoiceAgentSession::connectionState() const
{
    // A recorded error outweighs the room's state, which may lag behind while the room is being
    // left.
    if (m_error)
        return VoiceRoomConnectionState::disconnected;
    return m_options.room->connectionState();
}

VoiceRoomAgentState VoiceAgentSession::agentState() const
{
    return m_options.room->agentState();
}

void VoiceAgentSession::onRoomChanged()
{
    if (m_disposed)
        return;
    const bool ready = agentIsReady(m_options.room->agentState());
    if (ready && !m_agentReady) {
        // Stays set once the agent has been ready. That is how the state `none` can mean waiting
        // at first and a departed agent later.
        m_agentReady = true;
        if (m_joinTimer)
            m_joinTimer->cancel();
    } else if (m_agentReady && !m_ended &&
               m_options.room->agentState() == VoiceRoomAgentState::none) {
        // The agent left the room after it had joined.
        m_agentFailed = true;
    }
    // While start() runs, it records failures itself. Afterwards the first error is kept, and
    // later ones don't replace it.
    if (!m_error && !m_ended && !m_starting) {
        if (const std::optional<VoiceRoomFailure> dropped = m_options.room->lastFailure())
            m_error = VoiceAgentSessionError{dropped->message(), dropped->cause()};
    }
    emit changed();
}

void VoiceAgentSession::failAgent()
{
    if (m_ended || m_disposed)
        return;
    // Only flags the failure; the room stays connected until someone calls end().
    m_agentFailed = true;
    emit changed();
}

} // namespace orvo
