/*
 * Runs an HTTPS and WebSocket server on the loopback address that answers from a test's script. An
 * accepted TLS socket gets a Connection, which reads a request through a small state machine, has
 * it recorded, asks ServerState for the reply and writes it before reading on. Upgrade requests
 * for registered paths are instead handed, unread, to a QWebSocketServer. The script, the records
 * and the list of open connections are shared state in FakeControlPlane's private part, which must
 * outlive the connections. Test code runs in the middle of a request, through the signal and the
 * handlers, so a connection checks afterwards whether it was closed.
 */
#include "support/fake_control_plane.h"

#include <QEventLoop>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <vector>

namespace orvo::test {
namespace {

// A longer request head is refused with 431, whether or not its end has arrived.
constexpr qsizetype kMaxHeadBytes = 256 * 1024;
// Bounds a line of the chunked framing, meaning a size line or a trailer, while its line end is
// still missing.
constexpr qsizetype kMaxLineBytes = 16 * 1024;
// 268,435,456 bytes. Bounds the body of one request and also the bytes buffered while a reply is
// on its way.
constexpr qsizetype kMaxBodyBytes = 256 * 1024 * 1024;
constexpr int kLingerMs = 2000; // how long a closing connection waits for the client to go

using RouteKey = QPair<QByteArray, QByteArray>;

// Header names and tokens such as "close" compare without regard to case in HTTP.
bool sameName(const QByteArray &a, const char *b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Gives the first match, or null when there is none, which differs from a header with an empty
// value. The pointer leads into the list, so it is good only while the list is left unchanged.
const QByteArray *findHeader(const HeaderList &headers, const char *name)
{
    for (const auto &header : headers) {
        if (sameName(header.first, name))
            return &header.second;
    }
    return nullptr;
}

// Whether a comma-separated header value such as "keep-alive, Upgrade" lists `token`.
bool listsToken(const QByteArray &value, const char *token)
{
    for (const QByteArray &part : value.split(',')) {
        if (sameName(part.trimmed(), token))
            return true;
    }
    return false;
}

// The characters HTTP allows in a method or header name. Spaces, colons and bytes outside ASCII
// are not among them.
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(const QByteArray &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// The cast matters: where char is signed, bytes from 0x80 up are negative and would pass for
// control characters.
bool hasControl(const QByteArray &text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// Stricter than a number conversion, which would also take a sign: "+5", "-1" and the empty text
// all fail here.
bool allDigits(const QByteArray &text)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Strips spaces and tabs only. QByteArray::trimmed() would also remove a stray carriage return,
// which parseHead() has to see in order to refuse it.
QByteArray trimmedOws(const QByteArray &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.mid(begin, end - begin);
}

// A status without an entry still gets a word, so the status line keeps its usual three parts.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Content Too Large";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// Index just past the blank line that ends a request head, or -1 while it is incomplete. Bare LF
// line ends are taken as well, as lenient servers do.
qsizetype headEnd(const QByteArray &buffer)
{
    // Walks line by line. For "GET / HTTP/1.1\r\nA: b\r\n\r\n" the lines start at 0, 16 and 22;
    // the third is empty once its carriage return is discounted, so the result is 24.
    qsizetype start = 0;
    for (;;) {
        const qsizetype newline = buffer.indexOf('\n', start);
        if (newline < 0)
            return -1;
        qsizetype length = newline - start;
        if (length > 0 && buffer[newline - 1] == '\r')
            --length;
        // An empty line at the very start does not end a head, since no request line has come yet.
        if (length == 0 && start > 0)
            return newline + 1;
        start = newline + 1;
    }
}

// Splits a head into lines without their line ends. The blank line that closes the head is
// dropped, so a head made of blank lines alone gives an empty list.
QList<QByteArray> headLines(const QByteArray &head)
{
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// Gives the first header of that name. A missing header and an empty one both give an empty
// result; hasHeader() tells them apart.
QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return entry.second;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto &entry) {
        return entry.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

// In lower case for easy comparison, keeping the order sent and any repeats.
QList<QByteArray> RecordedRequest::headerNames() const
{
    QList<QByteArray> names;
    names.reserve(headers.size());
    for (const auto &entry : headers)
        names.append(entry.first.toLower());
    return names;
}

// Describes a ZIP archive of exactly totalBytes holding one stored entry, without building it in
// memory: only the records before and after the data are kept, and the data is made on demand. The
// total must be at least 114 bytes, and the data size must fit the format's 32-bit fields.
ScriptedReply ScriptedReply::streamedZip(qint64 totalBytes)
{
    static const QByteArray name = "data.bin";
    const qint64 local = 30 + name.size();
    const qint64 central = 46 + name.size();
    // What is left for the entry after the local header, the central directory entry and the
    // 22-byte end record. For 1000 bytes that is 1000 - 38 - 54 - 22 = 886.
    const qint64 data = totalBytes - local - central - 22;
    // ZIP stores numbers with the low byte first, so 0x1234 is appended as 34 12.
    const auto le16 = [](QByteArray &out, quint32 v) {
        out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
    };
    const auto le32 = [&](QByteArray &out, quint32 v) {
        le16(out, v & 0xFFFF);
        le16(out, v >> 16);
    };
    // The local file header and the name, which come just before the data. The field order and
    // widths are fixed by the format, so no line here can be moved or left out.
    QByteArray head;
    le32(head, 0x04034b50);
    le16(head, 10);
    le16(head, 0);
    le16(head, 0); // stored
    le32(head, 0);
    le32(head, 0); // CRC
    le32(head, quint32(data));
    le32(head, quint32(data));
    le16(head, quint32(name.size()));
    le16(head, 0);
    head += name;
    // The central directory entry, its name and the end record, sent after the data as one block.
    QByteArray tail;
    le32(tail, 0x02014b50);
    le16(tail, 20);
    le16(tail, 10);
    le16(tail, 0);
    le16(tail, 0);
    le32(tail, 0);
    le32(tail, 0);
    le32(tail, quint32(data));
    le32(tail, quint32(data));
    le16(tail, quint32(name.size()));
    le16(tail, 0);
    le16(tail, 0);
    le16(tail, 0);
    le16(tail, 0);
    le32(tail, 0);
    le32(tail, 0); // local header offset
    tail += name;
    le32(tail, 0x06054b50);
    le16(tail, 0);
    le16(tail, 0);
    le16(tail, 1);
    le16(tail, 1);
    le32(tail, quint32(central));
    // Where the central directory starts, which is right behind the data. A reader finds the
    // directory through this offset, so it must equal dataEnd below.
    le32(tail, quint32(local + data));
    le16(tail, 0);
    ScriptedReply reply;
    reply.headers = {{"Content-Type", "application/zip"}};
    reply.streamedBytes = totalBytes;
    const qint64 dataEnd = local + data;
    // The captures are copies, so the generator works after this function has returned. It can be
    // called for any range inside the archive and always gives the same bytes for it; offset +
    // count must not go past totalBytes.
    reply.streamed = [head, tail, dataEnd](qint64 offset, qint64 count) {
        QByteArray piece(count, Qt::Uninitialized);
        // Each turn fills up to the end of one region, so a piece may span several. With a 38-byte
        // head, offset 30 and count 100 take 8 bytes from the head and then 92 bytes of filler.
        for (qint64 i = 0; i < count;) {
            const qint64 at = offset + i;
            if (at < head.size()) {
                const qint64 n = std::min<qint64>(count - i, head.size() - at);
                std::memcpy(piece.data() + i, head.constData() + at, size_t(n));
                i += n;
            } else if (at < dataEnd) {
                const qint64 n = std::min<qint64>(count - i, dataEnd - at);
                std::memset(piece.data() + i, 'z', size_t(n));
                i += n;
            } else {
                // Past the data, positions are counted from dataEnd, where the tail begins.
                const qint64 n = std::min<qint64>(count - i, tail.size() - (at - dataEnd));
                std::memcpy(piece.data() + i, tail.constData() + (at - dataEnd), size_t(n));
                i += n;
            }
        }
        return piece;
    };
    return reply;
}

ScriptedReply ScriptedReply::json(int status, const QByteArray &body)
{
    ScriptedReply result;
    result.status = status;
    result.headers = {{"Content-Type", "application/json"}};
    result.body = body;
    return result;
}

// Has no body, so respond() adds a Content-Length of 0 except for a status that forbids a body,
// such as 304.
ScriptedReply ScriptedReply::redirect(int status, const QByteArray &location)
{
    ScriptedReply result;
    result.status = status;
    result.headers = {{"Location", location}};
    return result;
}

namespace {

class Connection;

// What the connections share: the script, the record and the list of open connections.
struct ServerState {
    // The public object: parent of the connections and upgraded sockets, and sender of
    // requestReceived.
    FakeControlPlane *q = nullptr;
    // Standing replies, given any number of times.
    QHash<RouteKey, ScriptedReply> replies;
    // Replies used up in the order they were added, ahead of the handler and the standing replies.
    QHash<RouteKey, QList<ScriptedReply>> onceReplies;
    FakeControlPlane::Handler handler;
    // When set, answers what nothing else matches, and such requests are then not listed as
    // unscripted.
    std::optional<ScriptedReply> unscriptedAnswer;
    // Requests that got the built-in 404. Each one becomes a test failure when the server is
    // destroyed.
    QList<RecordedRequest> unscripted;
    // Requests in order of arrival, entered before their reply is chosen, so one that is never
    // answered is here too.
    QList<RecordedRequest> requests;
    // Requests whose reply was written out in full. Replies that were cut, reset or withheld are
    // missing here.
    QList<RecordedRequest> answered;
    // Not owning: a connection adds itself when made and is taken out when destroyed or handed
    // over.
    std::vector<Connection *> connections;
    int acceptedConnections = 0;
    struct WebSocketRoute {
        WebSocketHandler handler;
        WebSocketGate gate;
    };
    QHash<QByteArray, WebSocketRoute> webSocketRoutes;
    QWebSocketServer *webSockets = nullptr;
    // Guarded pointers, because test code may delete a socket before the server goes.
    QList<QPointer<QWebSocket>> acceptedWebSockets;
    QHash<QWebSocket *, RecordedRequest> upgradesBySocket;

    ScriptedReply replyFor(const RecordedRequest &request);
    void record(const RecordedRequest &request);
    void forget(Connection *connection) { std::erase(connections, connection); }
    // Upgrades handed to the WebSocket server whose handshake has not come back through
    // acceptUpgraded() yet.
    QList<QPair<QPointer<QSslSocket>, RecordedRequest>> pendingUpgrades;
    void acceptUpgraded();
};

// One accepted TLS connection: reads requests one after another, answers each before reading the
// next, and stays open between them unless the client or the reply says otherwise.
class Connection : public QObject {
public:
    // Must be given a state whose q is set, as q becomes the parent. The connection takes over the
    // socket.
    Connection(ServerState *owner, QSslSocket *socket, int id)
        : QObject(owner->q), m_owner(owner), m_socket(socket), m_id(id)
    {
        m_socket->setParent(this);
        connect(m_socket, &QSslSocket::readyRead, this, &Connection::readAvailable);
        connect(m_socket, &QSslSocket::disconnected, this, &Connection::close);
        owner->connections.push_back(this);
        // Bytes that came with the handshake were announced before anyone listened.
        QTimer::singleShot(0, this, [this] {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                close();
            else
                readAvailable();
        });
    }

    ~Connection() override
    {
        // A connection handed over to the WebSocket server is already forgotten, and may go
        // after the server's state when the server goes before its deferred deletion.
        if (m_handedOver)
            return;
        // The socket is a child and is destroyed after this body has run; its signals must not
        // reach a connection that is already half gone.
        m_socket->disconnect(this);
        m_owner->forget(this);
    }

    // Ends the connection at once and lets it go.
    void close()
    {
        if (m_closed)
            return;
        // Set before abort(), because abort() can emit disconnected, which is connected to this
        // very method.
        m_closed = true;
        m_socket->abort();
        // Deferred, since close() is often called from deeper in this object's own methods.
        deleteLater();
    }

private:
    // A request goes from head to body, or through chunkSize, chunkData and chunkDataEnd in turn
    // until a zero size leads to trailers. Then comes answering, and after it head again or
    // closing.
    enum class Stage {
        head,
        body,
        chunkSize,
        chunkData,
        chunkDataEnd,
        trailers,
        answering,
        closing
    };

    void readAvailable()
    {
        if (m_closed)
            return;
        // An upgrade is only looked for while nothing of the request has been taken from the
        // socket, since the WebSocket server needs the complete handshake. With no routes
        // registered the peeking is skipped.
        if (m_stage == Stage::head && m_buffer.isEmpty() && !m_owner->webSocketRoutes.isEmpty() &&
            offerUpgrade())
            return;
        m_buffer.append(m_socket->readAll());
        // While a reply is on its way, further requests may collect in the buffer up to the limit
        // and are parsed later. In the closing stage the bytes are read only to be thrown away.
        if (m_stage == Stage::closing ||
            (m_stage == Stage::answering && m_buffer.size() > kMaxBodyBytes)) {
            // Silent or going away: nothing more is read, and a flood is cut off.
            if (m_buffer.size() > kMaxBodyBytes)
                close();
            else if (m_stage == Stage::closing)
                m_buffer.clear();
            return;
        }
        parse();
    }

    // A WebSocket upgrade of a route is looked at before anything is read, so that the WebSocket
    // server can read the handshake itself. True when the head is incomplete or was taken.
    bool offerUpgrade()
    {
        // Peeking leaves the bytes in the socket. The one byte above the limit shows that a head
        // is too long, as opposed to just filling the limit.
        const QByteArray peeked =
            m_socket->peek(std::min<qint64>(m_socket->bytesAvailable(), kMaxHeadBytes + 1));
        const qsizetype end = headEnd(peeked);
        // A head that may still be completed is waited for. One already over the limit gives
        // false, so the ordinary reader takes it and refuses it with 431.
        if (end < 0)
            return peeked.size() <= kMaxHeadBytes;
        const QList<QByteArray> lines = headLines(peeked.left(end));
        const QList<QByteArray> parts = lines.value(0).split(' ');
        // False leaves the request to the ordinary reader, which refuses a malformed line with a
        // proper status.
        if (parts.size() != 3)
            return false;
        RecordedRequest upgrade;
        upgrade.method = parts[0];
        upgrade.connection = m_id;
        const qsizetype question = parts[1].indexOf('?');
        upgrade.path = question < 0 ? parts[1] : parts[1].left(question);
        upgrade.query = question < 0 ? QByteArray() : parts[1].mid(question + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                upgrade.headers.append({lines[i].left(colon), trimmedOws(lines[i].mid(colon + 1))});
        }
        const QByteArray *upgradeHeader = findHeader(upgrade.headers, "Upgrade");
        const auto route = m_owner->webSocketRoutes.constFind(upgrade.path);
        if (route == m_owner->webSocketRoutes.constEnd() || !upgradeHeader ||
            !sameName(*upgradeHeader, "websocket"))
            return false;
        // The gate may turn the upgrade down with an ordinary HTTP reply; nullopt lets it through.
        const std::optional<ScriptedReply> refusal =
            route->gate ? route->gate(upgrade) : std::nullopt;
        if (refusal) {
            // Takes the head out of the socket, or it would be read a second time as a new
            // request. Keep-alive goes off so that the connection ends after the refusal.
            m_socket->read(end);
            m_request = upgrade;
            m_keepAlive = false;
            m_stage = Stage::answering;
            m_owner->record(upgrade);
            if (!m_closed)
                respond(*refusal);
            return true;
        }
        m_owner->record(upgrade);
        // Recording emits a signal, and a slot of the test may have closed this connection.
        if (m_closed)
            return true;
        handOver(upgrade);
        return true;
    }

    // Gives the TLS socket to the WebSocket server and lets this connection go.
    void handOver(const RecordedRequest &upgrade)
    {
        // Marks this object as finished, so timers that are still pending do nothing when they
        // fire.
        m_closed = true;
        m_socket->disconnect(this);
        // Takes the socket out of this object's children, or deleting the connection would delete
        // it too.
        m_socket->setParent(m_owner->q);
        // A WebSocket trades small messages both ways: with Nagle's algorithm on, a message
        // written while the one before waits for its acknowledgement is held back until the
        // peer's delayed acknowledgement (40 ms on Linux). Room and screen servers send at once.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Noted before the handover, so acceptUpgraded() finds the request however soon the
        // handshake is finished.
        m_owner->pendingUpgrades.append({QPointer<QSslSocket>(m_socket), upgrade});
        m_owner->webSockets->handleConnection(m_socket);
        m_owner->forget(this);
        m_handedOver = true;
        deleteLater();
    }

    void parse()
    {
        // Completing a request runs test code, which may spin an event loop and bring in more
        // bytes. The nested call returns here, and the outer loop goes on with the larger buffer.
        if (m_parsing)
            return;
        m_parsing = true;
        while (!m_closed && m_stage != Stage::answering && m_stage != Stage::closing && step()) {
        }
        m_parsing = false;
    }

    // Consumes what it can of the buffer; false when more bytes are needed.
    bool step()
    {
        switch (m_stage) {
        case Stage::head:
            return readHead();
        case Stage::body:
            return readBody();
        case Stage::chunkSize:
            return readChunkSize();
        case Stage::chunkData:
            return readChunkData();
        case Stage::chunkDataEnd:
            return readChunkDataEnd();
        case Stage::trailers:
            return readTrailers();
        case Stage::answering:
        case Stage::closing:
            return false;
        }
        return false;
    }

    // Takes one full head off the buffer and starts on its body. A request without a body is
    // completed and may even be answered before this returns.
    bool readHead()
    {
        // Empty lines before a request line are ignored, as HTTP allows.
        qsizetype skip = 0;
        while (skip < m_buffer.size() && (m_buffer[skip] == '\r' || m_buffer[skip] == '\n'))
            ++skip;
        if (skip > 0)
            m_buffer.remove(0, skip);
        const qsizetype end = headEnd(m_buffer);
        if (end < 0) {
            if (m_buffer.size() > kMaxHeadBytes)
                refuse(431);
            return false;
        }
        // A whole oversized head can arrive in one read, so the limit is checked here as well as
        // for an incomplete head.
        if (end > kMaxHeadBytes) {
            refuse(431);
            return false;
        }
        const QByteArray head = m_buffer.left(end);
        // Removed before parsing, so that the buffer starts with the body or the next request by
        // the time the request is completed.
        m_buffer.remove(0, end);
        if (const int status = parseHead(headLines(head)))
            refuse(status);
        return true;
    }

    // 0 when the head is sound, else the status that refuses it.
    int parseHead(const QList<QByteArray> &lines)
    {
        if (lines.isEmpty())
            return 400;
        const QList<QByteArray> parts = lines.first().split(' ');
        // The parts must be separated by exactly one space: "GET  / HTTP/1.1" with two spaces
        // splits into four parts and is refused.
        if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty() || hasControl(parts[1]))
            return 400;
        if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")
            return 400;
        m_request = RecordedRequest();
        m_request.method = parts[0];
        m_request.connection = m_id;
        if (!splitTarget(parts[1]))
            return 400;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray &line = lines[i];
            const qsizetype colon = line.indexOf(':');
            // Refuses a line with no colon or with nothing before it. The token check below also
            // rejects "Host : x" and continuation lines, whose names contain white space.
            if (colon <= 0)
                return 400;
            const QByteArray name = line.left(colon);
            const QByteArray value = trimmedOws(line.mid(colon + 1));
            if (!isToken(name) || std::any_of(value.begin(), value.end(),
                                              [](char c) { return c == '\r' || c == '\0'; }))
                return 400;
            m_request.headers.append({name, value});
        }
        const QByteArray *connectionHeader = findHeader(m_request.headers, "Connection");
        // HTTP/1.0 closes unless keep-alive is asked for, while HTTP/1.1 stays open unless close
        // is asked for.
        if (parts[2] == "HTTP/1.0")
            m_keepAlive = connectionHeader && listsToken(*connectionHeader, "keep-alive");
        else
            m_keepAlive = !(connectionHeader && listsToken(*connectionHeader, "close"));
        return chooseBodyFraming();
    }

    bool splitTarget(QByteArray target)
    {
        if (target.startsWith("http://") || target.startsWith("https://")) {
            const qsizetype slash = target.indexOf('/', target.indexOf("//") + 2);
            target = slash < 0 ? QByteArray("/") : target.mid(slash);
        } else if (!target.startsWith('/') && target != "*") {
            return false;
        }
        const qsizetype question = target.indexOf('?');
        m_request.path = question < 0 ? target : target.left(question);
        m_request.query = question < 0 ? QByteArray() : target.mid(question + 1);
        return true;
    }

    // Decides how the end of the body is found and sets the next stage. Chunked coding wins over a
    // Content-Length. Returns 0 when the request may go on, else the status that refuses it.
    int chooseBodyFraming()
    {
        QByteArray transferEncoding;
        std::optional<qint64> contentLength;
        for (const auto &[name, value] : m_request.headers) {
            if (sameName(name, "Transfer-Encoding")) {
                // Repeated headers are joined into one list, so the check of the last coding
                // covers them all.
                transferEncoding += (transferEncoding.isEmpty() ? "" : ",") + value;
            } else if (sameName(name, "Content-Length")) {
                // Twelve digits are far above the body limit and still fit the conversion without
                // overflow.
                if (!allDigits(value) || value.size() > 12)
                    return 400;
                const qint64 length = value.toLongLong();
                // Repeats that agree are accepted; with two different lengths the end of the body
                // would be ambiguous.
                if (contentLength && *contentLength != length)
                    return 400;
                contentLength = length;
            }
        }
        if (!transferEncoding.isEmpty()) {
            const QList<QByteArray> codings = transferEncoding.split(',');
            // Only a final "chunked" marks where the body ends. Other codings before it are not
            // undone, so the recorded body stays encoded.
            if (!sameName(codings.last().trimmed(), "chunked"))
                return 400;
            m_stage = Stage::chunkSize;
        } else if (contentLength && *contentLength > 0) {
            if (*contentLength > kMaxBodyBytes)
                return 413;
            m_remaining = *contentLength;
            m_stage = Stage::body;
        } else {
            m_stage = Stage::head;
            completeRequest();
            // The request has been completed by now, perhaps with its reply sent, so 0 only means
            // that nothing is to be refused.
            return 0;
        }
        // A client that sent this header may hold its body back until it sees the interim answer.
        const QByteArray *expect = findHeader(m_request.headers, "Expect");
        if (expect && sameName(*expect, "100-continue"))
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        return 0;
    }

    bool readBody()
    {
        if (m_buffer.isEmpty())
            return false;
        // Takes no more than this body needs. With 10 bytes missing and 14 in the buffer, 4 stay
        // behind as the start of the next request.
        const qsizetype take =
            static_cast<qsizetype>(std::min<qint64>(m_remaining, m_buffer.size()));
        m_request.body.append(m_buffer.constData(), take);
        m_buffer.remove(0, take);
        m_remaining -= take;
        if (m_remaining == 0)
            completeRequest();
        return true;
    }

    // A line of the chunked framing without its line end, or none while it is incomplete.
    std::optional<QByteArray> takeLine()
    {
        const qsizetype newline = m_buffer.indexOf('\n');
        if (newline < 0) {
            // None is also the result after a refusal; the stage is closing then, which stops the
            // parse loop.
            if (m_buffer.size() > kMaxLineBytes)
                refuse(400);
            return std::nullopt;
        }
        QByteArray line = m_buffer.left(newline);
        m_buffer.remove(0, newline + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        return line;
    }

    bool readChunkSize()
    {
        const std::optional<QByteArray> line = takeLine();
        if (!line)
            return false;
        // An extension after the semicolon is ignored: "1a;x=y" announces 26 bytes.
        const qsizetype semicolon = line->indexOf(';');
        const QByteArray digits = trimmedOws(semicolon < 0 ? *line : line->left(semicolon));
        // Fifteen hex digits stay below 2 to the power of 60, so neither the conversion nor the
        // sum with the body size can overflow. Checking each character keeps out signs, which the
        // conversion would take.
        const bool hex = !digits.isEmpty() && digits.size() <= 15 &&
                         std::all_of(digits.begin(), digits.end(),
                                     [](char c) { return std::isxdigit(uchar(c)); });
        bool ok = false;
        const qint64 size = hex ? digits.toLongLong(&ok, 16) : -1;
        if (!ok || size < 0) {
            refuse(400);
            return false;
        }
        // Checked on the announced size, before any of the chunk is collected.
        if (m_request.body.size() + size > kMaxBodyBytes) {
            refuse(413);
            return false;
        }
        // A size of zero ends the body; only trailers and a blank line can follow.
        if (size == 0) {
            m_stage = Stage::trailers;
        } else {
            m_remaining = size;
            m_stage = Stage::chunkData;
        }
        return true;
    }

    bool readChunkData()
    {
        if (m_buffer.isEmpty())
            return false;
        const qsizetype take =
            static_cast<qsizetype>(std::min<qint64>(m_remaining, m_buffer.size()));
        m_request.body.append(m_buffer.constData(), take);
        m_buffer.remove(0, take);
        m_remaining -= take;
        if (m_remaining == 0)
            m_stage = Stage::chunkDataEnd;
        return true;
    }

    bool readChunkDataEnd()
    {
        // Every chunk is followed by a line end that is not part of the body.
        if (m_buffer.startsWith("\r\n") || m_buffer.startsWith('\n')) {
            m_buffer.remove(0, m_buffer.startsWith('\n') ? 1 : 2);
            m_stage = Stage::chunkSize;
            return true;
        }
        // A lone carriage return may be the first half of the line end, so the second half is
        // waited for.
        if (m_buffer.isEmpty() || m_buffer == "\r")
            return false;
        refuse(400);
        return false;
    }

    bool readTrailers()
    {
        const std::optional<QByteArray> line = takeLine();
        if (!line)
            return false;
        // Trailer lines are read and dropped. The blank line after them completes the request.
        if (line->isEmpty())
            completeRequest();
        return true;
    }

    void completeRequest()
    {
        m_stage = Stage::answering;
        // A copy, since recording and the handler run test code while the connection's own request
        // could change.
        const RecordedRequest request = m_request;
        m_owner->record(request);
        if (m_closed)
            return;
        const ScriptedReply reply = m_owner->replyFor(request);
        // The handler may have closed this connection, for instance through closeConnections().
        if (m_closed)
            return;
        m_isHead = request.method == "HEAD";
        // The stage stays at answering during the delay, so later requests on this connection wait
        // and replies keep their order. The timer is tied to this object and does not fire once it
        // is gone.
        if (reply.delayMs > 0)
            QTimer::singleShot(reply.delayMs, this, [this, reply] { respond(reply); });
        else
            respond(reply);
    }

    void respond(const ScriptedReply &reply)
    {
        if (m_closed)
            return;
        // These three outcomes send no response and are decided before any of it is built: a TCP
        // reset, silence on an open socket, and an orderly close.
        if (reply.resetConnection) {
            reset();
            return;
        }
        if (reply.neverAnswer) {
            m_stage = Stage::closing; // keeps the socket open, reads nothing more
            return;
        }
        if (reply.closeConnection) {
            closeWhenWritten();
            return;
        }
        const bool hasLength = findHeader(reply.headers, "Content-Length") != nullptr;
        const QByteArray *transferEncoding = findHeader(reply.headers, "Transfer-Encoding");
        const QByteArray *connectionHeader = findHeader(reply.headers, "Connection");
        // HTTP gives these statuses no body, so no Content-Length is made up for them.
        const bool bodyForbidden =
            reply.status / 100 == 1 || reply.status == 204 || reply.status == 304;

        // Headers are added to this copy, so the pointers found above into reply.headers stay
        // valid.
        HeaderList headers = reply.headers;
        // Headers set by the script win. Framing is added only where the script gave neither a
        // length nor a transfer coding.
        const bool addChunked = !reply.chunks.isEmpty() && !hasLength && !transferEncoding;
        if (addChunked)
            headers.append(qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked")));
        else if (reply.streamed && reply.statedLength.value_or(0) >= 0 && !hasLength)
            headers.append(
                qMakePair(QByteArray("Content-Length"),
                          QByteArray::number(reply.statedLength.value_or(reply.streamedBytes))));
        else if (reply.chunks.isEmpty() && !reply.streamed && !hasLength && !transferEncoding &&
                 !bodyForbidden)
            headers.append(
                qMakePair(QByteArray("Content-Length"), QByteArray::number(reply.body.size())));
        if (!connectionHeader)
            headers.append(qMakePair(QByteArray("Connection"),
                                     QByteArray(m_keepAlive ? "keep-alive" : "close")));
        // A streamed body without a length can only be ended by closing the connection.
        m_closeAfterReply = !m_keepAlive ||
                            (connectionHeader && listsToken(*connectionHeader, "close")) ||
                            (reply.streamed && reply.statedLength.value_or(0) < 0);
        // With a scripted Content-Length the chunks are written bare, as plain parts of one body.
        m_frameChunks =
            addChunked || (transferEncoding && listsToken(*transferEncoding, "chunked"));

        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                         reasonPhrase(reply.status) + "\r\n";
        for (const auto &[name, value] : headers)
            out += name + ": " + value + "\r\n";
        out += "\r\n";
        if (reply.streamed) {
            startStreaming(reply, out);
            return;
        }
        // The count covers the head too: with a head of 80 bytes, 90 lets 10 bytes of the body
        // through and 0 sends nothing. The request does not appear among the answered ones.
        if (reply.cutAfterBytes >= 0) {
            m_socket->write((m_isHead ? out : out + reply.body).left(reply.cutAfterBytes));
            closeWhenWritten();
            return;
        }
        // A reply to HEAD has the headers of the full reply, its length included, but no body.
        if (m_isHead) {
            m_socket->write(out);
            finishReply();
            return;
        }
        if (reply.chunks.isEmpty()) {
            m_socket->write(out + reply.body);
            finishReply();
            return;
        }
        m_socket->write(out);
        m_chunks = reply.chunks;
        m_chunkDelayMs = reply.chunkDelayMs;
        writeChunk(0);
    }

    // Writes the head, then the generated body whenever the socket has drained below a few
    // pieces, so neither side holds more than that.
    void startStreaming(const ScriptedReply &reply, const QByteArray &head)
    {
        m_socket->write(head);
        m_streamed = reply.streamed;
        m_streamedSent = 0;
        // Stopping early ends the body before its announced length. With 5000 bytes, a stop at
        // 1000 counts as cut and closes the connection, while a stop at 5000 is a normal, complete
        // reply.
        m_streamedEnd = reply.stopAfterBodyBytes >= 0
                            ? std::min(reply.stopAfterBodyBytes, reply.streamedBytes)
                            : reply.streamedBytes;
        m_streamedCut = reply.stopAfterBodyBytes >= 0 && m_streamedEnd < reply.streamedBytes;
        // Kept so that it can be undone when the body is finished; a later streamed reply on this
        // connection makes its own.
        m_pump =
            connect(m_socket, &QSslSocket::encryptedBytesWritten, this, &Connection::pumpStreamed);
        pumpStreamed();
    }

    void pumpStreamed()
    {
        constexpr qint64 kPiece = 64 * 1024;
        // 256 KiB. Plain and encrypted bytes both count, as a piece moves from one queue to the
        // other on its way out.
        constexpr qint64 kQueued = 4 * kPiece;
        if (m_closed || !m_streamed)
            return;
        while (m_streamedSent < m_streamedEnd &&
               m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() < kQueued) {
            const qint64 count = std::min(kPiece, m_streamedEnd - m_streamedSent);
            const QByteArray piece = m_streamed(m_streamedSent, count);
            m_socket->write(piece);
            m_streamedSent += count;
        }
        // More is left, but the queue is full: the next encryptedBytesWritten signal calls this
        // again.
        if (m_streamedSent < m_streamedEnd)
            return;
        disconnect(m_pump);
        // Empties the generator, which frees what it captured and makes a late call return at
        // once.
        m_streamed = {};
        if (m_streamedCut)
            closeWhenWritten();
        else
            finishReply();
    }

    // Writes one chunk and arranges the next. The index must be within m_chunks, which respond()
    // ensures by starting only with a list that is not empty.
    void writeChunk(qsizetype index)
    {
        if (m_closed)
            return;
        const QByteArray &chunk = m_chunks[index];
        // An empty frame would end the body early, so an empty chunk only spends its delay.
        if (!m_frameChunks)
            m_socket->write(chunk);
        else if (!chunk.isEmpty())
            m_socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
        const qsizetype next = index + 1;
        if (next == m_chunks.size()) {
            // The frame of size zero, with no trailers, tells the client that the body is
            // complete.
            if (m_frameChunks)
                m_socket->write("0\r\n\r\n");
            m_chunks.clear();
            finishReply();
        } else if (m_chunkDelayMs > 0) {
            // Going through a timer lets the event loop send each chunk by itself, so the client
            // sees them arrive apart.
            QTimer::singleShot(m_chunkDelayMs, this, [this, next] { writeChunk(next); });
        } else {
            writeChunk(next);
        }
    }

    void finishReply()
    {
        // Entered when the reply has been handed to the socket in full, which may be before the
        // client has read it.
        m_owner->answered.append(m_request);
        if (m_closeAfterReply) {
            closeWhenWritten();
            return;
        }
        m_stage = Stage::head;
        // A request that came in while this one was answered is read now.
        if (!m_buffer.isEmpty())
            QTimer::singleShot(0, this, [this] { parse(); });
    }

    // Answers a request that cannot be read and closes the connection, since where the next
    // request would start is unknown.
    void refuse(int status)
    {
        // One refusal is enough, and nothing may be written after a closing reply. A refused
        // request is never recorded, since it did not reach completeRequest().
        if (m_closed || m_stage == Stage::closing)
            return;
        const QByteArray body = status == 413   ? R"({"error":"too_large"})"
                                : status == 431 ? R"({"error":"headers_too_large"})"
                                                : R"({"error":"bad_request"})";
        m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                        "\r\nContent-Type: application/json\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        m_buffer.clear();
        closeWhenWritten();
    }

    // Ends the connection once the reply is in the kernel: a half-close, so the client reads the
    // reply and then the end of the stream, and then a wait for the client to go (closing with
    // unread input would reset the stream and could destroy the reply in flight).
    void closeWhenWritten()
    {
        // Set first, so that bytes arriving from now on are thrown away and not parsed.
        m_stage = Stage::closing;
        // QSslSocket reports plain bytes as written before it has passed them on encrypted, so
        // the check runs after it has finished its current step.
        const auto checkSoon = [this] {
            QTimer::singleShot(0, this, &Connection::halfCloseIfFlushed);
        };
        connect(m_socket, &QSslSocket::bytesWritten, this, checkSoon);
        connect(m_socket, &QSslSocket::encryptedBytesWritten, this, checkSoon);
        // Needed for the case where everything is already written and no further signal would
        // come.
        checkSoon();
    }

    void halfCloseIfFlushed()
    {
        // Several checks may be queued at once; the flag lets only the first one shut down and
        // start the timer.
        if (m_closed || m_halfClosed || m_socket->bytesToWrite() > 0 ||
            m_socket->encryptedBytesToWrite() > 0)
            return;
        m_halfClosed = true;
        const qintptr descriptor = m_socket->socketDescriptor();
        // Ends the sending direction only. The socket can still receive, and disconnected brings
        // close() early if the client leaves before the timer.
        if (descriptor >= 0)
            ::shutdown(static_cast<int>(descriptor), SHUT_WR);
        QTimer::singleShot(kLingerMs, this, &Connection::close);
    }

    // Drops the connection with a TCP reset instead of an orderly close, as a crashed server would.
    void reset()
    {
        const qintptr descriptor = m_socket->socketDescriptor();
        if (descriptor >= 0) {
            // Lingering switched on with a time of zero makes closing the descriptor drop unsent
            // data and send a reset.
            const linger option{1, 0};
            ::setsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_LINGER, &option,
                         sizeof option);
        }
        close();
    }

    ServerState *m_owner;
    // A child of this object until handOver() gives it away.
    QSslSocket *m_socket;
    const int m_id;
    // Bytes read from the socket but not parsed yet, possibly including the start of later
    // requests.
    QByteArray m_buffer;
    Stage m_stage = Stage::head;
    RecordedRequest m_request;
    // Bytes still missing from the body or from the current chunk, depending on the stage.
    qint64 m_remaining = 0;
    bool m_keepAlive = true;
    bool m_isHead = false;
    bool m_closeAfterReply = false;
    bool m_frameChunks = false;
    QList<QByteArray> m_chunks;
    int m_chunkDelayMs = 0;
    std::function<QByteArray(qint64, qint64)> m_streamed;
    qint64 m_streamedSent = 0;
    qint64 m_streamedEnd = 0;
    bool m_streamedCut = false;
    QMetaObject::Connection m_pump;
    // True while the parse loop runs, to keep nested calls out.
    bool m_parsing = false;
    bool m_halfClosed = false;
    bool m_closed = false;
    // Tells the destructor to leave the shared state alone.
    bool m_handedOver = false;
};

// Chooses the reply in a fixed order: a queued one-time reply, the handler, a standing reply, then
// the default for unscripted requests. The key is the method and the path without its query.
ScriptedReply ServerState::replyFor(const RecordedRequest &request)
{
    const RouteKey key{request.method, request.path};
    if (auto queued = onceReplies.find(key); queued != onceReplies.end() && !queued->isEmpty()) {
        ScriptedReply reply = queued->takeFirst();
        if (queued->isEmpty())
            onceReplies.erase(queued);
        return reply;
    }
    if (handler) {
        // A copy, so that a handler may replace itself while it runs.
        const FakeControlPlane::Handler current = handler;
        try {
            // An empty result means that the handler passes, and the search goes on with the
            // standing replies.
            if (std::optional<ScriptedReply> reply = current(request))
                return *reply;
        } catch (const std::exception &error) {
            qWarning("fake control plane: handler for %s %s threw: %s", request.method.constData(),
                     request.path.constData(), error.what());
            // The client gets a 500 in place of the exception, which must not travel up through
            // Qt's event handling.
            return ScriptedReply::json(500, R"({"error":"handler_failed"})");
        } catch (...) {
            qWarning("fake control plane: handler for %s %s threw", request.method.constData(),
                     request.path.constData());
            return ScriptedReply::json(500, R"({"error":"handler_failed"})");
        }
    }
    if (auto scripted = replies.constFind(key); scripted != replies.constEnd())
        return *scripted;
    if (unscriptedAnswer)
        return *unscriptedAnswer;
    // The client sees an ordinary 404, and the destructor later turns the entry into a test
    // failure.
    unscripted.append(request);
    return FakeControlPlane::notFoundReply();
}

void ServerState::record(const RecordedRequest &request)
{
    // Appended before the signal, so that a slot counting requests already sees this one.
    requests.append(request);
    emit q->requestReceived();
}

void ServerState::acceptUpgraded()
{
    // Drains the queue, as several handshakes may be finished by the time this runs.
    while (QWebSocket *socket = webSockets->nextPendingConnection()) {
        socket->setParent(q);
        acceptedWebSockets.append(socket);
        // Upgrades finish in the order they arrived on one server; the path tells them apart.
        RecordedRequest upgrade;
        // Takes the oldest pending upgrade with the socket's path. With /a, /b and /a pending, a
        // socket for /b gets the second entry and the next one for /a gets the first.
        for (qsizetype i = 0; i < pendingUpgrades.size(); ++i) {
            if (pendingUpgrades[i].second.path ==
                socket->requestUrl().path(QUrl::FullyEncoded).toUtf8()) {
                upgrade = pendingUpgrades.takeAt(i).second;
                break;
            }
        }
        const auto route = webSocketRoutes.constFind(upgrade.path);
        if (route != webSocketRoutes.constEnd() && route->handler)
            route->handler(socket, upgrade);
    }
}

} // namespace

// Holds the listening server beside the shared state, so that both live and go together.
struct FakeControlPlane::Private : ServerState {
    QSslServer server;

    void acceptPending()
    {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            auto *ssl = qobject_cast<QSslSocket *>(socket);
            if (!ssl) {
                socket->deleteLater();
                continue;
            }
            // The id is raised first, so connections are numbered from 1 and requests can be
            // matched to them.
            new Connection(this, ssl,
                           ++acceptedConnections); // owned by q, deletes itself when closed
        }
    }
};

// Port 0 lets the system pick a free port. Failing to listen ends the test program, since no test
// could go on without the server.
FakeControlPlane::FakeControlPlane(QObject *parent) : FakeControlPlane(0, parent)
{
    if (!isListening())
        qFatal("fake control plane: cannot listen on 127.0.0.1: %s",
               qPrintable(d->server.errorString()));
}

// With a given port a failure to listen only warns, so the caller has to check isListening().
FakeControlPlane::FakeControlPlane(quint16 port, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    // Set before listening starts, because connections use it as their parent.
    d->q = this;
    const TestCertificates &certificates = TestCertificates::shared();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(
        QSslCertificate(certificates.serverCertificatePem, QSsl::Pem));
    configuration.setPrivateKey(QSslKey(certificates.serverKeyPem, QSsl::Ec, QSsl::Pem));
    // Clients are not asked for a certificate of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    // HTTP/1.1 only: clients that offer HTTP/2 fall back to it.
    configuration.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
    d->server.setSslConfiguration(configuration);
    connect(&d->server, &QSslServer::pendingConnectionAvailable, this,
            [this] { d->acceptPending(); });
    if (!d->server.listen(QHostAddress::LocalHost, port))
        qWarning("fake control plane: cannot listen on 127.0.0.1:%u: %s", unsigned(port),
                 qPrintable(d->server.errorString()));
}

FakeControlPlane::~FakeControlPlane()
{
    for (const RecordedRequest &request : d->unscripted) {
        ADD_FAILURE() << "fake control plane: no reply scripted for " << request.method.constData()
                      << ' ' << request.path.constData()
                      << (request.query.isEmpty() ? "" : "?") << request.query.constData()
                      << " (script it, or call answerUnscripted() where a default is meant)";
    }
    // Stops listening first, so no new connection turns up while the old ones are being deleted.
    d->server.close();
    // Upgraded sockets before the TLS sockets under them.
    for (const QPointer<QWebSocket> &socket : std::as_const(d->acceptedWebSockets))
        delete socket.data();
    delete d->webSockets;
    // Connections are children of this object, but they need `d` while they go.
    const std::vector<Connection *> open = d->connections;
    for (Connection *connection : open)
        delete connection;
}

QString FakeControlPlane::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

quint16 FakeControlPlane::port() const
{
    return d->server.serverPort();
}

bool FakeControlPlane::isListening() const
{
    return d->server.isListening();
}

// A client has to trust this authority for its TLS handshake with the server to succeed.
QByteArray FakeControlPlane::caPem() const
{
    return TestCertificates::shared().caPem;
}

// Replaces an earlier standing reply for the same method and path. The path must be given without
// a query.
void FakeControlPlane::reply(const QByteArray &method, const QByteArray &path,
                             const ScriptedReply &reply)
{
    d->replies.insert({method, path}, reply);
}

// Calls for the same route queue up: the first reply added answers the first request.
void FakeControlPlane::replyOnce(const QByteArray &method, const QByteArray &path,
                                 const ScriptedReply &reply)
{
    d->onceReplies[{method, path}].append(reply);
}

void FakeControlPlane::setHandler(Handler handler)
{
    d->handler = std::move(handler);
}

QList<RecordedRequest> FakeControlPlane::requests() const
{
    return d->requests;
}

int FakeControlPlane::requestCount() const
{
    return static_cast<int>(d->requests.size());
}

// Forgets the received requests only; the answered and unscripted ones are kept, and counting
// starts again from zero.
void FakeControlPlane::clearRequests()
{
    d->requests.clear();
}

// Runs a nested event loop until enough requests have come since the last clearRequests(), or the
// time is up. Requests that came before the call count as well.
bool FakeControlPlane::waitForRequests(int count, int timeoutMs)
{
    if (requestCount() >= count)
        return true;
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    // With the loop as context, this connection ends together with the loop, so the captured
    // references are not used after the return.
    connect(this, &FakeControlPlane::requestReceived, &loop, [&] {
        if (requestCount() >= count)
            loop.quit();
    });
    timeout.start(timeoutMs);
    loop.exec();
    return requestCount() >= count;
}

QList<RecordedRequest> FakeControlPlane::answeredRequests() const
{
    return d->answered;
}

QList<RecordedRequest> FakeControlPlane::requestsTo(const QByteArray &method,
                                                    const QByteArray &path) const
{
    QList<RecordedRequest> matching;
    for (const RecordedRequest &request : d->requests) {
        if (request.method == method && request.path == path)
            matching.append(request);
    }
    return matching;
}

// Counts connections ever accepted, closed ones included, so a test can tell whether a client
// reused one.
int FakeControlPlane::connectionCount() const
{
    return d->acceptedConnections;
}

// Drops the open HTTP connections while the server keeps listening. Sockets already upgraded to
// WebSockets are no longer in the list and stay open.
void FakeControlPlane::closeConnections()
{
    const std::vector<Connection *> open = d->connections;
    for (Connection *connection : open)
        connection->close();
}

// Registers a path for upgrades, replacing an earlier registration of it. The WebSocket server is
// made on first use and shared by all paths.
void FakeControlPlane::acceptWebSockets(const QByteArray &path, WebSocketHandler handler,
                                        WebSocketGate gate)
{
    if (!d->webSockets) {
        // The TLS is done by the time a socket is handed over, so the server speaks plain frames.
        d->webSockets =
            new QWebSocketServer(QStringLiteral("fake"), QWebSocketServer::NonSecureMode);
        connect(d->webSockets, &QWebSocketServer::newConnection, this,
                [this] { d->acceptUpgraded(); });
    }
    d->webSocketRoutes.insert(path, {std::move(handler), std::move(gate)});
}

// After this, unmatched requests get the given reply and no longer fail the test at the end; those
// already listed still do.
void FakeControlPlane::answerUnscripted(const ScriptedReply &reply)
{
    d->unscriptedAnswer = reply;
}

QList<RecordedRequest> FakeControlPlane::unscriptedRequests() const
{
    return d->unscripted;
}

ScriptedReply FakeControlPlane::notFoundReply()
{
    return ScriptedReply::json(404, R"({"error":"not_found"})");
}

// Removes the scripted replies and the handler. The default for unscripted requests and the
// WebSocket routes stay in force.
void FakeControlPlane::clearReplies()
{
    d->replies.clear();
    d->onceReplies.clear();
    d->handler = nullptr;
}

} // namespace orvo::test
