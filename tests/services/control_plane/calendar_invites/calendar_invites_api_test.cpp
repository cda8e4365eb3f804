/*
 * Runs the calendar invite calls of the gateway against a scripted server: resending and approving
 * invitations, suggesting invitees, and reading or setting the bot that invites. A test scripts a
 * reply with answer, awaits the call, then checks both the result and the request that the server
 * recorded. Input that the client refuses must leave the request count at zero. Replies are read
 * leniently: bad entries are dropped, while a reply that is not a JSON object fails.
 */
#include "core/json.h"
#include "services/control_plane/calendar_invites/calendar_invites.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::ScriptedReply;

// Upper case on purpose: the request bodies must carry it in lower case.
const QString kInvitesConnection = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");

class CalendarInvitesApiTest : public test::GatewayTest {
protected:
    CalendarInviteGateway &invites() { return gateway->calendarInvites(); }

    // Fixes the connection and calendar so that a case varies only the addresses or the event id.
    // It does not await anything itself but hands the gateway's task to the caller.
    QCoro::Task<QList<CalendarInvitee>> approve(QStringList emails,
                                                QString eventId = QStringLiteral("evt-1"))
    {
        return invites().approveCalendarInvitees(kInvitesConnection, QStringLiteral("cal 1"),
                                                 std::move(eventId), std::move(emails));
    }
};

// Gives distinct addresses, p0 to p(count - 1), so a duplicate appears only where a test adds one.
QStringList invitesAddresses(int count)
{
    QStringList emails;
    for (int index = 0; index < count; ++index)
        emails.append(QStringLiteral("p%1@example.com").arg(index));
    return emails;
}

TEST_F(CalendarInvitesApiTest, ResendAndApproveSendTheirBodies)
{
    // The second invitee has an empty address and is dropped, which leaves one.
    answer("POST", "/v1/calendar/events/evt-1/invitees/resend",
           R"({"invitees":[{"email":"A@example.com","status":"needs_action"},{"email":""}]})");
    const auto invitees = test::await(
        invites().resendCalendarInvite(kInvitesConnection, QStringLiteral("cal 1"),
                                       QStringLiteral("evt-1"), QStringLiteral(" A@example.com")));
    ASSERT_EQ(invitees.size(), 1);
    EXPECT_EQ(invitees[0].email, QStringLiteral("a@example.com"));
    // Compared as text, so key order counts too. The address goes out with its leading space,
    // unlike the one read from the reply, which is put in lower case.
    EXPECT_EQ(onlyRequest().body, R"({"connection_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
                                  R"("calendar_id":"cal 1","email":" A@example.com"})");

    // Forgets the resend request, so that onlyRequest below sees the approval alone.
    server.clearRequests();
    answer("POST", "/v1/calendar/events/evt-1/invitees/approve", "{}");
    // 49 distinct addresses plus a second p0 make exactly fifty, the most allowed. The limit
    // counts entries, not distinct addresses.
    QStringList fifty = invitesAddresses(49);
    fifty.append(fifty.first()); // duplicates go as they are
    EXPECT_TRUE(test::await(approve(fifty)).isEmpty());
    const Json body = Json::parse(onlyRequest().body.toStdString());
    EXPECT_EQ(body["emails"].size(), 50u);
    EXPECT_EQ(body["emails"][49], "p0@example.com");
    // Holds only while Json keeps keys in the order they were written; sorted keys would put
    // calendar_id first.
    EXPECT_EQ(body.begin().key(), "connection_id");
}

// These checks run in the client, before a request is made.
TEST_F(CalendarInvitesApiTest, ApprovalNeedsOneToFiftyAddressesAndValidIds)
{
    const QString choose = QStringLiteral("Choose who to send invitations to.");
    expectFixedFailure(failureOf(approve({})), choose);
    expectFixedFailure(failureOf(approve(invitesAddresses(51))), choose);
    // The event id becomes a segment of the request path, where a slash would change the route.
    expectFixedFailure(failureOf(approve(invitesAddresses(1), QStringLiteral("evt/1"))),
                       QStringLiteral("This calendar identifier is invalid."));
    expectFixedFailure(failureOf(invites().resendCalendarInvite(
                           QStringLiteral("conn"), QStringLiteral("c"), QStringLiteral("evt/1"),
                           QStringLiteral("a@b.io"))),
                       QStringLiteral("This calendar identifier is invalid.")); // event first
    // With a valid event id, the bad connection id is now the fault that is reported.
    expectFixedFailure(failureOf(invites().resendCalendarInvite(
                           QStringLiteral("conn"), QStringLiteral("c"), QStringLiteral("evt-1"),
                           QStringLiteral("a@b.io"))),
                       QStringLiteral("This contact ID is invalid."));
    EXPECT_EQ(server.requestCount(), 0);
    // Pairs an error code and status from the server with the sentence the user gets. The call is
    // passed as a lambda so that it can be made anew for a refusal.
    expectRefusals(
        "POST", "/v1/calendar/events/evt-1/invitees/approve",
        {{"invites_unavailable", 409,
          QStringLiteral("Invitations need a bot email address, and sending email turned on.")},
         {"invite_rate_limited", 429,
          QStringLiteral("Too many new invitees at once. Try again later.")}},
        [&] { return approve(invitesAddresses(1)); });
}

TEST_F(CalendarInvitesApiTest, Suggestions)
{
    // A blank query and one of 101 characters give an empty list, not a failure, and send nothing.
    for (const QString &query : {QStringLiteral("   "), QString(101, QLatin1Char('q'))})
        EXPECT_TRUE(test::await(invites().calendarInviteeSuggestions(query)).isEmpty());
    EXPECT_EQ(server.requestCount(), 0);

    Json many = {{"suggestions", Json::array()}};
    // A bad entry at the front takes one of the ten places that are read: the text plus p0 to p8
    // gives nine suggestions.
    many["suggestions"].push_back("not an object");
    for (int index = 0; index < 25; ++index)
        many["suggestions"].push_back(
            {{"email", QStringLiteral("p%1@example.com").arg(index).toStdString()},
             {"source", "contact"}});
    answer("GET", "/v1/calendar/invitee-suggestions", QByteArray::fromStdString(many.dump()));
    // The longest query allowed. It is passed with a space on either side, 102 characters in all,
    // so the length must be checked after trimming.
    const QString hundred = QString(100, QLatin1Char('q'));
    const auto suggestions =
        test::await(invites().calendarInviteeSuggestions(QStringLiteral(" ") + hundred + " "));
    ASSERT_EQ(suggestions.size(), 9); // the first ten entries, one of them dropped
    EXPECT_EQ(suggestions.first().email, QStringLiteral("p0@example.com"));
    // The request asks for eight, yet up to ten are taken from a reply that holds more.
    EXPECT_EQ(onlyRequest().query, "q=" + hundred.toLatin1() + "&limit=8");

    // Without the bad entry, the first ten are p0 to p9 and all of them read.
    many["suggestions"].erase(0);
    answer("GET", "/v1/calendar/invitee-suggestions", QByteArray::fromStdString(many.dump()));
    EXPECT_EQ(test::await(invites().calendarInviteeSuggestions(QStringLiteral("p"))).size(), 10);
    // An object where the list should be counts as no suggestions.
    answer("GET", "/v1/calendar/invitee-suggestions", R"({"suggestions":{"email":"a@b.io"}})");
    EXPECT_TRUE(test::await(invites().calendarInviteeSuggestions(QStringLiteral("a"))).isEmpty());
}

TEST_F(CalendarInvitesApiTest, Settings)
{
    const QByteArray reply =
        R"({"invite_bots":[{"bot_id":"b1","name":"Ada","address":"ada@bots.io"}],"invite_bot_id":"b1"})";
    answer("GET", "/v1/calendar/settings", reply);
    const CalendarInviteSettings settings = test::await(invites().calendarInviteSettings());
    EXPECT_EQ(settings.inviteBotId, QStringLiteral("b1"));
    EXPECT_EQ(settings.inviteBots.size(), 1);

    server.clearRequests();
    // The top level must be an object, so an array fails the call even though the setting was
    // already sent.
    answer("PUT", "/v1/calendar/settings", "[]");
    expectFixedFailure(failureOf(invites().setCalendarInviteBot(QStringLiteral(" b2"))),
                       QStringLiteral("The Orvo server returned invalid JSON."));
    // The bot id goes out as given, with its space.
    EXPECT_EQ(onlyRequest().body, R"({"invite_bot_id":" b2"})");
    // Inside an object, a list of the wrong type is only ignored, which leaves the default
    // settings.
    answer("PUT", "/v1/calendar/settings", R"({"invite_bots":7})");
    EXPECT_EQ(test::await(invites().setCalendarInviteBot(QStringLiteral("b2"))),
              CalendarInviteSettings{});
}

} // namespace
} // namespace orvo
