/*
 * Checks how a zone name is found from a localtime link or the TZ variable, how instants and wall
 * clock times convert into each other, and which zone is sent with an event. The noted device zone
 * is static state shared between calls, so the tests that set it forget it before and after.
 * Conversions are pinned to Berlin's clock changes in 2025, where a wall time can be missing or
 * occur twice. A name outside the database is passed over when looking for the device zone but
 * raises an error in a conversion.
 */
#include "services/calendar/calendar_time_zones.h"

#include "core/errors.h"
#include "services/control_plane/calendar/calendar_events.h"
#include "support/async.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The trailing Z makes Qt read the text as UTC, so the result does not depend on the zone of the
// machine running the tests.
Instant utcInstant(const char *iso)
{
    return Instant::fromQDateTime(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate));
}

QCoro::Task<std::optional<QString>> noLink()
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> berlinLink()
{
    co_return QStringLiteral("/usr/share/zoneinfo/Europe/Berlin");
}

TEST(CalendarTimeZones, LocaltimeTargetsNameTheirZone)
{
    // The zone is what follows zoneinfo/, less a leading posix/ or right/:
    // /usr/share/zoneinfo/right/Asia/Tokyo gives Asia/Tokyo. The name posixrules sits under
    // zoneinfo too but is no zone, and /etc/localtime has no zoneinfo part.
    const struct {
        std::optional<QString> target;
        std::optional<QString> zone;
    } cases[] = {
        {QStringLiteral("/var/db/timezone/zoneinfo/Europe/Berlin"),
         QStringLiteral("Europe/Berlin")},
        {QStringLiteral("/usr/share/zoneinfo/posix/America/New_York"),
         QStringLiteral("America/New_York")},
        {QStringLiteral("/usr/share/zoneinfo/right/Asia/Tokyo"), QStringLiteral("Asia/Tokyo")},
        {QStringLiteral("/usr/share/zoneinfo/posixrules"), std::nullopt},
        {QStringLiteral("/etc/localtime"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &row : cases) {
        EXPECT_EQ(zoneFromLocaltimeTarget(row.target), row.zone)
            << row.target.value_or("none").toStdString();
        EXPECT_EQ(CalendarTimeZones::deviceZoneFrom(row.target), row.zone);
    }
    // Valid in shape but not in the database.
    EXPECT_EQ(CalendarTimeZones::deviceZoneFrom(QStringLiteral("/usr/share/zoneinfo/Mars/Olympus")),
              std::nullopt);
}

TEST(CalendarTimeZones, KnowsExactNamesOnly)
{
    EXPECT_TRUE(CalendarTimeZones::isKnown(QStringLiteral("Europe/Berlin")));
    EXPECT_TRUE(CalendarTimeZones::isKnown(QStringLiteral("UTC")));
    EXPECT_TRUE(CalendarTimeZones::isKnown(QStringLiteral("US/Eastern")));
    EXPECT_FALSE(CalendarTimeZones::isKnown(QStringLiteral("Mars/Olympus")));
    // Case counts: the same letters in lower case are not a known name.
    EXPECT_FALSE(CalendarTimeZones::isKnown(QStringLiteral("europe/berlin")));
    EXPECT_FALSE(CalendarTimeZones::isKnown(QString()));
}

TEST(CalendarTimeZones, CitiesAndTheSelectableList)
{
    // The city is the last part of the name with underscores turned into spaces, so a middle part
    // such as Argentina is dropped.
    EXPECT_EQ(CalendarTimeZones::city(QStringLiteral("America/Port_of_Spain")),
              QStringLiteral("Port of Spain"));
    EXPECT_EQ(CalendarTimeZones::city(QStringLiteral("Etc/UTC")), QStringLiteral("UTC"));
    EXPECT_EQ(CalendarTimeZones::city(QStringLiteral("UTC")), QStringLiteral("UTC"));
    EXPECT_EQ(CalendarTimeZones::city(QStringLiteral("America/Argentina/Buenos_Aires")),
              QStringLiteral("Buenos Aires"));

    const QStringList all = CalendarTimeZones::all();
    ASSERT_GT(all.size(), 300);
    EXPECT_EQ(all.first(), QStringLiteral("Etc/UTC"));
    EXPECT_EQ(all.count(QStringLiteral("Etc/UTC")), 1);
    // UTC and US/Eastern are known names, as the test above shows, but they are not offered for
    // selection; Etc/UTC is the one entry for UTC.
    for (const char *absent : {"UTC", "Etc/GMT+5", "US/Eastern"})
        EXPECT_FALSE(all.contains(QString::fromLatin1(absent))) << absent;
    EXPECT_TRUE(all.contains(QStringLiteral("Europe/Berlin")));
    // Sorted by city, then by name.
    for (qsizetype i = 2; i < all.size(); ++i) {
        // Etc/UTC is pinned at index 0 outside the sorting, so the first pair compared is 1 and 2.
        const QString a = CalendarTimeZones::city(all[i - 1]);
        const QString b = CalendarTimeZones::city(all[i]);
        ASSERT_TRUE(a < b || (a == b && all[i - 1] < all[i])) << all[i].toStdString();
    }
    // Equal data pointers show that both calls share one list instead of building it anew.
    EXPECT_EQ(all.constData(), CalendarTimeZones::all().constData());
}

TEST(CalendarTimeZones, ConvertsAcrossTheBerlinChanges)
{
    const QString berlin = QStringLiteral("Europe/Berlin");
    // Berlin moves from UTC+1 to UTC+2 at 01:00 UTC on this day. One second before, the wall shows
    // 1:59; at the change it shows 3:00, so no instant maps to an hour of 2.
    EXPECT_EQ(CalendarTimeZones::instantToWall(utcInstant("2025-03-30T00:59:59Z"), berlin),
              (WallClockTime{2025, 3, 30, 1, 59}));
    EXPECT_EQ(CalendarTimeZones::instantToWall(utcInstant("2025-03-30T01:00:00Z"), berlin),
              (WallClockTime{2025, 3, 30, 3, 0}));
    // Offsets count milliseconds: 3,600,000 is one hour in winter, 7,200,000 is two in summer.
    EXPECT_EQ(CalendarTimeZones::offsetAt(berlin, utcInstant("2025-01-10T12:00:00Z")).count(),
              3'600'000);
    EXPECT_EQ(CalendarTimeZones::offsetAt(berlin, utcInstant("2025-07-10T12:00:00Z")).count(),
              7'200'000);

    // On 30 March 2:30 does not exist; with the earlier offset of one hour it becomes 01:30 UTC,
    // which Berlin clocks show as 3:30. On 26 October 2:30 happens at 00:30 and again at 01:30
    // UTC, and the first is taken. Month 13 rolls over to midnight on 1 January 2026, which is
    // 23:00 UTC the day before.
    const struct {
        WallClockTime wall;
        const char *utc;
    } walls[] = {
        {{2025, 7, 1, 9, 0}, "2025-07-01T07:00:00Z"},
        {{2025, 3, 30, 2, 30}, "2025-03-30T01:30:00Z"},  // skipped: offset before the gap
        {{2025, 10, 26, 2, 30}, "2025-10-26T00:30:00Z"}, // repeated: first occurrence
        {{2025, 13, 1, 0, 0}, "2025-12-31T23:00:00Z"},   // month 13 is next January
    };
    for (const auto &row : walls)
        EXPECT_EQ(CalendarTimeZones::wallToInstant(row.wall, berlin), utcInstant(row.utc))
            << row.utc;
}

TEST(CalendarTimeZones, UnknownZonesFailWithOneError)
{
    const QString mars = QStringLiteral("Mars/Olympus");
    EXPECT_THROW(CalendarTimeZones::offsetAt(mars, Instant()), UnknownTimeZoneError);
    EXPECT_THROW(CalendarTimeZones::instantToWall(Instant(), mars), UnknownTimeZoneError);
    EXPECT_THROW(CalendarTimeZones::wallToInstant({}, mars), UnknownTimeZoneError);
}

TEST(CalendarTimeZones, TheNotedDeviceZoneWinsOverTheLink)
{
    CalendarTimeZones::forgetDeviceForTesting();
    CalendarTimeZones::noteDevice(QStringLiteral("Asia/Tokyo"));
    // Neither an unknown name nor a missing value replaces the zone noted before.
    CalendarTimeZones::noteDevice(QStringLiteral("Mars/Olympus"));
    CalendarTimeZones::noteDevice(std::nullopt);
    EXPECT_EQ(CalendarTimeZones::device(), QStringLiteral("Asia/Tokyo"));
    CalendarTimeZones::forgetDeviceForTesting();
}

TEST(CalendarTimeZones, ZoneToSend)
{
    CalendarTimeZones::forgetDeviceForTesting();
    CalendarTimeZones::noteDevice(QStringLiteral("Asia/Tokyo"));
    AccountCalendarEvent plain;
    plain.timeZone = QStringLiteral("Europe/Paris");
    // Differs from plain only in timeZoneSet, so the different results below come from that flag
    // alone.
    AccountCalendarEvent explicitZone = plain;
    explicitZone.timeZoneSet = true;
    const auto chosen = std::optional<QString>(QStringLiteral("Europe/Berlin"));
    const auto calendarZone = std::optional<QString>(QStringLiteral("America/Chicago"));

    // With both flags true no zone is sent, even though one was chosen.
    EXPECT_EQ(calendarZoneToSend(true, true, {chosen, nullptr, calendarZone}), std::nullopt);
    // With no event and no chosen zone the noted device zone is used, ahead of the calendar's own.
    EXPECT_EQ(calendarZoneToSend(false, false, {std::nullopt, nullptr, calendarZone}),
              QStringLiteral("Asia/Tokyo"));
    EXPECT_EQ(calendarZoneToSend(false, false, {chosen, nullptr, calendarZone}), chosen);
    // For an event whose zone is not marked as set, the second flag decides: true sends the chosen
    // zone, false sends none.
    EXPECT_EQ(calendarZoneToSend(false, true, {chosen, &plain, calendarZone}), chosen);
    EXPECT_EQ(calendarZoneToSend(false, false, {chosen, &plain, calendarZone}), std::nullopt);
    // A zone marked as set on the event is sent even though a different one was chosen.
    EXPECT_EQ(calendarZoneToSend(false, false, {chosen, &explicitZone, calendarZone}),
              QStringLiteral("Europe/Paris"));
    CalendarTimeZones::forgetDeviceForTesting();
}

TEST(CalendarTimeZones, DeviceZoneFromTzOrTheLink)
{
    const struct {
        std::optional<QString> tz;
        std::optional<QString> zone;
    } cases[] = {
        {QStringLiteral("America/New_York"), QStringLiteral("America/New_York")},
        {QStringLiteral(":Asia/Tokyo"), QStringLiteral("Asia/Tokyo")},
        // A POSIX rule passes the shape check but names no zone: the link decides.
        {QStringLiteral("CET-1CEST"), QStringLiteral("Europe/Berlin")},
        {QStringLiteral("Mars/Olympus"), QStringLiteral("Europe/Berlin")},
        {std::nullopt, QStringLiteral("Europe/Berlin")},
    };
    for (const auto &row : cases) {
        DeviceZoneSources sources;
        // Answers for TZ alone, so a lookup of another variable would find nothing.
        sources.environment = [tz = row.tz](const char *name) {
            return QByteArray(name) == "TZ" ? tz : std::nullopt;
        };
        // The link names Berlin in each row, so a Berlin result shows that the TZ value was passed
        // over.
        sources.readLink = berlinLink;
        EXPECT_EQ(test::await(readDeviceTimeZone(sources)), row.zone)
            << row.tz.value_or("none").toStdString();
    }
    // With neither source the answer stays empty; no default such as UTC is made up.
    DeviceZoneSources nothing;
    nothing.environment = [](const char *) { return std::optional<QString>(); };
    nothing.readLink = noLink;
    EXPECT_EQ(test::await(readDeviceTimeZone(nothing)), std::nullopt);
}

} // namespace
} // namespace orvo
