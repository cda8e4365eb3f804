/*
 * Checks the zone name, then sends it as "time_zone" in a PUT for the account; a failed request
 * reaches the caller through the await, and the reply's JSON is dropped.
 */
#include "services/control_plane/device_time_zone/device_time_zone_api.h"

#include "core/json.h"
#include "models/calendar_values.h"
#include "services/control_plane/gateway/control_plane_exception.h"

namespace orvo {

DeviceTimeZoneApi::DeviceTimeZoneApi(ControlPlaneRequester request) : m_request(std::move(request))
{}

QCoro::Task<> DeviceTimeZoneApi::reportDeviceTimeZone(QString zone)
{
    // Thrown inside a coroutine, so the caller meets this failure when it awaits the task.
    if (!validDeviceTimeZone(zone))
        throw ControlPlaneException(QStringLiteral("This time zone is invalid."));
    Json body = Json::object();
    body["time_zone"] = zone.toStdString();
    QCoro::Task<Json> put =
        m_request(QStringLiteral("PUT"), QStringLiteral("/v1/account/time-zone"), std::move(body),
                  std::nullopt);
    co_await std::move(put);
}

} // namespace orvo
