// The entry of the calendar module (see calendar/calendar_module.h).
#include "calendar/calendar_module.h"
#include "calendar/mac_calendar_bridge.h"

// Gives the caller the bridge to own and a handler through which it can pass on calls that it held
// back.
extern "C" __attribute__((visibility("default"))) void
orvoStartCalendarBridge(orvo::HostMessenger &messenger, std::unique_ptr<QObject> &bridge,
                        orvo::HostMessenger::HostHandler &handler)
{
    auto made = std::make_unique<orvo::host::MacCalendarBridge>(messenger);
    // Holds the bridge weakly, so the handler may be kept longer than the bridge.
    handler = [target = QPointer<orvo::host::MacCalendarBridge>(made.get())](
                  const orvo::MethodCall &call, const orvo::MethodReply &reply) {
        orvo::host::MacCalendarBridge::handle(target, call, reply);
    };
    bridge = std::move(made);
}
