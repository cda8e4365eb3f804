/*
 * Passes a usage request on to the injected requester once its method and path are approved. The
 * reply is returned unread, so checking it is left to the caller.
 */
#include "services/control_plane/account_usage/account_usage_api.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"

namespace orvo {

UsageApi::UsageApi(ControlPlaneRequester request) : m_request(std::move(request)) {}

QCoro::Task<Json> UsageApi::usageRequest(QString method, QString path, std::optional<Json> body)
{
    // The match is exact: "get", a trailing slash or an added query is refused.
    if (path != u"/v1/account/usage" || (method != u"GET" && method != u"PUT"))
        throw ControlPlaneException(QStringLiteral("Invalid usage request."));
    QCoro::Task<Json> call = m_request(method, path, std::move(body), std::nullopt);
    co_return co_await std::move(call);
}

} // namespace orvo
