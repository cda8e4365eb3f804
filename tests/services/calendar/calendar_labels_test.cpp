/*
 * Checks the texts made from dates, times, zones and events, both the wire forms and those shown
 * to the user. Expected values are wall clock readings, so a test pins the device zone before it
 * builds local instants or asks for a text that depends on them. The dates are picked on both
 * sides of summer time, because the same zone then gives another offset, another name or another
 * answer.
 */
#include "services/calendar/calendar_labels.h"

#include "services/calendar/calendar_time_zones.h"
#include "services/control_plane/calendar/calendar_events.h"
#include "support/local_zone.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::PinnedLocalZone;

// The text needs a Z or an offset; without one Qt would read it as local time and the result would
// depend on the pinned zone.
Instant utcAt(const char *iso)
{
    return Instant::fromQDateTime(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate))
        .toUtc();
}

const CalendarDisplay k12Hour{false};
const CalendarDisplay k24Hour{true};

TEST(CalendarLabels, WireForms)
{
    PinnedLocalZone berlin("Europe/Berlin");
    // Years below 1000 are padded to four digits, which keeps the dates in order when sorted as
    // text.
    EXPECT_EQ(formatCalendarDate(localDateTime(987, 1, 5)), QStringLiteral("0987-01-05"));
    EXPECT_EQ(formatCalendarDate(localDateTime(2026, 12, 31, 23, 59)),
              QStringLiteral("2026-12-31"));
    // The fraction of the second is dropped rather than rounded, so second 59 does not run over
    // into the next minute.
    EXPECT_EQ(formatLocalDateTime(localDateTime(2026, 1, 5, 9, 0, 59, 999'000)),
              QStringLiteral("2026-01-05T09:00:59.000+01:00"));

    // Offsets that are not whole hours keep their minutes, and the sign stands for the whole
    // offset: -09:30 is 570 minutes behind. UTC is written as +00:00, not as Z.
    const struct {
        const char *zone;
        const char *expected;
    } zones[] = {
        {"Asia/Kolkata", "2026-01-05T09:00:00.000+05:30"},
        {"Pacific/Marquesas", "2026-01-05T09:00:00.000-09:30"},
        {"America/Sao_Paulo", "2026-01-05T09:00:00.000-03:00"},
        {"UTC", "2026-01-05T09:00:00.000+00:00"},
    };
    for (const auto &row : zones) {
        PinnedLocalZone pinned(row.zone);
        EXPECT_EQ(formatLocalDateTime(localDateTime(2026, 1, 5, 9, 0)),
                  QString::fromLatin1(row.expected))
            << row.zone;
    }
}

TEST(CalendarLabels, DisplayDatesAndTimes)
{
    PinnedLocalZone berlin("Europe/Berlin");
    const Instant day = localDateTime(2026, 1, 5, 0, 5);
    EXPECT_EQ(formatReadableDate(day), QStringLiteral("Jan 5, 2026"));
    EXPECT_EQ(viewTitle(CalendarView::day, day), QStringLiteral("January 5, 2026"));
    // A week from 29 December to 4 January takes the month of the date passed.
    EXPECT_EQ(viewTitle(CalendarView::week, localDateTime(2025, 12, 29)),
              QStringLiteral("December 2025"));
    EXPECT_EQ(viewTitle(CalendarView::month, day), QStringLiteral("January 2026"));
    EXPECT_EQ(viewTitle(CalendarView::year, day), QStringLiteral("2026"));

    // On the 12-hour clock both midnight and noon read 12 and the hour is not padded; on the
    // 24-hour clock it is.
    const struct {
        int hour;
        int minute;
        const char *twelve;
        const char *twentyFour;
    } times[] = {{0, 5, "12:05 AM", "00:05"},
                 {9, 0, "9:00 AM", "09:00"},
                 {12, 0, "12:00 PM", "12:00"},
                 {23, 59, "11:59 PM", "23:59"}};
    for (const auto &row : times) {
        // The 42 seconds are dropped, not rounded: 23:59:42 stays 23:59.
        const Instant t = localDateTime(2026, 1, 5, row.hour, row.minute, 42);
        EXPECT_EQ(formatCalendarTime(k12Hour, t), QString::fromLatin1(row.twelve));
        EXPECT_EQ(formatCalendarTime(k24Hour, t), QString::fromLatin1(row.twentyFour));
    }
}

TEST(CalendarLabels, ZonedCaptions)
{
    PinnedLocalZone newYork("America/New_York");
    const Instant start = utcAt("2025-06-02T13:00:00Z");
    const Instant end = utcAt("2025-06-02T14:00:00Z");
    const QString berlin = QStringLiteral("Europe/Berlin");
    // 13:00 UTC is 15:00 in Berlin and 09:00 in New York on that day. The caption names the zone
    // by the last part of its id, so Etc/UTC reads as UTC.
    EXPECT_EQ(zoneTimesText(k12Hour, start, end, berlin),
              QStringLiteral("3:00 PM \u2013 4:00 PM Berlin"));
    EXPECT_EQ(bothTimesText(k12Hour, start, end, berlin),
              QStringLiteral("9:00 AM \u2013 10:00 AM \u00B7 3:00 PM \u2013 4:00 PM Berlin"));
    EXPECT_EQ(zoneTimesText(k24Hour, start, end, QStringLiteral("Etc/UTC")),
              QStringLiteral("13:00 \u2013 14:00 UTC"));
    EXPECT_TRUE(zoneReadsDifferently(berlin, start));
    // The clocks are compared at the given instant, not the zone ids: Toronto reads the same as
    // New York in June. A zone that is not known counts as no different, so no second time is
    // offered for it.
    EXPECT_FALSE(zoneReadsDifferently(QStringLiteral("America/Toronto"), start));
    EXPECT_FALSE(zoneReadsDifferently(QStringLiteral("Mars/Olympus"), start));
}

TEST(CalendarLabels, DeviceZoneLabel)
{
    // An empty or blank name leaves out the comma too.
    EXPECT_EQ(zoneOffsetLabel(0, QString()), QStringLiteral("UTC+00:00"));
    EXPECT_EQ(zoneOffsetLabel(0, QStringLiteral("  ")), QStringLiteral("UTC+00:00"));
    EXPECT_EQ(zoneOffsetLabel(-5 * 3600, QStringLiteral("EST")),
              QStringLiteral("EST, UTC\u221205:00"));
    // 5 * 3600 + 1800 is 19,800 seconds, or 05:30. Negative offsets carry the minus sign U+2212
    // instead of a hyphen.
    EXPECT_EQ(zoneOffsetLabel(5 * 3600 + 1800, QStringLiteral("IST")),
              QStringLiteral("IST, UTC+05:30"));
    PinnedLocalZone newYork("America/New_York");
    // The instant decides between winter and summer time, so one zone gives two labels in a year.
    EXPECT_EQ(deviceZoneLabel(localDateTime(2026, 1, 5, 9, 0)),
              QStringLiteral("EST, UTC\u221205:00"));
    EXPECT_EQ(deviceZoneLabel(localDateTime(2026, 7, 5, 9, 0)),
              QStringLiteral("EDT, UTC\u221204:00"));
}

TEST(CalendarLabels, EventLabelAndSecondaryZone)
{
    // Reykjavik keeps UTC all year, while London matches it in January and is an hour ahead in
    // July. That lets one pair of zones show both outcomes.
    PinnedLocalZone reykjavik("Atlantic/Reykjavik");
    AccountCalendarEvent event;
    event.title = QStringLiteral("Standup");
    EXPECT_EQ(eventLabel(event), QStringLiteral("Standup"));
    event.recurring = true;
    EXPECT_EQ(eventLabel(event), QStringLiteral("Standup \u27F3"));

    const auto london = [](const char *start, bool set) {
        auto record = std::make_shared<AccountCalendarEvent>();
        record->start = QString::fromLatin1(start);
        record->end = QString::fromLatin1(start);
        record->timeZone = QStringLiteral("Europe/London");
        record->timeZoneSet = set;
        return CalendarEventRef(record);
    };
    EXPECT_EQ(secondaryTimeZone(london("2026-01-15T09:00:00Z", true)), std::nullopt);
    EXPECT_EQ(secondaryTimeZone(london("2026-07-15T09:00:00Z", true)),
              QStringLiteral("Europe/London"));
    // A zone counts only when the event has it marked as set, even where the clocks differ.
    EXPECT_EQ(secondaryTimeZone(london("2026-07-15T09:00:00Z", false)), std::nullopt);
    // An all-day event has no time of day to convert, so it gets no second zone.
    auto allDay = std::make_shared<AccountCalendarEvent>(*london("2026-07-15", true));
    allDay->allDay = true;
    EXPECT_EQ(secondaryTimeZone(allDay), std::nullopt);
}

} // namespace
} // namespace orvo
