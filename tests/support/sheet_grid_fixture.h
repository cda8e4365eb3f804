#pragma once

#include "services/viewer/sheets/workbook.h"

#include <QString>
#include <QVariant>

#include <vector>

// Small sheets for the grid's tests: cells given by value, display and style.
//
//   const Sheet sheet = gridSheet({{0, 0, 1.0, "1"}, {0, 1, "x", "x"}});
namespace orvo::test {

struct GridCell {
    std::int64_t row = 0;
    std::int64_t column = 0;
    QVariant value;
    QString display;
    CellStyle style = {};
    CellExtras extras = {};
};

inline SheetCells gridCells(const std::vector<GridCell> &cells, std::int64_t *lastRow = nullptr,
                            std::int64_t *lastColumn = nullptr)
{
    CellStyleTable styles;
    SheetCellsBuilder builder(styles);
    for (const GridCell &cell : cells) {
        CellExtras extras = cell.extras;
        extras.styleId = styles.intern(cell.style);
        builder.add(cell.row, cell.column, cell.value, cell.display, extras);
    }
    SheetCells built = builder.build();
    if (lastRow)
        *lastRow = builder.maxRow();
    if (lastColumn)
        *lastColumn = builder.maxColumn();
    return built;
}

inline Sheet gridSheet(const std::vector<GridCell> &cells)
{
    Sheet sheet;
    sheet.name = QStringLiteral("Sheet1");
    sheet.cells = gridCells(cells, &sheet.lastRow, &sheet.lastColumn);
    return sheet;
}

inline CellStyle gridFill(std::uint32_t argb)
{
    CellStyle style;
    style.fillArgb = argb;
    return style;
}

inline CellStyle gridAligned(HorizontalAlignment alignment)
{
    CellStyle style;
    style.horizontal = alignment;
    return style;
}

// The grid's hostile sheets. 60 x 200 cells that each hold the longest text a cell may, wrapping
// below the first row.
inline Sheet longestTextsSheet()
{
    const QString huge(32'767, u'w');
    CellStyle wrap;
    wrap.wrap = true;
    std::vector<GridCell> cells;
    for (std::int64_t r = 0; r < 60; ++r) {
        for (std::int64_t c = 0; c < 200; ++c)
            cells.push_back({r, c, huge, huge, r == 0 ? CellStyle() : wrap});
    }
    return gridSheet(cells);
}

// 50,000 rows of a 2,000-character text in column A, under 65,537 merged ranges over C:D that
// repeat every 25,000.
inline Sheet manyMergesSheet()
{
    const QString runOn(2'000, u'x');
    std::vector<GridCell> cells;
    for (std::int64_t r = 0; r < 50'000; ++r)
        cells.push_back({r, 0, runOn, runOn});
    Sheet sheet = gridSheet(cells);
    for (std::int64_t r = 0; r < 65'537; ++r)
        sheet.merges.push_back({r % 25'000 * 2, 2, r % 25'000 * 2 + 1, 3});
    return sheet;
}

} // namespace orvo::test
