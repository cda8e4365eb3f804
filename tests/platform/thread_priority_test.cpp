#include "platform/thread_priority.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace orvo {
namespace {

int niceOf(pid_t thread)
{
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
}

pid_t thisThread()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Each case runs on a fresh thread that starts at `start`; only that thread changes.
TEST(ThreadPriority, LowersOnlyTheCallingThreadUpToTheLowest)
{
    struct Case {
        const char *name;
        int start;
        int steps;
        int expected;
    };
    const Case cases[] = {
        {"by the default ten", 0, 10, 10},
        {"by a few", 3, 2, 5},
        {"capped at 19", 15, 10, 19},
        {"already the lowest", 19, 10, 19},
        {"no steps", 4, 0, 4},
        {"negative steps raise nothing", 4, -5, 4},
    };
    const int callerBefore = niceOf(thisThread());
    for (const Case &c : cases) {
        int after = -100;
        bool startSet = false;
        std::thread worker([&] {
            const pid_t self = thisThread();
            startSet = ::setpriority(PRIO_PROCESS, static_cast<id_t>(self), c.start) == 0;
            if (!startSet)
                return;
            lowerThisThreadsPriority(c.steps);
            after = niceOf(self);
        });
        worker.join();
        // A start below the process's own nice value needs a privilege the test may lack.
        if (!startSet && c.start < callerBefore)
            continue;
        ASSERT_TRUE(startSet) << c.name;
        EXPECT_EQ(after, c.expected) << c.name;
    }
    EXPECT_EQ(niceOf(thisThread()), callerBefore);
}

} // namespace
} // namespace orvo
