#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace orvo::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as it arrived on the wire.
struct RecordedRequest {
    QByteArray method;  // "GET", "POST", ...
    QByteArray path;    // as sent, still percent-encoded, without the query
    QByteArray query;   // as sent, without "?"; empty when there was none
    HeaderList headers; // in the order sent, names as sent
    QByteArray body;
    int connection = 0; // which connection carried it: 1, 2, ... in the order they were accepted

    // The first header of that name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    // Header names in order, lower-cased.
    QList<QByteArray> headerNames() const;
};

// What the server answers to one request.
struct ScriptedReply {
    int status = 200;
    HeaderList headers{};         // sent after the status line, in order
    QByteArray body{};            // sent with Content-Length unless `chunks` is not empty
    QList<QByteArray> chunks{};   // when not empty: Transfer-Encoding: chunked, one chunk each
    int delayMs = 0;              // before the status line
    int chunkDelayMs = 0;         // between chunks
    bool resetConnection = false; // drop the connection with a TCP reset without answering
    bool neverAnswer = false;     // keep the connection open and silent
    bool closeConnection = false; // close the connection orderly (a FIN, no reset) unanswered
    // When not negative: only this many bytes of the answer (status line, headers, body; `chunks`
    // are not sent) go out, then the connection is closed orderly.
    qsizetype cutAfterBytes = -1;

    // When set: a body of `streamedBytes` bytes drawn from `streamed` (offset, most bytes) piece
    // by piece as the socket drains, so a body of any size is never held whole. Content-Length is
    // `statedLength` when given (a false one when it differs; -1 sends none and closes the
    // connection after the body), else the real size. `stopAfterBodyBytes` (when not negative)
    // closes the connection orderly once that many body bytes are out, as a server that died
    // mid-body.
    std::function<QByteArray(qint64 offset, qint64 maxBytes)> streamed{};
    qint64 streamedBytes = 0;
    std::optional<qint64> statedLength{};
    qint64 stopAfterBodyBytes = -1;

    static ScriptedReply json(int status, const QByteArray &body);
    static ScriptedReply redirect(int status, const QByteArray &location);
    // A 200 "application/zip" reply streaming a well-formed archive of `totalBytes` bytes (at
    // least 120): one stored entry whose data is generated, then its central directory and end
    // record. Only the framing is real: the entry's CRC is not.
    static ScriptedReply streamedZip(qint64 totalBytes);
};

// Certificates made for this test run with OpenSSL: a CA, a server certificate it signed for
// 127.0.0.1 and localhost, and an unrelated second CA.
struct TestCertificates {
    QByteArray caPem;
    QByteArray serverCertificatePem;
    QByteArray serverKeyPem;
    QByteArray otherCaPem;

    static const TestCertificates &shared();
};

// A real HTTPS server on 127.0.0.1 (a free port) that answers scripted replies and records every
// request. Lookup order for a request: the replyOnce queue of its method and path, the handler,
// the reply() of its method and path; otherwise the request is unscripted.
//
// An unscripted request fails the running test (when the server goes, with the list of them), so
// a client that called the wrong URL cannot pass for one that was refused. It is answered with
// 404 {"error":"not_found"} meanwhile. A test that means a default answer says so:
//   server.answerUnscripted();                                   // the 404 above, no failure
//   server.answerUnscripted(ScriptedReply::json(503, "{}"));     // any reply, no failure
// Decides a WebSocket upgrade: none accepts it, a reply refuses it with that answer.
using WebSocketGate = std::function<std::optional<ScriptedReply>(const RecordedRequest &upgrade)>;
// Takes each accepted socket; the fake owns it and ends it when it goes.
using WebSocketHandler = std::function<void(QWebSocket *socket, const RecordedRequest &upgrade)>;

class FakeControlPlane : public QObject {
    Q_OBJECT
public:
    explicit FakeControlPlane(QObject *parent = nullptr);
    // Listens on `port` instead of a free one (0 picks a free one); check isListening().
    explicit FakeControlPlane(quint16 port, QObject *parent = nullptr);
    ~FakeControlPlane() override;

    QString baseUrl() const; // "https://127.0.0.1:<port>"
    quint16 port() const;
    bool isListening() const;
    QByteArray caPem() const; // the CA to pass as trustedCaPem

    void reply(const QByteArray &method, const QByteArray &path, const ScriptedReply &reply);
    void replyOnce(const QByteArray &method, const QByteArray &path, const ScriptedReply &reply);
    using Handler = std::function<std::optional<ScriptedReply>(const RecordedRequest &)>;
    void setHandler(Handler handler);

    QList<RecordedRequest> requests() const;
    int requestCount() const;
    void clearRequests();
    // Processes events until `count` requests have arrived; false after `timeoutMs`.
    bool waitForRequests(int count, int timeoutMs = 5000);

    // The requests recorded for one method and path, in order of arrival.
    QList<RecordedRequest> requestsTo(const QByteArray &method, const QByteArray &path) const;
    // The requests whose whole answer has been handed to the connection, in the order they
    // finished: tells a test that a late answer has really gone out.
    QList<RecordedRequest> answeredRequests() const;
    // Connections accepted so far (after the TLS handshake); tells whether a client reused one.
    int connectionCount() const;
    // Drops every open connection at once, as a server restart would; later requests connect anew.
    void closeConnections();
    // Forgets every scripted reply, queued reply and the handler (not the unscripted answer).
    void clearReplies();

    // Takes WebSocket upgrades of `path` on this host and port: the upgrade is recorded like any
    // request, then `gate` decides; an accepted connection's TLS socket goes to a WebSocket
    // server and the upgraded socket to `handler`. Other paths keep their scripted replies, so a
    // refusal can also be scripted there with reply("GET", path, ...).
    void acceptWebSockets(const QByteArray &path, WebSocketHandler handler,
                          WebSocketGate gate = {});

    // Answers every unscripted request from now on with `reply` and lets it pass.
    void answerUnscripted(const ScriptedReply &reply = notFoundReply());
    // The requests that found no script while no unscripted answer was set.
    QList<RecordedRequest> unscriptedRequests() const;
    static ScriptedReply notFoundReply(); // 404 {"error":"not_found"}

signals:
    void requestReceived();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvo::test
