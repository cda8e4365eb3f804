/*
 * Checks how instants are written to and read from ISO 8601 text, how JSON seconds become
 * milliseconds, how JSON numbers keep their kind, and how the manual clock fires. Expected values
 * are fixed numbers or the input itself after a round trip.
 */
#include "core/clock.h"
#include "core/instant.h"
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvo {
namespace {

TEST(Instant, WritesMillisecondsAndMicrosecondsOnlyWhenNeeded)
{
    struct Case {
        std::int64_t micros;
        QString expected;
    };
    // The fraction has three digits when the microseconds divide by 1000 and six otherwise. -1 is
    // one microsecond before the epoch, so the seconds must round down into 1969.
    const Case cases[] = {
        {0, QStringLiteral("1970-01-01T00:00:00.000Z")},
        {1'700'000'000'123'000LL, QStringLiteral("2023-11-14T22:13:20.123Z")},
        {1'700'000'000'123'456LL, QStringLiteral("2023-11-14T22:13:20.123456Z")},
        {-1, QStringLiteral("1969-12-31T23:59:59.999999Z")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Instant::fromMicros(c.micros, true).toIso8601(), c.expected);
}

TEST(Instant, ParsesZoneOffsetsAndLocalTimes)
{
    const auto utc = Instant::parseIso8601(u"2023-11-14T22:13:20.123456Z");
    ASSERT_TRUE(utc);
    EXPECT_TRUE(utc->isUtc());
    EXPECT_EQ(utc->micros(), 1'700'000'000'123'456LL);

    // 00:13:20 at +02:00 is 22:13:20 UTC on the day before. The offset is applied and not kept:
    // the result is a UTC instant.
    const auto offset = Instant::parseIso8601(u"2023-11-15T00:13:20+02:00");
    ASSERT_TRUE(offset);
    EXPECT_TRUE(offset->isUtc());
    EXPECT_EQ(offset->micros(), 1'700'000'000'000'000LL);

    // Without a zone the text is local time. It is written back without "Z", and the single
    // fraction digit is padded to three.
    const auto local = Instant::parseIso8601(u"2023-11-14T22:13:20.5");
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->isUtc());
    EXPECT_EQ(local->toIso8601(), QStringLiteral("2023-11-14T22:13:20.500"));

    // Dates and hours that do not exist are refused, not carried over into the next month or day,
    // and so is a trailing newline.
    for (const char16_t *bad : {u"", u"yesterday", u"2023-13-01T00:00:00Z", u"2023-02-30T00:00:00Z",
                                u"2023-11-14T25:00:00Z", u"2023-11-14T22:13:20Z\n"})
        EXPECT_FALSE(Instant::parseIso8601(bad)) << QString::fromUtf16(bad).toStdString();
}

TEST(Instant, RoundTripsThroughIsoText)
{
    // The negative value lies one day and one microsecond before the epoch, so it tests borrowing
    // across both the second and the day.
    for (std::int64_t micros : {0LL, 1'234'567LL, 1'700'000'000'123'456LL, -86'400'000'001LL}) {
        for (bool utc : {true, false}) {
            const Instant value = Instant::fromMicros(micros, utc);
            const auto back = Instant::parseIso8601(value.toIso8601());
            ASSERT_TRUE(back);
            EXPECT_EQ(*back, value) << value.toIso8601().toStdString();
        }
    }
}

TEST(Json, SecondsToMillisRoundsHalvesAwayFromZeroAndChecksRange)
{
    struct Case {
        Json seconds;
        std::optional<std::int64_t> millis;
    };
    // 1.0005 s is 1000.5 ms and rounds to 1001, its negative to -1001. The limit is
    // 8,640,000,000,000 s, or 100 million days; one second more gives no value. NaN, a string and
    // null give none either, and the text "1" is not converted.
    const Case cases[] = {
        {Json(1), 1000},
        {Json(1.0005), 1001},
        {Json(-1.0005), -1001},
        {Json(0.0004), 0},
        {Json(8'640'000'000'000LL), 8'640'000'000'000'000LL},
        {Json(8'640'000'000'001LL), std::nullopt},
        {Json(std::numeric_limits<std::uint64_t>::max()), std::nullopt},
        {Json(1e300), std::nullopt},
        {Json(std::nan("")), std::nullopt},
        {Json("1"), std::nullopt},
        {Json(nullptr), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(time::secondsToMillis(c.seconds), c.millis) << c.seconds.dump();
}

TEST(Json, TellsIntegersFromRealsAndKeepsKeyOrder)
{
    const auto parsed = json::parse(R"({"b":1,"a":1.0,"c":1e2})");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(json::isInteger((*parsed)["b"]));
    // A decimal point or an exponent makes a number real even if its value is whole, so 1e2 is
    // written back as 100.0.
    EXPECT_FALSE(json::isInteger((*parsed)["a"]));
    EXPECT_FALSE(json::isInteger((*parsed)["c"]));
    EXPECT_EQ(json::dumpCompact(*parsed), QByteArray(R"({"b":1,"a":1.0,"c":100.0})"));
    EXPECT_FALSE(json::parse("{"));
    // Valid JSON, but an array at the top, which parseObject refuses.
    EXPECT_FALSE(json::parseObject("[1]"));
}

TEST(ManualClock, FiresDueCallsInTimeOrderAndHonoursCancel)
{
    ManualClock clock;
    std::vector<int> fired;
    clock.schedule(300, [&] { fired.push_back(3); });
    clock.schedule(100, [&] { fired.push_back(1); });
    auto cancelled = clock.schedule(200, [&] { fired.push_back(2); });
    // Cancelled before its time comes, so the call at 200 neither fires at 250 nor counts as
    // pending at the end.
    cancelled->cancel();
    clock.advance(250);
    EXPECT_EQ(fired, std::vector<int>({1}));
    clock.advance(50);
    EXPECT_EQ(fired, std::vector<int>({1, 3}));
    EXPECT_EQ(clock.pendingCount(), 0);
}

} // namespace
} // namespace orvo
