#pragma once

#include <QCoro/QCoroTask>

#include <QString>

namespace orvo {

// The time zone of this device as the account on the server knows it, so that the bots read
// "now" in the owner's zone.
class DeviceTimeZoneGateway {
public:
    virtual ~DeviceTimeZoneGateway() = default;

    // `zone`: an IANA zone name, sent unchanged once validDeviceTimeZone accepts it; otherwise
    // fails with "This time zone is invalid." before any request.
    virtual QCoro::Task<> reportDeviceTimeZone(QString zone) = 0;
};

} // namespace orvo
