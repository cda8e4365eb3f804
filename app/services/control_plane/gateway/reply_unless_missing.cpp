/*
 * Turns chosen HTTP failures of a running call into an empty result. Both public functions pass
 * their task to unlessStatus, which awaits it and compares the error's status with two codes.
 */
#include "services/control_plane/gateway/reply_unless_missing.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"

namespace orvo::reply {

namespace {

QCoro::Task<std::optional<Json>> unlessStatus(QCoro::Task<Json> call, int missing, int alsoMissing)
{
    try {
        co_return co_await std::move(call);
    } catch (const ControlPlaneException &error) {
        // The bare throw passes the same exception on, with its status intact.
        if (error.statusCode() != missing && error.statusCode() != alsoMissing)
            throw;
    }
    co_return std::nullopt;
}

} // namespace

QCoro::Task<std::optional<Json>> unlessMissing(QCoro::Task<Json> call)
{
    // Only one status counts here, so it fills both places.
    return unlessStatus(std::move(call), 404, 404);
}

QCoro::Task<std::optional<Json>> unlessMissingOrUnavailable(QCoro::Task<Json> call)
{
    return unlessStatus(std::move(call), 404, 503);
}

} // namespace orvo::reply
