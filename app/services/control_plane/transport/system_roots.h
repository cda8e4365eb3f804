#pragma once

#include <QCoro/QCoroTask>

#include <QFuture>
#include <QList>
#include <QSslCertificate>
#include <QThreadPool>

#include <functional>
#include <optional>

namespace orvo::http {

// The system's root authorities, read once per process on a worker thread: reading the store
// takes about a tenth of a second, far beyond what one step of the UI thread may spend.
//
//   SystemRoots::shared().preload();           // by a transport that will need them, when made
//   QList<QSslCertificate> roots = co_await SystemRoots::shared().certificates();
class SystemRoots {
public:
    using Loader = std::function<QList<QSslCertificate>()>;

    // `loader` runs at most once, on a worker thread of this object.
    explicit SystemRoots(Loader loader);
    // Waits for the worker and joins its thread.
    ~SystemRoots();
    Q_DISABLE_COPY(SystemRoots)

    // The process's own: QSslConfiguration::systemCaCertificates.
    static SystemRoots &shared();

    // Starts loading unless it has started already.
    void preload();
    // The loaded list; starts loading when nobody has yet.
    QCoro::Task<QList<QSslCertificate>> certificates();
    // Waits for a load under way and drops the list; the next use loads again.
    void release();
    // Takes `certificates` as the loaded list unless a load has started: for a program that only
    // talks to servers whose authority it names itself (the tests), so it never reads the store.
    void preset(QList<QSslCertificate> certificates);

private:
    Loader m_loader;
    // A thread of our own that ends only when this object goes: a pooled thread that expired on
    // its own could end while the process exits, which LeakSanitizer's exit check deadlocks on.
    QThreadPool m_worker;
    std::optional<QFuture<QList<QSslCertificate>>> m_loading;
};

} // namespace orvo::http
