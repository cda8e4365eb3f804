#pragma once

#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// How the owner is alerted when a bot needs attention: a text message to the profile's phone
// number and notifications on the owner's phones. Each field is none when the server did not say.
struct OwnerAlertSettings {
    std::optional<QString> phone; // trimmed, never blank
    std::optional<bool> smsAvailable;
    std::optional<bool> pushAvailable;
    std::optional<std::int64_t> pushDevices;

    // Reads the whole reply leniently: a missing or mistyped value gives none. Fails only when
    // `reply` is not an object ("The Orvo server returned an invalid alert settings.").
    static OwnerAlertSettings fromJson(const Json &reply);

    bool operator==(const OwnerAlertSettings &other) const = default;
};

// The owner's alert settings, as the alert settings view reads them.
class OwnerAlertsGateway {
public:
    virtual ~OwnerAlertsGateway() = default;

    // None when the server answers 404 (it predates alerts) and also when it answers 503, which
    // may be a passing outage of a server that has them: a caller that shows the absence must not
    // tell the owner to update the server on the strength of this none alone.
    virtual QCoro::Task<std::optional<OwnerAlertSettings>> alertSettings() = 0;
};

} // namespace orvo
