#pragma once

#include <chrono>

namespace orvo {

// The time slice the UI thread asks the scheduler for while live video decodes beside it.
inline constexpr std::chrono::microseconds kUiThreadSchedulerSlice{500};

// Asks the kernel's fair scheduler to run the calling thread in slices of `slice`, keeping its
// policy and nice value. A thread with a shorter slice than the one on its CPU takes the CPU as
// soon as it wakes, instead of waiting for that thread's slice to end; over many short turns its
// share of the CPU stays the same. A real-time or deadline thread is left as it is; kernels without
// per-thread slices accept the request and ignore it; a refusal is logged once. Returns whether the
// request was made and accepted.
bool preferShortSchedulerSlice(std::chrono::microseconds slice = kUiThreadSchedulerSlice);

} // namespace orvo
