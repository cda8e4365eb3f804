/*
 * Tests the reading of an account profile and the rules for its parts by calling the functions
 * directly, without a gateway or server. The reader tests start from one complete sample, replace
 * or remove a single key, and look at the parsed profile or at the sentence of the failure. The
 * rule tests feed phone numbers, emails, facts and addresses to the validators with values on both
 * sides of their limits. The reader reports some broken list items with the same sentences as the
 * validators, so changing a rule's wording or order can affect both groups.
 */
#include "core/json.h"
#include "core/text.h"
#include "services/control_plane/account_profile/account_profile_editor.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::localFailure;
using test::parsed;

const QString kInvalidProfile =
    QStringLiteral("The Orvo server returned an invalid account profile.");
const QString kInvalidFacts = QStringLiteral("The Orvo server returned invalid About me items.");
const QString kInvalidAddresses =
    QStringLiteral("The Orvo server returned invalid account addresses.");

// The common starting point of the reader tests: a reply that parses, with one address, one fact
// and no phone number. Tests that push items onto its lists count on there being exactly one item
// already.
Json profileSample()
{
    return parsed(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","username":"ada",
        "display_name":"Ada L.","first_name":"Ada","last_name":"Lovelace",
        "email":"ada@example.com","profile_complete":true,"phone_number":null,
        "addresses":[{"label":"Home","line1":"12 St James's Square","line2":"","city":"London",
                      "region":"","postal_code":"SW1Y 4JH","country":"UK"}],
        "about_me":[{"label":"Hobby","value":"Engines"}]})");
}

// Works on a new copy of the sample, so a changed key cannot leak into another case. It adds the
// key if the sample lacks it, and a null value stays in the reply as null, unlike
// profileWithout(), which removes the key.
Json profileWith(const char *key, const Json &value)
{
    Json profile = profileSample();
    profile[key] = value;
    return profile;
}

Json profileWithout(const char *key)
{
    Json profile = profileSample();
    profile.erase(key);
    return profile;
}

// Copies the sample's address and changes only the label, so several of them can fill a list
// without failing on any rule but the one on labels.
Json addressSample(const char *label)
{
    Json address = profileSample()["addresses"][0];
    address["label"] = label;
    return address;
}

// Counts in copies of `unit`, which is read as UTF-8. A character such as 🙂 takes two UTF-16
// units, so 80 copies are 80 characters but 160 units; the tests use this to tell which of the two
// a limit counts.
QString repeated(const char *unit, int times)
{
    return QString::fromUtf8(unit).repeated(times);
}

TEST(AccountProfileReader, ReadsEveryField)
{
    const AccountProfile profile = account_profile::parseProfile(profileSample());
    EXPECT_EQ(profile.id, QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_EQ(profile.username, QStringLiteral("ada"));
    EXPECT_EQ(profile.displayName, QStringLiteral("Ada L."));
    EXPECT_EQ(profile.phoneNumber, std::nullopt);
    EXPECT_EQ(profile.firstName, QStringLiteral("Ada"));
    EXPECT_EQ(profile.lastName, QStringLiteral("Lovelace"));
    EXPECT_EQ(profile.email, QStringLiteral("ada@example.com"));
    EXPECT_TRUE(profile.profileComplete);
    ASSERT_EQ(profile.addresses.size(), 1);
    EXPECT_EQ(profile.addresses[0].line1, QStringLiteral("12 St James's Square"));
    EXPECT_EQ(profile.addresses[0].postalCode, QStringLiteral("SW1Y 4JH"));
    ASSERT_EQ(profile.aboutMe.size(), 1);
    EXPECT_EQ(profile.aboutMe[0].label, QStringLiteral("Hobby"));
    EXPECT_EQ(profile.aboutMe[0].value, QStringLiteral("Engines"));
}

// The display name falls back to the non-empty names joined by a blank, so an empty first name
// gives "Lovelace" without a leading blank. The profile counts as complete only when first name,
// last name and email are all present and not empty.
TEST(AccountProfileReader, DerivesTheDisplayNameAndCompleteness)
{
    struct Case {
        const char *name;
        const char *json;
        QString displayName;
        bool complete;
    };
    // An empty display name, or one that is a number, is replaced by the derived name and does not
    // make the reply invalid. Null names and a null email are read as missing.
    const Case cases[] = {
        {"both names", R"({"first_name":"Ada","last_name":"Lovelace"})", "Ada Lovelace", true},
        {"empty first name", R"({"first_name":"","last_name":"Lovelace"})", "Lovelace", false},
        {"empty last name", R"({"first_name":"Ada","last_name":""})", "Ada", false},
        {"both empty", R"({"first_name":"","last_name":""})", "", false},
        {"names null", R"({"first_name":null,"last_name":null})", "", false},
        {"empty display name", R"({"display_name":""})", "Ada Lovelace", true},
        {"display name not text", R"({"display_name":7})", "Ada Lovelace", true},
        {"empty email", R"({"email":""})", "Ada Lovelace", false},
        {"no email", R"({"email":null})", "Ada Lovelace", false},
    };
    for (const Case &c : cases) {
        // Both derived fields must be gone from the sample first, otherwise its "Ada L." and its
        // true flag would hide what the reader works out. The row's keys are laid over it
        // afterwards, so a row can put display_name back.
        Json profile = profileWithout("display_name");
        profile.erase("profile_complete");
        const Json changes = parsed(c.json);
        for (const auto &[key, value] : changes.items())
            profile[key] = value;
        const AccountProfile read = account_profile::parseProfile(profile);
        EXPECT_EQ(read.displayName, c.displayName) << c.name;
        EXPECT_EQ(read.profileComplete, c.complete) << c.name;
    }
    // A flag the server sends wins over the derived one.
    EXPECT_FALSE(
        account_profile::parseProfile(profileWith("profile_complete", false)).profileComplete);
}

// Reading does not tidy up: the upper-case id and the blanks around the phone number and first
// name come back unchanged. The trimming seen in updates belongs to sending.
TEST(AccountProfileReader, KeepsValuesAsSent)
{
    const QString upper = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(account_profile::parseProfile(profileWith("id", upper.toStdString())).id, upper);
    EXPECT_EQ(account_profile::parseProfile(profileWith("phone_number", " 555 0199 ")).phoneNumber,
              QStringLiteral(" 555 0199 "));
    EXPECT_EQ(account_profile::parseProfile(profileWith("first_name", " Ada ")).firstName,
              QStringLiteral(" Ada "));
    const QString username = repeated("u", 128);
    EXPECT_EQ(
        account_profile::parseProfile(profileWith("username", username.toStdString())).username,
        username);
    // A list that is null and one that is missing altogether are both read as an empty list.
    const Json emptyLists = profileWith("addresses", nullptr);
    EXPECT_TRUE(account_profile::parseProfile(emptyLists).addresses.isEmpty());
    EXPECT_TRUE(account_profile::parseProfile(profileWithout("about_me")).aboutMe.isEmpty());
    // 80 + 1 + 80 characters: the longest derived name.
    Json longest = profileWithout("display_name");
    // The two names use different widths on purpose. In UTF-16 units the result would be 80 + 1 +
    // 160 = 241 long, so it fits only if the limit counts characters.
    longest["first_name"] = repeated("é", 80).toStdString();
    longest["last_name"] = repeated("🙂", 80).toStdString();
    EXPECT_EQ(text::codePointCount(account_profile::parseProfile(longest).displayName), 161);
}

TEST(AccountProfileReader, RejectsABadReply)
{
    struct Case {
        const char *name;
        Json profile;
        QString sentence;
    };
    // The broken lists are prepared by hand because profileWith() can only replace top-level keys,
    // while these cases change something inside an item.
    Json threeKeyFact = profileSample();
    threeKeyFact["about_me"][0]["id"] = "f1";
    Json manyFacts = profileSample();
    // Twenty facts join the one in the sample, which makes 21. Their labels L1 to L20 differ from
    // each other and from "Hobby", so only the count is wrong.
    for (int i = 1; i <= 20; ++i)
        manyFacts["about_me"].push_back(
            {{"label", QStringLiteral("L%1").arg(i).toStdString()}, {"value", "v"}});
    Json repeatedAddress = profileSample();
    // "HOME" differs from the sample's "Home" only in case, so it is a repeated label.
    repeatedAddress["addresses"].push_back(addressSample("HOME"));
    Json addressExtraKey = profileSample();
    addressExtraKey["addresses"][0]["id"] = "a1";
    Json addressMissingKey = profileSample();
    addressMissingKey["addresses"][0].erase("line2");
    Json addressNumber = profileSample();
    // A number is not converted to text, even where its digits would make a believable postal
    // code.
    addressNumber["addresses"][0]["postal_code"] = 12345;
    Json manyAddresses = profileSample();
    // Ten more addresses beside the sample's one make 11, again with labels that do not clash.
    for (int i = 1; i <= 10; ++i)
        manyAddresses["addresses"].push_back(
            addressSample(QStringLiteral("A%1").arg(i).toUtf8().constData()));
    Json factWithTab = profileSample();
    factWithTab["about_me"][0]["value"] = "a\tb";
    Json addressNoCountry = profileSample();
    addressNoCountry["addresses"][0]["country"] = " ";

    // Wrong shapes, such as an extra or missing key, a wrong type or too many items, get the
    // general sentence for their list. An item of the right shape that breaks a rule, such as a
    // tab in a value or a blank country, gets the sentence of that rule. In the email row, 243
    // characters plus the 12 of "@example.com" make 255.
    const Case cases[] = {
        {"not an object", Json::array(), kInvalidProfile},
        {"id not a UUID", profileWith("id", "user-1"), kInvalidProfile},
        {"id missing", profileWithout("id"), kInvalidProfile},
        {"username empty", profileWith("username", ""), kInvalidProfile},
        {"username of 129 units", profileWith("username", repeated("u", 129).toStdString()),
         kInvalidProfile},
        {"username a number", profileWith("username", 7), kInvalidProfile},
        {"display name of 162", profileWith("display_name", repeated("d", 162).toStdString()),
         kInvalidProfile},
        {"display name with a line break", profileWith("display_name", "Ada\nL"), kInvalidProfile},
        {"first name of 81", profileWith("first_name", repeated("f", 81).toStdString()),
         kInvalidProfile},
        {"first name with a tab", profileWith("first_name", "A\tda"), kInvalidProfile},
        {"last name a number", profileWith("last_name", 3), kInvalidProfile},
        {"malformed email", profileWith("email", "ada@example"), kInvalidProfile},
        {"email with a blank", profileWith("email", "ada lovelace@example.com"), kInvalidProfile},
        {"email of 255",
         profileWith("email", (repeated("a", 243) + QStringLiteral("@example.com")).toStdString()),
         kInvalidProfile},
        {"completeness a text", profileWith("profile_complete", "yes"), kInvalidProfile},
        {"phone of two digits", profileWith("phone_number", "12"), kInvalidProfile},
        {"phone a number", profileWith("phone_number", 5550199), kInvalidProfile},
        {"fact with a third key", threeKeyFact, kInvalidFacts},
        {"21 facts", manyFacts, kInvalidFacts},
        {"facts not a list", profileWith("about_me", "Hobby"), kInvalidFacts},
        {"fact value with a tab", factWithTab,
         QStringLiteral("Each About me item needs a label and value within the character limits.")},
        {"repeated address label", repeatedAddress,
         QStringLiteral("Address labels must be unique.")},
        {"address with another key", addressExtraKey, kInvalidAddresses},
        {"address without line 2", addressMissingKey, kInvalidAddresses},
        {"address with a number", addressNumber, kInvalidAddresses},
        {"11 addresses", manyAddresses, kInvalidAddresses},
        {"address without a country", addressNoCountry,
         QStringLiteral("Each address needs a label, address line 1, and country.")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(localFailure([&] { account_profile::parseProfile(c.profile); }), c.sentence)
            << c.name;
    }
    // A broken profile field is reported before a broken list.
    Json both = profileWith("username", "");
    // The reply now has two faults, an empty username and a list that is a text, and the sentence
    // shows which one was met first.
    both["about_me"] = "x";
    EXPECT_EQ(localFailure([&] { account_profile::parseProfile(both); }), kInvalidProfile);
}

// At least three digits are needed, and surrounding blanks are allowed. A plus sign may stand only
// at the start, and an extension may be written as ext, x or #, in either case for ext, but needs
// digits after it.
TEST(AccountProfileRules, Phone)
{
    struct Case {
        QString phone;
        bool valid;
    };
    // "555 ext." has enough digits and still fails because its extension is empty. The length
    // limit lies between 64 and 65 characters, and the row of Arabic-Indic digits shows that only
    // ASCII digits count.
    const Case cases[] = {
        {"+1 (555) 010-9999 ext. 12", true},
        {" 555 0199 ", true},
        {"555", true},
        {"+44 20 7946 0958 x7", true},
        {"555#12", true},
        {"555 EXT-9", true},
        {"12", false},
        {"", false},
        {"   ", false},
        {"555-0199 call me", false},
        {"+1+555 0199", false},
        {"555 ext.", false},
        {"555\n0199", false},
        {repeated("5", 64), true},
        {repeated("5", 65), false},
        {QStringLiteral("٥٥٥"), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(account_profile::validPhone(c.phone), c.valid) << c.phone.toStdString();
}

// The address is judged as given, so a leading blank makes it invalid; code that accepts typed
// input has to trim it first, as the profile update does.
TEST(AccountProfileRules, Email)
{
    struct Case {
        QString email;
        bool valid;
    };
    // The domain needs a dot, and there may be only one @ sign. No-break spaces and control
    // characters are refused like ordinary blanks. With the 12 characters of "@example.com", 242
    // more give the accepted 254 and 243 give the refused 255.
    const Case cases[] = {
        {"ada@example.com", true},
        {"a@b.c", true},
        {"ada@example", false},
        {"ada@@example.com", false},
        {" ada@example.com", false},
        {"ada@exa mple.com", false},
        {QStringLiteral("ada@example.com\u00A0"), false},
        {"ada\u0007@example.com", false},
        {repeated("a", 242) + QStringLiteral("@example.com"), true},
        {repeated("a", 243) + QStringLiteral("@example.com"), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(account_profile::validEmail(c.email), c.valid) << c.email.toStdString();
}

// Labels and values are measured in characters and must not be blank. A line feed is allowed
// inside a value but not in a label, and tabs and carriage returns are refused in values.
TEST(AccountProfileRules, Facts)
{
    const QString limits =
        QStringLiteral("Each About me item needs a label and value within the character limits.");
    struct Case {
        const char *name;
        QList<AccountFact> facts;
        std::optional<QString> sentence;
    };
    QList<AccountFact> twenty;
    // The labels L0 to L19 are distinct, so neither this list nor the one extended with L20 can
    // trip over the uniqueness rule.
    for (int i = 0; i < 20; ++i)
        twenty.append({QStringLiteral("L%1").arg(i), QStringLiteral("v")});
    QList<AccountFact> twentyOne = twenty;
    twentyOne.append({QStringLiteral("L20"), QStringLiteral("v")});
    // The label of 80 is wrapped in blanks and is 82 long before trimming, which shows that
    // trimming comes before counting. The 1000 emoji take 2000 UTF-16 units and still pass, while
    // 1001 plain letters do not.
    const Case cases[] = {
        {"20 facts", twenty, std::nullopt},
        {"21 facts", twentyOne, QStringLiteral("You can save up to 20 About me items.")},
        {"value with a line feed", {{"Hobby", "Engines\nLooms"}}, std::nullopt},
        {"value with a tab", {{"Hobby", "Engines\tLooms"}}, limits},
        {"value with a carriage return", {{"Hobby", "Engines\rLooms"}}, limits},
        {"label with a line feed", {{"Hob\nby", "Engines"}}, limits},
        {"blank label", {{" ", "Engines"}}, limits},
        {"blank value", {{"Hobby", "\n"}}, limits},
        {"label of 80 after trimming",
         {{QStringLiteral(" %1 ").arg(repeated("l", 80)), "v"}},
         std::nullopt},
        {"label of 81", {{repeated("l", 81), "v"}}, limits},
        {"value of 1000 characters", {{"Hobby", repeated("🙂", 1000)}}, std::nullopt},
        {"value of 1001", {{"Hobby", repeated("v", 1001)}}, limits},
        {"labels alike ignoring case and blanks",
         {{"Hobby", "Engines"}, {" hobby ", "Looms"}},
         QStringLiteral("About me labels must be unique.")},
    };
    // An empty optional in the sentence column means that validation must raise nothing.
    for (const Case &c : cases) {
        EXPECT_EQ(localFailure([&] { account_profile::validateFacts(c.facts); }), c.sentence)
            << c.name;
    }
}

TEST(AccountProfileRules, Addresses)
{
    const auto address = [](QString label, QString line1, QString country) {
        AccountAddress result;
        result.label = std::move(label);
        result.line1 = std::move(line1);
        result.country = std::move(country);
        return result;
    };
    const AccountAddress home = address("Home", "12 Square", "UK");
    // Applies one edit to a copy of `home` and wraps it in a list, since the validator takes
    // lists. `home` itself stays intact for the other rows.
    const auto changed = [&](auto change) {
        AccountAddress result = home;
        change(result);
        return QList<AccountAddress>{result};
    };
    QList<AccountAddress> ten;
    for (int i = 0; i < 10; ++i)
        ten.append(address(QStringLiteral("A%1").arg(i), "1 Road", "UK"));
    QList<AccountAddress> eleven = ten;
    eleven.append(address("A10", "1 Road", "UK"));
    const QString needs =
        QStringLiteral("Each address needs a label, address line 1, and country.");
    struct Case {
        const char *name;
        QList<AccountAddress> addresses;
        std::optional<QString> sentence;
    };
    const Case cases[] = {
        {"only the required fields", {home}, std::nullopt},
        {"ten", ten, std::nullopt},
        {"eleven", eleven, QStringLiteral("You can save up to 10 addresses.")},
        {"blank label", changed([](auto &a) { a.label = " "; }), needs},
        {"no line 1", changed([](auto &a) { a.line1.clear(); }), needs},
        {"no country", changed([](auto &a) { a.country.clear(); }), needs},
        {"label of 81", changed([](auto &a) { a.label = repeated("l", 81); }),
         QStringLiteral("Label is too long or contains invalid characters.")},
        {"line 1 of 200", changed([](auto &a) { a.line1 = repeated("x", 200); }), std::nullopt},
        {"line 1 of 201", changed([](auto &a) { a.line1 = repeated("x", 201); }),
         QStringLiteral("Line1 is too long or contains invalid characters.")},
        {"line 2 with a tab", changed([](auto &a) { a.line2 = "Flat\t2"; }),
         QStringLiteral("Line2 is too long or contains invalid characters.")},
        {"city of 101", changed([](auto &a) { a.city = repeated("c", 101); }),
         QStringLiteral("City is too long or contains invalid characters.")},
        {"region of 101", changed([](auto &a) { a.region = repeated("r", 101); }),
         QStringLiteral("Region is too long or contains invalid characters.")},
        {"postal code of 33", changed([](auto &a) { a.postalCode = repeated("9", 33); }),
         QStringLiteral("Postal code is too long or contains invalid characters.")},
        {"country with a line feed", changed([](auto &a) { a.country = "U\nK"; }),
         QStringLiteral("Country is too long or contains invalid characters.")},
        {"the first bad field wins", changed([](auto &a) {
             a.city = repeated("c", 101);
             a.line2 = repeated("x", 201);
         }),
         QStringLiteral("Line2 is too long or contains invalid characters.")},
        {"labels alike ignoring case",
         {home, address(" HOME ", "1 Road", "UK")},
         QStringLiteral("Address labels must be unique.")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(localFailure([&] { account_profile::validateAddresses(c.addresses); }),
                  c.sentence)
            << c.name;
    }
}

} // namespace
} // namespace orvo
