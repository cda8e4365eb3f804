#pragma once

#include "services/viewer/sheets/workbook.h"

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The geometry of one sheet's grid at one zoom: which rows and columns the grid offers, where
// each starts (hidden lines take no room), the frozen panes, the header bands, hit testing and
// the scroll offset that reveals a cell; plus the index of the merged ranges the grid honours.
// Positions are logical pixels at the layout's zoom, rounded to whole pixels; rows and columns
// count from 0.
//
//   auto merges = std::make_shared<const SheetMerges>(sheet.merges);
//   const SheetLayout layout(sheet, merges, 1.0);
//   const SheetHit hit = layout.hitTest({120, 45}, {0, 0});   // SheetHitKind::cell, row 1, B
namespace orvo {

// The boundaries of the lines along one axis: count + 1 offsets, the last being the total.
class SheetAxis {
public:
    SheetAxis() : m_offsets{0} {}

    static SheetAxis build(std::int64_t count, const std::function<double(std::int64_t)> &sizeOf,
                           const std::function<bool(std::int64_t)> &isHidden, double zoom);

    std::int64_t count() const { return std::int64_t(m_offsets.size()) - 1; }
    double offset(std::int64_t index) const { return m_offsets[std::size_t(index)]; }
    double size(std::int64_t index) const { return offset(index + 1) - offset(index); }
    double total() const { return m_offsets.back(); }
    const std::vector<double> &offsets() const { return m_offsets; }

    // The visible line under a position; -1 when the axis has no lines.
    std::int64_t indexAt(double position) const;
    // The next line with a size in the direction of `step` (+1 or -1), else `index` itself.
    std::int64_t nextVisible(std::int64_t index, int step) const;

private:
    std::vector<double> m_offsets;
};

// The merged ranges the grid honours, indexed by column; overlapping and out-of-grid ranges are
// left out, and what had to be dropped for the limits is counted for the user's note.
class SheetMerges {
public:
    static constexpr std::int64_t kMaxRows = 50'000;
    static constexpr std::int64_t kMaxColumns = 200;
    static constexpr std::size_t kLookedAt = 65'536;
    static constexpr std::int64_t kMaxAccepted = 20'000;
    static constexpr std::int64_t kMaxEntries = 400'000;

    explicit SheetMerges(const std::vector<CellRange> &ranges = {});

    std::int64_t length() const { return m_length; }
    std::int64_t dropped() const { return m_dropped; }
    std::int64_t greatestLastRow() const { return m_greatestLastRow; }
    std::int64_t greatestLastColumn() const { return m_greatestLastColumn; }
    bool isEmpty() const { return m_length == 0; }

    std::optional<CellRange> at(std::int64_t row, std::int64_t column) const;
    std::vector<CellRange> overlapping(std::int64_t firstRow, std::int64_t lastRow,
                                       std::int64_t firstColumn, std::int64_t lastColumn) const;

private:
    // Per column, the accepted ranges crossing it, by first row.
    std::vector<std::vector<CellRange>> m_byColumn;
    std::int64_t m_length = 0;
    std::int64_t m_dropped = 0;
    std::int64_t m_greatestLastRow = -1;
    std::int64_t m_greatestLastColumn = -1;
};

using SheetMergesHandle = std::shared_ptr<const SheetMerges>;

enum class SheetHitKind { corner, columnHeader, rowHeader, cell };

// "SheetHitKind.corner" and so on.
QString toString(SheetHitKind kind);

struct SheetHit {
    SheetHitKind kind = SheetHitKind::cell;
    std::int64_t row = 0;
    std::int64_t column = 0;

    bool operator==(const SheetHit &) const = default;
};

// The geometry of one sheet at one zoom; immutable. The sheet must outlive the layout (both
// belong to the immutable workbook the view holds).
class SheetLayout {
public:
    SheetLayout(const Sheet &sheet, SheetMergesHandle merges, double zoom);

    const Sheet &sheet() const { return *m_sheet; }
    // Unique per layout made in this process, so painters can key caches on it.
    std::uint64_t id() const { return m_id; }
    double zoom() const { return m_zoom; }
    const SheetMerges &merges() const { return *m_merges; }
    const SheetMergesHandle &mergesHandle() const { return m_merges; }
    std::int64_t rowCount() const { return m_rowCount; }
    std::int64_t columnCount() const { return m_columnCount; }
    const SheetAxis &rows() const { return m_rows; }
    const SheetAxis &columns() const { return m_columns; }
    std::int64_t frozenRows() const { return m_frozenRows; }
    std::int64_t frozenColumns() const { return m_frozenColumns; }
    double headerHeight() const { return m_headerHeight; }
    double rowHeaderWidth() const { return m_rowHeaderWidth; }

    double contentWidth() const { return m_rowHeaderWidth + m_columns.total(); }
    double contentHeight() const { return m_headerHeight + m_rows.total(); }
    double frozenWidth() const { return m_columns.offset(m_frozenColumns); }
    double frozenHeight() const { return m_rows.offset(m_frozenRows); }

    std::int64_t columnAtX(double x, double scrollX) const;
    std::int64_t rowAtY(double y, double scrollY) const;
    SheetHit hitTest(QPointF point, QPointF scroll) const;
    // The scroll offset that shows the cell, moved as little as possible from `scroll`.
    QPointF reveal(std::int64_t row, std::int64_t column, QPointF scroll, QSizeF viewport) const;

private:
    const Sheet *m_sheet;
    std::uint64_t m_id;
    SheetMergesHandle m_merges;
    double m_zoom;
    std::int64_t m_rowCount = 0;
    std::int64_t m_columnCount = 0;
    SheetAxis m_rows;
    SheetAxis m_columns;
    std::int64_t m_frozenRows = 0;
    std::int64_t m_frozenColumns = 0;
    double m_headerHeight = 0;
    double m_rowHeaderWidth = 0;
};

// Column letters in bijective base 26: 0 is "A", 26 "AA"; "" for a negative column.
QString sheetColumnName(std::int64_t column);
// "A1" for row 0, column 0.
QString sheetCellAddress(std::int64_t row, std::int64_t column);

} // namespace orvo
