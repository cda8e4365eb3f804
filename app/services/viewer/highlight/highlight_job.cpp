#include "services/viewer/highlight/highlight_job.h"

#include "core/errors.h"
#include "services/viewer/highlight/highlight_cache.h"

#include <QCoro/QCoroSignal>

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <mutex>

namespace orvo {

namespace {

std::atomic<int> highlightWorkersStarted{0};

QThreadPool *highlightPoolInstance = nullptr;

// At the application's end: running scripts are interrupted and the threads end, each destroying
// its engine.
void releaseHighlightPool()
{
    detail::interruptAllHighlightEngines();
    delete highlightPoolInstance;
    highlightPoolInstance = nullptr;
}

// A few threads that keep their engine: making one loads 36 grammars. Used from the UI thread.
QThreadPool &highlightPool()
{
    if (!highlightPoolInstance) {
        highlightPoolInstance = new QThreadPool();
        highlightPoolInstance->setMaxThreadCount(3);
        highlightPoolInstance->setExpiryTimeout(-1);
        highlightPoolInstance->setObjectName(QStringLiteral("code-highlight"));
        qAddPostRoutine(releaseHighlightPool);
    }
    return *highlightPoolInstance;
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
    m_work = std::make_shared<HighlightWork>();
    const std::weak_ptr<HighlightJobCore> weak = weak_from_this();
    m_timer = clock.schedule(kHighlightTimeoutMillis, [weak] {
        const auto core = weak.lock();
        if (!core || core->m_complete)
            return;
        core->kill();
        core->fail(std::make_exception_ptr(HighlightTimedOut()));
    });
    ++highlightWorkersStarted;
    auto *watcher = new QFutureWatcher<std::optional<HighlightResult>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, text] {
        watcher->deleteLater();
        if (m_complete)
            return; // a late result: the job already ended
        std::optional<HighlightResult> result;
        try {
            result = watcher->result();
        } catch (...) {
        }
        if (result && *result) {
            HighlightCache::shared().put(m_key, text, *result);
            succeed(*result);
        } else {
            fail(std::make_exception_ptr(StateError(QStringLiteral("Highlighting failed"))));
        }
    });
    watcher->setFuture(
        QtConcurrent::run(&highlightPool(), runHighlightWork, m_work, text, std::move(language)));
}

void HighlightJobCore::follow(QFuture<HighlightResult> future)
{
    auto *watcher = new QFutureWatcher<HighlightResult>(this);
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
    kill();
    fail(std::make_exception_ptr(HighlightCancelled()));
}

void HighlightJobCore::succeed(HighlightResult result)
{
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

QCoro::Task<HighlightResult>
HighlightJob::awaitResult(std::shared_ptr<detail::HighlightJobCore> core)
{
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
