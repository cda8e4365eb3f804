#include "services/control_plane/transport/system_roots.h"

#include <QCoro/QCoroFuture>

#include <QSslConfiguration>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace orvo::http {

SystemRoots::SystemRoots(Loader loader) : m_loader(std::move(loader))
{
    m_worker.setMaxThreadCount(1);
    m_worker.setExpiryTimeout(-1);
}

SystemRoots::~SystemRoots()
{
    m_worker.waitForDone();
}

SystemRoots &SystemRoots::shared()
{
    static SystemRoots roots([] { return QSslConfiguration::systemCaCertificates(); });
    return roots;
}

void SystemRoots::preload()
{
    // The worker gets its own copy of the loader, so it never reaches back into this object.
    if (!m_loading)
        m_loading = QtConcurrent::run(&m_worker, m_loader);
}

QCoro::Task<QList<QSslCertificate>> SystemRoots::certificates()
{
    preload();
    const QFuture<QList<QSslCertificate>> loading = *m_loading;
    co_return co_await loading;
}

} // namespace orvo::http
