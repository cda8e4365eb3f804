#pragma once

#include "core/clock.h"
#include "services/viewer/highlight/highlighter.h"

#include <QCoro/QCoroTask>

#include <QFuture>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

// Syntax highlighting off the UI thread, under a 10-second limit, with the process's result cache
// in front. A job runs on one of a few highlighting threads that keep their engine; cancel and the
// time-out interrupt its script. A repeated request for the same text and language is answered
// from the cache without a worker, still after startHighlightJob has returned.
//
//   m_job = std::make_unique<HighlightJob>(startHighlightJob(text, language));
//   const HighlightResult lines = co_await m_job->future();  // or HighlightCancelled, ...
namespace orvo {

class HighlightCancelled : public std::exception {
public:
    const char *what() const noexcept override { return "HighlightCancelled"; }
};

class HighlightTimedOut : public std::exception {
public:
    const char *what() const noexcept override { return "HighlightTimedOut"; }
};

inline constexpr std::int64_t kHighlightTimeoutMillis = 10'000;

// How many highlighting workers have been started since the process began; tests see whether a
// request took the cache.
int startedHighlightWorkers();

namespace detail {

struct HighlightWork;

class HighlightJobCore : public QObject, public std::enable_shared_from_this<HighlightJobCore> {
    Q_OBJECT
public:
    HighlightJobCore() = default;
    ~HighlightJobCore() override;

    void startWorker(QString key, QString text, QString language, Clock &clock);
    void follow(QFuture<HighlightResult> future);
    void cancel();
    bool isComplete() const { return m_complete; }
    HighlightResult result() const { return m_result; }
    std::exception_ptr failure() const { return m_failure; }

signals:
    void completed();

private:
    void workerEnded(const std::optional<HighlightResult> &result);
    void kill();
    void succeed(HighlightResult result);
    void fail(std::exception_ptr failure);

    std::shared_ptr<HighlightWork> m_work;
    std::shared_ptr<ScheduledCall> m_timer;
    QString m_key;
    QString m_text; // kept for the cache until the result arrives
    bool m_complete = false;
    HighlightResult m_result;
    std::exception_ptr m_failure;
};

} // namespace detail

class HighlightJob {
public:
    explicit HighlightJob(std::shared_ptr<detail::HighlightJobCore> core) : m_core(std::move(core))
    {}

    // A job that completes as `future` does, with no worker and no time-out.
    static HighlightJob fromFuture(QFuture<HighlightResult> future);

    // The lines, or HighlightCancelled, HighlightTimedOut, StateError("Highlighting failed").
    QCoro::Task<HighlightResult> future() const { return awaitResult(m_core); }
    // Stops an unfinished job and fails it with HighlightCancelled; no effect once finished.
    void cancel() { m_core->cancel(); }
    bool isComplete() const { return m_core->isComplete(); }

private:
    static QCoro::Task<HighlightResult> awaitResult(std::shared_ptr<detail::HighlightJobCore> core);

    std::shared_ptr<detail::HighlightJobCore> m_core;
};

HighlightJob startHighlightJob(const QString &text, const QString &language,
                               Clock &clock = Clock::system());

} // namespace orvo
