#pragma once

#include <nlohmann/json_fwd.hpp>

namespace orvo {
// Every JSON value on the wire and in files: keeps key order and integer-versus-real.
using Json = nlohmann::ordered_json;
} // namespace orvo
