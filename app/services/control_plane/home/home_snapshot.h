#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"
#include "services/control_plane/bot_activity/bot_activity.h"
#include "services/control_plane/calendar/calendar_events.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>

namespace orvo {

// One entry of a work section: an activity and the preview of its result.
struct HomeWorkItem {
    BotActivity activity;
    QString resultPreview; // at most 3200 units

    bool operator==(const HomeWorkItem &other) const = default;
};

struct HomeWorkSection {
    QString name;              // "active", "scheduled", "overdue" or "recent"
    QList<HomeWorkItem> items; // at most 8, in the server's order
    std::int64_t total = 0;    // the section's full count, never below the items sent

    bool operator==(const HomeWorkSection &other) const = default;
};

// What the account's bots are doing, have scheduled, have missed and recently finished.
struct HomeSnapshot {
    // Exactly "active", "scheduled", "overdue" and "recent", in this order.
    QList<HomeWorkSection> sections;
    Instant generatedAt; // UTC, whole milliseconds

    static const QStringList &sectionNames();

    // Every failure of the snapshot itself is a FormatError ("Invalid home overview.",
    // "Invalid home section.", "Invalid home count.", "Invalid home result.", "Missing scheduled
    // time."); a bad activity fails with its own ControlPlaneException.
    static HomeSnapshot fromJson(const Json &reply);

    // The section of that name; the snapshot always holds all four.
    const HomeWorkSection &section(const QString &name) const;

    bool operator==(const HomeSnapshot &other) const = default;
};

// The day's calendar digest for the home dashboard.
struct HomeCalendar {
    QList<AccountCalendarEvent> events; // at most 8, ordered by start
    QStringList notices;                // one per connection or calendar not shown
    int connectionCount = 0;            // all the account's connections, read or not
    bool partial = false;               // connections, calendars or events were left out

    bool operator==(const HomeCalendar &other) const = default;
};

} // namespace orvo
