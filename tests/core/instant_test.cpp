#include "core/instant.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(Instant, WritesMillisecondsAndMicrosecondsOnlyWhenNeeded)
{
    struct Case {
        std::int64_t micros;
        QString expected;
    };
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

    const auto offset = Instant::parseIso8601(u"2023-11-15T00:13:20+02:00");
    ASSERT_TRUE(offset);
    EXPECT_TRUE(offset->isUtc());
    EXPECT_EQ(offset->micros(), 1'700'000'000'000'000LL);

    const auto local = Instant::parseIso8601(u"2023-11-14T22:13:20.5");
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->isUtc());
    EXPECT_EQ(local->toIso8601(), QStringLiteral("2023-11-14T22:13:20.500"));

    for (const char16_t *bad : {u"", u"yesterday", u"2023-13-01T00:00:00Z", u"2023-02-30T00:00:00Z",
                                u"2023-11-14T25:00:00Z", u"2023-11-14T22:13:20Z\n"})
        EXPECT_FALSE(Instant::parseIso8601(bad)) << QString::fromUtf16(bad).toStdString();
}

TEST(Instant, RoundTripsThroughIsoText)
{
    for (std::int64_t micros : {0LL, 1'234'567LL, 1'700'000'000'123'456LL, -86'400'000'001LL}) {
        for (bool utc : {true, false}) {
            const Instant value = Instant::fromMicros(micros, utc);
            const auto back = Instant::parseIso8601(value.toIso8601());
            ASSERT_TRUE(back);
            EXPECT_EQ(*back, value) << value.toIso8601().toStdString();
        }
    }
}

// Years of six digits lie far outside what the records keep; reading them must refuse, not wrap.
TEST(InstantRange, RefusesYearsBeyondTheInstantRange)
{
    for (const char16_t *text : {u"+999999-12-31T23:59:59Z", u"-999999-01-01T00:00:00Z",
                                 u"+300000-01-01T00:00:00", u"+275761-01-01T00:00:00Z"})
        EXPECT_FALSE(Instant::parseIso8601(text)) << QString::fromUtf16(text).toStdString();
    EXPECT_TRUE(Instant::parseIso8601(u"+275760-09-13T00:00:00Z"));
    EXPECT_TRUE(Instant::parseIso8601(u"-271821-04-20T00:00:00Z"));
}

} // namespace
} // namespace orvo
