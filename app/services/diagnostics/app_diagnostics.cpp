#include "services/diagnostics/app_diagnostics.h"

#include "core/build_info.h"
#include "core/ignored_failure.h"
#include "platform/directories.h"
#include "platform/stack_trace.h"
#include "services/diagnostics/diagnostic_store.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <utility>

namespace orvo {
namespace {

// Wakes the callers of shared() that wait for an opening in progress.
class OpenSignal : public QObject {
    Q_OBJECT
signals:
    void settled();
};

struct SharedState {
    bool installed = false;
    bool opening = false;
    std::shared_ptr<DiagnosticStore> store;
    std::exception_ptr failure;
    OpenSignal *signal = nullptr; // lives as long as the process
    QtMessageHandler previousMessageHandler = nullptr;
    std::terminate_handler previousTerminate = nullptr;
    // What the hooks read, possibly from other threads; set on the UI thread only.
    std::atomic<DiagnosticStore *> hookStore{nullptr};
};

SharedState &state()
{
    static SharedState instance;
    return instance;
}

// A message or terminate hook that raises a message of its own must not come back in.
thread_local bool insideHook = false;

// ignoreFailure logs through Qt's messages, which pass the message hook: a failure to record must
// not be recorded in its turn.
void ignoreRecordingFailure(const char *reason,
                            std::exception_ptr failure = std::current_exception())
{
    const bool wasInsideHook = std::exchange(insideHook, true);
    ignoreFailure(reason, std::move(failure));
    insideHook = wasInsideHook;
}

bool onStoreThread(DiagnosticStore *store)
{
    return store->thread() == QThread::currentThread();
}

// Records through the store's thread. Fatal errors are written at once, because the process ends
// when the hook returns; on another thread they are not recorded (the store is the UI thread's).
void record(const QString &typeName, const QString &stackTrace, const QString &source, bool fatal)
{
    DiagnosticStore *store = state().hookStore.load();
    if (!store)
        return;
    if (fatal) {
        if (onStoreThread(store))
            store->captureBeforeExit(typeName, stackTrace, source);
        return;
    }
    QMetaObject::invokeMethod(
        store,
        [store, typeName, stackTrace, source] {
            try {
                // The task runs on by itself; its failure is dropped with it.
                store->capture(typeName, stackTrace, source);
            } catch (...) {
                ignoreRecordingFailure("starting to record a diagnostic");
            }
        },
        Qt::QueuedConnection);
}

void messageHook(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!insideHook && (type == QtCriticalMsg || type == QtFatalMsg)) {
        insideHook = true;
        try {
            record(type == QtFatalMsg ? QStringLiteral("QtFatalMsg")
                                      : QStringLiteral("QtCriticalMsg"),
                   currentStackTrace(1), diagnostics::frameworkSource(), type == QtFatalMsg);
        } catch (...) {
            ignoreRecordingFailure("recording a Qt message");
        }
        insideHook = false;
    }
    if (const QtMessageHandler previous = state().previousMessageHandler)
        previous(type, context, message);
}

void terminateHook()
{
    if (!insideHook) {
        insideHook = true;
        try {
            const std::type_info *thrown = abi::__cxa_current_exception_type();
            record(thrown ? AppDiagnostics::typeName(*thrown) : QStringLiteral("Error"),
                   currentStackTrace(1), diagnostics::platformSource(), true);
        } catch (...) {
            ignoreRecordingFailure("recording an unhandled exception");
        }
        insideHook = false;
    }
    if (const std::terminate_handler previous = state().previousTerminate)
        previous();
    std::abort();
}

QString buildText()
{
    const QString version = QString::fromLatin1(build::version);
    const QString number = QString::fromLatin1(build::buildNumber);
    if (version.isEmpty() || number.isEmpty())
        return QStringLiteral("unknown");
    return version + u'+' + number;
}

QCoro::Task<> openShared()
{
    SharedState &shared = state();
    try {
        std::shared_ptr<DiagnosticStore> store = co_await DiagnosticStore::open(
            Directories::applicationSupport() + QStringLiteral("/OrvoDiagnostics"), buildText());
        shared.store = store;
        shared.hookStore.store(store.get());
        shared.failure = nullptr;
    } catch (...) {
        shared.failure = std::current_exception();
    }
    shared.opening = false;
    emit shared.signal->settled();
}

QCoro::Task<> openSharedQuietly()
{
    try {
        co_await AppDiagnostics::shared();
    } catch (...) {
        ignoreFailure("opening the diagnostics store");
    }
}

} // namespace

void AppDiagnostics::install()
{
    SharedState &shared = state();
    if (shared.installed)
        return;
    shared.installed = true;
    shared.previousMessageHandler = qInstallMessageHandler(messageHook);
    shared.previousTerminate = std::set_terminate(terminateHook);
    // Opened once the event loop runs (a record made before opens it at once): a program that
    // installs the hooks and ends without running its loop leaves no file step suspended.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { openSharedQuietly(); });
}

QCoro::Task<std::shared_ptr<DiagnosticStore>> AppDiagnostics::shared()
{
    SharedState &shared = state();
    if (!shared.signal)
        shared.signal = new OpenSignal;
    // A copy: QCoro's co_return moves from a non-const lvalue.
    if (shared.store)
        co_return std::shared_ptr<DiagnosticStore>(shared.store);
    if (!shared.opening) {
        shared.opening = true;
        openShared();
    }
    while (shared.opening)
        co_await qCoro(shared.signal, &OpenSignal::settled);
    if (shared.store)
        co_return std::shared_ptr<DiagnosticStore>(shared.store);
    if (shared.failure)
        std::rethrow_exception(shared.failure);
    co_return co_await AppDiagnostics::shared();
}

void AppDiagnostics::recordFrameworkError(const QString &typeName,
                                          const std::optional<QString> &stackTrace)
{
    if (insideHook)
        return;
    insideHook = true;
    try {
        record(typeName, stackTrace ? *stackTrace : currentStackTrace(1),
               diagnostics::frameworkSource(), false);
    } catch (...) {
        ignoreRecordingFailure("recording a framework error");
    }
    insideHook = false;
}

QString AppDiagnostics::typeName(const std::type_info &type)
{
    int status = 0;
    char *demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    const QString name = QString::fromUtf8(status == 0 && demangled ? demangled : type.name());
    std::free(demangled);
    if (name.contains(u'<'))
        return name;
    const qsizetype separator = name.lastIndexOf(QStringLiteral("::"));
    return separator < 0 ? name : name.mid(separator + 2);
}

void AppDiagnostics::resetForTesting()
{
    SharedState &shared = state();
    shared.hookStore.store(nullptr);
    shared.store.reset();
    shared.failure = nullptr;
}

} // namespace orvo

#include "app_diagnostics.moc"
