/*
 * Converts JSON values to plain ones, putting a default in place of a missing or mistyped value so
 * that callers need no type checks. Only a number of seconds out of range makes a reader here
 * throw.
 */
#include "services/control_plane/gateway/lenient_readers.h"

#include "core/json.h"

#include <stdexcept>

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
    if (!value.is_number())
        return Instant::fromMillis(0, true);
    // For example, 1.5 becomes 1500 ms. Non-numbers have already left with the epoch, so no result
    // here means out of range.
    const auto millis = time::secondsToMillis(value);
    if (!millis)
        throw std::range_error("a time lies outside the representable range");
    return Instant::fromMillis(*millis, true);
}

std::vector<std::reference_wrapper<const Json>> objectEntries(const Json &list)
{
    // These refer to entries inside `list` and are not copies, so `list` must outlive the result.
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
