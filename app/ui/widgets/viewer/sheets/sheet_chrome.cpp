// The sheet painter's frame and chrome: the panes, the selection overlay, the frozen-pane lines,
// the headers, the corner and the cell borders.

#include "ui/widgets/viewer/sheets/sheet_painter.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// Splits one axis into the frozen lines and the scrolled lines after them. With a band of 40, a
// frozen extent of 100, a box of 500 and a scroll of 30, the scrolling pane runs on screen from
// 140 to 500 and shows the content from 130 to 490. The frozen pane has a scroll of 0, so it stays
// in place.
SheetPanes sheetPanesOf(const SheetAxis &axis, std::int64_t frozenLines, double frozenExtent,
                        double boxExtent, double band, double scroll)
{
    SheetPanes panes;
    // The last frozen line is cut to what the box can show, so a large frozen count does not lay
    // out lines beyond its edge.
    if (frozenLines > 0) {
        panes.frozen = {0, std::min(frozenLines - 1, axis.indexAt(boxExtent - band)), 0, band,
                        band + frozenExtent};
    }
    panes.scrolling = {axis.indexAt(frozenExtent + scroll), axis.indexAt(scroll + boxExtent - band),
                       scroll, band + frozenExtent, boxExtent};
    return panes;
}

} // namespace

namespace {

// Keeps only the lines of `pane` that cross the screen interval [from, to).
void sheetNarrowPane(SheetPane &pane, const SheetAxis &axis, double header, double from, double to)
{
    if (pane.isEmpty())
        return;
    // An interval that only touches the pane's edge does not cross it. The comparisons are negated
    // so that a NaN bound empties the pane as well.
    if (!(to > pane.start) || !(from < pane.end)) {
        pane.first = -1;
        return;
    }
    // From screen to content: the reverse of placing a line at header + offset - scroll.
    const auto lineAt = [&](double screen) { return axis.indexAt(screen - header + pane.scroll); };
    pane.first = std::max(pane.first, lineAt(std::max(from, pane.start)));
    // The end of the interval is open, so half a pixel is taken off to leave out a line that
    // begins right there. With a header of 20, rows 20 high and no scroll, an end of 60 looks up
    // 39.5 and gives row 1, not row 2. Taking the minimum means the pane can shrink but not grow.
    pane.last = std::min(pane.last, lineAt(std::min(to, pane.end) - 0.5));
}

} // namespace

SheetPanes sheetColumnPanes(const SheetLayout &layout, double width, double scrollX)
{
    // Columns start to the right of the row headers, so the band here is the row header's width;
    // for rows it is the height of the column headers.
    return sheetPanesOf(layout.columns(), layout.frozenColumns(), layout.frozenWidth(), width,
                        layout.rowHeaderWidth(), scrollX);
}

SheetPanes sheetRowPanes(const SheetLayout &layout, double height, double scrollY)
{
    return sheetPanesOf(layout.rows(), layout.frozenRows(), layout.frozenHeight(), height,
                        layout.headerHeight(), scrollY);
}

// Paints from the bottom up: cells and selection pane by pane, then the frozen lines, the headers
// and the corner. The order matters, because the later layers cover what the earlier ones leave in
// the header bands. Returns the sum of the counts from paintCells, which also sets the capacity of
// the text cache.
int SheetPainter::paint(QPainter &painter, QSizeF size, const SheetLayout &layout, QPointF scroll,
                        const SheetPaintSelection &selection, const PaperPalette &palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A clip smaller than the box (the band a scroll uncovered) limits the rows laid out.
    const QRectF box(QPointF(0, 0), size);
    const QRectF dirty = painter.hasClipping() ? painter.clipBoundingRect().intersected(box) : box;
    painter.fillRect(dirty, QColor::fromRgba(palette.page));
    const SheetPanes columnPanes = sheetColumnPanes(layout, size.width(), scroll.x());
    SheetPanes rowPanes = sheetRowPanes(layout, size.height(), scroll.y());
    // Columns are not narrowed; the painter's clip trims them.
    if (dirty != box) {
        for (SheetPane *pane : {&rowPanes.frozen, &rowPanes.scrolling})
            sheetNarrowPane(*pane, layout.rows(), layout.headerHeight(), dirty.top(),
                            dirty.bottom());
    }
    const SheetPane *columnList[] = {&columnPanes.frozen, &columnPanes.scrolling};
    const SheetPane *rowList[] = {&rowPanes.frozen, &rowPanes.scrolling};
    int items = 0;
    for (const SheetPane *rowPane : rowList) {
        if (rowPane->isEmpty())
            continue;
        for (const SheetPane *columnPane : columnList) {
            if (columnPane->isEmpty())
                continue;
            // Clips intersect, so without this save and its restore the second pane would be cut
            // by the first one's rectangle and show nothing.
            painter.save();
            painter.setClipRect(QRectF(QPointF(columnPane->start, rowPane->start),
                                       QPointF(columnPane->end, rowPane->end)),
                                Qt::IntersectClip);
            items += paintCells(painter, layout, *rowPane, *columnPane, palette);
            const double hw = layout.rowHeaderWidth();
            const double hh = layout.headerHeight();
            // The screen rectangle of a range as this pane scrolls it. The far edge is the offset
            // of the line after the last, so rows 2 to 4 reach from offset(2) to offset(5).
            // Clamping to the line count keeps a range that runs past the sheet within its edges.
            // The rectangle may extend beyond the pane, where the clip cuts it.
            const auto rangeRect = [&](const CellRange &range) {
                return QRectF(QPointF(hw +
                                          layout.columns().offset(std::clamp<std::int64_t>(
                                              range.firstColumn, 0, layout.columnCount())) -
                                          columnPane->scroll,
                                      hh +
                                          layout.rows().offset(std::clamp<std::int64_t>(
                                              range.firstRow, 0, layout.rowCount())) -
                                          rowPane->scroll),
                              QPointF(hw +
                                          layout.columns().offset(std::clamp<std::int64_t>(
                                              range.lastColumn + 1, 0, layout.columnCount())) -
                                          columnPane->scroll,
                                      hh +
                                          layout.rows().offset(std::clamp<std::int64_t>(
                                              range.lastRow + 1, 0, layout.rowCount())) -
                                          rowPane->scroll));
            };
            paintSelection(painter, selection, rangeRect, palette);
            painter.restore();
        }
    }
    paintFrozenLines(painter, size, layout, palette);
    // The frozen lines run the full length of the box, and the headers painted here cover their
    // ends. A band that the dirty area does not reach is skipped.
    if (dirty.top() < layout.headerHeight())
        for (const SheetPane *columnPane : columnList)
            paintColumnHeaders(painter, layout, *columnPane, selection.selected, palette);
    if (dirty.left() < layout.rowHeaderWidth())
        for (const SheetPane *rowPane : rowList)
            paintRowHeaders(painter, layout, *rowPane, selection.selected, palette);
    paintCorner(painter, layout, palette);
    m_cache.setCapacity(sheetTextCacheCapacity(items));
    painter.restore();
    return items;
}

void SheetPainter::paintSelection(QPainter &painter, const SheetPaintSelection &selection,
                                  const std::function<QRectF(const CellRange &)> &rangeRect,
                                  const PaperPalette &palette)
{
    const QRectF selected = rangeRect(selection.selected);
    const QRectF active = rangeRect(selection.active);
    // The tint leaves out the active cell: with the odd-even rule the area inside both rectangles
    // is not filled. When the selection is just the active cell, there is nothing to tint.
    if (selected != active) {
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        path.addRect(selected);
        path.addRect(active);
        painter.fillPath(path, QColor::fromRgba(palette.selectionFill));
    }
    QPen pen(QColor::fromRgba(palette.accent), 2);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on the path, so an inset of 1 keeps the whole stroke inside
    // the range. For a range from 100 to 200 the left stroke covers 100 to 102 and the right one
    // 198 to 200, and the pane's clip does not cut them.
    painter.drawRect(selected.adjusted(1, 1, -1, -1));
}

void SheetPainter::paintFrozenLines(QPainter &painter, QSizeF size, const SheetLayout &layout,
                                    const PaperPalette &palette)
{
    painter.setPen(QPen(QColor::fromRgba(palette.frozenLine), 1));
    if (layout.frozenColumns() > 0) {
        // Half a pixel back puts the line on the last pixel of the frozen pane: with 40 of header
        // and 100 of frozen columns it is centred on 139.5 and covers 139 to 140.
        const double x = layout.rowHeaderWidth() + layout.frozenWidth() - 0.5;
        painter.drawLine(QLineF(x, 0, x, size.height()));
    }
    if (layout.frozenRows() > 0) {
        const double y = layout.headerHeight() + layout.frozenHeight() - 0.5;
        painter.drawLine(QLineF(0, y, size.width(), y));
    }
}

// One header strip: the band across a pane's lines (columns along x, rows along y).
struct SheetHeaderStrip {
    // Chooses the direction of the strip and the labels: numbers for rows, column names otherwise.
    bool rows;
    // A reference into the layout, so a strip must not outlive the call it is built for.
    const SheetAxis &axis;
    double band;  // the strip's thickness: hh for columns, hw for rows
    double inset; // where the pane's lines start on screen: hw for columns, hh for rows
    // Both ends of the selected lines are inclusive.
    std::int64_t firstSelected;
    std::int64_t lastSelected;
};

void SheetPainter::paintColumnHeaders(QPainter &painter, const SheetLayout &layout,
                                      const SheetPane &pane, const CellRange &selected,
                                      const PaperPalette &palette)
{
    paintHeaders(painter, layout, pane,
                 {false, layout.columns(), layout.headerHeight(), layout.rowHeaderWidth(),
                  selected.firstColumn, selected.lastColumn},
                 palette);
}

void SheetPainter::paintRowHeaders(QPainter &painter, const SheetLayout &layout,
                                   const SheetPane &pane, const CellRange &selected,
                                   const PaperPalette &palette)
{
    paintHeaders(painter, layout, pane,
                 {true, layout.rows(), layout.rowHeaderWidth(), layout.headerHeight(),
                  selected.firstRow, selected.lastRow},
                 palette);
}

// Draws the strips of both directions with one loop. Positions are worked out along and across the
// strip, and the two helpers below swap them into x and y.
void SheetPainter::paintHeaders(QPainter &painter, const SheetLayout &layout, const SheetPane &pane,
                                const SheetHeaderStrip &strip, const PaperPalette &palette)
{
    if (pane.isEmpty())
        return;
    // Rectangles along the strip, turned for the row headers.
    const auto oriented = [&strip](double along, double across, double length, double thickness) {
        return strip.rows ? QRectF(across, along, thickness, length)
                          : QRectF(along, across, length, thickness);
    };
    const auto line = [&strip](double along0, double along1, double across) {
        return strip.rows ? QLineF(across, along0, across, along1)
                          : QLineF(along0, across, along1, across);
    };
    painter.save();
    const QRectF band = oriented(pane.start, 0, pane.end - pane.start, strip.band);
    // The first line of a scrolled pane can begin before the pane does; the clip keeps its header
    // out of the frozen part and the corner.
    painter.setClipRect(band, Qt::IntersectClip);
    painter.fillRect(band, QColor::fromRgba(palette.headerFill));
    const QPen separator(QColor::fromRgba(palette.headerLine), 1);
    for (std::int64_t i = pane.first; i <= pane.last; ++i) {
        const double size = strip.axis.size(i);
        // A line without size would put its separator on top of the one before it.
        if (!(size > 0))
            continue;
        const double start = strip.inset + strip.axis.offset(i) - pane.scroll;
        const QRectF rect = oriented(start, 0, size, strip.band);
        const bool isSelected = i >= strip.firstSelected && i <= strip.lastSelected;
        // Indexes start at 0 and row labels at 1, so row 0 is shown as "1".
        paintHeaderCell(painter, rect, strip.rows ? QString::number(i + 1) : sheetColumnName(i),
                        isSelected, palette, layout.zoom(), strip.rows);
        // Set again for each line, because paintHeaderCell changes the pen. The separator also has
        // to follow the cell, whose selected fill would cover it.
        painter.setPen(separator);
        // The separator after the header cell, across the strip.
        const double end = start + size - 0.5;
        painter.drawLine(strip.rows ? QLineF(0, end, strip.band, end)
                                    : QLineF(end, 0, end, strip.band));
    }
    // Drawn after the cells, so the strip's edge line lies over the outer pixel of a selected
    // header's accent line.
    painter.setPen(separator);
    painter.drawLine(line(pane.start, pane.end, strip.band - 0.5));
    painter.restore();
}

void SheetPainter::paintCorner(QPainter &painter, const SheetLayout &layout,
                               const PaperPalette &palette)
{
    // Painted on every call without looking at the dirty area; the painter's clip drops it when it
    // is not needed. The two lines sit half a pixel inside, on the corner's last pixels.
    const double hw = layout.rowHeaderWidth();
    const double hh = layout.headerHeight();
    painter.fillRect(QRectF(0, 0, hw, hh), QColor::fromRgba(palette.headerFill));
    painter.setPen(QPen(QColor::fromRgba(palette.headerLine), 1));
    painter.drawLine(QLineF(hw - 0.5, 0, hw - 0.5, hh));
    painter.drawLine(QLineF(0, hh - 0.5, hw, hh - 0.5));
}

void SheetPainter::paintHeaderCell(QPainter &painter, const QRectF &rect, const QString &label,
                                   bool selected, const PaperPalette &palette, double zoom,
                                   bool rowHeader)
{
    if (selected) {
        painter.fillRect(rect, QColor::fromRgba(palette.headerSelectedFill));
        painter.setPen(QPen(QColor::fromRgba(palette.accent), 2));
        // The accent line lies on the edge that faces the cells: the right one for a row header,
        // the bottom one for a column header.
        if (rowHeader)
            painter.drawLine(QLineF(rect.right() - 1, rect.top(), rect.right() - 1, rect.bottom()));
        else
            painter.drawLine(
                QLineF(rect.left(), rect.bottom() - 1, rect.right(), rect.bottom() - 1));
    }
    SheetTextStyle style;
    style.colour = selected ? palette.accent : palette.headerText;
    // The label grows with the zoom: 11 at 1.0 and 22 at 2.0.
    style.size = 11 * zoom;
    style.weight = selected ? 600 : 400;
    const SheetTextHandle text = laidOut(label, style, std::nullopt);
    // A label that does not fit is left out whole instead of being cut. Its height may exceed the
    // cell's by up to 4, so a header 18 high still takes a text 22 high.
    if (text->width() > rect.width() || text->height() > rect.height() + 4)
        return;
    text->draw(painter, QPointF(rect.center().x() - text->width() / 2,
                                rect.center().y() - text->height() / 2));
}

namespace {

struct SheetBorderLook {
    double width = 0; // 0: not drawn
    double dash = 0;  // 0: solid
};

// Reduces the styles to a width and a dash length, so some of them look alike: a double line is
// one solid line of 3, dotted equals hair, and the dash-dot styles get plain even dashes.
SheetBorderLook sheetBorderLook(BorderLineStyle style)
{
    switch (style) {
    case BorderLineStyle::none:
        return {0, 0};
    case BorderLineStyle::thin:
        return {1, 0};
    case BorderLineStyle::medium:
        return {2, 0};
    case BorderLineStyle::dashed:
        return {1, 3};
    case BorderLineStyle::dotted:
        return {1, 1};
    case BorderLineStyle::thick:
    case BorderLineStyle::doubleLine:
        return {3, 0};
    case BorderLineStyle::hair:
        return {1, 1};
    case BorderLineStyle::mediumDashed:
        return {2, 3};
    case BorderLineStyle::dashDot:
        return {1, 3};
    case BorderLineStyle::mediumDashDot:
    case BorderLineStyle::mediumDashDotDot:
    case BorderLineStyle::slantDashDot:
        return {2, 3};
    case BorderLineStyle::dashDotDot:
        return {1, 3};
    }
    // A value that matches no case draws nothing. Leaving out a default case lets the compiler
    // warn when a new style is not handled.
    return {0, 0};
}

void sheetBorderSide(QPainter &painter, QPointF from, QPointF to, const CellBorder &border,
                     const PaperPalette &palette, double zoom)
{
    const SheetBorderLook look = sheetBorderLook(border.style);
    if (look.width <= 0)
        return;
    // A border without a colour of its own counts as opaque black and goes through the palette
    // like the others.
    QPen pen(QColor::fromRgba(palette.line(border.argb.value_or(0xFF000000u))), look.width);
    // Qt's default square cap would lengthen each dash by half the pen's width at both ends and
    // fill the gaps of the short patterns.
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    if (look.dash <= 0) {
        painter.drawLine(QLineF(from, to));
        return;
    }
    const QLineF side(from, to);
    const double length = side.length();
    // Dashes grow with the zoom but do not shrink below their base length: 3 becomes 6 at zoom 2
    // and stays 3 at zoom 0.5. The line's width does not follow the zoom.
    const double dash = look.dash * std::max(zoom, 1.0);
    if (!(length > 0))
        return;
    // Each step is a dash and a gap of equal length, and the last dash stops at the end of the
    // side. A side of 20 with dashes of 3 has them at 0, 6, 12 and 18, the last one only 2 long.
    for (double at = 0; at < length; at += 2 * dash)
        painter.drawLine(
            QLineF(side.pointAt(at / length), side.pointAt(std::min(at + dash, length) / length)));
}

} // namespace

void SheetPainter::paintBorders(QPainter &painter, const QRectF &rect, const CellStyle &style,
                                const PaperPalette &palette, double zoom)
{
    if (style.top.style == BorderLineStyle::none && style.bottom.style == BorderLineStyle::none &&
        style.left.style == BorderLineStyle::none && style.right.style == BorderLineStyle::none)
        return;
    const QRectF r = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    // Where sides meet, the later one lies on top: left and right over top and bottom.
    sheetBorderSide(painter, r.topLeft(), r.topRight(), style.top, palette, zoom);
    sheetBorderSide(painter, r.bottomLeft(), r.bottomRight(), style.bottom, palette, zoom);
    sheetBorderSide(painter, r.topLeft(), r.bottomLeft(), style.left, palette, zoom);
    sheetBorderSide(painter, r.topRight(), r.bottomRight(), style.right, palette, zoom);
}

} // namespace orvo
