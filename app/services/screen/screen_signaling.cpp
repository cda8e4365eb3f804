/*
 * Opens the WebSocket that screen signalling runs over and wraps it in a channel that publishes
 * received text and watches that the peer still answers. A caller derives the address and TLS
 * configuration from the settings, then awaits the connect coroutine, which races the socket's
 * signals against a timer. Only a socket still connected at the end of that race is handed to a
 * channel, which then owns it. From there Qt signals feed the message broadcast, and a
 * self-renewing ping timer ends the socket when a pong fails to arrive. Every failure to open
 * surfaces as one exception type, with an HTTP status where the error text holds one.
 */
#include "services/screen/screen_signaling.h"

#include "core/clock.h"
#include "core/completion.h"
#include "core/patterns.h"
#include "core/text.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/transport/app_user_agent.h"
#include "services/control_plane/transport/http_transport.h"
#include "services/control_plane/transport/system_roots.h"
#include "services/screen/screen_errors.h"

#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QWebSocket>

namespace orvo {
namespace {

constexpr std::int64_t kCloseWaitMillis = 2000;

// A connected socket. Owns it; the socket ends when the channel goes.
class WebSocketScreenChannel final : public ScreenSignalingChannel {
public:
    WebSocketScreenChannel(std::unique_ptr<QWebSocket> socket, Clock *clock)
        : m_socket(std::move(socket)), m_clock(clock), m_alive(std::make_shared<bool>(true))
    {
        QWebSocket *raw = m_socket.get();
        QObject::connect(raw, &QWebSocket::textMessageReceived, raw,
                         [this](const QString &text) { m_messages.add(text.toUtf8()); });
        QObject::connect(raw, &QWebSocket::pong, raw, [this] { m_pingUnanswered = false; });
        QObject::connect(raw, &QWebSocket::disconnected, raw, [this] { ended(); });
        // The socket may have dropped before these handlers were attached. Its disconnected signal
        // would then already be past, so the state is checked here and the broadcast closed
        // directly.
        if (raw->state() != QAbstractSocket::ConnectedState)
            ended();
        else
            schedulePing();
    }

    ~WebSocketScreenChannel() override
    {
        *m_alive = false;
        if (m_pingTimer)
            m_pingTimer->cancel();
        // Handlers are detached before the abort, so a disconnected signal raised by it cannot
        // call back into a channel that is being destroyed.
        m_socket->disconnect();
        m_socket->abort();
        m_messages.close();
    }

    void send(const QByteArray &text) override
    {
        if (m_socket->state() == QAbstractSocket::ConnectedState)
            m_socket->sendTextMessage(QString::fromUtf8(text));
    }

    const ScreenBroadcast<QByteArray> &messages() const override { return m_messages; }

    QCoro::Task<> close() override
    {
        if (m_pingTimer)
            m_pingTimer->cancel();
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            co_return;
        Completion<bool> gone;
        QObject::connect(m_socket.get(), &QWebSocket::disconnected, m_socket.get(),
                         [gone] { gone.complete(true); });
        // Bounds the wait at 2000 ms. It also ends the wait if the channel is destroyed meanwhile,
        // since the destructor detaches the handler above and the signal could no longer complete
        // it.
        const auto limit = m_clock->schedule(kCloseWaitMillis, [gone] { gone.complete(false); });
        m_socket->close(QWebSocketProtocol::CloseCodeNormal);
        // The socket can already be unconnected when close returns, in which case there is nothing
        // to wait for. After the await only locals are used, not members.
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            co_await gone.wait();
        limit->cancel();
        // The channel may have gone while the close was awaited; the flag says so.
    }

private:
    void ended()
    {
        if (m_pingTimer)
            m_pingTimer->cancel();
        m_messages.close();
    }

    void schedulePing()
    {
        // The callback holds a weak reference, so a timer that still fires after the channel is
        // gone returns before touching `this`.
        std::weak_ptr<bool> alive = m_alive;
        m_pingTimer = m_clock->schedule(kScreenSignalingPingMillis, [this, alive] {
            if (alive.expired())
                return;
            pingDue();
        });
    }

    void pingDue()
    {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        // With a ping every 15 s, one sent at 15 s and still unanswered at 30 s ends the socket
        // here. A pong in between clears the flag and the cycle goes on.
        if (m_pingUnanswered) {
            // The server or the path has gone quiet: end the socket, and so the session.
            m_socket->abort();
            ended();
            return;
        }
        m_pingUnanswered = true;
        m_socket->ping();
        schedulePing();
    }

    std::unique_ptr<QWebSocket> m_socket;
    Clock *m_clock;
    std::shared_ptr<bool> m_alive;
    std::shared_ptr<ScheduledCall> m_pingTimer;
    // True from sending a ping until the next pong.
    bool m_pingUnanswered = false;
    ScreenBroadcast<QByteArray> m_messages;
};

enum class OpenOutcome { connected, failed, timedOut };

} // namespace

// Only host and port are taken from the base URL; its own path and query are dropped. A base
// naming port 8443 keeps it, while one without a port reports -1 and leaves the port unset.
QUrl screenSignalingUri(const ControlPlaneSettings &settings, const QString &path)
{
    const QUrl base(text::trimmed(settings.baseUrl), QUrl::StrictMode);
    if (!base.isValid() || base.scheme() != QLatin1String("https") || base.host().isEmpty() ||
        !base.userInfo().isEmpty())
        throw DesktopViewerException(QStringLiteral("Enter a valid HTTPS Orvo server URL."));
    QUrl uri;
    uri.setScheme(QStringLiteral("wss"));
    uri.setHost(base.host());
    if (base.port() >= 0)
        uri.setPort(base.port());
    uri.setPath(path, QUrl::StrictMode);
    return uri;
}

QSslConfiguration desktopSecurityContext(const ControlPlaneSettings &settings)
{
    // Turns the transport layer's CA errors into viewer errors with displayable text; other
    // exceptions pass through unchanged.
    try {
        return http::trustConfiguration(settings.trustedCaPem);
    } catch (const http::TrustedCaError &error) {
        if (error.kind() == http::TrustedCaError::Kind::notPem)
            throw DesktopViewerException(
                QStringLiteral("The trusted CA must be a PEM-encoded certificate."));
        throw DesktopViewerException(
            QStringLiteral("Orvo could not read the trusted CA certificate."));
    }
}

std::optional<int> screenSignalingStatus(const QString &errorText)
{
    static const QRegularExpression pattern(QStringLiteral("status code: (\\d{3})"));
    const QRegularExpressionMatch match = pattern.match(errorText);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

QCoro::Task<std::unique_ptr<ScreenSignalingChannel>>
connectScreenSignaling(QUrl uri, QString accessToken, QSslConfiguration tls, Clock *clock,
                       std::int64_t timeoutMillis)
{
    // A context with an authority of its own lists only that one; the system roots join it here,
    // read off the UI thread.
    if (!tls.caCertificates().isEmpty()) {
        QList<QSslCertificate> authorities = co_await http::SystemRoots::shared().certificates();
        authorities.append(tls.caCertificates());
        tls.setCaCertificates(authorities);
    }

    auto socket = std::make_unique<QWebSocket>();
    socket->setSslConfiguration(tls);
    // Both limits are needed: a message split into many small frames would pass the frame limit
    // alone.
    socket->setMaxAllowedIncomingFrameSize(kMaxScreenSignalingMessageBytes);
    socket->setMaxAllowedIncomingMessageSize(kMaxScreenSignalingMessageBytes);

    QNetworkRequest request(uri);
    request.setRawHeader("User-Agent", AppUserAgent::value().toUtf8());
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());

    Completion<OpenOutcome> outcome;
    QWebSocket *raw = socket.get();
    QObject::connect(raw, &QWebSocket::connected, raw,
                     [outcome] { outcome.complete(OpenOutcome::connected); });
    QObject::connect(raw, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), raw,
                     [outcome] { outcome.complete(OpenOutcome::failed); });
    QObject::connect(raw, &QWebSocket::disconnected, raw,
                     [outcome] { outcome.complete(OpenOutcome::failed); });
    const auto limit =
        clock->schedule(timeoutMillis, [outcome] { outcome.complete(OpenOutcome::timedOut); });
    raw->open(request);
    const OpenOutcome result = co_await outcome.wait();
    limit->cancel();
    // The state is checked again because the socket can drop between the connected signal and this
    // coroutine resuming. That case is refused without a status.
    if (result == OpenOutcome::connected && raw->state() == QAbstractSocket::ConnectedState)
        co_return std::make_unique<WebSocketScreenChannel>(std::move(socket), clock);

    // The error text is read before the abort below, and only after a reported failure, so a
    // time-out carries no status.
    const std::optional<int> status =
        result == OpenOutcome::failed ? screenSignalingStatus(raw->errorString()) : std::nullopt;
    raw->disconnect();
    raw->abort();
    throw ScreenSignalingRefused(status);
}

} // namespace orvo
