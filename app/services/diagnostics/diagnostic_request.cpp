/*
 * Narrows a general JSON requester to one fixed path and three methods. The class form stores the
 * requester and hands its calls to the free function, so the check exists in one place.
 */
#include "services/diagnostics/diagnostic_request.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"

namespace orvo {

QCoro::Task<Json> diagnosticRequest(ControlPlaneRequester request, QString method, QString path,
                                    std::optional<Json> body)
{
    static const QStringList methods = {QStringLiteral("GET"), QStringLiteral("POST"),
                                        QStringLiteral("DELETE")};
    // The comparison is exact: "get" is refused. Thrown inside the coroutine, the refusal reaches
    // whoever awaits the task.
    if (path != u"/v1/account/diagnostics" || !methods.contains(method))
        throw ControlPlaneException(QStringLiteral("Invalid diagnostics request."));
    const std::optional<form::QueryPairs> noQuery;
    co_return co_await request(method, path, body, noQuery);
}

DiagnosticsApi::DiagnosticsApi(ControlPlaneRequester request) : m_request(std::move(request)) {}

QCoro::Task<Json> DiagnosticsApi::diagnosticRequest(QString method, QString path,
                                                    std::optional<Json> body)
{
    return orvo::diagnosticRequest(m_request, std::move(method), std::move(path), std::move(body));
}

} // namespace orvo
