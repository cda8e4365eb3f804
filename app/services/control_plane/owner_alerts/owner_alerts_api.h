#pragma once

#include "services/control_plane/gateway/control_plane_requester.h"
#include "services/control_plane/owner_alerts/owner_alerts.h"

namespace orvo {

// The owner's alert settings over a gateway's JSON call.
class OwnerAlertsApi final : public OwnerAlertsGateway {
public:
    explicit OwnerAlertsApi(ControlPlaneRequester request);

    QCoro::Task<std::optional<OwnerAlertSettings>> alertSettings() override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
