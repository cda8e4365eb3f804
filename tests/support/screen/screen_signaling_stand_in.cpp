/*
 * Serves one WebSocket path of the fake server and plays the signalling side by a small script. An
 * upgrade is recorded and checked, accept keeps its socket, and received stores each text frame,
 * sends the scripted reply and then emits frameReceived. The send methods build their JSON by
 * joining text and end in sendText, which does nothing without a socket. sendOffer tracks the
 * highest epoch, from which the reply to a reconnect is numbered.
 */
#include "support/screen/screen_signaling_stand_in.h"

#include "support/async.h"

#include <QWebSocket>

namespace orvo::test {

ScreenSignalingStandIn::ScreenSignalingStandIn(FakeControlPlane &server, QByteArray path,
                                               QByteArray token, QObject *parent)
    : ScreenSignalingStandIn(
          server, std::move(path),
          [expected = "Bearer " + token](const QByteArray &authorization) {
              // Compares the whole header value, so "bearer" in lower case or an extra space is
              // refused.
              return authorization == expected;
          },
          parent)
{}

ScreenSignalingStandIn::ScreenSignalingStandIn(FakeControlPlane &server, QByteArray path,
                                               Authorization authorized, QObject *parent)
    : QObject(parent), m_authorized(std::move(authorized))
{
    server.acceptWebSockets(
        path,
        [this](QWebSocket *socket, const RecordedRequest &upgrade) { accept(socket, upgrade); },
        [this](const RecordedRequest &upgrade) -> std::optional<ScriptedReply> {
            // Recorded before the check, so upgrades() lists refused attempts too.
            m_upgrades.append(upgrade);
            if (!m_authorized(upgrade.header("Authorization")))
                return ScriptedReply::json(401, R"({"error":"unauthorized"})");
            // No reply here means the upgrade goes ahead and accept gets the socket.
            return std::nullopt;
        });
}

ScreenSignalingStandIn::~ScreenSignalingStandIn() = default;

const QByteArray &ScreenSignalingStandIn::defaultSdp()
{
    static const QByteArray sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                                  "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\n"
                                  "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:1\r\n";
    return sdp;
}

// The servers are inserted as they are, so they must already be valid JSON, such as "[]".
QByteArray ScreenSignalingStandIn::sessionFrame(const QByteArray &iceServersJson)
{
    return R"({"t":"session","session_id":"ws0123456789abcdefghijklmnopqrstuv","ice_servers":)" +
           iceServersJson + R"(,"ice_refresh_in_ms":600000})";
}

QByteArray ScreenSignalingStandIn::offerFrame(std::int64_t epoch, const QByteArray &sdp)
{
    QByteArray escaped = sdp;
    // Backslashes go first; done later, they would double those that the other replacements add. A
    // CR LF pair in the SDP becomes the four characters \r\n.
    escaped.replace("\\", "\\\\").replace("\"", "\\\"").replace("\r", "\\r").replace("\n", "\\n");
    return R"({"t":"offer","sdp":")" + escaped + R"(","epoch":)" + QByteArray::number(epoch) + "}";
}

void ScreenSignalingStandIn::accept(QWebSocket *socket, const RecordedRequest &)
{
    // Sends go to the newest socket, while frames from an earlier one that is still open are
    // recorded too.
    m_socket = socket;
    connect(socket, &QWebSocket::textMessageReceived, this, &ScreenSignalingStandIn::received);
    connect(socket, &QWebSocket::disconnected, this,
            [this, socket] { m_closeCode = int(socket->closeCode()); });
}

void ScreenSignalingStandIn::received(const QString &text)
{
    const QByteArray frame = text.toUtf8();
    m_frames.append(frame);
    // A prefix match, so "t" must be the hello's first key and no space may stand before it; the
    // reconnect below must match byte for byte.
    if (frame.startsWith(R"({"t":"hello")") && sendSessionOnHello) {
        sendText(sessionFrame());
        if (offerAfterSession)
            sendOffer(1);
    } else if (frame == R"({"t":"reconnect"})" && answerReconnect) {
        // After an offer of epoch 3 the reply has epoch 4.
        sendOffer(m_lastEpoch + 1);
    }
    emit frameReceived(frame);
}

void ScreenSignalingStandIn::sendText(const QByteArray &text)
{
    if (m_socket)
        m_socket->sendTextMessage(QString::fromUtf8(text));
}

void ScreenSignalingStandIn::sendBinary(const QByteArray &bytes)
{
    if (m_socket)
        m_socket->sendBinaryMessage(bytes);
}

void ScreenSignalingStandIn::sendOffer(std::int64_t epoch, const QByteArray &sdp)
{
    // Sending an old epoch on purpose, say 1 after 3, leaves the highest at 3.
    m_lastEpoch = std::max(m_lastEpoch, epoch);
    sendText(offerFrame(epoch, sdp));
}

// The candidate is not escaped, so it must hold no quotes or backslashes.
void ScreenSignalingStandIn::sendCandidate(std::int64_t epoch, const QByteArray &candidate,
                                           int mline)
{
    sendText(R"({"t":"candidate","candidate":")" + candidate + R"(","mid":null,"mline":)" +
             QByteArray::number(mline) + R"(,"epoch":)" + QByteArray::number(epoch) + "}");
}

void ScreenSignalingStandIn::sendIceServers(const QByteArray &iceServersJson)
{
    sendText(R"({"t":"ice_servers","ice_servers":)" + iceServersJson + "}");
}

void ScreenSignalingStandIn::sendClosing(const QByteArray &reason)
{
    sendText(R"({"t":"closing","reason":")" + reason + R"("})");
}

void ScreenSignalingStandIn::dropSocket()
{
    if (m_socket)
        m_socket->abort();
}

void ScreenSignalingStandIn::closeSocket()
{
    if (m_socket)
        m_socket->close(QWebSocketProtocol::CloseCodeNormal);
}

bool ScreenSignalingStandIn::isConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

// Counts all frames since construction, not new ones: with two already recorded, waiting for one
// more takes a count of 3.
bool ScreenSignalingStandIn::waitForFrames(int count, int timeoutMs)
{
    return processEventsUntil([&] { return m_frames.size() >= count; }, timeoutMs);
}

bool ScreenSignalingStandIn::waitForDisconnect(int timeoutMs)
{
    return processEventsUntil([&] { return !isConnected() && m_socket; }, timeoutMs) || !m_socket;
}

} // namespace orvo::test
