#pragma once

#include "core/json_fwd.h"

#include <QString>

namespace orvo {

// The connection to one control-plane server. The record does not check the URL; the gateway does.
struct ControlPlaneSettings {
    QString baseUrl;
    QString trustedCaPem; // PEM of one extra trusted authority, "" when there is none

    // Missing keys give ""; a value that is not a string raises JsonTypeError.
    static ControlPlaneSettings fromJson(const Json &object);
    Json toJson() const;

    bool operator==(const ControlPlaneSettings &other) const = default;
};

} // namespace orvo
