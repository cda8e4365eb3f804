#pragma once

#include "support/sheet_grid_fixture.h"
#include "ui/widgets/viewer/sheets/sheet_selection.h"
#include "ui/widgets/viewer/viewer_view.h"

#include <memory>
#include <vector>

// What the sheet view's tests share: a shell host, a clipboard and a message area that record,
// and workbooks of small sheets.
namespace orvo::test {

class SheetViewTestHost : public ViewerHost {
public:
    void openInDefaultApp() override { ++opens; }
    int opens = 0;
};

class SheetViewTestClipboard : public SheetClipboard {
public:
    bool setText(const QString &text) override
    {
        texts.push_back(text);
        return accepts;
    }
    bool accepts = true;
    std::vector<QString> texts;
};

class SheetViewTestMessages : public SheetMessageArea {
public:
    void hideCurrent() override {}
    void show(const QString &text, std::optional<std::int64_t>) override { shown.push_back(text); }
    std::vector<QString> shown;
};

inline WorkbookHandle sheetWorkbook(std::vector<Sheet> sheets)
{
    auto workbook = std::make_shared<Workbook>();
    workbook->sheets = std::move(sheets);
    return workbook;
}

inline Sheet namedSheet(const QString &name, const std::vector<GridCell> &cells)
{
    Sheet sheet = gridSheet(cells);
    sheet.name = name;
    return sheet;
}

} // namespace orvo::test
