/*
 * Checks that the account profile is loaded, saved and opened only for the user who is signed in.
 * Some tests let the home load the profile by itself at start and wait on the server's answer
 * count, while others start quietly and call the profile callbacks directly. The user is changed
 * between calls or in the middle of one, and an answer that no longer fits must be refused. The
 * last test covers the callbacks handed to the contacts controller, which must be there after a
 * change of account as well.
 */
#include "home_account_fixture.h"

#include "core/json.h"
#include "services/contacts/account_contacts_controller.h"

namespace orvo::test {
namespace {

// Only the user name and the first name vary. The last name is fixed, so the default gives the
// display name "Ada Lovelace". Both values go into one arg call, which fills %1 and %2 in a single
// pass, so a percent sign in one value cannot be taken for a placeholder.
QByteArray profileOf(const char *username, const char *first = "Ada")
{
    return QStringLiteral(R"({"profile":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
                          R"("username":"%1","first_name":"%2","last_name":"Lovelace",)"
                          R"("email":"ada@example.com"}})")
        .arg(QString::fromLatin1(username), QString::fromLatin1(first))
        .toUtf8();
}

class HomeAccountProfileTest : public HomeAccountTest {
protected:
    // Counts answers rather than requests, so a test can wait until the server has dealt with the
    // load and not merely until it was asked.
    int profileAnswers() const
    {
        int n = 0;
        for (const RecordedRequest &request : server.answeredRequests())
            n += request.path == "/v1/account/profile" ? 1 : 0;
        return n;
    }
};

TEST_F(HomeAccountProfileTest, OnlyTheSignedInUsersOwnProfileIsStored)
{
    struct Case {
        const char *name;
        const char *username;
        bool stored;
    };
    const Case cases[] = {
        {"the same user name", "ada", true},
        {"only the letter case differs", "Ada", false},
        {"another user", "grace", false},
    };
    for (const Case &c : cases) {
        server.reply("GET", "/v1/account/profile", ScriptedReply::json(200, profileOf(c.username)));
        // The home before went with its session's registry.
        home.reset();
        world.registry = std::make_shared<SessionRequestRegistry>();
        // Taken before the start, because starting is what triggers the load. Counted afterwards,
        // a quick answer could already be included and the wait below would run out.
        const int before = profileAnswers();
        startHome();
        ASSERT_TRUE(processEventsUntil([&] { return profileAnswers() > before; })) << c.name;
        // The wait's result is ignored, since the check below decides. A profile that should be
        // stored gets up to 5000 ms and stops waiting as soon as it is there. One that must not be
        // stored always uses up its 300 ms, which gives a wrong store the time to show.
        processEventsUntil([&] { return home->account.accountProfile.has_value(); },
                           c.stored ? 5000 : 300);
        EXPECT_EQ(home->account.accountProfile.has_value(), c.stored) << c.name;
        if (c.stored) {
            EXPECT_EQ(home->account.accountProfile->displayName, QStringLiteral("Ada Lovelace"));
        } else {
            // The page's callbacks refuse a profile that is not the user's.
            EXPECT_EQ(accountFailureOf(home->accountCallbacks.profileCallbacks().loadProfile()),
                      kAccountEnded)
                << c.name;
        }
        server.clearRequests();
    }
}

TEST_F(HomeAccountProfileTest, AFailedLoadShowsNothingAndIsNotRetried)
{
    server.reply("GET", "/v1/account/profile",
                 ScriptedReply::json(503, R"({"error":{"code":"unavailable"}})"));
    startHome();
    ASSERT_TRUE(processEventsUntil([&] { return profileAnswers() == 1; }));
    // Created after the first answer was sent, so it watches the handling of the failure and the
    // time that follows.
    QSignalSpy shown(home.get(), &OrvoHomeState::transientNoticeShown);
    // Moves the test clock on by three storage intervals and lets due work run after each. A retry
    // tied to that interval would raise the request count above 1.
    for (int i = 0; i < 3; ++i) {
        world.clock.advance(OrvoHomeState::kStorageMillis);
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(home->account.accountProfile);
    EXPECT_EQ(server.requestsTo("GET", "/v1/account/profile").size(), 1);
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(HomeAccountProfileTest, SavingAlwaysSendsThePhoneNumberAsNullWhenEmpty)
{
    server.reply("PATCH", "/v1/account/profile", ScriptedReply::json(200, profileOf("ada")));
    startQuiet();
    struct Case {
        const char *name;
        const char *phone;
        // Holds the expected JSON value: nullptr stands for JSON null, not for a field that is
        // left out.
        Json sent;
    };
    const Case cases[] = {
        {"empty", "", nullptr},
        {"given", "+1 555 0100", "+1 555 0100"},
    };
    for (const Case &c : cases) {
        server.clearRequests();
        const AccountProfile saved = await(home->accountCallbacks.profileCallbacks().saveProfile(
            QStringLiteral("Ada"), QStringLiteral("Lovelace"), QStringLiteral("ada@example.com"),
            QString::fromUtf8(c.phone)));
        EXPECT_EQ(saved.username, QStringLiteral("ada")) << c.name;
        const QList<RecordedRequest> sent = server.requestsTo("PATCH", "/v1/account/profile");
        ASSERT_EQ(sent.size(), 1) << c.name;
        const Json body = Json::parse(sent.first().body.toStdString());
        // Tells a field sent as null from one that is missing, which is the point of the test. It
        // also has to hold before the lookup below.
        ASSERT_TRUE(body.contains("phone_number")) << c.name;
        EXPECT_EQ(body["phone_number"], c.sent) << c.name;
    }
}

TEST_F(HomeAccountProfileTest, AProfileAnsweredAfterTheUserChangedIsRefused)
{
    // The home becomes grace's while the server is answering ada's save. The answer names ada, who
    // asked for it, and is still refused because she is no longer the current user.
    switchUserDuring("PATCH", "/v1/account/profile", ScriptedReply::json(200, profileOf("ada")));
    startQuiet();
    EXPECT_EQ(accountFailureOf(home->accountCallbacks.profileCallbacks().saveProfile(
                  QStringLiteral("Ada"), QStringLiteral("Lovelace"),
                  QStringLiteral("ada@example.com"), QString())),
              kAccountEnded);
    EXPECT_EQ(server.requestsTo("PATCH", "/v1/account/profile").size(), 1);
}

TEST_F(HomeAccountProfileTest, WithoutAServerNothingIsAskedAndTheProfileOpenerSaysWhy)
{
    OrvoHomeInputs unconfigured = world.inputs();
    // Only the address is removed. The user name stays, so the missing server is the one reason
    // for the refusal.
    unconfigured.settings.baseUrl.clear();
    home = std::make_unique<RecordingHomeState>(unconfigured, serverEnvironment());
    home->start();
    QSignalSpy shown(home.get(), &OrvoHomeState::transientNoticeShown);
    // Both calls run under the same spy, yet one notice is expected: the load stays silent without
    // a server and the opener explains itself.
    home->loadAccountProfile();
    home->showAccountProfile();
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requestCount(), 0);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().at(0).toString(),
              QStringLiteral("Connect to Orvo to manage your account profile."));
    EXPECT_EQ(home->selection.activeSection, OrvoSection::bots);
}

TEST_F(HomeAccountProfileTest, TheProfileOpenerNeedsAUserAndSwitchesToTheProfile)
{
    startQuiet();
    // Set to another section first, so that the check below proves the opener moved it to the
    // profile.
    home->pages.accountProfileSection = AccountProfileSection::aboutMe;
    home->showAccountProfile();
    EXPECT_EQ(home->selection.activeSection, OrvoSection::account);
    EXPECT_EQ(home->pages.accountProfileSection, AccountProfileSection::profile);

    // Put back by hand, since the successful opening above left the account section active.
    home->selection.activeSection = OrvoSection::bots;
    OrvoHomeInputs nameless = serverInputs();
    nameless.username.clear();
    home->updateInputs(nameless);
    // Cleared after the inputs change, so only a notice from the opener itself would count.
    // Without a user it does nothing and says nothing.
    notices->clear();
    home->showAccountProfile();
    EXPECT_EQ(home->selection.activeSection, OrvoSection::bots);
    EXPECT_TRUE(noticeTexts().isEmpty());
}

TEST_F(HomeAccountProfileTest, TheContactsControllerGetsCallbacksThatAskPagesOfFifty)
{
    server.reply("GET", "/v1/contacts",
                 ScriptedReply::json(200, R"({"contacts":[],"next_cursor":null})"));
    startQuiet();
    // Refers to the callbacks held by the controller. It is used only before the account changes,
    // and they are fetched afresh after that.
    const AccountContactsCallbacks &first =
        home->controllers.accountContactsController->callbacks();
    ASSERT_TRUE(first.listContacts);
    await(first.listContacts(QStringLiteral("lin"), std::nullopt));
    const QList<RecordedRequest> asked = server.requestsTo("GET", "/v1/contacts");
    ASSERT_EQ(asked.size(), 1);
    // Parsed rather than compared as text, so the check holds whatever the order of the other
    // parameters.
    const QUrlQuery query(QString::fromUtf8(asked.first().query));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("limit")), QStringLiteral("50"));

    // A new account hands the controller callbacks again.
    OrvoHomeInputs next = serverInputs();
    next.username = QStringLiteral("grace");
    next.accessToken = QStringLiteral("token-2");
    home->updateInputs(next);
    EXPECT_TRUE(home->controllers.accountContactsController->callbacks().deleteContact);
}

} // namespace
} // namespace orvo::test
