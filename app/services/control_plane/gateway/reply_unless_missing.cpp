#include "services/control_plane/gateway/reply_unless_missing.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"

namespace orvo::reply {

QCoro::Task<std::optional<Json>> unlessMissing(QCoro::Task<Json> call)
{
    try {
        co_return co_await std::move(call);
    } catch (const ControlPlaneException &error) {
        if (error.statusCode() != 404)
            throw;
    }
    co_return std::nullopt;
}

} // namespace orvo::reply
