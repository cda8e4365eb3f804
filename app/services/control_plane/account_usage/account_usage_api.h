#pragma once

#include "services/control_plane/account_usage/account_usage.h"

namespace orvo {

// The usage pass-through over a gateway's JSON call.
class UsageApi final : public UsageGateway {
public:
    explicit UsageApi(ControlPlaneRequester request);

    QCoro::Task<Json> usageRequest(QString method, QString path, std::optional<Json> body) override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
