#pragma once

#include "core/form_encoding.h"
#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace orvo {

// A request function (method, path, optional JSON body, optional query) giving the reply object:
// how the endpoint families and the small clients of the account pages reach the server without
// holding a token or a gateway. Each one is bound to the JSON call of one gateway, so its failures
// are already ControlPlaneExceptions. `path` begins with "/v1/" and holds identifiers already
// percent-encoded.
using ControlPlaneRequester = std::function<QCoro::Task<Json>(
    QString method, QString path, std::optional<Json> body, std::optional<form::QueryPairs> query)>;

// The same JSON call handing back the reply's body unread, for the families that read large
// pages with the On-Demand reader (gateway/on_demand_reply.h): the request and its refusals are
// those of a ControlPlaneRequester, and the caller reads the body by that call's rules.
using ControlPlaneTextRequester = std::function<QCoro::Task<QByteArray>(
    QString method, QString path, std::optional<Json> body, std::optional<form::QueryPairs> query)>;

// The byte download of one gateway: a GET of the body as bytes, failing once it passes `maxBytes`.
// Only the families that download files take one.
using ControlPlaneDownloader =
    std::function<QCoro::Task<QByteArray>(QString path, std::int64_t maxBytes)>;

} // namespace orvo
