/*
 * Checks that a manually advanced clock runs scheduled calls in order of time, not of scheduling,
 * and drops cancelled ones.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvo {
namespace {

TEST(ManualClock, FiresDueCallsInTimeOrderAndHonoursCancel)
{
    ManualClock clock;
    std::vector<int> fired;
    clock.schedule(300, [&] { fired.push_back(3); });
    clock.schedule(100, [&] { fired.push_back(1); });
    auto cancelled = clock.schedule(200, [&] { fired.push_back(2); });
    cancelled->cancel();
    clock.advance(250);
    EXPECT_EQ(fired, std::vector<int>({1}));
    // 250 + 50 reaches exactly 300, so a call is due at its time, not only after it.
    clock.advance(50);
    EXPECT_EQ(fired, std::vector<int>({1, 3}));
    EXPECT_EQ(clock.pendingCount(), 0);
}

} // namespace
} // namespace orvo
