/*
 * Drives the texting gateway against a scripted server and checks both directions: the method,
 * path, query and body that leave, and the values or failures read from the replies. A test
 * scripts a reply on server, awaits a call made through texting(), then matches the recorded
 * request with expectOnlyJsonCall. Where a call must be refused before anything is sent, the proof
 * is a request count of zero, so the record has to be empty before such a group starts.
 */
#include "core/json.h"
#include "services/control_plane/texting/texting.h"

#include "support/gateway_fixture.h"
#include "support/log_capture.h"

#include <stdexcept>

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::kRunId;
using test::kRunIdUpper;
using test::ScriptedReply;

class TextingApiTest : public test::GatewayTest {
protected:
    // The reference points into the fixture's gateway and is good only as long as that gateway
    // lives.
    TextingGateway &texting() { return gateway->texting(); }
};

TEST_F(TextingApiTest, ConnectionSavesOnlyWhatWasTyped)
{
    // These replies stand for repeated calls, unlike replyOnce: the four saves below are all
    // answered by the one PUT entry.
    for (const QByteArray &method : {QByteArray("GET"), QByteArray("PUT"), QByteArray("DELETE")})
        server.reply(method, "/v1/account/messaging",
                     ScriptedReply::json(200, R"({"provider":"twilio","secret_configured":true})"));
    EXPECT_EQ(test::await(texting().messagingConnection()).provider, QStringLiteral("twilio"));
    expectOnlyJsonCall("GET", "/v1/account/messaging", "", "");

    // Saving and deleting go through the BotMessagingGateway interface, while the read above uses
    // TextingGateway directly.
    BotMessagingGateway &messaging = texting();
    struct Case {
        MessagingConnectionChange change;
        QByteArray body;
    };
    // Label, account reference, webhook key and profile id are trimmed, and left out of the body
    // when nothing remains: " Main " is sent as "Main", "   " is not sent. The provider and the
    // secret go out untouched, so " AUTH-TOKEN " keeps its spaces, since a space may belong to a
    // secret. An empty or absent secret is omitted, not sent as an empty value.
    const Case cases[] = {
        {{QStringLiteral("twilio"), QStringLiteral("   "), QString(),
          QStringLiteral(" AUTH-TOKEN ")},
         R"({"provider":"twilio","secret":" AUTH-TOKEN "})"},
        {{QStringLiteral("orvo"), QString(), QString()}, R"({"provider":"orvo"})"},
        {{QStringLiteral(" telnyx "), QStringLiteral(" Main "), QStringLiteral(" ref "), QString(),
          QStringLiteral(" key "), QStringLiteral(" profile ")},
         R"({"provider":" telnyx ","label":"Main","account_ref":"ref","webhook_key":"key",)"
         R"("messaging_profile_id":"profile"})"},
        {{QStringLiteral("telnyx"), QString(), QString(), std::nullopt, QStringLiteral(" "),
          QString()},
         R"({"provider":"telnyx"})"},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(test::await(messaging.saveMessagingConnection(c.change)).secretConfigured);
        expectOnlyJsonCall("PUT", "/v1/account/messaging", "", c.body);
    }

    test::await(messaging.deleteMessagingConnection());
    expectOnlyJsonCall("DELETE", "/v1/account/messaging", "", "");
}

TEST_F(TextingApiTest, NumbersAreSearchedClaimedAndReleased)
{
    const QByteArray path = "/v1/computers/bot-1/phone-number";
    // Of the five entries only two survive: the bare string, the object without e164 and the one
    // with an empty e164 are dropped without failing the call. A missing locality reads as an
    // empty string.
    server.reply("GET", path + "/available",
                 ScriptedReply::json(200, R"({"numbers":["+12125550100",{"locality":"NYC"},
                     {"e164":"+12125550101","locality":"New York"},{"e164":""},
                     {"e164":"+12125550102"}]})"));
    const auto numbers = test::await(
        texting().availablePhoneNumbers(QStringLiteral("bot-1"), QStringLiteral("212")));
    EXPECT_EQ(numbers, (QList<AvailablePhoneNumber>{
                           {QStringLiteral("+12125550101"), QStringLiteral("New York")},
                           {QStringLiteral("+12125550102"), QString()}}));
    expectOnlyJsonCall("GET", path + "/available", "area_code=212", "");

    // This reply takes the place of the standing one for a single call. An object where the list
    // belongs reads as no numbers, not as a failure.
    server.replyOnce("GET", path + "/available", ScriptedReply::json(200, R"({"numbers":{}})"));
    EXPECT_TRUE(
        test::await(texting().availablePhoneNumbers(QStringLiteral("bot-1"), QStringLiteral("999")))
            .isEmpty());
    // The search just made was sent and is still on record; without this the zero count below
    // would fail.
    server.clearRequests();

    // Accepted codes are exactly three ASCII digits and "112" shows that a leading 1 is refused. "
    // 212" is not trimmed into a valid code, and the full-width digits fail although Unicode
    // classes them as digits. The bot id "-bot" is invalid as well, so getting the area code
    // sentence each time shows that the code is checked first.
    for (const char *code : {"112", "21", "2125", " 212", "２１２", ""})
        expectFixedFailure(failureOf(texting().availablePhoneNumbers(QStringLiteral("-bot"),
                                                                     QString::fromUtf8(code))),
                           QStringLiteral("Enter a 3-digit US area code."));
    EXPECT_EQ(server.requestCount(), 0);

    server.replyOnce("POST", path,
                     ScriptedReply::json(200, R"({"number":{"e164":"+12125550101"}})"));
    EXPECT_EQ(test::await(texting().claimPhoneNumber(QStringLiteral("bot-1"),
                                                     QStringLiteral("+12125550101")))
                  .e164,
              QStringLiteral("+12125550101"));
    expectOnlyJsonCall("POST", path, "", R"({"e164":"+12125550101"})");
    // Claiming is stricter than searching: a number given as a bare string, not as an object with
    // e164, fails the call, because there is no claimed number to return.
    server.replyOnce("POST", path, ScriptedReply::json(200, R"({"number":"+12125550101"})"));
    expectFixedFailure(failureOf(texting().claimPhoneNumber(QStringLiteral("bot-1"),
                                                            QStringLiteral("+12125550101"))),
                       QStringLiteral("The phone number response is invalid."));
    // The failed claim did reach the server, so its request has to go before the release is
    // checked as the only call.
    server.clearRequests();

    server.replyOnce("DELETE", path, ScriptedReply::json(200, "{}"));
    test::await(texting().releasePhoneNumber(QStringLiteral("bot-1")));
    expectOnlyJsonCall("DELETE", path, "", "");
    // Status, claim and release share one path and differ only in the method.
    server.replyOnce("GET", path, ScriptedReply::json(200, R"({"can_send":true})"));
    EXPECT_TRUE(test::await(texting().textingStatus(QStringLiteral("bot-1"))).canSend);
    expectOnlyJsonCall("GET", path, "", "");
}

TEST_F(TextingApiTest, ThreadsAreListedOpenedAndMarkedRead)
{
    const QByteArray texts = "/v1/computers/bot-1/texts";
    // The entry 1 is no object and is skipped, leaving one thread.
    server.replyOnce("GET", texts, ScriptedReply::json(200, R"({"threads":[1,{"id":"t-1"}]})"));
    const auto threads = test::await(texting().textThreads(QStringLiteral("bot-1")));
    ASSERT_EQ(threads.size(), 1);
    EXPECT_EQ(threads[0].id, QStringLiteral("t-1"));
    expectOnlyJsonCall("GET", texts, "", "");
    // A string in place of the list gives an empty list, as with the phone numbers.
    server.replyOnce("GET", texts, ScriptedReply::json(200, R"({"threads":"none"})"));
    EXPECT_TRUE(test::await(texting().textThreads(QStringLiteral("bot-1"))).isEmpty());
    server.clearRequests();

    // The thread id goes into the path exactly as given.
    const QByteArray thread = texts + "/" + kRunIdUpper.toUtf8();
    server.replyOnce("GET", thread, ScriptedReply::json(200, R"({"messages":[{"body":"hi"}]})"));
    EXPECT_EQ(
        test::await(texting().textThread(QStringLiteral("bot-1"), kRunIdUpper)).messages.size(), 1);
    expectOnlyJsonCall("GET", thread, "", "");
    server.replyOnce("POST", thread + "/read", ScriptedReply::json(200, "{}"));
    test::await(texting().markTextThreadRead(QStringLiteral("bot-1"), kRunIdUpper));
    expectOnlyJsonCall("POST", thread + "/read", "", "");

    // The capture starts here so that lines() holds only what the next call logs. Marking as read
    // with a bad id does not throw: it logs, sends nothing and completes, whereas opening a thread
    // with a bad id fails.
    const test::LogCapture log;
    test::await(texting().markTextThreadRead(QStringLiteral("bot-1"), QStringLiteral("t-1/../x")));
    EXPECT_EQ(log.lines(),
              (QStringList{QStringLiteral(
                  "other: Skipped marking a text thread read: its id is not a UUID.")}));
    // Both ids are bad here and the conversation sentence wins, so the thread id is checked before
    // the bot id. The next call has a valid thread id and gets as far as the bot check.
    expectFixedFailure(
        failureOf(texting().textThread(QStringLiteral("-bot"), QStringLiteral("t-1"))),
        QStringLiteral("This conversation is invalid."));
    expectFixedFailure(failureOf(texting().textThread(QStringLiteral("-bot"), kRunId)),
                       test::kInvalidBot);
    expectFixedFailure(failureOf(texting().textThreads(QStringLiteral("-bot"))), test::kInvalidBot);
    // Covers the skipped mark and the three refused calls. It relies on the expectOnlyJsonCall
    // above having taken the earlier read request off the record.
    EXPECT_EQ(server.requestCount(), 0);
}

// A page long enough to be read off the UI thread reads as a short one does: every message, the
// reader's range failure for the whole reply, the call's sentence for a body that is no object.
TEST_F(TextingApiTest, ALongThreadPageReadsAsAShortOneDoes)
{
    const QByteArray thread = "/v1/computers/bot-1/texts/" + kRunId.toUtf8();
    // Joined by commas but without brackets, so the same text can be set into each of the three
    // replies below.
    QByteArray messages;
    for (int i = 0; i < 600; ++i)
        messages += QByteArray(i ? "," : "") +
                    R"({"sender":"owner","body":"Running ten minutes late, can we push to 3:30?"})";
    // Guards the premise of the test. Each message is 74 bytes, so 600 of them with 599 commas
    // make 44,999 bytes, above 32,768. If the text or the count shrinks, this stops the test
    // before it passes on a short page.
    ASSERT_GT(messages.size(), 32 * 1024);
    server.replyOnce("GET", thread,
                     ScriptedReply::json(200, R"({"thread":{"opted_out":true},"messages":[)" +
                                                  messages + "]}"));
    const TextThreadPage page =
        test::await(texting().textThread(QStringLiteral("bot-1"), kRunId));
    EXPECT_TRUE(page.optedOut);
    ASSERT_EQ(page.messages.size(), 600);
    EXPECT_EQ(page.messages.last().sender, TextSender::owner);
    EXPECT_EQ(page.messages.last().body,
              QStringLiteral("Running ten minutes late, can we push to 3:30?"));

    // The time in the 601st message is out of range. The whole reply fails with std::range_error,
    // and the 600 good messages before it are not returned.
    server.replyOnce("GET", thread,
                     ScriptedReply::json(200, R"({"messages":[)" + messages +
                                                  R"(,{"body":"late","created_at":9e12}]})"));
    EXPECT_THROW(test::await(texting().textThread(QStringLiteral("bot-1"), kRunId)),
                 std::range_error);
    // The body is well-formed JSON, but its top level is an array, and that is reported with the
    // same sentence as broken JSON.
    server.replyOnce("GET", thread, ScriptedReply::json(200, "[" + messages + "]"));
    expectFixedFailure(failureOf(texting().textThread(QStringLiteral("bot-1"), kRunId)),
                       QStringLiteral("The Orvo server returned invalid JSON."));
}

} // namespace
} // namespace orvo
