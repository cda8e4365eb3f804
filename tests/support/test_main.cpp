#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

namespace {

// Lets work that the last test left in flight run to its end: a file step on a worker pool and
// the resumption it queues on the application object. The client's event loop keeps running after
// a home, a gate or a store goes, and such work then finishes on its own (its owner gone, its
// result dropped); a test program that returned at once would instead delete the queued
// resumptions with the application, and the suspended coroutines would be reported as leaks.
void finishWorkInFlight()
{
    QThreadPool *const pools[] = {&orvo::fileIoPool(), &orvo::storeWorkPool(),
                                  QThreadPool::globalInstance()};
    QElapsedTimer elapsed;
    elapsed.start();
    int quietRounds = 0;
    while (quietRounds < 3 && elapsed.elapsed() < 5000) {
        bool busy = false;
        for (QThreadPool *pool : pools)
            busy = !pool->waitForDone(100) || busy;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        quietRounds = busy ? 0 : quietRounds + 1;
    }
}

} // namespace

// Every test program runs with one QApplication (offscreen), as the client does.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    const int status = RUN_ALL_TESTS();
    finishWorkInFlight();
    return status;
}
