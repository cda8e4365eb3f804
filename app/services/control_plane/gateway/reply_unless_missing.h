#pragma once

#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace orvo::reply {

// The reply of `call`, or none when the server answered 404 (a record or feature this server does
// not have); every other failure propagates.
QCoro::Task<std::optional<Json>> unlessMissing(QCoro::Task<Json> call);

} // namespace orvo::reply
