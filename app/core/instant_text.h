#pragma once

#include "core/instant.h"

#include <optional>
#include <string_view>

namespace orvo {

// Instant::parseIso8601 of UTF-8 text, for readers that hold the bytes: the form the account file
// is written in is read without building a QString or running the pattern.
std::optional<Instant> parseIso8601Utf8(std::string_view text);

} // namespace orvo
