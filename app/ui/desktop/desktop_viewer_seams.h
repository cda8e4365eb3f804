#pragma once

#include "core/json_fwd.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/desktop/desktop_session.h"
#include "services/screen/screen_input.h"
#include "services/screen/screen_peer.h"
#include "services/screen/screen_streams.h"

#include <QCoro/QCoroTask>

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class Clock;
class ComputersGateway;
class TeachingGateway;
class DesktopRfbSession;
class DesktopViewerCancellation;
class WebRtcScreenConnector;

// What the desktop viewer uses of one live screen session; the app's is a DesktopRfbSession.
class DesktopViewerSession {
public:
    virtual ~DesktopViewerSession() = default;

    // A texture or a native view to show the video.
    virtual bool hasNativeVideo() const = 0;
    virtual const ScreenBroadcast<RemoteScreenEvent> &events() const = 0;
    // Whether input goes over the session's data channel; without one it goes over HTTP.
    virtual bool hasInputChannel() const = 0;
    // True only when every message was handed over to the data channel.
    virtual bool sendInput(const Json &events) = 0;
    virtual void setInputEnabled(bool enabled) = 0;
    // One pointer move on the pointer channel; a refused move is dropped.
    virtual void sendMove(std::int64_t x, std::int64_t y) = 0;
    // The host's acknowledgement that all earlier input arrived; throws DesktopViewerException.
    virtual QCoro::Task<QString> barrier() = 0;
    virtual const ScreenValueNotifier<std::optional<bool>> &control() const = 0;
    virtual const ScreenValueNotifier<std::optional<QString>> &cursorShape() const = 0;
    virtual bool canReconnect() const = 0;
    virtual QCoro::Task<> close() = 0;

    // What the dialog shows: the renderer's texture or its native view (one of the two), and
    // the connection figures of the details overlay.
    virtual std::optional<qint64> textureId() const { return std::nullopt; }
    virtual ScreenRenderer::ViewBuilder viewBuilder() const { return {}; }
    virtual const ScreenValueNotifier<QVariantMap> *diagnostics() const { return nullptr; }
};

std::shared_ptr<DesktopViewerSession> viewerSessionOf(std::shared_ptr<DesktopRfbSession> session);

// Opens a screen session for a ticket; throws as WebRtcScreenConnector::connect does.
using DesktopViewerConnect = std::function<QCoro::Task<std::shared_ptr<DesktopViewerSession>>(
    std::shared_ptr<DesktopViewerCancellation> cancellation, ControlPlaneSettings settings,
    DesktopLaunchTicket ticket)>;

// The connect of the app: through `connector`, which must outlive the function.
DesktopViewerConnect connectThrough(const WebRtcScreenConnector *connector);
// The same over a connector that every connect keeps alive until it is done.
DesktopViewerConnect connectOwning(std::shared_ptr<const WebRtcScreenConnector> connector);

// The server calls of the viewer: its own gateway's desktop and computer families.
class DesktopViewerGateway {
public:
    virtual ~DesktopViewerGateway() = default;
    virtual DesktopGateway &desktop() = 0;
    virtual ComputersGateway &computers() = 0;
    virtual TeachingGateway &teaching() = 0;
    virtual void close() = 0;
};

// Builds the viewer's own gateway; throws ControlPlaneException for unusable settings.
using DesktopViewerGatewayFactory = std::function<std::unique_ptr<DesktopViewerGateway>(
    const QString &accessToken, const ControlPlaneSettings &settings, Clock *clock)>;

// The app's: an HttpControlPlaneGateway.
std::unique_ptr<DesktopViewerGateway>
buildHttpDesktopViewerGateway(const QString &accessToken, const ControlPlaneSettings &settings,
                              Clock *clock);

} // namespace orvo
