/*
 * Lines up operations per key: enqueue installs a new tail and hands back the previous one to wait
 * for, and finish completes a tail, which wakes its waiters.
 */
#include "services/store/file_operation_queue.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>

namespace orvo {

void QueueTail::complete()
{
    if (m_done)
        return;
    m_done = true;
    QCoreApplication *application = QCoreApplication::instance();
    // The waiters resume from the event loop, not inside this call; without an application object
    // they are not resumed.
    for (std::coroutine_handle<> waiting : std::exchange(m_waiting, {})) {
        if (application)
            QMetaObject::invokeMethod(
                application, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }
}

FileOperationQueue &FileOperationQueue::perFile()
{
    static FileOperationQueue queue;
    return queue;
}

QString FileOperationQueue::normalisedPath(const QString &path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

std::shared_ptr<QueueTail> FileOperationQueue::enqueue(const QString &key,
                                                       std::shared_ptr<QueueTail> &previous)
{
    previous = m_tails.value(key);
    auto mine = std::make_shared<QueueTail>();
    m_tails.insert(key, mine);
    return mine;
}

void FileOperationQueue::finish(const QString &key, const std::shared_ptr<QueueTail> &mine)
{
    mine->complete();
    const auto found = m_tails.constFind(key);
    // With A and B queued, A finds B's tail here and must leave it for later arrivals.
    if (found != m_tails.constEnd() && found.value() == mine)
        m_tails.erase(found);
}

} // namespace orvo
