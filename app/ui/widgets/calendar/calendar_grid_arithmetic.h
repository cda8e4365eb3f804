#pragma once

#include "core/instant.h"
#include "services/calendar/calendar_layout.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>
#include <utility>

// The time grid's arithmetic, kept apart from the widgets so that every landing, every new range
// and every strip height can be checked alone: wall-clock dates and minutes of the device's zone,
// 15-minute snapping, whole-day moves that keep the time of day.
namespace orvo {

namespace calendar_grid {
inline constexpr double kHeaderHeight = 36;
inline constexpr double kGutterWidth = 56;
inline constexpr double kBarPitch = 22;
inline constexpr double kBarHeight = 20;
inline constexpr double kMoreLineHeight = 16;
inline constexpr double kStripPadding = 4;
inline constexpr double kMinBlockHeight = 20;
inline constexpr double kResizeHandle = 6;
inline constexpr double kEdgeZone = 24;
inline constexpr double kClickSlop = 4;
inline constexpr int kSnapMinutes = 15;
inline constexpr int kEdgeHoldMs = 600;
inline constexpr double kMinHourHeight = 32;
inline constexpr double kMaxHourHeight = 120;
} // namespace calendar_grid

enum class CalendarDragKind { move, resize, barMove, barResize };

// What a press on a block or bar fixes for the whole drag.
struct CalendarPendingDrag {
    CalendarEventRef event;
    CalendarDragKind kind = CalendarDragKind::move;
    QPointF origin;         // global
    double columnWidth = 1; // of the grid where the drag began
    int dayIndex = 0;       // the pressed column (a bar's first column)
    Instant firstDay;       // of the grid where the drag began
    int dayCount = 7;       // 1 or 7
    QRectF gridRect;        // global, header, strip and gutter included
};

// Where the dragged event would land if released now.
struct CalendarLanding {
    CalendarEventRef event;
    Instant oldStart;
    Instant oldEnd;
    Instant start;
    Instant end;
    bool allDay = false;
    bool inStrip = false;
    double distance = 0;

    bool changed() const;
};

// What the measuring grid knows about the pointer.
struct CalendarGridProbe {
    QList<Instant> days;
    double hourHeight = 48;
    std::optional<double> stripY; // the pointer's y in the strip; none when the strip has no box
    double stripHeight = 0;
    std::optional<double> bodyY; // the pointer's y in the body's content; none without a body
};

// The all-day strip's rows, counts and height.
struct CalendarStripMetrics {
    int rows = 0;
    bool expanded = false;
    int shownRows = 1;
    QList<int> hiddenCounts; // per column
    bool anyHidden = false;
    double contentHeight = 0;
    double height = 0; // the content height, capped when expanded
};

namespace calendar_grid {

// t's time of day on the date n days away (seconds dropped).
Instant addDays(Instant t, int n);
// Whole days between the two local dates, counted between their UTC midnights.
int daysBetween(Instant from, Instant to);
Instant dayAtMinutes(Instant day, int minutes);
// Minutes into the day of t when t lies on reference's date, else 1440.
int endMinutes(Instant reference, Instant t);
// A wall-clock range of one day. A start inside the hour the clock skips reads with the offset
// before the change, and can then meet its end: the end then comes the wall-clock length later,
// so no empty range is produced.
CalendarRange wallRange(Instant day, int startMinutes, int endMinutes);

int roundHalfAway(double value);
int columnAt(const QRectF &gridRect, int dayCount, double globalX);

CalendarLanding landing(const CalendarPendingDrag &drag, const CalendarGridProbe &probe,
                        QPointF position, int shift);
// A create drag's range from the press and current y in the column.
CalendarRange createRange(Instant day, double pressY, double currentY, double hourHeight);
// A double-click's hour in the body.
CalendarRange doubleClickRange(Instant day, double y, double hourHeight);
// Columns of days that [start, end) covers, none when it misses them all.
std::optional<std::pair<int, int>> stripSpan(const QList<Instant> &days, Instant start,
                                             Instant end);
CalendarStripMetrics stripMetrics(const QList<StripBar> &bars, int columns, bool expandFlag,
                                  double availableHeight);

double minuteY(int minutes, double hourHeight);
// A block's height from its clipped start and end on its column's date, at least 20 px.
double blockHeight(Instant day, Instant start, Instant end, double hourHeight);
QString hourLabel(int hour, bool use24HourTime);
double clampHourHeight(double value);

} // namespace calendar_grid

} // namespace orvo
