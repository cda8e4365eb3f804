/*
 * Runs one WebSocket connection to the room server, from opening to closing. Incoming frames are
 * decoded and passed on as received() or undecodable(), and outgoing requests are serialized by
 * send(). m_opened carries the outcome of the connection attempt to a waiting open(), while
 * m_closing separates a requested close from a loss.
 */
#include "room_signalling.h"

#include "room_signal_reading.h"

#include <QDebug>
#include <QNetworkRequest>
#include <QTimer>
#include <QWebSocket>

namespace orvo {

RoomSignalling::RoomSignalling(QSslConfiguration tls, QObject *parent)
    : QObject(parent), m_socket(std::make_unique<QWebSocket>())
{
    m_socket->setSslConfiguration(tls);
    m_socket->setMaxAllowedIncomingMessageSize(quint64(orvo::kMaxSignalMessageBytes));
    m_socket->setMaxAllowedIncomingFrameSize(quint64(orvo::kMaxSignalMessageBytes));
    QObject::connect(m_socket.get(), &QWebSocket::connected, this,
                     [this] { m_opened.complete(true); });
    QObject::connect(m_socket.get(), &QWebSocket::disconnected, this,
                     &RoomSignalling::onDisconnected);
    QObject::connect(m_socket.get(), &QWebSocket::binaryMessageReceived, this,
                     &RoomSignalling::onBinary);
    // The room server speaks binary only: a text message is as unreadable as broken bytes.
    QObject::connect(m_socket.get(), &QWebSocket::textMessageReceived, this,
                     [this](const QString &) { emit undecodable(); });
    QObject::connect(m_socket.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [](QAbstractSocket::SocketError error) {
                         // The error text can quote the request; only its kind goes to the log.
                         qDebug().noquote() << "The voice room's signalling failed, socket error"
                                            << int(error);
                     });
}

RoomSignalling::~RoomSignalling()
{
    if (m_socket) {
        // Cut before the abort, whose disconnected signal would otherwise run onDisconnected and
        // emit lost() from an object being destroyed.
        QObject::disconnect(m_socket.get(), nullptr, this, nullptr);
        m_socket->abort();
        // This may run inside one of the socket's own signals: it goes once that returned.
        m_socket.release()->deleteLater();
    }
    // Releases an open() that is still waiting.
    m_opened.complete(false);
}

void RoomSignalling::discard(std::unique_ptr<RoomSignalling> signalling)
{
    if (!signalling)
        return;
    // Cuts only what listens to this object. The socket's own connections stay, so the abort can
    // still end a waiting open() while lost() reaches nobody.
    QObject::disconnect(signalling.get(), nullptr, nullptr, nullptr);
    signalling->abort();
    signalling.release()->deleteLater();
}

QCoro::Task<bool> RoomSignalling::open(QUrl url)
{
    QNetworkRequest request(url);
    m_socket->open(request);
    // Copies share one state, so the coroutine waits on its own copy and needs no member once it
    // is suspended.
    Completion<bool> opened = m_opened;
    auto waiting = opened.wait();
    co_return co_await waiting;
}

bool RoomSignalling::send(const livekit::SignalRequest &request)
{
    if (!isOpen())
        return false;
    std::string bytes;
    if (!request.SerializeToString(&bytes))
        return false;
    const qint64 sent =
        m_socket->sendBinaryMessage(QByteArray(bytes.data(), qsizetype(bytes.size())));
    // True means the socket took the whole message, not that the server received it.
    return sent == qint64(bytes.size());
}

QCoro::Task<> RoomSignalling::close(int graceMs)
{
    if (!m_socket || m_closing)
        co_return;
    // Set before the socket closes: from here isOpen() is false, send() refuses, and the
    // disconnect is not reported as lost.
    m_closing = true;
    const QPointer<RoomSignalling> self(this);
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        m_socket->close(QWebSocketProtocol::CloseCodeNormal);
        QTimer grace;
        grace.setSingleShot(true);
        grace.start(graceMs);
        // Whichever comes first: the server's end of the closing or the grace period.
        Completion<bool> closed;
        // With the timer as context, both connections end when it leaves this block.
        QObject::connect(m_socket.get(), &QWebSocket::disconnected, &grace,
                         [closed] { closed.complete(true); });
        QObject::connect(&grace, &QTimer::timeout, &grace, [closed] { closed.complete(false); });
        auto waiting = closed.wait();
        co_await waiting;
        // The owner may have destroyed this object during the wait, so no member may be touched
        // before this check.
        if (!self)
            co_return;
    }
    // Also reached when the socket was still connecting, where there is no close handshake to wait
    // for.
    m_socket->abort();
    m_opened.complete(false);
}

void RoomSignalling::abort()
{
    // m_closing stays false here, so dropping a connected socket emits lost().
    if (m_socket)
        m_socket->abort();
}

bool RoomSignalling::isOpen() const
{
    return m_socket && !m_closing && m_socket->state() == QAbstractSocket::ConnectedState;
}

void RoomSignalling::onBinary(const QByteArray &bytes)
{
    const std::optional<livekit::SignalResponse> response = decodeSignalResponse(bytes);
    if (!response) {
        emit undecodable();
        return;
    }
    emit received(*response);
}

void RoomSignalling::onDisconnected()
{
    // A connection that ends before the upgrade succeeded makes open() return false.
    m_opened.complete(false);
    if (!m_closing)
        emit lost();
}

} // namespace orvo
