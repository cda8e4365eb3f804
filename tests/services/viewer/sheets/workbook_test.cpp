/*
 * Checks the workbook model that the readers fill and the grid reads. Cells go into a
 * SheetCellsBuilder in any order, with styles interned in a shared CellStyleTable, and build()
 * gives a store that is read by single lookup, by row range or by rectangle. The tests add cells
 * out of order, replace them and return to earlier rows, then check that values, displays, styles
 * and formulas still belong to the right cell. Text helpers, hidden rows and the limits of the
 * style table are covered beside it.
 */
#include "services/viewer/sheets/workbook.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <limits>
#include <vector>

namespace orvo {
namespace {

TEST(WorkbookText, GroupThousands)
{
    // The sign must not count as a digit: -999 gets no comma and -1000 gets one. The smallest
    // 64-bit value has no positive counterpart in its type, so a solution that negates first would
    // overflow on it.
    const struct {
        std::int64_t n;
        const char *text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {-999, "-999"},
        {-1000, "-1,000"},
        {100000, "100,000"},
        {-1234567, "-1,234,567"},
        {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(groupThousands(c.n), QString::fromUtf8(c.text)) << c.n;
}

TEST(WorkbookText, CapCellTextNeverSplitsASurrogatePair)
{
    QString plain(40'000, u'a');
    EXPECT_EQ(capCellText(plain).size(), 32'767);
    QString paired = plain;
    // The pair lies across the cap of 32,767: its first half at index 32,766 would be the last
    // unit kept and its second half the first one cut. Keeping half a pair is not valid text, so
    // the result is one unit shorter.
    paired[32'766] = QChar(0xD83D);
    paired[32'767] = QChar(0xDE00);
    EXPECT_EQ(capCellText(paired).size(), 32'766);
    // A pair that ends exactly at the cap is kept whole.
    QString lastKept = plain;
    lastKept[32'766 - 1] = QChar(0xD83D);
    lastKept[32'766] = QChar(0xDE00);
    EXPECT_EQ(capCellText(lastKept).size(), 32'767);
    EXPECT_EQ(capCellText(QStringLiteral("short")), u"short");
}

TEST(WorkbookModel, TextForms)
{
    EXPECT_EQ(CellRange({1, 2, 3, 4}).toString(), u"CellRange(1, 2, 3, 4)");
    EXPECT_EQ(toString(HorizontalAlignment::centerContinuous),
              u"HorizontalAlignment.centerContinuous");
    EXPECT_EQ(toString(VerticalAlignment::bottom), u"VerticalAlignment.bottom");
    // The printed name is "double", unlike the enumerator, which cannot use that C++ keyword.
    EXPECT_EQ(toString(BorderLineStyle::doubleLine), u"BorderLineStyle.double");
    EXPECT_EQ(WorkbookRejected(QStringLiteral("No.")).toString(), u"WorkbookRejected: No.");
}

TEST(WorkbookModel, EmptyBuilderBuildsAnEmptyStore)
{
    CellStyleTable styles;
    SheetCellsBuilder builder(styles);
    const SheetCells cells = builder.build();
    EXPECT_TRUE(cells.rowNumbers().empty());
    EXPECT_FALSE(cells.cell(0, 0));
    // With no cells the extent is -1, so "last index plus one" gives zero rows and columns.
    EXPECT_EQ(builder.maxRow(), -1);
    EXPECT_EQ(builder.maxColumn(), -1);
    int visits = 0;
    cells.sweep({0, 0, 100, 100}, [&](auto...) { ++visits; });
    // The comma expression counts the visit and returns true, the answer that lets the visit go
    // on; the callback of sweep returns nothing.
    cells.cellsInRowRange(0, 0, 100, [&](auto...) { return ++visits, true; });
    EXPECT_EQ(visits, 0);
}

TEST(WorkbookModel, ReplacingACellDropsItsEarlierAttributes)
{
    CellStyleTable styles;
    CellStyle bold;
    bold.bold = true;
    const std::uint16_t boldId = styles.intern(bold);
    SheetCellsBuilder builder(styles);
    CellExtras first;
    first.formula = QStringLiteral("A1+1");
    first.displayArgb = 0xFFFF0000u;
    first.error = true;
    // add() tells whether the position was new: true here, false for the second call at the same
    // place, which leaves the count at 1.
    EXPECT_TRUE(builder.add(2, 3, 1, QStringLiteral("1"), first));
    CellExtras second;
    second.styleId = boldId;
    EXPECT_FALSE(builder.add(2, 3, QStringLiteral("x"), QStringLiteral("X"), second));
    EXPECT_EQ(builder.count(), 1);
    const SheetCells cells = builder.build();
    const std::optional<Cell> cell = cells.cell(2, 3);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->value, QVariant(QStringLiteral("x")));
    EXPECT_EQ(cell->display, u"X");
    // The second cell was added without formula, colour or error, so none of these may shine
    // through from the first. Its style is its own, found again through the interned id.
    EXPECT_FALSE(cell->formula);
    EXPECT_FALSE(cell->displayArgb);
    EXPECT_FALSE(cell->error);
    EXPECT_TRUE(cell->style->bold);
}

TEST(WorkbookModel, RowsAndColumnsComeOutAscending)
{
    CellStyleTable styles;
    SheetCellsBuilder builder(styles);
    CellExtras formula;
    formula.formula = QStringLiteral("SUM(A1:A2)");
    formula.sharedFormula = true;
    formula.arrayFormula = true;
    // Row 7 is filled in the order 5, 1, 3 and comes before row 2, so build() has to sort rows as
    // well as the columns within one.
    builder.add(7, 5, 5, QStringLiteral("five"), formula);
    builder.add(7, 1, 1, QStringLiteral("one"));
    builder.add(7, 3, 3, QStringLiteral("three"));
    builder.add(2, 0, 0, QStringLiteral("zero"));
    // Column 3 is given twice; the later cell takes its place and the count stays at 4.
    builder.add(7, 3, 33, QStringLiteral("thirty-three"));
    EXPECT_EQ(builder.count(), 4);
    EXPECT_EQ(builder.maxRow(), 7);
    EXPECT_EQ(builder.maxColumn(), 5);
    const SheetCells cells = builder.build();
    EXPECT_EQ(cells.rowNumbers(), (std::vector<std::int32_t>{2, 7}));
    std::vector<QString> row;
    cells.cellsInRowRange(7, 0, 10, [&](std::int64_t, const Cell &cell) {
        row.push_back(cell.display);
        return true;
    });
    EXPECT_EQ(row, (std::vector<QString>{QStringLiteral("one"), QStringLiteral("thirty-three"),
                                         QStringLiteral("five")}));
    // The formula moved with its cell when the row was sorted; shared wins over array.
    const std::optional<Cell> five = cells.cell(7, 5);
    ASSERT_TRUE(five);
    EXPECT_EQ(five->formula, QStringLiteral("SUM(A1:A2)"));
    EXPECT_TRUE(five->sharedFormula);
    EXPECT_FALSE(five->arrayFormula);
    EXPECT_FALSE(cells.cell(7, 1)->formula);

    // Nothing is visited for columns that run backwards (4 to 2), for row 3, which holds no cell,
    // or for rows that run backwards (8 to 2).
    int visits = 0;
    cells.cellsInRowRange(7, 4, 2, [&](auto...) { return ++visits, true; });
    cells.cellsInRowRange(3, 0, 10, [&](auto...) { return ++visits, true; });
    cells.sweep({8, 0, 2, 10}, [&](auto...) { ++visits; });
    EXPECT_EQ(visits, 0);
}

TEST(WorkbookModel, DisplaysSurviveReplacementAndSorting)
{
    CellStyleTable styles;
    SheetCellsBuilder builder(styles);
    // Columns arrive as 5, 1, 3, 1, 5, 0. Columns 1 and 5 are replaced after other cells were
    // added, one going from number to text and the other from text to number, so the texts kept
    // for the row no longer lie in column order.
    builder.add(0, 5, QStringLiteral("a"), QStringLiteral("a"));
    builder.add(0, 1, 1, QStringLiteral("one"));
    builder.add(0, 3, QStringLiteral("b"), QStringLiteral("b!"));
    builder.add(0, 1, QStringLiteral("c"), QStringLiteral("c"));
    builder.add(0, 5, 2, QStringLiteral("two"));
    builder.add(0, 0, QStringLiteral("long"), QStringLiteral("long"));
    const SheetCells cells = builder.build();
    QStringList seen;
    cells.sweep({0, 0, 0, 10},
                [&](std::int64_t, std::int64_t column, const QVariant &value, QStringView display) {
                    // Both texts are passed to one arg() call, which fills them in a single pass;
                    // a "%" in a cell's text cannot be taken for a marker.
                    seen << QStringLiteral("%1:%2:%3").arg(column).arg(value.toString(), display);
                });
    EXPECT_EQ(seen, (QStringList{"0:long:long", "1:c:c", "3:b:b!", "5:2:two"}));
    EXPECT_EQ(cells.cell(0, 1)->display, u"c");
    EXPECT_EQ(cells.cell(0, 5)->display, u"two");
}

// Display texts are kept as UTF-8 inside the row: characters beyond ASCII, beyond the basic
// plane and next to replaced cells come back as they were given, also for a row that gets more
// cells after another row and is sorted again.
TEST(WorkbookModel, DisplayTextsKeepEveryCharacterAcrossRevisits)
{
    CellStyleTable styles;
    SheetCellsBuilder builder(styles);
    CellExtras red;
    red.displayArgb = 0xFFFF0000u;
    CellExtras failed;
    failed.error = true;
    builder.add(1, 4, 1.5, QStringLiteral("\u20AC1.50"), red);
    builder.add(1, 2, QStringLiteral("\u65E5\u672C"), QStringLiteral("\u65E5\u672C"));
    builder.add(1, 0, 7, QString::fromUtf8("7 \xF0\x9F\x98\x80"), failed);
    // Adding to row 0 leaves row 1, and the next two calls come back to it: one puts column 3
    // between existing cells, the other replaces column 4 with a longer text.
    builder.add(0, 0, 0, QStringLiteral("zero"));
    builder.add(1, 3, 3, QStringLiteral("\u00FC3"));
    builder.add(1, 4, 2, QStringLiteral("\u20AC\u20AC 2"));
    const SheetCells cells = builder.build();

    const struct {
        std::int64_t column;
        QString display;
        // Column 4 was red at first; its replacement has no colour, so none is expected. The error
        // belongs to column 0 alone and must not move when the row is sorted.
        std::optional<std::uint32_t> argb;
        bool error;
    } expected[] = {
        {0, QString::fromUtf8("7 \xF0\x9F\x98\x80"), std::nullopt, true},
        {2, QStringLiteral("\u65E5\u672C"), std::nullopt, false},
        {3, QStringLiteral("\u00FC3"), std::nullopt, false},
        {4, QStringLiteral("\u20AC\u20AC 2"), std::nullopt, false},
    };
    for (const auto &c : expected) {
        const std::optional<Cell> cell = cells.cell(1, c.column);
        ASSERT_TRUE(cell) << c.column;
        EXPECT_EQ(cell->display, c.display) << c.column;
        EXPECT_EQ(cell->displayArgb, c.argb) << c.column;
        EXPECT_EQ(cell->error, c.error) << c.column;
    }
    EXPECT_EQ(cells.cell(1, 2)->value, QVariant(QStringLiteral("\u65E5\u672C")));
    EXPECT_EQ(cells.cell(0, 0)->display, u"zero");
}

TEST(WorkbookModel, SweepVisitsStyleOnlyCellsWithANullValue)
{
    CellStyleTable styles;
    SheetCellsBuilder builder(styles);
    builder.add(0, 0, 1, QStringLiteral("1"));
    CellExtras styled;
    styled.styleId = 0;
    // A cell with neither value nor text is still stored when a style is given, even style 0.
    builder.add(1, 1, QVariant(), QString(), styled);
    builder.add(1, 5, 2, QStringLiteral("2"));
    builder.add(4, 1, 3, QStringLiteral("3"));
    const SheetCells cells = builder.build();
    std::vector<QString> seen;
    // The bounds are inclusive, rows 1 to 3 and columns 0 to 3. That leaves out (0,0) and (4,1) by
    // row and (1,5) by column, so only the style-only cell remains, with an invalid value and an
    // empty display.
    cells.sweep({1, 0, 3, 3}, [&](std::int64_t row, std::int64_t column, const QVariant &value,
                                  QStringView display) {
        seen.push_back(
            QStringLiteral("%1,%2:%3:%4")
                .arg(row)
                .arg(column)
                .arg(value.isValid() ? value.toString() : QStringLiteral("null"), display));
    });
    EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("1,1:null:")}));
}

TEST(WorkbookModel, StyleTableInternsByValueUpToItsLimit)
{
    CellStyleTable styles;
    CellStyle a;
    a.fontSize = 12;
    const std::uint16_t id = styles.intern(a);
    // Id 0 is the default style, so the first other style gets 1, and an equal style gets the same
    // id again.
    EXPECT_EQ(id, 1);
    EXPECT_EQ(styles.intern(a), 1);
    EXPECT_EQ(styles.intern(CellStyle()), 0);
    // Each indent makes a new style, and the ids run on to 65,535, the largest that 16 bits hold.
    for (int i = 2; i < 65'536; ++i) {
        CellStyle next;
        next.indent = i;
        ASSERT_EQ(styles.intern(next), i);
    }
    CellStyle overflow;
    overflow.indent = 1'000'000;
    // A full table does not grow or fail: a further style falls back to id 0, the default look.
    EXPECT_EQ(styles.intern(overflow), 0);
    EXPECT_EQ(styles.size(), 65'536);
    CellStyle nan;
    nan.fontSize = std::numeric_limits<double>::quiet_NaN();
    // NaN never equals itself, so a style holding one is not even equal to its own copy.
    EXPECT_FALSE(nan == nan);
}

TEST(WorkbookModel, RowHiddenWithZeroHeight)
{
    Sheet sheet;
    sheet.hiddenRows = {1, 2};
    sheet.zeroHeight = true;
    sheet.shownRows = {2, 3};
    const struct {
        std::int64_t row;
        bool hidden;
    } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {4, true}};
    // With zero height a row is hidden unless it is listed as shown, and a row listed as hidden
    // stays so in either case. Row 2 is in both lists and is hidden; row 3 is only in the shown
    // list and appears; rows 0 and 4 are in neither and are hidden.
    for (const auto &c : cases)
        EXPECT_EQ(sheet.isRowHidden(c.row), c.hidden) << c.row;
    // Without zero height only the hidden list counts, so row 0 appears again.
    sheet.zeroHeight = false;
    EXPECT_FALSE(sheet.isRowHidden(0));
    EXPECT_TRUE(sheet.isRowHidden(1));
}

} // namespace
} // namespace orvo
