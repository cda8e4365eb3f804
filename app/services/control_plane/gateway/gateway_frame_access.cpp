/*
 * Gives chat calls their own error sentences and forwards the frame's two calls to request() and
 * requestBytes(). A chat call runs through frameRequest() first, and only its failure is looked up
 * in the chat tables.
 */
#include "services/control_plane/gateway/gateway_frame_access.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"

namespace orvo {

QCoro::Task<Json> GatewayFrameAccess::chatRequest(QString method, QString path,
                                                  std::optional<Json> body, form::QueryPairs query,
                                                  chat_errors::Tables tables)
{
    std::optional<ControlPlaneException> failure;
    try {
        // Awaited inside the try block: a task returned unawaited would raise its failure in the
        // caller, past this handler.
        co_return co_await frameRequest(std::move(method), std::move(path), std::move(body),
                                        std::move(query));
    } catch (const ControlPlaneException &error) {
        // Copied out because the caught object ends with its handler, while the translation runs
        // after it.
        failure = error;
    }
    throw chat_errors::translated(*failure, tables);
}

QCoro::Task<Json> HttpControlPlaneGateway::frameRequest(QString method, QString path,
                                                        std::optional<Json> body,
                                                        form::QueryPairs query)
{
    return request(std::move(method), std::move(path), std::move(body), std::move(query));
}

QCoro::Task<QByteArray> HttpControlPlaneGateway::frameRequestBytes(QString path,
                                                                   std::int64_t maxBytes)
{
    return requestBytes(std::move(path), maxBytes);
}

} // namespace orvo
