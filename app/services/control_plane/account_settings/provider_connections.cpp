/*
 * Turns one server reply into an AccountProviderConnection, or refuses it as a whole. The fields
 * are first read as optionals, one combined condition then judges them together, and only after it
 * are they dereferenced, so no partly filled connection is returned.
 */
#include "services/control_plane/account_settings/provider_connections.h"

#include "core/json.h"
#include "services/control_plane/account_settings/account_settings_rules.h"
#include "services/control_plane/gateway/identifiers.h"
#include "services/control_plane/gateway/reply_readers.h"

namespace orvo {

AccountProviderConnection AccountProviderConnection::fromJson(const Json &value)
{
    const QString noun = QStringLiteral("provider connection");
    const Json object = reply::object(value, noun);
    const auto id = json::stringOrNone(json::member(object, "id"));
    const auto provider = json::stringOrNone(json::member(object, "provider"));
    const auto providerName = json::stringOrNone(json::member(object, "provider_name"));
    const auto label = json::stringOrNone(json::member(object, "label"));
    const Json &enabled = json::member(object, "enabled");
    const Json &configured = json::member(object, "api_key_configured");
    // Each optional is tested before it is dereferenced, and this relies on the left-to-right
    // short-circuit of ||. An "api_key" member refuses the reply whatever its value, null
    // included.
    if (object.contains("api_key") || !id || !isUuid(*id) ||
        json::member(object, "scope") != "personal" || !provider ||
        !account_settings::isSupportedProvider(*provider) || !providerName ||
        providerName->isEmpty() || !label || label->isEmpty() || !enabled.is_boolean() ||
        !configured.is_boolean())
        reply::invalid(noun);
    // Lower-casing lets ids that differ only in case compare equal under the defaulted operator==.
    return AccountProviderConnection{id->toLower(), *provider,           *providerName,
                                     *label,        enabled.get<bool>(), configured.get<bool>()};
}

} // namespace orvo
