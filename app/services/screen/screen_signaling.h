#pragma once

#include "services/screen/screen_streams.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

namespace orvo {

class Clock;
struct ControlPlaneSettings;

// The screen signalling WebSocket as the session sees it: text frames both ways.
class ScreenSignalingChannel {
public:
    virtual ~ScreenSignalingChannel() = default;
    // One text frame while the socket is open; dropped silently otherwise.
    virtual void send(const QByteArray &text) = 0;
    // The text frames received (binary ones are dropped); done when the socket ends.
    virtual const ScreenBroadcast<QByteArray> &messages() const = 0;
    // Closes with code 1000 and waits for the socket to go. Never throws.
    virtual QCoro::Task<> close() = 0;
};

// The largest frame and message the socket accepts; a larger one ends it.
inline constexpr quint64 kMaxScreenSignalingMessageBytes = 64 * 1024;
// Pings go out this often; one still unanswered when the next is due ends the socket.
inline constexpr std::int64_t kScreenSignalingPingMillis = 15'000;

// "wss://" + the base URL's host (and its port when it names one) + `path`. Throws
// DesktopViewerException "Enter a valid HTTPS Orvo server URL.".
QUrl screenSignalingUri(const ControlPlaneSettings &settings, const QString &path);

// The system roots plus the settings' trusted CA. Throws DesktopViewerException "The trusted CA
// must be a PEM-encoded certificate." or "Orvo could not read the trusted CA certificate.".
QSslConfiguration desktopSecurityContext(const ControlPlaneSettings &settings);

// The status of a refused upgrade as the WebSocket layer words it ("status code: 401"), or none.
std::optional<int> screenSignalingStatus(const QString &errorText);

// Opens the signalling socket with "Authorization: Bearer <token>" and the user agent, bounded
// by `timeoutMillis` on `clock`. Throws ScreenSignalingRefused: with the status of a refused
// upgrade, or none for a time-out, a network or a TLS failure. `clock` must outlive the channel.
QCoro::Task<std::unique_ptr<ScreenSignalingChannel>>
connectScreenSignaling(QUrl uri, QString accessToken, QSslConfiguration tls, Clock *clock,
                       std::int64_t timeoutMillis = 5000);

} // namespace orvo
