#pragma once

#include <functional>

namespace orvo {

// True while the session an operation started in is still the current one. Asynchronous work
// captures one before its first wait and tests it after every wait; an empty guard means "no
// check" where a callee accepts one.
using SessionGuard = std::function<bool()>;

} // namespace orvo
