/*
 * Adapts the concrete screen session and the HTTP gateway to the interfaces the desktop viewer
 * works with. Both connect factories return a function that opens a session through a connector
 * and wraps the result; they differ in who keeps the connector alive. The session wrapper shares
 * ownership of its session, while the gateway wrapper holds its gateway by value, so the
 * references it hands out are valid only as long as the wrapper.
 */
#include "ui/desktop/desktop_viewer_seams.h"

#include "core/json.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "services/screen/screen_session.h"

namespace orvo {

namespace {

// Keeps no state besides the shared session and forwards to it without a null check, so m_session
// must be set; viewerSessionOf ensures that by turning null away first.
class RfbViewerSession final : public DesktopViewerSession {
public:
    explicit RfbViewerSession(std::shared_ptr<DesktopRfbSession> session)
        : m_session(std::move(session))
    {}

    bool hasNativeVideo() const override
    {
        // A texture id counts by being present, so an id of 0 is still video.
        return m_session->textureId().has_value() || bool(m_session->viewBuilder());
    }
    const ScreenBroadcast<RemoteScreenEvent> &events() const override
    {
        return m_session->events();
    }
    // The constant sends queued input over the data channel in the viewer state's dispatchInput,
    // not as numbered HTTP requests.
    bool hasInputChannel() const override { return true; }
    bool sendInput(const Json &events) override { return m_session->sendInput(events); }
    void setInputEnabled(bool enabled) override { m_session->setInputEnabled(enabled); }
    void sendMove(std::int64_t x, std::int64_t y) override { m_session->sendMove(x, y); }
    QCoro::Task<QString> barrier() override { return m_session->barrier(); }
    const ScreenValueNotifier<std::optional<bool>> &control() const override
    {
        return m_session->control();
    }
    const ScreenValueNotifier<std::optional<QString>> &cursorShape() const override
    {
        return m_session->cursorShape();
    }
    bool canReconnect() const override { return m_session->canReconnect(); }
    std::optional<qint64> textureId() const override { return m_session->textureId(); }
    ScreenRenderer::ViewBuilder viewBuilder() const override { return m_session->viewBuilder(); }
    const ScreenValueNotifier<QVariantMap> *diagnostics() const override
    {
        return &m_session->diagnostics();
    }
    QCoro::Task<> close() override { return m_session->close(); }

private:
    std::shared_ptr<DesktopRfbSession> m_session;
};

// The coroutine frame stores just the raw pointer, so the connector must also outlive a connect
// that is still running.
QCoro::Task<std::shared_ptr<DesktopViewerSession>>
connectWith(const WebRtcScreenConnector *connector,
            std::shared_ptr<DesktopViewerCancellation> cancellation, ControlPlaneSettings settings,
            DesktopLaunchTicket ticket)
{
    auto opening =
        connector->connect(std::move(cancellation), std::move(settings), std::move(ticket));
    auto session = co_await opening;
    co_return viewerSessionOf(std::move(session));
}

// The by-value shared_ptr lives in the coroutine frame, so the connector stays alive until this
// connect ends, even if the function that started it is destroyed meanwhile.
QCoro::Task<std::shared_ptr<DesktopViewerSession>>
connectHolding(std::shared_ptr<const WebRtcScreenConnector> connector,
               std::shared_ptr<DesktopViewerCancellation> cancellation, ControlPlaneSettings settings,
               DesktopLaunchTicket ticket)
{
    auto opening =
        connector->connect(std::move(cancellation), std::move(settings), std::move(ticket));
    auto session = co_await opening;
    co_return viewerSessionOf(std::move(session));
}

class HttpViewerGateway final : public DesktopViewerGateway {
public:
    HttpViewerGateway(const QString &accessToken, const ControlPlaneSettings &settings,
                      Clock *clock)
        : m_gateway(accessToken, settings, ControlPlaneGatewayOptions{.clock = clock})
    {}
    DesktopGateway &desktop() override { return m_gateway.desktop(); }
    ComputersGateway &computers() override { return m_gateway.computers(); }
    TeachingGateway &teaching() override { return m_gateway.teaching(); }
    void close() override { m_gateway.close(); }

private:
    HttpControlPlaneGateway m_gateway;
};

} // namespace

std::shared_ptr<DesktopViewerSession> viewerSessionOf(std::shared_ptr<DesktopRfbSession> session)
{
    // Null passes through as null, which the viewer state's connect() treats as a failed
    // connection.
    if (!session)
        return nullptr;
    return std::make_shared<RfbViewerSession>(std::move(session));
}

DesktopViewerConnect connectThrough(const WebRtcScreenConnector *connector)
{
    return [connector](std::shared_ptr<DesktopViewerCancellation> cancellation,
                       ControlPlaneSettings settings, DesktopLaunchTicket ticket) {
        return connectWith(connector, std::move(cancellation), std::move(settings),
                           std::move(ticket));
    };
}

DesktopViewerConnect connectOwning(std::shared_ptr<const WebRtcScreenConnector> connector)
{
    // The lambda is a plain function that hands its capture to a coroutine as an argument. Were it
    // a coroutine itself, the capture would stay in the closure and dangle once that was
    // destroyed.
    return [connector](std::shared_ptr<DesktopViewerCancellation> cancellation,
                       ControlPlaneSettings settings, DesktopLaunchTicket ticket) {
        return connectHolding(connector, std::move(cancellation), std::move(settings),
                              std::move(ticket));
    };
}

std::unique_ptr<DesktopViewerGateway>
buildHttpDesktopViewerGateway(const QString &accessToken, const ControlPlaneSettings &settings,
                              Clock *clock)
{
    return std::make_unique<HttpViewerGateway>(accessToken, settings, clock);
}

} // namespace orvo
