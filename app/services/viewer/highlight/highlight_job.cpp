/*
 * Runs highlighting jobs on at most three threads and sends each worker's result back to the
 * application's thread, where a job completes once, with lines or an exception. startHighlightJob
 * asks the cache first; on a miss the core posts a task that holds the shared HighlightWork but
 * only a weak reference to the core, so dropping a job does not wait for its script. Cancel,
 * time-out and the core's destruction all stop the script through HighlightWork::kill. The reply
 * comes through a queued call and fills the cache on its way.
 */
#include "services/viewer/highlight/highlight_job.h"

#include "core/errors.h"
#include "services/viewer/highlight/highlight_cache.h"

#include <QCoro/QCoroSignal>

#include <QCoreApplication>
#include <QFutureWatcher>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orvo {

namespace {

// Counts jobs handed to the workers, not threads: five cache misses add 5, though at most three
// threads serve them.
std::atomic<int> highlightWorkersStarted{0};

// A few threads that keep their engine (making one loads 36 grammars), started as jobs need them.
// Each destroys its engine before it ends, so that the application's end can wait for that.
class HighlightWorkers {
public:
    static constexpr size_t kThreads = 3;

    void post(std::function<void()> task)
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(task));
        // A thread is added only when none is waiting, so one job after another reuses the first
        // thread and its engine, while a fourth job beside three long ones stays in the queue.
        if (m_idle == 0 && m_threads.size() < kThreads)
            m_threads.emplace_back([this] { run(); });
        m_wake.notify_one();
    }

    ~HighlightWorkers()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        // Interrupting comes after m_stopping is set and before the joins: a thread whose script
        // was stopped then finds the flag and leaves, and join need not sit out a long script.
        // Tasks still queued are not run.
        detail::interruptAllHighlightEngines();
        m_wake.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
    }

private:
    void run()
    {
        while (true) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                ++m_idle;
                m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                --m_idle;
                if (m_stopping)
                    break;
                task = std::move(m_queue.front());
                m_queue.pop_front();
            }
            task();
        }
        detail::releaseHighlightEngineForThisThread();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    size_t m_idle = 0;
    bool m_stopping = false;
};

HighlightWorkers *highlightWorkersInstance = nullptr;

void releaseHighlightWorkers()
{
    delete highlightWorkersInstance;
    highlightWorkersInstance = nullptr;
}

// Used from the UI thread; the workers go with the application.
HighlightWorkers &highlightWorkers()
{
    if (!highlightWorkersInstance) {
        highlightWorkersInstance = new HighlightWorkers();
        qAddPostRoutine(releaseHighlightWorkers);
    }
    return *highlightWorkersInstance;
}

} // namespace

int startedHighlightWorkers()
{
    return highlightWorkersStarted.load();
}

namespace detail {

// What the worker and the job share: the killed flag and the engine that runs the job now, so
// that a kill interrupts the script in the middle.
struct HighlightWork {
    std::mutex mutex;
    bool killed = false;
    HighlightEngine *engine = nullptr;

    // The lock leaves no gap: a kill before the run registers its engine is found there as
    // `killed`, a later one reaches the engine, and one after the run finds null and cannot stop
    // the thread's next job.
    void kill()
    {
        const std::lock_guard lock(mutex);
        killed = true;
        if (engine)
            interruptHighlightEngine(*engine, true);
    }
};

namespace {

// The worker's body; no result when it was killed or failed.
std::optional<HighlightResult> runHighlightWork(std::shared_ptr<HighlightWork> work, QString text,
                                                QString language)
{
    HighlightEngine *engine = nullptr;
    if (canHighlightLanguage(language)) {
        try {
            engine = &highlightEngineForThisThread();
        } catch (const std::exception &) {
            // Without an engine the text is shown plain, as on any highlighter failure.
            return emptyHighlightLines(text);
        }
    }
    {
        const std::lock_guard lock(work->mutex);
        if (work->killed)
            return std::nullopt;
        work->engine = engine;
    }
    std::optional<HighlightResult> result;
    try {
        result = engine ? highlightWithEngine(*engine, text, language)
                        : highlightCodeSync(text, language);
    } catch (const HighlightInterrupted &) {
    } catch (const std::exception &) {
        // Out of memory and the like: the job fails with "Highlighting failed".
    }
    // Unregistering and clearing the interruption happen under one lock, so a kill that came late
    // in this run does not leave the engine stopped for the thread's next job.
    const std::lock_guard lock(work->mutex);
    work->engine = nullptr;
    if (engine)
        interruptHighlightEngine(*engine, false);
    return result;
}

} // namespace

HighlightJobCore::~HighlightJobCore()
{
    if (m_work)
        m_work->kill();
    if (m_timer)
        m_timer->cancel();
}

void HighlightJobCore::startWorker(QString key, QString text, QString language, Clock &clock)
{
    m_key = std::move(key);
    m_text = text;
    m_work = std::make_shared<HighlightWork>();
    const std::weak_ptr<HighlightJobCore> weak = weak_from_this();
    // The limit counts from here, so time in the queue uses it up too: a job that waits 4 seconds
    // for a thread has 6 left to run.
    m_timer = clock.schedule(kHighlightTimeoutMillis, [weak] {
        const auto core = weak.lock();
        if (!core || core->m_complete)
            return;
        core->kill();
        core->fail(std::make_exception_ptr(HighlightTimedOut()));
    });
    ++highlightWorkersStarted;
    const std::shared_ptr<HighlightWork> work = m_work;
    highlightWorkers().post([work, weak, text, language] {
        std::optional<HighlightResult> result = runHighlightWork(work, text, language);
        // The reply goes to the UI thread; a job that has gone by then drops it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, result = std::move(result)] {
                if (const auto core = weak.lock())
                    core->workerEnded(result);
            },
            Qt::QueuedConnection);
    });
}

void HighlightJobCore::workerEnded(const std::optional<HighlightResult> &result)
{
    if (m_complete)
        return; // a late result: the job already ended
    if (result && *result) {
        HighlightCache::shared().put(m_key, m_text, *result);
        m_text.clear();
        succeed(*result);
    } else {
        fail(std::make_exception_ptr(StateError(QStringLiteral("Highlighting failed"))));
    }
}

void HighlightJobCore::follow(QFuture<HighlightResult> future)
{
    auto *watcher = new QFutureWatcher<HighlightResult>(this);
    // Connected before setFuture, so that the signal of a future that is already finished, as on a
    // cache hit, is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (m_complete)
            return;
        try {
            succeed(watcher->result());
        } catch (...) {
            fail(std::current_exception());
        }
    });
    watcher->setFuture(std::move(future));
}

void HighlightJobCore::kill()
{
    if (m_work)
        m_work->kill();
}

void HighlightJobCore::cancel()
{
    if (m_timer)
        m_timer->cancel();
    if (m_complete)
        return;
    // A followed future has no work to stop; failing the job still ends it, and the watcher's
    // later signal then finds m_complete set and does nothing.
    kill();
    fail(std::make_exception_ptr(HighlightCancelled()));
}

void HighlightJobCore::succeed(HighlightResult result)
{
    // A receiver of completed() may drop the last other reference to the job; this one keeps the
    // object alive until the emit returns. The outcome is stored before the emit because
    // awaitResult reads it on waking.
    const auto self = shared_from_this();
    if (m_timer)
        m_timer->cancel();
    m_complete = true;
    m_result = std::move(result);
    emit completed();
}

void HighlightJobCore::fail(std::exception_ptr failure)
{
    const auto self = shared_from_this();
    if (m_timer)
        m_timer->cancel();
    m_complete = true;
    m_failure = std::move(failure);
    emit completed();
}

} // namespace detail

HighlightJob HighlightJob::fromFuture(QFuture<HighlightResult> future)
{
    auto core = std::make_shared<detail::HighlightJobCore>();
    core->follow(std::move(future));
    return HighlightJob(std::move(core));
}

// Takes the core by value, so the coroutine keeps it alive even after the HighlightJob itself is
// gone.
QCoro::Task<HighlightResult>
HighlightJob::awaitResult(std::shared_ptr<detail::HighlightJobCore> core)
{
    // completed() is not emitted again for a finished job, so waiting for it then would never end.
    if (!core->isComplete())
        co_await qCoro(core.get(), &detail::HighlightJobCore::completed);
    if (core->failure())
        std::rethrow_exception(core->failure());
    HighlightResult result = core->result();
    co_return result;
}

HighlightJob startHighlightJob(const QString &text, const QString &language, Clock &clock)
{
    QString key = HighlightCache::keyFor(text, language);
    if (HighlightResult cached = HighlightCache::shared().get(key, text))
        return HighlightJob::fromFuture(QtFuture::makeReadyFuture(std::move(cached)));
    auto core = std::make_shared<detail::HighlightJobCore>();
    core->startWorker(std::move(key), text, language, clock);
    return HighlightJob(std::move(core));
}

} // namespace orvo
