/*
 * Compares two share statuses and picks the widest reload they call for. The calendar sets are
 * checked before the sync time, so when both differ the result is refreshAll, not reloadMac.
 */
#include "services/calendar/mac_sync_change.h"

#include <QSet>

namespace orvo {

MacSyncChange macSyncChange(const std::optional<MacCalendarStatus> &previous,
                            const MacCalendarStatus &current)
{
    if (!previous)
        return current.connected ? MacSyncChange::refreshAll : MacSyncChange::none;
    // The set of calendars counts, not their order.
    const QSet<QString> before(previous->calendarIds.cbegin(), previous->calendarIds.cend());
    const QSet<QString> after(current.calendarIds.cbegin(), current.calendarIds.cend());
    if (before != after)
        return MacSyncChange::refreshAll;
    if (previous->syncedAt != current.syncedAt)
        return MacSyncChange::reloadMac;
    return MacSyncChange::none;
}

} // namespace orvo
