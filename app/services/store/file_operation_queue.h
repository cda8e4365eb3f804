#pragma once

#include <QCoro/QCoroTask>

#include <QHash>
#include <QString>

#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

namespace orvo {

// The end of one queued operation: completes once, and resumes whoever waits for it from the
// event loop (never from inside the completing operation).
class QueueTail {
public:
    bool isDone() const { return m_done; }
    void complete();

    struct Awaiter {
        std::shared_ptr<QueueTail> tail;
        bool await_ready() const noexcept { return tail->m_done; }
        void await_suspend(std::coroutine_handle<> waiting) { tail->m_waiting.push_back(waiting); }
        void await_resume() const noexcept {}
    };

private:
    bool m_done = false;
    std::vector<std::coroutine_handle<>> m_waiting;
};

// Runs asynchronous file work strictly one after another per key, in the order of the calls,
// across every object that uses the same queue. A failed operation never blocks the next one: its
// failure goes only to its own caller.
//
// FileOperationQueue::perFile() is the one process-wide queue keyed by normalised absolute file
// path; every store of the process that replaces a file queues its file work there, so an old and
// a new store object of the same file never interleave. Other keys (a directory) work as well.
//
// Usage (the operation is a named coroutine, never a capturing coroutine lambda):
//     co_await FileOperationQueue::perFile().run<int>(path, [state] { return writeSomething(state); });
class FileOperationQueue {
public:
    FileOperationQueue() = default;
    FileOperationQueue(const FileOperationQueue &) = delete;
    FileOperationQueue &operator=(const FileOperationQueue &) = delete;

    static FileOperationQueue &perFile();

    // The absolute form of `path` with "." and ".." removed lexically (links are not followed).
    static QString normalisedPath(const QString &path);

    template <typename T>
    QCoro::Task<T> run(QString key, std::function<QCoro::Task<T>()> operation);

    // True while an operation is queued or running under `key`.
    bool isBusy(const QString &key) const { return m_tails.contains(key); }

private:
    std::shared_ptr<QueueTail> enqueue(const QString &key, std::shared_ptr<QueueTail> &previous);
    void finish(const QString &key, const std::shared_ptr<QueueTail> &mine);

    QHash<QString, std::shared_ptr<QueueTail>> m_tails;
};

template <typename T>
QCoro::Task<T> FileOperationQueue::run(QString key, std::function<QCoro::Task<T>()> operation)
{
    std::shared_ptr<QueueTail> previous;
    const std::shared_ptr<QueueTail> mine = enqueue(key, previous);
    if (previous) {
        // A named awaiter: GCC 12 destroys a braced temporary inside co_await twice.
        QueueTail::Awaiter waiting{previous};
        co_await waiting;
    }
    struct Finish {
        FileOperationQueue *queue;
        QString key;
        std::shared_ptr<QueueTail> tail;
        ~Finish() { queue->finish(key, tail); }
    } finishing{this, key, mine};
    co_return co_await operation();
}

} // namespace orvo
