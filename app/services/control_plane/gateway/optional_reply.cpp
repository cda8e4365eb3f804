#include "services/control_plane/gateway/optional_reply.h"

#include "core/json.h"
#include "services/control_plane/gateway/reply_unless_missing.h"

namespace orvo::control_plane {

QCoro::Task<std::optional<Json>> getUnlessMissing(ControlPlaneRequester request, QString path)
{
    // A coroutine of its own, so that the requester outlives the call it started.
    QCoro::Task<std::optional<Json>> answer = reply::unlessMissingOrUnavailable(
        request(QStringLiteral("GET"), path, std::nullopt, std::nullopt));
    co_return co_await std::move(answer);
}

} // namespace orvo::control_plane
