#pragma once

#include "services/viewer/word/word_document.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QPainter;

// The geometry and painting of one Word table's cells: column widths, row height rules and
// placed cells become cell rectangles; rows grow to their content; cells are shaded, their
// content clipped to them, and their borders stroked last. The measurer uses the same geometry
// off screen. Lengths are logical pixels.
namespace orvo {

class WordPalette;

// A row's height rule: exact, or a minimum; none for a row that takes its content's height.
struct WordRowHeight {
    std::optional<double> height;
    bool exact = false;

    bool operator==(const WordRowHeight &) const = default;
};

// One placed cell.
struct WordTableSlot {
    int row = 0;
    int column = 0;
    int rowSpan = 1;
    int columnSpan = 1;
    WordBorders borders;
    std::optional<std::uint32_t> shading;
    WordCellAlign verticalAlign = WordCellAlign::top;

    bool operator==(const WordTableSlot &) const = default;
};
std::size_t qHash(const WordTableSlot &slot, std::size_t seed = 0);

struct WordCellPadding {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    bool operator==(const WordCellPadding &) const = default;
};

struct WordTableGeometry {
    std::vector<QRectF> rects; // per slot; empty for a slot that could not be placed
    QSizeF size;               // the height includes the bottom border's overhang
    std::vector<double> rowHeights;
};

// The content height of slot i at a content width; called once per placed slot, in order.
using WordCellMeasure = std::function<double(int slot, double contentWidth)>;

WordTableGeometry wordTableGeometry(const std::vector<double> &columnWidths,
                                    const WordCellMeasure &measure, const WordCellPadding &padding,
                                    const std::vector<WordRowHeight> &rows,
                                    const std::vector<WordTableSlot> &tableSlots,
                                    std::optional<int> count = std::nullopt);
// How far the bottom strokes of the cells ending at or below row boundary `boundary` reach
// below it.
double wordTableOverhang(const std::vector<WordTableSlot> &tableSlots, int rowCount, int count,
                         int boundary);
std::vector<double> wordTableRowOverhangs(const std::vector<WordTableSlot> &tableSlots,
                                          int rowCount);

// The first and end (exclusive) row of a slot, clamped to the table.
std::pair<int, int> wordSlotRows(const WordTableSlot &slot, int rowCount);
std::pair<int, int> wordSlotColumns(const WordTableSlot &slot, int columnCount);

// The content's offset below the top padding for its vertical alignment.
double wordCellContentOffset(const QRectF &rect, const WordCellPadding &padding,
                             double contentHeight, WordCellAlign align);
// The slot a point falls in, tried from the last to the first; left and top edges inclusive.
std::optional<int> wordTableHit(const std::vector<QRectF> &rects, QPointF point);

// Shading, then each cell's content clipped to its rectangle, then every border.
using WordCellPainter = std::function<void(QPainter &, int slot, const QRectF &rect)>;
void paintWordTable(QPainter &painter, QPointF origin, const WordTableGeometry &geometry,
                    const std::vector<WordTableSlot> &tableSlots, const WordPalette &palette,
                    const WordCellPainter &cells);

} // namespace orvo
