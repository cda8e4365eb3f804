#pragma once

#include "services/control_plane/account_storage/account_storage_gateway.h"
#include "services/control_plane/gateway/control_plane_requester.h"

namespace orvo {

// The storage report over a gateway's JSON call.
class AccountStorageApi final : public AccountStorageGateway {
public:
    explicit AccountStorageApi(ControlPlaneRequester request);

    QCoro::Task<std::optional<AccountStorage>> accountStorage() override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
