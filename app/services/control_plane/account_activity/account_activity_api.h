/*
 * Implements the activity gateway on top of a ControlPlaneRequester, which it keeps and calls once
 * for each valid page request; the checks of arguments and reply are in the source file.
 */
#pragma once

#include "services/control_plane/account_activity/account_activity.h"
#include "services/control_plane/gateway/control_plane_requester.h"

namespace orvo {

// The account's activity over a gateway's JSON call.
class AccountActivityApi final : public AccountActivityGateway {
public:
    explicit AccountActivityApi(ControlPlaneRequester request);

    QCoro::Task<AccountActivityPage> listAccountActivity(std::optional<QString> botId,
                                                         std::optional<QString> cursor,
                                                         int limit) override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
