#pragma once

#include "platform/host_channels.h"

#include <QObject>

#include <memory>

namespace orvo::host {

// The calendar bridge lives in a module of its own beside the window program
// (libOrvoCalendar.so): it alone links the desktop calendar store's libraries, some twenty more
// for the loader to map and relocate, which every start paid while only the calendar uses them.
inline constexpr char kMacCalendarChannelName[] = "orvo/mac_calendar";
inline constexpr char kCalendarModuleFile[] = "libOrvoCalendar.so";
inline constexpr char kCalendarModuleEntry[] = "orvoStartCalendarBridge";

// The module's entry: makes the bridge on `messenger` (which installs its channel handler), hands
// it to `bridge` and its call handling to `handler`, for the calls that came before it was made.
using CalendarModuleEntry = void (*)(HostMessenger &messenger, std::unique_ptr<QObject> &bridge,
                                     HostMessenger::HostHandler &handler);

} // namespace orvo::host
