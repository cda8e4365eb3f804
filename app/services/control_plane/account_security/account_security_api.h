#pragma once

#include "services/control_plane/account_security/account_security.h"

namespace orvo {

// The security pass-through over a gateway's JSON call.
class AccountSecurityApi final : public AccountSecurityGateway {
public:
    explicit AccountSecurityApi(ControlPlaneRequester request);

    QCoro::Task<Json> securityRequest(QString method, QString path,
                                      std::optional<Json> body) override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
