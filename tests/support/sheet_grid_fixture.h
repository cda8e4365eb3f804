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

} // namespace orvo::test
