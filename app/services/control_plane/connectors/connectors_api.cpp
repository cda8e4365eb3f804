/*
 * Fetches the account's connectors with one GET request and hands the reply to the strict list
 * reader, whose errors reach the awaiting caller.
 */
#include "services/control_plane/connectors/connectors_api.h"

#include "core/json.h"

namespace orvo {

ConnectorsApi::ConnectorsApi(ControlPlaneRequester request) : m_request(std::move(request)) {}

QCoro::Task<QList<Connector>> ConnectorsApi::listConnectors()
{
    QCoro::Task<Json> listing = m_request(QStringLiteral("GET"), QStringLiteral("/v1/connectors"),
                                          std::nullopt, std::nullopt);
    const Json reply = co_await std::move(listing);
    co_return connectors::readConnectorList(reply);
}

} // namespace orvo
