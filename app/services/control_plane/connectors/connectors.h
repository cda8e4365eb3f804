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
    QString endpoint;
    bool authRequired = false;
    bool enabled = false;
    bool available = false;
    std::optional<std::int64_t> toolCount;
    std::optional<QString> credentialStatus;
    std::optional<QString> discoveryStatus;

    // Strict: "The Orvo server returned invalid connector." for a value that is not an object,
    // "The Orvo server returned an invalid connector." for any rule ("slug" and "transport" are
    // checked although not kept).
    static Connector fromJson(const Json &value);

    bool operator==(const Connector &other) const = default;
};

namespace connectors {

// The connectors of a reply's "connectors": a list of at most 32, else "The Orvo server returned
// an invalid connector list."; any bad entry fails the whole list.
QList<Connector> readConnectorList(const Json &reply);

} // namespace connectors

class ConnectorsGateway {
public:
    virtual ~ConnectorsGateway() = default;

    // GET /v1/connectors.
    virtual QCoro::Task<QList<Connector>> listConnectors() = 0;
};

} // namespace orvo
