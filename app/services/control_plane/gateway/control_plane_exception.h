#pragma once

#include "core/errors.h"

#include <QString>

#include <optional>

namespace orvo {

// The failure of every control-plane operation: a finished sentence for the user, and, for a call
// the server refused, its HTTP status and its machine-readable error code.
class ControlPlaneException : public UserFacingError {
public:
    explicit ControlPlaneException(QString message, std::optional<int> statusCode = std::nullopt,
                                   std::optional<QString> code = std::nullopt)
        : UserFacingError(std::move(message)), m_statusCode(statusCode), m_code(std::move(code))
    {}

    // None when the failure happened before or outside a response.
    std::optional<int> statusCode() const { return m_statusCode; }
    // The server's error code when its error body carried a valid one.
    std::optional<QString> code() const { return m_code; }

    // A change made elsewhere: the code "calendar_conflict" with any status, or a 409 whose code
    // (if any) is not one of the calendar's other 409 refusals.
    bool isCalendarConflict() const
    {
        if (m_code == QLatin1String("calendar_conflict"))
            return true;
        if (m_statusCode != 409)
            return false;
        return !m_code || (*m_code != QLatin1String("calendar_pending") &&
                           *m_code != QLatin1String("mac_app_update_required") &&
                           *m_code != QLatin1String("invites_unavailable"));
    }

private:
    std::optional<int> m_statusCode;
    std::optional<QString> m_code;
};

// A refusal raised before any request went out: nothing can exist on the server because of it,
// so a form may let the user correct it and submit again.
class UnsentRequestError : public ControlPlaneException {
public:
    explicit UnsentRequestError(QString message) : ControlPlaneException(std::move(message)) {}
};

} // namespace orvo
