#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Readers for the few replies that are read leniently (mail, texts, phone numbers): a missing or
// mistyped value reads as a default and nothing fails.
namespace orvo::lenient {

// The string, or "" for anything else.
QString text(const Json &value);
// The string when it is not empty; none otherwise.
std::optional<QString> nonEmptyText(const Json &value);
// A JSON integer that fits, else 0.
std::int64_t integerOrZero(const Json &value);
// A JSON number of seconds since the epoch as the UTC instant of round(seconds × 1000) ms (halves
// away from zero); anything else gives the epoch itself. A number whose millisecond count lies
// beyond ±8,640,000,000,000,000 throws std::range_error: such a reply is unreadable as a whole.
Instant secondsOrEpoch(const Json &value);
// The JSON objects among the entries of a list, in order; none when `list` is no list.
std::vector<std::reference_wrapper<const Json>> objectEntries(const Json &list);

} // namespace orvo::lenient
