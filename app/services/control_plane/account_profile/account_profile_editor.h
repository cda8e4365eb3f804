#pragma once

#include "core/json_fwd.h"
#include "models/account_profile.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <optional>

// The owner's profile on the server: the strict reader of the profile record and the rules that
// guard its facts and addresses in both directions. An edit that breaks a rule is refused before
// any request; a reply that breaks one is refused whole. Every refusal is a ControlPlaneException
// with only its sentence.
namespace orvo {

// The parts of a profile to change; what is left none is not sent. The profile page saves its
// sections separately: the three names together, the facts alone, the addresses alone.
struct AccountProfileUpdate {
    // Given together: when `firstName` is given, the last name and e-mail address are required.
    std::optional<QString> firstName = std::nullopt;
    std::optional<QString> lastName = std::nullopt;
    std::optional<QString> email = std::nullopt;
    // Sent only when specified; none then clears the number on the server.
    std::optional<QString> phoneNumber = std::nullopt;
    bool phoneNumberSpecified = false;
    std::optional<QList<AccountAddress>> addresses = std::nullopt;
    std::optional<QList<AccountFact>> aboutMe = std::nullopt;
};

namespace account_profile {

inline constexpr qsizetype kMaxUpdateBytes = 49'152;

// Trimmed: not empty, at most 64 code points and 256 UTF-8 bytes, digits with "+", "(", ")", ".",
// "#", "x", "-" and blanks, an optional extension ("ext. 12"), and at least three digits.
bool validPhone(const QString &text);
// Untrimmed: at most 254 code points, no control character, shaped like name@host.domain.
bool validEmail(const QString &text);
// U+0000 to U+001F and U+007F to U+009F.
bool containsControlCharacters(const QString &text);

// At most 20 facts; labels of 1 to 80 and values of 1 to 1000 code points after trimming; a line
// feed is the only control character a value may hold; labels unique ignoring case.
void validateFacts(const QList<AccountFact> &facts);
// At most 10 addresses; label, line 1 and country required; per-field limits; labels unique
// ignoring case.
void validateAddresses(const QList<AccountAddress> &addresses);

// Absent or null gives an empty list; otherwise the server's list, checked by the rules above.
QList<AccountFact> parseFacts(const Json &value);
QList<AccountAddress> parseAddresses(const Json &value);

// The "profile" object of a reply; fails with "The Orvo server returned an invalid account
// profile." or a sentence of the lists.
AccountProfile parseProfile(const Json &value);

// The body of an update, in the order its keys are sent; fails with the update's sentences.
Json updateBody(const AccountProfileUpdate &update);

} // namespace account_profile

// The owner's profile as the profile page and the home workspace edit it.
class AccountProfileEditorGateway {
public:
    virtual ~AccountProfileEditorGateway() = default;

    virtual QCoro::Task<AccountProfile> getAccountProfile() = 0;
    virtual QCoro::Task<AccountProfile> updateAccountProfile(AccountProfileUpdate update) = 0;
};

} // namespace orvo
