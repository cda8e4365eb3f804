#pragma once

#include <QCoro/QCoroTask>

#include <QFuture>
#include <QList>
#include <QSslCertificate>

#include <functional>
#include <optional>

namespace orvo::http {

// The system's root authorities, read once per process on a worker thread: reading the store
// takes about a tenth of a second, far beyond what one step of the UI thread may spend.
//
//   SystemRoots::shared().preload();                                  // at start-up
//   QList<QSslCertificate> roots = co_await SystemRoots::shared().certificates();
class SystemRoots {
public:
    using Loader = std::function<QList<QSslCertificate>()>;

    // `loader` runs at most once, on a worker thread.
    explicit SystemRoots(Loader loader);
    Q_DISABLE_COPY(SystemRoots)

    // The process's own: QSslConfiguration::systemCaCertificates.
    static SystemRoots &shared();

    // Starts loading unless it has started already.
    void preload();
    // The loaded list; starts loading when nobody has yet.
    QCoro::Task<QList<QSslCertificate>> certificates();

private:
    Loader m_loader;
    std::optional<QFuture<QList<QSslCertificate>>> m_loading;
};

} // namespace orvo::http
