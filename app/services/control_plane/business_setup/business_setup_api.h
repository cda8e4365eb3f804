/*
 * Implements the business setup gateway on top of a supplied requester, so the requester decides
 * how calls are sent and this class which ones pass.
 */
#pragma once

#include "services/control_plane/business_setup/business_setup.h"

namespace orvo {

class BusinessSetupApi final : public BusinessSetupGateway {
public:
    explicit BusinessSetupApi(ControlPlaneRequester request);

    QCoro::Task<Json> businessRequest(QString method, QString path,
                                      std::optional<Json> body) override;
    QCoro::Task<Json> inboxMonitors(QString botId) override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
