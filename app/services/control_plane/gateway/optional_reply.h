#pragma once

#include "core/json_fwd.h"
#include "services/control_plane/gateway/control_plane_requester.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <optional>

namespace orvo::control_plane {

// A GET of a report that older servers lack: none when the server answers 404 ("not found") or
// 503 ("unavailable"); every other failure is passed on. A 503 may only be a passing outage, so
// none alone does not prove that the server is old.
QCoro::Task<std::optional<Json>> getUnlessMissing(ControlPlaneRequester request, QString path);

} // namespace orvo::control_plane
