#include "services/control_plane/gateway/lenient_readers.h"

#include "core/json.h"

namespace orvo::lenient {

QString text(const Json &value)
{
    return json::stringOrNone(value).value_or(QString());
}

std::optional<QString> nonEmptyText(const Json &value)
{
    auto string = json::stringOrNone(value);
    if (string && string->isEmpty())
        return std::nullopt;
    return string;
}

std::int64_t integerOrZero(const Json &value)
{
    return json::toInt64(value).value_or(0);
}

Instant secondsOrEpoch(const Json &value)
{
    const auto millis = value.is_number() ? time::secondsToMillis(value) : std::nullopt;
    return Instant::fromMillis(millis.value_or(0), true);
}

std::vector<std::reference_wrapper<const Json>> objectEntries(const Json &list)
{
    std::vector<std::reference_wrapper<const Json>> objects;
    if (!list.is_array())
        return objects;
    for (const Json &entry : list) {
        if (entry.is_object())
            objects.emplace_back(entry);
    }
    return objects;
}

} // namespace orvo::lenient
