#pragma once

#include "core/session_guard.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/voice/voice_sessions.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class SessionRequestRegistry;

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

// The live voice call of the account, as the home drives it: it listens to changed(), asks which
// bot the call is with, starts a call with the callbacks it binds, and ends the call on an account
// reset, when that bot is deleted and at disposal. This base holds no media client: its start
// does nothing and no call is ever active; the media controller fills it in.
class VoiceCallController : public QObject {
    Q_OBJECT
public:
    VoiceCallController() = default;
    Q_DISABLE_COPY(VoiceCallController)

    virtual bool isStarting() const { return false; }
    virtual bool isConnected() const { return false; }
    virtual bool isEnding() const { return false; }
    // A media client is held (connecting or connected).
    virtual bool hasMediaClient() const { return false; }
    // The bot whose call is starting or connected and not ending.
    virtual std::optional<QString> activeBotId() const { return std::nullopt; }
    // The sentence about the last failed start, cleared at each start.
    virtual std::optional<QString> failureSentence() const { return std::nullopt; }
    // Never fails for the call's own failures: they end in failureSentence().
    virtual QCoro::Task<> start(VoiceCallStart call);
    virtual QCoro::Task<> end(bool endServerSession = true);
    virtual void dispose() {}

signals:
    void changed();
};

} // namespace orvo
