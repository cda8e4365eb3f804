/*
 * Builds a one-item RSS feed and serves it, together with the archive it points to, over loopback
 * HTTP. The constructor binds the listener and attaches it to Server, whose two hooks both lead to
 * serve(). That method turns a request away at the first check it fails, then either answers with
 * the feed text or leaves the socket to an ArchivePump. The feed takes its link from archiveUrl(),
 * built from the same nonce and file name that serve() compares with, so the two must change
 * together.
 */
#include "services/updates/update_relay.h"

#include "core/patterns.h"
#include "core/update_feed_format.h"
#include "services/updates/client_update_exception.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <QtHttpServer/QAbstractHttpServer>

#include <array>

namespace orvo::client_update {
namespace {

// Looks at each input character once, so the ampersand of an inserted entity is not escaped again:
// "R&D" becomes "R&amp;D". The reserve leaves an eighth for growth, 900 characters for a text of
// 800.
QString escapeWith(const QString &text, const char *apostrophe)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        case u'\'': out += QLatin1String(apostrophe); break;
        default: out += c;
        }
    }
    return out;
}

// U+FFFE and U+FFFF are valid in the feed's JSON but not in XML: the feed must always parse.
QString withoutNonCharacters(QString text)
{
    for (QChar &c : text) {
        if (c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
            c = QChar(0xFFFD);
    }
    return text;
}

QString notesHtml(const QString &notes)
{
    // Escaping comes first; done after the replacement, it would turn the inserted line breaks
    // into visible text.
    QString body = htmlEscape(withoutNonCharacters(notes));
    body.replace(u'\n', QLatin1String("<br/>"));
    return QLatin1String("<html><body><p>") + body + QLatin1String("</p></body></html>");
}

bool meetsRelayFileNameRule(const QString &name)
{
    // The first character must be a letter or digit, and slashes, spaces and percent signs are not
    // in the set. A name of 128 characters passes, one of 129 does not.
    static const QRegularExpression pattern = anchored(QStringLiteral("[A-Za-z0-9][A-Za-z0-9._-]*"));
    return name.size() <= 128 && name != u"." && name != u".." && fullMatch(pattern, name);
}

// Streams the archive to the socket in large chunks as the socket drains: exactly the artifact's
// size from the file. A file that turns out longer or shorter drops the connection, so the peer
// sees a short body, never a wrong one. It lives as the socket's child.
class ArchivePump final : public QObject {
public:
    // The socket is the parent and deletes the pump with itself, so m_socket stays valid for the
    // pump's whole life.
    ArchivePump(const QString &path, qint64 size, QTcpSocket *socket)
        : QObject(socket), m_file(path), m_remaining(size), m_socket(socket)
    {}

    bool open() { return m_file.open(QIODevice::ReadOnly); }
    // Call this after the response headers are written, since pump() puts body bytes straight on
    // the socket. The direct call fills the queue at once; bytesWritten then keeps it filled.
    void start()
    {
        connect(m_socket, &QTcpSocket::bytesWritten, this, &ArchivePump::pump);
        pump();
    }

private:
    static constexpr qint64 kChunk = 256 * 1024;

    void pump()
    {
        if (m_done)
            return;
        // Tops the queue up whenever it holds less than one chunk, so it stays below two chunks
        // whatever the archive's size. A 600 KiB archive is read as 256, 256 and 88 KiB.
        while (m_remaining > 0 && m_socket->bytesToWrite() < kChunk) {
            const QByteArray chunk = m_file.read(std::min(kChunk, m_remaining));
            // An empty read is the end of the file or an error, and in both cases bytes are still
            // owed.
            if (chunk.isEmpty())
                return drop();
            m_remaining -= chunk.size();
            m_socket->write(chunk);
        }
        if (m_remaining > 0)
            return;
        // Everything promised is queued, so the file must end here. A result of 1 means a longer
        // file and -1 a failed read; both drop the connection.
        char extra = 0;
        if (m_file.read(&extra, 1) != 0)
            return drop();
        // Set before disconnecting, because the socket still sends its queue and each bytesWritten
        // calls pump() again.
        m_done = true;
        m_socket->disconnectFromHost();
    }
    void drop()
    {
        // abort() throws away what is still queued, unlike disconnectFromHost(), which sends it
        // first.
        m_done = true;
        m_socket->abort();
    }

    QFile m_file;
    qint64 m_remaining = 0;
    QTcpSocket *m_socket = nullptr;
    bool m_done = false;
};

using Header = std::pair<QByteArray, QByteArray>;

void writeCommonHeaders(QHttpServerResponder &responder)
{
    responder.writeHeader(QByteArrayLiteral("cache-control"), QByteArrayLiteral("no-store"));
    responder.writeHeader(QByteArrayLiteral("x-content-type-options"), QByteArrayLiteral("nosniff"));
    responder.writeHeader(QByteArrayLiteral("connection"), QByteArrayLiteral("close"));
}

} // namespace

QString xmlEscape(const QString &text)
{
    return escapeWith(text, "&apos;");
}

QString htmlEscape(const QString &text)
{
    // The numeric form is used because older HTML does not define the named apostrophe entity that
    // XML has.
    return escapeWith(text, "&#39;");
}

QString rfc822Date(const Instant &instant)
{
    // Fixed English names, since the format does not follow the user's locale.
    static const std::array<const char *, 7> days{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const std::array<const char *, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime utc = instant.toQDateTime().toUTC();
    const QDate date = utc.date();
    const QTime time = utc.time();
    const auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    // Qt counts days from Monday as 1 and months from January as 1, so a Wednesday in May reads
    // days[2] and months[4]. The instant must be a valid date, or the index falls outside the
    // table.
    return QLatin1String(days[date.dayOfWeek() - 1]) + QLatin1String(", ") + two(date.day()) +
           u' ' + QLatin1String(months[date.month() - 1]) + u' ' + QString::number(date.year()) +
           u' ' + two(time.hour()) + u':' + two(time.minute()) + u':' + two(time.second()) +
           QLatin1String(" GMT");
}

QByteArray appcastDocument(const ClientUpdateRelease &release,
                           const ClientUpdateArtifact &artifact, const QString &archiveUrl)
{
    const QString prefix = QLatin1String(update_feed::kPrefix) + u':';
    QString xml;
    xml += QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    xml += QLatin1String("<rss version=\"2.0\" xmlns:") + QLatin1String(update_feed::kPrefix) +
           QLatin1String("=\"") + QLatin1String(update_feed::kNamespace) + QLatin1String("\">");
    xml += QLatin1String("<channel><title>Orvo updates</title><item>");
    xml += QLatin1String("<title>") + xmlEscape(QLatin1String("Orvo ") + release.version) +
           QLatin1String("</title>");
    xml += QLatin1String("<pubDate>") + rfc822Date(release.publishedAt) +
           QLatin1String("</pubDate>");
    const QString build = prefix + QLatin1String(update_feed::kBuildElement);
    xml += u'<' + build + u'>' + QString::number(release.build) + QLatin1String("</") + build + u'>';
    const QString version = prefix + QLatin1String(update_feed::kVersionElement);
    xml += u'<' + version + u'>' + xmlEscape(release.version) + QLatin1String("</") + version + u'>';
    // The notes are escaped twice on purpose: notesHtml() makes them HTML, and xmlEscape() then
    // wraps that HTML as plain text of the element. A "<" typed in the notes reaches the feed as
    // "&amp;lt;".
    xml += QLatin1String("<description>") + xmlEscape(notesHtml(release.notes)) +
           QLatin1String("</description>");
    // The length is the artifact's declared size, the same number that serve() checks the file
    // against. An artifact without a signature gets the attribute with an empty value.
    xml += QLatin1String("<enclosure url=\"") + xmlEscape(archiveUrl) + QLatin1String("\" length=\"") +
           QString::number(artifact.size) + QLatin1String("\" type=\"application/zip\" ") + prefix +
           QLatin1String(update_feed::kSignatureAttribute) + QLatin1String("=\"") +
           xmlEscape(artifact.edSignature.value_or(QString())) + QLatin1String("\" />");
    xml += QLatin1String("</item></channel></rss>");
    return xml.toUtf8();
}

// Registers no routes and decides on the request itself. It keeps a reference to the relay that
// owns it, so it must not outlive that relay.
class UpdateRelay::Server final : public QAbstractHttpServer {
public:
    explicit Server(const UpdateRelay &relay) : m_relay(relay) {}

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        serve(request, socket);
        // True tells the base class that the request is dealt with, so it does not go on to
        // missingHandler().
        return true;
    }
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        serve(request, socket);
    }

private:
    using Status = QHttpServerResponder::StatusCode;

    // Sends a complete short response and closes the connection. The length is taken from the
    // body, so a refusal without one states 0. disconnectFromHost() lets the queued bytes leave
    // first.
    void answer(const QHttpServerRequest &request, QTcpSocket *socket, Status status,
                std::optional<Header> header = std::nullopt, const QByteArray &body = {})
    {
        QHttpServerResponder responder = makeResponder(request, socket);
        responder.writeStatusLine(status);
        writeCommonHeaders(responder);
        if (header)
            responder.writeHeader(header->first, header->second);
        responder.writeHeader(QByteArrayLiteral("content-length"), QByteArray::number(body.size()));
        responder.writeBody(body);
        socket->disconnectFromHost();
    }

    void serve(const QHttpServerRequest &request, QTcpSocket *socket)
    {
        if (m_relay.isClosed()) {
            socket->abort();
            return;
        }
        if (socket->peerAddress() != QHostAddress(QStringLiteral("127.0.0.1")))
            return answer(request, socket, Status::Forbidden);
        if (request.method() != QHttpServerRequest::Method::Get)
            return answer(request, socket, Status::MethodNotAllowed,
                          Header{QByteArrayLiteral("allow"), QByteArrayLiteral("GET")});
        const QUrl url = request.url();
        if (url.hasQuery() || url.hasFragment())
            return answer(request, socket, Status::NotFound);
        // Decoded before it is split, so the file name that archiveUrl() percent-encoded compares
        // equal again. A path "/abc/app.zip" gives the segments "abc" and "app.zip"; an encoded
        // slash in the name decodes to a third segment and ends in 404.
        const QString path = url.path(QUrl::FullyDecoded);
        const QStringList segments = path.mid(1).split(u'/');
        if (!path.startsWith(u'/') || segments.size() != 2 ||
            segments[0] != m_relay.m_source.nonce)
            return answer(request, socket, Status::NotFound);
        const ClientUpdateArtifact &artifact = m_relay.m_source.artifact;
        if (segments[1] == QLatin1String(update_feed::kAppcastFileName)) {
            return answer(request, socket, Status::Ok,
                          Header{QByteArrayLiteral("content-type"),
                                 QByteArrayLiteral("application/rss+xml; charset=utf-8")},
                          appcastDocument(*m_relay.m_source.release, artifact,
                                          m_relay.archiveUrl()));
        }
        if (segments[1] != artifact.filename || !meetsRelayFileNameRule(segments[1]))
            return answer(request, socket, Status::NotFound);
        // Checked while an error status can still be sent: once the headers promise artifact.size
        // bytes, dropping the connection is all that is left. A missing file counts as size 0.
        if (QFileInfo(m_relay.m_source.archivePath).size() != artifact.size)
            return answer(request, socket, Status::InternalServerError);
        auto *pump = new ArchivePump(m_relay.m_source.archivePath, artifact.size, socket);
        if (!pump->open()) {
            // Left alone, the unused pump would stay with the socket until that is destroyed.
            delete pump;
            return answer(request, socket, Status::InternalServerError);
        }
        QHttpServerResponder responder = makeResponder(request, socket);
        responder.writeStatusLine(Status::Ok);
        writeCommonHeaders(responder);
        responder.writeHeader(QByteArrayLiteral("content-type"),
                              QByteArrayLiteral("application/octet-stream"));
        responder.writeHeader(QByteArrayLiteral("content-length"), QByteArray::number(artifact.size));
        // The empty body ends the header block, so the pump's bytes that follow are the response
        // body.
        responder.writeBody(QByteArray());
        // The responder's own device transfer moves 512 bytes per turn of the event loop; the
        // pump keeps a large archive moving at the loopback's pace and closes when done.
        pump->start();
    }

    const UpdateRelay &m_relay;
};

UpdateRelay::UpdateRelay(Source source) : m_source(std::move(source))
{
    m_server = std::make_unique<Server>(*this);
    auto listener = std::make_unique<QTcpServer>();
    const QHostAddress loopback(QStringLiteral("127.0.0.1"));
    // Port 0 lets the system pick a free port, read back below. Until release() the unique_ptr
    // owns the listener, so either throw frees it.
    if (!listener->listen(loopback, 0)) {
        throw ClientUpdateException(listener->errorString(),
                                    QStringLiteral("update_relay_bind_failed"));
    }
    if (listener->serverAddress() != loopback || listener->serverPort() == 0) {
        throw ClientUpdateException(
            QStringLiteral("The update relay did not bind to IPv4 loopback."),
            QStringLiteral("update_relay_bind_failed"));
    }
    m_port = listener->serverPort();
    m_listener = listener.release();
    m_server->bind(m_listener);
    // Gives the listener an owner if bind() has not, so that it is deleted together with the
    // server.
    if (!m_listener->parent())
        m_listener->setParent(m_server.get());
}

UpdateRelay::~UpdateRelay()
{
    // Runs before the members are destroyed, so connections are dropped while the server and the
    // listener still exist.
    close();
}

QString UpdateRelay::feedUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/%2/%3")
        .arg(m_port)
        .arg(m_source.nonce, QLatin1String(update_feed::kAppcastFileName));
}

QString UpdateRelay::archiveUrl() const
{
    // The nonce and the name go in through one arg() call, which fills both places in a single
    // pass. With separate calls, a percent sequence in the encoded name could be taken for a
    // placeholder.
    return QStringLiteral("http://127.0.0.1:%1/%2/%3")
        .arg(m_port)
        .arg(m_source.nonce,
             QString::fromLatin1(QUrl::toPercentEncoding(m_source.artifact.filename)));
}

void UpdateRelay::close()
{
    if (m_closed)
        return;
    // Set before the sockets are touched, so a nested close() returns early and a request that
    // still gets through is aborted by serve().
    m_closed = true;
    if (!m_listener)
        return;
    m_listener->close();
    // Closing the listener stops new connections but leaves accepted ones open; those are its
    // child sockets and are aborted one by one.
    const QList<QTcpSocket *> sockets = m_listener->findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets)
        socket->abort();
}

} // namespace orvo::client_update
