#include "services/control_plane/owner_alerts/owner_alerts_api.h"

#include "core/json.h"
#include "services/control_plane/gateway/optional_reply.h"

namespace orvo {

OwnerAlertsApi::OwnerAlertsApi(ControlPlaneRequester request) : m_request(std::move(request)) {}

QCoro::Task<std::optional<OwnerAlertSettings>> OwnerAlertsApi::alertSettings()
{
    QCoro::Task<std::optional<Json>> call =
        control_plane::getUnlessMissing(m_request, QStringLiteral("/v1/account/alerts"));
    const std::optional<Json> reply = co_await std::move(call);
    if (!reply)
        co_return std::nullopt;
    co_return OwnerAlertSettings::fromJson(*reply);
}

} // namespace orvo
