/*
 * Tests the account security records and the client that fetches and changes them. The record
 * tests parse hand-built JSON directly and compare the sentence of the FormatError, if there is
 * one. The client tests pass requests through the gateway to a scripted server and check the
 * method, path and body of what was sent, how recovery codes are read, and what is refused before
 * sending. Small builders supply valid sessions, overviews and codes, so that a case needs to
 * spoil only the part it is about.
 */
#include "core/errors.h"
#include "core/json.h"
#include "services/control_plane/account_security/account_security.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::parsed;

// These are lower-case on purpose: session ids in upper case are refused here, both when a session
// is read and when one is to be revoked.
const char *const kSessionA = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char *const kSessionB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// One time is a whole number and the other has a fraction, so both JSON number forms are read. The
// .5 has to become 500 milliseconds.
Json securitySession(const char *id, bool current)
{
    return Json{{"id", id},
                {"kind", "api"},
                {"client_name", "Orvo for Mac"},
                {"current", current},
                {"created_at", 1700000000},
                {"expires_at", 1700000000.5}};
}

// `total` is passed separately from the list because the server may have more sessions than it
// lists. The ten remaining codes are the highest count accepted.
Json securityOverview(Json sessions, int total)
{
    return Json{{"sessions", std::move(sessions)},
                {"total_sessions", total},
                {"recovery_codes_remaining", 10}};
}

// The sentence of a FormatError that `read` raises, or none.
template <typename Read> std::optional<QString> securityFormatFailure(Read read)
{
    // Only FormatError is caught. An exception of another type leaves this helper and fails the
    // test, so a failure of the wrong kind is not mistaken for "no failure".
    try {
        read();
    } catch (const FormatError &error) {
        return error.message();
    }
    return std::nullopt;
}

Json manySessions(int count)
{
    Json sessions = Json::array();
    for (int i = 0; i < count; ++i) {
        // Padding the number to 12 digits completes a well-formed id, for example
        // 00000000-0000-4000-8000-000000000042 for 42. The ids therefore never repeat within a
        // list.
        const QString id =
            QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        // Only the first session is current, because an overview must have exactly one.
        sessions.push_back(securitySession(id.toUtf8().constData(), i == 0));
    }
    return sessions;
}

TEST(AccountSecurityRecords, Overview)
{
    const SecurityOverview overview = SecurityOverview::fromJson(securityOverview(
        Json::array({securitySession(kSessionA, true), securitySession(kSessionB, false)}), 2));
    ASSERT_EQ(overview.sessions.size(), 2);
    EXPECT_EQ(overview.sessions[0].kind, AccountSessionKind::api);
    EXPECT_EQ(overview.sessions[0].createdAt, Instant::fromMillis(1'700'000'000'000, true));
    EXPECT_EQ(overview.sessions[0].expiresAt, Instant::fromMillis(1'700'000'000'500, true));
    EXPECT_EQ(overview.recoveryCodesRemaining, 10);
    // A list of 100 with a total of 250 is accepted; the first row of the table adds one session
    // and must fail with the same total.
    EXPECT_EQ(SecurityOverview::fromJson(securityOverview(manySessions(100), 250)).totalSessions,
              250);

    const QString overviewSentence = QStringLiteral("Invalid account security overview.");
    const QString currentSentence = QStringLiteral("Invalid current session.");
    // The three variants differ only in the number of codes left and test both ends of the range:
    // 0 passes, while -1 and 11 do not.
    Json codes11 = securityOverview(Json::array({securitySession(kSessionA, true)}), 1);
    codes11["recovery_codes_remaining"] = 11;
    Json codesNegative = codes11;
    codesNegative["recovery_codes_remaining"] = -1;
    Json codesZero = codes11;
    codesZero["recovery_codes_remaining"] = 0;
    struct Case {
        const char *name;
        Json reply;
        std::optional<QString> sentence;
    };
    // The total may exceed the list but not fall below it, so three sessions with a total of 2
    // fail. A repeated session id is reported with the sentence about the current session,
    // although that list does have exactly one current session.
    const Case cases[] = {
        {"101 sessions", securityOverview(manySessions(101), 250), overviewSentence},
        {"total below the list", securityOverview(manySessions(3), 2), overviewSentence},
        {"11 codes left", codes11, overviewSentence},
        {"-1 codes left", codesNegative, overviewSentence},
        {"0 codes left", codesZero, std::nullopt},
        {"no current session",
         securityOverview(Json::array({securitySession(kSessionA, false)}), 1), currentSentence},
        {"two current sessions",
         securityOverview(
             Json::array({securitySession(kSessionA, true), securitySession(kSessionB, true)}), 2),
         currentSentence},
        {"a repeated id",
         securityOverview(
             Json::array({securitySession(kSessionA, true), securitySession(kSessionA, false)}), 2),
         currentSentence},
    };
    for (const Case &c : cases)
        EXPECT_EQ(securityFormatFailure([&] { SecurityOverview::fromJson(c.reply); }), c.sentence)
            << c.name;
}

TEST(AccountSecurityRecords, Session)
{
    const QString details = QStringLiteral("Invalid session details.");
    const QString time = QStringLiteral("Invalid session time.");
    struct Case {
        const char *name;
        const char *key;
        Json value;
        std::optional<QString> sentence;
    };
    // The rows "time 0" and "last second of 9999" are the two ends of the accepted range:
    // 253402300799 is 9999-12-31 23:59:59 UTC, and one second more is refused. Values are not
    // converted, so "true" is no flag and "1700000000" is no time.
    const Case cases[] = {
        {"upper-case id", "id", "0F8FAD5B-D9CB-469F-A165-70867728950E", details},
        {"kind outside the three", "kind", "mobile", details},
        {"dashboard", "kind", "dashboard", std::nullopt},
        {"client name of 120", "client_name", std::string(120, 'c'), std::nullopt},
        {"client name of 121", "client_name", std::string(121, 'c'), details},
        {"empty client name", "client_name", "", details},
        {"current as text", "current", "true", details},
        {"time -1", "created_at", -1, time},
        {"time as text", "expires_at", "1700000000", time},
        {"time 0", "created_at", 0, std::nullopt},
        {"last second of 9999", "expires_at", 253402300799LL, std::nullopt},
        {"after 9999", "expires_at", 253402300800LL, time},
    };
    for (const Case &c : cases) {
        // The session is valid until the row replaces one key, so the sentence belongs to that key
        // alone.
        Json session = securitySession(kSessionA, true);
        session[c.key] = c.value;
        EXPECT_EQ(securityFormatFailure([&] { AccountSessionInfo::fromJson(session); }), c.sentence)
            << c.name;
    }
    // The times are read last: a bad kind wins over a bad time.
    Json both = securitySession(kSessionA, true);
    both["kind"] = "x";
    both["created_at"] = "x";
    EXPECT_EQ(securityFormatFailure([&] { AccountSessionInfo::fromJson(both); }), details);
}

// The `revoked` flag acts as a confirmation: when it is false the reply is an error, not a record
// saying that nothing happened. A missing flag and a flag sent as text give the same sentence. The
// expected record is built from just the two other flags.
TEST(AccountSecurityRecords, Revocation)
{
    EXPECT_EQ(
        SessionRevocation::fromJson(parsed(
            R"({"revoked":true,"current_session_revoked":true,"control_reset_pending":false})")),
        (SessionRevocation{true, false}));
    for (const char *json :
         {R"({"revoked":false,"current_session_revoked":false,"control_reset_pending":false})",
          R"({"revoked":true,"current_session_revoked":false})",
          R"({"revoked":"true","current_session_revoked":false,"control_reset_pending":false})"}) {
        EXPECT_EQ(securityFormatFailure([&] { SessionRevocation::fromJson(parsed(json)); }),
                  QStringLiteral("The session change was not confirmed."))
            << json;
    }
}

class AccountSecurityClientTest : public test::GatewayTest {
protected:
    // The client as the home workspace builds it: through the gateway's pass-through.
    AccountSecurityClient client{[this](QString method, QString path, std::optional<Json> body,
                                        std::optional<form::QueryPairs>) {
        // The query argument has no name above and is dropped here. The method, path and body are
        // handed on, so the gateway's own check of method and path applies to the client's
        // requests too.
        return gateway->accountSecurity().securityRequest(std::move(method), std::move(path),
                                                          std::move(body));
    }};

    // Does no checking of its own, so the tests can also use it to send lists that the client must
    // reject.
    static QByteArray codesReply(QStringList codes)
    {
        Json list = Json::array();
        for (const QString &code : codes)
            list.push_back(code.toStdString());
        return QByteArray::fromStdString(Json{{"codes", list}}.dump());
    }
    static QStringList tenCodes()
    {
        QStringList codes;
        // The running number fills the first group, so code 3 is
        // 00000003-00000000-abcdef01-23456789 and the ten codes differ. The letters in the third
        // group matter as well: without them, turning a code to upper case would change nothing.
        for (int i = 0; i < 10; ++i)
            codes.append(
                QStringLiteral("%1-00000000-abcdef01-23456789").arg(i, 8, 10, QLatin1Char('0')));
        return codes;
    }
};

TEST_F(AccountSecurityClientTest, RequestsOnTheWire)
{
    // One reply serves the three changing calls. Its flags differ from each other, so reading
    // controlResetPending from the wrong key would be noticed.
    const QByteArray revoked =
        R"({"revoked":true,"current_session_revoked":false,"control_reset_pending":true})";
    answer("GET", "/v1/account/security",
           QByteArray::fromStdString(
               securityOverview(Json::array({securitySession(kSessionA, true)}), 1).dump()));
    answer("POST", "/v1/account/security/revoke-session", revoked);
    answer("POST", "/v1/account/security/revoke-others", revoked);
    answer("POST", "/v1/account/security/password", revoked);
    answer("POST", "/v1/account/security/recovery-codes", codesReply(tenCodes()));

    EXPECT_EQ(test::await(client.load()).sessions.size(), 1);
    EXPECT_TRUE(
        test::await(client.revokeSession(QString::fromLatin1(kSessionB))).controlResetPending);
    test::await(client.revokeOthers());
    // The blanks around the old password must reach the server untouched, because they may be part
    // of it.
    test::await(client.changePassword(QStringLiteral(" old pass "), QStringLiteral("new pass 1")));
    EXPECT_EQ(test::await(client.createRecoveryCodes(QStringLiteral("old"))), tenCodes());

    const QList<test::RecordedRequest> sent = server.requests();
    // Stops the test if the count is wrong, since the loop below reads five requests by index.
    ASSERT_EQ(sent.size(), 5);
    struct Expected {
        QByteArray method;
        QByteArray path;
        QByteArray body;
    };
    // The rows are in the order of the calls above. Revoking the other sessions needs no data but
    // still sends an empty JSON object, while the GET has no body at all.
    const Expected expected[] = {
        {"GET", "/v1/account/security", ""},
        {"POST", "/v1/account/security/revoke-session",
         R"({"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7"})"},
        {"POST", "/v1/account/security/revoke-others", "{}"},
        {"POST", "/v1/account/security/password",
         R"({"current_password":" old pass ","new_password":"new pass 1"})"},
        {"POST", "/v1/account/security/recovery-codes", R"({"current_password":"old"})"},
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sent[i].method, expected[i].method) << i;
        EXPECT_EQ(sent[i].path, expected[i].path) << i;
        EXPECT_EQ(sent[i].query, QByteArray()) << i;
        EXPECT_EQ(sent[i].body, expected[i].body) << i;
    }
}

// A set that is wrong in any of the ways below is rejected as a whole, with one sentence that asks
// for a new set.
TEST_F(AccountSecurityClientTest, RecoveryCodesMustBeTenDistinctLowerCaseCodes)
{
    // Each list has a single fault. The extra code differs from the first ten, so only the count
    // is wrong; the copied code keeps the count at ten, so only the repetition is wrong; and the
    // shortened code loses one character of its last group.
    QStringList nine = tenCodes().mid(0, 9);
    QStringList eleven = tenCodes() << QStringLiteral("ffffffff-00000000-abcdef01-23456789");
    QStringList upper = tenCodes();
    upper[3] = upper[3].toUpper();
    QStringList repeatedCode = tenCodes();
    repeatedCode[9] = repeatedCode[0];
    QStringList shortCode = tenCodes();
    shortCode[1].chop(1);
    for (const QStringList &codes : {nine, eleven, upper, repeatedCode, shortCode}) {
        server.clearReplies();
        answer("POST", "/v1/account/security/recovery-codes", codesReply(codes));
        EXPECT_EQ(securityFormatFailure([&] { test::await(client.createRecoveryCodes("p")); }),
                  QStringLiteral("Recovery codes could not be read. Generate a new set."));
    }
}

TEST_F(AccountSecurityClientTest, RefusalsBeforeAnyRequest)
{
    // This refusal is a FormatError raised by the client, so it is read with
    // securityFormatFailure(). The refusals below come from the gateway and are read with
    // failureOf().
    EXPECT_EQ(securityFormatFailure([&] {
                  test::await(
                      client.revokeSession(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E")));
              }),
              QStringLiteral("Invalid session."));
    struct Case {
        const char *method;
        const char *path;
    };
    // A request passes only if its method and path belong together: the first two rows use a
    // security path with a method that does not fit it, and the other two use account paths
    // outside security.
    const Case cases[] = {
        {"PUT", "/v1/account/security"},
        {"DELETE", "/v1/account/security/revoke-others"},
        {"GET", "/v1/account/usage"},
        {"POST", "/v1/account/profile"},
    };
    for (const Case &c : cases) {
        test::expectFixedFailure(test::failureOf(gateway->accountSecurity().securityRequest(
                                     c.method, c.path, std::nullopt)),
                                 QStringLiteral("Unsupported account security request."));
    }
    // Covers the client's refusal as well as the gateway's, since the count runs from the start of
    // the test.
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
} // namespace orvo
