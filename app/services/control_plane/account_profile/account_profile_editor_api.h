/*
 * Declares the profile gateway's implementation, which holds nothing but the requester; edited
 * values are passed by value, so a suspended call keeps its own copy.
 */
#pragma once

#include "services/control_plane/account_profile/account_profile_editor.h"
#include "services/control_plane/gateway/control_plane_requester.h"

namespace orvo {

// The owner's profile over a gateway's JSON call.
class AccountProfileEditorApi final : public AccountProfileEditorGateway {
public:
    explicit AccountProfileEditorApi(ControlPlaneRequester request);

    QCoro::Task<AccountProfile> getAccountProfile() override;
    QCoro::Task<AccountProfile> updateAccountProfile(AccountProfileUpdate update) override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
