/*
 * Checks the calendar event calls of the account gateway against a scripted HTTP server: listing,
 * fetching, creating, updating and deleting. A test usually scripts a reply for a method and path,
 * awaits a gateway call through the fixture, then inspects both the decoded result and the
 * recorded request. The helpers at the top are matched to each other: the sample draft and the
 * sample reply describe the same event, so an unmodified pair is accepted and a test changes just
 * the part it is about. Input that the gateway refuses locally is proved by a request count of
 * zero, which makes clearing the recorded requests between steps matter.
 */
#include "core/json.h"
#include "services/control_plane/calendar/account_calendar.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::ScriptedReply;

// Both IDs are upper case on purpose: the expected queries and bodies hold them in lower case, and
// the replies do too. The tests therefore also cover that the gateway normalises an ID before
// sending it and before comparing it with a reply.
const QString kEventsConnection = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
const QString kEventsOperation = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const QString kEventsCalendar = QStringLiteral("cal_1");

// A timed event of the requested calendar, 09:00 to 09:30 UTC.
Json eventsApiEvent(const char *id = "evt-1", const char *title = "Standup")
{
    // The connection and calendar here must stay equal to the constants above apart from letter
    // case, because replies from another connection or calendar are refused. Start, end and the
    // default title must likewise agree with eventsApiDraft.
    Json event = Json::parse(R"({"connection_id":"0f8fad5b-d9cb-469f-a165-70867728950e",
        "calendar_id":"cal_1","start":"2026-03-02T09:00:00Z","end":"2026-03-02T09:30:00Z",
        "all_day":false,"time_zone":"Europe/Paris","etag":"e2","read_only":false})");
    event["id"] = id;
    event["title"] = title;
    return event;
}

// Wraps an event in the reply envelope. The keys in extra, such as invite_error or split, become
// siblings of "event" rather than fields inside it; without extra the envelope holds the event
// alone. Since "event" is assigned last, it would replace a key of that name in extra.
QByteArray eventsApiReply(const Json &event, const char *extra = nullptr)
{
    Json reply = extra ? Json::parse(extra) : Json::object();
    reply["event"] = event;
    return QByteArray::fromStdString(reply.dump());
}

CalendarInvitee eventsApiInvitee(const char *email, const char *name, bool managed)
{
    CalendarInvitee invitee;
    invitee.email = QString::fromUtf8(email);
    invitee.name = QString::fromUtf8(name);
    // The status and the managed flag are local knowledge: neither appears in the bodies expected
    // below. The flag still matters on update, where it decides whether the invitee is sent at
    // all.
    invitee.status = QStringLiteral("needs_action");
    invitee.managed = managed;
    return invitee;
}

// Sets the frequency alone and leaves the other members at their defaults, so the creation test
// can show what a default rule looks like once serialised.
EventRecurrence eventsApiRule(const char *frequency)
{
    EventRecurrence rule;
    rule.frequency = QString::fromUtf8(frequency);
    return rule;
}

// A draft that passes the save checks yet is not in its final form. The title loses its outer
// spaces before sending, the description keeps them, and the null location goes out as an empty
// string. The start 10:00+01:00 is 09:00 UTC, the same instant as in eventsApiEvent, so comparing
// reply and draft has to work on instants and not on text.
CalendarEventFields eventsApiDraft()
{
    CalendarEventFields draft;
    draft.title = QStringLiteral("  Standup ");
    draft.description = QStringLiteral(" notes ");
    draft.location = QString();
    draft.start = QStringLiteral("2026-03-02T10:00:00+01:00");
    draft.end = QStringLiteral("2026-03-02T09:30:00Z");
    draft.timeZone = QStringLiteral("Europe/Paris");
    return draft;
}

// Binds the shared connection, calendar and operation IDs so that a test names just the values it
// varies. Tests that need a different ID, version or operation call the gateway directly instead.
class CalendarEventsApiTest : public test::GatewayTest {
protected:
    AccountCalendarGateway &calendar() { return gateway->calendar(); }

    QCoro::Task<AccountCalendarEventPage> list(Instant start, Instant end,
                                               std::optional<QString> cursor = std::nullopt)
    {
        // Asks for 50 events, while the expected queries carry limit=100: the number given here
        // does not reach the server.
        return calendar().listCalendarEvents(kEventsConnection, kEventsCalendar, start, end,
                                             std::move(cursor), 50);
    }

    QCoro::Task<AccountCalendarEvent> create(CalendarEventFields draft)
    {
        return calendar().createCalendarEvent(kEventsConnection, kEventsCalendar, kEventsOperation,
                                              std::move(draft));
    }

    // Targets evt-1 at version e1, so replies are scripted for the path ending in evt-1 and bodies
    // carry expected_etag "e1". Leaving out the span omits that key from the body.
    QCoro::Task<AccountCalendarEvent> update(CalendarEventFields draft,
                                             std::optional<QString> span = std::nullopt,
                                             bool clearRecurrence = false)
    {
        return calendar().updateCalendarEvent(kEventsConnection, kEventsCalendar,
                                              QStringLiteral("evt-1"), QStringLiteral("e1"),
                                              std::move(draft), std::move(span), clearRecurrence);
    }

    std::string sentBody() const { return onlyRequest().body.toStdString(); }
};

const Instant kEventsRangeStart = Instant::fromMillis(1'772'409'600'000LL, true); // 2026-03-02

TEST_F(CalendarEventsApiTest, ListingSendsItsQueryInOrderAndAFullPageLimit)
{
    answer("GET", "/v1/calendar/events", R"({"events":[],"next_cursor":null})");
    // 2,678,400 seconds are exactly 31 days, from 2 March to 2 April. This is the longest range
    // the gateway accepts; the next test adds one microsecond and is refused.
    const Instant end = kEventsRangeStart.addMicros(2'678'400LL * 1'000'000LL);
    const AccountCalendarEventPage page = test::await(list(kEventsRangeStart, end));
    EXPECT_TRUE(page.events.isEmpty());
    EXPECT_EQ(page.nextCursor, std::nullopt);
    const test::RecordedRequest sent = onlyRequest();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, "/v1/calendar/events");
    // Compared as one raw string, so the order of the parameters and the percent-encoding of the
    // colons are fixed as well as the values. A whole second is written with three decimals.
    EXPECT_EQ(sent.query, QByteArray("connection_id=0f8fad5b-d9cb-469f-a165-70867728950e"
                                     "&calendar_id=cal_1&start=2026-03-02T00%3A00%3A00.000Z"
                                     "&end=2026-04-02T00%3A00%3A00.000Z&limit=100"));
    // Only the first five header names are compared, in the order sent; later headers are free to
    // change.
    EXPECT_EQ(sent.headerNames().mid(0, 5),
              (QList<QByteArray>{"host", "accept", "authorization", "user-agent", "content-type"}));
    EXPECT_EQ(sent.header("authorization"), "Bearer token-1");
    EXPECT_TRUE(sent.body.isEmpty());

    // Drops the first listing so that onlyRequest below sees the second one alone.
    server.clearRequests();
    const Instant withMicros = kEventsRangeStart.addMicros(1);
    // The start is passed in local time but must go out in UTC, whatever zone the machine runs in.
    // One extra microsecond switches the fraction from three digits to six, so .000001 is not
    // lost, and the space in the cursor is form-encoded as a plus sign.
    test::await(list(withMicros.toLocal(), withMicros.addMicros(3'600'000'000LL),
                     QStringLiteral("page 2")));
    EXPECT_EQ(onlyRequest().query,
              QByteArray("connection_id=0f8fad5b-d9cb-469f-a165-70867728950e&calendar_id=cal_1"
                         "&start=2026-03-02T00%3A00%3A00.000001Z"
                         "&end=2026-03-02T01%3A00%3A00.000001Z&limit=100&cursor=page+2"));
}

TEST_F(CalendarEventsApiTest, ListingRefusesBadRangesAndIdsBeforeAnyRequest)
{
    const QString range = QStringLiteral("The calendar date range is invalid.");
    const Instant start = kEventsRangeStart;
    struct Case {
        const char *name;
        Instant start;
        Instant end;
        std::optional<QString> cursor;
        QString connection;
        QString calendar;
        QString sentence;
    };
    // Each row spoils one argument of an otherwise valid call. An optional holding an empty
    // QString is a cursor that is present but empty, which is refused, unlike nullopt, which means
    // the first page. A bad cursor shares the sentence of a bad range, while the two IDs have
    // sentences of their own.
    const Case cases[] = {
        {"31 days and a microsecond", start, start.addMicros(2'678'400'000'001LL), std::nullopt,
         kEventsConnection, kEventsCalendar, range},
        {"empty range", start, start, std::nullopt, kEventsConnection, kEventsCalendar, range},
        {"end first", start, start.addMicros(-1), std::nullopt, kEventsConnection, kEventsCalendar,
         range},
        {"empty cursor", start, start.addMillis(1), QString(), kEventsConnection, kEventsCalendar,
         range},
        {"long cursor", start, start.addMillis(1), QString(2049, QLatin1Char('c')),
         kEventsConnection, kEventsCalendar, range},
        {"connection", start, start.addMillis(1), std::nullopt, QStringLiteral("conn"),
         kEventsCalendar, QStringLiteral("This contact ID is invalid.")},
        {"calendar", start, start.addMillis(1), std::nullopt, kEventsConnection,
         QStringLiteral("cal/1"), QStringLiteral("This calendar identifier is invalid.")},
    };
    for (const Case &c : cases)
        expectFixedFailure(failureOf(calendar().listCalendarEvents(c.connection, c.calendar,
                                                                   c.start, c.end, c.cursor, 100)),
                           c.sentence);
    // Holds for the whole table: a refused call must fail before it reaches the network.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(CalendarEventsApiTest, ListingRejectsBadPages)
{
    const QString invalidList = QStringLiteral("The Orvo server returned an invalid event list.");
    Json full = {{"events", Json::array()}};
    // One event more than the 100 that the gateway asks for; the last part of this test shows that
    // exactly 100 are accepted.
    for (int index = 0; index < 101; ++index)
        full["events"].push_back(eventsApiEvent());
    Json otherConnection = eventsApiEvent();
    otherConnection["connection_id"] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    Json otherCalendar = eventsApiEvent();
    otherCalendar["calendar_id"] = "cal_2";
    Json badEvent = eventsApiEvent();
    badEvent["all_day"] = "no";
    struct Case {
        std::string reply;
        QString sentence;
    };
    // Covers three layers of checks with separate sentences: the shape of the page, the origin of
    // an event, and the event itself. Two rows put the bad event after a good one, so checking
    // just the first entry would not be enough, and one bad event fails the whole page rather than
    // being skipped.
    const Case cases[] = {
        {full.dump(), invalidList},
        {R"({"events":[],"next_cursor":""})", invalidList},
        {R"({"events":[],"next_cursor":5})", invalidList},
        {R"({"events":{}})", invalidList},
        {"{}", invalidList},
        {Json{{"events", {eventsApiEvent(), otherConnection}}}.dump(),
         QStringLiteral("The Orvo server returned an event from another calendar.")},
        {Json{{"events", {otherCalendar}}}.dump(),
         QStringLiteral("The Orvo server returned an event from another calendar.")},
        {Json{{"events", {eventsApiEvent(), badEvent}}}.dump(),
         QStringLiteral("The Orvo server returned an invalid calendar event.")},
    };
    for (const Case &c : cases) {
        server.replyOnce("GET", "/v1/calendar/events",
                         ScriptedReply::json(200, QByteArray::fromStdString(c.reply)));
        expectFixedFailure(failureOf(list(kEventsRangeStart, kEventsRangeStart.addMillis(1))),
                           c.sentence);
    }

    // The upper bound that must still pass. The hundred entries are copies with the same ID, so
    // the page is judged by its size and duplicates are neither refused nor merged.
    Json hundred = {{"events", Json::array()}, {"next_cursor", "n"}};
    for (int index = 0; index < 100; ++index)
        hundred["events"].push_back(eventsApiEvent());
    server.replyOnce("GET", "/v1/calendar/events",
                     ScriptedReply::json(200, QByteArray::fromStdString(hundred.dump())));
    const auto page = test::await(list(kEventsRangeStart, kEventsRangeStart.addMillis(1)));
    EXPECT_EQ(page.events.size(), 100);
    EXPECT_EQ(page.nextCursor, QStringLiteral("n"));
}

TEST_F(CalendarEventsApiTest, FetchingOneEvent)
{
    answer("GET", "/v1/calendar/events/evt-1", eventsApiReply(eventsApiEvent()));
    const AccountCalendarEvent event = test::await(
        calendar().getCalendarEvent(kEventsConnection, kEventsCalendar, QStringLiteral("evt-1")));
    EXPECT_EQ(event.title, QStringLiteral("Standup"));
    EXPECT_EQ(onlyRequest().query,
              "connection_id=0f8fad5b-d9cb-469f-a165-70867728950e&calendar_id=cal_1");

    // The reply is valid in itself but carries evt-2 for a request about evt-1. The gateway has to
    // compare the returned ID with the one it asked for.
    answer("GET", "/v1/calendar/events/evt-1", eventsApiReply(eventsApiEvent("evt-2")));
    expectFixedFailure(failureOf(calendar().getCalendarEvent(kEventsConnection, kEventsCalendar,
                                                             QStringLiteral("evt-1"))),
                       QStringLiteral("The Orvo server returned a different calendar event."));
    // The two fetches above did reach the server, so they must be cleared before a count of zero
    // can mean anything.
    server.clearRequests();
    // The event ID becomes a path segment, and ".." there would name the parent path. It is
    // refused locally, with the same sentence as a bad calendar ID.
    expectFixedFailure(failureOf(calendar().getCalendarEvent(kEventsConnection, kEventsCalendar,
                                                             QStringLiteral(".."))),
                       QStringLiteral("This calendar identifier is invalid."));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(CalendarEventsApiTest, CreatingSendsTheCheckedFieldsInOrder)
{
    answer(
        "POST", "/v1/calendar/events",
        eventsApiReply(eventsApiEvent(), R"({"invite_error":{"message":"Could not invite b."}})"));
    CalendarEventFields draft = eventsApiDraft();
    // The two empty lists behave differently on creation: alerts is sent as [], whereas invitees
    // is left out of the body. An update does send an empty invitee list, as UpdateBodies shows.
    draft.alerts = QList<int>{};
    draft.invitees = QList<CalendarInvitee>{};
    draft.travelMinutes = 15;
    const AccountCalendarEvent event = test::await(create(draft));
    // An invitation problem does not fail the creation; the event is returned with the server's
    // message attached.
    EXPECT_EQ(event.inviteError, QStringLiteral("Could not invite b."));
    const test::RecordedRequest sent = onlyRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/v1/calendar/events");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    // The expected text goes through Json to lose its line breaks. Json keeps keys in the order
    // they were read, so comparing the dumps still checks the field order.
    EXPECT_EQ(sent.body.toStdString(),
              Json::parse(R"({"connection_id":"0f8fad5b-d9cb-469f-a165-70867728950e",
                  "calendar_id":"cal_1","operation_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7",
                  "title":"Standup","description":" notes ","location":"",
                  "start":"2026-03-02T10:00:00+01:00","end":"2026-03-02T09:30:00Z",
                  "all_day":false,"time_zone":"Europe/Paris","alerts":[],"travel_minutes":15})")
                  .dump());

    server.clearRequests();
    CalendarEventFields withPeople = eventsApiDraft();
    // An absent time zone removes the key from the body. An empty one is refused instead, as the
    // "empty zone" case of SaveChecksRefuseBeforeAnyRequest shows.
    withPeople.timeZone.reset();
    withPeople.invitees = QList<CalendarInvitee>{eventsApiInvitee("a@example.com", "Ann", true),
                                                 eventsApiInvitee("b@example.com", "", false)};
    withPeople.recurrence = eventsApiRule("daily");
    // With a rule in the draft, the server may answer with a later occurrence. The reply is
    // accepted because it is marked recurring and still lasts 30 minutes, although both times are
    // a day later than those sent.
    Json recurring = eventsApiEvent();
    recurring["recurring"] = true;
    recurring["end"] = "2026-03-03T09:30:00Z"; // moved a day, same length
    recurring["start"] = "2026-03-03T09:00:00Z";
    answer("POST", "/v1/calendar/events", eventsApiReply(recurring));
    test::await(create(withPeople));
    const Json body = Json::parse(sentBody());
    EXPECT_FALSE(body.contains("time_zone"));
    // On creation both invitees are sent, managed or not, and an empty name is omitted rather than
    // sent as "".
    EXPECT_EQ(body["invitees"].dump(),
              R"([{"email":"a@example.com","name":"Ann"},{"email":"b@example.com"}])");
    // The rule had just its frequency set, so this pins the defaults as they are serialised:
    // interval 1, empty lists, a null position and no end. They are written out instead of being
    // left off.
    EXPECT_EQ(
        body["recurrence"].dump(),
        R"({"frequency":"daily","interval":1,"weekdays":[],"month_days":[],"position":null,"months":[],"ends":{"type":"never"}})");
}

TEST_F(CalendarEventsApiTest, SaveChecksRefuseBeforeAnyRequest)
{
    const QString details = QStringLiteral("The calendar event details are invalid.");
    // Starts each case from the accepted draft and applies one change, so a refusal can be put
    // down to that change.
    const auto draftWith = [](auto change) {
        CalendarEventFields draft = eventsApiDraft();
        change(draft);
        return draft;
    };
    struct Case {
        const char *name;
        CalendarEventFields draft;
        QString sentence;
    };
    // Lengths sit one past a round limit, such as 501 for the title. In "end not after start" the
    // end reads 09:00Z and the start 10:00+01:00: they are the same instant, so an event of zero
    // length is refused. A start without an offset is refused because it names no instant, and an
    // all-day event may not carry times.
    const Case cases[] = {
        {"501-byte title", draftWith([](auto &d) { d.title = QString(501, QLatin1Char('t')); }),
         details},
        {"blank title", draftWith([](auto &d) { d.title = QStringLiteral("   "); }), details},
        {"NUL in title", draftWith([](auto &d) { d.title = QStringLiteral("a") + QChar(u'\0'); }),
         details},
        {"description", draftWith([](auto &d) { d.description = QString(4001, QLatin1Char('d')); }),
         details},
        {"location", draftWith([](auto &d) { d.location = QString(1001, QLatin1Char('l')); }),
         details},
        {"floating start",
         draftWith([](auto &d) { d.start = QStringLiteral("2026-03-02T09:00:00"); }), details},
        {"end not after start",
         draftWith([](auto &d) { d.end = QStringLiteral("2026-03-02T09:00:00Z"); }), details},
        {"all-day with times", draftWith([](auto &d) { d.allDay = true; }), details},
        {"empty zone", draftWith([](auto &d) { d.timeZone = QString(); }), details},
        {"zone over 100 bytes",
         draftWith([](auto &d) { d.timeZone = QString(101, QLatin1Char('z')); }), details},
        {"travel 45", draftWith([](auto &d) { d.travelMinutes = 45; }),
         QStringLiteral("The travel time is invalid.")},
    };
    for (const Case &c : cases)
        expectFixedFailure(failureOf(create(c.draft)), c.sentence);
    expectFixedFailure(
        failureOf(calendar().createCalendarEvent(kEventsConnection, kEventsCalendar,
                                                 QStringLiteral("op-1"), eventsApiDraft())),
        QStringLiteral("The event operation ID is invalid."));
    // The spans accepted elsewhere in these tests are "this" and "future"; any other word must not
    // reach the server.
    expectFixedFailure(failureOf(update(eventsApiDraft(), QStringLiteral("all"))),
                       QStringLiteral("The repeat span is invalid."));
    // The version is bounded on both sides: an empty one is refused, and so is one of 2049
    // characters. Deletion applies the empty check as well.
    for (const QString &etag : {QString(), QString(2049, QLatin1Char('e'))})
        expectFixedFailure(failureOf(calendar().updateCalendarEvent(
                               kEventsConnection, kEventsCalendar, QStringLiteral("evt-1"), etag,
                               eventsApiDraft())),
                           QStringLiteral("The event version is invalid."));
    expectFixedFailure(failureOf(calendar().deleteCalendarEventReporting(
                           kEventsConnection, kEventsCalendar, QStringLiteral("evt-1"), QString())),
                       QStringLiteral("The event version is invalid."));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(CalendarEventsApiTest, TitleLimitCountsBytes)
{
    struct Case {
        QString title;
        bool sent;
    };
    // The limit is 500 bytes of UTF-8, not 500 characters. 500 ASCII letters and 250 letters of
    // two bytes both make exactly 500 and pass; 251 of the latter make 502 and are refused.
    const Case cases[] = {
        {QString(500, QLatin1Char('t')), true},
        {QString(250, QChar(0x00E9)), true}, // two bytes each
        {QString(251, QChar(0x00E9)), false},
    };
    for (const Case &c : cases) {
        server.clearRequests();
        // The reply has to echo the title under test, since a created event with another title is
        // rejected. The temporary byte array lives until the end of this statement, and the text
        // is copied into the Json before then.
        answer("POST", "/v1/calendar/events",
               eventsApiReply(eventsApiEvent("evt-1", c.title.toUtf8().constData())));
        CalendarEventFields draft = eventsApiDraft();
        draft.title = c.title;
        if (c.sent) {
            EXPECT_EQ(test::await(create(draft)).title, c.title);
        } else {
            expectFixedFailure(failureOf(create(draft)),
                               QStringLiteral("The calendar event details are invalid."));
        }
        EXPECT_EQ(server.requestCount(), c.sent ? 1 : 0);
    }
}

TEST_F(CalendarEventsApiTest, CreatedEventMustMatchWhatWasSent)
{
    // These failures arise after the request has gone out, so the event may already exist on the
    // server. That is why the sentence asks for a refresh, unlike the one used for updates and
    // fetches.
    const QString different = QStringLiteral(
        "The server returned a different event. Refresh the calendar to check its status.");
    Json otherTimes = eventsApiEvent();
    otherTimes["end"] = "2026-03-02T09:45:00Z";
    Json allDay = eventsApiEvent();
    allDay["all_day"] = true;
    allDay["start"] = "2026-03-02";
    allDay["end"] = "2026-03-03";
    Json otherCalendar = eventsApiEvent();
    otherCalendar["calendar_id"] = "cal_2";
    // One mismatch per reply: the title, an end 15 minutes later, an all-day event in place of a
    // timed one, and another calendar.
    const Json replies[] = {eventsApiEvent("evt-1", "Standup!"), otherTimes, allDay, otherCalendar};
    for (const Json &event : replies) {
        server.replyOnce("POST", "/v1/calendar/events",
                         ScriptedReply::json(200, eventsApiReply(event)));
        expectFixedFailure(failureOf(create(eventsApiDraft())), different);
    }
    // A rule was sent but the event does not repeat.
    CalendarEventFields repeating = eventsApiDraft();
    repeating.recurrence = eventsApiRule("weekly");
    server.replyOnce("POST", "/v1/calendar/events",
                     ScriptedReply::json(200, eventsApiReply(eventsApiEvent())));
    expectFixedFailure(failureOf(create(repeating)), different);
}

TEST_F(CalendarEventsApiTest, UpdateBodies)
{
    answer("PATCH", "/v1/calendar/events/evt-1", eventsApiReply(eventsApiEvent()));
    const CalendarInvitee managed = eventsApiInvitee("a@example.com", "", true);
    const CalendarInvitee unmanaged = eventsApiInvitee("b@example.com", "", false);
    struct Case {
        const char *name;
        std::optional<QList<CalendarInvitee>> invitees;
        bool clearRecurrence;
        std::optional<QString> span;
        const char *tail; // the keys after the fields
    };
    // An invitee list that is present is always sent, even when filtering out the unmanaged people
    // leaves it empty; nullopt omits the key. Clearing the rule sends an explicit null, which
    // differs from leaving recurrence out, and the span comes before it.
    const Case cases[] = {
        {"nothing optional", std::nullopt, false, std::nullopt, ""},
        {"empty invitees", QList<CalendarInvitee>{}, false, std::nullopt, R"(,"invitees":[])"},
        {"unmanaged only", QList<CalendarInvitee>{unmanaged}, false, std::nullopt,
         R"(,"invitees":[])"},
        {"managed kept", QList<CalendarInvitee>{managed, unmanaged}, false, std::nullopt,
         R"(,"invitees":[{"email":"a@example.com"}])"},
        {"clear rule", std::nullopt, true, QStringLiteral("future"),
         R"(,"span":"future","recurrence":null)"},
    };
    for (const Case &c : cases) {
        server.clearRequests();
        CalendarEventFields draft = eventsApiDraft();
        draft.invitees = c.invitees;
        test::await(update(draft, c.span, c.clearRecurrence));
        // Built as raw text rather than through Json, so the exact bytes and the key order are
        // compared. The tail is placed before the closing brace, hence the leading comma in each
        // non-empty one.
        const std::string expected =
            std::string(R"({"connection_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
                        R"("calendar_id":"cal_1","expected_etag":"e1","title":"Standup",)"
                        R"("description":" notes ","location":"",)"
                        R"("start":"2026-03-02T10:00:00+01:00","end":"2026-03-02T09:30:00Z",)"
                        R"("all_day":false,"time_zone":"Europe/Paris")") +
            c.tail + "}";
        EXPECT_EQ(sentBody(), expected) << c.name;
        EXPECT_EQ(onlyRequest().method, "PATCH") << c.name;
    }
}

TEST_F(CalendarEventsApiTest, UpdateRepliesAreMatchedToTheRequest)
{
    // A split answers with the new series' event: another id, moved, same length.
    Json splitEvent = eventsApiEvent("evt-9", "Renamed");
    splitEvent["start"] = "2026-03-09T09:00:00Z";
    splitEvent["end"] = "2026-03-09T09:30:00Z";
    // The accepted reply differs from the draft in ID, title and date, which a split allows. It
    // keeps the 30-minute length. The empty invite_error message counts as no error and must come
    // back as nullopt.
    answer("PATCH", "/v1/calendar/events/evt-1",
           eventsApiReply(splitEvent, R"({"split":true,"invite_error":{"message":""}})"));
    const AccountCalendarEvent split =
        test::await(update(eventsApiDraft(), QStringLiteral("future")));
    EXPECT_TRUE(split.split);
    EXPECT_EQ(split.id, QStringLiteral("evt-9"));
    EXPECT_EQ(split.inviteError, std::nullopt);

    const QString different =
        QStringLiteral("The Orvo server returned a different calendar event.");
    Json longer = splitEvent;
    longer["end"] = "2026-03-09T09:31:00Z";
    Json otherConnection = eventsApiEvent();
    otherConnection["connection_id"] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    struct Case {
        const char *name;
        QByteArray reply;
    };
    // The flag has to be a real boolean: the string "true" does not excuse the foreign ID evt-9.
    // Without a split, the reply must carry the ID that was updated.
    const Case cases[] = {
        {"split and longer", eventsApiReply(longer, R"({"split":true})")},
        {"another id without a split", eventsApiReply(eventsApiEvent("evt-2"))},
        {"split is not a boolean", eventsApiReply(splitEvent, R"({"split":"true"})")},
        {"other connection", eventsApiReply(otherConnection)},
    };
    for (const Case &c : cases) {
        server.replyOnce("PATCH", "/v1/calendar/events/evt-1", ScriptedReply::json(200, c.reply));
        const auto failure = failureOf(update(eventsApiDraft()));
        // All four replies give the same sentence, so the case name is streamed to tell which one
        // failed.
        EXPECT_EQ(failure->message(), different) << c.name;
    }
}

TEST_F(CalendarEventsApiTest, DeletingReportsTheInvitationError)
{
    answer("DELETE", "/v1/calendar/events/evt-1",
           R"({"deleted":true,"invite_error":{"message":""}})");
    // The result is the invitation message alone. An empty message is turned into nullopt, so a
    // caller can treat any value as something to show.
    EXPECT_EQ(test::await(calendar().deleteCalendarEventReporting(
                  kEventsConnection, kEventsCalendar, QStringLiteral("evt-1"), QStringLiteral("e1"),
                  QStringLiteral("this"))),
              std::nullopt);
    const test::RecordedRequest sent = onlyRequest();
    EXPECT_EQ(sent.method, "DELETE");
    // The version and the span travel in the body of the DELETE request, not in its query.
    EXPECT_EQ(sent.body, R"({"connection_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
                         R"("calendar_id":"cal_1","expected_etag":"e1","span":"this"})");

    answer("DELETE", "/v1/calendar/events/evt-1",
           R"({"deleted":true,"invite_error":{"message":"Could not tell Ann."}})");
    // The deletion itself succeeded, so the message is returned as a value and not raised as a
    // failure.
    EXPECT_EQ(
        test::await(calendar().deleteCalendarEventReporting(
            kEventsConnection, kEventsCalendar, QStringLiteral("evt-1"), QStringLiteral("e1"))),
        QStringLiteral("Could not tell Ann."));
    // Only a boolean confirmation counts. The string "yes" is refused even though the HTTP status
    // reports success.
    answer("DELETE", "/v1/calendar/events/evt-1", R"({"deleted":"yes"})");
    expectFixedFailure(
        failureOf(calendar().deleteCalendarEventReporting(
            kEventsConnection, kEventsCalendar, QStringLiteral("evt-1"), QStringLiteral("e1"))),
        QStringLiteral("The Orvo server did not confirm deleting this event."));
}

TEST_F(CalendarEventsApiTest, RefusalsUseTheCalendarTableAndConflictsAreRecognised)
{
    answer("PATCH", "/v1/calendar/events/evt-1", test::errorBody("calendar_pending"), 409);
    const auto pending = failureOf(update(eventsApiDraft()));
    EXPECT_EQ(pending->message(),
              QStringLiteral("This repeating event is still syncing. Try again in a moment."));
    // The status is 409, yet the code says the series is still syncing. It must not be taken for a
    // version conflict.
    EXPECT_FALSE(pending->isCalendarConflict());

    struct Case {
        std::optional<int> status;
        std::optional<QString> code;
        bool conflict;
    };
    // The code calendar_conflict is decisive with any status shown here, or with none. A 409 also
    // counts when its code is absent or not specially known, such as stale_event, but three codes
    // are exempt because they report other obstacles. A 412 without a code is not a conflict.
    const Case cases[] = {
        {409, std::nullopt, true},
        {409, QStringLiteral("stale_event"), true},
        {412, QStringLiteral("calendar_conflict"), true},
        {std::nullopt, QStringLiteral("calendar_conflict"), true},
        {409, QStringLiteral("calendar_pending"), false},
        {409, QStringLiteral("mac_app_update_required"), false},
        {409, QStringLiteral("invites_unavailable"), false},
        {412, std::nullopt, false},
        {std::nullopt, std::nullopt, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ControlPlaneException(QStringLiteral("x"), c.status, c.code).isCalendarConflict(),
                  c.conflict)
            << c.status.value_or(0) << " " << c.code.value_or("(none)").toStdString();
}

} // namespace
} // namespace orvo
