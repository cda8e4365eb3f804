#pragma once

#include "core/json_fwd.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace orvo {

// A link from the account to one source of calendars. "ics" subscriptions, and only they, are
// read-only; "mac" connections appear once this Mac's calendars are shared.
struct AccountCalendarConnection {
    QString id;       // lower-cased UUID
    QString provider; // "google", "caldav", "ics" or "mac"
    QString label;    // trimmed
    QString status;   // "connected", "needs_auth" or "error"
    bool readOnly = false;
    std::int64_t version = 1;

    // Strict: "The Orvo server returned invalid calendar connection." for a value that is not an
    // object, "The Orvo server returned an invalid calendar connection." for any rule.
    static AccountCalendarConnection fromJson(const Json &value);

    bool operator==(const AccountCalendarConnection &other) const = default;
};

// A kind of connection the server offers to add.
struct AccountCalendarProvider {
    QString id; // "google", "caldav" or "ics"
    bool available = false;
    std::optional<QString> unavailableReason;

    // Strict, with the noun "calendar provider".
    static AccountCalendarProvider fromJson(const Json &value);

    bool operator==(const AccountCalendarProvider &other) const = default;
};

struct AccountCalendarConnections {
    QList<AccountCalendarConnection> connections; // at most 10, in the server's order
    QList<AccountCalendarProvider> providers;     // at most 10, distinct ids

    bool operator==(const AccountCalendarConnections &other) const = default;
};

// One calendar of a connection.
struct AccountCalendarInfo {
    QString id;
    QString name; // trimmed
    QString timeZone;
    bool readOnly = false;
    std::optional<QString> color; // "#rrggbb" in lower case
    std::optional<QString> group; // trimmed, at most 120 characters

    // Strict, with the noun "calendar"; the colour and the group never reject.
    static AccountCalendarInfo fromJson(const Json &value);

    bool operator==(const AccountCalendarInfo &other) const = default;
};

// The Google consent link to open in the browser.
struct AccountCalendarAuthorization {
    QUrl authorizationUrl;

    bool operator==(const AccountCalendarAuthorization &other) const = default;
};

} // namespace orvo
