#pragma once

#include "models/calendar_values.h"

#include <optional>

namespace orvo {

enum class MacSyncChange { none, reloadMac, refreshAll };

// What the account calendar must reload after the share went from `previous` to `current`: a
// first connected status or another set of calendars reloads everything, a new sync time only the
// Mac's events.
MacSyncChange macSyncChange(const std::optional<MacCalendarStatus> &previous,
                            const MacCalendarStatus &current);

} // namespace orvo
