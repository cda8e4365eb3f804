/*
 * Computes the ranges that a sheet selection covers, keeping merged ranges whole, and turns a
 * selected range into a status label, formula bar text or clipboard text. Statistics and
 * tab-separated text both walk the stored cells of a sheet, whose row numbers are searched as an
 * ascending list parallel to the row arrays. Up to `kSheetWorkerCellThreshold` cells this work
 * runs in the calling thread, and above that it goes to a worker through QtConcurrent and a
 * coroutine picks up the result. Because time passes across that wait, the copy checks afterwards
 * that its owner still exists, and the status text checks that its range is still the current one.
 */
#include "ui/widgets/viewer/sheets/sheet_selection.h"

#include "services/viewer/sheets/delimited_parser.h"

#include <QCoro/QCoroFuture>

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace orvo {

// The focus keeps the cell that was asked for, while the anchor moves to the merged range's top
// left cell. With rows 2 to 4 merged, asking for row 3 gives focus row 3, anchor row 2 and a range
// over all three rows.
SheetSelection SheetSelection::cell(std::int64_t row, std::int64_t column,
                                    const SheetMerges &merges)
{
    SheetSelection selection;
    selection.focusRow = row;
    selection.focusColumn = column;
    if (const std::optional<CellRange> merged = merges.at(row, column)) {
        selection.anchorRow = merged->firstRow;
        selection.anchorColumn = merged->firstColumn;
        selection.range = *merged;
    } else {
        selection.anchorRow = row;
        selection.anchorColumn = column;
        selection.range = {row, column, row, column};
    }
    return selection;
}

// Grows the range until no merged range is cut by its edge. One pass isn't enough, since a grown
// range can touch further merges. Take row 0, columns 0 to 1: a merge over rows 0 to 1 in column 1
// extends it to row 1, where it meets a merge over rows 1 to 2 in column 0, so it ends at row 2.
CellRange sheetRangeWithMerges(const CellRange &range, const SheetMerges &merges)
{
    CellRange current = range;
    if (merges.isEmpty())
        return current;
    for (;;) {
        CellRange grown = current;
        for (const CellRange &merged : merges.overlapping(
                 current.firstRow, current.lastRow, current.firstColumn, current.lastColumn)) {
            grown.firstRow = std::min(grown.firstRow, merged.firstRow);
            grown.firstColumn = std::min(grown.firstColumn, merged.firstColumn);
            grown.lastRow = std::max(grown.lastRow, merged.lastRow);
            grown.lastColumn = std::max(grown.lastColumn, merged.lastColumn);
        }
        // The range only ever grows, and only to cover existing merges, so a pass that changes
        // nothing is reached and ends the loop.
        if (grown == current)
            return current;
        current = grown;
    }
}

// Moves the anchor to the top left of its merge, as `cell` does, but stores the focus as given, so
// that `extended` can later step on from the exact cell reached. The min and max allow the focus
// to lie above or left of the anchor.
SheetSelection SheetSelection::span(std::int64_t anchorRow, std::int64_t anchorColumn,
                                    std::int64_t focusRow, std::int64_t focusColumn,
                                    const SheetMerges &merges)
{
    if (const std::optional<CellRange> merged = merges.at(anchorRow, anchorColumn)) {
        anchorRow = merged->firstRow;
        anchorColumn = merged->firstColumn;
    }
    SheetSelection selection;
    selection.anchorRow = anchorRow;
    selection.anchorColumn = anchorColumn;
    selection.focusRow = focusRow;
    selection.focusColumn = focusColumn;
    selection.range =
        sheetRangeWithMerges({std::min(anchorRow, focusRow), std::min(anchorColumn, focusColumn),
                              std::max(anchorRow, focusRow), std::max(anchorColumn, focusColumn)},
                             merges);
    return selection;
}

// Rebuilds the range from the anchor instead of adding to the current one, so moving the focus
// back towards the anchor shrinks the selection.
SheetSelection SheetSelection::extendTo(std::int64_t row, std::int64_t column,
                                        const SheetMerges &merges) const
{
    return span(anchorRow, anchorColumn, row, column, merges);
}

namespace {

// One keyboard step over the visible lines; at the grid's edge the position stays.
void sheetStep(const SheetLayout &layout, std::int64_t &row, std::int64_t &column, int rowStep,
               int columnStep)
{
    if (rowStep != 0)
        row = layout.rows().nextVisible(row, rowStep);
    if (columnStep != 0)
        column = layout.columns().nextVisible(column, columnStep);
}

} // namespace

// Steps from the anchor, not from the focus, and collapses any larger range to the one cell or
// merge it lands on.
SheetSelection SheetSelection::moved(int rowStep, int columnStep, const SheetLayout &layout) const
{
    std::int64_t row = anchorRow;
    std::int64_t column = anchorColumn;
    // The anchor of a merge is its top left cell, so a step up or left already leaves the merge. A
    // step down or right must start at the far edge: with rows 2 to 4 merged, stepping down from
    // row 2 would otherwise land on row 3, which `cell` maps back to the same merge.
    if (const std::optional<CellRange> merged = layout.merges().at(anchorRow, anchorColumn)) {
        if (rowStep > 0)
            row = merged->lastRow;
        if (columnStep > 0)
            column = merged->lastColumn;
    }
    sheetStep(layout, row, column, rowStep, columnStep);
    return cell(row, column, layout.merges());
}

// Moves the focus and leaves the anchor in place, so repeated calls grow or shrink the range on
// the focus side.
SheetSelection SheetSelection::extended(int rowStep, int columnStep,
                                        const SheetLayout &layout) const
{
    std::int64_t row = focusRow;
    std::int64_t column = focusColumn;
    // Unlike the anchor, the focus may sit anywhere inside a merge, so both directions first go to
    // the edge they leave by. With rows 2 to 4 merged and the focus on row 3, a step up starts at
    // row 2 and a step down at row 4.
    if (const std::optional<CellRange> merged = layout.merges().at(focusRow, focusColumn)) {
        if (rowStep != 0)
            row = rowStep > 0 ? merged->lastRow : merged->firstRow;
        if (columnStep != 0)
            column = columnStep > 0 ? merged->lastColumn : merged->firstColumn;
    }
    sheetStep(layout, row, column, rowStep, columnStep);
    return extendTo(row, column, layout.merges());
}

// A selection that covers exactly the merge at its anchor counts as a single cell, so
// `SheetStatusText::text` shows no statistics for it.
bool SheetSelection::isSingleCell(const SheetMerges &merges) const
{
    const CellRange own =
        merges.at(anchorRow, anchorColumn)
            .value_or(CellRange{anchorRow, anchorColumn, anchorRow, anchorColumn});
    return range == own;
}

// Cost follows the number of stored cells, not the size of the range: both the first row and the
// first column are found by search, and empty positions are never visited. Cells in hidden rows
// and columns are left out.
SheetStats SheetStats::of(const Sheet &sheet, const CellRange &range)
{
    // The stored cells of the range straight from the row arrays: their values are read, their
    // display texts never are.
    SheetStats stats;
    const bool checkColumns = !sheet.hiddenColumns.empty();
    // `zeroHeight` can hide rows that `hiddenRows` doesn't list, so either one turns on the check
    // for each row.
    const bool checkRows = !sheet.hiddenRows.empty() || sheet.zeroHeight;
    const std::vector<std::int32_t> &numbers = sheet.cells.rowNumbers();
    const std::vector<SheetRow> &rows = sheet.cells.rowData();
    for (auto at = std::lower_bound(numbers.begin(), numbers.end(), range.firstRow);
         at != numbers.end() && *at <= range.lastRow; ++at) {
        if (checkRows && sheet.isRowHidden(*at))
            continue;
        const SheetRow &row = rows[std::size_t(at - numbers.begin())];
        for (qsizetype i = row.lowerBound(range.firstColumn);
             i < row.size() && row.column(i) <= range.lastColumn; ++i) {
            if (!row.hasValue(i))
                continue;
            // Non-null only for a cell that holds text. An empty text counts as no value at all.
            const QString *text = row.text(i);
            if (text && text->isEmpty())
                continue;
            if (checkColumns && sheet.hiddenColumns.count(row.column(i)) > 0)
                continue;
            ++stats.count;
            if (text) {
                // When the sheet keeps its values as text, a text that parses as a number joins
                // the average and sum. In other sheets text only adds to `count`.
                if (sheet.textValues) {
                    if (const std::optional<double> number = delimitedNumber(*text)) {
                        ++stats.numericCount;
                        stats.sum += *number;
                    }
                }
                continue;
            }
            const QVariant value = row.value(i);
            // Values of other types, such as booleans, stay in `count` but out of the average and
            // sum.
            const int type = value.typeId();
            if (type == QMetaType::LongLong || type == QMetaType::Int ||
                type == QMetaType::Double || type == QMetaType::ULongLong ||
                type == QMetaType::UInt) {
                ++stats.numericCount;
                stats.sum += value.toDouble();
            }
        }
    }
    return stats;
}

namespace {

// 24 characters are enough for the longest 64-bit value, which has 19 digits and a sign.
// `std::to_chars` writes no terminator, so the length comes from its end pointer.
QString sheetDecimal(std::int64_t n)
{
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
    return QString::fromLatin1(buffer, end - buffer);
}

} // namespace

// With numbers present, the count shown is that of the numeric cells, so that it agrees with the
// average. For 3, 5 and a text it reads Average: 4, Count: 2, Sum: 8. Without numbers all counted
// cells are shown, and nothing when there are none.
QString SheetStats::label() const
{
    if (numericCount == 0)
        return count == 0 ? QString() : QStringLiteral("Count: ") + sheetDecimal(count);
    return QStringLiteral("Average: ") + formatStatusNumber(sum / double(numericCount)) +
           QStringLiteral("    Count: ") + sheetDecimal(numericCount) +
           QStringLiteral("    Sum: ") + formatStatusNumber(sum);
}

namespace {

// The first `precision` significant digits of a positive finite x, rounded half up as
// ECMAScript's toPrecision does, with the decimal exponent of the first digit.
struct SheetDigits {
    std::string digits;
    int exponent = 0;
};

// The digits and exponent of std::to_chars' scientific text ("1.5e-07": "15", -7).
SheetDigits sheetScientificDigits(const char *begin, const char *end)
{
    const std::string text(begin, end);
    const std::size_t e = text.find('e');
    SheetDigits result;
    for (std::size_t i = 0; i < e; ++i) {
        if (text[i] != '.')
            result.digits += text[i];
    }
    result.exponent = std::stoi(text.substr(e + 1));
    return result;
}

SheetDigits sheetRoundedDigits(double x, int precision)
{
    // Far more digits than asked for, exactly rounded, so that the half-up rounding below sees
    // the true value's next digit.
    char buffer[160];
    // Scientific form with precision 120 gives 121 significant digits, so reading the digit at
    // index `precision` is valid for the 10 and 15 used here. The buffer has room for those
    // digits, the point and the exponent.
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific, 120).ptr;
    SheetDigits result = sheetScientificDigits(buffer, end);
    const std::string all = result.digits;
    result.digits = all.substr(0, std::size_t(precision));
    if (all[std::size_t(precision)] >= '5') {
        int at = precision - 1;
        // Carries the rounding through trailing nines. At three digits, 1.996 becomes 199 with a
        // next digit of 6, the two nines turn to zeros and the 1 goes up, giving 200.
        while (at >= 0 && result.digits[std::size_t(at)] == '9')
            result.digits[std::size_t(at--)] = '0';
        if (at >= 0) {
            ++result.digits[std::size_t(at)];
        } else {
            // Every digit was a nine, so the carry creates a new leading digit. At three digits,
            // 9.996 goes from 999 to 000 to 1000, then drops the last zero to give 100 with the
            // exponent raised from 0 to 1.
            result.digits.insert(result.digits.begin(), '1');
            result.digits.pop_back();
            ++result.exponent;
        }
    }
    return result;
}

// Drops trailing zeros after a decimal point, and the point when nothing follows it.
std::string sheetTrimFraction(std::string text)
{
    // Without a point the zeros belong to the whole number, and trimming would turn 1500 into 15.
    if (text.find('.') == std::string::npos)
        return text;
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

// The digits written without an exponent, the first digit at 10^exponent.
std::string sheetFixedText(const std::string &digits, int exponent)
{
    // The whole part takes exponent + 1 digits, padded with zeros when there are too few. Digits
    // 12345 with exponent 1 give 12.345, and digits 15 with exponent 3 give 1500.
    if (exponent >= 0) {
        std::string whole = digits.substr(0, std::size_t(exponent) + 1);
        while (int(whole.size()) < exponent + 1)
            whole += '0';
        const std::string fraction = digits.size() > std::size_t(exponent) + 1
                                         ? digits.substr(std::size_t(exponent) + 1)
                                         : std::string();
        return fraction.empty() ? whole : whole + "." + fraction;
    }
    // The first digit stands at 10^exponent, so -exponent - 1 zeros come before it: digits 15 with
    // exponent -3 give 0.0015.
    return "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
}

QString sheetNonFinite(double x)
{
    if (std::isnan(x))
        return QStringLiteral("NaN");
    return x > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
}

// ECMAScript's Number-to-text conversion of a positive finite x: the shortest digits that read
// back as x, without an exponent from 1e-6 up to 1e21.
std::string sheetShortestText(double x)
{
    char buffer[64];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific).ptr;
    const SheetDigits shortest = sheetScientificDigits(buffer, end);
    const std::string &digits = shortest.digits;
    // `n` is the position of the decimal point counted from the first digit and `k` the number of
    // digits. For 1.23e20, n is 21 and k is 3, so 18 zeros are appended. For 1.5e-7, n is -6,
    // which falls through to the exponent form.
    const int n = shortest.exponent + 1;
    const int k = int(digits.size());
    if (k <= n && n <= 21)
        return digits + std::string(std::size_t(n - k), '0');
    if (0 < n && n <= 21)
        return digits.substr(0, std::size_t(n)) + "." + digits.substr(std::size_t(n));
    if (-6 < n && n <= 0)
        return "0." + std::string(std::size_t(-n), '0') + digits;
    const int shown = n - 1;
    return digits.substr(0, 1) + (k > 1 ? "." + digits.substr(1) : std::string()) + "e" +
           (shown < 0 ? "-" : "+") + std::to_string(std::abs(shown));
}

} // namespace

// Shows up to 10 significant digits, which hides binary noise: 0.1 + 0.2 rounds to digits
// 3000000000 with exponent -1 and prints as 0.3. Magnitudes outside the fixed range print with E
// and an exponent of at least two digits, such as 1E-07.
QString formatStatusNumber(double x)
{
    // Zero lies below the fixed range tested further down and would print as 0E+00. The comparison
    // also catches negative zero.
    if (x == 0)
        return QStringLiteral("0");
    if (!std::isfinite(x))
        return sheetNonFinite(x);
    const std::string sign = x < 0 ? "-" : "";
    const double magnitude = std::fabs(x);
    const SheetDigits rounded = sheetRoundedDigits(magnitude, 10);
    // The exponent is tested after rounding because rounding can raise it. 9999999999.5 is below
    // 1e10 but rounds to 1000000000 with exponent 10, so it prints as 1E+10.
    if (magnitude >= 1e-9 && magnitude < 1e10 && rounded.exponent >= -6 && rounded.exponent < 10)
        return QString::fromStdString(
            sign + sheetTrimFraction(sheetFixedText(rounded.digits, rounded.exponent)));
    const std::string mantissa =
        sheetTrimFraction(rounded.digits.substr(0, 1) + "." + rounded.digits.substr(1));
    std::string exponent = std::to_string(std::abs(rounded.exponent));
    if (exponent.size() < 2)
        exponent.insert(exponent.begin(), '0');
    return QString::fromStdString(sign + mantissa + "E" + (rounded.exponent < 0 ? "-" : "+") +
                                  exponent);
}

// Shows up to 15 significant digits, more than the status label does. Whole numbers below 1e15
// skip the rounding and print as integers, which also turns negative zero into 0.
QString sheetFormulaBarNumber(double x)
{
    if (!std::isfinite(x))
        return sheetNonFinite(x);
    if (std::trunc(x) == x && std::fabs(x) < 1e15)
        return sheetDecimal(std::int64_t(x));
    const std::string sign = x < 0 ? "-" : "";
    const double magnitude = std::fabs(x);
    const SheetDigits rounded = sheetRoundedDigits(magnitude, 15);
    if (rounded.exponent >= -6 && rounded.exponent < 15)
        return QString::fromStdString(
            sign + sheetTrimFraction(sheetFixedText(rounded.digits, rounded.exponent)));
    // Here the rounded value is too large or too small for fixed text, so the shortest digits of
    // the unrounded value are used instead. 999999999999999.9 rounds to exponent 15 and therefore
    // prints in full.
    std::string text = sheetShortestText(magnitude);
    // A whole number from 1e15 up to 1e21 comes back as bare digits and gets a fraction, so 1e15
    // prints as 1000000000000000.0.
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return QString::fromStdString(sign + text);
}

// A formula takes precedence over the cell's value, and an array formula is wrapped in braces. A
// missing cell or a null value gives an empty string.
QString sheetFormulaBarText(const std::optional<Cell> &cell)
{
    if (!cell)
        return {};
    if (cell->formula)
        return cell->arrayFormula ? QStringLiteral("{=") + *cell->formula + u'}'
                                  : QStringLiteral("=") + *cell->formula;
    const QVariant &value = cell->value;
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case QMetaType::LongLong:
    case QMetaType::Int:
        return sheetDecimal(value.toLongLong());
    case QMetaType::Double:
        return sheetFormulaBarNumber(value.toDouble());
    default:
        return value.toString();
    }
}

// A field holding a tab, line break or quote would break the row and column structure when pasted,
// so it is put in quotes with inner quotes doubled: a"b becomes "a""b".
void appendSheetTsvField(QString &out, const QString &field)
{
    const bool quoted = std::any_of(field.begin(), field.end(), [](QChar c) {
        return c == u'\t' || c == u'\n' || c == u'\r' || c == u'"';
    });
    if (!quoted) {
        out += field;
        return;
    }
    out += u'"';
    for (const QChar c : field) {
        if (c == u'"')
            out += u'"';
        out += c;
    }
    out += u'"';
}

// Walks the rows of the range and the stored rows side by side, writing every position as a field
// even when no cell is stored there. The result also says how many rows were written, whether a
// limit cut it short and how many shared formulas were replaced by values.
SheetTsv sheetRangeTsv(const Sheet &sheet, const CellRange &range, bool formulas)
{
    SheetTsv tsv;
    const std::int64_t columns =
        std::max<std::int64_t>(1, range.lastColumn - range.firstColumn + 1);
    const std::int64_t rowsInRange = std::max<std::int64_t>(1, range.lastRow - range.firstRow + 1);
    // Whole rows are kept, so the cell cap is divided by the width. The lower bound of 1 lets a
    // range wider than the cap still copy its first row.
    const std::int64_t rowLimit = std::max<std::int64_t>(1, kSheetCopyCellCap / columns);
    tsv.rows = std::min(rowsInRange, rowLimit);
    tsv.truncated = tsv.rows < rowsInRange;

    const std::vector<std::int32_t> &numbers = sheet.cells.rowNumbers();
    const std::vector<SheetRow> &rows = sheet.cells.rowData();
    auto next = std::lower_bound(numbers.begin(), numbers.end(), range.firstRow);
    QString &out = tsv.text;
    const QString tabs(qsizetype(columns), u'\t');
    // Past the text cap the row being written is dropped; a first row alone is cut at the cap.
    const auto overCap = [&](std::int64_t r, qsizetype rowStart) {
        if (out.size() <= kSheetCopyTextCap)
            return false;
        if (r > range.firstRow) {
            out.truncate(rowStart);
            tsv.rows = r - range.firstRow;
        } else {
            // Not between the halves of a surrogate pair.
            out.truncate(out.at(kSheetCopyTextCap - 1).isHighSurrogate() ? kSheetCopyTextCap - 1
                                                                          : kSheetCopyTextCap);
            tsv.rows = 1;
        }
        tsv.truncated = true;
        tsv.textCapped = true;
        return true;
    };
    for (std::int64_t r = range.firstRow; r < range.firstRow + tsv.rows; ++r) {
        // Taken before the line break is added, so that dropping a row in `overCap` removes its
        // line break as well.
        const qsizetype rowStart = out.size();
        if (r > range.firstRow)
            out += u'\n';
        while (next != numbers.end() && *next < r)
            ++next;
        // The column whose field is being written; the tabs between it and the next stored cell
        // fill the gap. For columns 0 to 3 with only column 2 stored, two tabs come before the
        // text and one after, which makes four fields.
        std::int64_t cursor = range.firstColumn;
        if (next != numbers.end() && *next == r) {
            const SheetRow &row = rows[std::size_t(next - numbers.begin())];
            for (qsizetype at = row.lowerBound(range.firstColumn);
                 at < row.size() && row.column(at) <= range.lastColumn; ++at) {
                const std::int64_t column = row.column(at);
                out += QStringView(tabs).left(qsizetype(column - cursor));
                cursor = column;
                const QString *formula = formulas ? row.formula(at) : nullptr;
                if (formula && !(row.flags(at) & SheetCells::kSharedFormula)) {
                    appendSheetTsvField(out, QStringLiteral("=") + *formula);
                } else {
                    // A formula reaching this branch is a shared one. Its displayed value is
                    // copied instead, and the count lets `sheetCopyNotes` tell the user.
                    if (formula)
                        ++tsv.sharedFormulaCells;
                    appendSheetTsvField(out, row.display(at));
                }
                if (overCap(r, rowStart))
                    return tsv;
            }
        }
        out += QStringView(tabs).left(qsizetype(range.lastColumn - cursor));
    }
    return tsv;
}

bool SystemSheetClipboard::setText(const QString &text)
{
    // `QClipboard::setText` returns nothing, so the text is read back to find out whether the
    // clipboard took it.
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text);
    return clipboard->text() == text;
}

// Cuts a selection of whole rows or columns down to the used part of the sheet, but keeps at least
// one row and column. If the last used row is 9, rows 2 to 5000 become 2 to 9, while a selection
// starting at row 20 becomes row 20 alone.
CellRange sheetCopyRange(const Sheet &sheet, const CellRange &selection)
{
    CellRange range = selection;
    range.lastRow = std::max(range.firstRow, std::min(range.lastRow, sheet.lastRow));
    range.lastColumn = std::max(range.firstColumn, std::min(range.lastColumn, sheet.lastColumn));
    return range;
}

// Gives an empty string for a complete copy, which `copySheetSelection` takes as having nothing to
// report.
QString sheetCopyNotes(const SheetTsv &tsv)
{
    QStringList notes;
    if (tsv.truncated)
        notes << QStringLiteral("Copied the first ") + groupThousands(tsv.rows) +
                     (tsv.textCapped
                          ? QStringLiteral(" rows. Copying stops at about 16 million characters.")
                          : QStringLiteral(" rows. Copying stops at about ") +
                                groupThousands(kSheetCopyCellCap) + QStringLiteral(" cells."));
    if (tsv.sharedFormulaCells > 0)
        notes << QStringLiteral("Shared formula cells were copied as their values.");
    return notes.join(u' ');
}

namespace {

std::int64_t sheetCellCount(const CellRange &range)
{
    return (range.lastRow - range.firstRow + 1) * (range.lastColumn - range.firstColumn + 1);
}

// Takes its arguments by value, since it runs on a worker while the coroutine that started it is
// suspended.
SheetTsv sheetTsvOffThread(WorkbookHandle workbook, int sheetIndex, CellRange range, bool formulas)
{
    return sheetRangeTsv(workbook->sheets[std::size_t(sheetIndex)], range, formulas);
}

QString sheetStatsLabelOffThread(WorkbookHandle workbook, int sheetIndex, CellRange range)
{
    return SheetStats::of(workbook->sheets[std::size_t(sheetIndex)], range).label();
}

} // namespace

// The request is taken by value so that it lives in the coroutine's frame across the wait. Large
// ranges are built on a worker, but the clipboard and messages are used only after the coroutine
// resumes.
QCoro::Task<> copySheetSelection(SheetCopyRequest request)
{
    if (!request.workbook || request.sheetIndex < 0 ||
        std::size_t(request.sheetIndex) >= request.workbook->sheets.size() || !request.clipboard)
        co_return;
    // Recorded before the wait, because a null owner afterwards could mean either that none was
    // given or that it was destroyed. Only the second case drops the copy.
    const bool owned = !request.owner.isNull();
    const Sheet &sheet = request.workbook->sheets[std::size_t(request.sheetIndex)];
    const CellRange range = sheetCopyRange(sheet, request.selection);
    SheetTsv tsv;
    if (sheetCellCount(range) > kSheetWorkerCellThreshold) {
        tsv = co_await QtConcurrent::run(sheetTsvOffThread, request.workbook, request.sheetIndex,
                                         range, request.formulas);
        if (owned && request.owner.isNull())
            co_return;
    } else {
        tsv = sheetRangeTsv(sheet, range, request.formulas);
    }
    const bool accepted = request.clipboard->setText(tsv.text);
    if (!request.messages)
        co_return;
    if (!accepted) {
        request.messages->hideCurrent();
        request.messages->show(QStringLiteral("Could not copy."), kSheetCopyFailureMillis);
        co_return;
    }
    const QString notes = sheetCopyNotes(tsv);
    if (notes.isEmpty())
        co_return;
    request.messages->hideCurrent();
    request.messages->show(notes, std::nullopt);
}

SheetStatusText::SheetStatusText(WorkbookHandle workbook, int sheetIndex, QObject *parent)
    : QObject(parent), m_workbook(std::move(workbook)), m_sheetIndex(sheetIndex)
{}

// Returns the label at once for small ranges. For large ones it returns an empty text and emits
// `changed` when the label is ready; asking again for the same range then returns the stored text.
QString SheetStatusText::text(const SheetSelection &selection, const SheetMerges &merges)
{
    if (selection.isSingleCell(merges))
        return {};
    if (m_range == selection.range)
        return m_text;
    const CellRange range = selection.range;
    // Stored before the label exists, so repeated calls during the wait get the empty text and
    // don't start a second count.
    m_range = range;
    // Each new range makes results for earlier ones stale: if a second range is asked for while
    // generation 1 is being counted, the generation becomes 2 and the first label is discarded on
    // arrival.
    const std::uint64_t generation = ++m_generation;
    const Sheet &sheet = m_workbook->sheets[std::size_t(m_sheetIndex)];
    const std::int64_t rows = std::min(range.lastRow, sheet.lastRow) - range.firstRow + 1;
    const std::int64_t columns =
        std::min(range.lastColumn, sheet.lastColumn) - range.firstColumn + 1;
    // Both sides are tested because a selection beyond the used area gives values of zero or less,
    // and two negative ones would multiply to a positive count.
    if (rows > 0 && columns > 0 && rows * columns > kSheetWorkerCellThreshold) {
        m_text.clear();
        // Waiting for the event loop lets a fast-changing selection settle: ranges replaced before
        // the timer fires never start a worker. With `this` as context, the call is dropped if the
        // object is destroyed first.
        QTimer::singleShot(0, this,
                           [this, range, generation] { startDeferred(range, generation); });
        return {};
    }
    m_text = SheetStats::of(sheet, range).label();
    return m_text;
}

void SheetStatusText::startDeferred(CellRange range, std::uint64_t generation)
{
    if (generation != m_generation)
        return;
    computeDeferred(QPointer<SheetStatusText>(this), m_workbook, m_sheetIndex, range, generation);
}

QCoro::Task<> SheetStatusText::computeDeferred(QPointer<SheetStatusText> self,
                                               WorkbookHandle workbook, int sheetIndex,
                                               CellRange range, std::uint64_t generation)
{
    const QString label =
        co_await QtConcurrent::run(sheetStatsLabelOffThread, workbook, sheetIndex, range);
    // The object may have been destroyed or given another range during the wait, so `self` is
    // tested before any member is touched.
    if (!self || self->m_generation != generation)
        co_return;
    self->m_text = label;
    emit self->changed();
}

} // namespace orvo
