#pragma once

// The tests' HTTPS fake control plane on a thread of its own, so that what it does to answer is
// not counted as the client's work on the UI thread.

#include "models/control_plane_settings.h"

#include "support/fake_control_plane.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

namespace orvo::bench {

class ControlPlaneThread {
public:
    // `setUp` runs on the server's thread before the constructor returns: routes and handlers.
    // Recorded requests are dropped as they come, so that a long run does not keep them.
    explicit ControlPlaneThread(const std::function<void(test::FakeControlPlane &)> &setUp)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [this, &setUp] {
                m_server = std::make_unique<test::FakeControlPlane>();
                setUp(*m_server);
                test::FakeControlPlane *server = m_server.get();
                QObject::connect(server, &test::FakeControlPlane::requestReceived, server,
                                 [server] { server->clearRequests(); });
                m_baseUrl = m_server->baseUrl();
                m_caPem = m_server->caPem();
            },
            Qt::BlockingQueuedConnection);
    }
    ~ControlPlaneThread()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { m_server.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    ControlPlaneThread(const ControlPlaneThread &) = delete;
    ControlPlaneThread &operator=(const ControlPlaneThread &) = delete;

    // Runs `step` on the server's thread and waits for it: companions of the server, such as a
    // WebSocket stand-in, are made and dropped there.
    void run(const std::function<void(test::FakeControlPlane &)> &step)
    {
        QMetaObject::invokeMethod(
            &m_context, [this, &step] { step(*m_server); }, Qt::BlockingQueuedConnection);
    }

    ControlPlaneSettings settings() const
    {
        return ControlPlaneSettings{m_baseUrl, QString::fromUtf8(m_caPem)};
    }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<test::FakeControlPlane> m_server;
    QString m_baseUrl;
    QByteArray m_caPem;
};

} // namespace orvo::bench
