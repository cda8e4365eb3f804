#include "services/control_plane/connectors/connectors.h"

#include "core/json.h"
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
    read.nonEmptyString("slug");
    connector.endpoint = read.nonEmptyString("endpoint");
    read.string("transport");
    connector.authRequired = read.boolean("auth_required");
    connector.enabled = read.boolean("enabled");
    connector.available = read.boolean("available");
    connector.toolCount = read.optionalInteger("tool_count", 0);
    connector.credentialStatus = read.optionalString("credential_status");
    connector.discoveryStatus = read.optionalString("discovery_status");
    return connector;
}

namespace connectors {

QList<Connector> readConnectorList(const Json &reply)
{
    const RecordReader read(reply, QStringLiteral("connector list"));
    QList<Connector> listed;
    for (const Json &entry : read.list("connectors", 32))
        listed.append(Connector::fromJson(entry));
    return listed;
}

} // namespace connectors
} // namespace orvo
