#pragma once

#include "services/control_plane/device_time_zone/device_time_zone.h"
#include "services/control_plane/gateway/control_plane_requester.h"

namespace orvo {

// The device time zone over a gateway's JSON call.
class DeviceTimeZoneApi final : public DeviceTimeZoneGateway {
public:
    explicit DeviceTimeZoneApi(ControlPlaneRequester request);

    QCoro::Task<> reportDeviceTimeZone(QString zone) override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
