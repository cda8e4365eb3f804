#pragma once

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace orvo {

// The media room of one voice call, as the call client uses it: a connection to a room server
// with an agent participant (the bot's voice agent) and the local participant's microphone. The
// room does the signalling and the media; everything it reports arrives on the UI thread as
// changed(). A real room and the test rooms implement it; the call client never sees which.

enum class VoiceRoomConnectionState { disconnected, connecting, connected, reconnecting };

// What the agent participant says it is doing; `none` while no agent is in the room.
enum class VoiceRoomAgentState { none, initializing, idle, listening, thinking, speaking };

// One STUN or TURN server for the peer connections. The credential is a secret of one call.
struct VoiceIceServer {
    QStringList urls;
    std::optional<QString> username;
    std::optional<QString> credential;

    bool operator==(const VoiceIceServer &other) const = default;
};

// How a connect is made; without these the room uses its own defaults throughout.
struct VoiceRoomConnectOptions {
    QList<VoiceIceServer> iceServers;
    bool autoSubscribe = true;

    bool operator==(const VoiceRoomConnectOptions &other) const = default;
};

// Extra certificate authorities that a room trusts for the listed hosts only (no key pins).
struct VoiceCertificateRule {
    QStringList hosts;
    QList<QByteArray> trustedCertificatesPem;

    bool operator==(const VoiceCertificateRule &other) const = default;
};

// The room's options at creation: its own defaults apart from the certificate rules.
struct VoiceRoomOptions {
    QList<VoiceCertificateRule> certificateRules;
};

// A room's failure: `message` is the room's own wording; `cause` the underlying failure's text,
// which only a failure of the capture device fills with the device's words (so a refused socket
// never reads as a refused microphone). Neither ever holds the token.
class VoiceRoomFailure : public std::runtime_error {
public:
    explicit VoiceRoomFailure(QString message, QString cause = {})
        : std::runtime_error(message.toStdString()), m_message(std::move(message)),
          m_cause(std::move(cause))
    {}
    // The desktop has no microphone or speaker the call can use (no sound server, no device).
    static VoiceRoomFailure noAudioDevice(QString message, QString cause)
    {
        VoiceRoomFailure failure(std::move(message), std::move(cause));
        failure.m_noAudioDevice = true;
        return failure;
    }
    QString message() const { return m_message; }
    QString cause() const { return m_cause; }
    bool isNoAudioDevice() const { return m_noAudioDevice; }

private:
    QString m_message;
    QString m_cause;
    bool m_noAudioDevice = false;
};

// The local participant's side of the media.
class VoiceLocalParticipant {
public:
    virtual ~VoiceLocalParticipant() = default;
    // Turns the microphone track on (publishing it the first time) or off; fails with a
    // VoiceRoomFailure.
    virtual QCoro::Task<> setMicrophoneEnabled(bool enabled) = 0;
};

class VoiceMediaRoom : public QObject {
    Q_OBJECT
public:
    VoiceMediaRoom() = default;
    Q_DISABLE_COPY(VoiceMediaRoom)

    // Joins the room at `serverUrl` with `token`; without options the room's defaults. Completes
    // when connected; fails with a VoiceRoomFailure.
    virtual QCoro::Task<> connect(QString serverUrl, QString token,
                                  std::optional<VoiceRoomConnectOptions> options) = 0;
    // Leaves the room; completes when disconnected. Safe at any time, also twice.
    virtual QCoro::Task<> disconnect() = 0;
    virtual VoiceRoomConnectionState connectionState() const = 0;
    virtual VoiceRoomAgentState agentState() const = 0;
    // Null until the room is joined.
    virtual VoiceLocalParticipant *localParticipant() = 0;
    // Why the room dropped on its own, when it did; never set by a local disconnect.
    virtual std::optional<VoiceRoomFailure> lastFailure() const = 0;

signals:
    void changed();
};

// Makes a room with the given options. The app composes the real one; tests give their own.
using VoiceMediaRoomFactory = std::function<std::shared_ptr<VoiceMediaRoom>(VoiceRoomOptions)>;

// The app's room while no media stack is linked in: every connect fails as an unreachable room
// does, so a call ends in the controller's start sentence instead of hanging.
std::shared_ptr<VoiceMediaRoom> createUnreachableVoiceMediaRoom(VoiceRoomOptions options);

// The rooms the app's calls use: the media stack's once the app's start installed it, else the
// unreachable room. UI thread only.
VoiceMediaRoomFactory standardVoiceMediaRoomFactory();
void setStandardVoiceMediaRoomFactory(VoiceMediaRoomFactory factory);

} // namespace orvo
