#pragma once

#include "core/session_guard.h"
#include "services/control_plane/gateway/control_plane_gateway.h"

namespace orvo {

class MacCalendarController;

// The account's calendars, as the home drives them: made at creation with the configured flag and
// a session guard, handed the Mac calendar controller, reset for every account and disposed with
// the home, and given the home's calendar runner at creation and at every reset. This base only
// keeps what it is given until the calendar feature fills it in.
class AccountCalendarController : public SessionBoundFeature {
public:
    using SessionBoundFeature::SessionBoundFeature;

    virtual void setMacCalendarController(MacCalendarController *controller)
    {
        m_macCalendar = controller;
    }
    virtual void setRequestRunner(ControlPlaneRunner runner) { m_runner = std::move(runner); }

protected:
    MacCalendarController *m_macCalendar = nullptr;
    ControlPlaneRunner m_runner;
};

} // namespace orvo
