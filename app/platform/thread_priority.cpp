#include "thread_priority.h"

#include "core/ignored_failure.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>

namespace orvo {

void lowerThisThreadsPriority(int steps)
{
    // On Linux a nice value belongs to a thread: PRIO_PROCESS with a thread id changes that one.
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (current == -1 && errno != 0) {
        ignoreFailure("reading a background thread's priority",
                      std::make_exception_ptr(std::system_error(errno, std::generic_category())));
        return;
    }
    const int lowered = std::min(19, current + std::max(0, steps));
    if (lowered != current && ::setpriority(PRIO_PROCESS, thread, lowered) != 0)
        ignoreFailure("lowering a background thread's priority",
                      std::make_exception_ptr(std::system_error(errno, std::generic_category())));
}

} // namespace orvo
