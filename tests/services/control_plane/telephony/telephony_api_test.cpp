/*
 * Sends the account phone settings calls through the gateway to a scripted server and checks the
 * method, path and body of each. Saving validates the draft first, so a bad one fails without a
 * request, and the result is read from the reply, not from the draft. The last test also captures
 * the log, to show that the password appears neither there nor in the failure message.
 */
#include "core/json.h"
#include "services/control_plane/telephony/telephony.h"

#include "support/gateway_fixture.h"
#include "support/log_capture.h"

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::ScriptedReply;

// The values differ from the draft below on purpose of the checks: 300 seconds here against 60
// there shows which side a result came from.
const QByteArray kTelephonyReply =
    R"({"telephony":{"configured":true,"enabled":true,"label":"Office","provider":"generic",
    "address":"sip.acme.test:5061","transport":"udp","auth_mode":"ip","auth_username":"",
    "password_configured":false,"caller_number":"+15551234567","max_call_seconds":300},
    "effective":{"source":"shared"}})";

// A draft that passes validation, with an empty provider and a recognisable password that can be
// searched for in logs and messages.
AccountTelephonyDraft telephonyApiDraft()
{
    AccountTelephonyDraft draft;
    draft.label = QStringLiteral("Office");
    draft.provider = QString();
    draft.address = QStringLiteral("sip.acme.test:5061");
    draft.transport = QStringLiteral("auto");
    draft.authMode = QStringLiteral("credentials");
    draft.authUsername = QStringLiteral("sip-user");
    draft.authPassword = QStringLiteral("PASS-WORD-9");
    draft.callerNumber = QStringLiteral("+15551234567");
    draft.enabled = false;
    draft.maxCallSeconds = 60;
    return draft;
}

using TelephonyApiTest = test::GatewayTest;

TEST_F(TelephonyApiTest, ReadsSavesAndDeletesTheConnection)
{
    for (const QByteArray &method : {QByteArray("GET"), QByteArray("PUT"), QByteArray("DELETE")})
        server.reply(method, "/v1/account/telephony", ScriptedReply::json(200, kTelephonyReply));

    EXPECT_EQ(test::await(gateway->telephony().getAccountTelephony()).source,
              TelephonySource::shared);
    // Reading sends neither a query nor a body.
    expectOnlyJsonCall("GET", "/v1/account/telephony", "", "");

    AccountTelephonyGateway &changes = gateway->telephony();
    // The draft asks for 60 seconds, so 300 can only come from the server's reply.
    EXPECT_EQ(test::await(changes.saveAccountTelephony(telephonyApiDraft())).maxCallSeconds, 300);
    // The empty provider goes out as "generic". The password does belong in this body, as the
    // draft uses credentials.
    expectOnlyJsonCall("PUT", "/v1/account/telephony", "",
                       R"({"label":"Office","provider":"generic","address":"sip.acme.test:5061",)"
                       R"("transport":"auto","auth_mode":"credentials","auth_username":"sip-user",)"
                       R"("auth_password":"PASS-WORD-9","caller_number":"+15551234567",)"
                       R"("enabled":false,"max_call_seconds":60})");

    test::await(changes.deleteAccountTelephony());
    expectOnlyJsonCall("DELETE", "/v1/account/telephony", "", "");
}

TEST_F(TelephonyApiTest, RefusesBeforeSendingAndNeverShowsThePassword)
{
    // Capturing must start before the calls, or their log lines would be missed.
    const test::LogCapture log;
    AccountTelephonyDraft draft = telephonyApiDraft();
    // Seven digits after the plus, one fewer than the shortest number the draft accepts.
    draft.callerNumber = QStringLiteral("+1555123");
    expectFixedFailure(failureOf(gateway->telephony().saveAccountTelephony(draft)),
                       QStringLiteral("Enter the caller ID with + and the country code, for "
                                      "example +15551234567."));
    EXPECT_EQ(server.requestCount(), 0);

    // A reply that breaks a rule fails with the fixed sentence, whatever was sent.
    server.replyOnce("PUT", "/v1/account/telephony",
                     ScriptedReply::json(200, R"({"telephony":{},"effective":{}})"));
    // This draft is valid, so the password really is sent before the reply is refused.
    const auto failure = failureOf(gateway->telephony().saveAccountTelephony(telephonyApiDraft()));
    expectFixedFailure(failure, QStringLiteral("The Orvo server returned invalid phone settings."));
    QStringList shownTexts = log.lines();
    // The failure text is searched together with the log lines, as either could reveal the
    // password.
    shownTexts << failure->message();
    for (const QString &shown : shownTexts)
        EXPECT_FALSE(shown.contains(QStringLiteral("PASS-WORD-9"))) << shown.toStdString();
}

} // namespace
} // namespace orvo
