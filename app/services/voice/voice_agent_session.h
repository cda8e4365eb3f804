#pragma once

#include "services/voice/voice_media_room.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace orvo {

class Clock;
class ScheduledCall;

// Where a session's room credentials come from.
struct VoiceRoomCredentials {
    QString serverUrl;
    QString participantToken;
    QString participantIdentity;
    QString roomName;
};

class VoiceRoomTokenSource {
public:
    virtual ~VoiceRoomTokenSource() = default;
    virtual QCoro::Task<VoiceRoomCredentials> fetch() = 0;
    // Shown in logs and errors in place of the credentials.
    virtual QString toString() const = 0;
};

struct VoiceAgentSessionOptions {
    std::shared_ptr<VoiceMediaRoom> room;
    // Capture before the agent joined, buffered for it; calls keep it off.
    bool preConnectAudio = false;
    // No agent ready (listening, thinking or speaking) this long after connecting is a failure.
    std::int64_t agentJoinTimeoutMillis = 30'000;
};

// What went wrong in a session: the wording, and the underlying failure's text as its cause.
struct VoiceAgentSessionError {
    QString message;
    QString cause;
    // The room found no microphone or speaker to use.
    bool noAudioDevice = false;
};

// A conversation with the room's voice agent: connects the room through the token source, turns
// the microphone on, and watches for the agent. Failures of the start never escape it: they
// become lastError() with the connection disconnected. UI thread only.
class VoiceAgentSession : public QObject {
    Q_OBJECT
public:
    VoiceAgentSession(std::shared_ptr<VoiceRoomTokenSource> tokenSource,
                      VoiceAgentSessionOptions options, Clock &clock);
    ~VoiceAgentSession() override;
    Q_DISABLE_COPY(VoiceAgentSession)

    QCoro::Task<> start();
    QCoro::Task<> end();
    // Stops listening to the room and notifying; the room is left as it is.
    void dispose();

    VoiceRoomConnectionState connectionState() const;
    std::optional<VoiceAgentSessionError> lastError() const { return m_error; }
    VoiceRoomAgentState agentState() const;
    // The agent did not become ready in time, or left after it was.
    bool agentFailed() const { return m_agentFailed; }
    VoiceMediaRoom &room() const { return *m_options.room; }

signals:
    void changed();

private:
    void onRoomChanged();
    void failAgent();

    std::shared_ptr<VoiceRoomTokenSource> m_tokenSource;
    VoiceAgentSessionOptions m_options;
    Clock &m_clock;
    std::optional<VoiceAgentSessionError> m_error;
    bool m_starting = false;
    bool m_ended = false;
    bool m_disposed = false;
    bool m_agentReady = false;
    bool m_agentFailed = false;
    std::shared_ptr<ScheduledCall> m_joinTimer;
};

} // namespace orvo
