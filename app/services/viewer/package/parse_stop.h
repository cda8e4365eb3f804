#pragma once

#include <atomic>
#include <exception>

// Cooperative stopping of a parse that runs on a worker thread. The parse job installs its stop
// flag on the worker thread; the package reader checks it at every inflate slice and the XML
// event reader at every event, so a stopped parse stops using the processor at once instead of
// running to its end. On a thread without a flag the checks do nothing.
namespace orvo {

// Thrown out of a parse whose job was stopped; nobody waits for its result any more.
class ViewerParseStopped : public std::exception {
public:
    const char *what() const noexcept override { return "viewer parse stopped"; }
};

// Makes `flag` the stop flag of the current thread while it lives.
class ScopedViewerParseStopFlag {
public:
    explicit ScopedViewerParseStopFlag(const std::atomic<bool> *flag);
    ~ScopedViewerParseStopFlag();
    ScopedViewerParseStopFlag(const ScopedViewerParseStopFlag &) = delete;
    ScopedViewerParseStopFlag &operator=(const ScopedViewerParseStopFlag &) = delete;

private:
    const std::atomic<bool> *m_previous;
};

// Throws ViewerParseStopped when the current thread's parse was asked to stop.
void throwIfViewerParseStopped();

} // namespace orvo
