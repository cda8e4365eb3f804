#pragma once

// What the reading tools (read_workbook, read_document) share: waiting for a viewer parse job as
// the viewer does, the job's outcome, and the process's peak memory.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <sys/resource.h>

#include <chrono>
#include <exception>

namespace orvo::bench {

inline long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Processor time of the whole process (user and system), in seconds: steadier than the wall
// clock on a busy machine.
inline double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <typename Model> struct ParseToolOutcome {
    Model model;   // null when the job failed
    QString error; // the rejection's sentence or the failure
    double seconds = 0;
    bool done = false;
};

template <typename Rejection, typename Model, typename Job>
QCoro::Task<> collectParseToolOutcome(const Job *job, ParseToolOutcome<Model> *outcome)
{
    try {
        QCoro::Task<Model> result = job->future();
        outcome->model = co_await result;
    } catch (const Rejection &rejected) {
        outcome->error = rejected.message();
    } catch (const std::exception &failure) {
        outcome->error = QString::fromUtf8(failure.what());
    }
    outcome->done = true;
}

// Waits for a job that started at `started`, looking every few milliseconds and sleeping between
// looks, so that the worker has the processor to itself.
template <typename Rejection, typename Model, typename Job>
ParseToolOutcome<Model> waitForParseJob(const Job &job,
                                        std::chrono::steady_clock::time_point started)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (job.isComplete())
            loop.quit();
    });
    poll.start(2);
    loop.exec();
    ParseToolOutcome<Model> outcome;
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    QCoro::Task<> collecting = collectParseToolOutcome<Rejection>(&job, &outcome);
    while (!outcome.done)
        QCoreApplication::processEvents();
    return outcome;
}

} // namespace orvo::bench
