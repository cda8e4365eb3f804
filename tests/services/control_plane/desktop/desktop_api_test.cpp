/*
 * Checks the remote desktop calls: opening a session, taking, renewing and releasing control, and
 * sending input. Control is represented by a lease that the acquire call returns and the later
 * calls hand back, identified on the wire by its token and generation. Replies are held against
 * that lease, so a release must confirm its generation and an input receipt must echo the sequence
 * sent. Malformed bot IDs and an expired lease are refused without help from the server.
 */
#include "core/clock.h"
#include "core/json.h"
#include "services/control_plane/desktop/desktop_session.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::ScriptedReply;

using test::kInvalidBot;
class DesktopApi : public test::GatewayTest {
protected:
    Json sentBody() const { return Json::parse(onlyRequest().body.toStdString()); }
};

// Thirty seconds before the lease below runs out, so the lease is still live when the clock starts
// here.
const Instant kNow = Instant::fromMillis(1'700'000'000'000LL, true);
// The expiry has a fraction of 0.7 seconds that the reader must drop: the lease is expected to end
// at 1700000030 exactly.
const QByteArray kControl =
    R"({"control":{"lease_token":"TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT","generation":4,
                                "expires_at":1700000030.7,"next_sequence":9,"native_in_place":true}})";

// What kControl must read as, field by field; the two have to be changed together. It also serves
// as a ready-made lease for tests that do not acquire one first.
DesktopControlLease heldLease()
{
    return DesktopControlLease{QString(42, QLatin1Char('T')), 4,
                               Instant::fromMillis(1'700'000'030'000LL, true), 9, true};
}

TEST_F(DesktopApi, InvalidBotIdsAreRefusedBeforeAnyRequest)
{
    const QString id = QStringLiteral("-bot");
    // All five calls below must complain about the bot, including the three that also receive this
    // lease.
    DesktopControlLease lease{QString(40, QLatin1Char('t')), 1, Instant(), 1, false};
    expectFixedFailure(failureOf(gateway->desktop().createDesktopSession(id)), kInvalidBot);
    expectFixedFailure(failureOf(gateway->desktop().acquireDesktopControl(id)), kInvalidBot);
    expectFixedFailure(failureOf(gateway->desktop().renewDesktopControl(id, lease)), kInvalidBot);
    expectFixedFailure(failureOf(gateway->desktop().releaseDesktopControl(id, lease)), kInvalidBot);
    expectFixedFailure(failureOf(gateway->desktop().sendDesktopInput(id, lease, 1, Json::array())),
                       kInvalidBot);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(DesktopApi, DesktopSession)
{
    // The path names another bot on purpose. The ticket takes its bot ID from the call and keeps
    // the path exactly as the server sent it, without checking one against the other.
    server.reply("POST", "/v1/computers/bot-1/desktop-session",
                 ScriptedReply::json(200, R"({"screen":{"transport":"webrtc","version":1,
                                              "path":"/v1/computers/other-bot/screen"}})"));
    const DesktopLaunchTicket ticket =
        test::await(gateway->desktop().createDesktopSession(QStringLiteral("bot-1")));
    EXPECT_EQ(ticket.botId, QStringLiteral("bot-1"));
    EXPECT_EQ(ticket.screen.path, QStringLiteral("/v1/computers/other-bot/screen"));
    EXPECT_EQ(onlyRequest().body, QByteArray("{}"));

    // Version 2 in place of 1 makes the session unusable, although its transport and path have the
    // accepted form.
    server.reply(
        "POST", "/v1/computers/bot-2/desktop-session",
        ScriptedReply::json(
            200,
            R"({"screen":{"transport":"webrtc","version":2,"path":"/v1/computers/b/screen"}})"));
    expectFixedFailure(failureOf(gateway->desktop().createDesktopSession(QStringLiteral("bot-2"))),
                       QStringLiteral("The Orvo server returned an invalid desktop session."));
}

TEST_F(DesktopApi, AcquireAndRenewReadTheLease)
{
    // A hand-driven clock lets the test reach the expiry without waiting. The local gateway hides
    // the fixture's member of the same name, so the calls below use this clock.
    ManualClock clock(kNow);
    auto gateway = makeGateway({.clock = &clock});
    server.reply("POST", "/v1/computers/bot-1/control", ScriptedReply::json(200, kControl));
    const DesktopControlLease lease =
        test::await(gateway->desktop().acquireDesktopControl(QStringLiteral("bot-1")));
    EXPECT_EQ(lease, heldLease());
    EXPECT_EQ(onlyRequest().body, QByteArray("{}"));

    server.clearRequests();
    server.reply("POST", "/v1/computers/bot-1/control/renew", ScriptedReply::json(200, kControl));
    // Renewing sends only the token and the generation; the expiry and the next sequence stay on
    // the client.
    test::await(gateway->desktop().renewDesktopControl(QStringLiteral("bot-1"), lease));
    EXPECT_EQ(
        onlyRequest().body,
        QByteArray(
            R"({"lease_token":"TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT","generation":4})"));

    // The clock is set to the very moment of expiry, not past it, so a lease already counts as
    // expired when the two are equal. The sentence tells the user to take control again, since
    // renewing can no longer help.
    clock.setNow(Instant::fromMillis(1'700'000'030'000LL, true));
    expectFixedFailure(
        failureOf(gateway->desktop().renewDesktopControl(QStringLiteral("bot-1"), lease)),
        QStringLiteral("The desktop control lease is already expired. Take control again."));
    server.reply("POST", "/v1/computers/bot-1/control",
                 ScriptedReply::json(200, R"({"control":null})"));
    expectFixedFailure(
        failureOf(gateway->desktop().acquireDesktopControl(QStringLiteral("bot-1"))),
        QStringLiteral("The Orvo server returned an invalid desktop control lease."));
}

TEST_F(DesktopApi, ReleaseMustBeConfirmedForTheLeaseGeneration)
{
    struct Case {
        const char *reply;
        bool confirmed;
    };
    // A release counts only when "released" is the boolean true and the generation is the 4 of the
    // held lease. Leaving the generation out, or reporting 5, is no confirmation. Both keys must
    // be at the top level, so the last case fails for being wrapped in "control".
    const Case cases[] = {
        {R"({"released":true,"generation":4})", true},
        {R"({"released":true})", false},
        {R"({"released":true,"generation":5})", false},
        {R"({"released":"true","generation":4})", false},
        {R"({"released":false,"generation":4})", false},
        {R"({"control":{"released":true,"generation":4}})", false},
    };
    for (const Case &c : cases) {
        server.clearRequests();
        server.replyOnce("POST", "/v1/computers/bot-1/control/release",
                         ScriptedReply::json(200, c.reply));
        // The task is created once and then moved into whichever branch consumes it, as a
        // coroutine task cannot be copied.
        auto task = gateway->desktop().releaseDesktopControl(QStringLiteral("bot-1"), heldLease());
        if (c.confirmed) {
            test::await(std::move(task));
        } else {
            expectFixedFailure(
                failureOf(std::move(task)),
                QStringLiteral("The Orvo server did not confirm desktop control release."));
        }
        // Checked for the failing cases too, because the request does not depend on how the server
        // answers.
        EXPECT_EQ(
            onlyRequest().body,
            QByteArray(
                R"({"lease_token":"TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT","generation":4})"));
    }
}

TEST_F(DesktopApi, InputReceiptMustEchoTheSequence)
{
    struct Case {
        const char *reply;
        bool valid;
    };
    // With sequence 9 sent, the receipt must say 9 and then 10. A next value of 11 skips one, and
    // the pair 8 and 9 is consistent but belongs to another input. Numbers given as text or as the
    // real 9.0 are refused, and the pair must sit inside "input".
    const Case cases[] = {
        {R"({"input":{"sequence":9,"next_sequence":10}})", true},
        {R"({"input":{"sequence":9,"next_sequence":11}})", false},
        {R"({"input":{"sequence":8,"next_sequence":9}})", false},
        {R"({"input":{"sequence":"9","next_sequence":"10"}})", false},
        {R"({"input":{"sequence":9.0,"next_sequence":10}})", false},
        {R"({"input":null})", false},
        {R"({"sequence":9,"next_sequence":10})", false},
    };
    const Json events = Json::parse(R"([{"type":"key","code":"KeyA"}])");
    for (const Case &c : cases) {
        server.clearRequests();
        server.replyOnce("POST", "/v1/computers/bot-1/control/input",
                         ScriptedReply::json(200, c.reply));
        // The sequence passed is the lease's own next sequence, 9. The events array is forwarded
        // unchanged as the last key of the body.
        auto task =
            gateway->desktop().sendDesktopInput(QStringLiteral("bot-1"), heldLease(), 9, events);
        if (c.valid) {
            EXPECT_EQ(test::await(std::move(task)), (DesktopInputReceipt{9, 10}));
        } else {
            expectFixedFailure(
                failureOf(std::move(task)),
                QStringLiteral("The Orvo server returned an invalid desktop input receipt."));
        }
        EXPECT_EQ(
            onlyRequest().body,
            QByteArray(R"({"lease_token":"TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT",)"
                       R"("generation":4,"sequence":9,"events":[{"type":"key","code":"KeyA"}]})"));
    }
}

TEST_F(DesktopApi, RefusedLeaseKeepsStatusAndCode)
{
    server.reply("POST", "/v1/computers/bot-1/control/renew",
                 ScriptedReply::json(409, R"({"error":{"code":"lease_taken_over"}})"));
    // For a refusal by the server, the status and the error code have to survive into the failure,
    // so that a caller can tell a lease taken over by someone else from other errors.
    const auto error =
        failureOf(gateway->desktop().renewDesktopControl(QStringLiteral("bot-1"), heldLease()));
    EXPECT_EQ(error->statusCode(), 409);
    EXPECT_EQ(error->code(), QStringLiteral("lease_taken_over"));
}

} // namespace
} // namespace orvo
