#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>

#include <memory>
#include <optional>
#include <utility>

namespace orvo {

// The one thread that drops what releaseOffThread() is given: it never expires, so a drop costs
// the UI thread no thread start, and it runs at low priority, since freeing is never urgent.
inline QThreadPool &releasePool()
{
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(1);
        created->setExpiryTimeout(-1);
        created->setThreadPriority(QThread::LowPriority);
        return created;
    }();
    return *pool;
}

// Drops a large value (an old account text, a replaced account state) on a worker instead of on
// the UI thread, where freeing tens of megabytes or 100,000 message records is a stall.
//
// The drop waits until the UI thread has finished the event it is handling: QCoro resumes the
// awaiter of a finished coroutine from inside that coroutine, whose frame (with the copies of the
// value its steps took) is destroyed only when the resumed code next suspends. Dropped at once, the
// worker could let go of its reference first and leave the last one, and the freeing, to the UI
// thread after all.
//     releaseOffThread(std::exchange(state->knownGoodText, text));
template <typename Value> void releaseOffThread(Value value)
{
    auto held = std::make_shared<std::optional<Value>>(std::move(value));
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return; // dropped here: without an event loop there is no UI thread to keep free
    QMetaObject::invokeMethod(
        application, [held] { releasePool().start([held] { held->reset(); }); },
        Qt::QueuedConnection);
}

} // namespace orvo
