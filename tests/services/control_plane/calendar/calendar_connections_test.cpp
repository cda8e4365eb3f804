/*
 * Tests calendar connections: first how connection, provider and calendar records are read, then
 * the gateway calls that list, add, authorize and remove them. Record tests pass JSON straight to
 * fromJson and compare the local error sentence. Gateway tests script one server reply, run a
 * call, and check the result, the exact body sent, or that nothing was sent. Both halves build
 * their input from the same valid samples and change one field at a time, so a refusal points to
 * that field.
 */
#include "core/clock.h"
#include "core/json.h"
#include "services/control_plane/calendar/account_calendar.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::localFailure;
using test::ScriptedReply;

// In upper case, while the paths scripted below use lower case, so the calls succeed only if the
// gateway normalizes the ID first.
const QString kConnectionsId = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
const QString kBadAddress =
    QStringLiteral("Use a calendar name and a public HTTPS calendar address.");

// A valid connection with details that reading must handle: an upper-case ID, spaces around the
// label and a fractional update time. Provider and read-only flag are parameters because they
// depend on each other.
Json connectionSample(const char *provider = "google", bool readOnly = false)
{
    Json connection = Json::parse(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E",
        "label":" Work ","status":"connected","version":3,"created_at":1,"updated_at":2.5})");
    connection["provider"] = provider;
    connection["read_only"] = readOnly;
    return connection;
}

Json providerSample(const char *id = "google")
{
    Json provider = Json::parse(R"({"name":"Google","available":true,"writable":true})");
    provider["id"] = id;
    // A subscribed ics calendar can't be written to, and a provider record that claims otherwise
    // is refused, so the sample has to switch the flag.
    if (std::string(id) == "ics")
        provider["writable"] = false;
    return provider;
}

Json calendarSample(const char *id = "cal_1")
{
    Json calendar = Json::parse(
        R"({"name":" Home ","time_zone":"Europe/Paris","read_only":false,"primary":true})");
    calendar["id"] = id;
    return calendar;
}

// Works on its own copy, so the sample passed in stays usable for the next row. Without a
// replacement the key is removed, which is not the same as setting it to null.
Json connectionsEdited(Json value, const char *key, std::optional<Json> replacement)
{
    if (replacement)
        value[key] = *replacement;
    else
        value.erase(key);
    return value;
}

TEST(CalendarConnectionRecords, Connections)
{
    const AccountCalendarConnection google =
        AccountCalendarConnection::fromJson(connectionSample());
    EXPECT_EQ(google.id, QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_EQ(google.label, QStringLiteral("Work"));
    EXPECT_EQ(google.version, 3);
    EXPECT_TRUE(AccountCalendarConnection::fromJson(connectionSample("ics", true)).readOnly);
    // The limit on labels counts UTF-8 bytes. This letter takes two, so 60 of them are 120 bytes
    // and just fit, while size() counts 60 characters.
    EXPECT_EQ(AccountCalendarConnection::fromJson(
                  connectionsEdited(connectionSample(), "label",
                                    QString(60, QChar(0x00E9)).toStdString()))
                  .label.size(),
              60);

    const Json base = connectionSample();
    struct Case {
        const char *name;
        Json value;
    };
    // The first two rows break the tie between provider and flag: ics must be read-only, and
    // google must not be. The label of 120 two-byte letters comes to 240 bytes and fails, although
    // 120 plain letters would be within the limit. Versions must be integers from 1, so 1.0 is
    // refused as well.
    const Case cases[] = {
        {"ics writable", connectionSample("ics", false)},
        {"google read-only", connectionSample("google", true)},
        {"unknown provider", connectionSample("exchange")},
        {"label of 240 bytes",
         connectionsEdited(base, "label", QString(120, QChar(0x00E9)).toStdString())},
        {"label of 121", connectionsEdited(base, "label", std::string(121, 'l'))},
        {"blank label", connectionsEdited(base, "label", "  ")},
        {"status", connectionsEdited(base, "status", "syncing")},
        {"version 0", connectionsEdited(base, "version", 0)},
        {"version real", connectionsEdited(base, "version", 1.0)},
        {"no created_at", connectionsEdited(base, "created_at", std::nullopt)},
        {"updated_at text", connectionsEdited(base, "updated_at", "2026-01-01")},
        {"id", connectionsEdited(base, "id", "conn-1")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(localFailure([&] { AccountCalendarConnection::fromJson(c.value); }),
                  QStringLiteral("The Orvo server returned an invalid calendar connection."))
            << c.name;
    // A value that is no object fails earlier, with a slightly different sentence that lacks "an".
    EXPECT_EQ(localFailure([] { AccountCalendarConnection::fromJson(Json(1)); }),
              QStringLiteral("The Orvo server returned invalid calendar connection."));
}

TEST(CalendarConnectionRecords, ProvidersAndCalendars)
{
    const AccountCalendarProvider provider = AccountCalendarProvider::fromJson(
        connectionsEdited(providerSample("ics"), "unavailable_reason", "Later"));
    EXPECT_EQ(provider.id, QStringLiteral("ics"));
    EXPECT_EQ(provider.unavailableReason, QStringLiteral("Later"));
    // Covers a writable ics provider, a missing flag, a blank name, a reason of 513 characters and
    // an unknown kind. The kind "mac" is refused here, although a connection may have it.
    const Json badProviders[] = {
        connectionsEdited(providerSample("ics"), "writable", true),
        connectionsEdited(providerSample(), "writable", std::nullopt),
        connectionsEdited(providerSample(), "name", " "),
        connectionsEdited(providerSample(), "unavailable_reason", std::string(513, 'r')),
        providerSample("mac"),
    };
    for (const Json &value : badProviders)
        EXPECT_EQ(localFailure([&] { AccountCalendarProvider::fromJson(value); }),
                  QStringLiteral("The Orvo server returned an invalid calendar provider."))
            << value.dump();

    // Colours are put in lower case. The group is trimmed and then cut to 120 characters, so 130
    // letters after two spaces leave 120 letters.
    const AccountCalendarInfo calendar = AccountCalendarInfo::fromJson(
        connectionsEdited(connectionsEdited(calendarSample(), "color", "#A1B2C3"), "group",
                          "  " + std::string(130, 'g')));
    EXPECT_EQ(calendar.name, QStringLiteral("Home"));
    EXPECT_EQ(calendar.color, QStringLiteral("#a1b2c3"));
    EXPECT_EQ(calendar.group, QString(120, QLatin1Char('g')));
    // Colour and group are optional extras: an unusable one is dropped and the calendar is kept,
    // unlike the fields tested next.
    const AccountCalendarInfo plain = AccountCalendarInfo::fromJson(
        connectionsEdited(connectionsEdited(calendarSample(), "color", "red"), "group", "   "));
    EXPECT_EQ(plain.color, std::nullopt);
    EXPECT_EQ(plain.group, std::nullopt);
    // These fields are required, so one bad value refuses the calendar. The overlong name is an
    // error and is not shortened the way a group is.
    const Json badCalendars[] = {
        connectionsEdited(calendarSample(), "primary", std::nullopt),
        connectionsEdited(calendarSample(), "time_zone", ""),
        connectionsEdited(calendarSample(), "id", "a.b"),
        connectionsEdited(calendarSample(), "name", std::string(513, 'n')),
    };
    for (const Json &value : badCalendars)
        EXPECT_EQ(localFailure([&] { AccountCalendarInfo::fromJson(value); }),
                  QStringLiteral("The Orvo server returned an invalid calendar."))
            << value.dump();
}

// Gateway fixture whose clock stands still, so that the expiry of an authorization link can be
// tested to the second.
class CalendarConnectionsApiTest : public test::GatewayTest {
protected:
    // Replaces the gateway with one that uses the manual clock. Members are initialized before the
    // constructor body runs, so the clock exists when its address is taken.
    CalendarConnectionsApiTest()
    {
        gateway = makeGateway(ControlPlaneGatewayOptions{.clock = &clock});
    }

    AccountCalendarGateway &calendar() { return gateway->calendar(); }

    // Stands at 1,800,000,000 seconds, the same moment as nowSeconds in the authorization test;
    // the two must be changed together.
    ManualClock clock{Instant::fromMillis(1'800'000'000'000LL, true)};
};

TEST_F(CalendarConnectionsApiTest, ListingSkipsUnknownKindsAndRejectsBadLists)
{
    // Kinds the client doesn't know are skipped, so a server that offers more doesn't break the
    // list. The last provider has nothing but an ID and still does no harm, as its kind is checked
    // before its other fields. Of three connections and four providers, two of each remain.
    Json reply = {{"connections",
                   {connectionSample(), connectionSample("exchange"), connectionSample("mac")}},
                  {"providers",
                   {providerSample(), providerSample("mac"), providerSample("ics"),
                    Json{{"id", "outlook"}}}}};
    answer("GET", "/v1/calendar/connections", QByteArray::fromStdString(reply.dump()));
    const AccountCalendarConnections listed = test::await(calendar().listCalendarConnections());
    ASSERT_EQ(listed.connections.size(), 2);
    EXPECT_EQ(listed.connections[1].provider, QStringLiteral("mac"));
    ASSERT_EQ(listed.providers.size(), 2);
    EXPECT_EQ(listed.providers[1].id, QStringLiteral("ics"));
    EXPECT_EQ(onlyRequest().body, QByteArray());

    // Six of the eleven rows are google and five are of an unknown kind. The list is refused all
    // the same, so the limit applies to the rows received, before any are skipped.
    Json eleven = {{"connections", Json::array()}, {"providers", Json::array()}};
    for (int index = 0; index < 11; ++index)
        eleven["connections"].push_back(connectionSample(index % 2 ? "exchange" : "google"));
    struct Case {
        Json reply;
        QString sentence;
    };
    // Both lists must be present, even if empty. A row that is no object is an error, in contrast
    // to a row of unknown kind, and a provider may appear once.
    const Case cases[] = {
        {eleven, QStringLiteral("The Orvo server returned an invalid calendar connection list.")},
        {Json{{"connections", Json::array()}},
         QStringLiteral("The Orvo server returned an invalid calendar connection list.")},
        {Json{{"connections", {5}}, {"providers", Json::array()}},
         QStringLiteral("The Orvo server returned invalid calendar connection.")},
        {Json{{"connections", Json::array()}, {"providers", {providerSample(), providerSample()}}},
         QStringLiteral("The Orvo server returned duplicate calendar providers.")},
    };
    for (const Case &c : cases) {
        // Each reply is used up by one call, so the rows follow one another on the same path
        // without clearing.
        server.replyOnce("GET", "/v1/calendar/connections",
                         ScriptedReply::json(200, QByteArray::fromStdString(c.reply.dump())));
        expectFixedFailure(failureOf(calendar().listCalendarConnections()), c.sentence);
    }
}

TEST_F(CalendarConnectionsApiTest, ListingCalendarsOfAConnection)
{
    answer("GET", "/v1/calendar/connections/0f8fad5b-d9cb-469f-a165-70867728950e/calendars",
           QByteArray::fromStdString(
               Json{{"calendars", {calendarSample(), calendarSample("cal_2")}}}.dump()));
    EXPECT_EQ(test::await(calendar().listCalendars(kConnectionsId)).size(), 2);

    const QByteArray path =
        "/v1/calendar/connections/0f8fad5b-d9cb-469f-a165-70867728950e/calendars";
    // The 201 rows share one ID, yet the sentence is about the list and not about duplicates: the
    // length is checked first.
    Json many = {{"calendars", Json::array()}};
    for (int index = 0; index < 201; ++index)
        many["calendars"].push_back(calendarSample());
    struct Case {
        Json reply;
        QString sentence;
    };
    const Case cases[] = {
        {many, QStringLiteral("The Orvo server returned an invalid calendar list.")},
        {Json{{"calendars", {calendarSample(), calendarSample()}}},
         QStringLiteral("The Orvo server returned duplicate calendars.")},
    };
    for (const Case &c : cases) {
        server.replyOnce("GET", path,
                         ScriptedReply::json(200, QByteArray::fromStdString(c.reply.dump())));
        expectFixedFailure(failureOf(calendar().listCalendars(kConnectionsId)), c.sentence);
    }
    server.clearRequests();
    // The ID becomes part of the path, so a malformed one must stop the call before a request is
    // made.
    expectFixedFailure(failureOf(calendar().listCalendars(QStringLiteral("x"))),
                       QStringLiteral("This contact ID is invalid."));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(CalendarConnectionsApiTest, AddingConnectionsSendsTheCheckedFields)
{
    answer("POST", "/v1/calendar/connections",
           QByteArray::fromStdString(Json{{"connection", connectionSample("ics", true)}}.dump()));
    // The label and address are trimmed before sending. A query in the address is kept, as it may
    // be needed to reach a subscribed calendar.
    test::await(calendar().addIcsConnection(QStringLiteral(" Holidays "),
                                            QStringLiteral(" https://cal.example.com/h.ics?k=1 ")));
    EXPECT_EQ(onlyRequest().body,
              R"({"provider":"ics","label":"Holidays","url":"https://cal.example.com/h.ics?k=1"})");

    server.clearRequests();
    answer("POST", "/v1/calendar/connections",
           QByteArray::fromStdString(Json{{"connection", connectionSample("caldav")}}.dump()));
    // The username keeps its spaces, in contrast to the label and address above, because
    // credentials are sent exactly as entered.
    test::await(calendar().addCalDavConnection(QStringLiteral("iCloud calendar"),
                                               QStringLiteral("https://caldav.icloud.com/"),
                                               QStringLiteral(" ada "), QStringLiteral("pw")));
    EXPECT_EQ(
        onlyRequest().body,
        R"({"provider":"caldav","label":"iCloud calendar","url":"https://caldav.icloud.com/",)"
        R"("username":" ada ","password":"pw"})");

    // The reply is a valid connection in itself, but of another provider than the one asked for,
    // so it is not accepted as the result.
    answer("POST", "/v1/calendar/connections",
           QByteArray::fromStdString(Json{{"connection", connectionSample("google")}}.dump()));
    expectFixedFailure(
        failureOf(calendar().addIcsConnection(QStringLiteral("Holidays"),
                                              QStringLiteral("https://cal.example.com/h"))),
        QStringLiteral("The Orvo server returned a different calendar provider."));
}

TEST_F(CalendarConnectionsApiTest, AdditionsRefusedBeforeAnyRequest)
{
    struct Case {
        const char *name;
        QString label;
        QString address;
        bool caldav;
        QString sentence;
    };
    const QString good = QStringLiteral("https://cal.example.com/a");
    const QString credentials =
        QStringLiteral("Enter a valid calendar username and app-specific password.");
    // A lone question mark already counts as a query, which a CalDAV address may not have, and a
    // lone hash counts as a fragment. The host localhost is refused in any case and with a port.
    // The label and length rows share the address sentence, since one message covers both inputs.
    const Case cases[] = {
        {"caldav with a query", QStringLiteral("A"), good + QStringLiteral("?"), true, kBadAddress},
        {"localhost ics", QStringLiteral("A"), QStringLiteral("https://LocalHost/a.ics"), false,
         kBadAddress},
        {"localhost caldav", QStringLiteral("A"), QStringLiteral("https://localhost:8443/"), true,
         kBadAddress},
        {"http", QStringLiteral("A"), QStringLiteral("http://cal.example.com/a"), false,
         kBadAddress},
        {"user info", QStringLiteral("A"), QStringLiteral("https://u@cal.example.com/a"), false,
         kBadAddress},
        {"fragment", QStringLiteral("A"), good + QStringLiteral("#"), false, kBadAddress},
        {"scheme only", QStringLiteral("A"), QStringLiteral("https://"), false, kBadAddress},
        {"blank label", QStringLiteral("  "), good, false, kBadAddress},
        {"label of 121 bytes", QString(121, QLatin1Char('l')), good, false, kBadAddress},
        {"long address", QStringLiteral("A"), good + QString(4097, QLatin1Char('a')), false,
         kBadAddress},
    };
    for (const Case &c : cases) {
        // The task is made by whichever call the row selects, so both ways of adding are held to
        // the same rules where they share them.
        QCoro::Task<AccountCalendarConnection> task =
            c.caldav ? calendar().addCalDavConnection(c.label, c.address, QStringLiteral("u"),
                                                      QStringLiteral("p"))
                     : calendar().addIcsConnection(c.label, c.address);
        EXPECT_EQ(failureOf(std::move(task))->message(), c.sentence) << c.name;
    }
    // The label and address are valid here, so the failure is due to an empty username, an empty
    // password or a username of 513 characters.
    for (const auto &[user, password] :
         {std::pair{QString(), QStringLiteral("p")}, std::pair{QStringLiteral("u"), QString()},
          std::pair{QString(513, QLatin1Char('u')), QStringLiteral("p")}})
        expectFixedFailure(
            failureOf(calendar().addCalDavConnection(QStringLiteral("A"), good, user, password)),
            credentials);
    // Checked once at the end, for both loops: none of the refused additions reached the server.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(CalendarConnectionsApiTest, GoogleAuthorizationLink)
{
    const std::int64_t nowSeconds = 1'800'000'000;
    // The link expires 600 seconds after the fixed clock. Its host is written with capitals, and
    // the check must accept it and give it back in lower case.
    answer("POST", "/v1/calendar/google/authorize",
           QByteArray::fromStdString(Json{
               {"authorization_url", "https://Accounts.Google.com/o/oauth2/auth?x=1"},
               {"expires_at",
                nowSeconds + 600}}.dump()));
    const AccountCalendarAuthorization link = test::await(calendar().authorizeGoogle());
    EXPECT_EQ(link.authorizationUrl.host(), QStringLiteral("accounts.google.com"));
    EXPECT_EQ(link.authorizationUrl.query(), QStringLiteral("x=1"));
    EXPECT_EQ(onlyRequest().body, "{}");

    const QString unsafe =
        QStringLiteral("The Orvo server returned an unsafe Google authorization link.");
    struct Case {
        Json reply;
        QString sentence;
    };
    // An expiry equal to the current second is already too late. An expiry sent as text is refused
    // as unsafe, even though its number lies in the future. The remaining rows show that the host
    // must match as a whole, not just at its start, that plain HTTP is refused, and that neither a
    // fragment nor user information may be present.
    const Case cases[] = {
        {Json{{"authorization_url", "https://accounts.google.com/a"}, {"expires_at", nowSeconds}},
         QStringLiteral("The Google authorization link has expired.")},
        {Json{{"authorization_url", "https://accounts.google.com/a"},
              {"expires_at", std::to_string(nowSeconds + 600)}},
         unsafe},
        {Json{{"authorization_url", "https://accounts.google.com.evil.io/a"},
              {"expires_at", nowSeconds + 600}},
         unsafe},
        {Json{{"authorization_url", "http://accounts.google.com/a"},
              {"expires_at", nowSeconds + 600}},
         unsafe},
        {Json{{"authorization_url", "https://accounts.google.com/a#x"},
              {"expires_at", nowSeconds + 600}},
         unsafe},
        {Json{{"authorization_url", "https://me@accounts.google.com/a"},
              {"expires_at", nowSeconds + 600}},
         unsafe},
    };
    for (const Case &c : cases) {
        server.replyOnce("POST", "/v1/calendar/google/authorize",
                         ScriptedReply::json(200, QByteArray::fromStdString(c.reply.dump())));
        expectFixedFailure(failureOf(calendar().authorizeGoogle()), c.sentence);
    }
}

TEST_F(CalendarConnectionsApiTest, RemovingAConnection)
{
    const QByteArray path = "/v1/calendar/connections/0f8fad5b-d9cb-469f-a165-70867728950e";
    answer("DELETE", path, R"({"deleted":true})");
    // The version goes along in the body of the DELETE, so the server can compare it with the one
    // it holds.
    test::await(calendar().deleteCalendarConnection(kConnectionsId, 4));
    EXPECT_EQ(onlyRequest().body, R"({"expected_version":4})");

    server.clearRequests();
    // Versions start at 1, so 0 is refused locally, and the cleared count stays at zero.
    expectFixedFailure(failureOf(calendar().deleteCalendarConnection(kConnectionsId, 0)),
                       QStringLiteral("This calendar version is invalid."));
    EXPECT_EQ(server.requestCount(), 0);
    // Only a JSON true confirms the removal; 1 is not converted, and the call fails although the
    // status was a success.
    answer("DELETE", path, R"({"deleted":1})");
    expectFixedFailure(failureOf(calendar().deleteCalendarConnection(kConnectionsId, 4)),
                       QStringLiteral("The Orvo server did not confirm removing this calendar."));
    // When the server refuses with this code, its sentence must reach the user instead of the
    // missing confirmation. The call is passed as a function, so that each run starts a new task.
    expectRefusals("DELETE", path,
                   {{"calendar_read_only", 409, QStringLiteral("This calendar is read-only.")}},
                   [&] { return calendar().deleteCalendarConnection(kConnectionsId, 4); });
}

} // namespace
} // namespace orvo
