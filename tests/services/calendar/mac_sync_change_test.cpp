/*
 * Checks macSyncChange, which compares the earlier calendar status of a Mac, if there is one, with
 * the current one and says how much has to be loaded again. A single table holds the pairs of
 * statuses with the expected answer, and the loop at the end prints a row's name when it fails. A
 * changed set of calendars outranks a newer sync time, and the order of the ids plays no part.
 */
#include "services/calendar/mac_sync_change.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

MacCalendarStatus shareOf(bool connected, std::int64_t syncedMs, QStringList ids)
{
    MacCalendarStatus status;
    status.connected = connected;
    status.syncedAt = Instant::fromMillis(syncedMs, true);
    status.calendarIds = std::move(ids);
    return status;
}

TEST(MacSyncChangeTest, ANewSetOfCalendarsReloadsEverythingANewSyncOnlyTheMac)
{
    const QStringList work{QStringLiteral("work")};
    const QStringList both{QStringLiteral("work"), QStringLiteral("home")};
    const QStringList reordered{QStringLiteral("home"), QStringLiteral("work")};
    struct Case {
        const char *name;
        std::optional<MacCalendarStatus> previous;
        MacCalendarStatus current;
        MacSyncChange expected;
    };
    // The removed calendar also comes with a newer sync, 2000 after 1000, and still expects
    // refreshAll, so the set has to be compared before the time.
    const Case cases[] = {
        {"first status, connected", std::nullopt, shareOf(true, 1000, work),
         MacSyncChange::refreshAll},
        {"first status, not connected", std::nullopt, shareOf(false, 1000, work),
         MacSyncChange::none},
        {"a calendar added", shareOf(true, 1000, work), shareOf(true, 1000, both),
         MacSyncChange::refreshAll},
        {"a calendar removed", shareOf(true, 1000, both), shareOf(true, 2000, work),
         MacSyncChange::refreshAll},
        {"same calendars, newer sync", shareOf(true, 1000, both), shareOf(true, 2000, both),
         MacSyncChange::reloadMac},
        {"nothing changed", shareOf(true, 1000, both), shareOf(true, 1000, both),
         MacSyncChange::none},
        {"the same calendars in another order", shareOf(true, 1000, both),
         shareOf(true, 1000, reordered), MacSyncChange::none},
        {"disconnected, same calendars and sync", shareOf(true, 1000, work),
         shareOf(false, 1000, work), MacSyncChange::none},
    };
    for (const Case &c : cases)
        EXPECT_EQ(macSyncChange(c.previous, c.current), c.expected) << c.name;
}

} // namespace
} // namespace orvo
