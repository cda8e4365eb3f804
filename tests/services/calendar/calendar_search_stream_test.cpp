/*
 * Pins the life of a stream with a single listener: the start callback runs on listening rather
 * than on construction, and lists arrive until the stream is closed or cancelled.
 */
#include "services/calendar/calendar_search_stream.h"

#include "core/errors.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(CalendarSearchStreamTest, StartsWhenListenedToAndClosesOnce)
{
    int starts = 0;
    CalendarSearchStream stream([&starts] { ++starts; });
    EXPECT_EQ(starts, 0);
    int lists = 0;
    int closes = 0;
    stream.listen([&lists](const QList<CalendarEventRef> &) { ++lists; }, [&closes] { ++closes; });
    EXPECT_EQ(starts, 1);
    stream.deliver({});
    stream.close();
    stream.close();
    stream.deliver({});
    EXPECT_EQ(lists, 1);
    EXPECT_EQ(closes, 1);
    // The refused second listener must not run the start callback again, so starts stays at 1.
    EXPECT_THROW(stream.listen([](const QList<CalendarEventRef> &) {}), StateError);
    EXPECT_EQ(starts, 1);
}

TEST(CalendarSearchStreamTest, ACancelledListenerHearsNothingMore)
{
    CalendarSearchStream stream([] {});
    int lists = 0;
    int closes = 0;
    stream.listen([&lists](const QList<CalendarEventRef> &) { ++lists; }, [&closes] { ++closes; });
    // Cancelling silences the close callback as well as the lists, so closes stays at 0.
    stream.cancel();
    stream.deliver({});
    stream.close();
    EXPECT_TRUE(stream.isCancelled());
    EXPECT_EQ(lists, 0);
    EXPECT_EQ(closes, 0);
}

} // namespace
} // namespace orvo
