#pragma once

#include "ui/widgets/calendar/calendar_time_grid.h"

#include <QPainter>

#include <optional>

namespace orvo {

// Draws the time grid from its scene: no widgets, so the grid's elements stay light and the
// picture is one pass over what is in view.
class CalendarTimeGridPainter {
public:
    void paintHeader(QPainter &painter, const QRectF &rect, const QList<Instant> &days,
                     Instant today, double columnWidth) const;
    // The body's content clipped to `exposed`: gutter labels, hour lines, travel blocks, blocks,
    // ghosts and the current-time line.
    void paintBody(QPainter &painter, const QRectF &exposed, const CalendarTimeGridInputs &inputs,
                   const QList<CalendarGridBlock> &blocks, const QList<CalendarGridBlock> &ghosts,
                   const std::optional<CalendarGridBlock> &createGhost, Instant now,
                   double columnWidth) const;
    // The two layers of paintBody: what stays while the scene does (gutter labels, hour lines,
    // travel blocks and blocks), and what goes over it (ghosts and the current-time line).
    void paintBodyScene(QPainter &painter, const QRectF &exposed,
                        const CalendarTimeGridInputs &inputs,
                        const QList<CalendarGridBlock> &blocks, double columnWidth) const;
    void paintBodyOverlay(QPainter &painter, const CalendarTimeGridInputs &inputs,
                          const QList<CalendarGridBlock> &ghosts,
                          const std::optional<CalendarGridBlock> &createGhost, Instant now,
                          double columnWidth) const;
    void paintStrip(QPainter &painter, const QRectF &rect, const QList<CalendarGridBar> &bars,
                    double columnWidth, int dayCount) const;

    static void paintBlock(QPainter &painter, const CalendarGridBlock &block,
                           const CalendarDisplay &display);
    // Where a block draws its second-zone line; none when the block shows none.
    static std::optional<QRectF> zoneLineRect(const CalendarGridBlock &block);
    static void paintBar(QPainter &painter, const CalendarGridBar &bar);
    static void paintStripes(QPainter &painter, const QRectF &rect, const QColor &color,
                             double width, double gap);
};

} // namespace orvo
