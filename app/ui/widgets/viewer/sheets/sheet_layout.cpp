/*
 * Computes where the rows and columns of one sheet sit and answers questions against that
 * geometry. The layout decides how many lines to offer from the used area, the merges and the
 * frozen panes, then has two axes built as running totals of line sizes. Pointer positions lose
 * the header band, gain the scroll outside the frozen panes and are searched in an axis. Merges
 * are filtered once into per-column lists sorted by row, which lets later lookups use binary
 * search.
 */
#include "ui/widgets/viewer/sheets/sheet_layout.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace orvo {

// Line i starts at the rounded sum of the sizes before it, so a hidden line shares its start with
// its successor and has size 0. Three lines of 10.4 at zoom 1 give offsets 0, 10, 21 and 31, hence
// sizes 10, 11 and 10.
SheetAxis SheetAxis::build(std::int64_t count, const std::function<double(std::int64_t)> &sizeOf,
                           const std::function<bool(std::int64_t)> &isHidden, double zoom)
{
    SheetAxis axis;
    // The default constructor has already stored a 0, which would shift each line by one index if
    // left in.
    axis.m_offsets.clear();
    axis.m_offsets.reserve(std::size_t(std::max<std::int64_t>(count, 0)) + 1);
    // Rounding the running length, not each size, keeps the offsets from drifting.
    double running = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        axis.m_offsets.push_back(std::round(running * zoom));
        if (!isHidden(i))
            running += sizeOf(i);
    }
    axis.m_offsets.push_back(std::round(running * zoom));
    return axis;
}

std::int64_t SheetAxis::indexAt(double position) const
{
    const std::int64_t lines = count();
    if (lines <= 0)
        return -1;
    const std::int64_t last = lines - 1;
    if (std::isnan(position) || position < 0)
        position = 0;
    // Past the end the last line answers, or the nearest visible one before it. If all lines are
    // hidden, nextVisible hands back the last index unchanged.
    if (position >= total())
        return size(last) > 0 ? last : nextVisible(last, -1);
    // The greatest line whose start is at or below the position; a hidden line shares its start
    // with the next one, so the search lands on a visible line.
    const auto begin = m_offsets.begin();
    const auto end = begin + lines;
    const auto above = std::upper_bound(begin, end, position);
    return std::max<std::int64_t>(0, std::int64_t(above - begin) - 1);
}

std::int64_t SheetAxis::nextVisible(std::int64_t index, int step) const
{
    const std::int64_t lines = count();
    for (std::int64_t i = index + step; i >= 0 && i < lines; i += step) {
        if (size(i) > 0)
            return i;
    }
    return index;
}

// Malformed ranges, single cells and overlaps are left out without being counted; m_dropped grows
// only where one of the limits cuts in.
SheetMerges::SheetMerges(const std::vector<CellRange> &ranges)
{
    const std::size_t lookedAt = std::min(ranges.size(), kLookedAt);
    m_dropped = std::int64_t(ranges.size() - lookedAt);
    std::vector<CellRange> kept;
    kept.reserve(lookedAt);
    for (std::size_t i = 0; i < lookedAt; ++i) {
        CellRange range = ranges[i];
        if (range.firstRow < 0 || range.firstColumn < 0 || range.lastRow < range.firstRow ||
            range.lastColumn < range.firstColumn || range.firstRow >= kMaxRows ||
            range.firstColumn >= kMaxColumns)
            continue;
        range.lastRow = std::min(range.lastRow, kMaxRows - 1);
        range.lastColumn = std::min(range.lastColumn, kMaxColumns - 1);
        if (range.firstRow == range.lastRow && range.firstColumn == range.lastColumn)
            continue;
        kept.push_back(range);
    }
    // The overlap test below relies on this order. Ranges with the same first cell keep their
    // given order, so the earlier one wins.
    std::stable_sort(kept.begin(), kept.end(), [](const CellRange &a, const CellRange &b) {
        return a.firstRow != b.firstRow ? a.firstRow < b.firstRow : a.firstColumn < b.firstColumn;
    });
    m_byColumn.resize(std::size_t(kMaxColumns));
    std::int64_t entries = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const CellRange &range = kept[i];
        if (m_length >= kMaxAccepted) {
            m_dropped += std::int64_t(kept.size() - i);
            break;
        }
        const std::int64_t span = range.lastColumn - range.firstColumn + 1;
        // A range costs one entry per column it crosses, so A1:C5 costs 3. A narrower range
        // further on may still fit, hence no break here.
        if (entries + span > kMaxEntries) {
            ++m_dropped;
            continue;
        }
        bool overlaps = false;
        for (std::int64_t column = range.firstColumn; column <= range.lastColumn; ++column) {
            const auto &list = m_byColumn[std::size_t(column)];
            // Ranges arrive by first row and the accepted ones in a column are disjoint, so the
            // last entry has the greatest last row and is the only one to compare. The same order
            // makes the search by last row valid.
            if (!list.empty() && list.back().lastRow >= range.firstRow) {
                overlaps = true;
                break;
            }
        }
        if (overlaps)
            continue;
        for (std::int64_t column = range.firstColumn; column <= range.lastColumn; ++column)
            m_byColumn[std::size_t(column)].push_back(range);
        ++m_length;
        m_greatestLastRow = std::max(m_greatestLastRow, range.lastRow);
        m_greatestLastColumn = std::max(m_greatestLastColumn, range.lastColumn);
        entries += span;
    }
}

namespace {

// The first range of a column's list that ends at or after `row`.
std::vector<CellRange>::const_iterator
sheetMergeFirstEndingAtOrAfter(const std::vector<CellRange> &list, std::int64_t row)
{
    return std::lower_bound(
        list.begin(), list.end(), row,
        [](const CellRange &range, std::int64_t r) { return range.lastRow < r; });
}

} // namespace

std::optional<CellRange> SheetMerges::at(std::int64_t row, std::int64_t column) const
{
    if (m_length == 0 || column < 0 || column >= kMaxColumns)
        return std::nullopt;
    const auto &list = m_byColumn[std::size_t(column)];
    const auto found = sheetMergeFirstEndingAtOrAfter(list, row);
    if (found != list.end() && found->firstRow <= row)
        return *found;
    return std::nullopt;
}

std::vector<CellRange> SheetMerges::overlapping(std::int64_t firstRow, std::int64_t lastRow,
                                                std::int64_t firstColumn,
                                                std::int64_t lastColumn) const
{
    std::vector<CellRange> result;
    if (m_length == 0)
        return result;
    const std::int64_t from = std::max<std::int64_t>(firstColumn, 0);
    const std::int64_t to = std::min<std::int64_t>(lastColumn, kMaxColumns - 1);
    // A range over B to D sits in three lists. Looking from C onwards, it is reported in column C
    // alone, since max(1, 2) is 2.
    for (std::int64_t column = from; column <= to; ++column) {
        const auto &list = m_byColumn[std::size_t(column)];
        for (auto it = sheetMergeFirstEndingAtOrAfter(list, firstRow);
             it != list.end() && it->firstRow <= lastRow; ++it) {
            // A range is met first in its own first column, or in the first column looked at.
            if (column == std::max(it->firstColumn, from))
                result.push_back(*it);
        }
    }
    return result;
}

QString toString(SheetHitKind kind)
{
    static const char *const names[] = {"corner", "columnHeader", "rowHeader", "cell"};
    return QStringLiteral("SheetHitKind.") + QLatin1String(names[int(kind)]);
}

namespace {

int sheetDecimalDigits(std::int64_t n)
{
    int digits = 1;
    for (n /= 10; n > 0; n /= 10)
        ++digits;
    return digits;
}

} // namespace

namespace {

std::uint64_t sheetNextLayoutId()
{
    static std::atomic<std::uint64_t> next{1};
    return next++;
}

} // namespace

// A null merges handle is replaced by an empty index, so merges() can dereference it without a
// check.
SheetLayout::SheetLayout(const Sheet &sheet, SheetMergesHandle merges, double zoom)
    : m_sheet(&sheet), m_id(sheetNextLayoutId()),
      m_merges(merges ? std::move(merges) : std::make_shared<const SheetMerges>()), m_zoom(zoom)
{
    // Merges and frozen rows count as used, so they can't reach past the offered rows. A last row
    // index of 9 means 10 used rows, and 110 are offered.
    const std::int64_t usedRows = std::max(
        {sheet.lastRow + 1, m_merges->greatestLastRow() + 1, sheet.frozenRows, std::int64_t(0)});
    m_rowCount = usedRows < SheetMerges::kMaxRows ? usedRows + 100 : usedRows;
    const std::int64_t usedColumns =
        std::max({sheet.lastColumn + 1, m_merges->greatestLastColumn() + 1, sheet.frozenColumns,
                  std::int64_t(0)});
    m_columnCount = std::min<std::int64_t>(200, usedColumns + 26);
    m_rows = SheetAxis::build(
        m_rowCount,
        [&sheet](std::int64_t row) {
            const auto found = sheet.rowHeights.find(row);
            return found != sheet.rowHeights.end() ? found->second : sheet.defaultRowHeight;
        },
        [&sheet](std::int64_t row) { return sheet.isRowHidden(row); }, zoom);
    m_columns = SheetAxis::build(
        m_columnCount,
        [&sheet](std::int64_t column) {
            const auto found = sheet.columnWidths.find(column);
            return found != sheet.columnWidths.end() ? found->second : sheet.defaultColumnWidth;
        },
        [&sheet](std::int64_t column) { return sheet.hiddenColumns.count(column) > 0; }, zoom);
    // frozenHeight() and frozenWidth() index the offsets with these counts, so they must stay
    // between 0 and the line count.
    m_frozenRows = std::clamp<std::int64_t>(sheet.frozenRows, 0, m_rowCount);
    m_frozenColumns = std::clamp<std::int64_t>(sheet.frozenColumns, 0, m_columnCount);
    m_headerHeight = std::round(20 * zoom);
    // 110 rows need 3 digits, so the header is 3 * 7 + 12 = 33 wide at zoom 1.
    m_rowHeaderWidth = std::round((std::max(3, sheetDecimalDigits(m_rowCount)) * 7 + 12) * zoom);
}

std::int64_t SheetLayout::columnAtX(double x, double scrollX) const
{
    double content = x - m_rowHeaderWidth;
    // Frozen columns don't scroll. With a header of 33, frozen columns of 64 and a scroll of 200,
    // x = 80 stays at 47, while x = 120 becomes 87 + 200 = 287.
    if (!(content < frozenWidth()))
        content += scrollX;
    return m_columns.indexAt(content);
}

std::int64_t SheetLayout::rowAtY(double y, double scrollY) const
{
    double content = y - m_headerHeight;
    if (!(content < frozenHeight()))
        content += scrollY;
    return m_rows.indexAt(content);
}

SheetHit SheetLayout::hitTest(QPointF point, QPointF scroll) const
{
    const bool inColumnHeader = point.y() < m_headerHeight;
    const bool inRowHeader = point.x() < m_rowHeaderWidth;
    SheetHit hit;
    // A point in a header band is first moved to the edge of the cells, so a column header hit
    // also carries the topmost row in view.
    hit.row = rowAtY(std::max(point.y(), m_headerHeight), scroll.y());
    hit.column = columnAtX(std::max(point.x(), m_rowHeaderWidth), scroll.x());
    if (inColumnHeader && inRowHeader)
        hit.kind = SheetHitKind::corner;
    else if (inColumnHeader)
        hit.kind = SheetHitKind::columnHeader;
    else if (inRowHeader)
        hit.kind = SheetHitKind::rowHeader;
    else
        hit.kind = SheetHitKind::cell;
    return hit;
}

namespace {

// One axis of SheetLayout::reveal: the line's extent against the room after the band.
double sheetRevealAxis(double scroll, double start, double end, double room, double frozen)
{
    // The start is checked last, so a line larger than the room shows its beginning. With room
    // 300, frozen 50, scroll 0 and a line from 400 to 420, the result is 120.
    if (end - scroll > room)
        scroll = end - room;
    if (start - scroll < frozen)
        scroll = start - frozen;
    return scroll;
}

} // namespace

QPointF SheetLayout::reveal(std::int64_t row, std::int64_t column, QPointF scroll,
                            QSizeF viewport) const
{
    double x = scroll.x();
    double y = scroll.y();
    if (column >= m_frozenColumns && column >= 0 && column < m_columnCount)
        x = sheetRevealAxis(x, m_columns.offset(column), m_columns.offset(column + 1),
                            viewport.width() - m_rowHeaderWidth, frozenWidth());
    if (row >= m_frozenRows && row >= 0 && row < m_rowCount)
        y = sheetRevealAxis(y, m_rows.offset(row), m_rows.offset(row + 1),
                            viewport.height() - m_headerHeight, frozenHeight());
    // The inner max covers content smaller than the viewport: std::clamp needs an upper bound that
    // isn't below the lower one.
    x = std::clamp(x, 0.0, std::max(0.0, contentWidth() - viewport.width()));
    y = std::clamp(y, 0.0, std::max(0.0, contentHeight() - viewport.height()));
    return {x, y};
}

QString sheetColumnName(std::int64_t column)
{
    QString name;
    // The digits run from 1 to 26 with no zero, hence the n - 1. Column 27 starts with n = 28,
    // which gives B, then n = 1 gives A: "AB".
    for (std::int64_t n = column + 1; n >= 1; n = (n - 1) / 26)
        name.prepend(QChar(u'A' + char16_t((n - 1) % 26)));
    return column < 0 ? QString() : name;
}

QString sheetCellAddress(std::int64_t row, std::int64_t column)
{
    return sheetColumnName(column) + QString::number(row + 1);
}

} // namespace orvo
