#pragma once

#include "models/control_plane_settings.h"
#include "services/control_plane/voice/voice_sessions.h"
#include "services/voice/voice_agent_session.h"
#include "services/voice/voice_media_room.h"
#include "services/voice/voice_media_url.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QString>
#include <QUrl>

#include <exception>
#include <memory>
#include <optional>

namespace orvo {

class Clock;

// What the bot's agent is doing, as a call shows it.
enum class VoiceCallAgentState { connecting, listening, working, speaking, ended };

// The microphone was refused (by the system or the user); the controller words it.
class VoiceMicrophoneAccessException : public std::exception {
public:
    const char *what() const noexcept override { return "microphone access was refused"; }
};

// The desktop has no microphone or speaker for the call; the controller words it.
class VoiceAudioDeviceException : public std::exception {
public:
    const char *what() const noexcept override { return "no audio device for the call"; }
};

// One call's media connection, as the call controller drives it: connected once, ended once and
// closed once. changed() reports connection, agent and microphone changes. UI thread only.
class VoiceCallClient : public QObject {
    Q_OBJECT
public:
    VoiceCallClient() = default;
    Q_DISABLE_COPY(VoiceCallClient)

    // Fails with VoiceMicrophoneAccessException or a ControlPlaneException sentence.
    virtual QCoro::Task<> connect() = 0;
    virtual QCoro::Task<> end() = 0;
    virtual QCoro::Task<> close() = 0;
    virtual QCoro::Task<> setMicrophoneEnabled(bool enabled) = 0;
    virtual VoiceCallAgentState agentState() const = 0;
    virtual bool isConnected() const = 0;
    virtual bool isReconnecting() const = 0;
    // Lost on its own: the room dropped for good or the agent failed; never after a local end.
    virtual bool isTerminal() const = 0;

signals:
    void changed();
};

// The grant's credentials, handed to the agent session as they are, never fetched again. Its
// text form hides them all.
class PrivateVoiceTokenSource final : public VoiceRoomTokenSource {
public:
    explicit PrivateVoiceTokenSource(VoiceRoomCredentials credentials)
        : m_credentials(std::move(credentials))
    {}
    QCoro::Task<VoiceRoomCredentials> fetch() override;
    QString toString() const override;

private:
    VoiceRoomCredentials m_credentials;
};

class LiveKitVoiceCallClient final : public VoiceCallClient {
    Q_OBJECT
public:
    LiveKitVoiceCallClient(std::unique_ptr<VoiceAgentSession> session);
    ~LiveKitVoiceCallClient() override;

    QCoro::Task<> connect() override;
    QCoro::Task<> end() override;
    QCoro::Task<> close() override;
    QCoro::Task<> setMicrophoneEnabled(bool enabled) override;
    VoiceCallAgentState agentState() const override;
    bool isConnected() const override;
    bool isReconnecting() const override;
    bool isTerminal() const override;

private:
    std::unique_ptr<VoiceAgentSession> m_session;
    QMetaObject::Connection m_relay;
    bool m_ended = false;
    bool m_closed = false;
};

// What a client is built with besides the grant: the room maker and the clock of its timers.
struct VoiceCallClientEnvironment {
    VoiceMediaRoomFactory roomFactory;
    Clock *clock = nullptr;
};

// Fails with "The Orvo server returned an invalid voice media URL." unless the grant's media URL
// is wss on the configured server's own host and port at "/voice-media".
std::unique_ptr<LiveKitVoiceCallClient>
createLiveKitVoiceCallClient(const VoiceSessionGrant &grant, const ControlPlaneSettings &settings,
                             const VoiceCallClientEnvironment &environment);

// A failure's text reads like a refused microphone, in any letter case.
bool looksLikeMicrophoneDenial(const QString &text);

} // namespace orvo
