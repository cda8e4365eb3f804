#pragma once

// The live desktop of the desktop benchmarks: the loopback computer on 127.0.0.1 (webrtcbin at
// both ends, the tests' signalling stand-in), the viewer's inputs and seams onto it with the
// dialog tests' scripted desktop server for the lease, and the viewer's session with a clock on
// its hand-over.

#include "core/clock.h"
#include "core/json.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/desktop/desktop_session.h"
#include "services/screen/screen_session.h"
#include "ui/desktop/desktop_viewer_state.h"

#include "webrtc_screen.h"

#include "support/fake_control_plane.h"
#include "support/screen/loopback_screen_computer.h"
#include "support/screen/screen_signaling_stand_in.h"
#include "ui/desktop/desktop_viewer_fixture.h"

#include <QCoro/QCoroTask>

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace orvo::bench {

// The value at fraction `p` of the sorted `values` (0 when there are none).
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::size_t(p * double(values.size() - 1))];
}

// Waits past the data channel's rate window share of one message, so that measured sends one
// after the other are never refused.
inline void settleChannel()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(1500);
    while (std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents();
}

// The session's hand-over to the "ctl" channel: the time each sendInput returned, and how many
// the channel took and refused.
class TimedSession final : public DesktopViewerSession {
public:
    using Clock = std::chrono::steady_clock;

    explicit TimedSession(std::shared_ptr<DesktopViewerSession> inner) : m_inner(std::move(inner))
    {}

    DesktopViewerSession &inner() { return *m_inner; }
    int handedOver = 0;
    int refused = 0;
    Clock::time_point lastHandOver;

    bool hasNativeVideo() const override { return m_inner->hasNativeVideo(); }
    const ScreenBroadcast<RemoteScreenEvent> &events() const override { return m_inner->events(); }
    bool hasInputChannel() const override { return m_inner->hasInputChannel(); }
    bool sendInput(const Json &events) override
    {
        const bool sent = m_inner->sendInput(events);
        lastHandOver = Clock::now();
        ++(sent ? handedOver : refused);
        return sent;
    }
    void setInputEnabled(bool enabled) override { m_inner->setInputEnabled(enabled); }
    void sendMove(std::int64_t x, std::int64_t y) override { m_inner->sendMove(x, y); }
    QCoro::Task<QString> barrier() override { return m_inner->barrier(); }
    const ScreenValueNotifier<std::optional<bool>> &control() const override
    {
        return m_inner->control();
    }
    const ScreenValueNotifier<std::optional<QString>> &cursorShape() const override
    {
        return m_inner->cursorShape();
    }
    bool canReconnect() const override { return m_inner->canReconnect(); }
    QCoro::Task<> close() override { return m_inner->close(); }
    std::optional<qint64> textureId() const override { return m_inner->textureId(); }
    ScreenRenderer::ViewBuilder viewBuilder() const override { return m_inner->viewBuilder(); }
    const ScreenValueNotifier<QVariantMap> *diagnostics() const override
    {
        return m_inner->diagnostics();
    }

private:
    std::shared_ptr<DesktopViewerSession> m_inner;
};

// Opens a session through `connect` and wraps it; `*latest` is the newest one opened (taking
// control may reopen the transport).
inline QCoro::Task<std::shared_ptr<DesktopViewerSession>>
openTimed(DesktopViewerConnect connect, std::shared_ptr<DesktopViewerCancellation> cancellation,
          ControlPlaneSettings settings, DesktopLaunchTicket ticket,
          std::shared_ptr<TimedSession> *latest)
{
    auto opening = connect(std::move(cancellation), std::move(settings), std::move(ticket));
    std::shared_ptr<DesktopViewerSession> inner = co_await opening;
    auto session = std::make_shared<TimedSession>(std::move(inner));
    *latest = session;
    co_return session;
}

// The loopback computer behind a screen path, and what a viewer of it is given.
struct LoopbackDesktop {
    inline static const QByteArray kScreenToken = "desktop-bench-token";
    inline static const QByteArray kScreenPath = "/v1/computers/bot-desk/screen";

    explicit LoopbackDesktop(test::LoopbackScreenComputer::Options options)
        : computer(signaling, options)
    {
        useWebRtcScreenStack(connector, settings);
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            connector.createRenderer = &createTextureScreenRenderer;
        connector.clock = &clock;
        connector.accessToken = [] { return QString::fromLatin1(kScreenToken); };
    }

    DesktopViewerInputs inputs() const
    {
        DesktopViewerInputs inputs;
        inputs.settings = settings;
        inputs.ticket = {test::kBot, ScreenTransportInfo{QString::fromLatin1(kScreenPath)}};
        inputs.botId = test::kBot;
        inputs.registry = std::make_shared<SessionRequestRegistry>();
        inputs.accessToken = QStringLiteral("access-token");
        inputs.onSessionExpired = [] {};
        inputs.renewTicket = [] { return freshTicket(); };
        return inputs;
    }

    // The sessions open through the connector, each wrapped as `session`.
    DesktopViewerDialogState::Seams seams()
    {
        DesktopViewerDialogState::Seams seams;
        seams.connect = [this](std::shared_ptr<DesktopViewerCancellation> cancellation,
                               ControlPlaneSettings settings, DesktopLaunchTicket ticket) {
            return openTimed(connectThrough(&connector), std::move(cancellation),
                             std::move(settings), std::move(ticket), &session);
        };
        seams.buildGateway = [this](const QString &, const ControlPlaneSettings &, Clock *) {
            return std::make_unique<test::FakeViewerGateway>(desk, teaching, gatewayCloses);
        };
        seams.clock = &clock;
        return seams;
    }

    static QCoro::Task<DesktopLaunchTicket> freshTicket()
    {
        co_return DesktopLaunchTicket{test::kBot,
                                      ScreenTransportInfo{QString::fromLatin1(kScreenPath)}};
    }

    test::FakeControlPlane server;
    test::ScreenSignalingStandIn signaling{server, kScreenPath, kScreenToken};
    test::LoopbackScreenComputer computer;
    SystemClock clock;
    ControlPlaneSettings settings{server.baseUrl(), QString::fromUtf8(server.caPem())};
    WebRtcScreenConnector connector;
    test::FakeDesktopServer desk{clock};
    test::FakeTeachingServer teaching;
    int gatewayCloses = 0;
    std::shared_ptr<TimedSession> session;
};

} // namespace orvo::bench
