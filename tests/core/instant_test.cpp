/*
 * Checks an instant's ISO 8601 text, its wall-clock date and time, and the limits of its range. An
 * instant carries microseconds and a flag for UTC or local; the flag decides whether "Z" is
 * written and which zone the date and time are read in. Tests that expect particular local
 * readings pin the zone first, so they do not depend on the machine.
 */
#include "core/instant.h"

#include "support/local_zone.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(Instant, WritesMillisecondsAndMicrosecondsOnlyWhenNeeded)
{
    struct Case {
        std::int64_t micros;
        QString expected;
    };
    // A whole number of milliseconds is written with three fraction digits, anything finer with
    // six: 123,000 microseconds give .123 and 123,456 give .123456.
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

    // The offset is subtracted: 00:13:20 minus two hours is 22:13:20 UTC on the previous day,
    // which is 1,700,000,000 seconds.
    const auto offset = Instant::parseIso8601(u"2023-11-15T00:13:20+02:00");
    ASSERT_TRUE(offset);
    EXPECT_TRUE(offset->isUtc());
    EXPECT_EQ(offset->micros(), 1'700'000'000'000'000LL);

    // Text without a zone gives a local instant. Only its text is compared, because its
    // microseconds would depend on the machine's zone.
    const auto local = Instant::parseIso8601(u"2023-11-14T22:13:20.5");
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->isUtc());
    EXPECT_EQ(local->toIso8601(), QStringLiteral("2023-11-14T22:13:20.500"));

    // The date must exist (no 30 February) and the whole text must match, so one newline after the
    // "Z" is enough to refuse it.
    for (const char16_t *bad : {u"", u"yesterday", u"2023-13-01T00:00:00Z", u"2023-02-30T00:00:00Z",
                                u"2023-11-14T25:00:00Z", u"2023-11-14T22:13:20Z\n"})
        EXPECT_FALSE(Instant::parseIso8601(bad)) << QString::fromUtf16(bad).toStdString();
}

TEST(Instant, RoundTripsThroughIsoText)
{
    // Covers the epoch, values with microseconds and one before 1970; each is tried as UTC and as
    // local time.
    for (std::int64_t micros : {0LL, 1'234'567LL, 1'700'000'000'123'456LL, -86'400'000'001LL}) {
        for (bool utc : {true, false}) {
            const Instant value = Instant::fromMicros(micros, utc);
            const auto back = Instant::parseIso8601(value.toIso8601());
            ASSERT_TRUE(back);
            EXPECT_EQ(*back, value) << value.toIso8601().toStdString();
        }
    }
}

// The date and time an instant reads in its own kind, in a zone with daylight saving: across a
// change of offset, around midnight, before the epoch, and after the zone itself changed.
TEST(InstantWallClock, ReadsTheDateAndTimeOfItsOwnKind)
{
    struct Case {
        const char *zone;
        std::int64_t millis;
        bool utc;
        QDate date;
        QTime time;
    };
    // 1,700,000,000 s is 22:13:20 UTC, so Berlin at +1 reads 23:13:20 and New York at -5 reads
    // 17:13:20. One hour later it is already the 15th in Berlin but still the 14th in New York,
    // and Kolkata at +5:30 reads 04:43:20.
    const Case cases[] = {
        {"Europe/Berlin", 1'700'000'000'123, true, QDate(2023, 11, 14), QTime(22, 13, 20, 123)},
        {"Europe/Berlin", 1'700'000'000'123, false, QDate(2023, 11, 14), QTime(23, 13, 20, 123)},
        {"Europe/Berlin", 1'700'003'600'000, false, QDate(2023, 11, 15), QTime(0, 13, 20)},
        // The last millisecond at +1 and the first at +2 on the spring change.
        {"Europe/Berlin", 1'679'792'399'999, false, QDate(2023, 3, 26), QTime(1, 59, 59, 999)},
        {"Europe/Berlin", 1'679'792'400'000, false, QDate(2023, 3, 26), QTime(3, 0)},
        {"Europe/Berlin", -1, true, QDate(1969, 12, 31), QTime(23, 59, 59, 999)},
        {"Europe/Berlin", -1, false, QDate(1970, 1, 1), QTime(0, 59, 59, 999)},
        // The same moments once the device is in another zone.
        {"America/New_York", 1'700'000'000'123, false, QDate(2023, 11, 14), QTime(17, 13, 20, 123)},
        {"America/New_York", 1'700'003'600'000, false, QDate(2023, 11, 14), QTime(18, 13, 20)},
        {"Asia/Kolkata", 1'700'003'600'000, false, QDate(2023, 11, 15), QTime(4, 43, 20)},
    };
    for (const Case &c : cases) {
        // Must live until date() and time() have been called, since a local instant is read in the
        // zone set at that moment.
        const test::PinnedLocalZone zone(c.zone);
        const Instant instant = Instant::fromMillis(c.millis, c.utc);
        EXPECT_EQ(instant.date(), c.date) << c.zone << " " << c.millis;
        EXPECT_EQ(instant.time(), c.time) << c.zone << " " << c.millis;
    }
}

// Years of six digits lie far outside what the records keep; reading them must refuse, not wrap.
TEST(InstantRange, RefusesYearsBeyondTheInstantRange)
{
    for (const char16_t *text : {u"+999999-12-31T23:59:59Z", u"-999999-01-01T00:00:00Z",
                                 u"+300000-01-01T00:00:00", u"+275761-01-01T00:00:00Z"})
        EXPECT_FALSE(Instant::parseIso8601(text)) << QString::fromUtf16(text).toStdString();
    // Both ends of the range are included: they lie exactly 100 million days after and before the
    // epoch.
    EXPECT_TRUE(Instant::parseIso8601(u"+275760-09-13T00:00:00Z"));
    EXPECT_TRUE(Instant::parseIso8601(u"-271821-04-20T00:00:00Z"));
}

} // namespace
} // namespace orvo
