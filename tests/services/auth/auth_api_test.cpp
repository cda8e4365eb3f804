/*
 * Runs HttpOrvoAuthApi over HTTPS against a scripted fake server and checks both sides: the
 * request that was recorded and the result or failure sentence the caller gets. A typical test
 * scripts a reply for a method and path, starts a call, awaits its task, then reads the recorded
 * request. The reply has to be scripted before the call is made, because a call starts sending
 * before it is awaited. Failures arrive as OrvoAuthException, whose sentences are compared word
 * for word and whose status code is empty unless an HTTP status was reported as such.
 */
#include "core/clock.h"
#include "core/json.h"
#include "models/control_plane_settings.h"
#include "services/auth/auth_api.h"
#include "services/auth/auth_errors.h"
#include "services/control_plane/transport/app_user_agent.h"
#include "services/control_plane/transport/http_transport.h"
#include "support/async.h"
#include "support/deep_json.h"
#include "support/fake_control_plane.h"

#include <QTcpServer>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::ScriptedReply;

// The account rules look at the digits that open the third and fourth groups, here 4 and 8.
// Changing either carelessly makes userBody() an invalid account and breaks the tests that expect
// success.
const char *const kUserId = "3f1c2b4a-5d6e-4f70-8a9b-0c1d2e3f4a5b";
// Shared by 401 and 403, so the caller can tell the two apart by the status code but not by the
// sentence.
const QString kRefused = QStringLiteral("The username or password was not accepted.");
const QString kInvalidResponse = QStringLiteral("The Orvo server returned an invalid response.");
// Covers both a connection reset before an answer and an answer that does not come in time.
const QString kIncomplete = QStringLiteral("Could not complete the Orvo server request.");

// Builds the bare account object that the server sends. The expression starts from a QByteArray
// because two plain character pointers cannot be joined with +.
QByteArray userBody()
{
    return QByteArray(R"({"id":")") + kUserId + R"(","username":"ada","role":"owner"})";
}
// The token is pasted in without JSON escaping, so it must not contain quotes or backslashes. The
// expiry is sent as text and lies at the start of the year 2100, which keeps the reply unexpired
// for the real clock.
QByteArray loginBody(const QByteArray &token = "tok-1")
{
    return "{\"access_token\":\"" + token +
           "\",\"expires_at\":\"4102444800\",\"user\":" + userBody() + "}";
}
// The sentence for statuses without one of their own: authFallback(404) gives "The Orvo server
// returned HTTP 404. Check the server URL and try again."
QString authFallback(int status)
{
    return QStringLiteral("The Orvo server returned HTTP %1. Check the server URL and try again.")
        .arg(status);
}

// The failure a call ends with; a failing expectation when it succeeds.
template <typename T> OrvoAuthException authFailureOf(QCoro::Task<T> &&task)
{
    // Awaiting rethrows the failure of the task. Another exception type is not caught here and
    // ends the test through GoogleTest.
    try {
        test::await(std::move(task));
    } catch (const OrvoAuthException &error) {
        return error;
    }
    ADD_FAILURE() << "the call succeeded";
    // ADD_FAILURE does not stop the test, so a placeholder is returned. Its text matches no
    // expected sentence, which lets the caller's comparisons run on and fail too.
    return OrvoAuthException(QStringLiteral("(no failure)"));
}

// Each test gets its own server and API object, so scripted replies, recorded requests and a
// closed API do not carry over to the next test. The server is declared first and is therefore
// destroyed after the API that talks to it.
class AuthApiTest : public ::testing::Test {
protected:
    ControlPlaneSettings settings() const
    {
        // Passes the server's own CA along, which is what lets certificate checks succeed. Tests
        // that want a trust failure build settings with an empty CA instead.
        return ControlPlaneSettings{server.baseUrl(), QString::fromUtf8(server.caPem())};
    }
    // Header names in the order sent, without the "host" line that Qt puts first.
    static QList<QByteArray> ourHeaderNames(const test::RecordedRequest &request)
    {
        QList<QByteArray> names = request.headerNames();
        names.removeAll("host");
        return names;
    }
    test::RecordedRequest onlyRequest() const
    {
        // A wrong count is reported without stopping. With nothing recorded an empty request is
        // returned, since first() on an empty list is not allowed, and the header and body checks
        // after it then fail normally.
        EXPECT_EQ(server.requestCount(), 1);
        const auto all = server.requests();
        return all.isEmpty() ? test::RecordedRequest() : all.first();
    }

    test::FakeControlPlane server;
    HttpOrvoAuthApi api;
};

// User name, password and token keep their outer blanks on the way out and on the way in. Trimming
// any of them would change a credential.
TEST_F(AuthApiTest, LoginSendsTheCredentialsUnchangedWithoutAToken)
{
    // The user agent is state of the whole process, so the test resets it at the end. The two
    // strings appear joined as 1.4.0+27 in the header checked below.
    AppUserAgent::loadFrom(QStringLiteral("1.4.0"), QStringLiteral("27"));
    server.reply("POST", "/v1/auth/login", ScriptedReply::json(200, loginBody("  tok-1 ")));
    const OrvoAuthSession session =
        test::await(api.login(settings(), QStringLiteral(" ada "), QStringLiteral("p\"ss wörd ")));
    EXPECT_EQ(session.accessToken(), QStringLiteral("  tok-1 "));
    // The reply gives seconds as text and the session holds milliseconds: "4102444800" becomes
    // 4,102,444,800,000.
    EXPECT_EQ(session.expiresAt(), Instant::fromMillis(4'102'444'800'000LL, true));
    EXPECT_EQ(session.user().id, QString::fromLatin1(kUserId));

    const auto sent = onlyRequest();
    EXPECT_EQ(sent.method, QByteArray("POST"));
    EXPECT_EQ(sent.path, QByteArray("/v1/auth/login"));
    // Just the first three names are compared, so headers that Qt adds behind them do not matter.
    // The order of these three does.
    EXPECT_EQ(ourHeaderNames(sent).mid(0, 3),
              (QList<QByteArray>{"accept", "user-agent", "content-type"}));
    EXPECT_FALSE(sent.hasHeader("authorization"));
    EXPECT_EQ(sent.header("accept"), QByteArray("application/json"));
    EXPECT_EQ(sent.header("user-agent"), QByteArray("OrvoDesktop/1.4.0+27 (linux)"));
    EXPECT_EQ(sent.header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(sent.body,
              QByteArray("{\"username\":\" ada \",\"password\":\"p\\\"ss w\xc3\xb6rd \"}"));
    AppUserAgent::resetForTesting();
}

// The session stores a token with its blanks, and they are removed only when the header is built:
// "  tok-1  " goes out as "Bearer tok-1".
TEST_F(AuthApiTest, AuthenticatedCallsSendTheTrimmedTokenAndNoBody)
{
    server.reply("POST", "/api/v1/auth/refresh", ScriptedReply::json(200, R"({"expires_at":1.5})"));
    ControlPlaneSettings withPath = settings();
    // A path in the base URL is kept and its trailing slashes are dropped, so "/api///" followed
    // by "/v1/auth/refresh" must arrive as "/api/v1/auth/refresh".
    withPath.baseUrl += QStringLiteral("/api///");
    // A renewal keeps the fraction, so 1.5 seconds become 1500 ms. The sign-in reply differs:
    // there a fraction is cut off.
    EXPECT_EQ(test::await(api.refresh(withPath, QStringLiteral("  tok-1  "))),
              Instant::fromMillis(1500, true));
    const auto sent = onlyRequest();
    EXPECT_EQ(sent.path, QByteArray("/api/v1/auth/refresh"));
    EXPECT_EQ(ourHeaderNames(sent).mid(0, 3),
              (QList<QByteArray>{"accept", "user-agent", "authorization"}));
    EXPECT_EQ(sent.header("authorization"), QByteArray("Bearer tok-1"));
    // Without a body there is no content type either, which is why "authorization" takes the third
    // place that "content-type" has in a login.
    EXPECT_FALSE(sent.hasHeader("content-type"));
    EXPECT_TRUE(sent.body.isEmpty());
}

// Only 401 and 403 have a sentence of their own here. The "No." in the scripted error body must
// not replace the fixed sentences.
TEST_F(AuthApiTest, RefusalsMapToTheirSentencesWithTheStatus)
{
    struct Case {
        int status;
        QString sentence;
    };
    const Case cases[] = {{401, kRefused},          {403, kRefused},
                          {404, authFallback(404)}, {500, authFallback(500)},
                          {302, authFallback(302)}, {429, authFallback(429)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        // The count at the end of the loop is meant for one case, so requests of the previous case
        // are dropped first.
        server.clearRequests();
        ScriptedReply reply =
            c.status == 302
                ? ScriptedReply::redirect(302, server.baseUrl().toUtf8() + "/v1/auth/me2")
                : ScriptedReply::json(c.status, R"({"error":{"code":"nope","message":"No."}})");
        server.replyOnce("GET", "/v1/auth/me", reply);
        // The redirect target answers with a valid account. If the client followed the 302, the
        // call would succeed and a second request would be recorded, so both checks would notice.
        server.reply("GET", "/v1/auth/me2", ScriptedReply::json(200, userBody()));
        const OrvoAuthException error =
            authFailureOf(api.currentUser(settings(), QStringLiteral("tok")));
        EXPECT_EQ(error.message(), c.sentence);
        EXPECT_EQ(error.statusCode(), c.status);
        EXPECT_EQ(server.requestCount(), 1); // a redirect is not followed
    }
}

TEST_F(AuthApiTest, InvalidSuccessfulRepliesAreRefused)
{
    struct Case {
        const char *name;
        QByteArray body;
    };
    // Two rows are easy to misread: the \xff row has correct JSON punctuation but a byte that
    // UTF-8 does not allow, and "1" is valid JSON but not an object.
    const Case cases[] = {
        {"empty", ""},          {"array", "[]"},
        {"not JSON", "<html>"}, {"not UTF-8", "{\"user\":\"\xff\"}"},
        {"number", "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.replyOnce("GET", "/v1/auth/me", ScriptedReply::json(200, c.body));
        const OrvoAuthException error =
            authFailureOf(api.currentUser(settings(), QStringLiteral("tok")));
        EXPECT_EQ(error.message(), kInvalidResponse);
        // The server answered 200, so there is no failing status to report. The content was the
        // problem.
        EXPECT_EQ(error.statusCode(), std::nullopt);
    }
}

// The account may be the reply itself or sit under "user". The three replies are queued for the
// same path and used up in the order given, one for each call below.
TEST_F(AuthApiTest, CurrentUserReadsAWrappedOrABareAccount)
{
    server.replyOnce("GET", "/v1/auth/me",
                     ScriptedReply::json(200, "{\"user\":" + userBody() + "}"));
    server.replyOnce("GET", "/v1/auth/me", ScriptedReply::json(200, userBody()));
    server.replyOnce("GET", "/v1/auth/me", ScriptedReply::json(200, R"({"user":null,"id":"x"})"));
    EXPECT_EQ(test::await(api.currentUser(settings(), QStringLiteral("t"))).username,
              QStringLiteral("ada"));
    EXPECT_EQ(test::await(api.currentUser(settings(), QStringLiteral("t"))).role,
              QStringLiteral("owner"));
    // A null "user" is an account error rather than an invalid response, because the reply itself
    // is a readable object. The "x" beside it would not pass as an account id either.
    EXPECT_EQ(authFailureOf(api.currentUser(settings(), QStringLiteral("t"))).message(),
              QStringLiteral("The Orvo server returned an invalid account."));
}

TEST_F(AuthApiTest, RenewalNeedsAPositiveNumber)
{
    // The expiry must be a JSON number above zero. Text is refused even when it holds digits,
    // although the sign-in reply accepts that form.
    for (const char *body :
         {R"({"expires_at":"1700000000"})", R"({"expires_at":0})", R"({"expires_at":-3})", "{}"}) {
        SCOPED_TRACE(body);
        server.replyOnce("POST", "/v1/auth/refresh", ScriptedReply::json(200, body));
        const OrvoAuthException error = authFailureOf(api.refresh(settings(), QStringLiteral("t")));
        EXPECT_EQ(error.message(),
                  QStringLiteral("The Orvo server returned an invalid renewal response."));
    }
    // A renewal in the past is the server's word; it is not compared with the clock.
    server.replyOnce("POST", "/v1/auth/refresh",
                     ScriptedReply::json(200, R"({"expires_at":1700000000})"));
    EXPECT_EQ(test::await(api.refresh(settings(), QStringLiteral("t"))),
              Instant::fromMillis(1'700'000'000'000LL, true));
}

// Recovery words 401, 403 and 429 differently from the other calls and leaves their status empty.
// A 500 still takes the general sentence and carries its status.
TEST_F(AuthApiTest, RecoveryOutcomes)
{
    struct Case {
        const char *name;
        ScriptedReply reply;
        // Empty means the call must succeed. The status is compared only for cases that fail.
        std::optional<QString> failure;
        std::optional<int> status;
    };
    // Status 200 alone does not confirm a recovery. The member has to be the boolean true, so the
    // text "true" is refused just like false.
    const Case cases[] = {
        {"confirmed", ScriptedReply::json(200, R"({"recovered":true})"), std::nullopt,
         std::nullopt},
        {"not confirmed", ScriptedReply::json(200, R"({"recovered":false})"),
         QStringLiteral("Account recovery was not confirmed."), std::nullopt},
        {"confirmation as text", ScriptedReply::json(200, R"({"recovered":"true"})"),
         QStringLiteral("Account recovery was not confirmed."), std::nullopt},
        {"401", ScriptedReply::json(401, "{}"),
         QStringLiteral("Account name or recovery code is incorrect."), std::nullopt},
        {"403", ScriptedReply::json(403, "{}"),
         QStringLiteral("Account name or recovery code is incorrect."), std::nullopt},
        {"429", ScriptedReply::json(429, "{}"),
         QStringLiteral("Too many attempts. Wait a few minutes before trying again."),
         std::nullopt},
        {"500", ScriptedReply::json(500, "{}"), authFallback(500), 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // onlyRequest() expects exactly one recorded request, so each case has to start from an
        // empty record.
        server.clearRequests();
        server.replyOnce("POST", "/v1/auth/recover", c.reply);
        auto call = api.recover(settings(), QStringLiteral("ada"), QStringLiteral("CODE-1"),
                                QStringLiteral("new pw"));
        if (!c.failure) {
            EXPECT_NO_THROW(test::await(std::move(call)));
        } else {
            const OrvoAuthException error = authFailureOf(std::move(call));
            EXPECT_EQ(error.message(), *c.failure);
            EXPECT_EQ(error.statusCode(), c.status);
        }
        // Checked for failing cases too: the request is the same whatever the server answers, and
        // it carries no token because the user is not signed in.
        EXPECT_EQ(onlyRequest().body,
                  QByteArray(R"({"username":"ada","code":"CODE-1","new_password":"new pw"})"));
        EXPECT_FALSE(onlyRequest().hasHeader("authorization"));
    }
}

// An empty body is an invalid response for currentUser(), but logout needs nothing from the reply
// and must accept it.
TEST_F(AuthApiTest, LogoutAcceptsAnEmptyReply)
{
    server.replyOnce("POST", "/v1/auth/logout", ScriptedReply::json(204, ""));
    EXPECT_NO_THROW(test::await(api.logout(settings(), QStringLiteral("tok"))));
    EXPECT_EQ(onlyRequest().header("authorization"), QByteArray("Bearer tok"));
}

// Where several inputs are bad, the first check decides the sentence: token, then URL, then CA.
// The first row has all three wrong and must report the token; the second has a good token and
// must report the URL.
TEST_F(AuthApiTest, ChecksBeforeSendingComeInOrder)
{
    struct Case {
        const char *name;
        QString baseUrl;
        QString ca;
        QString token;
        QString sentence;
    };
    const QString ca = QString::fromUtf8(server.caPem());
    const QString url = server.baseUrl();
    const QString badUrl =
        QStringLiteral("Enter a valid HTTPS Orvo server URL without credentials or query.");
    // The "?" and "#" rows add nothing after the sign, so even an empty query or fragment is
    // refused. The last row has the certificate lines but unreadable content between them, which
    // gives a different sentence from text without such lines.
    const Case cases[] = {
        {"blank token before anything else", QStringLiteral("http://x"), QStringLiteral("junk"),
         QStringLiteral(" \t"), QStringLiteral("Sign in to Orvo before continuing.")},
        {"URL before the trusted CA", QStringLiteral("http://x"), QStringLiteral("junk"),
         QStringLiteral("t"), badUrl},
        {"user information", QStringLiteral("https://a:b@x"), ca, QStringLiteral("t"), badUrl},
        {"query", url + QStringLiteral("?"), ca, QStringLiteral("t"), badUrl},
        {"fragment", url + QStringLiteral("#"), ca, QStringLiteral("t"), badUrl},
        {"CA without certificate lines", url, QStringLiteral("junk"), QStringLiteral("t"),
         QStringLiteral("The trusted CA must be a PEM-encoded certificate.")},
        {"CA that does not read", url,
         QStringLiteral("-----BEGIN CERTIFICATE-----\n!!\n-----END CERTIFICATE-----"),
         QStringLiteral("t"), QStringLiteral("Orvo could not read the trusted CA certificate.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const OrvoAuthException error =
            authFailureOf(api.currentUser(ControlPlaneSettings{c.baseUrl, c.ca}, c.token));
        EXPECT_EQ(error.message(), c.sentence);
        EXPECT_EQ(error.statusCode(), std::nullopt);
    }
    // None of the refused calls may have reached the server, including those whose URL points at
    // it.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(AuthApiTest, TransportFailuresMapToFixedSentences)
{
    // Listening once makes the system pick a free port. After closing, nothing listens on that
    // port, so connecting to it is refused.
    QTcpServer unused;
    ASSERT_TRUE(unused.listen(QHostAddress::LocalHost));
    const quint16 closedPort = unused.serverPort();
    unused.close();

    const OrvoAuthException refused = authFailureOf(api.currentUser(
        ControlPlaneSettings{QStringLiteral("https://127.0.0.1:%1").arg(closedPort), QString()},
        QStringLiteral("t")));
    EXPECT_EQ(refused.message(),
              QStringLiteral("Could not reach the Orvo server. Check the URL and connection."));

    // A valid account is scripted, so the missing CA is the only thing that can make this call
    // fail.
    server.reply("GET", "/v1/auth/me", ScriptedReply::json(200, userBody()));
    const OrvoAuthException untrusted = authFailureOf(
        api.currentUser(ControlPlaneSettings{server.baseUrl(), QString()}, QStringLiteral("t")));
    EXPECT_EQ(
        untrusted.message(),
        QStringLiteral("Could not verify the Orvo server certificate. Check the trusted CA."));
    EXPECT_EQ(untrusted.statusCode(), std::nullopt);

    // Every attempt is reset: Qt tries a request once more when the connection drops before an answer.
    ScriptedReply reset;
    reset.resetConnection = true;
    server.reply("GET", "/v1/auth/me", reset);
    EXPECT_EQ(authFailureOf(api.currentUser(settings(), QStringLiteral("t"))).message(),
              kIncomplete);
}

// A clock moved by hand replaces the real wait. It is declared before the API because the
// transport keeps using it by reference and must not outlive it.
TEST_F(AuthApiTest, AReplyThatNeverComesTimesOut)
{
    ManualClock clock;
    HttpOrvoAuthApi timed(
        HttpOrvoAuthApi::Options{.httpClientFactory = [&clock](QSslConfiguration tls) {
            return std::make_unique<http::HttpTransport>(tls, clock);
        }});
    ScriptedReply silent;
    silent.neverAnswer = true;
    server.reply("GET", "/v1/auth/me", silent);
    auto call = timed.currentUser(settings(), QStringLiteral("t"));
    // Time may move only after the request has arrived. The test is then about waiting for an
    // answer, not about connecting.
    ASSERT_TRUE(server.waitForRequests(1));
    // Moves the clock just past 20 seconds, given in milliseconds, so the wait ends at once.
    clock.advance(20'001);
    EXPECT_EQ(authFailureOf(std::move(call)).message(), kIncomplete);
}

TEST_F(AuthApiTest, AClosedApiRefusesEveryCallAndClosesOnlyAnInjectedClient)
{
    // Trust is fixed when this client is built. That is why the call below succeeds although its
    // settings have an empty CA.
    auto injected = std::make_shared<http::HttpTransport>(
        http::trustConfiguration(QString::fromUtf8(server.caPem())));
    HttpOrvoAuthApi withClient(HttpOrvoAuthApi::Options{.client = injected});
    server.reply("GET", "/v1/auth/me", ScriptedReply::json(200, userBody()));
    // The injected client serves every call and stays open after one.
    test::await(withClient.currentUser(ControlPlaneSettings{server.baseUrl(), QString()},
                                       QStringLiteral("t")));
    EXPECT_FALSE(injected->isClosed());
    withClient.close();
    EXPECT_TRUE(injected->isClosed());

    api.close();
    const QString ended = QStringLiteral("The sign-in session has ended.");
    EXPECT_EQ(
        authFailureOf(api.login(settings(), QStringLiteral("a"), QStringLiteral("b"))).message(),
        ended);
    // The token is blank as well, yet the sentence is the one for a closed API, so that check
    // comes before the token check.
    EXPECT_EQ(authFailureOf(api.currentUser(settings(), QString())).message(), ended);
    EXPECT_EQ(authFailureOf(withClient.refresh(settings(), QStringLiteral("t"))).message(), ended);
    // The one request is the successful call made before closing. Refused calls send nothing.
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(AuthApiTest, ASignInReplyInThePastIsRefused)
{
    // The expiry is 1,000 seconds after the epoch, early in 1970, so it is past for the real clock
    // used here. Token and account are valid, which leaves the expiry as the sole reason for
    // refusal.
    server.reply("POST", "/v1/auth/login",
                 ScriptedReply::json(200, "{\"access_token\":\"t\",\"expires_at\":1000,\"user\":" +
                                              userBody() + "}"));
    EXPECT_EQ(
        authFailureOf(api.login(settings(), QStringLiteral("a"), QStringLiteral("b"))).message(),
        QStringLiteral("The sign-in response has already expired."));
}

// Every failure sentence and every log line of the calls, for the secret check.
QStringList g_logLines;
// Qt takes a plain function pointer as message handler, so a capturing lambda will not do and the
// lines go into a global list.
void collectLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_logLines << message;
}

// Provokes six failures that each involve a secret in a request, a reply or a URL, then searches
// the resulting sentences and the captured log lines for those secrets.
TEST_F(AuthApiTest, SecretsNeverReachASentenceOrALogLine)
{
    const QString password = QStringLiteral("sentinel-password-7f3a");
    const QString token = QStringLiteral("sentinel-token-7f3a");
    const QString code = QStringLiteral("sentinel-code-7f3a");
    g_logLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectLog);

    QStringList sentences;
    // Collects the text of a failure. A call that succeeds adds nothing, which the count of six
    // below would reveal.
    const auto keep = [&sentences](auto &&task) {
        try {
            test::await(std::move(task));
        } catch (const std::exception &error) {
            sentences << QString::fromUtf8(error.what());
        }
    };
    // The server repeats the password in its error message, so showing server text to the user
    // would leak it.
    server.replyOnce(
        "POST", "/v1/auth/login",
        ScriptedReply::json(401, "{\"error\":{\"message\":\"" + password.toUtf8() + "\"}}"));
    keep(api.login(settings(), QStringLiteral("ada"), password));
    // The reply carries the token but neither expiry nor user, so reading it fails while the token
    // is at hand.
    server.replyOnce("POST", "/v1/auth/login",
                     ScriptedReply::json(200, "{\"access_token\":\"" + token.toUtf8() + "\"}"));
    keep(api.login(settings(), QStringLiteral("ada"), password));
    server.replyOnce("POST", "/v1/auth/recover", ScriptedReply::json(500, code.toUtf8()));
    keep(api.recover(settings(), QStringLiteral("ada"), code, password));
    keep(api.refresh(ControlPlaneSettings{server.baseUrl(), QString()},
                     token)); // untrusted certificate
    // Here the token is a member name, which would show up if a reading error quoted the reply's
    // keys.
    server.replyOnce("GET", "/v1/auth/me",
                     ScriptedReply::json(200, "{\"" + token.toUtf8() + "\":1}"));
    keep(api.currentUser(settings(), token));
    // The password is part of the URL itself. The call is refused before sending, and the sentence
    // must not quote the URL.
    keep(api.login(
        ControlPlaneSettings{QStringLiteral("https://user:") + password + QStringLiteral("@x"),
                             QString()},
        QStringLiteral("ada"), password));
    // Restored before the assertions, because a failing ASSERT leaves the function at once and
    // would keep collectLog installed for later tests.
    qInstallMessageHandler(previous);

    ASSERT_EQ(sentences.size(), 6);
    for (const QString &text : sentences + g_logLines) {
        for (const QString &secret : {password, token, code})
            EXPECT_FALSE(text.contains(secret)) << text.toStdString();
    }
}

// Such depth can exhaust the stack of code that recurses once per level. The replies must be
// refused as unreadable, hence the general sentence and not the one for a bad sign-in or account.
TEST_F(AuthApiTest, RepliesNestedTooDeeplyAreInvalid)
{
    for (const int depth : {300'000, 1'000'000}) {
        SCOPED_TRACE(depth);
        // Token and expiry are valid here, so the nesting under "user" alone has to cause the
        // refusal.
        const QByteArray deepUser =
            "{\"access_token\":\"tok\",\"expires_at\":\"4102444800\",\"user\":" +
            test::objectAroundNestedArrays(depth) + "}";
        server.replyOnce("POST", "/v1/auth/login", ScriptedReply::json(200, deepUser));
        const OrvoAuthException login =
            authFailureOf(api.login(settings(), QStringLiteral("ada"), QStringLiteral("secret")));
        EXPECT_EQ(login.message(), kInvalidResponse);
        EXPECT_EQ(login.statusCode(), std::nullopt);

        // Restoring a session asks for the account at every start.
        server.replyOnce("GET", "/v1/auth/me",
                         ScriptedReply::json(200, test::objectAroundNestedArrays(depth)));
        const OrvoAuthException me =
            authFailureOf(api.currentUser(settings(), QStringLiteral("tok")));
        EXPECT_EQ(me.message(), kInvalidResponse);
        EXPECT_EQ(me.statusCode(), std::nullopt);
    }
}

} // namespace
} // namespace orvo
