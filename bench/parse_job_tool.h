#pragma once

// What the reading tools (read_workbook, read_document, read_presentation) share: waiting for a viewer parse job as
// the viewer does, the job's outcome, and the process's peak memory.

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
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

// The main of a reading tool that takes FILE [--text]: the job started on the file's bytes and
// timed to its model, the model printed (with its text under --text) or the rejection said, then
// the time to the model and the peak memory. Exits 1 when the file is refused.
template <typename Rejection, typename Model, typename Start, typename Print>
int runParseTool(QCoreApplication &app, const char *usage, Start start, Print print)
{
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: %s\n", usage);
        return 2;
    }
    const QString path = arguments[1];
    const bool text = arguments.contains(QStringLiteral("--text"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    const double processorBefore = processorSeconds();
    const auto started = std::chrono::steady_clock::now();
    const auto job = start(bytes);
    const ParseToolOutcome<Model> outcome = waitForParseJob<Rejection, Model>(job, started);
    int status = 0;
    if (outcome.model) {
        print(*outcome.model, text);
    } else {
        std::printf("rejected: %s\n", qPrintable(outcome.error));
        status = 1;
    }
    std::printf("model ready: %.3f s (processor %.3f s)\npeak memory: %.1f MB\n", outcome.seconds,
                processorSeconds() - processorBefore, peakKilobytes() / 1024.0);
    return status;
}

} // namespace orvo::bench
