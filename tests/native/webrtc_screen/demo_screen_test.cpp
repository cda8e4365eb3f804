#include "webrtc_screen.h"

#include "core/clock.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/desktop/desktop_session.h"
#include "services/screen/screen_errors.h"
#include "services/screen/screen_session.h"

#include "demo_routes.h"
#include "gst_support.h"
#include "support/async.h"
#include "support/fake_control_plane.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroNetworkReply>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>

namespace orvo {
namespace {

using test::processEventsUntil;

QCoro::Task<QByteArray> signIn(QString baseUrl, QByteArray caPem, QString username,
                               QString password)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(baseUrl + QStringLiteral("/v1/auth/login")));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromData(caPem, QSsl::Pem));
    request.setSslConfiguration(tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const Json body{{"username", username.toStdString()}, {"password", password.toStdString()}};
    QNetworkReply *reply = network.post(request, QByteArray::fromStdString(body.dump()));
    co_await reply;
    const Json answer = Json::parse(reply->readAll().toStdString(), nullptr, false);
    reply->deleteLater();
    co_return QByteArray::fromStdString(answer.value("access_token", std::string()));
}

QCoro::Task<> openInto(const WebRtcScreenConnector *connector, ControlPlaneSettings settings,
                       std::shared_ptr<std::shared_ptr<DesktopRfbSession>> into,
                       std::shared_ptr<QString> failure)
{
    try {
        auto opening = connector->connect(
            std::make_shared<DesktopViewerCancellation>(), settings,
            DesktopLaunchTicket{QStringLiteral("nova"),
                                ScreenTransportInfo{QStringLiteral("/v1/computers/nova/screen")}});
        *into = co_await opening;
    } catch (const DesktopViewerException &error) {
        *failure = error.message();
    }
}

// scripts/run's control plane: Nova's screen path streams its drawn desktop to a signed-in
// client and takes its typing.
TEST(DemoScreen, NovasDesktopStreamsAndTakesTyping)
{
    test::FakeControlPlane server;
    const test::DemoCredentials credentials =
        test::installDemoRoutes(server, {.password = QStringLiteral("demo-screen-pass")});
    const ControlPlaneSettings settings{server.baseUrl(), QString::fromUtf8(server.caPem())};
    const QByteArray token =
        test::await(signIn(server.baseUrl(), server.caPem(), credentials.username,
                           credentials.password));
    ASSERT_FALSE(token.isEmpty());

    SystemClock clock;
    WebRtcScreenConnector connector;
    useWebRtcScreenStack(connector, settings);
    connector.clock = &clock;
    connector.accessToken = [token] { return QString::fromLatin1(token); };
    auto session = std::make_shared<std::shared_ptr<DesktopRfbSession>>();
    auto failure = std::make_shared<QString>();
    openInto(&connector, settings, session, failure);
    ASSERT_TRUE(processEventsUntil([&] { return *session || !failure->isEmpty(); }, 15000));
    ASSERT_TRUE(*session) << failure->toStdString();
    std::vector<RemoteScreenEvent> events;
    ScreenSubscription listening =
        (*session)->events().listen([&](const RemoteScreenEvent &e) { events.push_back(e); });
    const RemoteScreenEvent shown{RemoteScreenEventType::frameReady, 1280, 800, {}};
    EXPECT_TRUE(processEventsUntil(
        [&] { return std::find(events.begin(), events.end(), shown) != events.end(); }, 8000));
    ASSERT_TRUE(processEventsUntil(
        [&] { return (*session)->diagnostics().value().contains(QStringLiteral("encoder")); },
        5000));
    (*session)->setInputEnabled(true);
    EXPECT_TRUE((*session)->sendInput(Json::array({Json{{"type", "text"}, {"text", "hi"}}})));

    test::await((*session)->close());
    session->reset();
}

} // namespace
} // namespace orvo
