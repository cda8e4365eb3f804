#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// Where the screen transport of a desktop session signals.
struct ScreenTransportInfo {
    // "/v1/computers/<any valid bot id>/screen", or none when the description was not usable.
    std::optional<QString> path;

    // A webrtc version 1 description with a usable path; anything else gives no path. Never fails.
    static ScreenTransportInfo fromJson(const Json &value);

    bool operator==(const ScreenTransportInfo &other) const = default;
};

struct DesktopLaunchTicket {
    QString botId; // as the caller asked for it
    ScreenTransportInfo screen;

    bool operator==(const DesktopLaunchTicket &other) const = default;
};

// The right to control a computer until `expiresAt`. The token is a credential: it goes only into
// the requests made under the lease and never into its text form.
struct DesktopControlLease {
    QString leaseToken;
    std::int64_t generation = 0;
    Instant expiresAt;
    std::int64_t nextSequence = 0; // the sequence number of the next input batch
    bool nativeInPlace = false;

    // Reads a "control" object. Fails with "The Orvo server returned an invalid desktop control
    // lease." or, when the expiry is not after `now`, "The desktop control lease is already
    // expired. Take control again.".
    static DesktopControlLease fromJson(const Json &value, Instant now);

    // "DesktopControlLease(generation: …, expiresAt: …, nextSequence: …, nativeInPlace: …)".
    QString toString() const;

    bool operator==(const DesktopControlLease &other) const = default;
};

struct DesktopInputReceipt {
    std::int64_t sequence = 0;     // the accepted batch
    std::int64_t nextSequence = 0; // always sequence + 1

    bool operator==(const DesktopInputReceipt &other) const = default;
};

// Desktop sessions and control leases of bots' computers.
class DesktopGateway {
public:
    virtual ~DesktopGateway() = default;

    virtual QCoro::Task<DesktopLaunchTicket> createDesktopSession(QString botId) = 0;
    virtual QCoro::Task<DesktopControlLease> acquireDesktopControl(QString botId) = 0;
    virtual QCoro::Task<DesktopControlLease> renewDesktopControl(QString botId,
                                                                 DesktopControlLease lease) = 0;
    virtual QCoro::Task<> releaseDesktopControl(QString botId, DesktopControlLease lease) = 0;
    // `events`: the JSON list of input events, sent unchanged.
    virtual QCoro::Task<DesktopInputReceipt> sendDesktopInput(QString botId,
                                                              DesktopControlLease lease,
                                                              std::int64_t sequence,
                                                              Json events) = 0;
};

} // namespace orvo
