#pragma once

#include "services/updates/client_update_release.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>

class QTcpServer;

namespace orvo::client_update {

// XML escaping: & < > " ' in that order; the HTML form writes the apostrophe as &#39;.
QString xmlEscape(const QString &text);
QString htmlEscape(const QString &text);
// "Wed, 01 May 2024 09:30:00 GMT", in UTC.
QString rfc822Date(const Instant &instant);

// The one-item feed that our updater reads: the release, its archive at `archiveUrl`.
QByteArray appcastDocument(const ClientUpdateRelease &release,
                           const ClientUpdateArtifact &artifact, const QString &archiveUrl);

// A one-install HTTP server on 127.0.0.1 that serves the feed and the one staged archive under
// a random nonce, and nothing else. UI thread only.
class UpdateRelay {
public:
    struct Source {
        std::shared_ptr<const ClientUpdateRelease> release;
        ClientUpdateArtifact artifact;
        QString archivePath;
        QString nonce;
    };

    // Binds a fresh port on 127.0.0.1; fails with the socket's sentence otherwise.
    explicit UpdateRelay(Source source);
    ~UpdateRelay();
    UpdateRelay(const UpdateRelay &) = delete;
    UpdateRelay &operator=(const UpdateRelay &) = delete;

    quint16 port() const { return m_port; }
    QString nonce() const { return m_source.nonce; }
    // "http://127.0.0.1:<port>/<nonce>/appcast.xml".
    QString feedUrl() const;
    QString archiveUrl() const;
    bool isClosed() const { return m_closed; }
    // Stops listening and drops every open connection; later calls do nothing.
    void close();

    class Server;

private:
    Source m_source;
    std::unique_ptr<Server> m_server;
    QTcpServer *m_listener = nullptr;
    quint16 m_port = 0;
    bool m_closed = false;
};

} // namespace orvo::client_update
