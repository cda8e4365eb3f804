/*
 * Checks how Word tables are read into rows, cells and pieces, and how the size limits cut them.
 * One test drives the table builder directly, row by row, to see where long tables are split. The
 * others assemble table markup with small string helpers, parse it as a whole document, and walk
 * the resulting blocks. The documents must outlive the tables taken from them, because the lookup
 * helpers hand out pointers and references into their blocks. Expected lengths are in points,
 * while the markup uses twentieths of a point, or eighths for border widths.
 */
#include "services/viewer/word/word_tables.h"

#include "services/viewer/package/partial_notes.h"
#include "services/viewer/word/word_body_reader.h"
#include "services/viewer/word/word_parser.h"
#include "support/word_test_package.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::WordTestPackage;
using test::wordTestParagraph;

WordDocument tableDocument(const QByteArray &body, const QByteArray &styles = {})
{
    WordTestPackage package;
    package.body = body;
    // An empty argument leaves the package's own styles in place instead of overwriting them.
    if (!styles.isEmpty())
        package.styles = styles;
    package.stored = true;
    return parseDocx(package.bytes());
}

// A long table can come back as several blocks, so tests that count cells or rows go through this
// list and add up the pieces. Nested tables are not found here, since only the sheet's own blocks
// are searched.
std::vector<const WordTable *> tablesOf(const WordDocument &document)
{
    std::vector<const WordTable *> out;
    for (const WordBlockHandle &block : *document.sheets->front().blocks)
        if (block->kind() == WordBlockKind::table)
            out.push_back(static_cast<const WordTable *>(block.get()));
    return out;
}

const WordTable &onlyTable(const WordDocument &document)
{
    const std::vector<const WordTable *> tables = tablesOf(document);
    // Throws because a fatal gtest assertion can't be used in a function that returns a value. The
    // check also catches a table that was unexpectedly split.
    if (tables.size() != 1)
        throw std::runtime_error("expected one table");
    return *tables.front();
}

// Joins the blocks with a bar and shows a nested table as a marker, so one string checks both the
// order and the kind of the blocks.
QString cellText(const WordTableCell &cell)
{
    QStringList texts;
    for (const WordBlockHandle &block : *cell.blocks)
        texts << (block->kind() == WordBlockKind::paragraph
                      ? static_cast<const WordParagraph &>(*block).text
                      : QStringLiteral("<table>"));
    return texts.join(u'|');
}

// With empty text the cell has no paragraph at all, which is how a test reaches the case of a cell
// without content.
QByteArray tableCell(const QByteArray &text, const QByteArray &properties = {})
{
    return "<w:tc>" +
           (properties.isEmpty() ? QByteArray() : "<w:tcPr>" + properties + "</w:tcPr>") +
           (text.isEmpty() ? QByteArray() : wordTestParagraph(text)) + "</w:tc>";
}

QByteArray tableRow(const QByteArray &cells, const QByteArray &properties = {})
{
    return "<w:tr>" +
           (properties.isEmpty() ? QByteArray() : "<w:trPr>" + properties + "</w:trPr>") + cells +
           "</w:tr>";
}

// The default grid is one column of 1440 / 20 = 72 points. Passing an empty grid leaves it out, so
// that column widths must come from the cells.
QByteArray tableXml(const QByteArray &rows, const QByteArray &properties = {},
                    const QByteArray &grid = "<w:tblGrid><w:gridCol w:w=\"1440\"/></w:tblGrid>")
{
    return "<w:tbl>" +
           (properties.isEmpty() ? QByteArray() : "<w:tblPr>" + properties + "</w:tblPr>") + grid +
           rows + "</w:tbl>";
}

// Row r of a builder holds one cell at column 0, except where `merges` starts a merge of that
// many rows.
std::vector<std::shared_ptr<const WordTable>> builtRows(int rows, std::map<int, int> merges,
                                                        bool header = false)
{
    WordTableBuilder builder(WordTableStyle{}, true, wordLimits);
    builder.addGridColumn(72);
    builder.addGridColumn(72);
    int mergeLeft = 0;
    for (int r = 0; r < rows; ++r) {
        builder.startRow(0);
        builder.setRowHeader(header && r < 2);
        WordCellProps first;
        // For {48, 8}, row 48 restarts the merge and sets the counter to 7, which rows 49 to 55
        // use up. Looking the row up with count first matters, because operator[] would add an
        // entry for a row without a merge.
        if (merges.count(r)) {
            first.vMerge = WordVMerge::restart;
            mergeLeft = merges[r] - 1;
        } else if (mergeLeft > 0) {
            first.vMerge = WordVMerge::merged;
            --mergeLeft;
        }
        // The first cell is added in merged rows as well. It is the builder that joins it to the
        // cell above, so these rows end up with only the second cell.
        builder.addCell(first, {WordParagraph::empty()});
        builder.addCell(WordCellProps(), {WordParagraph::empty()});
        builder.endRow();
    }
    PartialNotes notes;
    return builder.build(notes);
}

std::vector<std::size_t> pieceSizes(const std::vector<std::shared_ptr<const WordTable>> &pieces)
{
    std::vector<std::size_t> out;
    for (const auto &piece : pieces)
        out.push_back(piece->rows->size());
    return out;
}

TEST(WordTableBuilder, CutsLongTablesWhereNoMergeCrosses)
{
    // Without merges the table is cut every 50 rows. Rows 0 and 1 are marked as headers; the mark
    // stays on the first piece, and the later ones are flagged as continued instead.
    const auto plain = builtRows(120, {}, true);
    EXPECT_EQ(pieceSizes(plain), (std::vector<std::size_t>{50, 50, 20}));
    EXPECT_FALSE(plain[0]->continued);
    EXPECT_TRUE(plain[1]->continued);
    EXPECT_TRUE(plain[2]->continued);
    EXPECT_TRUE(plain[0]->rows->at(0).repeatHeader);
    EXPECT_TRUE(plain[0]->rows->at(1).repeatHeader);
    EXPECT_FALSE(plain[0]->rows->at(2).repeatHeader);
    EXPECT_FALSE(plain[1]->rows->at(0).repeatHeader);

    // Rows 48 to 55 merged: the first cut moves to row 56.
    EXPECT_EQ(pieceSizes(builtRows(120, {{48, 8}})), (std::vector<std::size_t>{56, 50, 14}));

    // Rows 40 to 130 merged: cut before row 100, the span clipped to 60 rows.
    const auto forced = builtRows(150, {{40, 91}});
    // The merge ends at row 40 + 91 - 1 = 130, too far away to wait for, so the piece is closed at
    // 100 rows even though the merge crosses the cut.
    ASSERT_EQ(pieceSizes(forced), (std::vector<std::size_t>{100, 50}));
    const WordTableRow &merged = forced[0]->rows->at(40);
    EXPECT_EQ(merged.cells->at(0).rowSpan, 60);
    // Rows 0 to 30 of the second piece are rows 100 to 130 of the table. The merge isn't restarted
    // there: column 0 has no cell, and the remaining cell must keep column 1 or it would slide to
    // the left. Row 31 is the first with both cells again.
    for (std::size_t r = 0; r <= 30; ++r) {
        ASSERT_EQ(forced[1]->rows->at(r).cells->size(), 1u) << r;
        EXPECT_EQ(forced[1]->rows->at(r).cells->at(0).column, 1) << r;
    }
    EXPECT_EQ(forced[1]->rows->at(31).cells->size(), 2u);
}

TEST(WordTables, NestedTablesStayWholeWithoutHeaderRows)
{
    QByteArray inner;
    // 200 rows is well past the 50 at which a table of the document itself is cut, and each is
    // marked as a header, so both rules would show if they applied to nested tables.
    for (int r = 0; r < 200; ++r)
        inner += tableRow(tableCell("in"), "<w:tblHeader/>");
    const WordDocument document = tableDocument(
        tableXml(tableRow(tableCell("first") + "<w:tc>" + tableXml(inner) + "<w:p/></w:tc>") +
                 tableRow(tableCell("h") + tableCell("x"), "<w:tblHeader/>")));
    const WordTable &outer = onlyTable(document);
    EXPECT_FALSE(outer.rows->at(0).repeatHeader);
    EXPECT_FALSE(outer.rows->at(1).repeatHeader); // after a non-header row
    const WordTableCell &holder = outer.rows->at(0).cells->at(1);
    // The nested table and the paragraph after it.
    ASSERT_EQ(holder.blocks->size(), 2u);
    ASSERT_EQ(holder.blocks->at(0)->kind(), WordBlockKind::table);
    const auto &nested = static_cast<const WordTable &>(*holder.blocks->at(0));
    EXPECT_EQ(nested.rows->size(), 200u);
    EXPECT_FALSE(nested.rows->at(0).repeatHeader);
}

TEST(WordTables, AFourthLevelTableShowsItsParagraphsInTheThirdLevelCell)
{
    // Built from the inside out. The fourth table has two cells, to show that the text of both
    // arrives, in order, as separate paragraphs after "third".
    const QByteArray fourth = tableXml(tableRow(tableCell("deep") + tableCell("er")));
    const QByteArray third =
        tableXml(tableRow("<w:tc>" + wordTestParagraph("third") + fourth + "</w:tc>"));
    const QByteArray second = tableXml(tableRow("<w:tc>" + third + "</w:tc>"));
    const WordDocument document = tableDocument(tableXml(tableRow("<w:tc>" + second + "</w:tc>")));
    const WordTableCell &one = onlyTable(document).rows->at(0).cells->at(0);
    const auto &two = static_cast<const WordTable &>(*one.blocks->at(0));
    const auto &three = static_cast<const WordTable &>(*two.rows->at(0).cells->at(0).blocks->at(0));
    EXPECT_EQ(cellText(three.rows->at(0).cells->at(0)), u"third|deep|er");
}

TEST(WordTables, ColumnAndCellCapsKeepWhatFits)
{
    QByteArray cells;
    for (int c = 0; c < 61; ++c)
        cells += tableCell("c");
    // The first row asks for 61 + 5 columns against a cap of 63, so the spanning cell is cut to 2
    // and "gone" finds no room. In the second row one cell of 63 columns fills the width and
    // "refused" is dropped. The empty grid argument means the 63 columns come from the cells
    // alone.
    const WordDocument wide = tableDocument(tableXml(
        tableRow(cells + tableCell("span", "<w:gridSpan w:val=\"5\"/>") + tableCell("gone")) +
            tableRow("<w:tc><w:tcPr><w:gridSpan w:val=\"63\"/></w:tcPr><w:p/></w:tc>" +
                     tableCell("refused")) +
            tableRow(tableCell("no"), "<w:gridBefore w:val=\"63\"/>") + "<w:tr><w:trPr/></w:tr>",
        {}, {}));
    const WordTable &capped = onlyTable(wide);
    // Four rows go in and three come out, the last of them without cells. A row can thus be kept
    // although nothing in it fits.
    ASSERT_EQ(capped.rows->size(), 3u);
    EXPECT_TRUE(capped.rows->at(2).cells->empty());
    ASSERT_EQ(capped.rows->at(0).cells->size(), 62u);
    EXPECT_EQ(capped.rows->at(0).cells->back().columnSpan, 2);
    EXPECT_EQ(capped.columnWidths->size(), 63u);
    EXPECT_EQ(capped.rows->at(1).cells->size(), 1u);
    EXPECT_EQ(wide.partialNote, u"Some table columns are not shown");

    QByteArray many;
    // 1001 rows of 10 cells make 10,010, ten more than the cap.
    for (int r = 0; r < 1001; ++r)
        many += tableRow(QByteArray(tableCell("x")).repeated(10));
    const WordDocument full = tableDocument(tableXml(many));
    std::size_t kept = 0;
    // The table is also split into pieces, so the cells are summed over all of them.
    for (const auto *piece : tablesOf(full))
        for (const WordTableRow &r : *piece->rows)
            kept += r.cells->size();
    EXPECT_EQ(kept, 10'000u);
    EXPECT_EQ(full.partialNote, u"Some table cells are not shown");
}

// A table in the first cell of a table, `levels` deep, the innermost cell holding "core".
QByteArray nestedTables(int levels)
{
    QByteArray xml = tableXml(tableRow(tableCell("core")));
    // The first table is built before the loop, so `levels` tables need one pass fewer. Each pass
    // adds three XML levels: table, row and cell.
    for (int level = 1; level < levels; ++level)
        xml = tableXml(tableRow("<w:tc>" + xml + "<w:p/></w:tc>"));
    return xml;
}

TEST(WordTables, LargeTablesReadWithinTheirCaps)
{
    // 35 tables inside each other (105 XML levels, under the reader's depth limit): three levels
    // of tables, the rest of the paragraphs gathered into the third level's cell.
    const WordDocument deep = tableDocument(nestedTables(35));
    const WordTable *table = &onlyTable(deep);
    // Two steps down lead from the first table to the third, checking on the way that each level
    // is still a real table before the cast.
    for (int level = 1; level < 3; ++level) {
        const WordTableCell &cell = table->rows->at(0).cells->at(0);
        ASSERT_EQ(cell.blocks->at(0)->kind(), WordBlockKind::table) << level;
        table = static_cast<const WordTable *>(cell.blocks->at(0).get());
    }
    const WordTableCell &third = table->rows->at(0).cells->at(0);
    for (const WordBlockHandle &block : *third.blocks)
        EXPECT_EQ(block->kind(), WordBlockKind::paragraph);
    // Only the start is compared, because the empty paragraphs that follow each inner table are
    // gathered here as well and add separators after "core".
    EXPECT_TRUE(cellText(third).startsWith(u"core"));

    // 50 tables (150 levels) pass the XML depth limit: the document is refused with the
    // package's sentence.
    try {
        tableDocument(nestedTables(50));
        // Reached only if parsing didn't throw; without it the test would pass when the document
        // is accepted.
        ADD_FAILURE() << "a document nested past the depth limit was read";
    } catch (const WordRejected &rejected) {
        EXPECT_EQ(rejected.message(), u"This Office package contains deeply nested XML.");
    }

    // 1,000 rows of 63 columns: the first 10,000 cells in 63 grid columns, with the note.
    QByteArray grid = "<w:tblGrid>";
    QByteArray row;
    for (int c = 0; c < 63; ++c) {
        grid += "<w:gridCol w:w=\"300\"/>";
        row += tableCell("v");
    }
    grid += "</w:tblGrid>";
    const WordDocument wide =
        tableDocument(tableXml(tableRow(row).repeated(1000), {}, grid));
    // 63,000 cells are offered. The cap of 10,000 falls inside a row, after 158 full rows (9,954
    // cells) and 46 more, so the total is exact only if a row can be cut short. Each piece must
    // still keep the full 63 columns.
    std::size_t cells = 0;
    std::size_t rows = 0;
    for (const WordTable *piece : tablesOf(wide)) {
        EXPECT_EQ(piece->columnWidths->size(), 63u);
        rows += piece->rows->size();
        for (const WordTableRow &r : *piece->rows)
            cells += r.cells->size();
    }
    EXPECT_EQ(cells, 10'000u);
    EXPECT_LE(rows, 1000u);
    EXPECT_EQ(wide.partialNote, u"Some table cells are not shown");
}

TEST(WordTables, MergesAndCellProperties)
{
    // The first column merges through all three rows, with both an empty vMerge and "continue"
    // counting as a continuation. In the second column b2 asks to continue, but it covers two grid
    // columns while b covers one, so the two don't join.
    const WordDocument document = tableDocument(tableXml(
        tableRow(tableCell("a", "<w:vMerge w:val=\"restart\"/><w:vAlign w:val=\"center\"/>") +
                     tableCell("b", "<w:vMerge w:val=\"restart\"/><w:vAlign w:val=\"bottom\"/>"),
                 "<w:trHeight w:val=\"400\" w:hRule=\"exact\"/>") +
            tableRow(tableCell("a2", "<w:vMerge/><w:vAlign w:val=\"both\"/>") +
                         tableCell("b2", "<w:vMerge w:val=\"continue\"/><w:gridSpan w:val=\"2\"/>"),
                     "<w:trHeight w:val=\"300\" w:hRule=\"auto\"/>") +
            tableRow(tableCell("a3", "<w:vMerge w:val=\"continue\"/>") +
                         tableCell("", "<w:shd w:fill=\"FF0000\"/>"),
                     "<w:trHeight w:val=\"200\"/>"),
        {}, "<w:tblGrid><w:gridCol/><w:gridCol/><w:gridCol/></w:tblGrid>"));
    const WordTable &merged = onlyTable(document);
    ASSERT_EQ(merged.rows->size(), 3u);
    const WordTableCell &a = merged.rows->at(0).cells->at(0);
    EXPECT_EQ(a.rowSpan, 3);
    // The text of the continuing cells, a2 and a3, is not added to the merged cell.
    EXPECT_EQ(cellText(a), u"a");
    EXPECT_EQ(a.verticalAlign, WordCellAlign::center);
    EXPECT_EQ(merged.rows->at(0).cells->at(1).verticalAlign, WordCellAlign::bottom);
    EXPECT_EQ(merged.rows->at(0).cells->at(1).rowSpan, 1);
    ASSERT_EQ(merged.rows->at(1).cells->size(), 1u);
    EXPECT_EQ(cellText(merged.rows->at(1).cells->at(0)), u"b2"); // another span: its own cell
    EXPECT_EQ(merged.rows->at(1).cells->at(0).columnSpan, 2);
    // Index 0 although it is the second cell in the markup, because a3 was absorbed by the merge.
    // A cell without paragraphs gets the shared empty one, which is why the pointers are compared.
    const WordTableCell &empty = merged.rows->at(2).cells->at(0);
    EXPECT_EQ(empty.blocks->at(0).get(), WordParagraph::empty().get());
    EXPECT_EQ(empty.shading, 0xFFFF0000u);
    // 400 / 20 = 20. Only the "exact" rule fixes the height; with "auto" or no rule the row isn't
    // marked as exact.
    EXPECT_EQ(merged.rows->at(0).height, 20.0);
    EXPECT_TRUE(merged.rows->at(0).exactHeight);
    EXPECT_EQ(merged.rows->at(1).height, 15.0);
    EXPECT_FALSE(merged.rows->at(1).exactHeight);
    EXPECT_FALSE(merged.rows->at(2).exactHeight);
    EXPECT_EQ(merged.columnWidths->at(0), 72.0); // unreadable gridCol width
}

TEST(WordTables, WidthsMarginsIndentAndAlignment)
{
    const WordDocument document = tableDocument(
        tableXml(
            tableRow(
                tableCell("ab", "<w:tcW w:w=\"2880\" w:type=\"dxa\"/><w:gridSpan w:val=\"2\"/>") +
                tableCell("c", "<w:tcW w:w=\"50\" w:type=\"pct\"/>") + tableCell("d")),
            "<w:jc w:val=\"center\"/><w:tblInd w:w=\"720\" w:type=\"pct\"/>"
            "<w:tblCellMar><w:left w:w=\"2000\"/><w:end w:w=\"4000\"/></w:tblCellMar>",
            {}) +
        tableXml(tableRow(tableCell("e")),
                 "<w:jc w:val=\"end\"/><w:tblInd w:w=\"720\" w:type=\"dxa\"/>"));
    const std::vector<const WordTable *> tables = tablesOf(document);
    ASSERT_EQ(tables.size(), 2u);
    // There is no grid, so widths come from the cells: 2880 / 20 = 144, split over the two columns
    // of "ab", gives 72 each. The percentage on "c" isn't used as a length, so it ends up with the
    // same width as "d", which states none.
    EXPECT_EQ(*tables[0]->columnWidths, (std::vector<double>{72, 72, 117, 117}));
    // 2000 / 20 = 100 is kept, but 4000 / 20 = 200 is held at 144.
    EXPECT_EQ(tables[0]->cellMarginLeft, 100.0);
    EXPECT_EQ(tables[0]->cellMarginRight, 144.0);
    // The same 720 is ignored when typed as a percentage and gives 36 points in the second table,
    // where it is typed as dxa.
    EXPECT_EQ(tables[0]->indent, 0.0);
    EXPECT_EQ(tables[0]->alignment, WordAlignment::center);
    EXPECT_EQ(tables[1]->indent, 36.0);
    EXPECT_EQ(tables[1]->alignment, WordAlignment::end);
    // The second table sets no margins, so this is the default.
    EXPECT_EQ(tables[1]->cellMarginLeft, 5.4);
}

TEST(WordTables, BordersComeFromTheCellThenTheTableThenItsStyle)
{
    const QByteArray styles =
        "<w:style w:type=\"table\" w:styleId=\"Grid\"><w:tblPr><w:tblBorders>"
        "<w:top w:val=\"single\" w:sz=\"8\"/><w:insideH w:val=\"single\" w:sz=\"8\"/>"
        "<w:insideV w:val=\"single\" w:sz=\"8\"/><w:left w:val=\"single\" w:sz=\"8\"/>"
        "</w:tblBorders></w:tblPr></w:style>";
    const WordDocument document = tableDocument(
        tableXml(tableRow(tableCell("a") +
                          tableCell("b", "<w:tcBorders><w:left w:val=\"nil\"/></w:tcBorders>")) +
                     tableRow(tableCell("c") + tableCell("d")),
                 "<w:tblStyle w:val=\"Grid\"/><w:tblBorders><w:top w:val=\"single\" w:sz=\"16\" "
                 "w:color=\"00FF00\"/></w:tblBorders>",
                 "<w:tblGrid><w:gridCol/><w:gridCol/></w:tblGrid>"),
        styles);
    const WordTable &bordered = onlyTable(document);
    const WordBorders &a = bordered.rows->at(0).cells->at(0).borders;
    // The table's own top, 16 / 8 = 2 points and green, replaces the 1 point from the style. The
    // sides the table doesn't mention still come from Grid.
    EXPECT_EQ(a.top, (WordBorder{2, 0xFF00FF00u}));
    EXPECT_EQ(a.left, (WordBorder{1, 0xFF000000u}));
    EXPECT_EQ(a.bottom, (WordBorder{1, 0xFF000000u})); // inside line: not the last row
    EXPECT_EQ(a.right, (WordBorder{1, 0xFF000000u}));
    const WordBorders &b = bordered.rows->at(0).cells->at(1).borders;
    // "nil" on the cell removes the inside line on this side only. The neighbour's right side,
    // checked above, is still drawn because each cell resolves its own borders.
    EXPECT_EQ(b.left, std::nullopt);
    EXPECT_EQ(b.right, std::nullopt); // the style has no right side
    const WordBorders &d = bordered.rows->at(1).cells->at(1).borders;
    EXPECT_EQ(d.top, (WordBorder{1, 0xFF000000u}));
    // The last row takes the outer bottom side, which neither the table nor the style sets, and
    // not the inside line.
    EXPECT_EQ(d.bottom, std::nullopt);
}

TEST(WordTables, BlocksSectionsFieldsAndHeadings)
{
    // Only a grid: no block, but one block counted.
    WordTestPackage capped;
    // 19,998 paragraphs, the table and "last" make 20,000 counted blocks, so "over" is dropped.
    // The table leaves no block behind, hence 19,999 in the result.
    capped.body = QByteArray("<w:p/>").repeated(19'998) + tableXml({}) + wordTestParagraph("last") +
                  wordTestParagraph("over");
    capped.stored = true;
    const WordDocument counted = parseDocx(capped.bytes());
    EXPECT_EQ(counted.sheets->front().blocks->size(), 19'999u);
    EXPECT_EQ(test::wordSheetTexts(counted).front().back(), u"last");
    EXPECT_TRUE(tablesOf(counted).empty());

    // The paragraph before the table opens a field that is never closed, and the cell opens
    // another. The cell also carries a section break and an outline level, which would start a new
    // sheet and a heading in body text.
    const WordDocument document = tableDocument(
        "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r></w:p>" +
        tableXml(
            tableRow("<w:tc><w:p><w:pPr><w:outlineLvl w:val=\"0\"/><w:sectPr><w:pgSz w:w=\"3000\" "
                     "w:h=\"3000\"/></w:sectPr></w:pPr><w:r><w:t>in</w:t></w:r>"
                     "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:t>code</w:t></w:r>"
                     "</w:p></w:tc>")) +
        wordTestParagraph("after"));
    ASSERT_EQ(document.sheets->size(), 1u);
    // Still the width of the document's page, not the 3000 / 20 = 150 from the section inside the
    // cell.
    EXPECT_EQ(document.sheets->front().page.width, 612.0);
    EXPECT_TRUE(document.headings->empty());
    // The field opened before the table doesn't hide "in", while the one opened in the cell hides
    // "code". Neither reaches the paragraph after the table, whose text is checked next.
    EXPECT_EQ(cellText(onlyTable(document).rows->at(0).cells->at(0)), u"in");
    EXPECT_EQ(test::wordSheetTexts(document).front(),
              (QStringList{QString(), QStringLiteral("<table>"), QStringLiteral("after")}));
}

} // namespace
} // namespace orvo
