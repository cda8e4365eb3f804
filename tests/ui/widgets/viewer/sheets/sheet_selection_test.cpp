#include "ui/widgets/viewer/sheets/sheet_selection.h"

#include "support/async.h"
#include "support/sheet_grid_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>

#include <cmath>
#include <limits>

namespace orvo {
namespace {

using test::GridCell;
using test::gridSheet;

// A click on C3 inside B2:C3 selects the whole range. The anchor moves to the range's first cell,
// while the focus stays on the clicked cell.
TEST(SheetSelectionMerges, ClickInsideAMergedRangeSelectsItWhole)
{
    const SheetMerges merges({{1, 1, 2, 2}});
    const SheetSelection selection = SheetSelection::cell(2, 2, merges);
    EXPECT_EQ(selection.range, (CellRange{1, 1, 2, 2}));
    EXPECT_EQ(selection.anchorRow, 1);
    EXPECT_EQ(selection.anchorColumn, 1);
    EXPECT_EQ(selection.focusRow, 2);
    EXPECT_EQ(selection.focusColumn, 2);
    // Single means one visible cell, so a selection equal to one merged range counts, and one that
    // reaches a column further does not.
    EXPECT_TRUE(selection.isSingleCell(merges));
    EXPECT_FALSE(SheetSelection::span(1, 1, 2, 3, merges).isSingleCell(merges));
}

// Growing has to be repeated until nothing changes, because taking in one merged range can make
// the selection touch another.
TEST(SheetSelectionMerges, SpansGrowUntilNoMergedRangeCrossesTheirBorder)
{
    // A1:B1 touches B1:B3; the grown A1:B3 then touches A3:A4.
    const SheetMerges merges({{0, 1, 2, 1}, {2, 0, 3, 0}, {10, 10, 11, 11}});
    // The steps are A1:B1, then A1:B3 through the first range, then A1:B4 through the second. The
    // third range is never touched and stays out.
    const SheetSelection selection = SheetSelection::span(0, 0, 0, 1, merges);
    EXPECT_EQ(selection.range, (CellRange{0, 0, 3, 1}));
    // An anchor inside a merged range moves to its first cell; the focus stays.
    const SheetSelection fromMerged = SheetSelection::span(2, 1, 5, 5, merges);
    EXPECT_EQ(fromMerged.anchorRow, 0);
    EXPECT_EQ(fromMerged.anchorColumn, 1);
    EXPECT_EQ(fromMerged.focusRow, 5);
    EXPECT_EQ(fromMerged.range, (CellRange{0, 1, 5, 5}));
    // The corners may come in any order: an anchor below and to the right of the focus gives the
    // same normalised range.
    EXPECT_EQ(SheetSelection::span(5, 5, 4, 4, SheetMerges()).range, (CellRange{4, 4, 5, 5}));
}

// Plain arrows start from the anchor and give a new selection of one cell; with shift the focus
// moves and the anchor stays. Both skip hidden lines and step over a merged range as if it were
// one cell.
TEST(SheetSelectionKeys, ArrowsAndShiftArrows)
{
    Sheet sheet;
    sheet.hiddenColumns = {2};
    sheet.merges = {{1, 0, 3, 1}};
    const SheetLayout layout(sheet, std::make_shared<const SheetMerges>(sheet.merges), 1.0);
    const SheetMerges &merges = layout.merges();
    // `range` is the expected selection after growing, so it can be wider than anchor and focus
    // alone. In the last case they are D1 and B5, and the merged range A2:B4 pulls in column A,
    // giving {0, 0, 4, 3}.
    const struct {
        const char *name;
        SheetSelection start;
        int rowStep;
        int columnStep;
        bool extend;
        CellRange range;
        std::int64_t focusRow;
        std::int64_t focusColumn;
    } cases[] = {
        {"down from the merged rows 2 to 4 lands on row 5",
         SheetSelection::cell(2, 1, merges),
         1,
         0,
         false,
         {4, 0, 4, 0},
         4,
         0},
        {"up from the merged range starts at its first row",
         SheetSelection::cell(3, 0, merges),
         -1,
         0,
         false,
         {0, 0, 0, 0},
         0,
         0},
        {"right from the merged range leaves past its last column",
         SheetSelection::cell(1, 0, merges),
         0,
         1,
         false,
         {1, 3, 1, 3},
         1,
         3},
        {"shift+right extends past the hidden column",
         SheetSelection::cell(0, 1, merges),
         0,
         1,
         true,
         {0, 1, 0, 3},
         0,
         3},
        {"up from the first row stays",
         SheetSelection::cell(0, 4, merges),
         -1,
         0,
         false,
         {0, 4, 0, 4},
         0,
         4},
        // The merged range makes the grid 104 rows long.
        {"down from the last row stays",
         SheetSelection::cell(103, 4, merges),
         1,
         0,
         false,
         {103, 4, 103, 4},
         103,
         4},
        {"left from the first column stays",
         SheetSelection::cell(5, 0, merges),
         0,
         -1,
         false,
         {5, 0, 5, 0},
         5,
         0},
        {"an arrow collapses a range next to its anchor",
         SheetSelection::span(5, 5, 8, 8, merges),
         0,
         1,
         false,
         {5, 6, 5, 6},
         5,
         6},
        {"shift+down from a focus inside the merged range steps past it",
         SheetSelection::span(0, 3, 2, 1, merges),
         1,
         0,
         true,
         {0, 0, 4, 3},
         4,
         1},
    };
    // The focus is compared separately, since two results with equal ranges can still continue
    // differently on the next shift+arrow.
    for (const auto &c : cases) {
        const SheetSelection result = c.extend ? c.start.extended(c.rowStep, c.columnStep, layout)
                                               : c.start.moved(c.rowStep, c.columnStep, layout);
        EXPECT_EQ(result.range, c.range) << c.name << ": " << result.range.toString().toStdString();
        EXPECT_EQ(result.focusRow, c.focusRow) << c.name;
        EXPECT_EQ(result.focusColumn, c.focusColumn) << c.name;
    }
}

// If the range holds numbers, the count is that of the numbers: 1, 2 and "x" give a count of 2 and
// an average of 3 / 2 = 1.5. Without numbers, texts and truth values are counted instead. Cells
// with only a style or an empty text never count, and a count of zero leaves the label empty.
TEST(SheetStatsLabel, CountsSumsAndAverages)
{
    Sheet package = gridSheet({
        {0, 0, 1.0, "1"},
        {1, 0, qint64(2), "2"},
        {2, 0, QStringLiteral("x"), "x"},
        {3, 0, QVariant(), "", test::gridFill(0xFFFF0000)},
        {0, 2, QStringLiteral("a"), "a"},
        {1, 2, QStringLiteral("b"), "b"},
        {0, 4, true, "TRUE"},
        {0, 5, QStringLiteral("1"), "1"},
        {1, 5, QStringLiteral("2"), "2"},
        {3, 6, QStringLiteral(""), ""},
    });
    Sheet csv = package;
    // With this flag the sheet's texts stand for values, so "1" and "2" are summed. Without it the
    // same cells are merely two texts.
    csv.textValues = true;
    const struct {
        const char *name;
        const Sheet *sheet;
        CellRange range;
        const char *label;
    } cases[] = {
        {"numbers and a text", &package, {0, 0, 3, 0}, "Average: 1.5    Count: 2    Sum: 3"},
        {"two texts", &package, {0, 2, 1, 2}, "Count: 2"},
        {"nothing stored", &package, {10, 10, 20, 20}, ""},
        {"only a style and an empty text", &package, {3, 0, 3, 6}, ""},
        {"a truth value is counted", &package, {0, 4, 0, 4}, "Count: 1"},
        {"number-like texts of a package", &package, {0, 5, 1, 5}, "Count: 2"},
        {"number-like texts of delimited text",
         &csv,
         {0, 5, 1, 5},
         "Average: 1.5    Count: 2    Sum: 3"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SheetStats::of(*c.sheet, c.range).label(), QString::fromUtf8(c.label)) << c.name;
}

TEST(SheetStatsLabel, HiddenRowsAndColumnsAreLeftOut)
{
    Sheet sheet = gridSheet({{0, 0, 1.0, "1"}, {1, 0, 5.0, "5"}, {0, 1, 7.0, "7"}});
    sheet.hiddenRows = {1};
    sheet.hiddenColumns = {1};
    // Row 2 hides the 5 and column B the 7, which leaves the 1.
    EXPECT_EQ(SheetStats::of(sheet, {0, 0, 1, 1}).label(), u"Average: 1    Count: 1    Sum: 1");
    Sheet shown = sheet;
    shown.hiddenRows.clear();
    shown.hiddenColumns.clear();
    // Here the rule is reversed: rows are hidden by default and only those in `shownRows` are
    // visible. Row 2 is the one listed, so its 5 is all that counts.
    shown.zeroHeight = true;
    shown.shownRows = {1};
    EXPECT_EQ(SheetStats::of(shown, {0, 0, 1, 1}).label(), u"Average: 5    Count: 1    Sum: 5");
}

// Status numbers are rounded to ten significant digits, and trailing zeros are dropped. Exponents
// are written with a capital E, a sign and at least two digits.
TEST(SheetNumberText, StatusNumbers)
{
    // Rounding comes before the choice of notation: 9999999999.5 has ten digits before the point
    // but rounds up to 10000000000, so it is written as 1E+10. Negative zero loses its sign.
    const struct {
        double x;
        const char *text;
    } cases[] = {
        {1234.5, "1234.5"},
        {1.0 / 3, "0.3333333333"},
        {2.0 / 3, "0.6666666667"},
        {0.1 + 0.2, "0.3"},
        {1.5e12, "1.5E+12"},
        {9999999999.5, "1E+10"},
        {5e-8, "5E-08"},
        {1e100, "1E+100"},
        {0.000001, "0.000001"},
        {-0.0, "0"},
        {0.0, "0"},
        {-1234.5, "-1234.5"},
        {1.5e-9, "1.5E-09"},
        {-2.5e-300, "-2.5E-300"},
        // A tie rounds up, as toPrecision does.
        {12345678905.0, "1.234567891E+10"},
        {100, "100"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatStatusNumber(c.x), QString::fromLatin1(c.text)) << c.text;
}

// A formula takes precedence over the stored value and is shown after an equals sign, in braces if
// it is an array formula. Only a cell without a formula shows its value.
TEST(SheetNumberText, FormulaBarTexts)
{
    // Returns an optional so that the absent cell and the built ones fit in the same column of the
    // table.
    const auto cell = [](QVariant value, std::optional<QString> formula = std::nullopt,
                         bool array = false, bool shared = false) {
        Cell c;
        c.value = std::move(value);
        c.formula = std::move(formula);
        c.arrayFormula = array;
        c.sharedFormula = shared;
        return std::optional<Cell>(c);
    };
    // Fractions are rounded to 15 significant digits, so 0.1 + 0.2 reads 0.3. Whole numbers differ
    // by size: 42 is plain, 1e15 ends in ".0", and 1e21 switches to an exponent, here with a small
    // e.
    const struct {
        std::optional<Cell> cell;
        const char *text;
    } cases[] = {
        {std::nullopt, ""},
        {cell(QVariant()), ""},
        {cell(true), "TRUE"},
        {cell(false), "FALSE"},
        {cell(3.0, QStringLiteral("A1+2")), "=A1+2"},
        {cell(3.0, QStringLiteral("A1:B2*2"), true), "{=A1:B2*2}"},
        {cell(3.0, QStringLiteral("C1*2"), false, true), "=C1*2"},
        {cell(qint64(-17)), "-17"},
        {cell(QStringLiteral("text")), "text"},
        {cell(42.0), "42"},
        {cell(0.1 + 0.2), "0.3"},
        {cell(1.0 / 3), "0.333333333333333"},
        {cell(1e15), "1000000000000000.0"},
        {cell(1.5e-7), "1.5e-7"},
        {cell(-2.5), "-2.5"},
        {cell(1e21), "1e+21"},
        {cell(123456789012345680.0), "123456789012345680.0"},
        {cell(std::numeric_limits<double>::infinity()), "Infinity"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sheetFormulaBarText(c.cell), QString::fromLatin1(c.text)) << c.text;
}

// Fields are separated by tabs and rows by newlines, with no newline at the end. The displayed
// text is copied, so 1.5 shown as "1.50" stays "1.50". A field with a tab, a line break, a
// carriage return or a quote is quoted, and quotes inside it are doubled.
TEST(SheetCopyText, FieldsRowsAndQuotes)
{
    const Sheet sheet = gridSheet({
        {0, 0, QStringLiteral("a"), "a"},
        {0, 1, QStringLiteral("b\tc"), "b\tc"},
        {0, 2, 1.5, "1.50"},
        {1, 1, QStringLiteral("say \"hi\""), "say \"hi\""},
        {1, 2, QStringLiteral("two\nlines"), "two\nlines"},
        {3, 0, QStringLiteral("r\r"), "r\r"},
    });
    // Missing cells still produce empty fields, so the columns keep their places: row 2 begins
    // with a tab because A2 is absent, and the empty row 3 of two columns is a single tab.
    const struct {
        CellRange range;
        const char *text;
    } cases[] = {
        {{0, 0, 1, 2}, "a\t\"b\tc\"\t1.50\n\t\"say \"\"hi\"\"\"\t\"two\nlines\""},
        {{2, 0, 3, 1}, "\t\n\"r\r\"\t"},
        {{0, 1, 0, 1}, "\"b\tc\""},
        {{9, 9, 9, 9}, ""},
    };
    for (const auto &c : cases) {
        const SheetTsv tsv = sheetRangeTsv(sheet, c.range, false);
        EXPECT_EQ(tsv.text, QString::fromUtf8(c.text)) << c.text;
        EXPECT_FALSE(tsv.truncated);
    }
    EXPECT_EQ(sheetRangeTsv(sheet, {0, 0, 1, 2}, false).rows, 2);
}

// The cap is 16,777,216 characters. A row that would pass it is left out whole, unless it is the
// first one, which is cut instead so that something is copied.
TEST(SheetCopyText, HugeCellsStopTheCopyAfterWholeRowsAtSixteenMillionCharacters)
{
    // Few cells, each far longer than any reader keeps, so that only the text cap can stop it.
    const QString huge(5'000'000, u'x');
    std::vector<GridCell> cells;
    for (std::int64_t r = 0; r < 3; ++r)
        for (std::int64_t c = 0; c < 2; ++c)
            cells.push_back({r, c, huge, huge});
    const Sheet sheet = gridSheet(cells);
    const SheetTsv rows = sheetRangeTsv(sheet, {0, 0, 2, 1}, false);
    EXPECT_EQ(rows.rows, 1);
    EXPECT_TRUE(rows.truncated);
    // One row is two texts of 5,000,000 and a tab. A second row would bring the total to over 20
    // million, so copying stops after the first.
    EXPECT_EQ(rows.text.size(), 10'000'001);
    EXPECT_EQ(sheetCopyNotes(rows),
              u"Copied the first 1 rows. Copying stops at about 16 million characters.");

    // One row alone past the cap is cut at it.
    std::vector<GridCell> wide;
    for (std::int64_t c = 0; c < 4; ++c)
        wide.push_back({0, c, huge, huge});
    const SheetTsv cut = sheetRangeTsv(gridSheet(wide), {0, 0, 0, 3}, false);
    // The row counts as copied even though its end is missing; `truncated` is what tells the
    // difference.
    EXPECT_EQ(cut.rows, 1);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.text.size(), 16'777'216);
}

// The cap of 1,000,000 counts positions in the range, empty ones included, and is rounded down to
// whole rows. The single cell in column 200 makes the sheet wide without filling it.
TEST(SheetCopyText, LargeRangesStopAtAboutAMillionCellsInWholeRows)
{
    std::vector<GridCell> cells;
    for (std::int64_t r = 0; r < 10'000; ++r)
        cells.push_back({r, 0, qint64(r), QString::number(r)});
    cells.push_back({9'999, 199, QStringLiteral("end"), "end"});
    const Sheet sheet = gridSheet(cells);

    const SheetTsv wide = sheetRangeTsv(sheet, {0, 0, 9'999, 199}, false);
    // 1,000,000 / 200 columns = 5,000 rows, joined by 4,999 newlines.
    EXPECT_EQ(wide.rows, 5'000);
    EXPECT_TRUE(wide.truncated);
    EXPECT_EQ(wide.text.count(u'\n'), 4'999);
    // The last row copied has index 4,999. Its 199 empty fields after the number appear as 199
    // tabs.
    EXPECT_TRUE(wide.text.endsWith(QStringLiteral("4999") + QString(199, u'\t')));
    EXPECT_EQ(sheetCopyNotes(wide),
              u"Copied the first 5,000 rows. Copying stops at about 1,000,000 cells.");

    const SheetTsv narrower = sheetRangeTsv(sheet, {0, 0, 9'999, 149}, false);
    // 1,000,000 / 150 is 6,666.7, and the unfinished row is dropped.
    EXPECT_EQ(narrower.rows, 6'666);
    EXPECT_TRUE(narrower.truncated);

    // One column of 10,000 cells is far below the cap, so there is no note.
    const SheetTsv whole = sheetRangeTsv(sheet, {0, 0, 9'999, 0}, false);
    EXPECT_EQ(whole.rows, 10'000);
    EXPECT_FALSE(whole.truncated);
    EXPECT_EQ(sheetCopyNotes(whole), u"");
}

TEST(SheetCopyText, FormulasModeCopiesSharedFollowersAsValues)
{
    CellExtras leader;
    leader.formula = QStringLiteral("A1*2");
    // The follower carries the leader's formula text, which is not adjusted to its own row.
    // Copying it as a formula would give a wrong reference, so its value is taken.
    CellExtras follower = leader;
    follower.sharedFormula = true;
    CellExtras array;
    array.formula = QStringLiteral("SUM(A1:A2*B1:B2)");
    array.arrayFormula = true;
    const Sheet sheet = gridSheet({
        {0, 0, 1.0, "1"},
        {0, 1, 2.0, "2", {}, leader},
        {1, 1, 4.0, "4", {}, follower},
        {2, 1, 6.0, "6", {}, follower},
        {3, 1, 9.0, "9", {}, array},
    });
    const SheetTsv formulas = sheetRangeTsv(sheet, {0, 0, 3, 1}, true);
    // The leader and the array formula are copied as formulas, the latter without braces. The two
    // followers give 4 and 6 and are counted for the note.
    EXPECT_EQ(formulas.text, u"1\t=A1*2\n\t4\n\t6\n\t=SUM(A1:A2*B1:B2)");
    EXPECT_EQ(formulas.sharedFormulaCells, 2);
    EXPECT_EQ(sheetCopyNotes(formulas), u"Shared formula cells were copied as their values.");
    const SheetTsv values = sheetRangeTsv(sheet, {0, 0, 3, 1}, false);
    EXPECT_EQ(values.text, u"1\t2\n\t4\n\t6\n\t9");
    // The count belongs to formulas mode; copying values leaves it at zero and so causes no note.
    EXPECT_EQ(values.sharedFormulaCells, 0);
}

// The used area ends at row 5 and column 3, the position of the last stored cell. A selection
// wholly outside it shrinks to its own first cell, which copies as an empty text.
TEST(SheetCopyText, TheCopiedRangeIsClippedToTheUsedArea)
{
    const Sheet sheet = gridSheet({{0, 0, 1.0, "1"}, {5, 3, 2.0, "2"}});
    const struct {
        CellRange selection;
        CellRange copied;
    } cases[] = {
        {{0, 0, 99, 25}, {0, 0, 5, 3}},
        {{2, 1, 3, 2}, {2, 1, 3, 2}},
        {{50, 30, 60, 40}, {50, 30, 50, 30}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sheetCopyRange(sheet, c.selection), c.copied)
            << c.selection.toString().toStdString();
    EXPECT_EQ(sheetRangeTsv(sheet, sheetCopyRange(sheet, {50, 30, 60, 40}), false).text, u"");
}

// Stores the text before answering, so a refused copy can be told from one that was never
// attempted.
class RecordingClipboard : public SheetClipboard {
public:
    explicit RecordingClipboard(bool accepts) : m_accepts(accepts) {}
    bool setText(const QString &text) override
    {
        texts.push_back(text);
        return m_accepts;
    }
    std::vector<QString> texts;

private:
    bool m_accepts;
};

// Hiding and showing go into one list, which makes their order part of the comparison. A message
// without a duration is recorded with a dash.
class RecordingMessages : public SheetMessageArea {
public:
    void hideCurrent() override { events.push_back(QStringLiteral("hide")); }
    void show(const QString &text, std::optional<std::int64_t> durationMillis) override
    {
        events.push_back(text + QStringLiteral(" / ") +
                         (durationMillis ? QString::number(*durationMillis) : QStringLiteral("-")));
    }
    std::vector<QString> events;
};

// Wraps the sheet as the only one of its workbook, so the tests address it as sheet 0.
WorkbookHandle copyWorkbook(Sheet sheet)
{
    auto workbook = std::make_shared<Workbook>();
    workbook->sheets.push_back(std::move(sheet));
    return workbook;
}

TEST(SheetCopyOperation, TellsTheUserWhatTheClipboardGot)
{
    std::vector<GridCell> cells;
    for (std::int64_t r = 0; r < 10'000; ++r)
        cells.push_back({r, 0, qint64(r), QString::number(r)});
    // This cell widens the used area to 10,000 rows by 200 columns. The selection of 50,000 rows
    // is clipped to that before copying.
    cells.push_back({9'999, 199, QStringLiteral("end"), "end"});
    const WorkbookHandle big = copyWorkbook(gridSheet(cells));
    const WorkbookHandle small = copyWorkbook(gridSheet({{0, 0, 1.0, "1"}, {0, 1, 2.0, "2"}}));

    // A length of -1 marks the case in which the newlines are counted instead of the characters.
    // The length 3 is "1", a tab and "2".
    const struct {
        const char *name;
        WorkbookHandle workbook;
        CellRange selection;
        bool accepts;
        std::vector<QString> events;
        qsizetype length;
    } cases[] = {
        {"a plain copy says nothing", small, {0, 0, 0, 1}, true, {}, 3},
        {"a refusing clipboard",
         small,
         {0, 0, 0, 1},
         false,
         {QStringLiteral("hide"), QStringLiteral("Could not copy. / 4000")},
         3},
        // 2,000,000 cells: written on a worker, then cut to whole rows.
        {"a copy that was cut",
         big,
         {0, 0, 49'999, 199},
         true,
         {QStringLiteral("hide"),
          QStringLiteral(
              "Copied the first 5,000 rows. Copying stops at about 1,000,000 cells. / -")},
         -1},
    };
    for (const auto &c : cases) {
        auto clipboard = std::make_shared<RecordingClipboard>(c.accepts);
        auto messages = std::make_shared<RecordingMessages>();
        QObject owner;
        test::await(copySheetSelection(
            {c.workbook, 0, c.selection, false, clipboard, messages, QPointer<QObject>(&owner)}));
        // ASSERT is used because front() below needs an element.
        ASSERT_EQ(clipboard->texts.size(), 1u) << c.name;
        if (c.length >= 0)
            EXPECT_EQ(clipboard->texts.front().size(), c.length) << c.name;
        else
            EXPECT_EQ(clipboard->texts.front().count(u'\n'), 4'999) << c.name;
        EXPECT_EQ(messages->events, c.events) << c.name;
    }
}

TEST(SheetCopyOperation, WithoutAMessageAreaOrAfterTheViewWentNothingIsSaid)
{
    std::vector<GridCell> cells;
    for (std::int64_t r = 0; r < 1'000; ++r)
        cells.push_back({r, 199, qint64(r), QString::number(r)});
    const WorkbookHandle workbook = copyWorkbook(gridSheet(cells));
    auto refusing = std::make_shared<RecordingClipboard>(false);
    // Without a message area the refusal goes unreported, but the clipboard is still offered the
    // text.
    test::await(copySheetSelection({workbook, 0, {0, 0, 0, 0}, false, refusing, nullptr, {}}));
    EXPECT_EQ(refusing->texts.size(), 1u);

    // The large copy finishes after its view is gone: the clipboard is left alone. The workers
    // are held until the view has gone, so the copy cannot be done before.
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // With one thread, and that one blocked, the copy's job has to queue behind the blocker. The
    // semaphore starts at zero, so acquire() waits until release() below.
    pool->setMaxThreadCount(1);
    QSemaphore held;
    pool->start([&held] { held.acquire(); });
    auto clipboard = std::make_shared<RecordingClipboard>(true);
    auto messages = std::make_shared<RecordingMessages>();
    auto owner = std::make_unique<QObject>();
    // The range is 1,000 by 200 cells, large enough to go to a worker. The task has to be started
    // while the owner still exists, so that its disappearance happens during the copy.
    QCoro::Task<> copying = copySheetSelection({workbook,
                                                0,
                                                {0, 0, 999, 199},
                                                false,
                                                clipboard,
                                                messages,
                                                QPointer<QObject>(owner.get())});
    // The owner goes before the worker is released. In the opposite order the copy might finish
    // first and fill the clipboard.
    owner.reset();
    held.release();
    test::await(std::move(copying));
    // The pool is shared by the whole process, so the old limit is restored for the tests that
    // follow.
    pool->setMaxThreadCount(threads);
    EXPECT_TRUE(clipboard->texts.empty());
    EXPECT_TRUE(messages->events.empty());
}

// The used part of the selection decides which path is taken: 1,000 rows by 200 columns are
// 200,000 cells, above the limit for summing at once.
TEST(SheetStatusTextCache, LargeSelectionsAreSummedOneTurnLaterOnAWorker)
{
    std::vector<GridCell> cells{{0, 0, 2.0, "2"}, {999, 199, 4.0, "4"}, {5, 5, 1.0, "1"}};
    const WorkbookHandle workbook = copyWorkbook(gridSheet(cells));
    const SheetMerges merges;
    SheetStatusText status(workbook, 0);
    QSignalSpy changed(&status, &SheetStatusText::changed);

    const SheetSelection all = SheetSelection::span(0, 0, 1'099, 225, merges);
    // The first request returns an empty text and starts the work. After `changed`, asking again
    // for the same selection gives the finished text: (2 + 4 + 1) / 3.
    EXPECT_EQ(status.text(all, merges), u"");
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(status.text(all, merges), u"Average: 2.333333333    Count: 3    Sum: 7");

    // At most 100,000 used cells are summed at once; a single cell shows nothing.
    const SheetSelection some = SheetSelection::span(0, 0, 499, 199, merges);
    EXPECT_EQ(status.text(some, merges), u"Average: 1.5    Count: 2    Sum: 3");
    EXPECT_EQ(status.text(SheetSelection::cell(0, 0, merges), merges), u"");
}

// Asking for a new range makes the pending sum for the old one obsolete. Its result must neither
// raise `changed` nor replace the text that now belongs to the small range.
TEST(SheetStatusTextCache, AResultForAnOlderRangeIsDropped)
{
    std::vector<GridCell> cells{{0, 0, 2.0, "2"}, {999, 199, 4.0, "4"}};
    const WorkbookHandle workbook = copyWorkbook(gridSheet(cells));
    const SheetMerges merges;
    SheetStatusText status(workbook, 0);
    QSignalSpy changed(&status, &SheetStatusText::changed);
    EXPECT_EQ(status.text(SheetSelection::span(0, 0, 999, 199, merges), merges), u"");
    const SheetSelection small = SheetSelection::span(0, 0, 1, 1, merges);
    EXPECT_EQ(status.text(small, merges), u"Average: 2    Count: 1    Sum: 2");
    // The wait runs the event loop for 300 ms, giving a late result the chance to arrive; the text
    // is then read again to see that it did not change.
    EXPECT_FALSE(changed.wait(300));
    EXPECT_EQ(status.text(small, merges), u"Average: 2    Count: 1    Sum: 2");
}

} // namespace
} // namespace orvo
