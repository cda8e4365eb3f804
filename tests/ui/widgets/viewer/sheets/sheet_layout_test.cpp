#include "ui/widgets/viewer/sheets/sheet_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvo {
namespace {

Sheet layoutSheet(std::int64_t lastRow, std::int64_t lastColumn)
{
    Sheet sheet;
    sheet.lastRow = lastRow;
    sheet.lastColumn = lastColumn;
    return sheet;
}

SheetLayout layoutOf(const Sheet &sheet, double zoom = 1.0)
{
    return SheetLayout(sheet, std::make_shared<const SheetMerges>(sheet.merges), zoom);
}

TEST(SheetLayoutSize, EmptySheetOffersAHundredRowsAndTwentySixColumns)
{
    const Sheet sheet;
    const SheetLayout layout = layoutOf(sheet);
    EXPECT_EQ(layout.rowCount(), 100);
    EXPECT_EQ(layout.columnCount(), 26);
    EXPECT_EQ(layout.headerHeight(), 20);
    EXPECT_EQ(layout.rowHeaderWidth(), 33);
    EXPECT_EQ(layout.rows().total(), 2000);
    EXPECT_EQ(layout.columns().total(), 1664);
    EXPECT_EQ(layout.contentWidth(), 1697);
    EXPECT_EQ(layout.contentHeight(), 2020);
}

TEST(SheetLayoutSize, RowAndColumnCountsFollowTheUsedArea)
{
    const struct {
        std::int64_t lastRow;
        std::int64_t lastColumn;
        std::int64_t rowCount;
        std::int64_t columnCount;
        double rowHeaderWidth;
    } cases[] = {
        {49'998, 9, 50'099, 36, 47},
        {49'999, 179, 50'000, 200, 47},
        {899, 0, 1'000, 27, 40},
        {898, 173, 999, 200, 33},
    };
    for (const auto &c : cases) {
        const Sheet sheet = layoutSheet(c.lastRow, c.lastColumn);
        const SheetLayout layout = layoutOf(sheet);
        EXPECT_EQ(layout.rowCount(), c.rowCount) << c.lastRow;
        EXPECT_EQ(layout.columnCount(), c.columnCount) << c.lastColumn;
        EXPECT_EQ(layout.rowHeaderWidth(), c.rowHeaderWidth) << c.lastRow;
    }
}

TEST(SheetLayoutSize, MergesAndFrozenPanesCountAsUsed)
{
    Sheet sheet;
    sheet.merges = {{10, 0, 300, 40}};
    sheet.frozenRows = 5;
    const SheetLayout merged = layoutOf(sheet);
    EXPECT_EQ(merged.rowCount(), 401);
    EXPECT_EQ(merged.columnCount(), 67);

    Sheet frozen;
    frozen.frozenRows = 400;
    frozen.frozenColumns = 300;
    const SheetLayout layout = layoutOf(frozen);
    EXPECT_EQ(layout.rowCount(), 500);
    EXPECT_EQ(layout.columnCount(), 200);
    EXPECT_EQ(layout.frozenRows(), 400);
    EXPECT_EQ(layout.frozenColumns(), 200);
}

TEST(SheetLayoutSize, ZoomScalesHeadersAndRoundsHalvesUp)
{
    const Sheet sheet = layoutSheet(19, -1);
    const SheetLayout layout = layoutOf(sheet, 1.5);
    EXPECT_EQ(layout.rowCount(), 120);
    EXPECT_EQ(layout.rowHeaderWidth(), 50);
    EXPECT_EQ(layout.headerHeight(), 30);
}

TEST(SheetAxisBuild, RoundsTheRunningLengthSoOffsetsNeverDrift)
{
    const SheetAxis axis = SheetAxis::build(
        4, [](std::int64_t) { return 15.0; }, [](std::int64_t) { return false; }, 1.5);
    const std::vector<double> expected{0, 23, 45, 68, 90};
    EXPECT_EQ(axis.offsets(), expected);
    EXPECT_EQ(axis.total(), 90);
}

TEST(SheetAxisLookup, HiddenRowTakesNoRoomAndIsNeverHit)
{
    Sheet sheet;
    sheet.hiddenRows = {3};
    const SheetLayout layout = layoutOf(sheet);
    const SheetAxis &rows = layout.rows();
    EXPECT_EQ(rows.offset(3), 60);
    EXPECT_EQ(rows.offset(4), 60);
    EXPECT_EQ(rows.size(3), 0);
    for (double y = 0; y < rows.total() + 40; y += 0.5)
        EXPECT_NE(rows.indexAt(y), 3) << y;
    EXPECT_EQ(rows.indexAt(60), 4);
    EXPECT_EQ(rows.indexAt(59.5), 2);
    EXPECT_EQ(rows.nextVisible(2, +1), 4);
    EXPECT_EQ(rows.nextVisible(4, -1), 2);
}

TEST(SheetAxisLookup, EdgesOfTheAxis)
{
    Sheet sheet;
    sheet.hiddenRows = {99};
    const SheetLayout layout = layoutOf(sheet);
    const SheetAxis &rows = layout.rows();
    const struct {
        double position;
        std::int64_t index;
    } cases[] = {
        {-5, 0},     {std::numeric_limits<double>::quiet_NaN(), 0},
        {0, 0},      {19.9, 0},
        {20, 1},     {1979, 98},
        {1980, 98}, // the total: the last line is hidden, so the one before it
        {99999, 98},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rows.indexAt(c.position), c.index) << c.position;
    // Towards the end from the last visible line, and from the first towards the start.
    EXPECT_EQ(rows.nextVisible(98, +1), 98);
    EXPECT_EQ(rows.nextVisible(0, -1), 0);
    const SheetAxis empty = SheetAxis::build(
        0, [](std::int64_t) { return 10.0; }, [](std::int64_t) { return false; }, 1);
    EXPECT_EQ(empty.indexAt(5), -1);
}

TEST(SheetNames, ColumnNamesAndAddresses)
{
    const struct {
        std::int64_t column;
        const char *name;
    } cases[] = {
        {0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {701, "ZZ"}, {702, "AAA"}, {-1, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sheetColumnName(c.column), QString::fromLatin1(c.name)) << c.column;
    EXPECT_EQ(sheetCellAddress(0, 0), u"A1");
    EXPECT_EQ(sheetCellAddress(49'999, 199), u"GR50000");
}

TEST(SheetHitTest, BandsAndCells)
{
    Sheet sheet;
    sheet.frozenColumns = 1;
    const SheetLayout layout = layoutOf(sheet);
    const struct {
        QPointF point;
        QPointF scroll;
        SheetHit hit;
    } cases[] = {
        {{5, 5}, {0, 0}, {SheetHitKind::corner, 0, 0}},
        // The corner stays the corner when scrolled; its row and column are the body's first
        // visible ones.
        {{5, 5}, {300, 400}, {SheetHitKind::corner, 20, 0}},
        {{120, 10}, {0, 400}, {SheetHitKind::columnHeader, 20, 1}},
        {{10, 45}, {0, 0}, {SheetHitKind::rowHeader, 1, 0}},
        {{120, 45}, {0, 0}, {SheetHitKind::cell, 1, 1}},
        // Inside the frozen column the horizontal scroll does not apply.
        {{60, 45}, {640, 0}, {SheetHitKind::cell, 1, 0}},
        {{120, 45}, {640, 0}, {SheetHitKind::cell, 1, 11}},
    };
    for (const auto &c : cases) {
        const SheetHit hit = layout.hitTest(c.point, c.scroll);
        EXPECT_EQ(hit, c.hit) << toString(hit.kind).toStdString() << " " << hit.row << " "
                              << hit.column;
    }
    EXPECT_EQ(toString(SheetHitKind::corner), u"SheetHitKind.corner");
    EXPECT_EQ(toString(SheetHitKind::columnHeader), u"SheetHitKind.columnHeader");
}

TEST(SheetReveal, ScrollsAsLittleAsNeededAndNeverPastTheContent)
{
    Sheet sheet;
    sheet.frozenColumns = 2;
    sheet.frozenRows = 1;
    const SheetLayout layout = layoutOf(sheet);
    const QSizeF viewport(400, 300);
    const struct {
        std::int64_t row;
        std::int64_t column;
        QPointF scroll;
        QPointF expected;
    } cases[] = {
        // Right of the viewport: aligned to the right edge (column 10 ends at 704).
        {5, 10, {0, 0}, {704 - 367, 0}},
        // Behind the frozen columns: just after them (column 3 starts at 192, they end at 128).
        {5, 3, {500, 0}, {64, 0}},
        // A frozen column leaves the horizontal axis alone.
        {5, 1, {500, 0}, {500, 0}},
        // Below the viewport: aligned to the bottom (row 30 ends at 620; room 280).
        {30, 3, {0, 0}, {0, 340}},
        // A frozen row leaves the vertical axis alone, but the offset is clamped to the content
        // (101 rows: the frozen row counts as used).
        {0, 3, {0, 99999}, {0, 1740}},
        {5, 25, {0, 0}, {1297, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(layout.reveal(c.row, c.column, c.scroll, viewport), c.expected)
            << c.row << " " << c.column;
}

TEST(SheetMergeIndex, AcceptsWhatTheGridHonours)
{
    const SheetMerges merges({
        {0, 0, 0, 0},           // a single cell: ignored
        {4, 4, 5, 5},           // accepted
        {5, 5, 6, 6},           // overlaps the one before it in sort order: ignored, not dropped
        {50'000, 0, 50'001, 1}, // starts below the grid: ignored, not dropped
        {0, 200, 1, 201},       // starts right of the grid: ignored
        {-1, 0, 2, 2},          // negative
        {3, 3, 2, 3},           // reversed
        {49'990, 190, 60'000, 300},
        {49'999, 199, 52'000, 199}, // clipped to a single cell: ignored
    });
    EXPECT_EQ(merges.length(), 2);
    EXPECT_EQ(merges.dropped(), 0);
    EXPECT_EQ(merges.greatestLastRow(), 49'999);
    EXPECT_EQ(merges.greatestLastColumn(), 199);
    EXPECT_EQ(merges.at(5, 5), (CellRange{4, 4, 5, 5}));
    EXPECT_EQ(merges.at(6, 6), std::nullopt);
    EXPECT_EQ(merges.at(49'999, 199), (CellRange{49'990, 190, 49'999, 199}));
    EXPECT_EQ(merges.at(3, 4), std::nullopt);
}

TEST(SheetMergeIndex, CountsWhatTheLimitsDrop)
{
    // Beyond the first 65,536 ranges only the count matters.
    const std::vector<CellRange> same(65'537, CellRange{0, 0, 1, 1});
    const SheetMerges many(same);
    EXPECT_EQ(many.length(), 1);
    EXPECT_EQ(many.dropped(), 1);

    std::vector<CellRange> rows;
    for (std::int64_t r = 0; r < 20'005; ++r)
        rows.push_back({2 * r, 0, 2 * r + 1, 0});
    const SheetMerges capped(rows);
    EXPECT_EQ(capped.length(), 20'000);
    EXPECT_EQ(capped.dropped(), 5);

    // Full-width ranges fill the 400,000 column entries after 2,000 of them.
    std::vector<CellRange> wide;
    for (std::int64_t r = 0; r < 2'001; ++r)
        wide.push_back({r, 0, r, 199});
    const SheetMerges entries(wide);
    EXPECT_EQ(entries.length(), 2'000);
    EXPECT_EQ(entries.dropped(), 1);
}

TEST(SheetMergeIndex, OverlappingListsEachRangeOnceInOrder)
{
    const SheetMerges merges({{2, 1, 3, 3}, {0, 5, 1, 5}, {8, 0, 9, 1}});
    const std::vector<CellRange> found = merges.overlapping(0, 4, 0, 10);
    const std::vector<CellRange> expected{{2, 1, 3, 3}, {0, 5, 1, 5}};
    EXPECT_EQ(found, expected);
    const std::vector<CellRange> inside = merges.overlapping(3, 3, 2, 2);
    EXPECT_EQ(inside, std::vector<CellRange>{(CellRange{2, 1, 3, 3})});
    EXPECT_TRUE(merges.overlapping(4, 7, 0, 199).empty());
    EXPECT_TRUE(SheetMerges().overlapping(0, 100, 0, 100).empty());
}

} // namespace
} // namespace orvo
