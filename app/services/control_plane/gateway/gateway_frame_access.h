#pragma once

#include "core/form_encoding.h"
#include "core/json_fwd.h"
#include "services/control_plane/gateway/chat_errors.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// What the endpoint families of the gateway need of its frame: the JSON call and the byte download
// with their failures already mapped to ControlPlaneExceptions. HttpControlPlaneGateway provides
// both; each family (GatewayRuns, GatewayChatFeed, ...) adds only paths, bodies and reply checks.
class GatewayFrameAccess {
public:
    virtual ~GatewayFrameAccess() = default;

protected:
    // `path` begins with "/v1/" and holds identifiers already percent-encoded.
    virtual QCoro::Task<Json> frameRequest(QString method, QString path, std::optional<Json> body,
                                           form::QueryPairs query) = 0;
    // A GET of raw bytes, failing once the body passes `maxBytes`.
    virtual QCoro::Task<QByteArray> frameRequestBytes(QString path, std::int64_t maxBytes) = 0;

    // The JSON call of the chat operations: a refusal whose code one of the chat tables knows gets
    // that table's sentence (same status and code); everything else passes unchanged.
    QCoro::Task<Json> chatRequest(QString method, QString path, std::optional<Json> body,
                                  form::QueryPairs query, chat_errors::Tables tables = {});
};

} // namespace orvo
