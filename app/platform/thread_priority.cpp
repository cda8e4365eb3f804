#include "thread_priority.h"

#include "core/ignored_failure.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvo {

void lowerThisThreadsPriority(int steps)
{
    // On Linux a nice value belongs to a thread: PRIO_PROCESS with a thread id changes that one.
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (current == -1 && errno != 0) {
        ignoreFailedSystemCall("reading a background thread's priority");
        return;
    }
    const int lowered = std::min(19, current + std::max(0, steps));
    if (lowered != current && ::setpriority(PRIO_PROCESS, thread, lowered) != 0)
        ignoreFailedSystemCall("lowering a background thread's priority");
}

} // namespace orvo
