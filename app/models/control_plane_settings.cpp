/*
 * Maps the saved connection settings to and from a JSON object with two string keys, using one
 * fixed error text for wrongly typed values; text that fails to parse as a URL or PEM still reads
 * without error.
 */
#include "models/control_plane_settings.h"

#include "core/json.h"

namespace orvo {
namespace {

const QString kInvalidSettings = QStringLiteral("The saved Orvo connection settings are invalid.");

} // namespace

ControlPlaneSettings ControlPlaneSettings::fromJson(const Json &object)
{
    ControlPlaneSettings settings;
    settings.baseUrl = json::strictString(object, "baseUrl", QString(), kInvalidSettings);
    settings.trustedCaPem = json::strictString(object, "trustedCaPem", QString(), kInvalidSettings);
    return settings;
}

Json ControlPlaneSettings::toJson() const
{
    Json object = Json::object();
    object["baseUrl"] = json::fromString(baseUrl);
    object["trustedCaPem"] = json::fromString(trustedCaPem);
    return object;
}

} // namespace orvo
