/*
 * Checks how a payload map from the channel changes an event record. A test reads iCalendar text
 * into a record, calls setFields with a payload, and compares the returned refusal and the
 * record's fields, where nullopt means that the change was accepted. Alert offsets and recurrence
 * maps are also checked directly, without setFields. The zone is passed in as an argument, and
 * tests that work with dates pin the process's local zone to the same one.
 */
#include "calendar/calendar_fields.h"
#include "calendar/calendar_values.h"

#include "support/local_zone.h"

#include <gtest/gtest.h>

namespace orvo::host::calendar {
namespace {

using orvo::test::PinnedLocalZone;

// In the May dates used here Berlin is two hours ahead of UTC, so 1 May begins there at 22:00Z on
// 30 April.
const QTimeZone kBerlin("Europe/Berlin");

// END:VEVENT is joined directly to the body, so the body's last line must bring its own CRLF.
EventRecord record(const char *body)
{
    const QByteArray text = QByteArray("BEGIN:VEVENT\r\nUID:e1\r\n") + body + "END:VEVENT\r\n";
    IcalComponentPtr event(icalcomponent_new_from_string(text.constData()));
    EXPECT_NE(event, nullptr) << text.constData();
    return readRecord(*event, kBerlin);
}

// 9:00 to 10:00 in Berlin is 07:00Z to 08:00Z. The tables below expect these instants wherever a
// time stays as it was.
const char *const kTimed = "DTSTART;TZID=Europe/Berlin:20240506T090000\r\n"
                           "DTEND;TZID=Europe/Berlin:20240506T100000\r\n";

// The trigger text follows the word TRIGGER at once and so brings its own separator: ":-PT10M" is
// a plain offset, ";RELATED=END:-PT5M" starts with a parameter. The X-TAG lets a test tell an
// alarm that was kept from a new one with the same offset.
QString alarm(const char *trigger, const char *tag)
{
    return QStringLiteral("BEGIN:VALARM\r\nACTION:DISPLAY\r\nX-TAG:%1\r\nTRIGGER%2\r\nEND:VALARM\r\n")
        .arg(QString::fromLatin1(tag), QString::fromLatin1(trigger));
}

// The alarms by their X-TAG, in order; "+m" for a new alarm at m minutes before the start.
QStringList alarmTags(const EventRecord &event)
{
    QStringList tags;
    for (const auto &each : event.alarms) {
        const char *tag = nullptr;
        for (icalproperty *p = icalcomponent_get_first_property(each.get(), ICAL_X_PROPERTY); p;
             p = icalcomponent_get_next_property(each.get(), ICAL_X_PROPERTY)) {
            // libical files the X- properties under one kind, so the name has to be compared to
            // find the tag.
            if (qstrcmp(icalproperty_get_x_name(p), "X-TAG") == 0)
                tag = icalproperty_get_x(p);
        }
        // Alarms from the test's own text have a tag, so an untagged one was made by setFields.
        // -99999 marks an untagged alarm without a usable offset; no row expects it.
        tags.append(tag ? QString::fromLatin1(tag)
                        : QStringLiteral("+%1").arg(alertOffset(*each).value_or(-99999)));
    }
    return tags;
}

// Takes QVariant instead of int so that a row can also pass a wrong value such as 2.5.
QVariantList offsets(std::initializer_list<QVariant> minutes)
{
    QVariantList list;
    for (const QVariant &m : minutes)
        list.append(QVariantMap{{QStringLiteral("offset_minutes"), m}});
    return list;
}

TEST(CalendarSetFields, WritesTimesAsTheChannelGivesThem)
{
    PinnedLocalZone zone("Europe/Berlin");
    struct Case {
        QVariantMap payload;
        std::optional<QString> refusal;
        bool allDay;
        QString start;
        QString end;
    };
    const QString invalid = QStringLiteral("The event time is invalid.");
    // As an all-day end, 2024-05-02 names the day after the last one and is stored one second
    // before its midnight, 21:59:59Z. On a timed event the same text is midnight itself,
    // 22:00:00Z. An all-day end given as an instant is not moved. A fraction of a second is
    // dropped, and an end that isn't given keeps its old value.
    const Case cases[] = {
        {{{"all_day", true}, {"start", "2024-05-01"}, {"end", "2024-05-02"}}, std::nullopt, true,
         "2024-04-30T22:00:00Z", "2024-05-01T21:59:59Z"},
        {{{"start", "2024-05-01"}, {"end", "2024-05-02"}}, std::nullopt, false,
         "2024-04-30T22:00:00Z", "2024-05-01T22:00:00Z"},
        {{{"all_day", true}, {"start", "2024-05-01"}, {"end", "2024-05-01T18:00:00Z"}},
         std::nullopt, true, "2024-04-30T22:00:00Z", "2024-05-01T18:00:00Z"},
        {{{"start", "2024-05-01T09:00:00.250Z"}}, std::nullopt, false, "2024-05-01T09:00:00Z",
         "2024-05-06T08:00:00Z"},
        {{{"start", "01/05/2024"}}, invalid, false, "2024-05-06T07:00:00Z", "2024-05-06T08:00:00Z"},
        {{{"end", "2024-05-06T25:00:00Z"}}, invalid, false, "2024-05-06T07:00:00Z",
         "2024-05-06T08:00:00Z"},
        // Values of another type are ignored.
        {{{"start", 20240501}, {"all_day", "yes"}, {"title", QVariant()}}, std::nullopt, false,
         "2024-05-06T07:00:00Z", "2024-05-06T08:00:00Z"},
    };
    for (const Case &c : cases) {
        // A new record for each row, so the times compared after a refusal are those of kTimed and
        // not those of an earlier row.
        EventRecord event = record(kTimed);
        EXPECT_EQ(setFields(event, c.payload, kBerlin), c.refusal) << c.start.toStdString();
        EXPECT_EQ(event.allDay, c.allDay);
        EXPECT_EQ(instantText(*event.start), c.start);
        EXPECT_EQ(instantText(*event.end), c.end);
    }
}

TEST(CalendarSetFields, TimeZonesCountOnlyForTimedEvents)
{
    PinnedLocalZone zone("Europe/Berlin");
    const QString unavailable = QStringLiteral("This time zone isn't available on this Mac.");
    EventRecord timed = record(kTimed);
    EXPECT_EQ(setFields(timed, {{"time_zone", "Mars/Olympus"}}, kBerlin), unavailable);
    // An empty name is refused like an unknown one; it does not mean "keep the zone".
    EXPECT_EQ(setFields(timed, {{"time_zone", ""}}, kBerlin), unavailable);
    EXPECT_EQ(setFields(timed, {{"time_zone", "Asia/Tokyo"}}, kBerlin), std::nullopt);
    EXPECT_EQ(timed.zone, QStringLiteral("Asia/Tokyo"));
    // On an all-day event even the unknown zone brings no refusal.
    EventRecord allDay = record("DTSTART;VALUE=DATE:20240501\r\n");
    EXPECT_EQ(setFields(allDay, {{"time_zone", "Mars/Olympus"}}, kBerlin), std::nullopt);
}

TEST(CalendarSetFields, OnlyTheTitleChangesWhenOnlyTheTitleIsGiven)
{
    EventRecord event = record("SUMMARY:Old\r\nLOCATION:Room 1\r\nDESCRIPTION:Notes\r\n"
                               "DTSTART;TZID=Europe/Berlin:20240506T090000\r\n");
    ASSERT_EQ(setFields(event, {{"title", "New"}}, kBerlin), std::nullopt);
    EXPECT_EQ(event.title, QStringLiteral("New"));
    EXPECT_EQ(event.location, QStringLiteral("Room 1"));
    EXPECT_EQ(event.notes, QStringLiteral("Notes"));
    // An empty text is a value and clears the field, unlike a key that is missing.
    ASSERT_EQ(setFields(event, {{"location", ""}}, kBerlin), std::nullopt);
    EXPECT_EQ(event.location, QString());
}

TEST(CalendarSetFields, TheCutNotesEchoedBackKeepTheWholeNotes)
{
    EventRecord event = record(kTimed);
    // Longer than the 8000 characters at which notes are cut for the channel. The field is set
    // directly, so no earlier step can have shortened it.
    event.notes = QString(9000, QLatin1Char('n'));
    // 8000 characters that equal the beginning of the stored notes are taken for the cut copy
    // coming back, so the 9000 stay. With 7999 it is a real edit and replaces them.
    ASSERT_EQ(setFields(event, {{"description", QString(8000, QLatin1Char('n'))}}, kBerlin),
              std::nullopt);
    EXPECT_EQ(event.notes.size(), 9000);
    ASSERT_EQ(setFields(event, {{"description", QString(7999, QLatin1Char('n'))}}, kBerlin),
              std::nullopt);
    EXPECT_EQ(event.notes.size(), 7999);
}

TEST(CalendarSetAlerts, ReplacesOnlyTheVisibleAlerts)
{
    // Only "sixty" and "ten" are visible as alerts. "fixed" goes off at a set instant and "atEnd"
    // counts from the end of the event, so a list of minutes before the start can't express them
    // and a change must carry them over.
    const QString withAlarms = QString::fromLatin1(kTimed) +
                               alarm(";VALUE=DATE-TIME:20240506T060000Z", "fixed") +
                               alarm(":-PT60M", "sixty") + alarm(":-PT10M", "ten") +
                               alarm(";RELATED=END:-PT5M", "atEnd");
    struct Case {
        QVariant alerts;
        std::optional<QString> refusal;
        QStringList tags;
    };
    const QString refused = QStringLiteral("The alert couldn't be saved.");
    const QStringList untouched{"fixed", "sixty", "ten", "atEnd"};
    // An empty list removes the visible alerts, a null value changes nothing. {10, 10, 60} asks
    // for what is already there, so even the order stays. {10, 30} keeps the existing "ten" alarm,
    // drops "sixty" and adds a new one at 30. A negative offset lies after the start. 40321 is one
    // minute more than 28 days and is refused. One bad entry refuses the whole list, as {10, 2.5}
    // shows.
    const Case cases[] = {
        {QVariantList{}, std::nullopt, {"fixed", "atEnd"}},
        {QVariant(), std::nullopt, untouched},
        {offsets({10, 10, 60}), std::nullopt, untouched},
        {offsets({10, 30}), std::nullopt, {"fixed", "atEnd", "ten", "+30"}},
        {offsets({-20160}), std::nullopt, {"fixed", "atEnd", "+-20160"}},
        {offsets({40321}), refused, untouched},
        {offsets({10, 2.5}), refused, untouched},
        {QVariantList{QVariantMap{{"minutes", 10}}}, refused, untouched},
        {QVariantList{10}, refused, untouched},
        {QStringLiteral("10"), refused, untouched},
    };
    for (const Case &c : cases) {
        EventRecord event = record(withAlarms.toLatin1().constData());
        EXPECT_EQ(setFields(event, {{"alerts", c.alerts}}, kBerlin), c.refusal)
            << c.tags.join(',').toStdString();
        // Compared after a refusal too: the alarms must then be the four from the text, in their
        // first order.
        EXPECT_EQ(alarmTags(event), c.tags);
    }
}

TEST(CalendarAlertOffsets, CountOnlyWholeMinutesRelativeToTheStart)
{
    // Of the six alarms two offsets remain: "a" and "b" are both 10 and count once, and "f" lies
    // five minutes after the start, so it is -5. "c" has a set instant, "d" is not a whole number
    // of minutes, and "e" is 30 days or 43200 minutes ahead.
    const QString text = QString::fromLatin1(kTimed) + alarm(":-PT10M", "a") +
                         alarm(":-PT10M", "b") + alarm(";VALUE=DATE-TIME:20240506T060000Z", "c") +
                         alarm(":-PT30M30S", "d") + alarm(":-P30D", "e") + alarm(":PT5M", "f");
    EventRecord event = record(text.toLatin1().constData());
    EXPECT_EQ(alertOffsets(*writeRecord(event, kBerlin, true)), (QList<int>{10, -5}));
    QString seven = QString::fromLatin1(kTimed);
    // Seven different offsets from 1 to 7, of which the first five are returned.
    for (int m = 1; m <= 7; ++m)
        seven += alarm(QStringLiteral(":-PT%1M").arg(m).toLatin1().constData(), "x");
    EXPECT_EQ(alertOffsets(*writeRecord(record(seven.toLatin1().constData()), kBerlin, true)),
              (QList<int>{1, 2, 3, 4, 5}));
    // The trigger alone would give 10. The proximity property ties the alarm to a place, so it has
    // no offset.
    IcalComponentPtr located(icalcomponent_new_from_string(
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT10M\r\nX-APPLE-PROXIMITY:ARRIVE\r\n"
        "END:VALARM\r\n"));
    EXPECT_EQ(alertOffset(*located), std::nullopt);
}

TEST(CalendarRecurrenceRule, ReadsTheMapAsTheChannelDefinesIt)
{
    PinnedLocalZone zone("Europe/Berlin");
    struct Case {
        QVariantMap map;
        bool allDay;
        std::optional<QString> text;
    };
    // An interval of 0 leaves no INTERVAL in the text. The unknown day "xx" is skipped, but an
    // entry that is no text, such as 3, drops the whole list of days. Repeated days stay. The
    // frequency must be in lower case. An end without a type is ignored, while a count of 0 or a
    // day such as 30 February refuses the rule. An end on 31 May includes that day: UNTIL is
    // 23:59:59 in Berlin, 21:59:59Z, or the bare date for an all-day event.
    const Case cases[] = {
        {{{"frequency", "weekly"}, {"interval", 0}, {"weekdays", QVariantList{"MO", "xx", "WE"}}},
         false, QStringLiteral("FREQ=WEEKLY;BYDAY=MO,WE")},
        {{{"frequency", "weekly"}, {"weekdays", QVariantList{"MO", "MO"}}}, false,
         QStringLiteral("FREQ=WEEKLY;BYDAY=MO,MO")},
        {{{"frequency", "weekly"}, {"weekdays", QVariantList{"MO", 3}}}, false,
         QStringLiteral("FREQ=WEEKLY")},
        {{{"frequency", "monthly"}, {"position", QVariantMap{{"weekday", "FR"}, {"ordinal", -1}}}},
         false, QStringLiteral("FREQ=MONTHLY;BYDAY=-1FR")},
        {{{"frequency", "monthly"},
          {"weekdays", QVariantList{"MO"}},
          {"position", QVariantMap{{"weekday", "fr"}, {"ordinal", -1}}}},
         false, QStringLiteral("FREQ=MONTHLY;BYDAY=MO")},
        {{{"frequency", "yearly"}, {"interval", 2}, {"months", QVariantList{5}},
          {"month_days", QVariantList{-1, 1}}},
         false, QStringLiteral("FREQ=YEARLY;INTERVAL=2;BYMONTHDAY=-1,1;BYMONTH=5")},
        {{{"frequency", "Weekly"}}, false, std::nullopt},
        {{}, false, std::nullopt},
        {{{"frequency", "daily"}, {"ends", QVariantMap{{"type", "after"}, {"count", 0}}}}, false,
         std::nullopt},
        {{{"frequency", "daily"}, {"ends", QVariantMap{{"type", "after"}, {"count", 3}}}}, false,
         QStringLiteral("FREQ=DAILY;COUNT=3")},
        {{{"frequency", "daily"}, {"ends", QVariantMap{{"type", "never"}}}}, false,
         QStringLiteral("FREQ=DAILY")},
        {{{"frequency", "daily"}, {"ends", QVariantMap{{"count", 3}}}}, false,
         QStringLiteral("FREQ=DAILY")},
        {{{"frequency", "daily"}, {"ends", QVariantMap{{"type", "on"}, {"date", "2024-05-31"}}}},
         false, QStringLiteral("FREQ=DAILY;UNTIL=20240531T215959Z")},
        {{{"frequency", "daily"}, {"ends", QVariantMap{{"type", "on"}, {"date", "2024-05-31"}}}},
         true, QStringLiteral("FREQ=DAILY;UNTIL=20240531")},
        {{{"frequency", "daily"}, {"ends", QVariantMap{{"type", "on"}, {"date", "2024-02-30"}}}},
         false, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto rule = recurrenceRule(c.map, c.allDay, kBerlin, kBerlin);
        // A refused map has no rule to write, so it is compared as nullopt and rruleText is not
        // called.
        EXPECT_EQ(rule ? std::optional<QString>(rruleText(*rule, c.allDay, kBerlin)) : std::nullopt,
                  c.text)
            << c.text.value_or(QStringLiteral("refused")).toStdString();
    }
    // The end of a timed rule is in the event's own zone.
    const auto tokyo = recurrenceRule(
        {{"frequency", "daily"}, {"ends", QVariantMap{{"type", "on"}, {"date", "2024-05-31"}}}},
        false, QTimeZone("Asia/Tokyo"), kBerlin);
    // Tokyo is nine hours ahead of UTC, so the last second of 31 May there is 14:59:59Z, although
    // the other zone passed in is Berlin.
    EXPECT_EQ(rruleText(*tokyo, false, kBerlin), QStringLiteral("FREQ=DAILY;UNTIL=20240531T145959Z"));
}

TEST(CalendarSetFields, RecurrenceNullRemovesTheRulesAndMissingKeepsThem)
{
    const QByteArray text = QByteArray(kTimed) + "RRULE:FREQ=WEEKLY\r\n";
    EventRecord kept = record(text.constData());
    // The payload has no recurrence key, which is different from the null value further down.
    ASSERT_EQ(setFields(kept, {{"title", "x"}}, kBerlin), std::nullopt);
    EXPECT_EQ(kept.rules.size(), 1u);
    EventRecord removed = record(text.constData());
    ASSERT_EQ(setFields(removed, {{"recurrence", QVariant()}}, kBerlin), std::nullopt);
    EXPECT_TRUE(removed.rules.empty());
    EventRecord refused = record(text.constData());
    // iCalendar knows an hourly rule, but the map doesn't accept it. The answer names the rule,
    // not the frequency.
    EXPECT_EQ(setFields(refused, {{"recurrence", QVariantMap{{"frequency", "hourly"}}}}, kBerlin),
              QStringLiteral("The repeat rule couldn't be saved."));
}

} // namespace
} // namespace orvo::host::calendar
