/*
 * Checks the JSON form of an account profile and how an address is read from JSON. The write test
 * compares complete text, so key order counts as well as the values; the read test separates input
 * that counts as empty from input that is refused.
 */
#include "core/errors.h"
#include "core/json.h"
#include "models/account_profile.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::compact;
using test::parsed;

TEST(AccountProfile, WritesKeysInOrder)
{
    AccountProfile profile;
    profile.id = QStringLiteral("u");
    profile.username = QStringLiteral("ada");
    profile.displayName = QStringLiteral("Ada L");
    profile.firstName = QStringLiteral("Ada");
    profile.lastName = QStringLiteral("L");
    profile.email = QStringLiteral("ada@example.com");
    profile.profileComplete = true;
    profile.addresses = {AccountAddress{QStringLiteral("Home"), QStringLiteral("1 Way"), QString(),
                                        QStringLiteral("Town"), QString(), QStringLiteral("123"),
                                        QStringLiteral("UK")}};
    profile.aboutMe = {AccountFact{QStringLiteral("Hobby"), QStringLiteral("Maths")}};
    // The phone number has not been set yet and must appear as null, whereas empty address lines
    // appear as "". Leaving either key out would also fail, because the whole text is compared.
    EXPECT_EQ(
        compact(profile.toJson()),
        R"({"id":"u","username":"ada","display_name":"Ada L","phone_number":null,"first_name":"Ada",)"
        R"("last_name":"L","email":"ada@example.com","profile_complete":true,)"
        R"("addresses":[{"label":"Home","line1":"1 Way","line2":"","city":"Town","region":"",)"
        R"("postal_code":"123","country":"UK"}],"about_me":[{"label":"Hobby","value":"Maths"}]})");
    profile.phoneNumber = QStringLiteral("+1 555");
    EXPECT_EQ(profile.toJson()["phone_number"], "+1 555");
}

TEST(AccountAddress, ReadsMissingAndNullAsEmptyAndRejectsOtherTypes)
{
    // Three kinds of key at once: one with a value, one that is null, and an unknown one that is
    // ignored even though it holds a number. The remaining keys are missing and are written back
    // as empty strings.
    const AccountAddress address =
        AccountAddress::fromJson(parsed(R"({"label":"Home","postal_code":null,"extra":5})"));
    EXPECT_EQ(address.label, QStringLiteral("Home"));
    EXPECT_TRUE(address.postalCode.isEmpty());
    EXPECT_EQ(
        compact(address.toJson()),
        R"({"label":"Home","line1":"","line2":"","city":"","region":"","postal_code":"","country":""})");
    // Each object has a single key, so a missing exception points at that field. The number must
    // not be turned into the text "12345".
    for (const char *key : {"label", "line1", "line2", "city", "region", "postal_code", "country"})
        EXPECT_THROW(AccountAddress::fromJson(Json{{key, 12345}}), JsonTypeError) << key;
}

} // namespace
} // namespace orvo
