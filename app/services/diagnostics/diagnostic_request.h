#pragma once

#include "core/json_fwd.h"
#include "services/control_plane/gateway/control_plane_requester.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <optional>

namespace orvo {

// The restricted pass-through of the diagnostics page: "GET", "POST" or "DELETE" of exactly
// "/v1/account/diagnostics" (no query, no sub-path) through a gateway's JSON call, with its result
// and errors unchanged. Anything else fails with ControlPlaneException "Invalid diagnostics
// request." and sends nothing. The home workspace reaches it through a gateway built for each call:
//     gateway.diagnostics().diagnosticRequest(method, path, body)
QCoro::Task<Json> diagnosticRequest(ControlPlaneRequester request, QString method, QString path,
                                    std::optional<Json> body);

// The diagnostics pass-through as a family of the control-plane gateway.
class DiagnosticsGateway {
public:
    virtual ~DiagnosticsGateway() = default;

    virtual QCoro::Task<Json> diagnosticRequest(QString method, QString path,
                                                std::optional<Json> body) = 0;
};

// The pass-through over a gateway's JSON call.
class DiagnosticsApi final : public DiagnosticsGateway {
public:
    explicit DiagnosticsApi(ControlPlaneRequester request);

    QCoro::Task<Json> diagnosticRequest(QString method, QString path,
                                        std::optional<Json> body) override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
