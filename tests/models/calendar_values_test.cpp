/*
 * Checks the small records that calendar data is made of: repeat rules, alerts, invitees,
 * organizers, invite settings, address suggestions, Mac calendar messages and time zone names.
 * Most tests feed JSON text to a reader and compare the result, with the limits tried on both
 * sides. How bad input is treated differs by record and sometimes by field: it may become a
 * default, drop one entry, refuse the record or throw.
 */
#include "core/errors.h"
#include "core/json.h"
#include "models/calendar_values.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

Json calendarValuesJson(const char *text)
{
    return Json::parse(text);
}

TEST(CalendarValues, RecurrenceReadsEditableRulesOrFallsBackToTheRuleText)
{
    // The rule text says the second Tuesday while the position says the last one. The result has
    // ordinal -1, so the position comes from its own field and is not worked out from the text.
    const auto full = EventRecurrence::fromJson(calendarValuesJson(R"({
        "frequency":"monthly","rrule":"FREQ=MONTHLY;BYDAY=2TU","editable":true,"interval":2,
        "position":{"ordinal":-1,"weekday":"TU"},"ends":{"type":"after","count":4},
        "weekdays":["MO","FR"],"month_days":[1,-1,31],"months":[1,12]})"));
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->editable);
    EXPECT_EQ(full->frequency, QStringLiteral("monthly"));
    EXPECT_EQ(full->rrule, QStringLiteral("FREQ=MONTHLY;BYDAY=2TU"));
    EXPECT_EQ(full->interval, 2);
    EXPECT_EQ(full->position, (RecurrencePosition{-1, QStringLiteral("TU")}));
    EXPECT_EQ(full->ends.type, RecurrenceEnd::Type::after);
    EXPECT_EQ(full->ends.count, 4);
    EXPECT_EQ(full->weekdays, (QStringList{QStringLiteral("MO"), QStringLiteral("FR")}));
    EXPECT_EQ(full->monthDays, (QList<int>{1, -1, 31}));
    EXPECT_EQ(full->months, (QList<int>{1, 12}));
    // The written form leaves out rrule and editable. The expected text goes through parse and
    // dump as well, which removes its line breaks and spaces before the comparison.
    EXPECT_EQ(full->toJson().dump(),
              calendarValuesJson(R"({"frequency":"monthly","interval":2,"weekdays":["MO","FR"],
                  "month_days":[1,-1,31],"position":{"ordinal":-1,"weekday":"TU"},"months":[1,12],
                  "ends":{"type":"after","count":4}})")
                  .dump());

    // Each row breaks one editable field: the rule keeps only its frequency and text.
    const char *readOnlyRules[] = {
        R"({"frequency":"weekly","rrule":"R","editable":true,"interval":0,"ends":{"type":"never"}})",
        R"({"frequency":"weekly","rrule":"R","editable":true,"interval":1000,"ends":{"type":"never"}})",
        R"({"frequency":"weekly","rrule":"R","editable":true,"interval":1.0,"ends":{"type":"never"}})",
        R"({"frequency":"weekly","rrule":"R","editable":true,"ends":{"type":"never"},"position":{"ordinal":0,"weekday":"MO"}})",
        R"({"frequency":"weekly","rrule":"R","editable":true,"ends":{"type":"never"},"position":{"ordinal":6,"weekday":"MO"}})",
        R"({"frequency":"weekly","rrule":"R","editable":true,"ends":{"type":"never"},"weekdays":["XX"]})",
        R"({"frequency":"weekly","rrule":"R","editable":true,"ends":{"type":"never"},"month_days":[0]})",
        R"({"frequency":"weekly","rrule":"R","editable":true,"ends":{"type":"never"},"month_days":[-2]})",
        R"({"frequency":"weekly","rrule":"R","editable":true,"ends":{"type":"never"},"months":[13]})",
        R"({"frequency":"weekly","rrule":"R","editable":true,"ends":{"type":"on","date":"2026-02-30"}})",
        R"({"frequency":"weekly","rrule":"R","editable":true,"ends":{"type":"after"}})",
        R"({"frequency":"weekly","rrule":"R","editable":true})",
    };
    for (const char *text : readOnlyRules) {
        const auto rule = EventRecurrence::fromJson(calendarValuesJson(text));
        ASSERT_TRUE(rule) << text;
        EXPECT_FALSE(rule->editable) << text;
        EXPECT_EQ(rule->frequency, QStringLiteral("weekly")) << text;
        EXPECT_EQ(rule->rrule, QStringLiteral("R")) << text;
        // The interval returns to 1 even in the rows that sent 0 or 1000, so a refused value does
        // not leak into the read-only rule.
        EXPECT_EQ(rule->interval, 1) << text;
        EXPECT_TRUE(rule->weekdays.isEmpty() && rule->monthDays.isEmpty() &&
                    rule->months.isEmpty() && !rule->position)
            << text;
    }

    // With 32 month days the rule is not editable; removing one leaves 31 and it is. All entries
    // are the same day, so the limit is on the length of the list and repeated days are accepted.
    Json many =
        calendarValuesJson(R"({"frequency":"daily","editable":true,"ends":{"type":"never"}})");
    many["month_days"] = Json::array();
    for (int day = 0; day < 32; ++day)
        many["month_days"].push_back(1);
    EXPECT_FALSE(EventRecurrence::fromJson(many)->editable);
    many["month_days"].erase(0);
    EXPECT_TRUE(EventRecurrence::fromJson(many)->editable);

    // An end of type "on" is written with its date and without a count.
    const auto onDate = EventRecurrence::fromJson(calendarValuesJson(
        R"({"frequency":"yearly","editable":true,"ends":{"type":"on","date":"2027-03-01"}})"));
    EXPECT_EQ(onDate->toJson()["ends"].dump(), R"({"type":"on","date":"2027-03-01"})");
    EXPECT_EQ(onDate->toJson()["position"], Json());

    // An unknown frequency becomes empty and makes the rule read-only, and a rule text that is no
    // string becomes empty too. A rule is still returned; the array below gives none at all.
    const auto unknown = EventRecurrence::fromJson(calendarValuesJson(
        R"({"frequency":"hourly","rrule":7,"editable":true,"ends":{"type":"never"}})"));
    EXPECT_EQ(unknown->frequency, QString());
    EXPECT_EQ(unknown->rrule, QString());
    EXPECT_FALSE(unknown->editable);
    EXPECT_EQ(EventRecurrence::fromJson(Json::array()), std::nullopt);
    // A rule text that is too long is cut to 1000 characters instead of being refused.
    Json longRule = {{"rrule", std::string(1200, 'R')}};
    EXPECT_EQ(EventRecurrence::fromJson(longRule)->rrule.size(), 1000);
}

TEST(CalendarValues, AlertsKeepFiveDistinctOffsetsInRange)
{
    // Something other than a list gives no value, which callers can tell apart from a list without
    // alerts.
    EXPECT_EQ(parseAlerts(Json::object()), std::nullopt);
    // Traced in order: 10 is kept and its repeat dropped, "x" is no object, -20161 and 40321 lie
    // one minute outside the range, and 5.0 is not an integer. Then -20160 (14 days), 40320 (28
    // days), 0 and 1 bring the list to five, so 2 is left out. Refused entries do not use up
    // places.
    EXPECT_EQ(parseAlerts(calendarValuesJson(R"([
        {"offset_minutes":10},{"offset_minutes":10},"x",{"offset_minutes":-20161},
        {"offset_minutes":40321},{"offset_minutes":5.0},{"offset_minutes":-20160},
        {"offset_minutes":40320},{"offset_minutes":0},{"offset_minutes":1},{"offset_minutes":2}])")),
              (QList<int>{10, -20160, 40320, 0, 1}));
    EXPECT_EQ(alertsJson({15, 0}).dump(), R"([{"offset_minutes":15},{"offset_minutes":0}])");
}

TEST(CalendarValues, InviteesOrganizerAndSettingsReadLeniently)
{
    // Two of the five are kept. The others have an unknown status, an empty address, or a null
    // name together with a numeric comment. Addresses are put into lower case. The flag managed is
    // true unless it is really false, so the text "no" still reads as true.
    const auto invitees = parseInvitees(calendarValuesJson(R"([
        {"email":"Ada@Example.com","status":"accepted","managed":false,"reason":"r"},
        {"email":"b@example.com","status":"maybe"},
        {"email":"","status":"held"},
        {"email":"c@example.com","status":"held","name":null,"comment":7},
        {"email":"d@example.com","status":"failed","name":"Dee","comment":"late","managed":"no"}])"));
    ASSERT_EQ(invitees.size(), 2);
    EXPECT_EQ(invitees[0].email, QStringLiteral("ada@example.com"));
    EXPECT_FALSE(invitees[0].managed);
    EXPECT_EQ(invitees[0].reason, QStringLiteral("r"));
    EXPECT_EQ(invitees[1].name, QStringLiteral("Dee"));
    EXPECT_EQ(invitees[1].comment, QStringLiteral("late"));
    EXPECT_TRUE(invitees[1].managed);
    EXPECT_TRUE(parseInvitees(Json()).isEmpty());

    // Only the first 200 entries are kept. They all have the same address, so repeated invitees
    // are not merged.
    Json many = Json::array();
    for (int index = 0; index < 205; ++index)
        many.push_back({{"email", "p@example.com"}, {"status", "held"}});
    EXPECT_EQ(parseInvitees(many).size(), 200);

    // A missing name reads as empty, but a name of the wrong type refuses the whole organizer.
    EXPECT_EQ(CalendarOrganizer::fromJson(calendarValuesJson(R"({"email":"o@example.com"})")),
              (CalendarOrganizer{QStringLiteral("o@example.com"), QString()}));
    EXPECT_EQ(CalendarOrganizer::fromJson(calendarValuesJson(R"({"email":"o@x.io","name":1})")),
              std::nullopt);

    // The bot without name and address is dropped, while the reason of the wrong type is only
    // treated as absent and the other settings survive. An object in place of the bot list leaves
    // everything at its default.
    const CalendarInviteSettings settings = CalendarInviteSettings::fromJson(calendarValuesJson(
        R"({"invite_bots":[{"bot_id":"b1","name":"Ada","address":"ada@bots.io"},{"bot_id":"b2"}],
            "invite_bot_id":"b1","invites_unavailable_reason":5})"));
    EXPECT_EQ(settings.inviteBots, (QList<InviteBot>{{QStringLiteral("b1"), QStringLiteral("Ada"),
                                                      QStringLiteral("ada@bots.io")}}));
    EXPECT_EQ(settings.inviteBotId, QStringLiteral("b1"));
    EXPECT_EQ(settings.invitesUnavailableReason, std::nullopt);
    EXPECT_EQ(CalendarInviteSettings::fromJson(calendarValuesJson(R"({"invite_bots":{}})")),
              CalendarInviteSettings{});
}

TEST(CalendarValues, InviteeAddressRule)
{
    struct Case {
        QString address;
        bool valid;
    };
    // Spaces around the address are tolerated, but a line break, a zero-width character or a
    // direction mark is not. The part before the @ may have 64 characters, and the last label
    // needs 2 to 63 letters. Between "ada@" and ".com", 190 characters pass and 191 fail. The
    // length limit applies before trimming: the last row has 250 spaces and 6 characters, 256 in
    // all, although the address inside is valid.
    const Case cases[] = {
        {QStringLiteral("ada@example.com"), true},
        {QStringLiteral("  ada.l+cal@mail.example.co  "), true},
        {QString(64, QLatin1Char('a')) + QStringLiteral("@example.com"), true},
        {QString(65, QLatin1Char('a')) + QStringLiteral("@example.com"), false},
        {QStringLiteral("@example.com"), false},
        {QStringLiteral("a@b@example.com"), false},
        {QStringLiteral("a b@example.com"), false},
        {QStringLiteral("a<b@example.com"), false},
        {QStringLiteral("a,b@example.com"), false},
        {QStringLiteral("a;b@example.com"), false},
        {QStringLiteral("a\"b@example.com"), false},
        {QStringLiteral("a(b@example.com"), false},
        {QStringLiteral("a[b@example.com"), false},
        {QStringLiteral("a\\b@example.com"), false},
        {QStringLiteral("ada@example"), false},
        {QStringLiteral("ada@example.c"), false},
        {QStringLiteral("ada@example.c0m"), false},
        {QStringLiteral("ada@exa_mple.com"), false},
        {QStringLiteral("ada@") + QString(190, QLatin1Char('e')) + QStringLiteral(".com"), true},
        {QStringLiteral("ada@") + QString(191, QLatin1Char('e')) + QStringLiteral(".com"), false},
        {QStringLiteral("ada@example.") + QString(63, QLatin1Char('c')), true},
        {QStringLiteral("ada@example.") + QString(64, QLatin1Char('c')), false},
        {QStringLiteral("ad\u200Ba@example.com"), false},
        {QStringLiteral("ada@example.com\u202E"), false},
        {QStringLiteral("ad\u00ADa@example.com"), false},
        {QStringLiteral("ada@example.com\n"), false},
        {QStringLiteral("\uFEFFada@example.com"), false},
        {QStringLiteral("ad\uFFFAa@example.com"), false},
        {QString(250, QLatin1Char(' ')) + QStringLiteral("a@b.io"), false}, // over 254 in all
    };
    for (const Case &c : cases)
        EXPECT_EQ(isInviteeEmail(c.address), c.valid) << c.address.toStdString();
}

TEST(CalendarValues, Suggestions)
{
    // The address is returned without its surrounding spaces. The sources "contact" and "invited"
    // are accepted, and a null name reads as empty.
    EXPECT_EQ(InviteeSuggestion::fromJson(calendarValuesJson(
                  R"({"email":" ada@example.com ","name":"Ada","source":"contact"})")),
              (InviteeSuggestion{QStringLiteral("ada@example.com"), QStringLiteral("Ada")}));
    EXPECT_EQ(InviteeSuggestion::fromJson(calendarValuesJson(
                  R"({"email":"b@example.com","name":null,"source":"invited"})")),
              (InviteeSuggestion{QStringLiteral("b@example.com"), QString()}));
    // Each of these is dropped for one reason: an unknown source, an invalid address, a name that
    // is no string, or a value that is no object.
    const char *dropped[] = {
        R"({"email":"b@example.com","source":"directory"})",
        R"({"email":"not an address","source":"contact"})",
        R"({"email":"b@example.com","name":3,"source":"contact"})",
        R"(["b@example.com"])",
    };
    for (const char *text : dropped)
        EXPECT_EQ(InviteeSuggestion::fromJson(calendarValuesJson(text)), std::nullopt) << text;
}

TEST(CalendarValues, MacCalendarRecords)
{
    // The time arrives in seconds with a fraction: 1700000000.25 becomes 1700000000250
    // milliseconds. The number among the calendar ids is skipped and the ids around it are kept.
    const MacCalendarStatus status = MacCalendarStatus::fromPayload(calendarValuesJson(
        R"({"connected":true,"synced_at":1700000000.25,"pending":3,"events":12,
            "calendar_ids":["a",1,"b"]})"));
    EXPECT_TRUE(status.connected);
    EXPECT_EQ(status.syncedAt, Instant::fromMillis(1'700'000'000'250LL, true));
    EXPECT_EQ(status.pending, 3);
    EXPECT_EQ(status.calendarIds, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // Wrong types in these three fields give the same status as no fields at all. The event count
    // is stricter: text in it throws, as the next check shows.
    const MacCalendarStatus lenient = MacCalendarStatus::fromPayload(
        calendarValuesJson(R"({"connected":"yes","synced_at":"now","pending":2.5})"));
    EXPECT_EQ(lenient, MacCalendarStatus{});
    EXPECT_THROW(MacCalendarStatus::fromPayload(calendarValuesJson(R"({"events":"many"})")),
                 JsonTypeError);
    // The milliseconds are rounded, not cut; a time beyond any instant makes the reply unreadable.
    EXPECT_EQ(MacCalendarStatus::fromPayload(calendarValuesJson(R"({"synced_at":1700000000.4996})"))
                  .syncedAt,
              Instant::fromMillis(1'700'000'000'500LL, true));
    // Even 2.0 reads as 0, because a number written with a decimal point is not taken as an
    // integer.
    EXPECT_EQ(MacCalendarStatus::fromPayload(calendarValuesJson(R"({"pending":2.0})")).pending, 0);
    EXPECT_THROW(MacCalendarStatus::fromPayload(calendarValuesJson(R"({"synced_at":8.7e12})")),
                 FormatError);

    // Without a reason the failure gets a fixed sentence, so there is always something to show
    // when the field is missing.
    EXPECT_EQ(MacCalendarFailure::fromPayload(Json::object()),
              (MacCalendarFailure{QString(), QStringLiteral("The change couldn't be applied.")}));
    EXPECT_EQ(MacCalendarFailure::fromPayload(
                  calendarValuesJson(R"({"id":"f1","title":"Lunch","reason":"Read-only"})")),
              (MacCalendarFailure{QStringLiteral("Lunch"), QStringLiteral("Read-only")}));
    // The id is checked for its type although the parsed failure holds only title and reason, so a
    // numeric id still throws.
    for (const char *text : {R"({"id":4})", R"({"title":false})", R"({"reason":[]})"})
        EXPECT_THROW(MacCalendarFailure::fromPayload(calendarValuesJson(text)), JsonTypeError)
            << text;

    const MacCalendarOp op = MacCalendarOp::fromPayload(calendarValuesJson(
        R"({"id":"op1","kind":"create","calendar_id":"c1","payload":{"title":"T"}})"));
    EXPECT_EQ(op.id, QStringLiteral("op1"));
    EXPECT_EQ(op.kind, QStringLiteral("create"));
    EXPECT_EQ(op.calendarId, QStringLiteral("c1"));
    EXPECT_EQ(op.eventId, std::nullopt);
    EXPECT_EQ(op.payload->dump(), R"({"title":"T"})");
    // A payload that is no object becomes an empty one, unlike the id, kind and event id below,
    // which throw when their type is wrong.
    EXPECT_EQ(MacCalendarOp::fromPayload(calendarValuesJson(R"({"payload":[1]})")).payload->dump(),
              "{}");
    // The host's argument keeps its keys in this order, the missing event id written as null.
    EXPECT_EQ(op.toBridge().dump(),
              R"({"kind":"create","calendar_id":"c1","event_id":null,"payload":{"title":"T"}})");
    for (const char *text : {R"({"id":1})", R"({"kind":{}})", R"({"event_id":2})"})
        EXPECT_THROW(MacCalendarOp::fromPayload(calendarValuesJson(text)), JsonTypeError) << text;
}

TEST(CalendarValues, DeviceTimeZoneNames)
{
    struct Case {
        std::optional<QString> zone;
        bool valid;
    };
    // Up to three parts joined by slashes are accepted and four are refused. A name must begin
    // with a letter, may not have an empty part, and can be at most 100 characters long.
    // "localtime", "posixrules" and "Factory" have a valid form but are refused by name. An empty
    // string and no value at all are both invalid.
    const Case cases[] = {
        {QStringLiteral("Europe/Paris"), true},
        {QStringLiteral("America/Argentina/Buenos_Aires"), true},
        {QStringLiteral("Etc/GMT+5"), true},
        {QStringLiteral("UTC"), true},
        {QStringLiteral("localtime"), false},
        {QStringLiteral("posixrules"), false},
        {QStringLiteral("Factory"), false},
        {QStringLiteral("A/B/C/D"), false},
        {QStringLiteral("/Europe"), false},
        {QStringLiteral("9Zone"), false},
        {QStringLiteral("1Europe/Paris"), false},
        {QStringLiteral("Europe/"), false},
        {QStringLiteral("Europe/Paris\n"), false},
        {QStringLiteral("Europe/ Paris"), false},
        {QString(), false},
        {std::nullopt, false},
        {QString(100, QLatin1Char('Z')), true},
        {QString(101, QLatin1Char('Z')), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(validDeviceTimeZone(c.zone), c.valid) << c.zone.value_or("(none)").toStdString();
}

} // namespace
} // namespace orvo
