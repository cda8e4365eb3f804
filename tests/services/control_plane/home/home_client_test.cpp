/*
 * Tests the two reads of the home client, the snapshot of bot work and the day's calendar digest,
 * and the rules for the records they return. The snapshot cases each edit a valid sample and
 * compare the resulting error sentence. The digest follows a chain from the connection list to
 * each connection's calendars and then to each calendar's events, and the fixture scripts a reply
 * for each step under ids built from small numbers. What counts as the day depends on the
 * process's local zone, so the tests that rely on it pin TZ before they build local times.
 */
#include "core/errors.h"
#include "core/json.h"
#include "services/control_plane/home/home_client.h"

#include "support/gateway_fixture.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace orvo {
namespace {

// Pins the process's local zone for one test and puts the previous one back.
class HomeZonePin {
public:
    // Both members are read before the body overwrites TZ. The flag keeps an unset variable apart
    // from one set to an empty value, which the destructor has to restore differently.
    explicit HomeZonePin(const char *zone)
        : m_previous(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        // Changing the variable is not enough: the C library may go on using the zone it read
        // earlier until it is told to read TZ again.
        tzset();
    }
    ~HomeZonePin()
    {
        if (m_had)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        tzset();
    }
    // A copy would restore TZ a second time, perhaps after a later pin had changed it.
    Q_DISABLE_COPY(HomeZonePin)

private:
    QByteArray m_previous;
    bool m_had;
};

// Local wall-clock time in the pinned zone.
Instant homeLocal(int year, int month, int day, int hour = 12)
{
    // The default hour, noon, lies clear of the night-time clock changes used below, so date and
    // time name exactly one instant.
    return Instant::fromQDateTime(
        QDateTime(QDate(year, month, day), QTime(hour, 0), Qt::LocalTime));
}

// The id is a parameter because ids must differ across the whole snapshot, not just within a
// section. The scheduled section also demands scheduled_for, here 3600 seconds after occurred_at.
Json homeActivity(const char *id, bool scheduled = false)
{
    Json item = test::parsed(R"({"bot_id":"ada","kind":"task","title":"Report","summary":"",
        "status":"completed","occurred_at":1700000000,"result_preview":"Done"})");
    item["id"] = id;
    if (scheduled)
        item["scheduled_for"] = 1700003600;
    return item;
}

// Valid as it stands, so that a rejection comes from what a case changes. The scheduled section
// lists one item with a total of 3: a total may exceed the items sent, but not when none are sent.
Json homeSnapshotSample()
{
    Json reply = test::parsed(R"({"generated_at":1700000000.5,
        "active":{"items":[],"total":0},"scheduled":{"items":[],"total":0},
        "overdue":{"items":[],"total":0},"recent":{"items":[],"total":0}})");
    reply["active"]["items"].push_back(homeActivity("a1"));
    reply["active"]["total"] = 1;
    reply["scheduled"]["items"].push_back(homeActivity("s1", true));
    reply["scheduled"]["total"] = 3;
    return reply;
}

QByteArray homeBytes(const Json &value)
{
    return QByteArray::fromStdString(value.dump());
}

using HomeWorkTest = test::GatewayTest;

TEST_F(HomeWorkTest, AsksForTheLocalDayInSecondsAndReadsTheSections)
{
    const HomeZonePin zone("UTC");
    answer("GET", "/v1/account/home", homeBytes(homeSnapshotSample()));
    const HomeSnapshot snapshot =
        test::await(gateway->home().loadHome(Instant::fromMillis(1'700'000'000'000LL, true)));
    const test::RecordedRequest request = onlyRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/v1/account/home");
    // 1700000000 is 2023-11-14 22:13:20 UTC, so the day starts at 1699920000 and ends 86400
    // seconds later. Another zone would shift both bounds.
    EXPECT_EQ(request.query, "start=1699920000.0&end=1700006400.0");
    // The fraction survives: 1700000000.5 seconds becomes 1700000000500 milliseconds.
    EXPECT_EQ(snapshot.generatedAt, Instant::fromMillis(1'700'000'000'500LL, true));
    QStringList names;
    for (const HomeWorkSection &section : snapshot.sections)
        names << section.name;
    EXPECT_EQ(names, (QStringList{QStringLiteral("active"), QStringLiteral("scheduled"),
                                  QStringLiteral("overdue"), QStringLiteral("recent")}));
    // The total is the server's own count, not the length of the list, which holds one item here.
    EXPECT_EQ(snapshot.section(QStringLiteral("scheduled")).total, 3);
    ASSERT_EQ(snapshot.section(QStringLiteral("active")).items.size(), 1);
    EXPECT_EQ(snapshot.section(QStringLiteral("active")).items.first().resultPreview,
              QStringLiteral("Done"));
}

TEST(HomeSnapshotRecord, RejectsABadSnapshot)
{
    struct Case {
        const char *name;
        // Changes the sample in place. The edits that call items hold it by reference, so it has
        // to outlive the table.
        std::function<void(Json &)> edit;
        QString sentence; // empty: accepted
    };
    // The ids r0, r1 and so on are distinct, so a refusal in the count cases cannot come from a
    // repeated id.
    const auto items = [](int count) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i)
            list.push_back(homeActivity(("r" + std::to_string(i)).c_str()));
        return list;
    };
    // Accepted neighbours mark the limits: 253402300799 is 9999-12-31 23:59:59 UTC and passes,
    // while one second more does not. A total has to be a JSON integer, so 0.0 is refused although
    // it equals the number of items.
    const Case cases[] = {
        {"generated at year 10000", [](Json &r) { r["generated_at"] = 253402300800LL; },
         QStringLiteral("Invalid home overview.")},
        {"generated at the last second", [](Json &r) { r["generated_at"] = 253402300799LL; }, {}},
        {"generated at 0", [](Json &r) { r["generated_at"] = 0; }, {}},
        {"generated at as text", [](Json &r) { r["generated_at"] = "1700000000"; },
         QStringLiteral("Invalid home overview.")},
        {"section missing", [](Json &r) { r.erase("overdue"); },
         QStringLiteral("Invalid home section.")},
        {"total as real", [](Json &r) { r["recent"]["total"] = 0.0; },
         QStringLiteral("Invalid home section.")},
        {"total 3 with 2 items",
         [&](Json &r) {
             r["recent"]["items"] = items(2);
             r["recent"]["total"] = 3;
         },
         {}},
        {"total 1 without items", [](Json &r) { r["recent"]["total"] = 1; },
         QStringLiteral("Invalid home count.")},
        {"total 1 with 2 items",
         [&](Json &r) {
             // The total is below the number of items, which a shortened list cannot explain,
             // unlike 3 counted with 2 listed.
             r["recent"]["items"] = items(2);
             r["recent"]["total"] = 1;
         },
         QStringLiteral("Invalid home count.")},
        {"nine items",
         [&](Json &r) {
             // The total agrees with the list, so it is the number of items itself that is
             // refused.
             r["recent"]["items"] = items(9);
             r["recent"]["total"] = 9;
         },
         QStringLiteral("Invalid home count.")},
        {"negative total", [](Json &r) { r["recent"]["total"] = -1; },
         QStringLiteral("Invalid home count.")},
        {"the same id in active and recent",
         [](Json &r) {
             // The sample already has a1 in its active section. Raising the total to 1 lets the
             // count check pass, so that the repeated id is what fails.
             r["recent"]["items"].push_back(homeActivity("a1"));
             r["recent"]["total"] = 1;
         },
         QStringLiteral("Invalid home result.")},
        {"no result preview", [](Json &r) { r["active"]["items"][0].erase("result_preview"); },
         QStringLiteral("Invalid home result.")},
        {"preview of 3201 units",
         [](Json &r) { r["active"]["items"][0]["result_preview"] = std::string(3201, 'p'); },
         QStringLiteral("Invalid home result.")},
        {"scheduled without a time",
         [](Json &r) { r["scheduled"]["items"][0].erase("scheduled_for"); },
         QStringLiteral("Missing scheduled time.")},
        {"recent without a time",
         [](Json &r) {
             // An item in recent needs no scheduled_for, though the same omission fails in
             // scheduled.
             r["recent"]["items"].push_back(homeActivity("r9"));
             r["recent"]["total"] = 1;
         },
         {}},
    };
    for (const Case &c : cases) {
        // Each case gets a fresh sample, so edits do not add up from one case to the next.
        Json reply = homeSnapshotSample();
        c.edit(reply);
        // Stays empty when fromJson does not throw, which is how an accepted case matches its
        // empty sentence.
        QString failure;
        try {
            HomeSnapshot::fromJson(reply);
        } catch (const FormatError &error) {
            failure = error.message();
        }
        EXPECT_EQ(failure, c.sentence) << c.name;
    }
    // An unknown status is refused with the sentence for bot activity, not with one of the home
    // sentences in the table.
    Json badActivity = homeSnapshotSample();
    badActivity["active"]["items"][0]["status"] = "sleeping";
    EXPECT_EQ(test::localFailure([&] { HomeSnapshot::fromJson(badActivity); }),
              QStringLiteral("The Orvo server returned invalid bot activity."));
}

TEST(HomeDay, EndsAtTheNextLocalMidnight)
{
    struct Case {
        // Holds the label printed when a case fails. The zone itself is the one pinned below and
        // is the same for all cases.
        const char *zone;
        Instant time;
        QDateTime start;
        QDateTime end;
        std::int64_t hours;
    };
    // Has to come before the table: homeLocal and the QDateTime values are local times, and they
    // are resolved with the zone then in force.
    const HomeZonePin zone("America/New_York");
    const Case cases[] = {
        {"end of a month", homeLocal(2025, 4, 30), QDateTime(QDate(2025, 4, 30), QTime(0, 0)),
         QDateTime(QDate(2025, 5, 1), QTime(0, 0)), 24},
        {"end of a year", homeLocal(2025, 12, 31, 23), QDateTime(QDate(2025, 12, 31), QTime(0, 0)),
         QDateTime(QDate(2026, 1, 1), QTime(0, 0)), 24},
        {"spring forward", homeLocal(2025, 3, 9), QDateTime(QDate(2025, 3, 9), QTime(0, 0)),
         QDateTime(QDate(2025, 3, 10), QTime(0, 0)), 23},
        {"fall back", homeLocal(2025, 11, 2), QDateTime(QDate(2025, 11, 2), QTime(0, 0)),
         QDateTime(QDate(2025, 11, 3), QTime(0, 0)), 25},
    };
    for (const Case &c : cases) {
        const auto [start, end] = HomeClient::day(c.time);
        EXPECT_EQ(start.millis(), c.start.toMSecsSinceEpoch()) << c.zone;
        EXPECT_EQ(end.millis(), c.end.toMSecsSinceEpoch()) << c.zone;
        // A local day need not last 24 hours. Adding 24 hours to midnight of 2025-03-09 would give
        // 01:00 on the 10th, not midnight.
        EXPECT_EQ((end.millis() - start.millis()) / 3'600'000, c.hours) << c.zone;
    }
    // 2025-03-09 00:00 EST is 05:00 UTC; 2025-03-10 00:00 EDT is 04:00 UTC.
    const auto [dstStart, dstEnd] = HomeClient::day(homeLocal(2025, 3, 9));
    // Fixed numbers, so this check does not lean on Qt's zone arithmetic for its expected values
    // as the loop does. The difference is 82800 seconds, or 23 hours.
    EXPECT_EQ(dstStart.millis(), 1'741'496'400'000LL);
    EXPECT_EQ(dstEnd.millis(), 1'741'579'200'000LL);
}

// --- Calendar digest ----------------------------------------------------------------------------

QString homeConnectionId(int n)
{
    // Pads n with zeros to 12 decimal digits, so 1 gives 00000000-0000-4000-8000-000000000001.
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// The label is what the digest's notices quote, as in "Conn 2 needs reconnection.", while the id
// ties the connection to its calendars and events.
Json homeConnection(int n, const char *status = "connected")
{
    Json connection = test::parsed(R"({"provider":"google","read_only":false,"version":1,
        "created_at":1,"updated_at":2})");
    connection["id"] = homeConnectionId(n).toStdString();
    connection["label"] = "Conn " + std::to_string(n);
    connection["status"] = status;
    return connection;
}

// Calendar 2 of connection 1 gets the id cal_1_2, by which its events are asked for, and the name
// Cal 1.2, which the notices quote.
Json homeCalendarInfo(int connection, int n)
{
    Json calendar = test::parsed(R"({"time_zone":"UTC","read_only":false,"primary":false})");
    calendar["id"] = "cal_" + std::to_string(connection) + "_" + std::to_string(n);
    calendar["name"] = "Cal " + std::to_string(connection) + "." + std::to_string(n);
    return calendar;
}

// The event names its own connection and calendar, because an answer holding an event of another
// calendar is refused.
Json homeEvent(int connection, const std::string &calendarId, const char *id, const char *start,
               const char *end)
{
    Json event = test::parsed(R"({"title":"Meet","description":null,"location":null,
        "all_day":false,"time_zone":"UTC","etag":"e","read_only":false})");
    event["id"] = id;
    event["connection_id"] = homeConnectionId(connection).toStdString();
    event["calendar_id"] = calendarId;
    event["start"] = start;
    event["end"] = end;
    return event;
}

class HomeCalendarTest : public test::GatewayTest {
protected:
    void serveConnections(const Json &connections)
    {
        Json reply = Json::object();
        reply["connections"] = connections;
        reply["providers"] = Json::array();
        answer("GET", "/v1/calendar/connections", homeBytes(reply));
    }
    // Calendars are numbered from 1, matching keys such as cal_1_1 that the tests pass to
    // serveEvents.
    void serveCalendars(int connection, int count)
    {
        Json reply = Json::object();
        reply["calendars"] = Json::array();
        for (int i = 1; i <= count; ++i)
            reply["calendars"].push_back(homeCalendarInfo(connection, i));
        answer("GET",
               ("/v1/calendar/connections/" + homeConnectionId(connection) + "/calendars").toUtf8(),
               homeBytes(reply));
    }
    // Events by calendar id; a calendar missing here is answered with 500.
    void serveEvents(std::map<std::string, Json> byCalendar)
    {
        // The map is captured by value because the handler runs later, when the parameter is gone.
        // Returning nullopt for other paths leaves the connection and calendar lists to the
        // replies set through answer.
        server.setHandler([byCalendar](const test::RecordedRequest &request)
                              -> std::optional<test::ScriptedReply> {
            if (request.path != "/v1/calendar/events")
                return std::nullopt;
            const QUrlQuery query(QString::fromUtf8(request.query));
            const auto found = byCalendar.find(query.queryItemValue("calendar_id").toStdString());
            if (found == byCalendar.end())
                return test::ScriptedReply::json(500, R"({"error":"boom"})");
            return test::ScriptedReply::json(200, homeBytes(found->second));
        });
    }
    // The default gives a null next_cursor, which stands for a complete page. A string there makes
    // the digest partial.
    static Json eventsReply(std::initializer_list<Json> events, Json next = nullptr)
    {
        Json reply = Json::object();
        reply["events"] = Json::array();
        for (const Json &event : events)
            reply["events"].push_back(event);
        reply["next_cursor"] = next;
        return reply;
    }
    HomeCalendar load()
    {
        return test::await(gateway->home().loadHomeCalendar(homeLocal(2026, 3, 2)));
    }
    QList<QByteArray> eventCalendarsAsked() const
    {
        QList<QByteArray> asked;
        for (const test::RecordedRequest &request : server.requestsTo("GET", "/v1/calendar/events"))
            asked << QUrlQuery(QString::fromUtf8(request.query))
                         .queryItemValue("calendar_id")
                         .toUtf8();
        return asked;
    }
    // As a fixture member it sets the zone before the test body runs and puts it back when the
    // fixture is destroyed. The day that load asks for therefore runs from 2026-03-02 00:00Z to
    // 2026-03-03 00:00Z, the bounds around which the event times below are chosen.
    const HomeZonePin zone{"UTC"};
};

TEST_F(HomeCalendarTest, ReadsTheFirstFourConnectionsAndAsksForTheDay)
{
    // Connection 2 takes one of the four places although it needs reconnection. Connection 5 falls
    // outside them, which makes the digest partial while connectionCount still says 5. That leaves
    // 1, 3 and 4 to be asked for calendars.
    serveConnections(Json::array({homeConnection(1), homeConnection(2, "needs_auth"),
                                  homeConnection(3), homeConnection(4), homeConnection(5)}));
    serveCalendars(1, 1);
    serveCalendars(3, 1);
    serveCalendars(4, 1);
    serveEvents(
        {{"cal_1_1", eventsReply({})}, {"cal_3_1", eventsReply({})}, {"cal_4_1", eventsReply({})}});
    const HomeCalendar digest = load();
    EXPECT_TRUE(digest.partial);
    EXPECT_EQ(digest.connectionCount, 5);
    EXPECT_EQ(digest.notices, QStringList{QStringLiteral("Conn 2 needs reconnection.")});
    EXPECT_TRUE(
        server
            .requestsTo("GET",
                        ("/v1/calendar/connections/" + homeConnectionId(2) + "/calendars").toUtf8())
            .isEmpty());
    EXPECT_TRUE(
        server
            .requestsTo("GET",
                        ("/v1/calendar/connections/" + homeConnectionId(5) + "/calendars").toUtf8())
            .isEmpty());
    const QList<test::RecordedRequest> events = server.requestsTo("GET", "/v1/calendar/events");
    // One calendar each for connections 1, 3 and 4. The assertion also ends the test before
    // first() could be called on an empty list.
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events.first().query,
              "connection_id=00000000-0000-4000-8000-000000000001&calendar_id=cal_1_1"
              "&start=2026-03-02T00%3A00%3A00.000Z&end=2026-03-03T00%3A00%3A00.000Z&limit=100");
}

TEST_F(HomeCalendarTest, TakesTwelvePairsAtMost)
{
    serveConnections(Json::array({homeConnection(1), homeConnection(2), homeConnection(3)}));
    // Three connections with five calendars each make 15 pairs, three over the cap.
    for (int c = 1; c <= 3; ++c)
        serveCalendars(c, 5);
    std::map<std::string, Json> events;
    for (int c = 1; c <= 3; ++c) {
        for (int i = 1; i <= 5; ++i)
            events["cal_" + std::to_string(c) + "_" + std::to_string(i)] = eventsReply({});
    }
    serveEvents(events);
    const HomeCalendar digest = load();
    // Pairs left out by the cap make the digest partial but produce no notice.
    EXPECT_TRUE(digest.partial);
    EXPECT_TRUE(digest.notices.isEmpty());
    // Three requests run at a time, each on a connection of its own, so they may arrive in any
    // order: which pairs were asked is what counts.
    QList<QByteArray> asked = eventCalendarsAsked();
    std::sort(asked.begin(), asked.end());
    // Pairs are taken in connection order: all five of connection 1, all five of 2, then two of 3.
    // The numbers in the ids have one digit, so sorting them as text keeps that order.
    EXPECT_EQ(asked, (QList<QByteArray>{"cal_1_1", "cal_1_2", "cal_1_3", "cal_1_4", "cal_1_5",
                                        "cal_2_1", "cal_2_2", "cal_2_3", "cal_2_4", "cal_2_5",
                                        "cal_3_1", "cal_3_2"}));
}

// The day's events are asked for three calendars at a time: a request of the next three goes
// only once every answer of the three before has come, each held back by the server here.
TEST_F(HomeCalendarTest, AsksForTheEventsThreeCalendarsAtATime)
{
    serveConnections(Json::array({homeConnection(1)}));
    // Seven calendars give batches of 3, 3 and 1.
    serveCalendars(1, 7);
    constexpr int heldMillis = 400;
    QElapsedTimer clock;
    clock.start();
    QList<qint64> arrivals;
    // The clock and the list are shared with the test body by reference; the body reads the
    // arrivals only after load has returned.
    server.setHandler(
        [&](const test::RecordedRequest &request) -> std::optional<test::ScriptedReply> {
            if (request.path != "/v1/calendar/events")
                return std::nullopt;
            arrivals.append(clock.elapsed());
            test::ScriptedReply reply = test::ScriptedReply::json(200, homeBytes(eventsReply({})));
            reply.delayMs = heldMillis;
            return reply;
        });
    const HomeCalendar digest = load();
    EXPECT_TRUE(digest.notices.isEmpty());
    ASSERT_EQ(arrivals.size(), 7);
    std::sort(arrivals.begin(), arrivals.end());
    // In sorted order, 3 and 6 are the first requests of the second and third batches, so next - 1
    // is the last arrival of the batch before. Its answer is held for 400 ms, and the next batch
    // may not arrive sooner than that.
    for (int next : {3, 6}) {
        const qint64 lastOfBatch = arrivals[next - 1];
        EXPECT_GE(arrivals[next], lastOfBatch + heldMillis) << "request " << next;
    }
}

TEST_F(HomeCalendarTest, KeepsEightEventsOfTheDayInOrder)
{
    serveConnections(Json::array({homeConnection(1)}));
    serveCalendars(1, 2);
    const std::string a = "cal_1_1", b = "cal_1_2";
    // Eleven events come from two calendars, out of order. The day excludes both touching edges:
    // ends-at-start ends exactly at its first midnight and starts-at-end begins at the next one.
    // e0 began the evening before but overlaps by 30 minutes, so it stays. Of the nine left, e9
    // starts last and falls to the cap of eight.
    serveEvents({
        {a, eventsReply(
                {homeEvent(1, a, "ends-at-start", "2026-03-01T23:00:00Z", "2026-03-02T00:00:00Z"),
                 homeEvent(1, a, "starts-at-end", "2026-03-03T00:00:00Z", "2026-03-03T01:00:00Z"),
                 homeEvent(1, a, "e5", "2026-03-02T05:00:00Z", "2026-03-02T06:00:00Z"),
                 homeEvent(1, a, "e1", "2026-03-02T01:00:00Z", "2026-03-02T02:00:00Z"),
                 homeEvent(1, a, "e9", "2026-03-02T09:00:00Z", "2026-03-02T10:00:00Z"),
                 homeEvent(1, a, "e3", "2026-03-02T03:00:00Z", "2026-03-02T04:00:00Z")})},
        {b, eventsReply({homeEvent(1, b, "e2", "2026-03-02T02:00:00Z", "2026-03-02T03:00:00Z"),
                         homeEvent(1, b, "e0", "2026-03-01T23:30:00Z", "2026-03-02T00:30:00Z"),
                         homeEvent(1, b, "e4", "2026-03-02T04:00:00Z", "2026-03-02T05:00:00Z"),
                         homeEvent(1, b, "e6", "2026-03-02T06:00:00Z", "2026-03-02T07:00:00Z"),
                         homeEvent(1, b, "e7", "2026-03-02T07:00:00Z", "2026-03-02T08:00:00Z")})},
    });
    const HomeCalendar digest = load();
    QStringList ids;
    for (const AccountCalendarEvent &event : digest.events)
        ids << event.id;
    EXPECT_EQ(ids, (QStringList{"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7"}));
    EXPECT_TRUE(digest.partial); // nine were kept
    EXPECT_TRUE(digest.notices.isEmpty());
}

TEST_F(HomeCalendarTest, AFailingCalendarBecomesANotice)
{
    serveConnections(Json::array({homeConnection(1), homeConnection(2)}));
    serveCalendars(1, 2);
    // The entry 3 is not an object, so the calendar list of connection 2 is refused although the
    // reply is valid JSON.
    answer("GET", ("/v1/calendar/connections/" + homeConnectionId(2) + "/calendars").toUtf8(),
           R"({"calendars":[3]})");
    const std::string a = "cal_1_1";
    // cal_1_2 is left out of the map, so its request is answered with 500 while cal_1_1 still
    // delivers its event.
    serveEvents({{a, eventsReply({homeEvent(1, a, "kept", "2026-03-02T09:00:00Z",
                                            "2026-03-02T10:00:00Z")})}});
    const HomeCalendar digest = load();
    ASSERT_EQ(digest.events.size(), 1);
    EXPECT_EQ(digest.events.first().id, QStringLiteral("kept"));
    // Notices follow the stages of the load: the failed calendar list of connection 2 comes before
    // the failed events of connection 1.
    EXPECT_EQ(digest.notices, (QStringList{QStringLiteral("Conn 2 could not refresh."),
                                           QStringLiteral("Cal 1.2 could not refresh.")}));
    // A failure is told by its notice alone; it does not make the digest partial as a cap or a
    // further page does.
    EXPECT_FALSE(digest.partial);
}

TEST_F(HomeCalendarTest, ARepliedScopeOrPageOutsideTheCapsIsANoticeOrPartial)
{
    serveConnections(Json::array({homeConnection(1)}));
    serveCalendars(1, 3);
    // 101 events are one more than the limit=100 that the request asks for. The page is refused
    // whole, not cut to 100.
    Json tooMany = eventsReply({});
    for (int i = 0; i < 101; ++i)
        tooMany["events"].push_back(
            homeEvent(1, "cal_1_2", "x", "2026-03-02T09:00:00Z", "2026-03-02T10:00:00Z"));
    // Three calendars, three outcomes. An event naming cal_9 spoils the answer for cal_1_1, the
    // oversized page of cal_1_2 is refused, and the cursor of cal_1_3 leaves a valid but
    // incomplete page, hence partial without a third notice.
    serveEvents({{"cal_1_1", eventsReply({homeEvent(1, "cal_9", "foreign", "2026-03-02T09:00:00Z",
                                                    "2026-03-02T10:00:00Z")})},
                 {"cal_1_2", tooMany},
                 {"cal_1_3", eventsReply({}, "more")}});
    const HomeCalendar digest = load();
    EXPECT_TRUE(digest.events.isEmpty());
    EXPECT_EQ(digest.notices, (QStringList{QStringLiteral("Cal 1.1 could not refresh."),
                                           QStringLiteral("Cal 1.2 could not refresh.")}));
    EXPECT_TRUE(digest.partial);
}

TEST_F(HomeCalendarTest, AConnectionListFailureFailsTheDigest)
{
    // An object stands where a list is required. Without the connection list there is nothing to
    // build a digest from, so the error reaches the caller instead of becoming a notice.
    answer("GET", "/v1/calendar/connections", R"({"connections":{}})");
    QString failure;
    try {
        load();
    } catch (const FormatError &error) {
        failure = error.message();
    }
    EXPECT_EQ(failure, QStringLiteral("Invalid calendar list."));
    // Removes the malformed reply, so that the second load meets the 503.
    server.clearReplies();
    answer("GET", "/v1/calendar/connections", R"({"error":{"code":"x"}})", 503);
    EXPECT_TRUE(test::controlPlaneFailure([&] { load(); }));
}

} // namespace
} // namespace orvo
