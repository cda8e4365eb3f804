#pragma once

#include "core/session_guard.h"

#include <QtGlobal>

namespace orvo {

class MacCalendarController;

// The account's calendars, as the home drives them: made at creation with the configured flag and
// a session guard, handed the Mac calendar controller, reset for every account and disposed with
// the home. This base only keeps what it is given until the calendar feature fills it in.
class AccountCalendarController {
public:
    AccountCalendarController(bool configured, SessionGuard guard);
    virtual ~AccountCalendarController() = default;
    Q_DISABLE_COPY(AccountCalendarController)

    virtual void setMacCalendarController(MacCalendarController *controller)
    {
        m_macCalendar = controller;
    }
    virtual void resetForAccount(bool configured, SessionGuard guard);
    virtual void dispose() {}

    bool configured() const { return m_configured; }

protected:
    bool m_configured;
    SessionGuard m_guard;
    MacCalendarController *m_macCalendar = nullptr;
};

} // namespace orvo
