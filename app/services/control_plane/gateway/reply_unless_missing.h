#pragma once

#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace orvo::reply {

// The reply of `call`, or none when the server answered 404 (a record or feature this server does
// not have); every other failure propagates.
QCoro::Task<std::optional<Json>> unlessMissing(QCoro::Task<Json> call);

// The same for a report that older servers lack and that may also be answered 503
// ("unavailable"): a 503 may only be a passing outage, so none alone does not prove an old server.
QCoro::Task<std::optional<Json>> unlessMissingOrUnavailable(QCoro::Task<Json> call);

} // namespace orvo::reply
