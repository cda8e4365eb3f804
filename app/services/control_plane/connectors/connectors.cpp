/*
 * Converts connectors between the server's JSON and the Connector struct, singly and as a list.
 * Reading goes through a RecordReader that checks each field as it is taken, so a Connector is
 * returned only when every field has passed. Writing uses the same keys, which lets a written list
 * be read back by the functions here.
 */
#include "services/control_plane/connectors/connectors.h"

#include "core/json.h"
#include "models/record_json.h"
#include "services/control_plane/gateway/record_reader.h"
#include "services/control_plane/gateway/reply_readers.h"

namespace orvo {

using reply::RecordReader;

Connector Connector::fromJson(const Json &value)
{
    const Json object = reply::memoryObject(value, QStringLiteral("connector"));
    const RecordReader read(object, QStringLiteral("connector"));
    Connector connector;
    connector.id = read.lowerUuid("id");
    connector.label = read.nonEmptyString("label");
    connector.slug = read.nonEmptyString("slug");
    connector.endpoint = read.nonEmptyString("endpoint");
    connector.transport = read.string("transport");
    connector.authRequired = read.boolean("auth_required");
    connector.enabled = read.boolean("enabled");
    connector.available = read.boolean("available");
    // The last three fields stay optional, so a tool count the server did not give remains
    // distinct from a count of zero.
    connector.toolCount = read.optionalInteger("tool_count", 0);
    connector.credentialStatus = read.optionalString("credential_status");
    connector.discoveryStatus = read.optionalString("discovery_status");
    return connector;
}

// Every key is written, and an optional without a value becomes null instead of being dropped: no
// toolCount gives "tool_count": null, not 0.
Json Connector::toJson() const
{
    return Json{{"id", json::fromString(id)},
                {"label", json::fromString(label)},
                {"slug", json::fromString(slug)},
                {"endpoint", json::fromString(endpoint)},
                {"transport", json::fromString(transport)},
                {"auth_required", authRequired},
                {"enabled", enabled},
                {"available", available},
                {"tool_count", toolCount ? Json(*toolCount) : Json(nullptr)},
                {"credential_status", records::stringOrNull(credentialStatus)},
                {"discovery_status", records::stringOrNull(discoveryStatus)}};
}

namespace connectors {

// The server's order is kept and entries with the same ID are not merged. An error from one entry
// passes straight through, so no partial list is returned.
QList<Connector> readConnectorList(const Json &reply)
{
    const RecordReader read(reply, QStringLiteral("connector list"));
    QList<Connector> listed;
    for (const Json &entry : read.list("connectors", 32))
        listed.append(Connector::fromJson(entry));
    return listed;
}

// Writes as many connectors as it is given; the list must hold no more than 32 for
// readConnectorList to accept it.
Json connectorListJson(const QList<Connector> &listed)
{
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    Json list = Json::array();
    for (const Connector &connector : listed)
        list.push_back(connector.toJson());
    return Json{{"connectors", std::move(list)}};
}

} // namespace connectors
} // namespace orvo
