#include "core/clock.h"
#include "core/json.h"
#include "platform/credential_store.h"
#include "services/auth/auth_api.h"
#include "services/auth/connection_settings_repository.h"
#include "services/auth/session_repository.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "services/store/app_store.h"
#include "ui/auth/account_recovery_page.h"
#include "ui/auth/orvo_auth_gate.h"
#include "ui/auth/server_settings_dialog.h"
#include "ui/auth/sign_in_page.h"
#include "ui/navigator.h"
#include "ui/root_view.h"

#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

// Readable failures: gtest prints QString through this.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace orvo {
namespace {

using test::FakeControlPlane;
using test::ScriptedReply;
using View = OrvoAuthGate::View;

const QString kUserA = QStringLiteral("0b6f3c1e-2d4a-4f5b-8c6d-7e8f9a0b1c2d");
const QString kUserB = QStringLiteral("1c7a4d2f-3e5b-4a6c-9d7e-8f9a0b1c2d3e");
// Durations are in milliseconds like the manual clock, while the server's JSON carries whole
// seconds; secondsFromNow() converts between the two.
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kMinute = 60'000;

// A credential store whose reads or writes can be made to fail, over one in memory.
class FlakyCredentialStore final : public CredentialStore {
public:
    // Not a coroutine itself: the exception leaves the call directly instead of being kept in a
    // task, so a caller catches it only if the call, not just the await, is inside its try block.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (failReads)
            throw CredentialStoreError();
        return memory.read(key);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        if (failWrites)
            throw CredentialStoreError();
        return memory.write(key, value);
    }
    // Removal has no failure switch, so a session that is still there afterwards was kept by the
    // gate and not by a failing store.
    QCoro::Task<> remove(QString key) override { return memory.remove(key); }

    InMemoryCredentialStore memory;
    bool failReads = false;
    bool failWrites = false;
};

QCoro::Task<std::shared_ptr<AppStore>> storeThatFails()
{
    // The co_return below is not reached, but its presence makes this a coroutine. The exception
    // is therefore kept in the returned task and surfaces when the gate awaits the store, as a
    // failed open would.
    throw std::runtime_error("disk gone");
    co_return std::shared_ptr<AppStore>();
}

// Inserts id and name without JSON escaping, so callers must pass text free of quotes and
// backslashes.
QByteArray userJson(const QString &id, const QString &name)
{
    return QStringLiteral(R"({"id":"%1","username":"%2","role":"owner"})").arg(id, name).toUtf8();
}

// The home the gate tests get: who is signed in, the session notice and a sign-out button, and a
// record of every later hand-over.
class AuthGateTestHome final : public QWidget, public OrvoHomeReceiver {
public:
    AuthGateTestHome(const OrvoHomeInputs &inputs, QList<OrvoHomeInputs> *handedOver,
                     QWidget *parent)
        : QWidget(parent), m_inputs(inputs), m_handedOver(handedOver)
    {
        setObjectName(QStringLiteral("auth-gate-test-home"));
        auto *layout = new QVBoxLayout(this);
        if (inputs.sessionNotice) {
            auto *notice = new QLabel(*inputs.sessionNotice, this);
            notice->setObjectName(QStringLiteral("orvo-home-session-notice"));
            layout->addWidget(notice);
        }
        auto *signOut = new QPushButton(QStringLiteral("Sign out"), this);
        signOut->setObjectName(QStringLiteral("orvo-home-sign-out"));
        // Reads m_inputs when clicked, not when connected, so after a setInputs() the button calls
        // the callback that was handed over last.
        QObject::connect(signOut, &QPushButton::clicked, this, [this] { m_inputs.onSignOut(); });
        layout->addWidget(signOut);
    }
    void setInputs(OrvoHomeInputs inputs) override
    {
        // The copy has to come before the move in the next line, which leaves the parameter
        // without its values.
        m_inputs = inputs;
        m_handedOver->append(std::move(inputs));
    }

private:
    OrvoHomeInputs m_inputs;
    // Points at the fixture's list, which has to outlive this widget; the fixture destroys the
    // widget tree in TearDown() while its lists still exist.
    QList<OrvoHomeInputs> *m_handedOver;
};

class AuthGateTest : public ::testing::Test {
protected:
    // The defaults let a plain sign-in succeed: a seven-day session, a renewal that gives seven
    // days again, and a logout answered with 204. Tests that need another answer script the same
    // path again before the request is made.
    void SetUp() override
    {
        writeConnectionFile(settings());
        replyLogin(QStringLiteral("token-a"), kUserA, QStringLiteral("ada"), 7 * 24 * kHour);
        replyRefresh(7 * 24 * kHour);
        server.reply("POST", "/v1/auth/logout", ScriptedReply{204, {}, {}, {}, 0, 0, false, false});
    }
    // Destroys the gate while the server, the clock and the credential store it uses are still
    // alive.
    void TearDown() override { root.reset(); }

    // Writes the file that LocalConnectionSettingsRepository reads. Tests call it before start(),
    // so that the new gate finds these settings while loading.
    void writeConnectionFile(const ControlPlaneSettings &value) const
    {
        test::writeFile(dirs.path(QStringLiteral("data/Orvo/connection.json")),
                        json::dumpCompact(value.toJson()));
    }
    ControlPlaneSettings settings() const
    {
        return {server.baseUrl(), QString::fromUtf8(server.caPem())};
    }
    // The division drops the part below a second: with the clock at 1,500 ms, one minute ahead
    // gives 61,500 / 1000 = 61. Tests that check an expiry to the millisecond therefore need the
    // clock to start on a whole second.
    qint64 secondsFromNow(std::int64_t millis) const
    {
        return (clock.now().millis() + millis) / 1000;
    }

    void replyLogin(const QString &token, const QString &userId, const QString &name,
                    std::int64_t lifetime)
    {
        server.reply("POST", "/v1/auth/login", loginReply(token, userId, name, lifetime));
    }
    // The expiry is fixed when the reply is scripted, not when it is sent, so advancing the clock
    // in between shortens what is left of it. The values go in by chained arg() calls, so a token
    // must not contain a place marker such as %2.
    ScriptedReply loginReply(const QString &token, const QString &userId, const QString &name,
                             std::int64_t lifetime) const
    {
        return ScriptedReply::json(
            200, QStringLiteral(R"({"access_token":"%1","expires_at":%2,"user":%3})")
                     .arg(token)
                     .arg(secondsFromNow(lifetime))
                     .arg(QString::fromUtf8(userJson(userId, name)))
                     .toUtf8());
    }
    // As with the login reply, the expiry is an absolute time taken now; the same reply sent six
    // hours later grants six hours less.
    void replyRefresh(std::int64_t lifetime)
    {
        server.reply("POST", "/v1/auth/refresh",
                     ScriptedReply::json(200, QByteArray(R"({"expires_at":)") +
                                                  QByteArray::number(secondsFromNow(lifetime)) +
                                                  "}"));
    }
    // Writes straight into the memory store, past the failure switches, under the key for
    // settings(). The stored name differs from the one the server reports, which lets a test tell
    // which of the two reached the home. A negative lifetime gives a session that has already
    // expired.
    void saveSession(const QString &token, const QString &userId, std::int64_t lifetime)
    {
        credentials->memory.entries().insert(
            SecureAuthSessionRepository::storageKey(settings()),
            QStringLiteral(R"({"access_token":"%1","expires_at":%2,"user":%3})")
                .arg(token)
                .arg(secondsFromNow(lifetime))
                .arg(QString::fromUtf8(userJson(userId, QStringLiteral("saved-name")))));
    }
    // Looks directly into the memory store, so it works while reads are made to fail. It checks
    // only the key for settings(), even after a test has switched the gate to another server.
    bool hasSavedSession() const
    {
        return credentials->memory.entries().contains(
            SecureAuthSessionRepository::storageKey(settings()));
    }

    // Only the credential store, the clock and the home are replaced here. Both repositories are
    // new for each gate, but they read the shared credentials and the file on disk, which is how a
    // saved session survives a restart.
    OrvoAuthGateServices services()
    {
        OrvoAuthGateServices result;
        result.sessions = std::make_shared<SecureAuthSessionRepository>(credentials, clock);
        result.connectionSettings = std::make_shared<LocalConnectionSettingsRepository>();
        result.authApiFactory = [this] {
            return std::make_shared<HttpOrvoAuthApi>(authApiOptions(clock));
        };
        // The flag is read at each opening, so a test can switch the failure on or off between two
        // sign-ins of the same gate.
        result.accountStoreFactory = [this](ControlPlaneSettings s, QString userId) {
            return storeFails ? storeThatFails()
                              : AppStore::openForAccount(std::move(s), std::move(userId));
        };
        result.clock = &clock;
        // Records the inputs before building, so the size of homes is the number of homes the gate
        // has asked for. The new widget belongs to the parent.
        result.buildHome = [this](const OrvoHomeInputs &inputs, QWidget *parent) {
            homes.append(inputs);
            return new AuthGateTestHome(inputs, &handedOver, parent);
        };
        return result;
    }

    void start()
    {
        // The new tree is built before reset() deletes an old one. Tests that start again call
        // root.reset() beforehand, so that two gates do not share the clock and the credentials.
        root.reset(OrvoApplication::build([this](QWidget *parent) {
            gate = new OrvoAuthGate(services(), parent);
            return gate;
        }));
        root->resize(1000, 720);
        root->show();
        // The window has to be on screen before the tests send it clicks and keys. A failed
        // assertion here leaves only this helper, so the test itself runs on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    }
    // Runs the event loop until the view matches or the wait times out. A view counts only if it
    // is current at the moment the condition is checked.
    bool waitFor(View view)
    {
        return test::processEventsUntil([&] { return gate->view() == view; });
    }
    void startAndWaitFor(View view)
    {
        start();
        ASSERT_TRUE(waitFor(view)) << "view " << int(gate->view());
    }

    // Searches the whole tree by object name. A missing widget is recorded as a failure and
    // returned as null, so call this only once the page that holds the widget is shown.
    template <typename T> T *find(const char *key) const
    {
        T *found = root->findChild<T *>(QString::fromLatin1(key));
        EXPECT_TRUE(found) << key;
        return found;
    }
    // Clears the name but not the password. New password text is added to what the field holds, so
    // repeated attempts rely on the page having emptied it after the last one.
    void typeCredentials(const QString &username, const QString &password)
    {
        auto *user = find<QLineEdit>("sign-in-username");
        user->clear();
        QTest::keyClicks(user, username);
        QTest::keyClicks(find<QLineEdit>("sign-in-password"), password);
    }
    void pressSignIn() { QTest::mouseClick(find<QPushButton>("sign-in-button"), Qt::LeftButton); }
    void signIn(const QString &username = QStringLiteral("ada"),
                const QString &password = QStringLiteral("pw"))
    {
        typeCredentials(username, password);
        pressSignIn();
    }
    // Reads the message from the sign-in page's inputs, not from a label, so the gate must have
    // built that page.
    std::optional<QString> message() const { return gate->signInPage()->inputs().message; }

    // Counts requests the server has received since the last clearRequests(), whether or not they
    // have been answered.
    int count(const QByteArray &method, const QByteArray &path) const
    {
        int n = 0;
        for (const auto &request : server.requests())
            n += request.method == method && request.path == path ? 1 : 0;
        return n;
    }
    // Accepts more requests than wanted, so a test that forbids extra ones has to compare count()
    // as well. It returns once the server has the request; the client may not have handled the
    // answer yet.
    bool waitForCount(const QByteArray &method, const QByteArray &path, int wanted)
    {
        return test::processEventsUntil([&] { return count(method, path) >= wanted; });
    }
    // A signed-in session has its expiry timer and, once a renewal has answered, the next one.
    bool waitForTimers()
    {
        return test::processEventsUntil([&] { return clock.pendingCount() == 2; });
    }
    // The renewal is always due before the week-long expiry.
    std::int64_t nextRenewalIn() const
    {
        // Takes the first entry as the timer due soonest. With nothing pending it gives -1, which
        // no real delay equals, so a comparison fails instead of reading an empty list.
        const auto due = clock.pendingDueIn();
        return due.empty() ? -1 : due.front();
    }

    test::ScopedAppDirectories dirs;
    FakeControlPlane server;
    ManualClock clock;
    // Shared with the session repositories, so the failure switches and entries can be changed
    // while a gate is running.
    std::shared_ptr<FlakyCredentialStore> credentials = std::make_shared<FlakyCredentialStore>();
    bool storeFails = false;
    QList<OrvoHomeInputs> homes;
    QList<OrvoHomeInputs> handedOver; // what the gate gave its home after building it
    // Owned by the widget tree: it dangles after root.reset() until start() sets it again.
    OrvoAuthGate *gate = nullptr;
    // Declared last and so destroyed first, because the gate's services hold the address of the
    // clock and callbacks into this fixture.
    std::unique_ptr<OrvoApplication> root;
};

TEST_F(AuthGateTest, RestoresTheSavedSessionOfTheSameUser)
{
    saveSession(QStringLiteral("saved-token"), kUserA, 2 * kHour);
    // The account is wrapped in a "user" object here; a later test answers with the bare account,
    // so both shapes are covered.
    server.reply(
        "GET", "/v1/auth/me",
        ScriptedReply::json(200, "{\"user\":" + userJson(kUserA, QStringLiteral("ada")) + "}"));
    startAndWaitFor(View::home);

    ASSERT_EQ(count("GET", "/v1/auth/me"), 1);
    const auto me = server.requests().first();
    EXPECT_EQ(me.header("authorization"), QByteArray("Bearer saved-token"));
    ASSERT_EQ(homes.size(), 1);
    EXPECT_EQ(homes[0].username,
              QStringLiteral("ada")); // the server's account replaces the saved one
    EXPECT_EQ(homes[0].accessToken, QStringLiteral("saved-token"));
    EXPECT_EQ(homes[0].key,
              QStringLiteral("account-https://127.0.0.1:%1-%2").arg(server.port()).arg(kUserA));
    EXPECT_FALSE(homes[0].sessionNotice);
    ASSERT_TRUE(homes[0].store);
    EXPECT_FALSE(homes[0].sessionRegistry->isClosed());
    EXPECT_TRUE(root->findChild<QWidget *>(QStringLiteral("auth-gate-test-home")));
    // From the loading page straight to the home: the sign-in page was never built.
    EXPECT_FALSE(root->findChild<SignInPage *>());
    // Renewal starts at once.
    EXPECT_TRUE(waitForCount("POST", "/v1/auth/refresh", 1));
}

// An answer that settles the matter, such as another user, 401 or 403, deletes the saved session
// without a message. One that leaves it open, such as 500, a dropped connection or an account that
// cannot be read, keeps the session for a later try and says so.
TEST_F(AuthGateTest, RestoreDiscardsOrKeepsTheSavedSessionByTheAnswer)
{
    struct Case {
        const char *name;
        ScriptedReply reply;
        bool kept;
        std::optional<QString> message;
    };
    ScriptedReply reset;
    // Breaks the connection instead of sending a status, so the client sees a network failure.
    reset.resetConnection = true;
    const QString verify = QStringLiteral(
        "Could not verify the saved Orvo sign-in. Check your connection and try again.");
    const QList<Case> cases = {
        {"another user", ScriptedReply::json(200, userJson(kUserB, QStringLiteral("bob"))), false,
         std::nullopt},
        {"401", ScriptedReply::json(401, "{}"), false, std::nullopt},
        {"403", ScriptedReply::json(403, "{}"), false, std::nullopt},
        {"500", ScriptedReply::json(500, "{}"), true, verify},
        {"reset", reset, true, verify},
        {"bad account", ScriptedReply::json(200, R"({"user":{"id":"x"}})"), true, verify},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The old gate goes first, so it cannot add requests or touch the credentials after they
        // are set up again. The session is saved anew for each case because some of the cases
        // delete it.
        root.reset();
        homes.clear();
        server.clearRequests();
        saveSession(QStringLiteral("saved-token"), kUserA, 2 * kHour);
        server.reply("GET", "/v1/auth/me", c.reply);
        startAndWaitFor(View::signIn);
        EXPECT_EQ(hasSavedSession(), c.kept);
        EXPECT_EQ(message(), c.message);
        EXPECT_TRUE(homes.isEmpty());
    }
}

TEST_F(AuthGateTest, RestoreWithoutUsableSessionShowsTheSignInPage)
{
    // An expired saved session is dropped by the store reader; no request is made.
    saveSession(QStringLiteral("old"), kUserA, -kMinute);
    startAndWaitFor(View::signIn);
    EXPECT_FALSE(message());
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_FALSE(hasSavedSession());

    // A store that cannot open during activation counts as a failed confirmation.
    root.reset();
    saveSession(QStringLiteral("saved-token"), kUserA, 2 * kHour);
    server.reply("GET", "/v1/auth/me",
                 ScriptedReply::json(200, userJson(kUserA, QStringLiteral("ada"))));
    // The server confirms the user, so the only thing left to fail is opening the account store;
    // the session is kept because the server did not reject it.
    storeFails = true;
    startAndWaitFor(View::signIn);
    EXPECT_EQ(message(),
              QStringLiteral(
                  "Could not verify the saved Orvo sign-in. Check your connection and try again."));
    EXPECT_TRUE(hasSavedSession());

    // The credential store failing is reported as unreadable saved settings; nothing is deleted.
    root.reset();
    // With reads failing, the gate cannot tell whether a session exists, so keeping the entry
    // matters here; hasSavedSession() still sees it because it bypasses the switch.
    credentials->failReads = true;
    startAndWaitFor(View::signIn);
    EXPECT_EQ(message(), QStringLiteral("Could not load the saved Orvo server settings."));
    EXPECT_TRUE(hasSavedSession());
}

TEST_F(AuthGateTest, SignInChecksTheFieldsAndClearsThePasswordEveryTime)
{
    struct Case {
        const char *username;
        const char *password;
        const char *message;
    };
    startAndWaitFor(View::signIn);
    // A name made only of spaces counts as empty, yet it stays in the field as typed; only the
    // password is wiped.
    for (const Case &c : {Case{"   ", "pw", "Enter your username and password."},
                          Case{"ada", "", "Enter your username and password."},
                          Case{"", "", "Enter your username and password."}}) {
        typeCredentials(QString::fromLatin1(c.username), QString::fromLatin1(c.password));
        pressSignIn();
        // Read right after the click without running the event loop: these checks have to answer
        // within the press itself.
        EXPECT_EQ(message(), QString::fromLatin1(c.message)) << c.username;
        EXPECT_TRUE(find<QLineEdit>("sign-in-password")->text().isEmpty());
        EXPECT_EQ(find<QLineEdit>("sign-in-username")->text(), QString::fromLatin1(c.username));
    }
    EXPECT_EQ(count("POST", "/v1/auth/login"), 0);

    // A blank server comes first.
    writeConnectionFile({QStringLiteral("  "), QString()});
    root.reset();
    startAndWaitFor(View::signIn);
    signIn();
    EXPECT_EQ(message(), QStringLiteral("Set your Orvo server before signing in."));
    EXPECT_TRUE(find<QLineEdit>("sign-in-password")->text().isEmpty());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(AuthGateTest, SignInSendsTheTrimmedNameAndThePasswordAsTypedAndOpensTheHome)
{
    startAndWaitFor(View::signIn);
    // Spaces around the name are dropped, but a password may consist of spaces, so its two spaces
    // must arrive unchanged in the body below.
    signIn(QStringLiteral("  ada  "), QStringLiteral("  "));
    EXPECT_TRUE(find<QLineEdit>("sign-in-password")->text().isEmpty());
    ASSERT_TRUE(waitFor(View::home));
    // Nothing was saved, so no account check comes before the login and it is the first request;
    // the renewal follows it.
    const auto login = server.requests().first();
    EXPECT_EQ(login.path, QByteArray("/v1/auth/login"));
    EXPECT_EQ(login.body, QByteArray(R"({"username":"ada","password":"  "})"));
    EXPECT_TRUE(hasSavedSession());
    ASSERT_EQ(homes.size(), 1);
    EXPECT_EQ(homes[0].accessToken, QStringLiteral("token-a"));
    EXPECT_EQ(homes[0].settings, settings());
    EXPECT_FALSE(homes[0].sessionNotice);
}

TEST_F(AuthGateTest, SignInFailuresShowTheirSentence)
{
    struct Case {
        const char *name;
        ScriptedReply reply;
        // When set, the server accepts the login but the account store does not open, which must
        // end in the general sentence and not leave a half-opened session.
        bool storeFails;
        QString message;
    };
    const QList<Case> cases = {
        {"401", ScriptedReply::json(401, "{}"), false,
         QStringLiteral("The username or password was not accepted.")},
        {"403", ScriptedReply::json(403, "{}"), false,
         QStringLiteral("The username or password was not accepted.")},
        {"500", ScriptedReply::json(500, "{}"), false,
         QStringLiteral("The Orvo server returned HTTP 500. Check the server URL and try again.")},
        {"bad reply", ScriptedReply::json(200, R"({"access_token":"t"})"), false,
         QStringLiteral("The Orvo server returned an invalid sign-in response.")},
        {"store", loginReply(QStringLiteral("t"), kUserA, QStringLiteral("ada"), kHour), true,
         QStringLiteral("Could not sign in to Orvo. Check your connection and try again.")},
    };
    startAndWaitFor(View::signIn);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        storeFails = c.storeFails;
        server.reply("POST", "/v1/auth/login", c.reply);
        signIn();
        // Waiting for any message works only because a new press clears the previous one at once;
        // otherwise the sentence of the case before would end the wait.
        ASSERT_TRUE(test::processEventsUntil([&] { return message().has_value(); }));
        EXPECT_EQ(*message(), c.message);
        EXPECT_FALSE(gate->signInPage()->inputs().signingIn);
        EXPECT_TRUE(find<QPushButton>("sign-in-button")->isEnabled());
        EXPECT_EQ(gate->view(), View::signIn);
    }
}

TEST_F(AuthGateTest, TwoQuickPressesSendOneRequest)
{
    ScriptedReply slow =
        loginReply(QStringLiteral("token-a"), kUserA, QStringLiteral("ada"), kHour);
    // Holds the first login open for 200 ms of real time, long enough for the further presses to
    // arrive while it is under way.
    slow.delayMs = 200;
    server.reply("POST", "/v1/auth/login", slow);
    startAndWaitFor(View::signIn);
    typeCredentials(QStringLiteral("ada"), QStringLiteral("pw"));
    pressSignIn();
    EXPECT_TRUE(gate->signInPage()->inputs().signingIn);
    EXPECT_FALSE(find<QPushButton>("sign-in-button")->isEnabled());
    // This click lands on a disabled button and has no effect. The direct call after it skips the
    // button, so there the gate itself has to refuse a second sign-in.
    pressSignIn();
    gate->signInPage()->inputs().onSignIn(); // a press that reached the gate before the rebuild
    ASSERT_TRUE(waitFor(View::home));
    EXPECT_EQ(count("POST", "/v1/auth/login"), 1);
}

TEST_F(AuthGateTest, ACredentialStoreThatCannotKeepTheSessionGivesTheNotice)
{
    // Only saving fails, so the sign-in must still reach the home, with a notice that it will not
    // outlast this session.
    credentials->failWrites = true;
    startAndWaitFor(View::signIn);
    signIn();
    ASSERT_TRUE(waitFor(View::home));
    ASSERT_EQ(homes.size(), 1);
    EXPECT_EQ(homes[0].sessionNotice,
              QStringLiteral("Signed in for this session only. Orvo could not save your sign-in "
                             "in the system credential store."));
    EXPECT_EQ(find<QLabel>("orvo-home-session-notice")->text(), *homes[0].sessionNotice);
}

TEST_F(AuthGateTest, RenewsAtOnceThenEverySixHoursAndRetriesFailuresAfterFifteenMinutes)
{
    startAndWaitFor(View::signIn);
    signIn();
    ASSERT_TRUE(waitFor(View::home));
    ASSERT_TRUE(waitForCount("POST", "/v1/auth/refresh", 1));
    EXPECT_EQ(server.requests().last().header("authorization"), QByteArray("Bearer token-a"));
    ASSERT_TRUE(waitForTimers()); // the expiry and the next renewal
    EXPECT_EQ(nextRenewalIn(), 6 * kHour);

    // Each step first stops 1 ms short: the renewal timer must still be waiting (a request
    // sent early would only reach the server later, so the timer is what is checked).
    const auto renewsAfter = [&](std::int64_t delay, int requestsBefore) {
        // Moves to one millisecond before the timer is due, then over it: for six hours that is
        // 21,599,999 ms and then 1 ms. The two timers counted are the expiry and the renewal.
        clock.advance(delay - 1);
        EXPECT_EQ(clock.pendingCount(), 2);
        EXPECT_EQ(nextRenewalIn(), 1);
        clock.advance(1);
        EXPECT_TRUE(waitForCount("POST", "/v1/auth/refresh", requestsBefore + 1));
        EXPECT_TRUE(waitForTimers());
        // The wait above also passes with too many requests, so the exact number is checked here.
        EXPECT_EQ(count("POST", "/v1/auth/refresh"), requestsBefore + 1);
    };
    renewsAfter(6 * kHour, 1);
    EXPECT_EQ(nextRenewalIn(), 6 * kHour);

    // A failed renewal is tried again after 900 s, until one succeeds.
    server.reply("POST", "/v1/auth/refresh", ScriptedReply::json(500, "{}"));
    // The second argument is the number of renewals sent so far. The immediate one and the one
    // after six hours make 2, so this is the third and the first to get the 500.
    renewsAfter(6 * kHour, 2);
    EXPECT_EQ(nextRenewalIn(), 15 * kMinute);
    renewsAfter(15 * kMinute, 3);
    EXPECT_EQ(nextRenewalIn(), 15 * kMinute);
    // By now 12 hours and 15 minutes have passed. The new expiry lies seven days from here, well
    // behind the next renewal, so nextRenewalIn() keeps reading the renewal timer.
    replyRefresh(7 * 24 * kHour);
    renewsAfter(15 * kMinute, 4);
    // Back to the six-hour rhythm after the successful retry.
    EXPECT_EQ(nextRenewalIn(), 6 * kHour);
    renewsAfter(6 * kHour, 5);
    EXPECT_EQ(gate->view(), View::home);
}

// The home is built once per account; each renewal hands it the session's values again, so the
// gateways it makes per call carry the gate's token.
TEST_F(AuthGateTest, EachRenewalHandsTheSessionToTheSameHome)
{
    startAndWaitFor(View::signIn);
    signIn();
    ASSERT_TRUE(waitFor(View::home));
    ASSERT_TRUE(waitForCount("POST", "/v1/auth/refresh", 1));
    ASSERT_TRUE(waitForTimers());
    ASSERT_EQ(homes.size(), 1);
    ASSERT_FALSE(handedOver.isEmpty());
    const auto handed = [&] {
        const OrvoHomeInputs &last = handedOver.last();
        EXPECT_EQ(last.accessToken, QStringLiteral("token-a"));
        EXPECT_EQ(last.key, homes[0].key);
        EXPECT_EQ(last.username, QStringLiteral("ada"));
        // Store and registry must be the same objects as at the start: a renewal changes the
        // session's values but does not reopen the account.
        EXPECT_EQ(last.store, homes[0].store);
        EXPECT_EQ(last.sessionRegistry, homes[0].sessionRegistry);
        EXPECT_EQ(last.settings.baseUrl, server.baseUrl());
    };
    handed();
    const qsizetype afterFirst = handedOver.size();

    clock.advance(6 * kHour);
    ASSERT_TRUE(waitForCount("POST", "/v1/auth/refresh", 2));
    // The server counts the request before the gate has handled the answer, so the hand-over needs
    // a wait of its own.
    ASSERT_TRUE(test::processEventsUntil([&] { return handedOver.size() > afterFirst; }));
    handed();
    EXPECT_EQ(homes.size(), 1);
    EXPECT_EQ(gate->home(), root->findChild<QWidget *>(QStringLiteral("auth-gate-test-home")));
}

TEST_F(AuthGateTest, ARenewedExpiryIsStoredAndMovesTheExpiryTimer)
{
    // The login gives two hours and the renewal that follows at once gives 30, so a timer left at
    // the old expiry would show up within the three hours advanced below.
    replyLogin(QStringLiteral("token-a"), kUserA, QStringLiteral("ada"), 2 * kHour);
    replyRefresh(30 * kHour);
    startAndWaitFor(View::signIn);
    signIn();
    ASSERT_TRUE(waitFor(View::home));
    ASSERT_TRUE(waitForCount("POST", "/v1/auth/refresh", 1));
    ASSERT_TRUE(waitForTimers());
    // A new repository reads the session back from the credential store, which shows that the new
    // expiry was saved and not just held by the gate.
    const auto saved =
        test::await(SecureAuthSessionRepository(credentials, clock).read(settings()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->expiresAt().millis() / 1000, secondsFromNow(30 * kHour));
    // The old expiry passes without a sign-out.
    server.reply("POST", "/v1/auth/refresh", ScriptedReply::json(500, "{}"));
    // Three hours lie past the first expiry but short of the six-hour renewal and of the new
    // expiry at 30 hours, so nothing should happen.
    clock.advance(3 * kHour);
    EXPECT_EQ(gate->view(), View::home);
    EXPECT_EQ(count("POST", "/v1/auth/logout"), 0);
}

TEST_F(AuthGateTest, TheSessionEndsAtItsExpiry)
{
    replyLogin(QStringLiteral("token-a"), kUserA, QStringLiteral("ada"), kHour);
    // The failing renewal leaves the expiry at one hour; what waits next to the expiry timer is
    // the retry.
    server.reply("POST", "/v1/auth/refresh", ScriptedReply::json(503, "{}"));
    startAndWaitFor(View::signIn);
    signIn();
    ASSERT_TRUE(waitFor(View::home));
    const auto registry = homes[0].sessionRegistry;
    ASSERT_TRUE(waitForCount("POST", "/v1/auth/refresh", 1));
    ASSERT_TRUE(waitForTimers());
    clock.advance(kHour - 1);
    EXPECT_EQ(gate->view(), View::home);
    clock.advance(1);
    // Checked before the event loop runs again: the registry has to close in the same step as the
    // expiry, not after the logout has been answered.
    EXPECT_TRUE(registry->isClosed());
    ASSERT_TRUE(waitFor(View::signIn));
    EXPECT_EQ(count("POST", "/v1/auth/logout"), 1);
    EXPECT_FALSE(hasSavedSession());
    EXPECT_FALSE(message());
    // Neither a renewal retry nor the logout's time limit may outlive the session.
    EXPECT_EQ(clock.pendingCount(), 0);
    EXPECT_TRUE(homes[0].store->isDisposed());
}

// The renewal itself succeeds with 200, but its expiry lies a minute back, so the session must end
// as if its timer had run out.
TEST_F(AuthGateTest, ARenewalAnsweredWithAnExpiryInThePastSignsOutAtOnce)
{
    server.reply("POST", "/v1/auth/refresh",
                 ScriptedReply::json(200, QByteArray(R"({"expires_at":)") +
                                              QByteArray::number(secondsFromNow(-kMinute)) + "}"));
    startAndWaitFor(View::signIn);
    signIn();
    ASSERT_TRUE(waitFor(View::home));
    ASSERT_TRUE(waitFor(View::signIn));
    EXPECT_EQ(count("POST", "/v1/auth/logout"), 1);
}

TEST_F(AuthGateTest, RenewalRejectedWith401Or403SignsOut)
{
    for (int status : {401, 403}) {
        SCOPED_TRACE(status);
        root.reset();
        server.clearRequests();
        server.reply("POST", "/v1/auth/refresh", ScriptedReply::json(status, "{}"));
        startAndWaitFor(View::signIn);
        signIn();
        ASSERT_TRUE(waitFor(View::home));
        ASSERT_TRUE(waitFor(View::signIn));
        EXPECT_TRUE(waitForCount("POST", "/v1/auth/logout", 1));
        EXPECT_FALSE(hasSavedSession());
        EXPECT_TRUE(test::processEventsUntil([&] { return clock.pendingCount() == 0; }));
        // A rejection is final, unlike the other failures, which are retried: one renewal was sent
        // and no timer is left to send another.
        EXPECT_EQ(count("POST", "/v1/auth/refresh"), 1);
    }
}

TEST_F(AuthGateTest, ALateRenewalAnswerAfterSignOutIsDropped)
{
    ScriptedReply slow =
        ScriptedReply::json(200, QByteArray(R"({"expires_at":)") +
                                     QByteArray::number(secondsFromNow(40 * kHour)) + "}");
    // Keeps the renewal under way for 250 ms so that the sign-out overtakes it. Its answer would
    // extend the session to 40 hours if it were still applied.
    slow.delayMs = 250;
    server.reply("POST", "/v1/auth/refresh", slow);
    startAndWaitFor(View::signIn);
    signIn();
    ASSERT_TRUE(waitFor(View::home));
    ASSERT_TRUE(waitForCount("POST", "/v1/auth/refresh", 1));
    QTest::mouseClick(find<QPushButton>("orvo-home-sign-out"), Qt::LeftButton);
    ASSERT_TRUE(waitFor(View::signIn));
    EXPECT_FALSE(hasSavedSession());
    // The renewal's answer goes out now; the client must drop it.
    ASSERT_TRUE(test::processEventsUntil([&] {
        for (const auto &answered : server.answeredRequests())
            if (answered.path == "/v1/auth/refresh")
                return true;
        return false;
    }));
    // The server has sent the answer; this gives the client a turn to receive it before checking
    // that nothing was saved again.
    QCoreApplication::processEvents();
    EXPECT_FALSE(hasSavedSession());
    EXPECT_EQ(clock.pendingCount(), 0);
    // Seven hours go past the six-hour interval, so a renewal timer set by the late answer would
    // have fired and sent a second request.
    clock.advance(7 * kHour);
    EXPECT_EQ(count("POST", "/v1/auth/refresh"), 1);
    EXPECT_EQ(gate->view(), View::signIn);
}

TEST_F(AuthGateTest, SignOutTellsTheServerButNeverWaitsLongerThanFiveSeconds)
{
    ScriptedReply silent;
    silent.neverAnswer = true;
    server.reply("POST", "/v1/auth/logout", silent);
    startAndWaitFor(View::signIn);
    signIn();
    ASSERT_TRUE(waitFor(View::home));
    ASSERT_TRUE(waitForCount("POST", "/v1/auth/refresh", 1));
    ASSERT_TRUE(waitForTimers());
    QTest::mouseClick(find<QPushButton>("orvo-home-sign-out"), Qt::LeftButton);
    // The view leaves the home within the click itself, before the server has heard of the logout.
    EXPECT_EQ(gate->view(), View::loading);
    ASSERT_TRUE(waitForCount("POST", "/v1/auth/logout", 1));
    EXPECT_EQ(server.requests().last().header("authorization"), QByteArray("Bearer token-a"));
    // The limit runs on the session's clock: a wall-time timer would not be listed here.
    const auto due = clock.pendingDueIn();
    EXPECT_NE(std::find(due.begin(), due.end(), 5000), due.end());
    // One millisecond short of the 5,000 ms limit the gate must still be waiting; the single
    // millisecond after it ends the wait although the server stays silent.
    clock.advance(4999);
    QCoreApplication::processEvents();
    EXPECT_EQ(gate->view(), View::loading);
    clock.advance(1);
    // Well inside the 5 s a wall-time limit would need.
    ASSERT_TRUE(test::processEventsUntil([&] { return gate->view() == View::signIn; }, 1000));
    EXPECT_FALSE(hasSavedSession());
    EXPECT_FALSE(message());
}

TEST_F(AuthGateTest, AnOldHomesSessionEndDoesNotEndANewerSession)
{
    startAndWaitFor(View::signIn);
    signIn();
    ASSERT_TRUE(waitFor(View::home));
    // A copy, so the first home's callbacks and its shared store and registry can still be used
    // after that home is gone.
    const OrvoHomeInputs first = homes.first();
    first.onSignOut();
    ASSERT_TRUE(waitFor(View::signIn));
    EXPECT_TRUE(first.sessionRegistry->isClosed());

    // Same user and server but a new token: the account key is the same, so the gate has to tell
    // the two sessions apart by something other than the account.
    replyLogin(QStringLiteral("token-b"), kUserA, QStringLiteral("ada"), kHour);
    signIn();
    ASSERT_TRUE(waitFor(View::home));
    ASSERT_EQ(homes.size(), 2);
    EXPECT_NE(homes[1].store, first.store);
    // The late call belongs to a session that has already ended. The single logout counted below
    // is the one from the first sign-out.
    first.onSessionExpired();
    EXPECT_EQ(gate->view(), View::home);
    EXPECT_EQ(count("POST", "/v1/auth/logout"), 1);
}

TEST_F(AuthGateTest, ServerSettingsChangeThroughTheDialog)
{
    struct Case {
        const char *name;
        QString url;
        QString ca;
        bool deletesSession;
    };
    const QString otherCa =
        QString::fromUtf8(test::TestCertificates::shared().otherCaPem).trimmed();
    // A trailing slash on the URL still means the same server, so the session is kept. Another
    // certificate with the same URL counts as a different server, and its session is deleted just
    // as for a different host.
    const QList<Case> cases = {
        {"same", server.baseUrl(), QString::fromUtf8(server.caPem()), false},
        {"same identity", server.baseUrl() + QStringLiteral("/"), QString::fromUtf8(server.caPem()),
         false},
        {"other CA", server.baseUrl(), otherCa, true},
        {"other server", QStringLiteral("https://orvo.example.com"), QString(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        root.reset();
        writeConnectionFile(settings());
        saveSession(QStringLiteral("saved-token"), kUserA, 2 * kHour);
        // A 500 makes the gate keep the saved session and show a message. Both are needed here:
        // the session to see whether saving deletes it, the message to see that it is cleared.
        server.reply("GET", "/v1/auth/me", ScriptedReply::json(500, "{}"));
        startAndWaitFor(View::signIn);
        // Removed after the gate has read it, so finding the file later shows that the dialog
        // wrote it, even when the settings are unchanged.
        QFile::remove(dirs.path(QStringLiteral("data/Orvo/connection.json")));

        QTest::mouseClick(find<QPushButton>("sign-in-server-button"), Qt::LeftButton);
        ControlPlaneSettingsDialog *dialog = nullptr;
        ASSERT_TRUE(test::processEventsUntil([&] {
            dialog = root->findChild<ControlPlaneSettingsDialog *>();
            return dialog && dialog->isVisible();
        }));
        dialog->findChild<QLineEdit *>(QStringLiteral("server-settings-url"))->setText(c.url);
        dialog->findChild<QPlainTextEdit *>(QStringLiteral("server-settings-ca"))
            ->setPlainText(c.ca);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("server-settings-save")),
                          Qt::LeftButton);

        // The change ends with the new settings shown and the old message gone, in one state
        // change.
        const ControlPlaneSettings expected{c.url, c.ca.trimmed()};
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return gate->signInPage()->inputs().settings == expected && !message(); }));
        EXPECT_TRUE(QFile::exists(dirs.path(QStringLiteral("data/Orvo/connection.json"))));
        EXPECT_EQ(test::await(LocalConnectionSettingsRepository().read()), expected);
        // Looks under the key of the original settings, so this is about the old server's session
        // even when the gate now points elsewhere.
        EXPECT_EQ(hasSavedSession(), !c.deletesSession);
    }
}

TEST_F(AuthGateTest, ChangingSettingsWhileSignedInSignsOutFirst)
{
    startAndWaitFor(View::signIn);
    signIn();
    ASSERT_TRUE(waitFor(View::home));
    const ControlPlaneSettings other{QStringLiteral("https://orvo.example.com"), QString()};
    // Waits for the whole change, so the checks below need no waiting of their own: by the end of
    // the task the sign-out is over and the new settings are stored and shown.
    test::await(homes[0].onChangeSettings(other));
    EXPECT_EQ(gate->view(), View::signIn);
    // The logout has to reach the server the session belonged to, so it must be sent before the
    // gate switches to the other one.
    EXPECT_EQ(count("POST", "/v1/auth/logout"), 1);
    EXPECT_FALSE(hasSavedSession());
    EXPECT_EQ(test::await(LocalConnectionSettingsRepository().read()), other);
    EXPECT_EQ(gate->signInPage()->inputs().settings, other);
}

TEST_F(AuthGateTest, ForgotPasswordOpensTheRecoveryPageOverTheSignInPage)
{
    server.reply("POST", "/v1/auth/recover", ScriptedReply::json(200, R"({"recovered":true})"));
    startAndWaitFor(View::signIn);
    QTest::keyClicks(find<QLineEdit>("sign-in-username"), QStringLiteral("ada"));
    QTest::mouseClick(find<QPushButton>("sign-in-forgot-password"), Qt::LeftButton);
    auto *page = root->findChild<AccountRecoveryPage *>();
    ASSERT_TRUE(page);
    EXPECT_EQ(root->navigator()->depth(), 2);
    EXPECT_EQ(root->navigator()->currentWidget(), page);
    EXPECT_EQ(page->findChild<QLineEdit *>(QStringLiteral("account-recovery-username"))->text(),
              QStringLiteral("ada"));

    // The spaces show what is trimmed: the name and the code lose them, while the new password is
    // sent exactly as typed.
    page->findChild<QLineEdit *>(QStringLiteral("account-recovery-username"))
        ->setText(QStringLiteral(" ada "));
    page->findChild<QLineEdit *>(QStringLiteral("account-recovery-code"))
        ->setText(QStringLiteral(" CODE-1 "));
    page->findChild<QLineEdit *>(QStringLiteral("account-recovery-password"))
        ->setText(QStringLiteral(" new pass "));
    page->findChild<QLineEdit *>(QStringLiteral("account-recovery-confirm"))
        ->setText(QStringLiteral(" new pass "));
    QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("account-recovery-reset")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitForCount("POST", "/v1/auth/recover", 1));
    EXPECT_EQ(server.requests().last().body,
              QByteArray(R"({"username":"ada","code":"CODE-1","new_password":" new pass "})"));

    // Becomes null when the page is deleted, which allows the check at the end without touching a
    // deleted widget.
    const QPointer<AccountRecoveryPage> closing(page);
    QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("account-recovery-back")),
                      Qt::LeftButton);
    // The navigator drops the page within the click, although the widget itself is deleted only
    // later.
    EXPECT_EQ(root->navigator()->depth(), 1);
    EXPECT_EQ(root->navigator()->currentWidget(), gate);
    // The gate's wait for the page ends on a later turn of the event loop, and the page goes
    // there too: a test that ended here would leave that wait suspended.
    QCoreApplication::sendPostedEvents();
    // Deferred deletions have to be asked for by type here, because a plain sendPostedEvents()
    // outside a running event loop leaves them in the queue.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closing.isNull());
}

} // namespace
} // namespace orvo
