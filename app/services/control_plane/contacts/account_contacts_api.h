/*
 * Implements the contact operations on one injected request function and keeps no contacts or
 * versions between calls. A caller therefore holds the version from the contact it last read and
 * passes it to the next update or deletion, then goes on with the version in the contact an update
 * returns.
 */
#pragma once

#include "services/control_plane/contacts/account_contacts.h"
#include "services/control_plane/gateway/control_plane_requester.h"

namespace orvo {

// The account's contacts over a gateway's JSON call.
class AccountContactsApi final : public AccountContactsGateway {
public:
    explicit AccountContactsApi(ControlPlaneRequester request);

    QCoro::Task<AccountContactPage>
    listAccountContacts(QString search, std::optional<QString> cursor = std::nullopt) override;
    QCoro::Task<AccountContact> createAccountContact(AccountContactFields fields) override;
    QCoro::Task<AccountContact> updateAccountContact(QString contactId,
                                                     std::int64_t expectedVersion,
                                                     AccountContactFields fields) override;
    QCoro::Task<> deleteAccountContact(QString contactId, std::int64_t expectedVersion) override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
