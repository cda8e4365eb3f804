#pragma once

#include "core/session_guard.h"
#include "services/control_plane/contacts/account_contacts.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace orvo {

// The contacts' server operations, as the home hands them over: each runs under the session guard
// of the home that made it.
struct AccountContactsCallbacks {
    // Search text and cursor; pages of 50.
    std::function<QCoro::Task<AccountContactPage>(QString, std::optional<QString>)> listContacts;
    std::function<QCoro::Task<AccountContact>(AccountContactFields)> createContact;
    // Contact id, expected version, fields.
    std::function<QCoro::Task<AccountContact>(QString, std::int64_t, AccountContactFields)>
        updateContact;
    std::function<QCoro::Task<>(QString, std::int64_t)> deleteContact;
};

// The account's contacts, as the home drives them: made at creation with the configured flag and
// a session guard, given fresh ones on every account reset, disposed with the home. This base only
// keeps what it is given until the contacts feature fills it in.
class AccountContactsController : public SessionBoundFeature {
public:
    using SessionBoundFeature::SessionBoundFeature;

    // Given at creation and again at every account reset, after resetForAccount.
    virtual void setCallbacks(AccountContactsCallbacks callbacks)
    {
        m_callbacks = std::move(callbacks);
    }
    const AccountContactsCallbacks &callbacks() const { return m_callbacks; }

protected:
    AccountContactsCallbacks m_callbacks;
};

} // namespace orvo
