#pragma once

#include "core/completion.h"

#include <room_signal.pb.h>

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <memory>

class QWebSocket;

namespace orvo {

// One signalling connection to the room server: protobuf messages in binary WebSocket frames.
// Any message larger than 1 MiB closes the socket, which then counts as lost.
// The URL carries the participant's token, so nothing here ever logs it.
class RoomSignalling : public QObject {
    Q_OBJECT
public:
    explicit RoomSignalling(QSslConfiguration tls, QObject *parent = nullptr);
    ~RoomSignalling() override;
    Q_DISABLE_COPY(RoomSignalling)

    // Completes true once the upgrade succeeded, false when it was refused or failed (or abort()
    // was called meanwhile).
    QCoro::Task<bool> open(QUrl url);
    bool send(const livekit::SignalRequest &request);
    // Sends a close frame and lets the socket go; the closing is not awaited beyond `graceMs`.
    QCoro::Task<> close(int graceMs);
    // Drops the socket at once, as a lost connection.
    void abort();
    bool isOpen() const;
    // Lets a connection go without deleting it inside one of its own signals.
    static void discard(std::unique_ptr<RoomSignalling> signalling);

signals:
    void received(const livekit::SignalResponse &response);
    // A message that does not decode as a response.
    void undecodable();
    // The socket closed or failed without close() being called.
    void lost();

private:
    void onBinary(const QByteArray &bytes);
    void onDisconnected();

    std::unique_ptr<QWebSocket> m_socket;
    Completion<bool> m_opened;
    bool m_closing = false;
};

} // namespace orvo
