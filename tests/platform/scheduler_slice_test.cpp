/*
 * Checks on live threads that preferShortSchedulerSlice() shortens the caller's slice and nothing
 * else. The kernel's own view decides: schedulingOf() reads the attributes back through the raw
 * system call, on a worker after the change and on the test's thread before and after.
 */
#include "platform/scheduler_slice.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

namespace orvo {
namespace {

// The first fields of the kernel's struct sched_attr, as sched_getattr(2) reports them.
struct ReadScheduling {
    // The size of the whole struct in bytes: six fields before and including priority take 24, the
    // three times another 24.
    std::uint32_t size = 48;
    std::uint32_t policy = 0;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtimeNs = 0;
    std::uint64_t deadlineNs = 0;
    std::uint64_t periodNs = 0;
};

ReadScheduling schedulingOf(pid_t thread)
{
    ReadScheduling read;
    // Thread 0 means the calling thread.
    EXPECT_EQ(syscall(SYS_sched_getattr, thread, &read, sizeof(read), 0), 0);
    return read;
}

struct SliceCase {
    const char *name;
    int policy;
    int nice;
};

TEST(SchedulerSlice, ShortensOnlyTheCallingThreadsSliceAndKeepsItsPolicyAndNiceValue)
{
    const ReadScheduling before = schedulingOf(0);
    if (before.runtimeNs == 0)
        GTEST_SKIP() << "this kernel reports no per-thread slice";
    const SliceCase cases[] = {
        {"a normal thread started with nice 5", SCHED_OTHER, 5},
        {"a batch thread at nice 3", SCHED_BATCH, 3},
    };
    for (const SliceCase &c : cases) {
        SCOPED_TRACE(c.name);
        bool taken = false;
        ReadScheduling after;
        std::thread worker([&] {
            const sched_param none{};
            // A failed ASSERT leaves only this lambda; taken then stays false, so the check after
            // join() fails too.
            ASSERT_EQ(sched_setscheduler(0, c.policy, &none), 0);
            // On Linux a thread id given here changes that thread alone.
            ASSERT_EQ(setpriority(PRIO_PROCESS, pid_t(gettid()), c.nice), 0);
            taken = preferShortSchedulerSlice(std::chrono::microseconds(700));
            after = schedulingOf(0);
        });
        worker.join();
        EXPECT_TRUE(taken);
        EXPECT_EQ(after.runtimeNs, 700'000u);
        EXPECT_EQ(after.policy, std::uint32_t(c.policy));
        EXPECT_EQ(after.nice, c.nice);
    }
    EXPECT_EQ(schedulingOf(0).runtimeNs, before.runtimeNs) << "the test's own thread is untouched";
}

} // namespace
} // namespace orvo
