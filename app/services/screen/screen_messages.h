#pragma once

#include "core/json_fwd.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <variant>

namespace orvo {

// One STUN or TURN server as the signalling gives it, for the WebRTC stack.
struct ScreenIceServer {
    QStringList urls;
    // Both or neither: the server gave them as texts (empty allowed).
    std::optional<QString> username;
    std::optional<QString> credential;

    // {"urls": [...]} plus "username" and "credential" when given.
    Json toJson() const;
    bool operator==(const ScreenIceServer &other) const = default;
};

struct ScreenSessionMessage {
    QList<ScreenIceServer> iceServers;
    bool operator==(const ScreenSessionMessage &other) const = default;
};

struct ScreenOfferMessage {
    QString sdp;
    std::int64_t epoch = 0;
    bool operator==(const ScreenOfferMessage &other) const = default;
};

struct ScreenCandidateMessage {
    std::optional<QString> candidate;
    std::optional<QString> mid;
    int mline = 0;
    std::int64_t epoch = 0;
    bool operator==(const ScreenCandidateMessage &other) const = default;
};

struct ScreenIceServersMessage {
    QList<ScreenIceServer> iceServers;
    bool operator==(const ScreenIceServersMessage &other) const = default;
};

struct ScreenClosingMessage {
    QString reason; // one of the eight closing reasons
    bool operator==(const ScreenClosingMessage &other) const = default;
};

using ScreenServerMessage =
    std::variant<ScreenSessionMessage, ScreenOfferMessage, ScreenCandidateMessage,
                 ScreenIceServersMessage, ScreenClosingMessage>;

// Reads one server frame strictly: exact key sets, patterns and bounds. Throws
// ScreenProtocolException naming the first fault; never yields a partial message.
ScreenServerMessage parseScreenServerMessage(const QByteArray &text);

// The server's messages on the "ctl" data channel, read leniently: whatever is none of these (too
// large, not a JSON object, an unknown kind, a field of the wrong type) is no message at all.
struct ScreenControlHello {
    // Each as the diagnostics keep it: a text, a number or a flag; invalid when absent or null.
    QVariant encoder;
    QVariant width;
    QVariant height;
    bool operator==(const ScreenControlHello &other) const = default;
};

struct ScreenControlStatus {
    bool control = false;
    bool operator==(const ScreenControlStatus &other) const = default;
};

struct ScreenControlCursor {
    QString shape; // one of the nine shapes the server names
    bool operator==(const ScreenControlCursor &other) const = default;
};

struct ScreenControlBarrierAck {
    QString nonce;
    QString ack;
    bool operator==(const ScreenControlBarrierAck &other) const = default;
};

struct ScreenControlPong {
    std::int64_t clientMillis = 0;
    std::int64_t serverMillis = 0;
    bool operator==(const ScreenControlPong &other) const = default;
};

using ScreenControlMessage =
    std::variant<ScreenControlHello, ScreenControlStatus, ScreenControlCursor,
                 ScreenControlBarrierAck, ScreenControlPong>;

// A data-channel message larger than this is ignored unread.
inline constexpr qsizetype kMaxScreenControlMessageBytes = 64 * 1024;

// Reads one "ctl" message; none for anything else. Never throws.
std::optional<ScreenControlMessage> readScreenControlMessage(const QByteArray &text);

// The application's build number as the hello frame carries it: 1 when it is missing or not an
// integer.
std::int64_t screenPackageBuild(const QString &buildNumber);

// The client's frames, as the UTF-8 JSON text sent on the channel.
QByteArray screenHelloMessage(std::int64_t build);
QByteArray screenAnswerMessage(const QString &sdp);
QByteArray screenCandidateMessage(const QString &candidate, const std::optional<QString> &mid,
                                  int mline);
QByteArray screenReconnectMessage();
QByteArray screenByeMessage();

} // namespace orvo
