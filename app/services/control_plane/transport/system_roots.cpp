#include "services/control_plane/transport/system_roots.h"

#include <QCoro/QCoroFuture>

#include <QCoreApplication>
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
    // The certificates' insides belong to the TLS plugin, which is gone by the time the
    // process's statics are destroyed; so the list goes with the application object instead.
    static const bool releasedWithTheApplication = [] {
        qAddPostRoutine([] { shared().release(); });
        return true;
    }();
    Q_UNUSED(releasedWithTheApplication);
    return roots;
}

void SystemRoots::release()
{
    m_worker.waitForDone();
    m_loading.reset();
}

void SystemRoots::preload()
{
    // The worker gets its own copy of the loader, so it never reaches back into this object.
    if (!m_loading)
        m_loading = QtConcurrent::run(&m_worker, m_loader);
}

void SystemRoots::preset(QList<QSslCertificate> certificates)
{
    if (!m_loading)
        m_loading = QtFuture::makeReadyFuture(std::move(certificates));
}

QCoro::Task<QList<QSslCertificate>> SystemRoots::certificates()
{
    preload();
    const QFuture<QList<QSslCertificate>> loading = *m_loading;
    co_return co_await loading;
}

} // namespace orvo::http
