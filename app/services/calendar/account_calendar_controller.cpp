#include "services/calendar/account_calendar_controller.h"

#include <utility>

namespace orvo {

AccountCalendarController::AccountCalendarController(bool configured, SessionGuard guard)
    : m_configured(configured), m_guard(std::move(guard))
{}

void AccountCalendarController::resetForAccount(bool configured, SessionGuard guard)
{
    m_configured = configured;
    m_guard = std::move(guard);
}

} // namespace orvo
