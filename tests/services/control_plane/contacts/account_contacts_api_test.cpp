/*
 * Checks the account contacts calls and the record they return. Outgoing fields are trimmed and
 * checked locally before a request is made, so bad input must leave the server's request count at
 * zero. Incoming records are read strictly and kept as sent, and the gateway then compares a reply
 * with what was asked: a created contact by its name, an updated one by its ID. The helpers at the
 * top build a valid contact, its reply envelope and a set of input fields, which the tests vary.
 */
#include "core/json.h"
#include "services/control_plane/contacts/account_contacts.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::localFailure;
using test::ScriptedReply;

// Upper case here and lower case in the path below: updates and deletes are scripted on the
// lower-case path, so the gateway has to normalise the ID when it builds the URL.
const QString kContactId = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
const QByteArray kContactPath = "/v1/contacts/0f8fad5b-d9cb-469f-a165-70867728950e";

// The single email is what keeps the sample valid, since phones is empty and a contact without
// either is refused. The fractional updated_at shows that timestamps need not be whole numbers.
// The name is a parameter because the create tests depend on it.
Json contactSample(const char *name = "Ada Lovelace")
{
    Json contact = Json::parse(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","company":"",
        "emails":["ada@example.com"],"phones":[],"notes":"","version":2,
        "created_at":1700000000,"updated_at":1700000001.5})");
    contact["name"] = name;
    return contact;
}

QByteArray contactReply(const Json &contact)
{
    return QByteArray::fromStdString(Json{{"contact", contact}}.dump());
}

// The text values have spaces around them on purpose. The body expected after creating shows the
// name, company and email trimmed, while the notes keep their spaces.
AccountContactFields contactFields()
{
    return {.name = QStringLiteral(" Ada Lovelace "),
            .company = QStringLiteral(" Analytical "),
            .emails = {QStringLiteral(" ada@example.com ")},
            .phones = {},
            .notes = QStringLiteral(" likes engines ")};
}

// A string of `count` copies of one emoji (two UTF-16 units each).
QString contactEmoji(int count)
{
    QString text;
    for (int index = 0; index < count; ++index)
        text += QString::fromUcs4(U"\U0001F600", 1);
    return text;
}

class AccountContactsApiTest : public test::GatewayTest {
protected:
    AccountContactsGateway &contacts() { return gateway->contacts(); }
};

TEST(AccountContactRecord, StrictReading)
{
    // Reading does not trim, unlike sending. A name made only of spaces is still refused further
    // down.
    const AccountContact contact = AccountContact::fromJson(contactSample(" Ada "));
    EXPECT_EQ(contact.id, QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_EQ(contact.name, QStringLiteral(" Ada ")); // kept as sent
    EXPECT_EQ(contact.version, 2);
    // Name length is counted in characters, not in UTF-16 units: 120 emoji take up 240 units and
    // are accepted, while 121 are refused in the table below.
    EXPECT_EQ(
        AccountContact::fromJson(contactSample(contactEmoji(120).toUtf8().constData())).name.size(),
        240);

    // Passing no value erases the key, which is different from storing a JSON null under it.
    const auto edited = [](const char *key, std::optional<Json> value) {
        Json contact = contactSample();
        if (value)
            contact[key] = *value;
        else
            contact.erase(key);
        return contact;
    };
    // Each entry makes one change to the valid sample. The limits are approached from just above:
    // nine phones, 121 characters of name, 161 of company and 4097 of notes. Notes may be empty,
    // as in the sample, but the key must be present, and the version must be greater than 0.
    const Json rejected[] = {
        edited("version", 0),
        edited("updated_at", "2026-01-01T00:00:00Z"),
        edited("created_at", std::nullopt),
        edited("emails", Json::array()), // and no phones
        edited("emails", Json::parse(R"(["a@b.io"," "])")),
        edited("phones", Json::parse(R"(["1","2","3","4","5","6","7","8","9"])")),
        edited("name", "  "),
        edited("name", contactEmoji(121).toStdString()),
        edited("company", std::string(161, 'c')),
        edited("notes", std::string(4097, 'n')),
        edited("notes", std::nullopt),
        edited("id", "ada"),
    };
    for (const Json &value : rejected)
        EXPECT_EQ(localFailure([&] { AccountContact::fromJson(value); }),
                  QStringLiteral("The Orvo server returned an invalid contact."))
            << value.dump();
    EXPECT_EQ(localFailure([] { AccountContact::fromJson(Json::array()); }),
              QStringLiteral("The Orvo server returned invalid account contact."));
}

TEST_F(AccountContactsApiTest, ListingQueries)
{
    answer("GET", "/v1/contacts", R"({"contacts":[],"next_cursor":null})");
    // A search of nothing but spaces counts as no search, so no q parameter appears in the query.
    test::await(contacts().listAccountContacts(QStringLiteral("   ")));
    EXPECT_EQ(onlyRequest().query, "limit=50");

    server.clearRequests();
    const QString emoji = contactEmoji(120);
    // The space before the emoji is trimmed away. An emoji is four UTF-8 bytes and so becomes four
    // percent escapes, and the space inside the cursor is sent as a plus sign.
    test::await(contacts().listAccountContacts(QStringLiteral(" ") + emoji, QStringLiteral("c 2")));
    EXPECT_EQ(onlyRequest().query,
              "q=" + QByteArray("%F0%9F%98%80").repeated(120) + "&limit=50&cursor=c+2");

    server.clearRequests();
    const QString invalid = QStringLiteral("The contact search is invalid.");
    expectFixedFailure(failureOf(contacts().listAccountContacts(contactEmoji(121))), invalid);
    expectFixedFailure(
        failureOf(contacts().listAccountContacts(QStringLiteral("a") + QChar(u'\0'))), invalid);
    // An omitted cursor is fine, as the listings elsewhere show, but one that is passed and empty
    // is refused. The empty search is valid in itself, so the cursor is what fails here and in the
    // next call, where it has 2049 characters.
    expectFixedFailure(failureOf(contacts().listAccountContacts(QString(), QString())), invalid);
    expectFixedFailure(
        failureOf(contacts().listAccountContacts(QString(), QString(2049, QLatin1Char('c')))),
        invalid);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(AccountContactsApiTest, ListingReplies)
{
    answer("GET", "/v1/contacts",
           QByteArray::fromStdString(
               Json{{"contacts", {contactSample()}}, {"next_cursor", "next"}}.dump()));
    const AccountContactPage page = test::await(contacts().listAccountContacts(QString()));
    EXPECT_EQ(page.contacts.size(), 1);
    EXPECT_EQ(page.nextCursor, QStringLiteral("next"));

    // The query asks for at most 50 contacts, so a reply with 51 is refused as a whole.
    Json many = {{"contacts", Json::array()}};
    for (int index = 0; index < 51; ++index)
        many["contacts"].push_back(contactSample());
    const QString invalidList = QStringLiteral("The Orvo server returned an invalid contact list.");
    struct Case {
        std::string reply;
        QString sentence;
    };
    // An empty next_cursor is an error, whereas null, used in the query test, means there is no
    // further page. A bad entry fails with the sentence for a contact, and faults of the list
    // itself with the one for lists.
    const Case cases[] = {
        {many.dump(), invalidList},
        {R"({"contacts":[],"next_cursor":""})", invalidList},
        {R"({"contacts":null})", invalidList},
        {R"({"contacts":[{"id":1}]})",
         QStringLiteral("The Orvo server returned an invalid contact.")},
    };
    for (const Case &c : cases) {
        // This one-time reply has to win over the standing one scripted for the same path at the
        // start of the test.
        server.replyOnce("GET", "/v1/contacts",
                         ScriptedReply::json(200, QByteArray::fromStdString(c.reply)));
        expectFixedFailure(failureOf(contacts().listAccountContacts(QString())), c.sentence);
    }
}

TEST_F(AccountContactsApiTest, CreatingAndUpdatingSendTheCheckedFields)
{
    // The reply's company is empty although "Analytical" was sent, and creation still succeeds, so
    // that field is not compared.
    answer("POST", "/v1/contacts", contactReply(contactSample()));
    test::await(contacts().createAccountContact(contactFields()));
    EXPECT_EQ(onlyRequest().body,
              R"({"name":"Ada Lovelace","company":"Analytical","emails":["ada@example.com"],)"
              R"("phones":[],"notes":" likes engines "})");

    server.clearRequests();
    // An update accepts a reply with another name, because it is matched by ID. It also accepts
    // fields with no email and no phone, which creation refuses.
    answer("PATCH", kContactPath, contactReply(contactSample("Someone else")));
    AccountContactFields noChannel = contactFields();
    noChannel.emails.clear();
    test::await(contacts().updateAccountContact(kContactId, 2, noChannel));
    EXPECT_EQ(onlyRequest().body,
              R"({"expected_version":2,"name":"Ada Lovelace","company":"Analytical","emails":[],)"
              R"("phones":[],"notes":" likes engines "})");

    // The trailing space makes this name differ from the trimmed "Ada Lovelace" that was sent. The
    // comparison is exact, so creation must report a different contact.
    answer("POST", "/v1/contacts", contactReply(contactSample("Ada Lovelace ")));
    expectFixedFailure(failureOf(contacts().createAccountContact(contactFields())),
                       QStringLiteral("The Orvo server returned a different contact."));
    // Everything but the ID is as expected, so the mismatch in ID alone has to trigger the
    // failure.
    Json other = contactSample();
    other["id"] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    answer("PATCH", kContactPath, contactReply(other));
    expectFixedFailure(failureOf(contacts().updateAccountContact(kContactId, 2, contactFields())),
                       QStringLiteral("The Orvo server returned a different contact."));
}

TEST_F(AccountContactsApiTest, FieldChecksRefuseBeforeAnyRequest)
{
    // Applies one change to otherwise valid fields, so that the sentence received belongs to that
    // change.
    const auto with = [](auto change) {
        AccountContactFields fields = contactFields();
        change(fields);
        return fields;
    };
    const QString emails = QStringLiteral("Use up to 8 valid email addresses.");
    const QString phones = QStringLiteral("Use up to 8 valid phone numbers.");
    struct Case {
        const char *name;
        AccountContactFields fields;
        QString sentence;
    };
    // The limits match those for incoming records. One blank entry spoils the whole email list
    // instead of being dropped, and clearing the emails leaves no channel because the base fields
    // have no phones.
    const Case cases[] = {
        {"blank name", with([](auto &f) { f.name = QStringLiteral("  "); }),
         QStringLiteral("Contact names must be 1–120 characters.")},
        {"long company", with([](auto &f) { f.company = QString(161, QLatin1Char('c')); }),
         QStringLiteral("Company names must be at most 160 characters.")},
        {"nine emails", with([](auto &f) { f.emails = QStringList(9, QStringLiteral("a@b.io")); }),
         emails},
        {"a blank email", with([](auto &f) {
             f.emails = {QStringLiteral("a@b.io"), QStringLiteral(" ")};
         }),
         emails},
        {"long phone", with([](auto &f) { f.phones = {QString(65, QLatin1Char('1'))}; }), phones},
        {"long notes", with([](auto &f) { f.notes = QString(4097, QLatin1Char('n')); }),
         QStringLiteral("Contact notes must be at most 4096 characters.")},
        {"no channel", with([](auto &f) { f.emails.clear(); }),
         QStringLiteral("Add at least one email address or phone number.")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(failureOf(contacts().createAccountContact(c.fields))->message(), c.sentence)
            << c.name;
    // Versions start at 1. An update and a delete word this refusal differently, so the two
    // sentences are not interchangeable. The call in between has a valid version, which leaves the
    // malformed ID as its only fault.
    expectFixedFailure(failureOf(contacts().updateAccountContact(kContactId, 0, contactFields())),
                       QStringLiteral("Choose a valid contact update."));
    expectFixedFailure(
        failureOf(contacts().updateAccountContact(QStringLiteral("ada"), 1, contactFields())),
        QStringLiteral("This contact ID is invalid."));
    expectFixedFailure(failureOf(contacts().deleteAccountContact(kContactId, 0)),
                       QStringLiteral("This contact version is invalid."));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(AccountContactsApiTest, Deleting)
{
    answer("DELETE", kContactPath, R"({"deleted":true})");
    test::await(contacts().deleteAccountContact(kContactId, 5));
    EXPECT_EQ(onlyRequest().body, R"({"expected_version":5})");
    // A successful status is not enough: the body must say that the contact was deleted, or the
    // call fails.
    answer("DELETE", kContactPath, R"({"deleted":false})");
    expectFixedFailure(failureOf(contacts().deleteAccountContact(kContactId, 5)),
                       QStringLiteral("The Orvo server did not confirm deleting this contact."));
}

} // namespace
} // namespace orvo
