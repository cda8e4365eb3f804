#include "webrtc_screen.h"

#include "models/control_plane_settings.h"
#include "services/screen/screen_session.h"

#include <QHostAddress>
#include <QUrl>

namespace orvo {

namespace {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QCoro::Task<std::shared_ptr<ScreenRenderer>> createChosenRenderer()
{
    if (useNativeScreenVideo(QProcessEnvironment::systemEnvironment()))
        return createPlatformScreenRenderer();
    return createTextureScreenRenderer();
}

} // namespace

void useWebRtcScreenStack(WebRtcScreenConnector &connector, const ControlPlaneSettings &settings)
{
    WebRtcScreenPeerOptions options;
    // The far peer of a loopback control plane runs on this machine: no packet leaves it.
    if (isLoopbackHost(QUrl(settings.baseUrl).host()))
        options.localAddresses = {QStringLiteral("127.0.0.1")};
    connector.createPeer = [options](QList<ScreenIceServer> servers,
                                     std::shared_ptr<ScreenRenderer> renderer) {
        return createWebRtcScreenPeer(std::move(servers), std::move(renderer), options);
    };
    connector.createRenderer = &createChosenRenderer;
}

} // namespace orvo
