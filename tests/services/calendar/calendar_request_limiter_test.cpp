/*
 * Checks that a limiter caps how many slots are held at once, queues the callers beyond that cap
 * and passes a freed slot to the next in line. A coroutine helper acquires a slot, appends its
 * name to a shared order list and parks the slot in a shared vector. The tests read the order of
 * grants from the list and give slots back by releasing or destroying the vector's entries. They
 * flush pending replies before they look for a grant to a queued caller.
 */
#include "services/calendar/calendar_request_limiter.h"

#include "support/fake_calendar_gateway.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvo {
namespace {

// The shared pointers are taken by value, so a coroutine still waiting keeps limiter and vector
// alive. The order list is a plain pointer and must outlive it.
QCoro::Task<> limiterTestTake(std::shared_ptr<CalendarRequestLimiter> limiter, int priority,
                              QString name, QStringList *order,
                              std::shared_ptr<std::vector<CalendarRequestSlot>> held)
{
    auto acquiring = limiter->acquire(priority);
    CalendarRequestSlot slot = co_await std::move(acquiring);
    order->append(name);
    held->push_back(std::move(slot));
}

TEST(CalendarRequestLimiterTest, WaitersAreServedByPriorityThenArrival)
{
    auto limiter = std::make_shared<CalendarRequestLimiter>();
    auto held = std::make_shared<std::vector<CalendarRequestSlot>>();
    QStringList order;
    // Six grants use up the default limit, so the four calls below have to queue.
    for (int i = 0; i < 6; ++i)
        limiterTestTake(limiter, 0, QStringLiteral("first-%1").arg(i), &order, held);
    ASSERT_EQ(order.size(), 6);
    // Arrival is the reverse of rank here: serving by arrival alone would put warm-up first.
    limiterTestTake(limiter, CalendarRequestLimiter::kWarmUp, "warm-up", &order, held);
    limiterTestTake(limiter, CalendarRequestLimiter::kSearch, "search", &order, held);
    limiterTestTake(limiter, 0, "load-a", &order, held);
    limiterTestTake(limiter, 0, "load-b", &order, held);
    EXPECT_EQ(limiter->waiting(), 4);
    EXPECT_EQ(limiter->inFlight(), 6);

    const QStringList expected = {"load-a", "load-b", "search", "warm-up"};
    for (const QString &name : expected) {
        held->front().release();
        held->erase(held->begin());
        test::flushCalendarReplies();
        EXPECT_EQ(order.back(), name);
        // Still 6, because the freed slot went straight to the next waiter.
        EXPECT_EQ(limiter->inFlight(), 6);
    }
    held->clear();
    EXPECT_EQ(limiter->inFlight(), 0);
    EXPECT_EQ(limiter->waiting(), 0);
}

TEST(CalendarRequestLimiterTest, ASlotGoesBackOnceWhateverHappensToItsHolder)
{
    auto limiter = std::make_shared<CalendarRequestLimiter>(2);
    auto held = std::make_shared<std::vector<CalendarRequestSlot>>();
    QStringList order;
    limiterTestTake(limiter, 0, "a", &order, held);
    {
        // The moved-from entry owns nothing, so clearing the vector leaves the count at 1.
        CalendarRequestSlot moved = std::move(held->front());
        held->clear();
        EXPECT_EQ(limiter->inFlight(), 1);
        moved.release();
        EXPECT_EQ(limiter->inFlight(), 0);
        // Released already: going out of scope gives nothing back twice.
    }
    EXPECT_EQ(limiter->inFlight(), 0);
    limiterTestTake(limiter, 0, "b", &order, held);
    limiterTestTake(limiter, 0, "c", &order, held);
    limiterTestTake(limiter, 1, "d", &order, held);
    EXPECT_EQ(order, (QStringList{"a", "b", "c"}));
    EXPECT_EQ(limiter->waiting(), 1);
    // Destroying the slots of b and c is enough to give them back; no explicit release is needed.
    held->clear();
    test::flushCalendarReplies();
    EXPECT_EQ(order.back(), "d");
    held->clear();
    EXPECT_EQ(limiter->inFlight(), 0);
}

} // namespace
} // namespace orvo
