#pragma once

#include "core/completion.h"
#include "services/control_plane/voice/voice_sessions.h"
#include "services/voice/voice_media_room.h"

#include <QList>

#include <memory>
#include <optional>

namespace orvo::test {

// A media room that a test scripts: how its connect and microphone switches go, what the agent
// does and when the room drops. It records what it was created with and every call it got.
class FakeVoiceRoom final : public VoiceMediaRoom, public VoiceLocalParticipant {
public:
    struct Connect {
        QString url;
        QString token;
        std::optional<VoiceRoomConnectOptions> options;
    };

    explicit FakeVoiceRoom(VoiceRoomOptions options) : createdWith(std::move(options)) {}

    // --- The script, set before the call reaches the room.
    std::optional<VoiceRoomFailure> connectFailure;
    // The connect waits for releaseConnect().
    bool holdConnect = false;
    std::optional<VoiceRoomFailure> microphoneFailure;
    bool holdMicrophone = false;
    // Joined rooms have a local participant unless told otherwise.
    bool withoutLocalParticipant = false;
    VoiceRoomAgentState agentOnJoin = VoiceRoomAgentState::initializing;
    // The disconnect never completes (a room that stopped answering).
    bool hangOnDisconnect = false;

    // --- What it got.
    VoiceRoomOptions createdWith;
    QList<Connect> connects;
    QList<bool> microphoneSwitches;
    int disconnects = 0;

    QCoro::Task<> connect(QString url, QString token,
                          std::optional<VoiceRoomConnectOptions> options) override
    {
        connects.append({url, token, options});
        setState(VoiceRoomConnectionState::connecting);
        if (holdConnect) {
            Completion<bool> release = m_connectRelease;
            co_await release.wait();
        }
        if (connectFailure) {
            setState(VoiceRoomConnectionState::disconnected);
            throw *connectFailure;
        }
        m_agent = agentOnJoin;
        setState(VoiceRoomConnectionState::connected);
    }
    QCoro::Task<> disconnect() override
    {
        ++disconnects;
        if (hangOnDisconnect) {
            Completion<bool> never = m_neverRelease;
            co_await never.wait();
        }
        m_agent = VoiceRoomAgentState::none;
        setState(VoiceRoomConnectionState::disconnected);
    }
    VoiceRoomConnectionState connectionState() const override { return m_state; }
    VoiceRoomAgentState agentState() const override { return m_agent; }
    VoiceLocalParticipant *localParticipant() override
    {
        const bool joined = m_state == VoiceRoomConnectionState::connected ||
                            m_state == VoiceRoomConnectionState::reconnecting;
        return joined && !withoutLocalParticipant ? this : nullptr;
    }
    std::optional<VoiceRoomFailure> lastFailure() const override { return m_failure; }

    QCoro::Task<> setMicrophoneEnabled(bool enabled) override
    {
        microphoneSwitches.append(enabled);
        if (holdMicrophone) {
            Completion<bool> release = m_microphoneRelease;
            co_await release.wait();
            m_microphoneRelease = {};
        }
        if (microphoneFailure)
            throw *microphoneFailure;
    }

    void releaseConnect() { m_connectRelease.complete(true); }
    void releaseMicrophone() { m_microphoneRelease.complete(true); }
    void setAgentState(VoiceRoomAgentState state)
    {
        m_agent = state;
        emit changed();
    }
    void setConnectionState(VoiceRoomConnectionState state) { setState(state); }
    // Drops the room on its own, as a lost connection does.
    void drop(QString message = QStringLiteral("The room closed."))
    {
        m_failure = VoiceRoomFailure(std::move(message));
        m_agent = VoiceRoomAgentState::none;
        setState(VoiceRoomConnectionState::disconnected);
    }

private:
    void setState(VoiceRoomConnectionState state)
    {
        m_state = state;
        emit changed();
    }

    VoiceRoomConnectionState m_state = VoiceRoomConnectionState::disconnected;
    VoiceRoomAgentState m_agent = VoiceRoomAgentState::none;
    std::optional<VoiceRoomFailure> m_failure;
    Completion<bool> m_connectRelease;
    Completion<bool> m_microphoneRelease;
    Completion<bool> m_neverRelease;
};

// Nova's grant for a room at `url`: the session 0f8fad5b-…, the token "tok-SECRET-1".
inline VoiceSessionGrant voiceGrantAt(const QString &url, QList<VoiceRelayServer> relays = {})
{
    VoiceSessionGrant grant;
    grant.sessionId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    grant.botId = QStringLiteral("nova");
    grant.status = QStringLiteral("pending");
    grant.liveKitUrl = url;
    grant.roomName = QStringLiteral("room-1");
    grant.participantIdentity = QStringLiteral("owner-1");
    grant.participantToken = QStringLiteral("tok-SECRET-1");
    grant.iceServers = std::move(relays);
    return grant;
}

// The rooms a factory made, newest last; `script` prepares each before the client sees it.
struct FakeVoiceRooms {
    QList<std::shared_ptr<FakeVoiceRoom>> made;
    std::function<void(FakeVoiceRoom &)> script;

    VoiceMediaRoomFactory factory()
    {
        return [this](VoiceRoomOptions options) {
            auto room = std::make_shared<FakeVoiceRoom>(std::move(options));
            if (script)
                script(*room);
            made.append(room);
            return std::static_pointer_cast<VoiceMediaRoom>(room);
        };
    }
    FakeVoiceRoom &last() { return *made.last(); }
};

} // namespace orvo::test
