#pragma once

#include "support/async.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpSocket>

#include <optional>

namespace orvo::test {

// One HTTP exchange over a plain socket, read until the server closes the connection, so that
// tests see the exact bytes on the wire (and whether the server closes at all).
struct RawHttpResponse {
    bool connected = false;
    bool closedByServer = false;
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case, in order
    QByteArray body;

    // `name` must be in lower case, as the stored names are; of repeated headers the first wins.
    std::optional<QByteArray> header(const QByteArray &name) const
    {
        for (const auto &entry : headers) {
            if (entry.first == name)
                return entry.second;
        }
        return std::nullopt;
    }
};

inline RawHttpResponse rawHttpExchange(quint16 port, const QByteArray &request,
                                       const QString &from = QStringLiteral("127.0.0.1"),
                                       int timeoutMs = 5000)
{
    RawHttpResponse response;
    QTcpSocket socket;
    socket.bind(QHostAddress(from));
    QByteArray received;
    bool failed = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        response.connected = true;
        socket.write(request);
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            failed = true;
    });
    socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
    response.closedByServer = processEventsUntil(
        [&] { return failed || socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    received += socket.readAll();
    if (!response.connected)
        return response;
    // The wait also ends on a failure, which must not pass for a close by the server.
    response.closedByServer = response.closedByServer && !failed;
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return response;
    const QList<QByteArray> lines = received.left(headEnd).split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    // "HTTP/1.1 404 Not Found" gives 404; a missing or non-numeric field gives 0.
    response.status = statusLine.value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            response.headers.append({lines[i].left(colon).trimmed().toLower(),
                                     lines[i].mid(colon + 1).trimmed()});
    }
    // Transfer coding is not undone: a chunked body keeps its chunk sizes.
    response.body = received.mid(headEnd + 4);
    return response;
}

// Sends no Connection header, so an HTTP/1.1 server may keep the connection open, and the exchange
// then lasts until its timeout.
inline QByteArray rawGet(const QByteArray &target, const QByteArray &method = "GET")
{
    return method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

} // namespace orvo::test
