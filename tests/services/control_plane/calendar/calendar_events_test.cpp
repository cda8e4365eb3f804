/*
 * Checks how a calendar event is read from the server's JSON: what a good reply becomes, which
 * faults refuse the whole event, and which keys are dropped without harm to the rest. Cases start
 * from a timed or an all-day sample, and calendarEventWith changes keys on a copy, so a result can
 * be traced to its edit. The records are built directly with fromJson and no request is made;
 * localFailure turns a refusal into the sentence to compare. The last test covers the copies made
 * from an event that has already been read.
 */
#include "core/json.h"
#include "services/control_plane/calendar/calendar_events.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::localFailure;

// The sentence for an object with a bad field. A reply that is no object at all gets a slightly
// different one, checked at the end of RejectedReplies.
const QString kInvalidCalendarEvent =
    QStringLiteral("The Orvo server returned an invalid calendar event.");

// A valid timed event; each case changes one key of it.
Json calendarEventSample()
{
    // Several values are chosen to show normalisation: an upper-case connection id, spaces around
    // the title, a null description, and an end with another offset than the start. Tidying them
    // up would weaken ReadsAValidEvent.
    return Json::parse(R"({"id":"evt-1","connection_id":"0F8FAD5B-D9CB-469F-A165-70867728950E",
        "calendar_id":"cal_1","title":"  Standup  ","description":null,"location":"Room 1",
        "start":"2026-03-02T09:00:00Z","end":"2026-03-02T10:30:00+01:00","all_day":false,
        "time_zone":"Europe/Paris","etag":"\"e1\"","read_only":false})");
}

// All-day events carry plain dates, and the end is the day after the last one covered, so this
// sample lasts one day. The empty zone is accepted here but refused on a timed event.
Json calendarAllDaySample()
{
    Json event = calendarEventSample();
    event["all_day"] = true;
    event["start"] = "2026-03-02";
    event["end"] = "2026-03-03";
    event["time_zone"] = "";
    return event;
}

// One key set (or removed, for none) on a sample.
struct CalendarEventEdit {
    const char *key;
    // No value removes the key, while a Json null sets it to null. The two must stay distinct,
    // because a missing invitees key and a null one read differently.
    std::optional<Json> value;
};

// Takes the event by value, so the sample a test shares between its cases stays as it was.
Json calendarEventWith(Json event, std::initializer_list<CalendarEventEdit> edits)
{
    for (const CalendarEventEdit &edit : edits) {
        if (edit.value)
            event[edit.key] = *edit.value;
        else
            event.erase(edit.key);
    }
    return event;
}

TEST(CalendarEventRecord, ReadsAValidEvent)
{
    const AccountCalendarEvent event = AccountCalendarEvent::fromJson(calendarEventSample());
    EXPECT_EQ(event.id, QStringLiteral("evt-1"));
    // The id is stored in lower case, whatever case the server used.
    EXPECT_EQ(event.connectionId, QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_EQ(event.title, QStringLiteral("Standup"));
    EXPECT_EQ(event.description, QString());
    // Start and end keep the text the server sent, offset included; only startsAt and endsAt turn
    // them into instants.
    EXPECT_EQ(event.start, QStringLiteral("2026-03-02T09:00:00Z"));
    EXPECT_EQ(event.end, QStringLiteral("2026-03-02T10:30:00+01:00"));
    // 10:30 at +01:00 is 09:30Z, half an hour after the 09:00Z start. Comparing the clock texts
    // alone would give ninety minutes.
    EXPECT_EQ(event.endsAt().micros() - event.startsAt().micros(), 30LL * 60 * 1'000'000);
    // The quotes are part of the etag's value and are kept.
    EXPECT_EQ(event.etag, QStringLiteral("\"e1\""));
    // The sample has no invitees key, so the people count as not loaded rather than as an empty
    // list.
    EXPECT_FALSE(event.peopleLoaded);
    EXPECT_FALSE(event.pending);
    EXPECT_EQ(event.travelMinutes, 0);
    EXPECT_EQ(event.url, std::nullopt);

    const AccountCalendarEvent allDay = AccountCalendarEvent::fromJson(calendarAllDaySample());
    EXPECT_TRUE(allDay.allDay);
    EXPECT_EQ(allDay.timeZone, QString());
    EXPECT_FALSE(allDay.startsAt().isUtc()); // a date is local midnight
}

// One bad value in any of these keys refuses the whole event, with the same sentence each time.
TEST(CalendarEventRecord, RejectedReplies)
{
    const Json timed = calendarEventSample();
    const Json allDay = calendarAllDaySample();
    struct Case {
        const char *name;
        Json event;
    };
    // The long texts are each one character past a round limit, such as 513 for the title, whose
    // 512 is accepted in LenientKeys. The floating start has no offset and so names no instant.
    // The bad date has the right shape but is a day that February does not have. An all-day event
    // with a date-time, or an end equal to its start, is refused too.
    const Case cases[] = {
        {"all-day end equal to start", calendarEventWith(allDay, {{"end", "2026-03-02"}})},
        {"timed empty zone", calendarEventWith(timed, {{"time_zone", ""}})},
        {"floating start", calendarEventWith(timed, {{"start", "2026-03-02T09:00:00"}})},
        {"end before start", calendarEventWith(timed, {{"end", "2026-03-02T08:00:00Z"}})},
        {"all-day date-time", calendarEventWith(allDay, {{"end", "2026-03-03T00:00:00Z"}})},
        {"bad date", calendarEventWith(allDay, {{"end", "2026-02-30"}})},
        {"http url", calendarEventWith(timed, {{"url", "http://meet.example.com/x"}})},
        {"url with user", calendarEventWith(timed, {{"url", "https://u:p@meet.example.com/x"}})},
        {"url no host", calendarEventWith(timed, {{"url", "https:///x"}})},
        {"url number", calendarEventWith(timed, {{"url", 5}})},
        {"id with dot", calendarEventWith(timed, {{"id", "evt.1"}})},
        {"id missing", calendarEventWith(timed, {{"id", std::nullopt}})},
        {"connection not uuid", calendarEventWith(timed, {{"connection_id", "conn-1"}})},
        {"calendar id too long",
         calendarEventWith(timed, {{"calendar_id", std::string(257, 'c')}})},
        {"title too long", calendarEventWith(timed, {{"title", std::string(513, 't')}})},
        {"title missing", calendarEventWith(timed, {{"title", std::nullopt}})},
        {"description too long",
         calendarEventWith(timed, {{"description", std::string(16385, 'd')}})},
        {"location number", calendarEventWith(timed, {{"location", 1}})},
        {"all_day missing", calendarEventWith(timed, {{"all_day", std::nullopt}})},
        {"zone too long", calendarEventWith(timed, {{"time_zone", std::string(129, 'z')}})},
        {"etag too long", calendarEventWith(timed, {{"etag", std::string(2049, 'e')}})},
        {"read_only string", calendarEventWith(timed, {{"read_only", "false"}})},
    };
    for (const Case &c : cases)
        EXPECT_EQ(localFailure([&] { AccountCalendarEvent::fromJson(c.event); }),
                  kInvalidCalendarEvent)
            << c.name;
    // An array has no keys to check, so it fails earlier and with the sentence for a wrong type.
    EXPECT_EQ(localFailure([] { AccountCalendarEvent::fromJson(Json::array()); }),
              QStringLiteral("The Orvo server returned invalid calendar event."));
}

// Covers values at the accepted edge and optional keys whose bad values fall back to a default
// instead of refusing the event.
TEST(CalendarEventRecord, LenientKeys)
{
    const Json timed = calendarEventSample();
    const auto read = [](const Json &event) { return AccountCalendarEvent::fromJson(event); };

    // The end is one microsecond after the start, which shows that the order check and the
    // instants keep six decimals. An empty etag and a link with a fragment are accepted as well.
    const AccountCalendarEvent accepted =
        read(calendarEventWith(timed, {{"end", "2026-03-02T09:00:00.000001Z"},
                                       {"url", "https://meet.example.com/x#room"},
                                       {"title", std::string(512, 't')},
                                       {"etag", ""}}));
    EXPECT_EQ(accepted.url, QUrl(QStringLiteral("https://meet.example.com/x#room")));
    EXPECT_EQ(accepted.endsAt().micros() - accepted.startsAt().micros(), 1);
    // A null link means no link, though a number in its place refuses the event.
    EXPECT_TRUE(read(calendarEventWith(timed, {{"url", nullptr}})).url == std::nullopt);

    EXPECT_TRUE(read(calendarEventWith(timed, {{"status", "pending"}})).pending);
    EXPECT_FALSE(read(calendarEventWith(timed, {{"status", "confirmed"}})).pending);

    // These keys have valid values, so what becomes of them below depends on the recurring flag
    // alone.
    const Json seriesKeys = calendarEventWith(
        timed, {{"series_id", "ser_1"},
                {"occurrence_start", "2026-03-02T09:00:00Z"},
                {"is_exception", true},
                {"recurrence", Json::parse(R"({"frequency":"daily","rrule":"FREQ=DAILY"})")}});
    // The text "true" is not a boolean, so the event counts as not recurring and its series keys
    // are ignored, valid as they are.
    const AccountCalendarEvent notRecurring =
        read(calendarEventWith(seriesKeys, {{"recurring", "true"}}));
    EXPECT_FALSE(notRecurring.recurring);
    EXPECT_EQ(notRecurring.seriesId, std::nullopt);
    EXPECT_EQ(notRecurring.occurrenceStart, std::nullopt);
    EXPECT_FALSE(notRecurring.isException);
    EXPECT_EQ(notRecurring.recurrence, std::nullopt);
    const AccountCalendarEvent recurring =
        read(calendarEventWith(seriesKeys, {{"recurring", true}}));
    EXPECT_EQ(recurring.seriesId, QStringLiteral("ser_1"));
    EXPECT_EQ(recurring.occurrenceStart, QStringLiteral("2026-03-02T09:00:00Z"));
    EXPECT_TRUE(recurring.isException);
    ASSERT_TRUE(recurring.recurrence);
    EXPECT_EQ(recurring.recurrence->rrule, QStringLiteral("FREQ=DAILY"));
    // In a recurring event, a series id with a slash and a start that is no time are each left
    // unset, and the event still reads.
    const AccountCalendarEvent badSeries = read(calendarEventWith(
        seriesKeys, {{"recurring", true}, {"series_id", "a/b"}, {"occurrence_start", "soon"}}));
    EXPECT_EQ(badSeries.seriesId, std::nullopt);
    EXPECT_EQ(badSeries.occurrenceStart, std::nullopt);

    struct Travel {
        Json event;
        int minutes;
    };
    // Minutes count up to 1440, one day. Values outside the range become 0 and are not clamped:
    // 1441 gives 0, not 1440. 30.0 is also refused, since it is written as a fraction, and an
    // all-day event has no travel time even with a valid 30.
    const Travel travels[] = {
        {calendarEventWith(timed, {{"travel_minutes", 1440}}), 1440},
        {calendarEventWith(timed, {{"travel_minutes", 1441}}), 0},
        {calendarEventWith(timed, {{"travel_minutes", 45}}), 45},
        {calendarEventWith(timed, {{"travel_minutes", 30.0}}), 0},
        {calendarEventWith(timed, {{"travel_minutes", -5}}), 0},
        {calendarEventWith(calendarAllDaySample(), {{"travel_minutes", 30}}), 0},
    };
    for (const Travel &travel : travels)
        EXPECT_EQ(read(travel.event).travelMinutes, travel.minutes) << travel.event.dump();

    EXPECT_FALSE(read(timed).peopleLoaded);
    // A null list still says that the server sent the people, so they count as loaded and empty.
    const AccountCalendarEvent nullPeople = read(calendarEventWith(timed, {{"invitees", nullptr}}));
    EXPECT_TRUE(nullPeople.peopleLoaded);
    EXPECT_TRUE(nullPeople.invitees.isEmpty());

    const AccountCalendarEvent extras = read(
        calendarEventWith(timed, {{"time_zone_set", true},
                                  {"can_invite", true},
                                  {"can_invite_reason", std::string(65, 'r')},
                                  {"busy_start", "2026-03-02T08:30:00Z"},
                                  {"alerts", Json::parse(R"([{"offset_minutes":10}])")},
                                  {"organizer", Json::parse(R"({"email":"o@example.com"})")}}));
    EXPECT_TRUE(extras.timeZoneSet);
    EXPECT_TRUE(extras.canInvite);
    // The reason sent has 65 characters; it is dropped alone, and can_invite beside it still
    // holds.
    EXPECT_EQ(extras.canInviteReason, std::nullopt);
    EXPECT_EQ(extras.busyStart, QStringLiteral("2026-03-02T08:30:00Z"));
    EXPECT_EQ(extras.alerts, QList<int>{10});
    ASSERT_TRUE(extras.organizer);
    // An all-day event ignores time_zone_set, even when it is true.
    EXPECT_EQ(
        read(calendarEventWith(calendarAllDaySample(), {{"time_zone_set", true}})).timeZoneSet,
        false);
}

TEST(CalendarEventRecord, CopiesKeepWhatIsNotGiven)
{
    const AccountCalendarEvent event = AccountCalendarEvent::fromJson(calendarEventSample());
    // Fields not named in the braces keep the event's values. Start, end and allDay change
    // together here because the form of the dates depends on the flag.
    const AccountCalendarEvent moved = event.copyWith({.start = QStringLiteral("2026-03-03"),
                                                       .end = QStringLiteral("2026-03-04"),
                                                       .allDay = true,
                                                       .split = true});
    EXPECT_EQ(moved.start, QStringLiteral("2026-03-03"));
    EXPECT_TRUE(moved.allDay);
    EXPECT_TRUE(moved.split);
    EXPECT_EQ(moved.title, event.title);
    EXPECT_EQ(moved.etag, event.etag);
    // An empty change must give an equal event, so a field that copyWith forgot to carry over
    // would show here if the sample gives it a value other than its default.
    EXPECT_EQ(event.copyWith({}), event);

    // The title differs on purpose, to show below that the merge takes the people and the right to
    // invite from this event but not its other fields.
    const AccountCalendarEvent withPeople = AccountCalendarEvent::fromJson(calendarEventWith(
        calendarEventSample(),
        {{"title", "Other"},
         {"can_invite", true},
         {"invitees", Json::parse(R"([{"email":"a@example.com","status":"held"}])")}}));
    const AccountCalendarEvent merged = event.withPeopleOf(withPeople);
    EXPECT_EQ(merged.title, QStringLiteral("Standup"));
    EXPECT_TRUE(merged.canInvite);
    EXPECT_TRUE(merged.peopleLoaded);
    ASSERT_EQ(merged.invitees.size(), 1);
    EXPECT_EQ(merged.invitees[0].email, QStringLiteral("a@example.com"));
}

} // namespace
} // namespace orvo
