/*
 * Turns column widths, row height rules and placed cells into rectangles, then hit-tests and
 * paints with them. wordTableGeometry clamps the slots to the grid, asks the caller's measurer for
 * content heights and settles the rows in a fixed order: single-row cells, row rules, then cells
 * spanning rows. Rectangle i belongs to slot i throughout, so a slot without a place still keeps
 * an empty entry. Bottom borders are centred on their edge, and the overhang functions report the
 * half that falls below it.
 */
#include "ui/widgets/viewer/word/word_table_layout.h"

#include "ui/widgets/viewer/word/word_spans.h"

#include <QHashFunctions>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <tuple>

namespace orvo {

std::size_t qHash(const WordTableSlot &slot, std::size_t seed)
{
    std::size_t borders = 0;
    for (const auto &side :
         {slot.borders.top, slot.borders.left, slot.borders.bottom, slot.borders.right})
        borders = qHashMulti(borders, side.has_value(), side ? qHash(*side) : 0);
    return qHashMulti(seed, slot.row, slot.column, slot.rowSpan, slot.columnSpan, borders,
                      slot.shading.has_value(), slot.shading.value_or(0), int(slot.verticalAlign));
}

// A start outside the table moves to the nearest row and the span is cut at the end: row 5 with
// span 2 in 4 rows gives {3, 4}. A span below 1 counts as 1, and a table without rows gives the
// empty range {0, 0}.
std::pair<int, int> wordSlotRows(const WordTableSlot &slot, int rowCount)
{
    const int first = std::clamp(slot.row, 0, std::max(rowCount - 1, 0));
    return {first, std::min(first + std::max(1, slot.rowSpan), rowCount)};
}

std::pair<int, int> wordSlotColumns(const WordTableSlot &slot, int columnCount)
{
    const int first = std::clamp(slot.column, 0, std::max(columnCount - 1, 0));
    return {first, std::min(first + std::max(1, slot.columnSpan), columnCount)};
}

WordTableGeometry wordTableGeometry(const std::vector<double> &columnWidths,
                                    const WordCellMeasure &measure, const WordCellPadding &padding,
                                    const std::vector<WordRowHeight> &rows,
                                    const std::vector<WordTableSlot> &tableSlots,
                                    std::optional<int> count)
{
    const int n = int(columnWidths.size());
    const int m = int(rows.size());
    const int placed = std::max(0, count.value_or(int(tableSlots.size())));
    std::vector<double> x(std::size_t(n) + 1, 0.0);
    // Running edges: widths 100 and 50 give x = 0, 100, 150, so a cell's width is the difference
    // of two edges, however many columns it spans.
    for (int j = 0; j < n; ++j)
        x[std::size_t(j) + 1] = x[std::size_t(j)] + columnWidths[std::size_t(j)];
    std::vector<double> heights(std::size_t(m), 0.0);
    std::vector<std::tuple<int, int, double>> spanning;
    struct Placement {
        int c0, c1, r0, r1;
    };
    std::vector<std::optional<Placement>> placements(static_cast<std::size_t>(placed));
    for (int i = 0; i < placed; ++i) {
        if (i >= int(tableSlots.size()) || n == 0 || m == 0)
            continue;
        const auto [c0, c1] = wordSlotColumns(tableSlots[std::size_t(i)], n);
        const auto [r0, r1] = wordSlotRows(tableSlots[std::size_t(i)], m);
        placements[std::size_t(i)] = Placement{c0, c1, r0, r1};
        // The floor keeps padding wider than the cell from handing the measurer a negative width.
        const double width =
            std::max(0.0, x[std::size_t(c1)] - x[std::size_t(c0)] - padding.left - padding.right);
        const double height = padding.top + padding.bottom + measure(i, width);
        // A cell spanning rows waits, because what it lacks is known only once its rows have their
        // ruled heights.
        if (r1 - r0 == 1)
            heights[std::size_t(r0)] = std::max(heights[std::size_t(r0)], height);
        else
            spanning.emplace_back(r0, r1, height);
    }
    // With 30 px of content, an exact 20 gives 20 while a minimum of 20 leaves 30. Content too
    // tall for an exact row is cut by the clip in paintWordTable.
    for (int j = 0; j < m; ++j) {
        const WordRowHeight &rule = rows[std::size_t(j)];
        if (rule.height)
            heights[std::size_t(j)] =
                rule.exact ? *rule.height : std::max(heights[std::size_t(j)], *rule.height);
    }
    // Rows of 20 and 20 under a cell of 50 lack 10, which goes whole to the lowest row that is not
    // exact; if all are exact, nothing grows. Later cells see the growth made for earlier ones.
    for (const auto &[r0, r1, height] : spanning) {
        double sum = 0;
        for (int j = r0; j < r1; ++j)
            sum += heights[std::size_t(j)];
        if (height <= sum)
            continue;
        for (int j = r1 - 1; j >= r0; --j)
            if (!rows[std::size_t(j)].exact) {
                heights[std::size_t(j)] += height - sum;
                break;
            }
    }
    std::vector<double> y(std::size_t(m) + 1, 0.0);
    for (int j = 0; j < m; ++j)
        y[std::size_t(j) + 1] = y[std::size_t(j)] + heights[std::size_t(j)];

    WordTableGeometry geometry;
    geometry.rects.reserve(std::size_t(placed));
    for (const std::optional<Placement> &at : placements) {
        if (!at) {
            geometry.rects.emplace_back();
            continue;
        }
        geometry.rects.emplace_back(QPointF(x[std::size_t(at->c0)], y[std::size_t(at->r0)]),
                                    QPointF(x[std::size_t(at->c1)], y[std::size_t(at->r1)]));
    }
    geometry.size = {x[std::size_t(n)],
                     y[std::size_t(m)] + wordTableOverhang(tableSlots, m, placed, m)};
    geometry.rowHeights = std::move(heights);
    return geometry;
}

double wordTableOverhang(const std::vector<WordTableSlot> &tableSlots, int rowCount, int count,
                         int boundary)
{
    // Without rows no cell is placed, so no border is stroked.
    if (rowCount <= 0)
        return 0;
    double overhang = 0;
    const int considered = std::min(count, int(tableSlots.size()));
    for (int i = 0; i < considered; ++i) {
        const WordTableSlot &slot = tableSlots[std::size_t(i)];
        if (!slot.borders.bottom || slot.borders.bottom->width <= 0)
            continue;
        const auto [first, end] = wordSlotRows(slot, rowCount);
        // Kept are the slots with first < boundary <= end, so a cell running across the boundary
        // counts as well as one ending on it.
        if (end < boundary || (boundary < rowCount && first >= boundary))
            continue;
        // A border of width 1.5 is stroked 2 px wide, so 1 px of it reaches below the edge.
        overhang = std::max(overhang, slot.borders.bottom->width * kWordScale / 2);
    }
    return overhang;
}

// Entry j equals wordTableOverhang at boundary j + 1 with every slot counted: a cell contributes
// to all rows it covers, not just its last.
std::vector<double> wordTableRowOverhangs(const std::vector<WordTableSlot> &tableSlots,
                                          int rowCount)
{
    std::vector<double> out(std::size_t(std::max(rowCount, 0)), 0.0);
    if (out.empty())
        return out;
    for (const WordTableSlot &slot : tableSlots) {
        if (!slot.borders.bottom || slot.borders.bottom->width <= 0)
            continue;
        const double half = slot.borders.bottom->width * kWordScale / 2;
        const auto [first, end] = wordSlotRows(slot, rowCount);
        for (int j = first; j < end; ++j)
            out[std::size_t(j)] = std::max(out[std::size_t(j)], half);
    }
    return out;
}

double wordCellContentOffset(const QRectF &rect, const WordCellPadding &padding,
                             double contentHeight, WordCellAlign align)
{
    // Height 100, padding 10 above and below and content 40 leave 40 free: centred content moves
    // down 20, bottom content 40. Overfull cells give a negative value, which the floor turns into
    // 0 so that the content's start stays visible.
    const double free = rect.height() - padding.top - padding.bottom - contentHeight;
    switch (align) {
    case WordCellAlign::center:
        return std::max(0.0, free / 2);
    case WordCellAlign::bottom:
        return std::max(0.0, free);
    case WordCellAlign::top:
        break;
    }
    return 0;
}

std::optional<int> wordTableHit(const std::vector<QRectF> &rects, QPointF point)
{
    // Backwards, because later slots are painted over earlier ones where rectangles overlap.
    // Leaving out the right and bottom edges gives a shared edge to one neighbour and keeps empty
    // rectangles from matching.
    for (int i = int(rects.size()) - 1; i >= 0; --i) {
        const QRectF &rect = rects[std::size_t(i)];
        if (point.x() >= rect.left() && point.x() < rect.right() && point.y() >= rect.top() &&
            point.y() < rect.bottom())
            return i;
    }
    return std::nullopt;
}

void paintWordTable(QPainter &painter, QPointF origin, const WordTableGeometry &geometry,
                    const std::vector<WordTableSlot> &tableSlots, const WordPalette &palette,
                    const WordCellPainter &cells)
{
    const std::size_t count = std::min(geometry.rects.size(), tableSlots.size());
    // Separate passes, since a stroke straddles its edge: shading or content drawn after it would
    // cover the half lying in the next cell.
    for (std::size_t i = 0; i < count; ++i)
        if (tableSlots[i].shading)
            painter.fillRect(geometry.rects[i].translated(origin),
                             QColor::fromRgba(palette.fill(*tableSlots[i].shading)));
    for (std::size_t i = 0; i < count; ++i) {
        const QRectF rect = geometry.rects[i].translated(origin);
        if (rect.isEmpty() || !cells)
            continue;
        // Saved per cell so that neither the clip nor state set by the callback reaches the next
        // one; intersecting respects a clip already on the painter.
        painter.save();
        painter.setClipRect(rect, Qt::IntersectClip);
        cells(painter, int(i), rect);
        painter.restore();
    }
    const auto side = [&](const std::optional<WordBorder> &border, QPointF from, QPointF to) {
        if (!border || border->width <= 0)
            return;
        QPen pen(QColor::fromRgba(palette.line(border->color, std::nullopt)));
        pen.setWidthF(border->width * kWordScale);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.drawLine(from, to);
    };
    for (std::size_t i = 0; i < count; ++i) {
        const QRectF rect = geometry.rects[i].translated(origin);
        const WordBorders &borders = tableSlots[i].borders;
        side(borders.top, rect.topLeft(), rect.topRight());
        side(borders.bottom, rect.bottomLeft(), rect.bottomRight());
        side(borders.left, rect.topLeft(), rect.bottomLeft());
        side(borders.right, rect.topRight(), rect.bottomRight());
    }
}

} // namespace orvo
