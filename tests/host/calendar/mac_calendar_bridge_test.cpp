/*
 * Drives the calendar bridge through its message channel, against a calendar store made for the
 * tests. A second client, the writer, puts events into the same store and reads the raw components
 * back, so a test can compare what the channel says with what is really stored. Events come back
 * as maps, and the id of an occurrence is the series' UID, a "|" and the instant at which the
 * series places it; later changes name their target by that id. The last test runs the bridge in a
 * child process that has no session bus.
 */
#include "calendar/mac_calendar_bridge.h"

#include "platform/host_channels.h"

#include "support/async.h"
#include "support/host_calls.h"
#include "support/local_zone.h"
#include "support/private_calendar_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>

#include <gtest/gtest.h>

#include <optional>

namespace orvo::host {
namespace {

using orvo::test::PinnedLocalZone;
using orvo::test::processEventsUntil;

// The fixture and the child process without a bus both call the bridge by this name.
const QString kChannel = QString::fromLatin1(kMacCalendarChannelName);

// The events' texts in the store: times in Europe/Berlin unless a case says otherwise.
QString vevent(const QString &uid, const QString &body)
{
    // The body is followed directly by END:VEVENT, so a body that isn't empty must end in CRLF.
    return QStringLiteral("BEGIN:VEVENT\r\nUID:%1\r\nDTSTAMP:20240401T000000Z\r\n%2END:VEVENT\r\n")
        .arg(uid, body);
}

// The first occurrence is Monday, 6 May 2024, at 9:00 in Berlin, which is 07:00Z; the instants in
// the ids below follow from that. The extra text goes in after the rule and can hold whole alarm
// blocks.
QString weeklyAt9(const QString &extra = QString())
{
    return QStringLiteral("SUMMARY:Standup\r\nDTSTART;TZID=Europe/Berlin:20240506T090000\r\n"
                          "DTEND;TZID=Europe/Berlin:20240506T093000\r\nRRULE:FREQ=WEEKLY\r\n") +
           extra;
}

// Sets up one calendar, "Work", that both the bridge and the writer can see before a test starts.
// Tests write on one side and check on the other.
class CalendarBridgeOnStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stays first, because the steps after it create calendars in the store.
        ORVO_REQUIRE_PRIVATE_CALENDAR_STORE();
        m_zone.emplace("Europe/Berlin");
        // Registered before the bridge exists, so that no "changed" call can arrive without being
        // counted.
        messenger.setAppHandler(kChannel, [this](const MethodCall &call) {
            if (call.method == QLatin1String("changed"))
                ++changed;
        });
        bridge = std::make_unique<MacCalendarBridge>(messenger);
        writer.emplace();
        calendarId = test::addTestCalendar(QStringLiteral("Work"));
        ASSERT_FALSE(calendarId.isEmpty());
        // The writer and the bridge are separate clients of the store and may learn of the new
        // calendar at different times, so each is waited for.
        ASSERT_TRUE(writer->waitFor(calendarId));
        ASSERT_TRUE(waitUntilListed(calendarId));
    }

    void TearDown() override
    {
        // The bridge and the writer go first, so neither is there to react when the calendars are
        // removed. googletest also runs this after a SetUp that stopped early; reset does nothing
        // on an empty pointer or optional.
        bridge.reset();
        writer.reset();
        for (const QString &id : std::as_const(added))
            test::removeTestCalendar(id);
        test::removeTestCalendar(calendarId);
    }

    QString addCalendar(const QString &title, const QString &color)
    {
        const QString id = test::addTestCalendar(title, color);
        // Noted for TearDown, which removes these calendars besides the fixture's own.
        added.append(id);
        return id;
    }

    bool waitUntilListed(const QString &id)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (calendarMap(id))
                return true;
            // The condition is never true, so this just runs the event loop for 50 ms. With 100
            // attempts a calendar has about five seconds to appear, plus the time of the calls.
            processEventsUntil([] { return false; }, 50);
        }
        return false;
    }

    std::optional<QVariantMap> calendarMap(const QString &id)
    {
        // Asks the bridge again each time, so the map shows the calendar as it is now. nullopt
        // means that it isn't listed.
        const MethodResult result = call(QStringLiteral("calendars"));
        for (const QVariant &each : result.value.toList()) {
            if (each.toMap().value(QStringLiteral("id")) == id)
                return each.toMap();
        }
        return std::nullopt;
    }

    MethodResult call(const QString &method, const QVariant &arguments = {})
    {
        return test::callHostAndWait(messenger, kChannel, method, arguments, 30000);
    }

    // An empty list of ids stands for the fixture's own calendar. A query with really no calendars
    // therefore has to go through call. The default range is one year from 1 May 2024.
    QVariantList events(const QString &start = QStringLiteral("2024-05-01"),
                        const QString &end = QStringLiteral("2025-05-01"),
                        const QStringList &ids = {})
    {
        const MethodResult result = call(
            QStringLiteral("events"),
            QVariantMap{{QStringLiteral("calendarIds"),
                         QVariant(ids.isEmpty() ? QStringList{calendarId} : ids).toList()},
                        {QStringLiteral("start"), start},
                        {QStringLiteral("end"), end}});
        EXPECT_TRUE(result.isSuccess()) << result.message.toStdString();
        return result.value.toList();
    }

    // A refused change is still a successful call: its map then has the status "failed" and a
    // reason. The check here catches only channel errors, and callers compare the map.
    QVariantMap apply(const QVariantMap &change)
    {
        const MethodResult result = call(QStringLiteral("apply"), change);
        EXPECT_TRUE(result.isSuccess()) << result.message.toStdString();
        return result.value.toMap();
    }

    // Names the fixture's calendar each time. A span has to be inside the payload; beside it, at
    // the top level, it has no effect.
    QVariantMap update(const QString &eventId, const QVariantMap &payload)
    {
        return apply({{QStringLiteral("kind"), QStringLiteral("update")},
                      {QStringLiteral("calendar_id"), calendarId},
                      {QStringLiteral("event_id"), eventId},
                      {QStringLiteral("payload"), payload}});
    }

    // Without a payload a delete has no span and concerns the named occurrence alone.
    QVariantMap remove(const QString &eventId, const QVariantMap &payload = {})
    {
        return apply({{QStringLiteral("kind"), QStringLiteral("delete")},
                      {QStringLiteral("calendar_id"), calendarId},
                      {QStringLiteral("event_id"), eventId},
                      {QStringLiteral("payload"), payload}});
    }

    // The stored component with this UID and no recurrence id.
    IcalComponentPtr stored(const QString &uid)
    {
        for (auto &event : writer->events(calendarId)) {
            // A changed occurrence is stored under the same UID as its series and differs by its
            // RECURRENCE-ID, so the UID alone could find the wrong component. Reading through the
            // writer shows the stored text without the bridge's cuts and conversions.
            if (QString::fromUtf8(icalcomponent_get_uid(event.get())) == uid &&
                !icalcomponent_get_first_property(event.get(), ICAL_RECURRENCEID_PROPERTY))
                return std::move(event);
        }
        return {};
    }

    // Occurrences of a series share the UID, so this can return several maps. They keep the order
    // of the answer.
    QVariantList withUid(const QVariantList &maps, const QString &uid)
    {
        QVariantList found;
        for (const QVariant &each : maps) {
            if (each.toMap().value(QStringLiteral("external_id")) == uid)
                found.append(each);
        }
        return found;
    }

    // Members are destroyed in reverse order, so the pinned zone outlasts the messenger and
    // everything declared after it.
    std::optional<PinnedLocalZone> m_zone;
    // The bridge is built on this messenger, which must therefore be declared before it and live
    // longer.
    HostMessenger messenger;
    std::unique_ptr<MacCalendarBridge> bridge;
    std::optional<test::TestCalendarWriter> writer;
    QString calendarId;
    QStringList added;
    // Number of "changed" calls so far. Creating the calendar can already raise it, so a test that
    // counts has to set it back first.
    int changed = 0;
};

// Comparing with the whole map also shows that no other key is present. The answer to an update of
// a series has event_id and series_id as well.
const QVariantMap kApplied{{QStringLiteral("status"), QStringLiteral("applied")}};

QVariantMap failedWith(const char *reason)
{
    return {{QStringLiteral("status"), QStringLiteral("failed")},
            {QStringLiteral("reason"), QString::fromUtf8(reason)}};
}

TEST_F(CalendarBridgeOnStore, ListsEachCalendarWithExactlyItsSixKeys)
{
    // A colour name instead of six hex digits; the calendar must still be listed, with an empty
    // colour.
    const QString plain = addCalendar(QStringLiteral("Plain"), QStringLiteral("teal"));
    ASSERT_TRUE(waitUntilListed(plain));
    const auto work = calendarMap(calendarId);
    ASSERT_TRUE(work);
    // QVariantMap sorts its keys, so the list is alphabetical, and equality rules out a seventh
    // key.
    EXPECT_EQ(work->keys(), (QStringList{"color", "id", "source", "time_zone", "title", "writable"}));
    EXPECT_EQ(work->value("title"), QStringLiteral("Work"));
    EXPECT_FALSE(work->value("source").toString().isEmpty()); // the "local-stub" parent's name
    EXPECT_EQ(work->value("writable"), true);
    EXPECT_EQ(work->value("color"), QStringLiteral("#1badf8"));
    EXPECT_EQ(work->value("time_zone"), QStringLiteral("Europe/Berlin"));
    EXPECT_EQ(calendarMap(plain)->value("color"), QString());
    EXPECT_EQ(call(QStringLiteral("authorizationStatus")).value, QStringLiteral("fullAccess"));
    EXPECT_EQ(call(QStringLiteral("requestAccess")).value, QStringLiteral("fullAccess"));
    // An unknown method is reported as not implemented, which is different from an error with a
    // code.
    EXPECT_TRUE(call(QStringLiteral("calendarz")).isNotImplemented());
}

TEST_F(CalendarBridgeOnStore, TheDeviceZoneIsReadAgainAtEveryCall)
{
    EXPECT_EQ(call(QStringLiteral("deviceTimeZone")).value, QStringLiteral("Europe/Berlin"));
    // Pinned on top of the fixture's zone while the bridge already exists, so a zone remembered
    // from its creation or from the first call would still be Berlin.
    PinnedLocalZone tokyo("Asia/Tokyo");
    EXPECT_EQ(call(QStringLiteral("deviceTimeZone")).value, QStringLiteral("Asia/Tokyo"));
}

TEST_F(CalendarBridgeOnStore, RefusesMalformedQueriesAndNeverReadsAllCalendars)
{
    // Lies inside the ranges asked for below, so a query that wrongly read more calendars than it
    // was given would return it.
    writer->add(calendarId, vevent("single", "DTSTART:20240502T100000Z\r\nDTEND:20240502T110000Z\r\n"));
    const QString invalid = QStringLiteral("Invalid event query.");
    const QVariant ids = QVariantList{calendarId};
    // In turn: no start, an id that is no text, an end that can't be read, an end that is a
    // number, no ids, ids as a bare text, and arguments that are no map. One wrong id refuses the
    // whole query instead of being skipped.
    const QVariant arguments[] = {
        QVariantMap{{"calendarIds", ids}, {"end", "2024-06-01"}},
        QVariantMap{{"calendarIds", QVariantList{calendarId, 3}}, {"start", "2024-05-01"},
                    {"end", "2024-06-01"}},
        QVariantMap{{"calendarIds", ids}, {"start", "2024-05-01"}, {"end", "June"}},
        QVariantMap{{"calendarIds", ids}, {"start", "2024-05-01"}, {"end", 5}},
        QVariantMap{{"start", "2024-05-01"}, {"end", "2024-06-01"}},
        QVariantMap{{"calendarIds", calendarId}, {"start", "2024-05-01"}, {"end", "2024-06-01"}},
        QVariantList{},
    };
    for (const QVariant &each : arguments) {
        const MethodResult result = call(QStringLiteral("events"), each);
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(result.code, QStringLiteral("invalid"));
        EXPECT_EQ(result.message, invalid);
    }
    EXPECT_EQ(events("2024-05-01", "2024-06-01", {QStringLiteral("no-such-calendar")}), QVariantList{});
    // An empty list is a valid query for nothing. It must not be taken as "no filter", and it is
    // no error either.
    EXPECT_EQ(call(QStringLiteral("events"),
                   QVariantMap{{"calendarIds", QVariantList{}}, {"start", "2024-05-01"},
                               {"end", "2024-06-01"}})
                  .value.toList(),
              QVariantList{});
    // A day is local midnight; fractions are read too.
    EXPECT_EQ(events("2024-05-02T00:00:00.000Z", "2024-05-02T10:00:01+00:00").size(), 1);
    // The query before this one ends one second after the event begins and finds it, so an overlap
    // is enough. This one begins at 12:00Z, an hour after the event's end, and finds nothing.
    EXPECT_EQ(events("2024-05-02T12:00:00Z", "2024-05-03").size(), 0);
}

TEST_F(CalendarBridgeOnStore, AWeeklySeriesGivesOneMapPerOccurrenceAsLibicalExpandsIt)
{
    writer->add(calendarId, vevent("weekly", weeklyAt9()));
    const QVariantList maps = events("2024-05-01", "2025-05-01");
    // The Mondays from 6 May 2024 to 28 April 2025: 357 days or 51 weeks apart, so 52 with both
    // ends.
    ASSERT_EQ(maps.size(), 52);
    const QVariantMap first = maps.front().toMap();
    EXPECT_EQ(first.value("id"), QStringLiteral("weekly|2024-05-06T07:00:00Z"));
    EXPECT_EQ(first.value("start"), QStringLiteral("2024-05-06T07:00:00Z"));
    EXPECT_EQ(first.value("end"), QStringLiteral("2024-05-06T07:30:00Z"));
    EXPECT_EQ(first.value("occurrence_date"), QStringLiteral("2024-05-06T07:00:00Z"));
    EXPECT_EQ(first.value("time_zone"), QStringLiteral("Europe/Berlin"));
    EXPECT_EQ(first.value("calendar_id"), calendarId);
    EXPECT_EQ(first.value("detached"), false);
    EXPECT_EQ(first.value("organizer"), QVariant());
    // After the clocks change in October the series stays at 9:00 in Berlin.
    EXPECT_EQ(maps[30].toMap().value("id"), QStringLiteral("weekly|2024-12-02T08:00:00Z"));
    // These keys describe the series and must be the same on each occurrence, not just on the
    // first.
    for (const QVariant &each : maps) {
        const QVariantMap map = each.toMap();
        EXPECT_EQ(map.value("series_id"), QStringLiteral("weekly"));
        EXPECT_EQ(map.value("_rrule"), QStringLiteral("FREQ=WEEKLY"));
        EXPECT_EQ(map.value("_series_editable"), true);
        EXPECT_EQ(map.value("_time_zone"), QStringLiteral("Europe/Berlin"));
    }
    // The rule text read back by libical expands to the same starts.
    icalrecurrencetype rule =
        icalrecurrencetype_from_string(first.value("_rrule").toString().toLatin1().constData());
    icaltimetype start = icaltime_from_string("20240506T090000");
    // Sets the zone without converting: the time stays 9:00 and becomes 9:00 in Berlin. The
    // iterator then steps in local time and follows the change of the clocks.
    start = icaltime_set_timezone(&start, icaltimezone_get_builtin_timezone("Europe/Berlin"));
    icalrecur_iterator *iterator = icalrecur_iterator_new(rule, start);
    QStringList expected;
    const qint64 end = QDateTime(QDate(2025, 5, 1), QTime(0, 0), QTimeZone("Europe/Berlin"))
                           .toSecsSinceEpoch();
    // The rule has no end, so the loop stops at the end of the range that was queried. The null
    // time would end it for a rule that runs out.
    for (icaltimetype next = icalrecur_iterator_next(iterator); !icaltime_is_null_time(next);
         next = icalrecur_iterator_next(iterator)) {
        const qint64 at = icaltime_as_timet_with_zone(next, next.zone);
        if (at >= end)
            break;
        expected.append(QDateTime::fromSecsSinceEpoch(at, QTimeZone::utc())
                            .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")));
    }
    // The iterator is held by a plain pointer, so it has to be freed by hand once the loop is
    // left.
    icalrecur_iterator_free(iterator);
    QStringList starts;
    for (const QVariant &each : maps)
        starts.append(each.toMap().value("start").toString());
    EXPECT_EQ(starts, expected);
}

TEST_F(CalendarBridgeOnStore, AllDayAndFloatingEventsCarryNoZone)
{
    // The end date is exclusive, so this is an event of one day.
    writer->add(calendarId, vevent("may-day", "SUMMARY:Holiday\r\nDTSTART;VALUE=DATE:20240501\r\n"
                                              "DTEND;VALUE=DATE:20240502\r\n"));
    writer->add(calendarId, vevent("monthly-day", "DTSTART;VALUE=DATE:20240503\r\n"
                                                  "RRULE:FREQ=DAILY;UNTIL=20240504\r\n"));
    // Two rules with one occurrence each, both on the first day, so the event shows up once. The
    // times have neither a zone nor a Z.
    writer->add(calendarId, vevent("floating", "DTSTART:20240510T080000\r\nDTEND:20240510T090000\r\n"
                                               "RRULE:FREQ=DAILY;COUNT=1\r\n"
                                               "RRULE:FREQ=WEEKLY;COUNT=1\r\n"));
    const QVariantList maps = events("2024-05-01", "2024-06-01");
    // One holiday, two days of the daily series and one floating event.
    ASSERT_EQ(maps.size(), 4);
    const QVariantMap holiday = withUid(maps, "may-day").value(0).toMap();
    EXPECT_EQ(holiday.value("start"), QStringLiteral("2024-05-01"));
    EXPECT_EQ(holiday.value("end"), QStringLiteral("2024-05-02"));
    EXPECT_EQ(holiday.value("occurrence_date"), QStringLiteral("2024-05-01"));
    EXPECT_EQ(holiday.value("all_day"), true);
    EXPECT_EQ(holiday.value("time_zone"), QVariant());
    EXPECT_EQ(holiday.value("series_id"), QVariant());
    EXPECT_FALSE(holiday.contains("_rrule"));
    EXPECT_EQ(holiday.value("id"), QStringLiteral("may-day"));
    const QVariantList daily = withUid(maps, "monthly-day");
    ASSERT_EQ(daily.size(), 2);
    // The id holds an instant even for an all-day series: 3 May begins in Berlin at 22:00Z on 2
    // May.
    EXPECT_EQ(daily[0].toMap().value("id"), QStringLiteral("monthly-day|2024-05-02T22:00:00Z"));
    EXPECT_EQ(daily[0].toMap().value("_time_zone"), QString());
    EXPECT_EQ(daily[0].toMap().value("_rrule"), QStringLiteral("FREQ=DAILY;UNTIL=20240504"));
    const QVariantMap floating = withUid(maps, "floating").value(0).toMap();
    // A time without a zone is read in the device's zone, so 8:00 becomes 06:00Z. time_zone stays
    // null, while _time_zone names the zone that was used.
    EXPECT_EQ(floating.value("start"), QStringLiteral("2024-05-10T06:00:00Z"));
    EXPECT_EQ(floating.value("time_zone"), QVariant());
    EXPECT_EQ(floating.value("_time_zone"), QStringLiteral("Europe/Berlin"));
    // With two rules the series is marked as not editable, and _rrule carries the first of them.
    EXPECT_EQ(floating.value("_series_editable"), false);
    EXPECT_EQ(floating.value("_rrule"), QStringLiteral("FREQ=DAILY;COUNT=1"));
}

TEST_F(CalendarBridgeOnStore, AlertsAndParticipantsAsAppSeesThem)
{
    // The second attendee repeats the organizer's address and the third has a telephone number
    // instead of a mail address. Neither of them is in the list that comes back.
    QString people = QStringLiteral(
        "ORGANIZER;CN=Boss:mailto:boss@example.org\r\n"
        "ATTENDEE;CN=Jo;PARTSTAT=ACCEPTED:MAILTO:Jo%40Ex.COM?subject=x\r\n"
        "ATTENDEE;PARTSTAT=DECLINED:mailto:boss@example.org\r\n"
        "ATTENDEE;PARTSTAT=TENTATIVE:tel:+4930123\r\n"
        "ATTENDEE;PARTSTAT=DELEGATED:mailto:d@example.org\r\n");
    for (int i = 0; i < 60; ++i)
        people += QStringLiteral("ATTENDEE:mailto:guest%1@example.org\r\n").arg(i);
    // One alert comes out of five alarms: the two at ten minutes count once, and a fixed instant,
    // a part of a minute and 30 days are left out.
    const QString alarms = QStringLiteral(
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER;VALUE=DATE-TIME:20240502T080000Z\r\nEND:VALARM\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT30M30S\r\nEND:VALARM\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-P30D\r\nEND:VALARM\r\n");
    writer->add(calendarId, vevent("meeting", QStringLiteral("DTSTART:20240502T100000Z\r\n"
                                                             "DTEND:20240502T110000Z\r\n"
                                                             "LAST-MODIFIED:20240420T101500Z\r\n") +
                                                  people + alarms));
    const QVariantMap map = events("2024-05-01", "2024-06-01").value(0).toMap();
    EXPECT_EQ(map.value("alerts"), QVariantList{10});
    EXPECT_EQ(map.value("time_zone"), QStringLiteral("UTC"));
    EXPECT_FALSE(map.value("modified").toString().isEmpty());
    EXPECT_EQ(map.value("organizer"),
              (QVariantMap{{"email", "boss@example.org"}, {"name", "Boss"}, {"self", false}}));
    const QVariantList attendees = map.value("attendees").toList();
    // Jo, the delegated one and guest0 to guest47 fill the 50 places, which is why the last entry
    // is guest47 although there are 60 guests.
    ASSERT_EQ(attendees.size(), 50);
    EXPECT_EQ(attendees[0], (QVariantMap{{"email", "jo@ex.com"}, {"name", "Jo"}, {"status", "accepted"}}));
    // DELEGATED has no word of its own on the channel and is given as needs_action. A missing name
    // becomes an empty text.
    EXPECT_EQ(attendees[1],
              (QVariantMap{{"email", "d@example.org"}, {"name", ""}, {"status", "needs_action"}}));
    EXPECT_EQ(attendees[49].toMap().value("email"), QStringLiteral("guest47@example.org"));
}

TEST_F(CalendarBridgeOnStore, EveryStoreChangeGivesOneChangedCall)
{
    // The new calendar itself was a change; count from here.
    processEventsUntil([] { return false; }, 300);
    // Set back after 300 ms of event loop, so that late calls about the new calendar don't count
    // for the events below.
    changed = 0;
    writer->add(calendarId, vevent("one", "DTSTART:20240502T100000Z\r\n"));
    // The call is awaited before the next event is written; two writes in quick succession could
    // otherwise be reported together.
    ASSERT_TRUE(processEventsUntil([&] { return changed >= 1; }, 10000));
    writer->add(calendarId, vevent("two", "DTSTART:20240503T100000Z\r\n"));
    ASSERT_TRUE(processEventsUntil([&] { return changed >= 2; }, 10000));
    // Gives a surplus call the time to arrive. The waits above are content with "at least", so the
    // exact count is checked after this.
    processEventsUntil([] { return false; }, 300);
    EXPECT_EQ(changed, 2);
}

TEST_F(CalendarBridgeOnStore, CreatesEventsAndRefusesWhatItCannotCreate)
{
    const QString readOnly = QStringLiteral("birthdays"); // the store's own contacts calendar
    const auto birthdays = calendarMap(readOnly);
    struct Case {
        QVariant change;
        std::optional<QVariantMap> answer;
    };
    const QVariantMap payload{{"title", "Lunch"}, {"start", "2024-05-06T10:00:00Z"},
                              {"end", "2024-05-06T11:00:00Z"}};
    // The kind is compared with its case, so "Create" is as invalid as no kind. A missing calendar
    // id gets the same answer as an unknown one. The last row has a readable start but alerts that
    // are no list.
    const Case cases[] = {
        {QVariantMap{{"kind", "Create"}, {"calendar_id", calendarId}, {"payload", payload}},
         failedWith("The calendar change is invalid.")},
        {QVariantMap{{"calendar_id", calendarId}, {"payload", payload}},
         failedWith("The calendar change is invalid.")},
        {QVariantMap{{"kind", "create"}, {"calendar_id", "gone"}, {"payload", payload}},
         failedWith("The calendar no longer exists on this Mac.")},
        {QVariantMap{{"kind", "create"}, {"payload", payload}},
         failedWith("The calendar no longer exists on this Mac.")},
        {QVariantMap{{"kind", "create"}, {"calendar_id", calendarId},
                     {"payload", QVariantMap{{"start", "2024-05-06"}, {"alerts", 5}}}},
         failedWith("The alert couldn't be saved.")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(call(QStringLiteral("apply"), c.change).value.toMap(), *c.answer);
    // A list is no change at all, so the answer is an error with a code and not a map with the
    // status "failed".
    const MethodResult list = call(QStringLiteral("apply"), QVariantList{});
    EXPECT_EQ(list.code, QStringLiteral("invalid"));
    EXPECT_EQ(list.message, QStringLiteral("Invalid calendar change."));
    ASSERT_TRUE(birthdays);
    EXPECT_EQ(birthdays->value("writable"), false);
    EXPECT_EQ(apply({{"kind", "create"}, {"calendar_id", readOnly}, {"payload", payload}}),
              failedWith("The calendar is read-only."));
    EXPECT_TRUE(withUid(events(), QString()).isEmpty());
    // The row with the bad alerts had a usable start, so saving before the whole payload is
    // checked would leave an event here.
    EXPECT_EQ(events().size(), 0); // nothing was half-written

    QVariantMap repeating = payload;
    repeating.insert("recurrence", QVariantMap{{"frequency", "weekly"},
                                               {"ends", QVariantMap{{"type", "after"}, {"count", 3}}}});
    repeating.insert("alerts", QVariantList{QVariantMap{{"offset_minutes", 15}}});
    const QVariantMap created =
        apply({{"kind", "create"}, {"calendar_id", calendarId}, {"payload", repeating}});
    EXPECT_EQ(created.value("status"), QStringLiteral("applied"));
    const QString uid = created.value("series_id").toString();
    ASSERT_FALSE(uid.isEmpty());
    // The id names the first occurrence by its start; series_id is the bare UID.
    EXPECT_EQ(created.value("event_id"), uid + QStringLiteral("|2024-05-06T10:00:00Z"));
    const QVariantList maps = events();
    ASSERT_EQ(maps.size(), 3);
    // Three occurrences, on 6, 13 and 20 May.
    EXPECT_EQ(maps[2].toMap().value("start"), QStringLiteral("2024-05-20T10:00:00Z"));
    EXPECT_EQ(maps[0].toMap().value("title"), QStringLiteral("Lunch"));
    EXPECT_EQ(maps[0].toMap().value("alerts"), QVariantList{15});
    // The payload names no zone and gives its times in UTC, yet the event gets the device's zone.
    EXPECT_EQ(maps[0].toMap().value("time_zone"), QStringLiteral("Europe/Berlin"));
    EXPECT_EQ(maps[0].toMap().value("_rrule"), QStringLiteral("FREQ=WEEKLY;COUNT=3"));

    // The unknown zone would refuse a timed event, but it doesn't matter for an all-day one.
    const QVariantMap allDay =
        apply({{"kind", "create"}, {"calendar_id", calendarId},
               {"payload", QVariantMap{{"all_day", true}, {"start", "2024-05-01"},
                                       {"end", "2024-05-02"}, {"time_zone", "Mars/Olympus"}}}});
    ASSERT_EQ(allDay.value("status"), QStringLiteral("applied"));
    // An event that doesn't repeat has its bare UID as event_id, so the id can be looked up in the
    // store as it is.
    const IcalComponentPtr day = stored(allDay.value("event_id").toString());
    ASSERT_TRUE(day);
    // Stored as plain dates without a time, with the exclusive end on 2 May. libical owns the
    // returned text, so it isn't freed here.
    EXPECT_STREQ(icaltime_as_ical_string(icalcomponent_get_dtstart(day.get())), "20240501");
    EXPECT_STREQ(icaltime_as_ical_string(icalcomponent_get_dtend(day.get())), "20240502");
}

TEST_F(CalendarBridgeOnStore, FindsAMovedOccurrenceByTheDateItsSeriesGivesIt)
{
    writer->add(calendarId, vevent("weekly", weeklyAt9()));
    // Moved 40 days on: only the wide search reaches it.
    ASSERT_EQ(update("weekly|2024-05-13T07:00:00Z",
                     {{"start", "2024-06-22T12:00:00Z"}, {"end", "2024-06-22T13:00:00Z"}}),
              (QVariantMap{{"status", "applied"},
                           {"event_id", "weekly|2024-05-13T07:00:00Z"},
                           {"series_id", "weekly"}}));
    const QVariantList maps = withUid(events("2024-06-22", "2024-06-23"), "weekly");
    ASSERT_EQ(maps.size(), 1);
    EXPECT_EQ(maps[0].toMap().value("detached"), true);
    // Only the start has moved. The occurrence date and the id keep the instant that the series
    // gives, 13 May, and so the same id still works for the second update.
    EXPECT_EQ(maps[0].toMap().value("occurrence_date"), QStringLiteral("2024-05-13T07:00:00Z"));
    EXPECT_EQ(maps[0].toMap().value("id"), QStringLiteral("weekly|2024-05-13T07:00:00Z"));
    const QVariantMap renamed = update("weekly|2024-05-13T07:00:00Z", {{"title", "Moved"}});
    EXPECT_EQ(renamed.value("status"), QStringLiteral("applied"));
    EXPECT_EQ(withUid(events("2024-06-22", "2024-06-23"), "weekly")[0].toMap().value("title"),
              QStringLiteral("Moved"));
    // The moved occurrence takes the place of the one from the rule, so its old day is empty.
    EXPECT_EQ(withUid(events("2024-05-13", "2024-05-14"), "weekly").size(), 0);
    // The span at the top level is no span: only that occurrence went.
    EXPECT_EQ(apply({{"kind", "delete"}, {"calendar_id", "stale-calendar"},
                     {"event_id", "weekly|2024-05-20T07:00:00Z"}, {"span", "future"}}),
              kApplied);
    // The rule gives eight Mondays from 6 May to 24 June. The moved occurrence is still in the
    // range on 22 June, and the one of 20 May is gone. It was found although the change named
    // another calendar.
    EXPECT_EQ(withUid(events("2024-05-01", "2024-07-01"), "weekly").size(), 8 - 1);
}

TEST_F(CalendarBridgeOnStore, AnswersForOccurrencesAndEventsThatAreGone)
{
    writer->add(calendarId, vevent("weekly", weeklyAt9()));
    writer->add(calendarId, vevent("gone-series", weeklyAt9()));
    writer->add(calendarId, vevent("plain|tomorrow", "DTSTART:20240502T100000Z\r\n"));
    ASSERT_EQ(remove("weekly|2024-05-13T07:00:00Z"), kApplied);
    // Already removed while the series goes on.
    EXPECT_EQ(remove("weekly|2024-05-13T07:00:00Z"), kApplied);
    // Deleting a single missing occurrence has nothing left to do and counts as applied. A future
    // delete is about the later ones too, and those still exist, so it must not claim success.
    EXPECT_EQ(remove("weekly|2024-05-13T07:00:00Z", {{"span", "future"}}),
              failedWith("This occurrence wasn't found on the Mac."));
    EXPECT_EQ(update("weekly|2024-05-13T07:00:00Z", {{"title", "x"}}),
              failedWith("This repeating event changed on the Mac. Try again."));
    // The whole series gone.
    ASSERT_FALSE(writer->store().remove(calendarId, "gone-series", QString(), StoreSpan::wholeEvent));
    // With the series gone a delete has reached its goal, but an update has nothing to change and
    // fails.
    EXPECT_EQ(remove("gone-series|2024-05-13T07:00:00Z"), kApplied);
    EXPECT_EQ(update("gone-series|2024-05-13T07:00:00Z", {{"title", "x"}}),
              failedWith("This repeating event changed on the Mac. Try again."));
    // Plain identifiers, one of them with a "|" that is no instant.
    EXPECT_EQ(update("no-such-event", {{"title", "x"}}), failedWith("The event no longer exists."));
    EXPECT_EQ(remove("no-such-event"), kApplied);
    // The part after the "|" is taken as an occurrence only if it is an instant. "tomorrow" is
    // none, so the whole text is the UID.
    EXPECT_EQ(update("plain|tomorrow", {{"title", "Renamed"}}).value("status"),
              QStringLiteral("applied"));
    EXPECT_EQ(withUid(events(), "plain|tomorrow")[0].toMap().value("title"), QStringLiteral("Renamed"));
    EXPECT_EQ(remove("plain|tomorrow"), kApplied);
    EXPECT_TRUE(withUid(events(), "plain|tomorrow").isEmpty());
}

TEST_F(CalendarBridgeOnStore, AFutureChangeSplitsTheSeriesAndTheOldNamesStillFindIt)
{
    // The alarm is there to show that the second half of the series takes over what the change
    // doesn't mention.
    writer->add(calendarId, vevent("weekly", weeklyAt9("BEGIN:VALARM\r\nACTION:DISPLAY\r\n"
                                                       "TRIGGER:-PT10M\r\nEND:VALARM\r\n")));
    const QVariantMap split =
        update("weekly|2024-05-20T07:00:00Z", {{"title", "Later standup"},
                                               {"start", "2024-05-20T08:00:00Z"},
                                               {"end", "2024-05-20T08:30:00Z"},
                                               {"span", "future"}});
    ASSERT_EQ(split.value("status"), QStringLiteral("applied"));
    const QString newUid = split.value("series_id").toString();
    ASSERT_NE(newUid, QStringLiteral("weekly"));
    // The second half is a series with its own UID, and its id holds the new start, 08:00Z, not
    // the 07:00Z by which the occurrence was named.
    EXPECT_EQ(split.value("event_id"), newUid + QStringLiteral("|2024-05-20T08:00:00Z"));
    const QVariantList maps = events("2024-05-01", "2024-06-11");
    // The new UID isn't known in advance, so occurrences of the new series are written as "new"
    // and their start, and those of the old one by their id.
    QStringList titles;
    for (const QVariant &each : maps)
        titles.append(each.toMap().value("id").toString().section('|', 0, 0) == newUid
                          ? QStringLiteral("new ") + each.toMap().value("start").toString()
                          : each.toMap().value("id").toString());
    EXPECT_EQ(titles, (QStringList{"weekly|2024-05-06T07:00:00Z", "weekly|2024-05-13T07:00:00Z",
                                   "new 2024-05-20T08:00:00Z", "new 2024-05-27T08:00:00Z",
                                   "new 2024-06-03T08:00:00Z", "new 2024-06-10T08:00:00Z"}));
    EXPECT_EQ(maps[2].toMap().value("alerts"), QVariantList{10});
    // The old series ends one second before the original start of the split occurrence: 07:00:00Z
    // becomes an UNTIL of 06:59:59Z.
    const IcalComponentPtr old = stored("weekly");
    ASSERT_TRUE(old);
    EXPECT_EQ(QString::fromUtf8(icalproperty_get_value_as_string(
                  icalcomponent_get_first_property(old.get(), ICAL_RRULE_PROPERTY))),
              QStringLiteral("FREQ=WEEKLY;UNTIL=20240520T065959Z"));
    // Named by the old base and an instant after the split.
    const QVariantMap later = update("weekly|2024-06-03T08:00:00Z", {{"title", "Moved on"}});
    EXPECT_EQ(later.value("status"), QStringLiteral("applied"));
    // The old UID has no occurrence on that day any more. The change must reach the series that
    // follows it, and without a span it starts no third one.
    EXPECT_EQ(later.value("series_id"), newUid);
    // A future delete ends the series there.
    EXPECT_EQ(remove(newUid + QStringLiteral("|2024-06-10T08:00:00Z"), {{"span", "future"}}),
              kApplied);
    // 6 and 13 May from the old series, then 20 and 27 May and 3 June from the new one.
    EXPECT_EQ(events("2024-05-01", "2025-01-01").size(), 5);
}

TEST_F(CalendarBridgeOnStore, ARefusedChangeLeavesTheStoredEventAsItWas)
{
    writer->add(calendarId, vevent("notes", QStringLiteral("SUMMARY:Keep\r\nDTSTART:20240502T100000Z\r\n"
                                                           "DESCRIPTION:") +
                                                QString(9000, QLatin1Char('n')) + "\r\n"));
    // The title is valid and the start is not. Neither may be stored, which the title "Keep"
    // proves further down.
    EXPECT_EQ(update("notes", {{"title", "Half"}, {"start", "soon"}}),
              failedWith("The event time is invalid."));
    EXPECT_EQ(update("notes", {{"title", "Half"}, {"recurrence", QVariantMap{{"frequency", "x"}}}}),
              failedWith("The repeat rule couldn't be saved."));
    QVariantMap map = events().value(0).toMap();
    EXPECT_EQ(map.value("title"), QStringLiteral("Keep"));
    // The notes are cut to 8000 characters for the channel, so the app never holds the whole text.
    EXPECT_EQ(map.value("notes").toString().size(), 8000);
    // The cut notes coming back leave the whole notes in the store.
    ASSERT_EQ(update("notes", {{"title", "Echo"}, {"description", map.value("notes")}}).value("status"),
              QStringLiteral("applied"));
    // Read from the store itself, since the channel would show 8000 characters in either case.
    const IcalComponentPtr event = stored("notes");
    EXPECT_EQ(QString::fromUtf8(icalcomponent_get_description(event.get())).size(), 9000);
    EXPECT_STREQ(icalcomponent_get_summary(event.get()), "Echo");
}

TEST_F(CalendarBridgeOnStore, ASeriesWithoutEndInSecondsIsLeftOutAndTheRestAnswered)
{
    // Over the ten years queried this rule would give more than 300 million occurrences.
    writer->add(calendarId, vevent("every-second", "DTSTART:20240501T000000Z\r\nRRULE:FREQ=SECONDLY\r\n"));
    writer->add(calendarId, vevent("weekly", weeklyAt9()));
    const QVariantList maps = events("2024-05-01", "2034-05-01");
    EXPECT_TRUE(withUid(maps, "every-second").isEmpty());
    // 1 May 2034 is exactly 521 weeks after the first occurrence, but the range ends at its
    // midnight and the event begins at 9:00. So the occurrences 0 to 520 remain. One series that
    // can't be expanded must not cost the others their answer.
    EXPECT_EQ(withUid(maps, "weekly").size(), 521);
}

// Without a session bus (in a child process of this program, which never reaches a bus).
TEST(CalendarBridgeWithoutBus, EveryMethodAnswersUnavailable)
{
    // The same test plays both parts. The parent starts this program again with the variable set,
    // and the child takes this branch and returns; without the variable each child would start
    // another one.
    if (qEnvironmentVariableIsSet("ORVO_CALENDAR_CHILD")) {
        HostMessenger messenger;
        MacCalendarBridge bridge(messenger);
        for (const char *method : {"authorizationStatus", "requestAccess", "calendars", "events",
                                   "deviceTimeZone", "apply"}) {
            const MethodResult result =
                test::callHostAndWait(messenger, kChannel, QString::fromLatin1(method),
                                      QVariantMap{}, 30000);
            EXPECT_EQ(result.code, QStringLiteral("unavailable")) << method;
            EXPECT_EQ(result.message, QStringLiteral("Calendar access is unavailable."));
        }
        // A missing bus doesn't change the answer to an unknown method.
        EXPECT_TRUE(test::callHostAndWait(messenger, kChannel, "nope").isNotImplemented());
        return;
    }
    QTemporaryDir dir;
    QProcess child;
    // Starts from the full environment, so the child still finds what this program needs to run,
    // and changes just the entries below.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ORVO_CALENDAR_CHILD", "1");
    // Points to a socket in the new, empty folder, so a connection attempt finds nothing there.
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus"));
    // D-Bus can also find or start a session bus through an X11 display, so that way is closed
    // too.
    environment.remove("DISPLAY");
    child.setProcessEnvironment(environment);
    // The filter limits the child to this one test, so it doesn't run the tests that need the
    // store.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=CalendarBridgeWithoutBus.*")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    // googletest also exits with 0 when the filter matches no test. This line proves that the
    // child really ran one and passed it.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}

} // namespace
} // namespace orvo::host
