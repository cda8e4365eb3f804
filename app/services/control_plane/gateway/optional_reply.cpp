#include "services/control_plane/gateway/optional_reply.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"

namespace orvo::control_plane {

QCoro::Task<std::optional<Json>> getUnlessMissing(ControlPlaneRequester request, QString path)
{
    try {
        QCoro::Task<Json> call = request(QStringLiteral("GET"), path, std::nullopt, std::nullopt);
        Json reply = co_await std::move(call);
        co_return reply;
    } catch (const ControlPlaneException &error) {
        if (error.statusCode() != 404 && error.statusCode() != 503)
            throw;
    }
    co_return std::nullopt;
}

} // namespace orvo::control_plane
