#pragma once

#include "core/instant.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// Calendar days of a chat timeline: the day arithmetic, the label of a day pill ("Today",
// "Yesterday", a weekday or a date) and the choices of where pills stand. `now` is passed in so
// that callers read it from their clock.
//   if (needsDayPill(previous ? previous->createdAt : std::optional<Instant>(), m.createdAt)) ...
namespace orvo {

// Whole calendar days from a's date to b's date, each date read in the time zone in which the
// value is given (UTC or local). Negative when b's date is earlier; daylight saving never shifts it.
std::int64_t calendarDayDifference(const Instant &a, const Instant &b);

// Whether both fall on the same local calendar date.
bool isSameLocalDay(const Instant &a, const Instant &b);

// "Today", "Yesterday", the English weekday for 2 to 6 days ago, else "Mar 7" (with ", 2024"
// when the year is not the current one); a later day is a date too.
QString chatDayLabel(const Instant &time, const Instant &now);

// The month abbreviation and the day of the local date, without a year: "Mar 5".
QString monthDayText(const Instant &time);

// The local date as year, month and day without leading zeros: "2025-3-7".
QString dayKey(const Instant &time);

// Whether a row needs a day pill above it: it is the first row shown (no previous time) or its
// local day differs from the previous row's.
bool needsDayPill(const std::optional<Instant> &previous, const Instant &time);

// A laid-out row under the floating day pill: how far its top edge lies below the layer's top
// edge, and its message time.
struct DayPillRow {
    double distance = 0;
    Instant time;
};

// The time whose day the floating pill shows: the row that covers the top edge (the lowest row
// starting at most 0.5 below it), else the row nearest below it; none without rows.
std::optional<Instant> stickyTopDay(const QList<DayPillRow> &rows);

} // namespace orvo
