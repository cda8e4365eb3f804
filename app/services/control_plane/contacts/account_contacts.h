#pragma once

#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace orvo {

// One entry of the account's address book, which the bots use to reach people and the calendar
// draws invitation suggestions from.
struct AccountContact {
    QString id; // lower-cased UUID
    QString name;
    QString company;
    QStringList emails; // at most 8
    QStringList phones; // at most 8; emails and phones are never both empty
    QString notes;
    std::int64_t version = 1;

    // Strict: "The Orvo server returned invalid account contact." for a value that is not an
    // object, "The Orvo server returned an invalid contact." for any rule.
    static AccountContact fromJson(const Json &value);

    bool operator==(const AccountContact &other) const = default;
};

struct AccountContactPage {
    QList<AccountContact> contacts;    // at most 50, in the server's order
    std::optional<QString> nextCursor; // none on the last page

    bool operator==(const AccountContactPage &other) const = default;
};

// The fields a creation or an update sends; lengths count code points.
struct AccountContactFields {
    QString name;
    QString company;
    QStringList emails;
    QStringList phones;
    QString notes;
};

// The account's contacts. Updates and deletions carry the version last read.
class AccountContactsGateway {
public:
    virtual ~AccountContactsGateway() = default;

    virtual QCoro::Task<AccountContactPage>
    listAccountContacts(QString search, std::optional<QString> cursor = std::nullopt) = 0;
    virtual QCoro::Task<AccountContact> createAccountContact(AccountContactFields fields) = 0;
    // A contact may be saved without email or phone here; the server then decides.
    virtual QCoro::Task<AccountContact> updateAccountContact(QString contactId,
                                                             std::int64_t expectedVersion,
                                                             AccountContactFields fields) = 0;
    virtual QCoro::Task<> deleteAccountContact(QString contactId, std::int64_t expectedVersion) = 0;
};

} // namespace orvo
