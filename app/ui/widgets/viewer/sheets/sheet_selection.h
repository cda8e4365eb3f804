#pragma once

#include "services/viewer/sheets/workbook.h"
#include "ui/widgets/viewer/sheets/sheet_layout.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The spreadsheet selection and what is derived from it: the selected rectangle grown to whole
// merged ranges, the keyboard steps, the status statistics with their number texts, the formula
// bar's text of a cell, and copying a range as tab-separated text.
//
//   SheetSelection selection = SheetSelection::cell(1, 1, merges);   // B2, or its merged range
//   selection = selection.extended(0, 1, layout);                    // Shift+Right
//   const QString status = SheetStats::of(sheet, selection.range).label();
namespace orvo {

class SheetSelection {
public:
    std::int64_t anchorRow = 0;
    std::int64_t anchorColumn = 0;
    std::int64_t focusRow = 0;
    std::int64_t focusColumn = 0;
    CellRange range;

    static SheetSelection cell(std::int64_t row, std::int64_t column, const SheetMerges &merges);
    static SheetSelection span(std::int64_t anchorRow, std::int64_t anchorColumn,
                               std::int64_t focusRow, std::int64_t focusColumn,
                               const SheetMerges &merges);

    SheetSelection extendTo(std::int64_t row, std::int64_t column, const SheetMerges &merges) const;
    // An arrow key: a single cell next to the anchor (past a merged range it covers).
    SheetSelection moved(int rowStep, int columnStep, const SheetLayout &layout) const;
    // Shift with an arrow key: the focus steps on and the range follows it.
    SheetSelection extended(int rowStep, int columnStep, const SheetLayout &layout) const;
    // True when the range is the anchor's own extent: its cell or the merged range covering it.
    bool isSingleCell(const SheetMerges &merges) const;

    bool operator==(const SheetSelection &) const = default;
};

// The smallest rectangle holding `range` and every accepted merged range it touches.
CellRange sheetRangeWithMerges(const CellRange &range, const SheetMerges &merges);

struct SheetStats {
    std::int64_t numericCount = 0;
    std::int64_t count = 0;
    double sum = 0;

    // Skips hidden rows and columns; in a sheet of delimited text, number-like texts count as
    // numbers.
    static SheetStats of(const Sheet &sheet, const CellRange &range);
    // "Average: 1.5    Count: 2    Sum: 3", "Count: 2" or "".
    QString label() const;
};

// The status bar's text of a number: ten significant digits, trailing zeros dropped, "1.5E+12"
// beyond them.
QString formatStatusNumber(double x);
// The formula bar's text of a real number: up to fifteen significant digits, else the shortest
// text that reads back as the same number.
QString sheetFormulaBarNumber(double x);
// What the formula bar shows for a cell: its formula, else its value.
QString sheetFormulaBarText(const std::optional<Cell> &cell);

struct SheetTsv {
    QString text;
    std::int64_t rows = 0;
    std::int64_t sharedFormulaCells = 0;
    bool truncated = false;
    bool textCapped = false; // stopped by kSheetCopyTextCap rather than the cell cap
};

// Copying stops at about this many cells, in whole rows.
inline constexpr std::int64_t kSheetCopyCellCap = 1'000'000;
// A copy also stops after whole rows once its text passes this many UTF-16 units: a few cells of
// 32,767 characters each must not build gigabytes on the thread that copies.
inline constexpr qsizetype kSheetCopyTextCap = 16 * 1024 * 1024;

// The range as tab-separated text, at most about a million cells in whole rows; with
// `formulas`, cells show "=" and their formula, except followers of a shared formula.
SheetTsv sheetRangeTsv(const Sheet &sheet, const CellRange &range, bool formulas);
// The field quoted when it holds a tab, a line break or a double quote.
void appendSheetTsvField(QString &out, const QString &field);

// The system clipboard for plain text, telling whether it took the text.
class SheetClipboard {
public:
    virtual ~SheetClipboard() = default;
    virtual bool setText(const QString &text) = 0;
};

// The application clipboard; the text read back tells whether it was accepted.
class SystemSheetClipboard : public SheetClipboard {
public:
    bool setText(const QString &text) override;
};

// Where the grid's screen shows its short messages.
class SheetMessageArea {
public:
    virtual ~SheetMessageArea() = default;
    virtual void hideCurrent() = 0;
    // Shows `text`; for `durationMillis` when given, else for the area's usual time.
    virtual void show(const QString &text, std::optional<std::int64_t> durationMillis) = 0;
};

inline constexpr std::int64_t kSheetCopyFailureMillis = 4000;
// Ranges of more cells than this are summed and copied on a worker.
inline constexpr std::int64_t kSheetWorkerCellThreshold = 100'000;

struct SheetCopyRequest {
    WorkbookHandle workbook;
    int sheetIndex = 0;
    CellRange selection;
    bool formulas = false;
    std::shared_ptr<SheetClipboard> clipboard;
    // May be null: the screen then has no message area and nothing is said.
    std::shared_ptr<SheetMessageArea> messages;
    // The view asking; once it is gone a late result is dropped.
    QPointer<QObject> owner;
};

// The range clipped to the sheet's used area, keeping its first row and column.
CellRange sheetCopyRange(const Sheet &sheet, const CellRange &selection);
// The notes a successful copy gives, joined by one blank; empty when there are none.
QString sheetCopyNotes(const SheetTsv &tsv);
// Copies the selection to the clipboard and tells the user about its limits. Large ranges are
// written on a worker over the immutable workbook; the clipboard is set on the UI thread.
QCoro::Task<> copySheetSelection(SheetCopyRequest request);

// The status text of one sheet's selection, cached for the last range. Ranges of more than
// 100,000 used cells give "" at first; one event-loop turn later they are summed on a worker, and
// `changed` is emitted when the text arrives and the range is still the one asked for.
class SheetStatusText : public QObject {
    Q_OBJECT
public:
    SheetStatusText(WorkbookHandle workbook, int sheetIndex, QObject *parent = nullptr);

    QString text(const SheetSelection &selection, const SheetMerges &merges);

signals:
    void changed();

private:
    void startDeferred(CellRange range, std::uint64_t generation);
    static QCoro::Task<> computeDeferred(QPointer<SheetStatusText> self, WorkbookHandle workbook,
                                         int sheetIndex, CellRange range, std::uint64_t generation);

    WorkbookHandle m_workbook;
    int m_sheetIndex;
    std::optional<CellRange> m_range;
    QString m_text;
    // Bumped for each new range, so that a pending computation of an older one is dropped.
    std::uint64_t m_generation = 0;
};

} // namespace orvo
