#include "scheduler_slice.h"

#include "core/ignored_failure.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace orvo {

namespace {

// The kernel's struct sched_attr (sched_setattr(2)); glibc 2.36 declares no wrapper for it.
struct SchedulerAttributes {
    std::uint32_t size = sizeof(SchedulerAttributes);
    std::uint32_t policy = 0;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtimeNs = 0; // for the fair policies: the slice
    std::uint64_t deadlineNs = 0;
    std::uint64_t periodNs = 0;
};
constexpr std::uint32_t kPolicyOther = 0;
constexpr std::uint32_t kPolicyBatch = 3;
constexpr std::uint64_t kResetOnFork = 0x01;

bool slicingRefused(const char *reason)
{
    ignoreFailedSystemCall(reason);
    return false;
}

} // namespace

bool preferShortSchedulerSlice(std::chrono::microseconds slice)
{
    // Read first, so that the thread's policy and its nice value (a user's `nice orvo`) stay.
    SchedulerAttributes attributes;
    if (syscall(SYS_sched_getattr, 0, &attributes, sizeof(attributes), 0) != 0)
        return slicingRefused("reading the UI thread's scheduling");
    // A real-time or deadline thread's runtime means something else: such a thread keeps it.
    if (attributes.policy != kPolicyOther && attributes.policy != kPolicyBatch)
        return false;
    attributes.size = sizeof(attributes);
    attributes.flags &= kResetOnFork;
    attributes.runtimeNs = std::uint64_t(std::chrono::nanoseconds(slice).count());
    if (syscall(SYS_sched_setattr, 0, &attributes, 0) != 0)
        return slicingRefused("shortening the UI thread's scheduler slice");
    return true;
}

} // namespace orvo
