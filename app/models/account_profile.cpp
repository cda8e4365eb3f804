/*
 * Writes the profile records as JSON and reads postal addresses back from it.
 * AccountProfile::toJson builds its two lists from the toJson of each address and each fact, and
 * AccountAddress::fromJson is the one reader here. The keys in the two AccountAddress methods have
 * to stay the same: a key changed in one alone would make that field read back as "".
 */
#include "models/account_profile.h"

#include "core/json.h"
#include "models/record_json.h"

namespace orvo {
namespace {

// Passed along for all seven address keys, so the sentence does not tell which of them held the
// wrong type.
const QString kInvalidAddresses =
    QStringLiteral("The Orvo server returned invalid account addresses.");

} // namespace

Json AccountFact::toJson() const
{
    Json object = Json::object();
    object["label"] = json::fromString(label);
    object["value"] = json::fromString(value);
    return object;
}

AccountAddress AccountAddress::fromJson(const Json &object)
{
    const auto read = [&object](const char *key) {
        return json::strictString(object, key, QString(), kInvalidAddresses);
    };
    AccountAddress address;
    address.label = read("label");
    address.line1 = read("line1");
    address.line2 = read("line2");
    address.city = read("city");
    address.region = read("region");
    address.postalCode = read("postal_code");
    address.country = read("country");
    return address;
}

Json AccountAddress::toJson() const
{
    Json object = Json::object();
    object["label"] = json::fromString(label);
    object["line1"] = json::fromString(line1);
    object["line2"] = json::fromString(line2);
    object["city"] = json::fromString(city);
    object["region"] = json::fromString(region);
    object["postal_code"] = json::fromString(postalCode);
    object["country"] = json::fromString(country);
    return object;
}

Json AccountProfile::toJson() const
{
    Json object = Json::object();
    object["id"] = json::fromString(id);
    object["username"] = json::fromString(username);
    object["display_name"] = json::fromString(displayName);
    // The only optional field: the key is written even when there is no number, with null as its
    // value.
    object["phone_number"] = records::stringOrNull(phoneNumber);
    object["first_name"] = json::fromString(firstName);
    object["last_name"] = json::fromString(lastName);
    object["email"] = json::fromString(email);
    object["profile_complete"] = profileComplete;
    // Both lists start as explicit arrays, so an empty one is written as [], where a default Json
    // would give null.
    Json addressList = Json::array();
    for (const auto &address : addresses)
        addressList.push_back(address.toJson());
    object["addresses"] = std::move(addressList);
    Json facts = Json::array();
    for (const auto &fact : aboutMe)
        facts.push_back(fact.toJson());
    object["about_me"] = std::move(facts);
    return object;
}

} // namespace orvo
