/*
 * Offers the connector list through the ConnectorsGateway interface, using a request function
 * supplied at construction and caching nothing.
 */
#pragma once

#include "services/control_plane/connectors/connectors.h"
#include "services/control_plane/gateway/control_plane_requester.h"

namespace orvo {

class ConnectorsApi final : public ConnectorsGateway {
public:
    explicit ConnectorsApi(ControlPlaneRequester request);

    QCoro::Task<QList<Connector>> listConnectors() override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
