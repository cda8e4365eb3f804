#pragma once

#include "core/errors.h"

#include <optional>

namespace orvo {

// The failure of signing in, of the other authentication calls and of storing the session: a
// finished sentence and, for a refused call, the HTTP status. The sign-in gate discards a saved
// session only on status 401 or 403.
class OrvoAuthException : public UserFacingError {
public:
    explicit OrvoAuthException(QString message, std::optional<int> statusCode = std::nullopt)
        : UserFacingError(std::move(message)), m_statusCode(statusCode)
    {}

    std::optional<int> statusCode() const { return m_statusCode; }

private:
    std::optional<int> m_statusCode;
};

} // namespace orvo
