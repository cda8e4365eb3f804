#include "services/calendar/mac_calendar_controller.h"

namespace orvo {

void MacCalendarController::resetForAccount(bool configured)
{
    m_configured = configured;
}

} // namespace orvo
