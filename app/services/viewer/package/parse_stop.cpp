/*
 * Keeps one stop flag pointer per thread; each scope saves the previous one and restores it, so
 * nested scopes must end in reverse order on the thread that made them.
 */
#include "services/viewer/package/parse_stop.h"

namespace orvo {

namespace {
thread_local const std::atomic<bool> *currentStopFlag = nullptr;
}

ScopedViewerParseStopFlag::ScopedViewerParseStopFlag(const std::atomic<bool> *flag)
    : m_previous(currentStopFlag)
{
    currentStopFlag = flag;
}

ScopedViewerParseStopFlag::~ScopedViewerParseStopFlag()
{
    currentStopFlag = m_previous;
}

void throwIfViewerParseStopped()
{
    const std::atomic<bool> *flag = currentStopFlag;
    if (flag && flag->load(std::memory_order_relaxed))
        throw ViewerParseStopped();
}

} // namespace orvo
