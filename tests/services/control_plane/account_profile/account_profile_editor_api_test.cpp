/*
 * Drives the account profile calls of the gateway against a scripted server and checks the exact
 * JSON that leaves the client. The fixture registers a successful PATCH reply up front, so a test
 * only has to fill in an AccountProfileUpdate and pass it to update(), which awaits the profile,
 * or to refusal(), which returns the failure. Because a reply is ready, an update that should have
 * been refused would reach the server and show up in the request count. The last test builds a
 * body that lands exactly on the size limit.
 */
#include "core/json.h"
#include "services/control_plane/account_profile/account_profile_editor.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::ScriptedReply;

// Carries neither display_name nor profile_complete, so the "Ada Lovelace" and the completeness
// that the GET test expects have to be derived from the names and the email.
const QByteArray kProfileReply =
    R"({"profile":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","username":"ada",
        "first_name":"Ada","last_name":"Lovelace","email":"ada@example.com"}})";
const QString kEmptyOrLarge = QStringLiteral("The account profile update is empty or too large.");

// GoogleTest builds a new fixture object for each test, so the PATCH reply from the constructor is
// in place again even after another test has cleared the replies.
class AccountProfileEditorApiTest : public test::GatewayTest {
protected:
    AccountProfileEditorApiTest() { answer("PATCH", "/v1/account/profile", kProfileReply); }

    AccountProfile update(AccountProfileUpdate change)
    {
        return test::await(gateway->accountProfile().updateAccountProfile(std::move(change)));
    }
    std::optional<ControlPlaneException> refusal(AccountProfileUpdate change)
    {
        return failureOf(gateway->accountProfile().updateAccountProfile(std::move(change)));
    }
};

TEST_F(AccountProfileEditorApiTest, GetReadsTheProfileMember)
{
    answer("GET", "/v1/account/profile", kProfileReply);
    const AccountProfile profile = test::await(gateway->accountProfile().getAccountProfile());
    EXPECT_EQ(profile.displayName, QStringLiteral("Ada Lovelace"));
    EXPECT_TRUE(profile.profileComplete);
    const auto sent = onlyRequest();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, "/v1/account/profile");
    EXPECT_EQ(sent.query, QByteArray());
    EXPECT_TRUE(sent.body.isEmpty());

    // The old reply would still answer the same method and path, so it is removed before the reply
    // without a "profile" member is set.
    server.clearReplies();
    answer("GET", "/v1/account/profile", R"({"account":{}})");
    expectFixedFailure(failureOf(gateway->accountProfile().getAccountProfile()),
                       QStringLiteral("The Orvo server returned an invalid account profile."));
    server.clearReplies();
    answer("GET", "/v1/account/profile", test::errorBody("not_found"), 404);
    const auto refused = failureOf(gateway->accountProfile().getAccountProfile());
    EXPECT_EQ(refused->message(), test::fallback(404));
    EXPECT_EQ(refused->statusCode(), 404);
}

TEST_F(AccountProfileEditorApiTest, SendsEverySectionInOrder)
{
    AccountProfileUpdate change;
    // The blanks around the first name, email and phone number are put there to be trimmed: " 555
    // 0199 " is sent as "555 0199". The address label " Home " keeps its blanks on the wire.
    change.firstName = QStringLiteral(" Ada ");
    change.lastName = QStringLiteral("Lovelace");
    change.email = QStringLiteral(" ada@example.com");
    change.phoneNumber = QStringLiteral(" 555 0199 ");
    change.phoneNumberSpecified = true;
    AccountAddress home;
    home.label = QStringLiteral(" Home ");
    home.line1 = QStringLiteral("12 Square");
    home.country = QStringLiteral("UK");
    change.addresses = QList<AccountAddress>{home};
    change.aboutMe =
        QList<AccountFact>{{QStringLiteral("Hobby"), QStringLiteral("Engines\nLooms")}};
    EXPECT_EQ(update(change).username, QStringLiteral("ada"));

    const auto sent = onlyRequest();
    EXPECT_EQ(sent.method, "PATCH");
    EXPECT_EQ(sent.path, "/v1/account/profile");
    EXPECT_EQ(sent.headerNames().mid(0, 5),
              (QList<QByteArray>{"host", "accept", "authorization", "user-agent", "content-type"}));
    EXPECT_EQ(sent.header("content-type"), "application/json");
    // Compared as bytes, so the order of the keys and sections counts too. Address fields that
    // were left unset are sent as empty strings, and the line feed in the fact appears as the JSON
    // escape \n.
    EXPECT_EQ(sent.body,
              R"({"first_name":"Ada","last_name":"Lovelace","email":"ada@example.com",)"
              R"("phone_number":"555 0199","addresses":[{"label":" Home ","line1":"12 Square",)"
              R"("line2":"","city":"","region":"","postal_code":"","country":"UK"}],)"
              R"("about_me":[{"label":"Hobby","value":"Engines\nLooms"}]})");
}

// A missing phone number can mean "clear it" or "leave it alone", and phoneNumberSpecified tells
// the two apart: with the flag set, std::nullopt is sent as null; without it, even a number that
// is present is not sent.
TEST_F(AccountProfileEditorApiTest, PhoneIsSentOnlyWhenSpecified)
{
    struct Case {
        const char *name;
        std::optional<QString> phone;
        bool specified;
        QByteArray body;
    };
    const Case cases[] = {
        {"null clears it", std::nullopt, true, R"({"phone_number":null})"},
        {"extension", QStringLiteral("+1 (555) 010-9999 ext. 12"), true,
         R"({"phone_number":"+1 (555) 010-9999 ext. 12"})"},
        {"not specified", QStringLiteral("12"), false, R"({"about_me":[]})"},
    };
    for (const Case &c : cases) {
        server.clearRequests();
        AccountProfileUpdate change;
        change.phoneNumber = c.phone;
        change.phoneNumberSpecified = c.specified;
        // With the phone ignored the update would hold nothing and be refused, so an empty list is
        // added. A list that is present but empty counts as a change and is sent as [].
        if (!c.specified)
            change.aboutMe = QList<AccountFact>{};
        update(change);
        EXPECT_EQ(onlyRequest().body, c.body) << c.name;
    }
}

TEST_F(AccountProfileEditorApiTest, RefusesBeforeAnyRequest)
{
    const QString names = QStringLiteral("Enter a first name, last name, and valid email address.");
    const QString phone = QStringLiteral("Enter a phone number with at least three digits.");
    const auto withNames = [](const char *first, std::optional<QString> last, const char *email) {
        AccountProfileUpdate change;
        change.firstName = QString::fromUtf8(first);
        change.lastName = std::move(last);
        change.email = QString::fromUtf8(email);
        return change;
    };
    const auto withPhone = [](QString number) {
        AccountProfileUpdate change;
        change.phoneNumber = std::move(number);
        change.phoneNumberSpecified = true;
        return change;
    };
    // The two labels differ only in case and surrounding blanks, which is not enough to make them
    // unique.
    AccountProfileUpdate facts;
    facts.aboutMe = QList<AccountFact>{{QStringLiteral("Hobby"), QStringLiteral("a")},
                                       {QStringLiteral(" hobby "), QStringLiteral("b")}};
    AccountProfileUpdate tab;
    tab.aboutMe = QList<AccountFact>{{QStringLiteral("Hobby"), QStringLiteral("a\tb")}};
    AccountAddress longLine;
    longLine.label = QStringLiteral("Home");
    longLine.line1 = QString(201, u'x');
    longLine.country = QStringLiteral("UK");
    AccountProfileUpdate address;
    address.addresses = QList<AccountAddress>{longLine};
    // Holds a number but leaves the flag unset, so it has to be treated like an update with
    // nothing in it.
    AccountProfileUpdate phoneIgnored;
    phoneIgnored.phoneNumber = QStringLiteral("+1 555 0199");

    struct Case {
        const char *name;
        AccountProfileUpdate change;
        QString sentence;
    };
    // The names and email are checked as a group, so giving a first name without a last name
    // fails. An empty phone string is refused as too short; it does not clear the number as
    // std::nullopt would.
    const Case cases[] = {
        {"nothing", AccountProfileUpdate{}, kEmptyOrLarge},
        {"a phone that is not specified", phoneIgnored, kEmptyOrLarge},
        {"no last name", withNames("Ada", std::nullopt, "ada@example.com"), names},
        {"blank last name", withNames("Ada", QStringLiteral(" "), "ada@example.com"), names},
        {"bad email", withNames("Ada", QStringLiteral("Lovelace"), "ada.example.com"), names},
        {"first name of 81",
         withNames(QString(81, u'a').toUtf8().constData(), QStringLiteral("Lovelace"),
                   "ada@example.com"),
         names},
        {"two digits", withPhone(QStringLiteral("12")), phone},
        {"empty phone", withPhone(QString()), phone},
        {"labels alike", facts, QStringLiteral("About me labels must be unique.")},
        {"a tab in a value", tab,
         QStringLiteral("Each About me item needs a label and value within the character limits.")},
        {"line 1 of 201", address,
         QStringLiteral("Line1 is too long or contains invalid characters.")},
    };
    for (const Case &c : cases)
        expectFixedFailure(refusal(c.change), c.sentence);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(AccountProfileEditorApiTest, BodyOfAtMost49152Bytes)
{
    // {"about_me":[ ... ]} with 20 facts "Lnn": 554 bytes of frame, the rest in the values.
    QList<AccountFact> facts;
    // U+8A9E takes three bytes in UTF-8, so 19 values give 19 * 800 * 3 = 45600 bytes and the last
    // gives 999 * 3 + 1 = 2998. With the 554 bytes of frame that makes 49152. The last value has
    // exactly 1000 characters, the most a fact may hold.
    for (int i = 0; i < 20; ++i) {
        const QString value =
            i < 19 ? QString(800, QChar(0x8A9E)) : QString(999, QChar(0x8A9E)) + QLatin1Char('a');
        // Padding the number to two digits keeps the labels equally long, which the fixed frame
        // size relies on.
        facts.append({QStringLiteral("L%1").arg(i, 2, 10, QLatin1Char('0')), value});
    }
    AccountProfileUpdate exact;
    exact.aboutMe = facts;
    update(exact);
    EXPECT_EQ(onlyRequest().body.size(), 49'152);

    server.clearRequests();
    // One ASCII character brings the body to 49153 bytes. This value grows to only 801 characters,
    // so the refusal comes from the body size and not from the limit on a single fact.
    facts[0].value += QLatin1Char('a');
    AccountProfileUpdate over;
    over.aboutMe = facts;
    expectFixedFailure(refusal(over), kEmptyOrLarge);
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
} // namespace orvo
