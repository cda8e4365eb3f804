#pragma once

#include "core/json_fwd.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "services/screen/screen_input.h"
#include "services/screen/screen_peer.h"
#include "services/screen/screen_signaling.h"
#include "services/screen/screen_streams.h"

#include <QCoro/QCoroTask>

#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

class Clock;
struct ControlPlaneSettings;
struct DesktopLaunchTicket;
class ScreenSession;

// The live desktop dialog's cancellation token: cancelled when the viewer closes or the sign-in
// session ends.
class DesktopViewerCancellation {
public:
    bool isCancelled() const { return m_callbacks.isClosed(); }
    // The first call runs every registered callback once, ignoring their errors.
    void cancel() { m_callbacks.closeAll(); }
    // On a cancelled token runs `callback` at once. Gives the function that unregisters it.
    std::function<void()> registerOnCancel(std::function<void()> callback)
    {
        return m_callbacks.track(std::move(callback));
    }
    // Throws DesktopViewerException "The desktop connection was closed." once cancelled.
    void throwIfCancelled() const;

private:
    // The same run-once registry a signed-in session cancels its requests with.
    SessionRequestRegistry m_callbacks;
};

// At most `limit` messages in any window of one second that starts with a message; refused
// attempts count too.
class ScreenRateGuard {
public:
    explicit ScreenRateGuard(const Clock &clock, int limit = 1000) : m_clock(clock), m_limit(limit)
    {}
    bool admit();

private:
    const Clock &m_clock;
    int m_limit;
    std::optional<std::int64_t> m_windowStartMicros;
    int m_count = 0;
};

// The viewer's handle of one live screen session. Everything is delivered on the UI thread.
class DesktopRfbSession {
public:
    explicit DesktopRfbSession(std::shared_ptr<ScreenSession> session);
    ~DesktopRfbSession();
    DesktopRfbSession(const DesktopRfbSession &) = delete;
    DesktopRfbSession &operator=(const DesktopRfbSession &) = delete;

    std::optional<qint64> textureId() const;
    ScreenRenderer::ViewBuilder viewBuilder() const;
    const ScreenBroadcast<RemoteScreenEvent> &events() const;

    // Sends a list of input events on "ctl" while input is enabled and the session is live.
    // True only when every message of the call was handed over: false when input is off, no
    // live peer exists, a reconnect runs, the session failed, or the rate guard or the channel
    // refused a message (that one and the rest of the call are not sent).
    bool sendInput(const Json &events);
    // One pointer move on "ptr", under the same conditions; a refused move is dropped.
    void sendMove(std::int64_t x, std::int64_t y);
    // The acknowledgement text once the server confirms that all earlier input was applied.
    // Throws DesktopViewerException "Desktop input could not be confirmed." or, when the session
    // closes meanwhile, "The desktop connection was closed.".
    QCoro::Task<QString> barrier();
    void setInputEnabled(bool enabled);

    // The server's last word on whether this client's input goes through (none before it spoke).
    const ScreenValueNotifier<std::optional<bool>> &control() const;
    // The remote pointer's shape name.
    const ScreenValueNotifier<std::optional<QString>> &cursorShape() const;
    // "encoder", "width", "height", "pair", "fps", "rtt_ms", "decode_ms", "frames_dropped",
    // "buffer_ms", "ping_ms", "clock_offset_ms", "ping_rtt_ms", "reconnecting".
    const ScreenValueNotifier<QVariantMap> &diagnostics() const;
    bool canReconnect() const;

    // The first call ends the session; later calls do nothing.
    QCoro::Task<> close();

private:
    std::shared_ptr<ScreenSession> m_session;
};

// Turns a desktop launch ticket into a live screen session. The three factories are seams: the
// WebRTC stack's peer and renderers in the app, fakes in tests.
class WebRtcScreenConnector {
public:
    using ConnectSignaling = std::function<QCoro::Task<std::unique_ptr<ScreenSignalingChannel>>(
        QUrl uri, QString accessToken, QSslConfiguration tls, Clock *clock,
        std::int64_t timeoutMillis)>;
    using CreatePeer = std::function<QCoro::Task<std::shared_ptr<ScreenPeer>>(
        QList<ScreenIceServer> iceServers, std::shared_ptr<ScreenRenderer> renderer)>;
    using CreateRenderer = std::function<QCoro::Task<std::shared_ptr<ScreenRenderer>>()>;

    // The signed-in access token, read at each connect.
    std::function<QString()> accessToken;
    ConnectSignaling connectSignaling = &connectScreenSignaling;
    CreatePeer createPeer;
    CreateRenderer createRenderer;
    // Every timer of the session runs on it; it must outlive the sessions.
    Clock *clock = nullptr;
    // The hello frame's build number: this application's, or 1 when it is not a number.
    std::int64_t packageBuild = applicationPackageBuild();
    std::int64_t sessionTimeoutMillis = 5'000;
    std::int64_t mediaTimeoutMillis = 10'000;
    std::int64_t iceDisconnectGraceMillis = 2'000;
    std::int64_t statsIntervalMillis = 5'000;
    std::int64_t barrierTimeoutMillis = 3'000;

    static std::int64_t applicationPackageBuild();

    // Throws DesktopViewerException, or ScreenUnavailableException with its reason code.
    QCoro::Task<std::shared_ptr<DesktopRfbSession>>
    connect(std::shared_ptr<DesktopViewerCancellation> cancellation, ControlPlaneSettings settings,
            DesktopLaunchTicket ticket) const;
};

} // namespace orvo
