#pragma once

#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// One outside service that the server can reach for the account's bots, with its credential and
// tool-discovery state. The chat details' connectors dialog and business setup list them.
struct Connector {
    QString id; // lower-cased UUID
    QString label;
    QString slug;
    QString endpoint;
    QString transport;
    bool authRequired = false;
    bool enabled = false;
    bool available = false;
    std::optional<std::int64_t> toolCount;
    std::optional<QString> credentialStatus;
    std::optional<QString> discoveryStatus;

    // Strict: "The Orvo server returned invalid connector." for a value that is not an object,
    // "The Orvo server returned an invalid connector." for any rule.
    static Connector fromJson(const Json &value);
    // The server's keys, as fromJson reads them.
    Json toJson() const;

    bool operator==(const Connector &other) const = default;
};

namespace connectors {

// The connectors of a reply's "connectors": a list of at most 32, else "The Orvo server returned
// an invalid connector list."; any bad entry fails the whole list.
QList<Connector> readConnectorList(const Json &reply);
// The reply readConnectorList reads: {"connectors": [...]}.
Json connectorListJson(const QList<Connector> &listed);

} // namespace connectors

class ConnectorsGateway {
public:
    virtual ~ConnectorsGateway() = default;

    // GET /v1/connectors.
    virtual QCoro::Task<QList<Connector>> listConnectors() = 0;
};

} // namespace orvo
