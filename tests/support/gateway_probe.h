#pragma once

#include "services/control_plane/gateway/http_control_plane_gateway.h"

namespace orvo::test {

// Opens the gateway's frame (URL building, the JSON call, the byte download) to the tests.
class ProbeGateway : public HttpControlPlaneGateway {
public:
    using HttpControlPlaneGateway::EmptyReply;
    using HttpControlPlaneGateway::endpoint;
    using HttpControlPlaneGateway::HttpControlPlaneGateway;
    using HttpControlPlaneGateway::request;
    using HttpControlPlaneGateway::requestBytes;
};

} // namespace orvo::test
