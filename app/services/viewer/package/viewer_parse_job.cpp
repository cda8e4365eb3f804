#include "services/viewer/package/viewer_parse_job.h"

#include "services/viewer/package/parse_stop.h"

#include <QThread>

namespace orvo {

namespace {
std::atomic<int> liveWorkers{0};
}

int liveViewerParseWorkers()
{
    return liveWorkers.load();
}

namespace detail {

// What the worker thread and the job share: the input, the stop flag and the one reply, which is
// written before the thread ends and read on the UI thread after its end is reported.
struct ViewerParseJobCore::Worker {
    Parse parse;
    QByteArray bytes;
    QString failureMessage;
    std::atomic<bool> stop{false};
    bool replied = false;
    std::shared_ptr<void> model;
    std::optional<QString> rejection;

    void run()
    {
        const ScopedViewerParseStopFlag stopFlag(&stop);
        try {
            throwIfViewerParseStopped();
            model = parse(bytes);
            replied = true;
        } catch (const ViewerParseStopped &) {
            // Nobody waits for a stopped parse: it ends without a reply.
        } catch (const ViewerParseRejection &rejected) {
            rejection = rejected.message();
            replied = true;
        } catch (...) {
            // Any other failure of the parse is the format's generic sentence.
            rejection = failureMessage;
            replied = true;
        }
        bytes = QByteArray();
    }
};

ViewerParseJobCore::ViewerParseJobCore(Parse parse, QByteArray bytes, QString debugName,
                                       QString failureMessage, Reject rejected,
                                       QString timeoutMessage, Clock &clock,
                                       std::int64_t timeoutMillis)
    : m_debugName(std::move(debugName)), m_failureMessage(failureMessage),
      m_rejected(std::move(rejected)), m_timeoutMessage(std::move(timeoutMessage)), m_clock(clock),
      m_timeoutMillis(timeoutMillis), m_worker(std::make_shared<Worker>())
{
    m_worker->parse = std::move(parse);
    m_worker->bytes = std::move(bytes);
    m_worker->failureMessage = std::move(failureMessage);
}

ViewerParseJobCore::~ViewerParseJobCore()
{
    m_worker->stop = true;
    if (m_timer)
        m_timer->cancel();
}

void ViewerParseJobCore::start()
{
    const std::weak_ptr<ViewerParseJobCore> weak = weak_from_this();
    m_timer = m_clock.schedule(m_timeoutMillis, [weak] {
        if (const auto core = weak.lock())
            core->timedOut();
    });

    const std::shared_ptr<Worker> worker = m_worker;
    QThread *thread = QThread::create([worker] { worker->run(); });
    thread->setObjectName(m_debugName);
    ++liveWorkers;
    // The thread object outlives the job when the job ends first; it goes when the thread does.
    QObject::connect(thread, &QObject::destroyed, [] { --liveWorkers; });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::started, this, &ViewerParseJobCore::workerStarted,
            Qt::QueuedConnection);
    connect(thread, &QThread::finished, this, &ViewerParseJobCore::workerEnded,
            Qt::QueuedConnection);
    m_thread = thread;
    thread->start();
    if (!thread->isRunning() && !thread->isFinished()) {
        // The thread could not be created.
        delete thread;
        finish();
        if (!m_complete)
            fail(m_rejected(m_failureMessage));
    }
}

void ViewerParseJobCore::workerStarted()
{
    m_started = true;
    if (m_stopped)
        m_worker->stop = true;
}

void ViewerParseJobCore::workerEnded()
{
    if (m_closed) {
        // A late result: the job already ended; the model goes with the worker.
        m_worker->model.reset();
        return;
    }
    finish();
    if (m_complete)
        return;
    if (m_worker->replied && !m_worker->rejection) {
        succeed(std::move(m_worker->model));
        return;
    }
    // A worker that ended without a reply failed as if it had run out of time.
    fail(m_rejected(m_worker->rejection.value_or(m_timeoutMessage)));
}

void ViewerParseJobCore::timedOut()
{
    if (m_complete)
        return;
    stop();
    fail(m_rejected(m_timeoutMessage));
}

void ViewerParseJobCore::cancel()
{
    if (m_complete)
        return;
    stop();
    fail(std::make_exception_ptr(ViewerParseCancelled()));
}

void ViewerParseJobCore::stop()
{
    m_stopped = true;
    // The flag is shared from the start, so a worker that has not reported its start yet stops
    // before it parses.
    m_worker->stop = true;
    finish();
}

void ViewerParseJobCore::finish()
{
    if (m_timer)
        m_timer->cancel();
    m_closed = true;
}

void ViewerParseJobCore::succeed(std::shared_ptr<void> model)
{
    // An awaiting task may drop the last reference while the signal is delivered.
    const auto self = shared_from_this();
    m_complete = true;
    m_model = std::move(model);
    emit completed();
}

void ViewerParseJobCore::fail(std::exception_ptr failure)
{
    const auto self = shared_from_this();
    m_complete = true;
    m_failure = std::move(failure);
    emit completed();
}

} // namespace detail

} // namespace orvo
