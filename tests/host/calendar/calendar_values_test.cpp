/*
 * Checks the functions that turn calendar values into the channel's texts and back: times, repeat
 * rules, participants, colours, zone names and cut texts. Each works on its arguments alone except
 * the device's zone, which comes from the process's environment and is therefore pinned in the
 * tests. Input that can't be read gives nullopt, or an empty text in the case of colours.
 */
#include "calendar/calendar_values.h"

#include "support/local_zone.h"

#include <gtest/gtest.h>

#include <optional>

namespace orvo::host::calendar {
namespace {

using orvo::test::PinnedLocalZone;

// Compares instants as text, so a failing row shows a readable time, and keeps nullopt as it is.
std::optional<QString> iso(const std::optional<qint64> &instant)
{
    return instant ? std::optional<QString>(instantText(*instant)) : std::nullopt;
}

TEST(CalendarTimes, ReadsDaysAndInstantsStrictly)
{
    PinnedLocalZone zone("Europe/Berlin");
    const QTimeZone berlin("Europe/Berlin");
    struct Case {
        const char *text;
        std::optional<QString> instant;
    };
    // A bare day is its midnight in the zone passed in: 22:00Z the day before in May, 23:00Z in
    // February, when Berlin is one hour ahead. An offset is taken off, so 09:30 at -01:30 is
    // 11:00Z. An instant needs the T, the seconds and a zone. Hour 24, a point without digits and
    // a trailing line feed are refused.
    const Case cases[] = {
        {"2024-05-01", QStringLiteral("2024-04-30T22:00:00Z")},
        {"2024-02-29", QStringLiteral("2024-02-28T23:00:00Z")},
        {"2024-02-30", std::nullopt},
        {"01/05/2024", std::nullopt},
        {"2024-5-01x", std::nullopt},
        {"2024-05-01T09:30:00Z", QStringLiteral("2024-05-01T09:30:00Z")},
        {"2024-05-01T09:30:00+02:00", QStringLiteral("2024-05-01T07:30:00Z")},
        {"2024-05-01T09:30:00-01:30", QStringLiteral("2024-05-01T11:00:00Z")},
        {"2024-05-01T00:00:00.000Z", QStringLiteral("2024-05-01T00:00:00Z")},
        {"2024-05-01T09:00:00.250Z", QStringLiteral("2024-05-01T09:00:00Z")},
        {"2024-05-01T09:30Z", std::nullopt},
        {"2024-05-01T09:30:00", std::nullopt},
        {"2024-05-01 09:30:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T09:30:00.Z", std::nullopt},
        {"2024-05-01T09:30:00Z\n", std::nullopt},
        {"tomorrow", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(iso(parseTime(QString::fromUtf8(c.text), berlin)), c.instant) << c.text;
    EXPECT_EQ(parseTime(std::nullopt, berlin), std::nullopt);
}

TEST(CalendarTimes, TheDeviceZoneFollowsTzAtEveryRead)
{
    {
        // The inner block ends this pin before the next one begins, so the two never overlap.
        PinnedLocalZone zone("America/New_York");
        EXPECT_EQ(deviceTimeZoneId(), QStringLiteral("America/New_York"));
    }
    // POSIX allows a colon in front of the value of TZ; the id is returned without it.
    PinnedLocalZone zone(":Asia/Tokyo");
    EXPECT_EQ(deviceTimeZoneId(), QStringLiteral("Asia/Tokyo"));
}

TEST(CalendarRepeatRuleText, WritesTheElementsInTheirFixedOrder)
{
    const QTimeZone berlin("Europe/Berlin");
    struct Case {
        const char *rule;
        bool allDay;
        const char *text;
    };
    // An interval of 1 and the week start are left out, and the count or end date moves behind the
    // BY parts, as the monthly row shows. A frequency finer than a day is written as DAILY. In the
    // last row 22:30Z is already 00:30 on 1 June in Berlin.
    const Case cases[] = {
        {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;UNTIL=20240531T215959Z", false,
         "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;UNTIL=20240531T215959Z"},
        {"FREQ=MONTHLY;COUNT=10;BYDAY=-1FR", false, "FREQ=MONTHLY;BYDAY=-1FR;COUNT=10"},
        {"FREQ=DAILY;INTERVAL=1", false, "FREQ=DAILY"},
        {"FREQ=WEEKLY;WKST=SU;BYDAY=SU,2TU", false, "FREQ=WEEKLY;BYDAY=SU,2TU"},
        {"FREQ=YEARLY;BYMONTH=5,6;BYMONTHDAY=-1,1;BYSETPOS=1", false,
         "FREQ=YEARLY;BYMONTHDAY=-1,1;BYMONTH=5,6;BYSETPOS=1"},
        {"FREQ=YEARLY;BYWEEKNO=20;BYYEARDAY=100", false, "FREQ=YEARLY;BYWEEKNO=20;BYYEARDAY=100"},
        {"FREQ=HOURLY;COUNT=3", false, "FREQ=DAILY;COUNT=3"},
        {"FREQ=DAILY;UNTIL=20240531", true, "FREQ=DAILY;UNTIL=20240531"},
        // A timed UNTIL of an all-day series is its day in the device's zone.
        {"FREQ=DAILY;UNTIL=20240531T223000Z", true, "FREQ=DAILY;UNTIL=20240601"},
    };
    for (const Case &c : cases) {
        // libical's rule struct does not keep the order of the parts, so the order in the result
        // comes from rruleText alone.
        const icalrecurrencetype rule = icalrecurrencetype_from_string(c.rule);
        EXPECT_EQ(rruleText(rule, c.allDay, berlin), QString::fromLatin1(c.text)) << c.rule;
    }
}

TEST(CalendarParticipants, AcceptsOnlyMailtoAddresses)
{
    struct Case {
        const char *url;
        std::optional<QString> email;
    };
    const QString longLocal(251, QLatin1Char('a'));
    // The scheme may be in upper case, the part from ? on is cut off, %40 becomes @, and the
    // address is put in lower case. %zz is no valid escape and stays as written. A web address
    // that contains an @ is still no mail address.
    const Case cases[] = {
        {"MAILTO:Jo%40Ex.COM?subject=x", QStringLiteral("jo@ex.com")},
        {"mailto:  ann@example.org \n", QStringLiteral("ann@example.org")},
        {"mailto:bad%zz@example.org", QStringLiteral("bad%zz@example.org")},
        {"mailto:nobody", std::nullopt},
        {"tel:+4930123", std::nullopt},
        {"https://example.org/ann@example.org", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(participantEmail(QString::fromUtf8(c.url)), c.email) << c.url;
    // 251 letters and the four characters of @a.b make 255, one too many.
    EXPECT_EQ(participantEmail(QStringLiteral("mailto:") + longLocal + QStringLiteral("@a.b")),
              std::nullopt); // 254 characters at most
    // 248 + 5 = 253 characters, which is within the limit.
    EXPECT_EQ(participantEmail(QStringLiteral("mailto:") + QString(248, QLatin1Char('b')) +
                               QStringLiteral("@a.bc")),
              QString(248, QLatin1Char('b')) + QStringLiteral("@a.bc"));
}

TEST(CalendarColors, OnlySixHexDigitsAreAColour)
{
    EXPECT_EQ(colorHex(QStringLiteral("#1BADF8")), QStringLiteral("#1badf8"));
    EXPECT_EQ(colorHex(QStringLiteral("#abc")), QString());
    EXPECT_EQ(colorHex(QStringLiteral("red")), QString());
    EXPECT_EQ(colorHex(QString()), QString());
}

TEST(CalendarZones, TheIanaNameBehindAPrefixedTzid)
{
    EXPECT_EQ(ianaZone(QStringLiteral("/freeassociation.sourceforge.net/Europe/Berlin")),
              QStringLiteral("Europe/Berlin"));
    // The name itself has three parts, so cutting a prefixed name down to its last two parts would
    // break zones like this one.
    EXPECT_EQ(ianaZone(QStringLiteral("America/Argentina/Buenos_Aires")),
              QStringLiteral("America/Argentina/Buenos_Aires"));
    EXPECT_EQ(ianaZone(QStringLiteral("Mars/Olympus")), std::nullopt);
}

TEST(CalendarTexts, CutsUserPerceivedCharacters)
{
    // Three emoji held together by two zero-width joiners: 8 UTF-16 units that a reader sees as
    // one character. A cut by units or code points would tear the family apart.
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80"
                                             "\x8D\xF0\x9F\x91\xA7");
    EXPECT_EQ(firstGraphemes(family + family + QStringLiteral("x"), 2), family + family);
    // The letter and its combining accent are two code points but one character to the reader.
    EXPECT_EQ(firstGraphemes(QStringLiteral("e\u0301te"), 1), QStringLiteral("e\u0301"));
}

} // namespace
} // namespace orvo::host::calendar
