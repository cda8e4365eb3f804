#pragma once

#include "core/json_fwd.h"
#include "services/control_plane/gateway/control_plane_gateway.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <optional>

namespace orvo {

// The restricted pass-through of the diagnostics page: "GET", "POST" or "DELETE" of exactly
// "/v1/account/diagnostics" (no query, no sub-path) through a gateway's JSON call, with its result
// and errors unchanged. Anything else fails with ControlPlaneException "Invalid diagnostics
// request." and sends nothing. The home workspace binds it to a gateway built for each call:
//     diagnosticRequest(gateway.requester(), method, path, body)
QCoro::Task<Json> diagnosticRequest(ControlPlaneRequester request, QString method, QString path,
                                    std::optional<Json> body);

} // namespace orvo
