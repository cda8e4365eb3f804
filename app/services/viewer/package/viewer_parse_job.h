#pragma once

#include "core/clock.h"
#include "core/errors.h"
#include "services/viewer/package/viewer_parse_rejection.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QThread;

// A document parse off the UI thread, in a worker thread of its own, under a hard time limit.
// startViewerParseJob returns at once; `future()` gives the model or fails with the format's
// rejection. Stopping is cooperative: the package reader and the XML event reader check the
// worker's stop flag at every inflate slice and every XML event, so a cancelled or timed-out parse
// stops within one slice or event and its late result is dropped.
//
//   m_job = startViewerParseJob<WordModelHandle>(parseWord, bytes, "word-parse",
//       "This document could not be read.", [](const QString &m) { return WordRejected(m); },
//       "This document is too complex to preview");
//   const WordModelHandle model = co_await m_job->future();
//
// A thread shares the process's memory: unlike a separate process, it cannot be killed with
// everything it allocated. What keeps one file from taking the machine are the caps on every size
// of the readers (package, part, read total, XML budgets) and the stop checks.
namespace orvo {

// The failure of a cancelled job; views ignore it.
class ViewerParseCancelled : public std::exception {
public:
    const char *what() const noexcept override { return "viewer parse cancelled"; }
};

inline constexpr std::int64_t kViewerParseTimeoutMillis = 10'000;

// How many parse workers still exist (running, or stopped and not yet gone); tests wait for 0.
int liveViewerParseWorkers();

namespace detail {

// The untyped machinery of a job; it belongs to the UI thread.
class ViewerParseJobCore : public QObject, public std::enable_shared_from_this<ViewerParseJobCore> {
    Q_OBJECT
public:
    using Parse = std::function<std::shared_ptr<void>(const QByteArray &)>;
    using Reject = std::function<std::exception_ptr(const QString &)>;

    ViewerParseJobCore(Parse parse, QByteArray bytes, QString debugName, QString failureMessage,
                       Reject rejected, QString timeoutMessage, Clock &clock,
                       std::int64_t timeoutMillis = kViewerParseTimeoutMillis);
    ~ViewerParseJobCore() override;

    void start();
    void cancel();
    bool isComplete() const { return m_complete; }
    std::shared_ptr<void> model() const { return m_model; }
    std::exception_ptr failure() const { return m_failure; }

signals:
    void completed();

private:
    struct Worker;

    void workerStarted();
    void workerEnded();
    void timedOut();
    void stop();
    void finish();
    void succeed(std::shared_ptr<void> model);
    void fail(std::exception_ptr failure);

    QString m_debugName;
    QString m_failureMessage;
    Reject m_rejected;
    QString m_timeoutMessage;
    Clock &m_clock;
    std::int64_t m_timeoutMillis;
    std::shared_ptr<Worker> m_worker;
    QPointer<QThread> m_thread;
    std::shared_ptr<ScheduledCall> m_timer;
    bool m_started = false;
    bool m_stopped = false;
    bool m_closed = false;
    bool m_complete = false;
    std::shared_ptr<void> m_model;
    std::exception_ptr m_failure;
};

} // namespace detail

// The handle of one parse; owned by the view that started it. Dropping it stops the worker.
template <typename T> class ViewerParseJob {
public:
    explicit ViewerParseJob(std::shared_ptr<detail::ViewerParseJobCore> core)
        : m_core(std::move(core))
    {}
    ~ViewerParseJob()
    {
        if (m_core)
            m_core->cancel();
    }
    ViewerParseJob(ViewerParseJob &&) noexcept = default;
    ViewerParseJob &operator=(ViewerParseJob &&other) noexcept
    {
        if (this != &other) {
            if (m_core)
                m_core->cancel();
            m_core = std::move(other.m_core);
        }
        return *this;
    }

    // Completes once with the model, or fails with the format's rejection or
    // ViewerParseCancelled. T should be cheap to copy (a shared pointer to the immutable model).
    QCoro::Task<T> future() const { return awaitResult(m_core); }
    // Stops an unfinished job; no effect on a finished one.
    void cancel() { m_core->cancel(); }
    bool isComplete() const { return m_core->isComplete(); }

private:
    static QCoro::Task<T> awaitResult(std::shared_ptr<detail::ViewerParseJobCore> core)
    {
        if (!core->isComplete())
            co_await qCoro(core.get(), &detail::ViewerParseJobCore::completed);
        if (core->failure())
            std::rethrow_exception(core->failure());
        // A copy: returning the stored value as an lvalue would let the task move it away from
        // later waiters.
        T model = *std::static_pointer_cast<T>(core->model());
        co_return model;
    }

    std::shared_ptr<detail::ViewerParseJobCore> m_core;
};

// Starts `parse` (bytes -> T, run on the worker) and returns its job at once. `rejected` makes the
// format's rejection (derived from ViewerParseRejection) from a sentence: the worker's own
// rejections keep theirs, any other failure of the parse gives `failureMessage`, and the time-out
// (10 s on `clock` unless told otherwise) or a worker that ends without a result gives
// `timeoutMessage`.
template <typename T, typename ParseFunction, typename RejectionMaker>
ViewerParseJob<T> startViewerParseJob(ParseFunction parse, QByteArray bytes, QString debugName,
                                      QString failureMessage, RejectionMaker rejected,
                                      QString timeoutMessage, Clock &clock = Clock::system(),
                                      std::int64_t timeoutMillis = kViewerParseTimeoutMillis)
{
    detail::ViewerParseJobCore::Parse untyped = [parse](const QByteArray &input) {
        return std::static_pointer_cast<void>(std::make_shared<T>(parse(input)));
    };
    detail::ViewerParseJobCore::Reject reject = [rejected](const QString &sentence) {
        return std::make_exception_ptr(rejected(sentence));
    };
    auto core = std::make_shared<detail::ViewerParseJobCore>(
        std::move(untyped), std::move(bytes), std::move(debugName), std::move(failureMessage),
        std::move(reject), std::move(timeoutMessage), clock, timeoutMillis);
    core->start();
    return ViewerParseJob<T>(std::move(core));
}

} // namespace orvo
