#pragma once

#include "core/session_guard.h"

namespace orvo {

class MacCalendarController;

// The account's calendars, as the home drives them: made at creation with the configured flag and
// a session guard, handed the Mac calendar controller, reset for every account and disposed with
// the home. This base only keeps what it is given until the calendar feature fills it in.
class AccountCalendarController : public SessionBoundFeature {
public:
    using SessionBoundFeature::SessionBoundFeature;

    virtual void setMacCalendarController(MacCalendarController *controller)
    {
        m_macCalendar = controller;
    }

protected:
    MacCalendarController *m_macCalendar = nullptr;
};

} // namespace orvo
