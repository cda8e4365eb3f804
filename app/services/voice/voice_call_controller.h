#pragma once

#include "core/session_guard.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "services/control_plane/voice/voice_sessions.h"
#include "services/voice/voice_call_client.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class Clock;
class ScheduledCall;
template <typename T> class Completion;

// What a call's start is handed: the server callbacks, each bound to the session that started the
// call, the test that the call still belongs to the screen that asked for it, and the voice.
struct VoiceCallStart {
    QString botId;
    std::function<QCoro::Task<VoiceSessionGrant>(QString botId, QString clientNonce,
                                                 std::optional<QString> voiceId)>
        createSession;
    std::function<QCoro::Task<>(QString sessionId)> endSession;
    std::function<bool()> isCallContextCurrent;
    SessionGuard guard;
    std::function<QCoro::Task<VoiceSessionSnapshot>(QString sessionId)> loadSession;
    std::shared_ptr<SessionRequestRegistry> registry;
    ControlPlaneSettings settings;
    std::optional<QString> voiceId;
};

// Makes the media client of one call from its grant; fails as createLiveKitVoiceCallClient does.
using VoiceCallClientFactory = std::function<std::unique_ptr<VoiceCallClient>(
    const VoiceSessionGrant &grant, const ControlPlaneSettings &settings)>;

// Clients over rooms from `environment`: the app's composition and the tests' fakes alike.
VoiceCallClientFactory voiceCallClients(VoiceCallClientEnvironment environment);

// The one voice call the signed-in user can have: asks the server for a session, connects its
// media room, keeps the call's clock, checks the session on the server every 15 s, mutes the
// microphone, and ends the call in the room and on the server. Every wait is bounded on the
// clock given, and work begun under an older generation drops its result. The home owns it for
// its whole life and rebuilds on changed(). UI thread only.
class VoiceCallController : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t kConnectMillis = 45'000;
    static constexpr std::int64_t kClientStepMillis = 4'000;
    static constexpr std::int64_t kServerEndMillis = 5'000;
    static constexpr std::int64_t kStatusCheckMillis = 15'000;

    // Without a factory no call can connect; without a clock the system clock.
    explicit VoiceCallController(VoiceCallClientFactory clients = {}, Clock *clock = nullptr);
    ~VoiceCallController() override;
    Q_DISABLE_COPY(VoiceCallController)

    virtual bool isStarting() const { return m_isStarting; }
    // A call is connected: it has a client and is past its start.
    virtual bool isConnected() const { return m_client && !m_isStarting; }
    virtual bool isEnding() const { return m_isEnding; }
    virtual bool hasMediaClient() const { return m_client != nullptr; }
    // The bot whose call is starting or has a client, and is not ending.
    virtual std::optional<QString> activeBotId() const;
    // The sentence about the last failed start or microphone change.
    virtual std::optional<QString> errorMessage() const { return m_errorMessage; }
    bool isMuted() const { return m_isMuted; }
    bool isChangingMute() const { return m_isChangingMute; }
    bool isReconnecting() const { return m_client && m_client->isReconnecting(); }
    // Starting, holding a client and not ending, or ending.
    bool isBusy() const { return m_isStarting || (m_client && !m_isEnding) || m_isEnding; }
    // Moves when the server may hold a call that the call history does not show yet.
    std::int64_t historyRevision() const { return m_historyRevision; }
    std::int64_t elapsedMillis() const;
    VoiceCallAgentState agentState() const;
    QString statusLabel(const QString &botName) const;

    // Never fails: a failed start ends in errorMessage().
    virtual QCoro::Task<> start(VoiceCallStart call);
    // A second end while one runs waits for that one.
    virtual QCoro::Task<> end(bool endServerSession = true);
    QCoro::Task<> toggleMute();
    // Ends everything without waiting; later calls do nothing.
    virtual void dispose();

signals:
    void changed();

private:
    bool callContextCurrent() const;
    void notify();
    void stopTimersAndClock();
    void removeRegistryEntry();
    void startClock(std::uint64_t generation);
    void statusTick(std::uint64_t generation);
    QCoro::Task<> checkStatus(std::uint64_t generation);
    void onClientChanged();
    QCoro::Task<> discardFailedStart(std::uint64_t generation,
                                     std::optional<VoiceSessionGrant> grant,
                                     std::shared_ptr<VoiceCallClient> client, VoiceCallStart call);
    QCoro::Task<> finish(bool endServerSession, Completion<bool> done);

    VoiceCallClientFactory m_clients;
    Clock &m_clock;
    bool m_isStarting = false;
    bool m_isEnding = false;
    bool m_isMuted = false;
    bool m_isChangingMute = false;
    bool m_isPolling = false;
    bool m_disposed = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_botId;
    std::optional<VoiceCallStart> m_call;
    std::optional<VoiceSessionGrant> m_grant;
    std::shared_ptr<VoiceCallClient> m_client;
    std::int64_t m_storedElapsedMillis = 0;
    std::optional<std::int64_t> m_clockStartedAtMillis;
    std::shared_ptr<ScheduledCall> m_clockTimer;
    std::shared_ptr<ScheduledCall> m_statusTimer;
    SessionRequestRegistry::Untrack m_registryEntry;
    std::shared_ptr<Completion<bool>> m_endInProgress;
    std::uint64_t m_generation = 0;
    std::int64_t m_historyRevision = 0;
};

} // namespace orvo
