#pragma once

#include "core/json_fwd.h"

#include <QList>
#include <QString>

#include <optional>

// The signed-in owner's profile as the server reports it. The gateway reads it strictly and fills
// these records; they only carry the values and write their JSON forms.
namespace orvo {

// One "About me" fact.
struct AccountFact {
    QString label;
    QString value;

    Json toJson() const;
};

// A postal address; every field may be empty.
struct AccountAddress {
    QString label;
    QString line1;
    QString line2;
    QString city;
    QString region;
    QString postalCode;
    QString country;

    // Each key absent or null reads as ""; a value that is not a string raises JsonTypeError.
    // Other keys are ignored.
    static AccountAddress fromJson(const Json &object);
    Json toJson() const;
};

struct AccountProfile {
    QString id;
    QString username;
    QString displayName;
    std::optional<QString> phoneNumber;
    QString firstName;
    QString lastName;
    QString email;
    bool profileComplete = false;
    QList<AccountAddress> addresses;
    QList<AccountFact> aboutMe;

    Json toJson() const;
};

} // namespace orvo
