#pragma once

#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// Where the SIP connection that a bot's calls use comes from.
enum class TelephonySource { none, personal, shared };

// "TelephonySource." followed by the value's name.
QString toString(TelephonySource source);

// The account's SIP connection as the server reports it. The password is never read back; only
// whether one is configured.
struct AccountTelephonySettings {
    bool configured = false;
    bool enabled = false;
    QString label;
    QString provider;
    QString address;
    QString transport; // "auto", "udp", "tcp" or "tls"
    QString authMode;  // "credentials" or "ip"
    QString authUsername;
    bool passwordConfigured = false;
    QString callerNumber;
    std::int64_t maxCallSeconds = 0;
    TelephonySource source = TelephonySource::none;
    QString effectiveLabel;
    QString readiness; // "ready" and "disabled" are known; anything else is incomplete
    bool serviceAvailable = false;

    // Strict: every fault is "The Orvo server returned invalid phone settings.".
    static AccountTelephonySettings fromPayload(const Json &reply);

    // The user name shows as "[redacted]".
    QString toString() const;

    bool operator==(const AccountTelephonySettings &other) const = default;
};

// The SIP connection the user wants to save, with the texts as typed. The password is a
// write-only secret: sent in this save only, when typed, and never printed.
struct AccountTelephonyDraft {
    QString label;
    QString provider;
    QString address;
    QString transport;
    QString authMode;
    QString authUsername;
    std::optional<QString> authPassword;
    QString callerNumber;
    bool enabled = false;
    std::int64_t maxCallSeconds = 0;

    // The first thing the user must fix, as a sentence; none when the draft may be saved.
    std::optional<QString> problem() const;
    // The request body, with trimmed texts.
    Json toJson() const;

    // The user name and the password show as "[redacted]".
    QString toString() const;
};

// Saving and removing the account's own SIP connection.
class AccountTelephonyGateway {
public:
    virtual ~AccountTelephonyGateway() = default;

    // Refuses with the draft's problem before any request.
    virtual QCoro::Task<AccountTelephonySettings>
    saveAccountTelephony(AccountTelephonyDraft draft) = 0;
    virtual QCoro::Task<AccountTelephonySettings> deleteAccountTelephony() = 0;
};

// Telephony as the gateway hands it out: the connection in use, and the changes to it.
class TelephonyGateway : public AccountTelephonyGateway {
public:
    virtual QCoro::Task<AccountTelephonySettings> getAccountTelephony() = 0;
};

} // namespace orvo
