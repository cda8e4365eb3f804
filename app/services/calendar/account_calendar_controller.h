#pragma once

#include "core/session_guard.h"
#include "services/calendar/calendar_view_prefs.h"
#include "services/control_plane/gateway/control_plane_gateway.h"

#include <memory>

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
    // The account's view preferences, given at creation and at every reset.
    virtual void setViewPrefs(std::shared_ptr<FileCalendarViewPrefs> prefs)
    {
        m_viewPrefs = std::move(prefs);
    }
    // Reload the connections, their calendars and sources, then the range's events.
    virtual void refreshConnections() {}
    // Reload the range's events of the Mac's sources and retry the waiting Mac changes.
    virtual void reloadProvider() {}

protected:
    MacCalendarController *m_macCalendar = nullptr;
    ControlPlaneRunner m_runner;
    std::shared_ptr<FileCalendarViewPrefs> m_viewPrefs;
};

} // namespace orvo
