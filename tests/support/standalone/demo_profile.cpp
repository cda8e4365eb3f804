/*
 * Answers reads and updates of a single account profile held in memory. answer() returns the
 * stored JSON for GET and passes a PATCH body to patch(), which checks each group of fields that
 * the request contains. Changes are collected in a copy that replaces the profile only after every
 * check has passed, so a refused request changes nothing. Values are trimmed before they are
 * checked and stored.
 */
#include "demo_profile.h"

#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <algorithm>
#include <array>
#include <tuple>

namespace orvo::demo {
namespace {

using test::ScriptedReply;

ScriptedReply profileReply(const Json &body, int status = 200)
{
    return ScriptedReply::json(status, json::dumpCompact(body));
}

ScriptedReply profileRefusal(const char *message)
{
    return profileReply(Json{{"error", {{"code", "invalid_profile"}, {"message", message}}}}, 422);
}

// A key without a string reads as empty, so a required field fails the same way whether it is
// missing or blank.
QString profileText(const Json &object, const char *key)
{
    return json::stringOrNone(json::member(object, key)).value_or(QString()).trimmed();
}

// Covers the ranges 0x00 to 0x1F and 0x7F to 0x9F. Allowing line feeds lifts the ban for that
// character alone; tabs and carriage returns are still refused.
bool hasControl(const QString &text, bool lineFeedAllowed = false)
{
    return std::any_of(text.begin(), text.end(), [&](QChar c) {
        const char16_t u = c.unicode();
        if (lineFeedAllowed && u == u'\n')
            return false;
        return u <= 0x1F || (u >= 0x7F && u <= 0x9F);
    });
}

bool fits(const QString &text, int maximum, bool required, bool lineFeedAllowed = false)
{
    // Counts code points and not UTF-16 units, so an emoji beyond the basic plane uses up one
    // place of the maximum instead of two.
    const qsizetype points = text.toUcs4().size();
    return (!required || points > 0) && points <= maximum && !hasControl(text, lineFeedAllowed);
}

bool validEmail(const QString &email)
{
    static const QRegularExpression pattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
    return fits(email, 254, true) && pattern.match(email).hasMatch();
}

// Accepts forms such as "+1 (555) 010-2000 ext. 12". The pattern alone would let "()" through,
// hence the separate digit count. Digits of the extension count as well, so "12 ext 3" just
// reaches three.
bool validPhone(const QString &phone)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\+?[0-9().#xX \\-]+(?:[eE][xX][tT]\\.?[ \\-]*[0-9]+)?$"));
    const auto digits = std::count_if(phone.begin(), phone.end(), [](QChar c) { return c.isDigit(); });
    return fits(phone, 64, true) && pattern.match(phone).hasMatch() && digits >= 3;
}

// Compares without regard to case, so "Home" and "home" clash.
bool uniqueLabels(const Json &entries)
{
    QSet<QString> seen;
    for (const Json &entry : entries) {
        const QString label = profileText(entry, "label").toLower();
        if (seen.contains(label))
            return false;
        seen.insert(label);
    }
    return true;
}

using AddressField = std::tuple<const char *, int, bool>; // key, maximum, required
// Drives both the checks and the stored shape of an address. A field added here is validated and
// saved without further code; a key not listed is dropped from the request.
const std::array<AddressField, 7> kAddressFields = {{{"label", 80, true},
                                                     {"line1", 200, true},
                                                     {"line2", 200, false},
                                                     {"city", 100, false},
                                                     {"region", 100, false},
                                                     {"postal_code", 32, false},
                                                     {"country", 100, true}}};

} // namespace

struct DemoAccountProfile::Private {
    Json profile;

    // Groups missing from the request keep their stored values. A list that is present replaces
    // the old one as a whole, so an empty array clears it.
    ScriptedReply patch(const QByteArray &body)
    {
        const std::optional<Json> request = json::parseObject(body);
        if (!request || request->empty())
            return profileRefusal("The account profile update is empty or too large.");
        // All edits go to this copy, so an early return after, say, a valid name but a bad phone
        // number leaves the stored profile untouched.
        Json next = profile;
        // first_name decides for the whole group: when it is present, the last name and email have
        // to be valid too, and without it neither is read.
        if (request->contains("first_name")) {
            const QString first = profileText(*request, "first_name");
            const QString last = profileText(*request, "last_name");
            const QString email = profileText(*request, "email");
            if (!fits(first, 80, true) || !fits(last, 80, true) || !validEmail(email))
                return profileRefusal("Enter a first name, last name, and valid email address.");
            next["first_name"] = first.toStdString();
            next["last_name"] = last.toStdString();
            next["email"] = email.toStdString();
            // Kept in step with its two parts here, since this is where they change.
            next["display_name"] = (first + u' ' + last).toStdString();
        }
        if (request->contains("phone_number")) {
            const Json &phone = json::member(*request, "phone_number");
            // An explicit null removes the number, whereas leaving the key out keeps it.
            if (phone.is_null()) {
                next.erase("phone_number");
            } else {
                const QString number = profileText(*request, "phone_number");
                if (!validPhone(number))
                    return profileRefusal("Enter a phone number with at least three digits.");
                next["phone_number"] = number.toStdString();
            }
        }
        if (request->contains("addresses")) {
            const Json &addresses = json::member(*request, "addresses");
            if (!addresses.is_array() || addresses.size() > 10)
                return profileRefusal("You can save up to 10 addresses.");
            Json kept = Json::array();
            for (const Json &address : addresses) {
                // Built anew from the table, so each saved address has all seven keys, with an
                // empty string for an optional field that was left out.
                Json entry = Json::object();
                for (const auto &[key, maximum, required] : kAddressFields) {
                    const QString value = profileText(address, key);
                    if (!fits(value, maximum, required))
                        return profileRefusal(
                            "Each address needs a label, address line 1, and country.");
                    entry[key] = value.toStdString();
                }
                kept.push_back(entry);
            }
            // Runs on the cleaned entries, after every label is known to be non-empty.
            if (!uniqueLabels(kept))
                return profileRefusal("Address labels must be unique.");
            next["addresses"] = kept;
        }
        if (request->contains("about_me")) {
            const Json &facts = json::member(*request, "about_me");
            if (!facts.is_array() || facts.size() > 20)
                return profileRefusal("You can save up to 20 About me items.");
            Json kept = Json::array();
            for (const Json &fact : facts) {
                const QString label = profileText(fact, "label");
                const QString value = profileText(fact, "value");
                // The last argument permits line feeds, so a value may span several lines while
                // its label may not.
                if (!fits(label, 80, true) || !fits(value, 1000, true, true))
                    return profileRefusal(
                        "Each About me item needs a label and value within the character limits.");
                kept.push_back(Json{{"label", label.toStdString()}, {"value", value.toStdString()}});
            }
            if (!uniqueLabels(kept))
                return profileRefusal("About me labels must be unique.");
            next["about_me"] = kept;
        }
        // Worked out from the merged copy and not from the request, so an update of the phone
        // number alone still gives the right result.
        next["profile_complete"] = !profileText(next, "first_name").isEmpty() &&
                                   !profileText(next, "last_name").isEmpty() &&
                                   !profileText(next, "email").isEmpty();
        profile = std::move(next);
        return profileReply(Json{{"profile", profile}});
    }
};

DemoAccountProfile::DemoAccountProfile(Json profile) : d(std::make_unique<Private>())
{
    d->profile = std::move(profile);
}

DemoAccountProfile::~DemoAccountProfile() = default;

std::optional<test::ScriptedReply> DemoAccountProfile::answer(const test::RecordedRequest &request)
{
    // With a null profile the route counts as not handled, for GET and PATCH alike.
    if (request.path != "/v1/account/profile" || d->profile.is_null())
        return std::nullopt;
    if (request.method == "GET")
        return profileReply(Json{{"profile", d->profile}});
    if (request.method == "PATCH")
        return d->patch(request.body);
    return std::nullopt;
}

} // namespace orvo::demo
