/*
 * Builds small xlsx packages in memory, parses them whole and checks the sheets that come out.
 * Most tests give only the rows, and where needed the XML before and after them, to a helper that
 * adds a fixed set of styles and shared strings; a second helper lists the stored cells as
 * "A1=display". They cover cell positions, formulas, value types, number formats, geometry and
 * merges, then the caps on rows, columns and cells together with the note that tells the reader
 * about them. The last test reads a workbook file from disk instead.
 */
#include "services/viewer/sheets/xlsx_parser.h"

#include "services/viewer/sheets/xlsx_reader.h"
#include "support/xlsx_test_package.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>

namespace orvo {
namespace {

using test::XlsxTestPackage;
using test::xlsxTestSheet;

// Style 0 is the default and style 1 is bold. The second one lets a test tell a cell that is kept
// for its style from one that is dropped.
const QByteArray kWorksheetStyles =
    "<styleSheet><fonts><font/><font><b/></font></fonts><cellXfs><xf/><xf fontId=\"1\"/></cellXfs>"
    "</styleSheet>";

Workbook worksheetRead(const QByteArray &rows, const QByteArray &before = {},
                       const QByteArray &after = {}, const QByteArray &properties = {})
{
    // There is a single shared string, so index 0 is the only valid one; the tests on values rely
    // on that.
    XlsxTestPackage package;
    package.styles = kWorksheetStyles;
    package.sharedStrings = "<sst><si><t>zero</t></si></sst>";
    package.workbookProperties = properties;
    package.sheets = {xlsxTestSheet(rows, before, after)};
    return parseXlsx(package.bytes());
}

// "A1=display" for every stored cell, in order.
QStringList worksheetCells(const Sheet &sheet)
{
    QStringList lines;
    // The bounds cover the largest grid an xlsx sheet can have, so no stored cell is left out of
    // the list.
    sheet.cells.sweep({0, 0, 1'048'576, 16'384}, [&](std::int64_t row, std::int64_t column,
                                                     const QVariant &, QStringView display) {
        // A single letter is enough only up to column index 25, "Z"; tests that list cells this
        // way have to stay within it. The display is filled in last, so a "%" in it is not taken
        // for a marker.
        lines << QStringLiteral("%1%2=%3")
                     .arg(QChar(char16_t(u'A' + column)))
                     .arg(row + 1)
                     .arg(display);
    });
    return lines;
}

TEST(WorksheetReader, CellPositions)
{
    // A cell without `r` stays in its row element's row, even after a cell that named another.
    const Sheet sheet =
        worksheetRead("<row><c><v>1</v></c><c><v>2</v></c><c r=\"E1\"><v>3</v></c><c><v>4</v></c>"
                      "</row><row><c><v>5</v></c></row><row r=\"3\"><c r=\"B5\"><v>6</v></c>"
                      "<c><v>7</v></c></row>")
            .sheets[0];
    // Cells without a reference follow the previous one: after E1 comes F1. The second row has no
    // number and becomes row 2. In row 3 the cell named B5 is stored in row 5, and the next one
    // goes on from its column but in row 3, as C3.
    EXPECT_EQ(worksheetCells(sheet),
              (QStringList{"A1=1", "B1=2", "E1=3", "F1=4", "A2=5", "C3=7", "B5=6"}));
    // Indexes count from zero, so 4 is row 5, reached only by the cell B5, and 5 is column F.
    EXPECT_EQ(sheet.lastRow, 4);
    EXPECT_EQ(sheet.lastColumn, 5);
}

TEST(WorksheetReader, SharedAndArrayFormulas)
{
    const Sheet sheet =
        worksheetRead("<row r=\"1\"><c r=\"A1\"><f t=\"shared\" si=\"0\" ref=\"A1:A3\">B1*2</f>"
                      "<v>2</v></c></row><row r=\"2\"><c r=\"A2\"><f t=\"shared\" si=\"0\"/>"
                      "<v>4</v></c><c r=\"B2\"><f t=\"array\" ref=\"B2:C3\">SUM(X1:X9)</f><v>1</v>"
                      "</c><c r=\"C2\"><v>1</v></c></row><row r=\"3\"><c r=\"B3\"><v>1</v></c>"
                      "<c r=\"C3\"><f>OWN()</f><v>1</v></c><c r=\"D3\"><f t=\"shared\" si=\"9\"/>"
                      "<v>5</v></c></row>")
            .sheets[0];
    // A1 defines shared formula 0 and is not marked shared itself; A2 gets the same text, with B1
    // not moved to B2, and the mark. The array over B2:C3 covers four cells, but C3 keeps the
    // formula of its own. D3 names a shared formula that nobody defined, so it has a value and no
    // formula.
    const struct {
        int row, column;
        std::optional<QString> formula;
        bool shared, array;
    } cases[] = {
        {0, 0, QStringLiteral("B1*2"), false, false},
        {1, 0, QStringLiteral("B1*2"), true, false},
        {1, 1, QStringLiteral("SUM(X1:X9)"), false, true},
        {1, 2, QStringLiteral("SUM(X1:X9)"), false, true},
        {2, 1, QStringLiteral("SUM(X1:X9)"), false, true},
        {2, 2, QStringLiteral("OWN()"), false, false},
        {2, 3, std::nullopt, false, false},
    };
    for (const auto &c : cases) {
        const std::optional<Cell> cell = sheet.cells.cell(c.row, c.column);
        ASSERT_TRUE(cell) << c.row << "," << c.column;
        EXPECT_EQ(cell->formula, c.formula) << c.row << "," << c.column;
        EXPECT_EQ(cell->sharedFormula, c.shared) << c.row << "," << c.column;
        EXPECT_EQ(cell->arrayFormula, c.array) << c.row << "," << c.column;
    }
}

TEST(WorksheetReader, Values)
{
    const Sheet sheet =
        worksheetRead(
            "<row>"
            "<c t=\"d\"><v>1900-03-01</v></c><c t=\"d\"><v>1900-02-28</v></c>"
            "<c><v>3.0</v></c><c><v>2147483648</v></c><c><v> 7 </v></c><c><v>abc</v></c>"
            "<c t=\"s\"><v>5</v></c><c t=\"s\" s=\"1\"><v>5</v></c><c t=\"b\"><v/></c>"
            "<c><v></v></c><c t=\"b\"><v>1</v></c><c t=\"b\"><v>0</v></c>"
            "<c t=\"inlineStr\"><is><r><t>one </t></r><r><t>two</t></r><rPh><t>x</t></rPh>"
            "<t>_x000D_</t></is></c>"
            "<c t=\"e\"><v>#DIV/0!</v></c><c t=\"s\"><v> 0 </v></c><c t=\"d\"><v>not a date</v></c>"
            "</row>")
            .sheets[0];
    const SheetCells &cells = sheet.cells;
    // Excel's 1900 calendar counts a 29 February 1900 as day 60, so 28 February is 59 and 1 March
    // is 61.
    EXPECT_EQ(cells.cell(0, 0)->value, QVariant(qint64(61)));
    EXPECT_EQ(cells.cell(0, 1)->value, QVariant(qint64(59)));
    // A whole number becomes an integer even when written as 3.0. 2147483648, one above the
    // largest 32-bit integer, becomes a double.
    EXPECT_EQ(cells.cell(0, 2)->value, QVariant(qint64(3)));
    EXPECT_EQ(cells.cell(0, 3)->value, QVariant(2147483648.0));
    EXPECT_EQ(cells.cell(0, 4)->value, QVariant(qint64(7)));
    EXPECT_EQ(cells.cell(0, 5)->value, QVariant(QStringLiteral("abc")));
    // Index 5 points past the one shared string, so there is no value. With the default style
    // nothing is stored; the same cell with style 1 stays, without a value.
    EXPECT_FALSE(cells.cell(0, 6)) << "string index out of range, default style";
    ASSERT_TRUE(cells.cell(0, 7)) << "kept for its style";
    EXPECT_FALSE(cells.cell(0, 7)->value.isValid());
    // An empty value leaves no cell, neither for a boolean nor for a number.
    EXPECT_FALSE(cells.cell(0, 8));
    EXPECT_FALSE(cells.cell(0, 9));
    EXPECT_EQ(cells.cell(0, 10)->display, u"TRUE");
    EXPECT_EQ(cells.cell(0, 11)->value, QVariant(false));
    // The runs and the direct text join in order, _x000D_ becomes a carriage return and the
    // phonetic "x" is left out.
    EXPECT_EQ(cells.cell(0, 12)->value, QVariant(QStringLiteral("one two\r")));
    const std::optional<Cell> error = cells.cell(0, 13);
    EXPECT_TRUE(error->error);
    EXPECT_EQ(error->display, u"#DIV/0!");
    EXPECT_EQ(cells.cell(0, 14)->value, QVariant(QStringLiteral("zero")));
    // A date that cannot be read is kept as its text and not lost.
    EXPECT_EQ(cells.cell(0, 15)->value, QVariant(QStringLiteral("not a date")));

    const Sheet in1904 = worksheetRead("<row><c t=\"d\"><v>1904-01-02T12:00:00Z</v></c></row>", {},
                                       {}, "<workbookPr date1904=\"1\"/>")
                             .sheets[0];
    // In the 1904 calendar 1 January 1904 is day 0, so noon on the next day is 1.5.
    EXPECT_EQ(in1904.cells.cell(0, 0)->value, QVariant(1.5));
}

TEST(WorksheetReader, ErrorCodesDisplayUnchanged)
{
    // The list ends with a code made up for the test: what is displayed is the text of the file,
    // whether or not the code is a known one.
    const QStringList codes{"#NULL!",  "#DIV/0!",   "#VALUE!",       "#REF!",   "#NAME?",
                            "#NUM!",   "#N/A",      "#GETTING_DATA", "#SPILL!", "#CALC!",
                            "#FIELD!", "#BLOCKED!", "#CONNECT!",     "#BUSY!",  "#UNKNOWN!"};
    QByteArray cells;
    for (const QString &code : codes)
        cells += "<c t=\"e\"><v>" + code.toUtf8() + "</v></c>";
    const Sheet sheet = worksheetRead("<row>" + cells + "</row>").sheets[0];
    for (int i = 0; i < codes.size(); ++i) {
        const std::optional<Cell> cell = sheet.cells.cell(0, i);
        ASSERT_TRUE(cell) << codes[i].toStdString();
        EXPECT_EQ(cell->display, codes[i]);
        EXPECT_TRUE(cell->error);
    }
}

// Values repeat down columns under different formats, and one column never repeats: every
// cell keeps the display and colour of its own format, however often its value came before.
TEST(WorksheetReader, RepeatedValuesShowThroughTheirOwnFormats)
{
    // Styles 1 to 3 show two decimals, negative numbers in red, and text with "pre " in front. The
    // same small values and the same "abc" meet several of them, so a display remembered by value
    // alone would turn up under the wrong format.
    XlsxTestPackage package;
    package.styles = "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"0;[Red]-0\"/>"
                     "<numFmt numFmtId=\"165\" formatCode=\"0;-0;0;&quot;pre &quot;@\"/>"
                     "</numFmts><cellXfs><xf/><xf numFmtId=\"2\"/><xf numFmtId=\"164\"/>"
                     "<xf numFmtId=\"165\"/></cellXfs></styleSheet>";
    QByteArray rows;
    // Columns 0 to 2 repeat every 7 or 3 rows, while the fourth column, r.25, gives 6,000
    // different values.
    constexpr int kRows = 6'000;
    for (int r = 0; r < kRows; ++r) {
        const QByteArray small = QByteArray::number(r % 7);
        rows += "<row><c><v>" + small + "</v></c><c s=\"1\"><v>" + small +
                "</v></c><c s=\"2\"><v>" + QByteArray::number(r % 3 - 1) +
                "</v></c><c s=\"1\"><v>" + QByteArray::number(r) +
                ".25</v></c><c t=\"inlineStr\" s=\"3\"><is><t>abc</t></is></c>"
                "<c t=\"inlineStr\"><is><t>abc</t></is></c><c t=\"b\" s=\"2\"><v>" +
                QByteArray::number(r % 2) + "</v></c></row>";
    }
    package.sheets = {xlsxTestSheet(rows)};
    const Sheet sheet = parseXlsx(package.bytes()).sheets[0];
    for (int r = 0; r < kRows; ++r) {
        const auto cell = [&](int column) { return *sheet.cells.cell(r, column); };
        ASSERT_EQ(cell(0).display, QString::number(r % 7)) << r;
        ASSERT_EQ(cell(1).display, QString::number(r % 7) + QStringLiteral(".00")) << r;
        // r % 3 - 1 runs through -1, 0 and 1, so one row in three is red and the two after it must
        // not inherit the colour.
        const int signedValue = r % 3 - 1;
        ASSERT_EQ(cell(2).display, QString::number(signedValue)) << r;
        ASSERT_EQ(cell(2).displayArgb,
                  signedValue < 0 ? std::optional<std::uint32_t>(0xFFFF0000) : std::nullopt)
            << r;
        ASSERT_EQ(cell(3).display, QString::number(r) + QStringLiteral(".25")) << r;
        // A quarter is exact in binary, so the values can be compared without a tolerance.
        ASSERT_EQ(cell(3).value, QVariant(r + 0.25)) << r;
        ASSERT_EQ(cell(4).display, u"pre abc") << r;
        ASSERT_EQ(cell(5).display, u"abc") << r;
        ASSERT_EQ(cell(6).display, r % 2 ? u"TRUE" : u"FALSE") << r;
        // The boolean uses the format with the red section too, but takes no colour from it.
        ASSERT_FALSE(cell(6).displayArgb) << r;
    }
    EXPECT_EQ(sheet.cells.cell(0, 0)->value, QVariant(qint64(0)));
    EXPECT_EQ(sheet.cells.cell(3, 2)->value, QVariant(qint64(-1)));
}

TEST(WorksheetReader, Geometry)
{
    const Sheet sheet =
        worksheetRead("<row r=\"2\" ht=\"30\" hidden=\"1\"/><row r=\"3\" hidden=\"0\"/>",
                      "<sheetViews><sheetView topLeftCell=\"A10\" showGridLines=\"0\"><pane "
                      "ySplit=\"3\" xSplit=\"2.7\" state=\"frozen\"/></sheetView><sheetView>"
                      "<pane ySplit=\"9\" state=\"frozen\"/></sheetView></sheetViews>"
                      "<sheetFormatPr defaultRowHeight=\"15\" defaultColWidth=\"0\" "
                      "baseColWidth=\"10\"/><cols><col min=\"190\" max=\"16384\" width=\"10\" "
                      "hidden=\"1\"/><col min=\"2\" max=\"1\" width=\"5\"/></cols>")
            .sheets[0];
    // The split of 3 counts from the view's top row: A10 has nine rows above it, and 9 + 3 = 12.
    // The column split 2.7 loses its fraction.
    EXPECT_EQ(sheet.frozenRows, 12);
    EXPECT_EQ(sheet.frozenColumns, 2);
    EXPECT_FALSE(sheet.showGridLines);
    // Heights are given in points and kept in pixels at 96 to the inch: 15 * 96 / 72 = 20, and row
    // 2's height of 30 becomes 40.
    EXPECT_EQ(sheet.defaultRowHeight, 20);
    // A default width of 0 is not taken as a width; the base width in characters is used instead,
    // where 10 gives 80 and, in the second sheet, 8 gives 64.
    EXPECT_EQ(sheet.defaultColumnWidth, 80);
    // The range 190 to 16384 is cut at the 200 columns that are shown, which leaves indexes 189 to
    // 199, eleven in all. The range whose end lies before its start adds nothing.
    EXPECT_EQ(sheet.columnWidths.size(), 11u);
    EXPECT_EQ(sheet.columnWidths.begin()->first, 189);
    EXPECT_EQ(sheet.columnWidths.rbegin()->first, 199);
    EXPECT_EQ(sheet.columnWidths.at(189), 70); // trunc((10 * 256 + 18) / 256 * 7)
    EXPECT_EQ(sheet.hiddenColumns.size(), 11u);
    EXPECT_EQ(sheet.rowHeights.at(1), 40);
    EXPECT_EQ(sheet.hiddenRows, (std::set<std::int64_t>{1}));
    EXPECT_TRUE(sheet.shownRows.empty()) << "only kept with zero height";

    const Sheet narrow =
        worksheetRead({}, "<sheetFormatPr defaultColWidth=\"0\" baseColWidth=\"8\" "
                          "zeroHeight=\"1\"/>")
            .sheets[0];
    EXPECT_EQ(narrow.defaultColumnWidth, 64);
    EXPECT_TRUE(narrow.zeroHeight);
}

TEST(WorksheetReader, Merges)
{
    const Sheet sheet =
        worksheetRead("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", {},
                      "<mergeCells><mergeCell ref=\"$A$1:$B$2\"/><mergeCell ref=\"C3:C3\"/>"
                      "<mergeCell ref=\"A50001:B50002\"/><mergeCell ref=\"D4:B2\"/>"
                      "<mergeCell ref=\"GQ49990:ZZ60000\"/></mergeCells>")
            .sheets[0];
    // Only two ranges remain. D4:B2 is turned round to B2:D4, and GQ49990:ZZ60000 is cut to the
    // last row and column shown. The reference with dollar signs, the single cell C3:C3 and the
    // range that starts below row 50,000 leave nothing.
    EXPECT_EQ(sheet.merges, (std::vector<CellRange>{{1, 1, 3, 3}, {49'989, 198, 49'999, 199}}));
    // The only cell is A1, so the extent here comes from the merges.
    EXPECT_EQ(sheet.lastRow, 49'999);
    EXPECT_EQ(sheet.lastColumn, 199);
}

TEST(WorksheetReader, RowAndColumnLimits)
{
    const Workbook workbook = worksheetRead(
        "<row r=\"1\"><c r=\"GS1\"><v>1</v></c><c r=\"A1\"><v>2</v></c></row>"
        "<row r=\"50000\"><c r=\"A50000\"><v>3</v></c></row><row r=\"50001\"><c r=\"A50001\">"
        "<v>4</v></c></row><row r=\"50002\"><c r=\"A50002\"><v>5</v></c></row>");
    // GS is column 201, the first one past the limit, and row 50,001 the first past the other.
    // Each limit adds its own part to the note, and a limit that is passed twice, as by rows
    // 50,001 and 50,002, is told once.
    EXPECT_EQ(worksheetCells(workbook.sheets[0]), (QStringList{"A1=2", "A50000=3"}));
    EXPECT_EQ(workbook.partialNote,
              QStringLiteral("Showing the first 200 columns; Showing the first 50,000 rows"));
}

// One workbook for both caps, as filling a million cells is slow under the sanitizers.
TEST(WorksheetReader, CellCapEndsTheSheetAndLaterSheets)
{
    // 5,000 rows of 200 numbers fill the workbook's million value cells; one more row follows.
    const QByteArray full = xlsxTestSheet(
        ("<row>" + QByteArray("<c><v>1</v></c>").repeated(200) + "</row>").repeated(5'000) +
        "<row><c><v>1</v></c></row>");
    XlsxTestPackage package;
    package.stored = true;
    package.sheets = {full, xlsxTestSheet("<row><c><v>1</v></c></row>")};
    // 5,000 * 200 is exactly 1,000,000, so the cap is passed by the single cell of the row after
    // that, not by the last full row.
    const Workbook capped = parseXlsx(package.bytes());
    EXPECT_EQ(capped.partialNote,
              QStringLiteral("Showing the first 1,000,000 cells; Later sheets are not shown"));
    // The second sheet is left out entirely and not kept as an empty one; the first keeps its full
    // rows, with 4,999 as the last index.
    ASSERT_EQ(capped.sheets.size(), 1u);
    EXPECT_EQ(capped.sheets[0].lastRow, 4'999);
}

TEST(WorksheetReader, MalformedSheetRejectsTheWorkbook)
{
    XlsxTestPackage package;
    package.sheets = {xlsxTestSheet("<row><c><v>1</v></c>")};
    try {
        // The row is never closed. The whole workbook is rejected instead of showing the one cell
        // already read, and the XML layer's sentence reaches the caller inside a WorkbookRejected.
        parseXlsx(package.bytes());
        FAIL() << "read";
    } catch (const WorkbookRejected &rejected) {
        EXPECT_EQ(rejected.message(), u"This Office package contains malformed XML.");
    }
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

TEST(WorksheetReader, OpenpyxlWorkbookEndToEnd)
{
    // The directory macro is a string literal set by the build and joins the rest of the path at
    // compile time.
    QFile file(QStringLiteral(ORVO_OFFICE_FIXTURES_DIR "/../../sheets/fixtures/styled.xlsx"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Workbook workbook = parseXlsx(file.readAll());
    ASSERT_EQ(workbook.sheets.size(), 2u);
    EXPECT_FALSE(workbook.partialNote);
    const Sheet &budget = workbook.sheets[0];
    EXPECT_EQ(budget.name, u"Budget");
    EXPECT_EQ(worksheetCells(budget),
              (QStringList{"A1=Item", "B1=Amount", "C1=Share", "D1=Due", "A2=Paper", "B2=1,234.50",
                           "C2=25.0%", "D2=2024-03-15", "A3=Ink", "B3=-42.00", "C3=12.5%",
                           "D3=2024-12-31", "A5=Merged note"}));
    // The red of -42.00 comes from the number format and is kept per cell, apart from the font
    // colour in the style; the positive amount above it has none.
    EXPECT_EQ(budget.cells.cell(2, 1)->displayArgb, 0xFFFF0000u);
    EXPECT_FALSE(budget.cells.cell(1, 1)->displayArgb);
    const CellStylePtr header = budget.cells.cell(0, 0)->style;
    EXPECT_TRUE(header->bold);
    EXPECT_EQ(header->fontArgb, 0xFFFF0000u);
    EXPECT_EQ(header->fillArgb, 0xFFFFFF00u);
    EXPECT_FALSE(budget.cells.cell(1, 1)->style->generalFormat);
    EXPECT_EQ(budget.merges, (std::vector<CellRange>{{4, 0, 5, 2}}));
    EXPECT_EQ(budget.frozenRows, 1);
    EXPECT_EQ(budget.frozenColumns, 1);
    EXPECT_EQ(budget.columnWidths.at(0), 140);
    EXPECT_EQ(budget.defaultRowHeight, 20);
    EXPECT_EQ(budget.defaultColumnWidth, 64);
    // The last cell with text is A5, index 4; the merge over A5:C6 carries the extent on to index
    // 5.
    EXPECT_EQ(budget.lastRow, 5);
    EXPECT_EQ(budget.lastColumn, 3);

    const Sheet &totals = workbook.sheets[1];
    EXPECT_EQ(totals.name, u"Totals");
    const std::optional<Cell> sum = totals.cells.cell(0, 1);
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->formula, QStringLiteral("SUM(Budget!B2:B3)"));
    // The file holds the formula without a stored result. Nothing is calculated, so the cell
    // exists with its formula and no value.
    EXPECT_FALSE(sum->value.isValid());
    EXPECT_EQ(totals.cells.cell(0, 2)->display, u"TRUE");
}

} // namespace
} // namespace orvo
