/*
 * Reads the server's profile record into an AccountProfile and turns an edit into the body of an
 * update. Replies are checked for JSON shape first and for their values second; the facts and
 * addresses of both directions pass through the same two validators. A broken rule throws, so a
 * caller gets a complete result or none. The functions keep no state between calls.
 */
#include "services/control_plane/account_profile/account_profile_editor.h"

#include "core/json.h"
#include "core/patterns.h"
#include "core/text.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

#include <QSet>

namespace orvo::account_profile {
namespace {

constexpr qsizetype kMaxNameCodePoints = 80;
constexpr qsizetype kMaxEmailCodePoints = 254;
// Room for two names of the greatest length and the space that joins them: 80 + 1 + 80 = 161.
constexpr qsizetype kMaxDisplayNameCodePoints = 161;
// Counted in UTF-16 units, unlike the code point limits above, so a character outside the basic
// plane counts twice here.
constexpr qsizetype kMaxUsernameUnits = 128;
constexpr qsizetype kMaxFacts = 20;
constexpr qsizetype kMaxAddresses = 10;

[[noreturn]] void refuse(const QString &sentence)
{
    throw ControlPlaneException(sentence);
}

[[noreturn]] void invalidProfile()
{
    refuse(QStringLiteral("The Orvo server returned an invalid account profile."));
}

bool longerThan(const QString &text, qsizetype codePoints)
{
    return text::codePointCount(text) > codePoints;
}

// A value may break lines; every other control character is refused.
bool containsFactValueControl(const QString &value)
{
    // A carriage return counts as a control character, so "a\r\nb" is refused while "a\nb" passes.
    for (QChar c : value) {
        if (c.unicode() != u'\n' && text::isControl(c.unicode()))
            return true;
    }
    return false;
}

// Absent or null reads as ""; a string as sent; anything else is none.
std::optional<QString> optionalText(const Json &value)
{
    if (value.is_null())
        return QString();
    return json::stringOrNone(value);
}

// A non-empty string from the server wins; otherwise the non-empty names are joined, so "Ada" and
// "" give "Ada" without a trailing blank. A name of the wrong type gives "" here, and parseProfile
// then refuses the record for that name.
QString derivedDisplayName(const Json &displayName, const std::optional<QString> &firstName,
                           const std::optional<QString> &lastName)
{
    const auto given = json::stringOrNone(displayName);
    if (given && !given->isEmpty())
        return *given;
    if (!firstName || !lastName)
        return QString();
    QStringList parts;
    for (const QString &part : {*firstName, *lastName}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts.join(QLatin1Char(' '));
}

// An empty name passes, because a reply may lack one; updateBody adds its own test for emptiness.
bool validName(const QString &name)
{
    return !longerThan(name, kMaxNameCodePoints) && !containsControlCharacters(name);
}

// A non-empty e-mail address of a reply must be well formed; an empty one is allowed.
bool validReplyEmail(const QString &email)
{
    return !longerThan(email, kMaxEmailCodePoints) && (email.isEmpty() || validEmail(email));
}

// Null means no number. An empty string is not the same and fails, since validPhone needs digits.
bool validReplyPhone(const Json &phone)
{
    if (phone.is_null())
        return true;
    const auto text = json::stringOrNone(phone);
    return text && validPhone(*text);
}

// One row of the address check: the trimmed text, its limit in code points, and the name that
// opens the refusal sentence.
struct AddressField {
    QString value;
    qsizetype limit;
    const char *name;
};

} // namespace

bool validPhone(const QString &text)
{
    // A plus sign may stand only at the start. "+1 (555) 010-2000 ext. 12" matches: the first
    // class takes everything up to "ext" and the optional group takes the rest.
    static const QRegularExpression shape =
        anchored(QStringLiteral(R"(\+?[0-9().#xX \-]+(?:[eE][xX][tT]\.?[ \-]*[0-9]+)?)"));
    const QString phone = text::trimmed(text);
    if (phone.isEmpty() || longerThan(phone, 64) || text::utf8ByteCount(phone) > 256 ||
        !fullMatch(shape, phone))
        return false;
    // The pattern alone would accept "(-)", so digits are counted separately. Those of an
    // extension count too: "1 ext 23" has three and passes.
    qsizetype digits = 0;
    for (QChar c : phone) {
        if (c >= u'0' && c <= u'9')
            ++digits;
    }
    return digits >= 3;
}

bool validEmail(const QString &text)
{
    static const QRegularExpression shape =
        anchored(QStringLiteral("[^%1@]+@[^%1@]+\\.[^%1@]+").arg(QLatin1String(kWhiteSpaceClass)));
    return !longerThan(text, kMaxEmailCodePoints) && !containsControlCharacters(text) &&
           fullMatch(shape, text);
}

bool containsControlCharacters(const QString &text)
{
    return text::containsControl(text);
}

// Returns normally when the list is acceptable and throws at the first fact that is not. Trimmed
// copies are used for the checks only; the caller's list stays as it was.
void validateFacts(const QList<AccountFact> &facts)
{
    if (facts.size() > kMaxFacts)
        refuse(QStringLiteral("You can save up to 20 About me items."));
    QSet<QString> labels;
    for (const AccountFact &fact : facts) {
        const QString label = text::trimmed(fact.label);
        const QString value = text::trimmed(fact.value);
        if (label.isEmpty() || value.isEmpty() || longerThan(label, 80) ||
            longerThan(value, 1000) || containsControlCharacters(label) ||
            containsFactValueControl(value))
            refuse(QStringLiteral(
                "Each About me item needs a label and value within the character limits."));
        // The key comes from the trimmed label, so " Job" and "job" count as the same label.
        const QString key = label.toLower();
        if (labels.contains(key))
            refuse(QStringLiteral("About me labels must be unique."));
        labels.insert(key);
    }
}

void validateAddresses(const QList<AccountAddress> &addresses)
{
    if (addresses.size() > kMaxAddresses)
        refuse(QStringLiteral("You can save up to 10 addresses."));
    QSet<QString> labels;
    for (const AccountAddress &address : addresses) {
        const AddressField fields[] = {
            {text::trimmed(address.label), 80, "Label"},
            {text::trimmed(address.line1), 200, "Line1"},
            {text::trimmed(address.line2), 200, "Line2"},
            {text::trimmed(address.city), 100, "City"},
            {text::trimmed(address.region), 100, "Region"},
            {text::trimmed(address.postalCode), 32, "Postal code"},
            {text::trimmed(address.country), 100, "Country"},
        };
        const QString &label = fields[0].value;
        if (label.isEmpty() || fields[1].value.isEmpty() || fields[6].value.isEmpty())
            refuse(QStringLiteral("Each address needs a label, address line 1, and country."));
        // Fields that are not required may be empty and pass here. The first bad field in table
        // order names the refusal: a city of 101 code points gives "City is too long or contains
        // invalid characters."
        for (const AddressField &field : fields) {
            if (longerThan(field.value, field.limit) || containsControlCharacters(field.value))
                refuse(QString::fromLatin1(field.name) +
                       QStringLiteral(" is too long or contains invalid characters."));
        }
        const QString key = label.toLower();
        if (labels.contains(key))
            refuse(QStringLiteral("Address labels must be unique."));
        labels.insert(key);
    }
}

QList<AccountFact> parseFacts(const Json &value)
{
    if (value.is_null())
        return {};
    const QString invalid = QStringLiteral("The Orvo server returned invalid About me items.");
    // The count is tested here as well as in validateFacts, so an overlong reply is reported as
    // the server's error and not with the sentence meant for someone editing.
    if (!value.is_array() || qsizetype(value.size()) > kMaxFacts)
        refuse(invalid);
    QList<AccountFact> facts;
    for (const Json &entry : value) {
        // Two members, both of which must be the strings read below, leave no room for an extra
        // key.
        if (!entry.is_object() || entry.size() != 2)
            refuse(invalid);
        const auto label = json::stringOrNone(json::member(entry, "label"));
        const auto text = json::stringOrNone(json::member(entry, "value"));
        if (!label || !text)
            refuse(invalid);
        facts.append(AccountFact{*label, *text});
    }
    // Runs on the complete list because unique labels can only be judged across entries; a failure
    // here carries the validator's own sentence.
    validateFacts(facts);
    return facts;
}

QList<AccountAddress> parseAddresses(const Json &value)
{
    if (value.is_null())
        return {};
    static const char *const keys[] = {"label",  "line1",       "line2",  "city",
                                       "region", "postal_code", "country"};
    const QString invalid = QStringLiteral("The Orvo server returned invalid account addresses.");
    if (!value.is_array() || qsizetype(value.size()) > kMaxAddresses)
        refuse(invalid);
    QList<AccountAddress> addresses;
    for (const Json &entry : value) {
        // Exactly the seven keys, each a string: with no key repeated, seven members that are all
        // known keys are the whole set.
        if (!entry.is_object() || entry.size() != std::size(keys))
            refuse(invalid);
        // An absent key reads as null, which is not a string, so it is refused like a wrong type.
        // This must come before the conversion below, which then sees seven strings.
        for (const char *key : keys) {
            if (!json::member(entry, key).is_string())
                refuse(invalid);
        }
        addresses.append(AccountAddress::fromJson(entry));
    }
    validateAddresses(addresses);
    return addresses;
}

// Checks the single fields first and the two lists after them, so a record with faults in both is
// reported as an invalid profile and not with a list's sentence.
AccountProfile parseProfile(const Json &value)
{
    if (!value.is_object())
        invalidProfile();
    const auto id = json::stringOrNone(json::member(value, "id"));
    const auto username = json::stringOrNone(json::member(value, "username"));
    const auto firstName = optionalText(json::member(value, "first_name"));
    const auto lastName = optionalText(json::member(value, "last_name"));
    const auto email = optionalText(json::member(value, "email"));
    const Json &complete = json::member(value, "profile_complete");
    const Json &phone = json::member(value, "phone_number");
    const QString displayName =
        derivedDisplayName(json::member(value, "display_name"), firstName, lastName);

    // The order of the tests matters: each optional is tested for a value before a later test
    // dereferences it. The display name is checked after derivation, so the limit covers a joined
    // name too.
    if (!id || !isUuid(*id) || !username || username->isEmpty() ||
        username->size() > kMaxUsernameUnits ||
        longerThan(displayName, kMaxDisplayNameCodePoints) ||
        containsControlCharacters(displayName) || !firstName || !lastName || !email ||
        !validName(*firstName) || !validName(*lastName) || !validReplyEmail(*email) ||
        !(complete.is_null() || complete.is_boolean()) || !validReplyPhone(phone))
        invalidProfile();

    AccountProfile profile;
    profile.addresses = parseAddresses(json::member(value, "addresses"));
    profile.aboutMe = parseFacts(json::member(value, "about_me"));
    profile.id = *id;
    profile.username = *username;
    profile.displayName = displayName;
    profile.phoneNumber = json::stringOrNone(phone);
    profile.firstName = *firstName;
    profile.lastName = *lastName;
    profile.email = *email;
    // Without a flag from the server, the profile counts as complete when both names and the
    // e-mail address are filled in; a missing phone number does not matter.
    profile.profileComplete =
        complete.is_boolean() ? complete.get<bool>()
                              : !firstName->isEmpty() && !lastName->isEmpty() && !email->isEmpty();
    return profile;
}

// Adds a key only for a part that was given, and throws before returning if any given part breaks
// a rule.
Json updateBody(const AccountProfileUpdate &update)
{
    Json body = Json::object();
    // The first name decides whether the three are sent. A missing last name or e-mail address
    // reads as empty and is refused.
    if (update.firstName) {
        const QString firstName = text::trimmed(*update.firstName);
        const QString lastName = text::trimmed(update.lastName.value_or(QString()));
        const QString email = text::trimmed(update.email.value_or(QString()));
        if (firstName.isEmpty() || lastName.isEmpty() || email.isEmpty() || !validName(firstName) ||
            !validName(lastName) || !validEmail(email))
            refuse(QStringLiteral("Enter a first name, last name, and valid email address."));
        body["first_name"] = json::fromString(firstName);
        body["last_name"] = json::fromString(lastName);
        body["email"] = json::fromString(email);
    }
    if (update.phoneNumberSpecified) {
        if (update.phoneNumber && !validPhone(*update.phoneNumber))
            refuse(QStringLiteral("Enter a phone number with at least three digits."));
        // An explicit null clears the number, whereas leaving the key out would not mention it.
        body["phone_number"] =
            update.phoneNumber ? json::fromString(text::trimmed(*update.phoneNumber)) : Json();
    }
    // An empty list is still a given one: it passes validation and is sent as [], while none
    // leaves the key out.
    if (update.addresses) {
        validateAddresses(*update.addresses);
        Json list = Json::array();
        for (const AccountAddress &address : *update.addresses)
            list.push_back(address.toJson());
        body["addresses"] = std::move(list);
    }
    if (update.aboutMe) {
        validateFacts(*update.aboutMe);
        Json list = Json::array();
        for (const AccountFact &fact : *update.aboutMe)
            list.push_back(fact.toJson());
        body["about_me"] = std::move(list);
    }
    // An edit with nothing given ends as {} and is refused here. Size is measured on the compact
    // text of the whole body, since parts within their own limits can still add up to too much.
    if (body.empty() || json::dumpCompact(body).size() > kMaxUpdateBytes)
        refuse(QStringLiteral("The account profile update is empty or too large."));
    return body;
}

} // namespace orvo::account_profile
