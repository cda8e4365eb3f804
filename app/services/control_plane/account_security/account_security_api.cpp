/*
 * Guards the requester with a test of path prefix and method, then passes the call on and returns
 * the reply unread; checking its content is left to the caller. A refused call throws before the
 * requester runs.
 */
#include "services/control_plane/account_security/account_security_api.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"

namespace orvo {

AccountSecurityApi::AccountSecurityApi(ControlPlaneRequester request)
    : m_request(std::move(request))
{}

QCoro::Task<Json> AccountSecurityApi::securityRequest(QString method, QString path,
                                                      std::optional<Json> body)
{
    if (!path.startsWith(u"/v1/account/security") || (method != u"GET" && method != u"POST"))
        throw ControlPlaneException(QStringLiteral("Unsupported account security request."));
    QCoro::Task<Json> call = m_request(method, path, std::move(body), std::nullopt);
    co_return co_await std::move(call);
}

} // namespace orvo
