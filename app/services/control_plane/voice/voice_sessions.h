#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvo {

// One STUN or TURN server for a call's media. The credential is a secret of one call: kept in
// memory only and never printed.
struct VoiceRelayServer {
    QStringList urls; // 1 to 10, each "stun:", "turn:" or "turns:" host:port[?transport=udp|tcp]
    std::optional<QString> username;
    std::optional<QString> credential;

    // Absent or null gives no servers; otherwise at most 4. Any fault is "The Orvo server
    // returned invalid voice relay servers.".
    static QList<VoiceRelayServer> listFromPayload(const Json &value);

    // The urls only; the credential shows as "[redacted]" and the user name not at all.
    QString toString() const;

    bool operator==(const VoiceRelayServer &other) const = default;
};

// A started voice session: who it is with and how to join its media room. The participant token
// is a secret of one call: kept in memory only, never written or printed.
struct VoiceSessionGrant {
    QString sessionId; // lower-cased
    QString botId;     // exactly the bot asked for
    QString status;
    std::optional<QString> voiceId;
    Instant expiresAt;  // UTC
    QString liveKitUrl; // at most 2048 code units; the call client checks it further
    QString roomName;
    QString participantIdentity;
    QString participantToken; // 1 to 8192 code units
    QList<VoiceRelayServer> iceServers;

    // Strict, from the reply of starting a session for `botId`.
    static VoiceSessionGrant fromPayload(const Json &reply, const QString &botId);

    // Every field but the relay servers, with the token shown as "[redacted]".
    QString toString() const;
};

// The state of a session while a call runs.
struct VoiceSessionSnapshot {
    QString status;

    // Strict, from the reply for `sessionId` (compared without regard to case).
    static VoiceSessionSnapshot fromPayload(const Json &reply, const QString &sessionId);

    // The session is over: "ended", "failed", "revoked", "expired", "cancelled" or "completed".
    bool isTerminal() const;
};

} // namespace orvo
