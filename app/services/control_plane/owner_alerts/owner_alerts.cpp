#include "services/control_plane/owner_alerts/owner_alerts.h"

#include "core/json.h"
#include "core/text.h"
#include "services/control_plane/gateway/reply_readers.h"

namespace orvo {
namespace {

// A member that is not an object counts as an empty one.
Json objectOrEmpty(const Json &reply, const char *key)
{
    const Json &value = json::member(reply, key);
    return value.is_object() ? reply::object(value, QStringLiteral("alert settings"))
                             : Json::object();
}

std::optional<bool> optionalBool(const Json &value)
{
    if (!value.is_boolean())
        return std::nullopt;
    return value.get<bool>();
}

} // namespace

OwnerAlertSettings OwnerAlertSettings::fromJson(const Json &reply)
{
    const Json object = reply::object(reply, QStringLiteral("alert settings"));
    const Json sms = objectOrEmpty(object, "sms");
    const Json push = objectOrEmpty(object, "push");

    OwnerAlertSettings settings;
    if (const auto phone = json::stringOrNone(json::member(object, "phone"))) {
        const QString trimmed = text::trimmed(*phone);
        if (!trimmed.isEmpty())
            settings.phone = trimmed;
    }
    settings.smsAvailable = optionalBool(json::member(sms, "available"));
    if (!settings.smsAvailable)
        settings.smsAvailable = optionalBool(json::member(sms, "sending_enabled"));
    settings.pushAvailable = optionalBool(json::member(push, "available"));
    settings.pushDevices = json::toInt64(json::member(push, "devices"));
    return settings;
}

} // namespace orvo
