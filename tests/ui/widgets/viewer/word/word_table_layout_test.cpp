/*
 * Checks the geometry, hit testing and painting of Word tables without a document. Slots and row
 * rules go into wordTableGeometry, which asks a callback for the height of each cell's content and
 * returns row heights, cell rectangles and the total size. Those rectangles then serve the hit
 * test and the painter, so both agree on where a cell lies. The callbacks here return fixed
 * heights, which makes every expected number follow from the inputs.
 */
#include "ui/widgets/viewer/word/word_table_layout.h"

#include "ui/widgets/viewer/word/word_spans.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Places a cell by zero-based row and column. Borders and shading stay unset, so a test adds only
// the ones it is about.
WordTableSlot layoutSlot(int row, int column, int rowSpan = 1, int columnSpan = 1)
{
    WordTableSlot slot;
    slot.row = row;
    slot.column = column;
    slot.rowSpan = rowSpan;
    slot.columnSpan = columnSpan;
    return slot;
}

TEST(WordTableLayout, RowsTakeTheirRulesAndTheirContent)
{
    const std::optional<double> none;
    struct Case {
        const char *name;
        std::vector<WordRowHeight> rows;
        std::vector<WordTableSlot> tableSlots;
        std::vector<double> content; // per slot
        std::vector<double> heights;
    };
    // The flag marks a row whose height is fixed; otherwise the height is a minimum. A span of
    // three 20 px rows with 100 px of content lacks 40, and the last row that may grow takes all
    // of it. In the two-row case, single-row cells first give 30 and 10, then the 50 px span adds
    // the missing 10 to the second row.
    const std::vector<Case> cases = {
        {"exact clips", {{20, true}}, {layoutSlot(0, 0)}, {40}, {20}},
        {"at least, taller content", {{30, false}}, {layoutSlot(0, 0)}, {40}, {40}},
        {"at least, shorter content", {{30, false}}, {layoutSlot(0, 0)}, {10}, {30}},
        {"exact without a height", {{none, false}}, {layoutSlot(0, 0)}, {12}, {12}},
        {"a span grows its last row",
         {{20, false}, {20, false}, {20, false}},
         {layoutSlot(0, 0, 3)},
         {100},
         {20, 20, 60}},
        {"then the last row that is not exact",
         {{20, false}, {20, false}, {20, true}},
         {layoutSlot(0, 0, 3)},
         {100},
         {20, 60, 20}},
        {"all exact: nothing grows",
         {{20, true}, {20, true}, {20, true}},
         {layoutSlot(0, 0, 3)},
         {100},
         {20, 20, 20}},
        {"one-row cells first, the span adds what is missing",
         {{none, false}, {none, false}},
         {layoutSlot(0, 0, 2), layoutSlot(0, 1), layoutSlot(1, 1)},
         {50, 30, 10},
         {30, 20}},
        {"a row beyond the last is the last", {{none, false}}, {layoutSlot(5, 0)}, {15}, {15}},
    };
    for (const Case &item : cases) {
        std::vector<int> measured;
        const WordTableGeometry geometry = wordTableGeometry(
            {100, 50},
            [&](int slot, double) {
                measured.push_back(slot);
                return item.content[std::size_t(slot)];
            },
            {}, item.rows, item.tableSlots);
        EXPECT_EQ(geometry.rowHeights, item.heights) << item.name;
        // The number of measurements must equal the number of slots, so laying out a span does not
        // measure its content again.
        EXPECT_EQ(measured.size(), item.tableSlots.size()) << item.name;
    }
}

TEST(WordTableLayout, RectanglesWidthsOverhangsAndHits)
{
    // The first and third values are the horizontal padding, 10 in total. The callback therefore
    // gets 90 for the 100 px column, 70 for the cell over 50 and 30, and 140 for the one over 100
    // and 50.
    const WordCellPadding padding{6, 0, 4, 0};
    std::vector<WordTableSlot> tableSlots = {layoutSlot(0, 0), layoutSlot(0, 1, 1, 5),
                                             layoutSlot(1, 0, 1, 2)};
    // A width of 1.5 is drawn as a 2 px stroke centred on the cell's edge, so 1 px of it falls
    // below the table.
    tableSlots[2].borders.bottom = WordBorder{1.5, 0xFF000000};
    std::vector<double> widths;
    const WordTableGeometry geometry = wordTableGeometry(
        {100, 50, 30},
        [&](int, double width) {
            widths.push_back(width);
            return 10.0;
        },
        padding, {{20, true}, {20, true}}, tableSlots);
    EXPECT_EQ(widths, (std::vector<double>{90, 70, 140}));
    ASSERT_EQ(geometry.rects.size(), 3u);
    EXPECT_EQ(geometry.rects[1], QRectF(100, 0, 80, 20)); // the span stops at the last column
    EXPECT_EQ(geometry.rects[2], QRectF(0, 20, 150, 20));
    EXPECT_EQ(geometry.size, QSizeF(180, 41)); // half of a 2 px stroke below the last row

    EXPECT_EQ(wordTableOverhang(tableSlots, 2, 3, 1), 0.0); // the bordered cell ends lower
    EXPECT_EQ(wordTableOverhang(tableSlots, 2, 3, 2), 1.0);
    // One entry for each row, giving what would stick out if the table were cut below that row.
    EXPECT_EQ(wordTableRowOverhangs(tableSlots, 2), (std::vector<double>{0, 1}));
    EXPECT_TRUE(wordTableRowOverhangs(tableSlots, 0).empty());

    EXPECT_EQ(wordTableHit(geometry.rects, {100, 5}), 1); // a right edge is the next cell's
    EXPECT_EQ(wordTableHit(geometry.rects, {99.5, 5}), 0);
    // The second row's cell ends at x 150 and the right edge is exclusive. No cell covers the last
    // column there, so the hit finds nothing.
    EXPECT_EQ(wordTableHit(geometry.rects, {150, 25}), std::nullopt);

    // Slots without rows to lie in get an empty rectangle, while the table keeps its width.
    // Without columns it is the reverse: the heights 20 and 15 still add up to 35.
    const WordTableGeometry empty = wordTableGeometry(
        {100, 50}, [](int, double) { return 10.0; }, {}, {}, tableSlots);
    EXPECT_EQ(empty.size, QSizeF(150, 0));
    EXPECT_EQ(empty.rects[0], QRectF());
    const WordTableGeometry noColumns = wordTableGeometry(
        {}, [](int, double) { return 10.0; }, {}, {{20, false}, {15, true}}, {layoutSlot(0, 0)});
    EXPECT_EQ(noColumns.size, QSizeF(0, 35));
}

TEST(WordTableLayout, AlignmentPlacesContentInTheFreeSpace)
{
    const QRectF cell(0, 0, 50, 100);
    // Here the vertical padding is 10 above and 10 below. A cell of 100 with content of 30 leaves
    // 50 free, so centring moves it by 25 and the bottom by 50. Content taller than the cell
    // starts at the top, never at a negative offset.
    const WordCellPadding padding{0, 10, 0, 10};
    EXPECT_EQ(wordCellContentOffset(cell, padding, 30, WordCellAlign::top), 0.0);
    EXPECT_EQ(wordCellContentOffset(cell, padding, 30, WordCellAlign::center), 25.0);
    EXPECT_EQ(wordCellContentOffset(cell, padding, 30, WordCellAlign::bottom), 50.0);
    EXPECT_EQ(wordCellContentOffset(cell, padding, 120, WordCellAlign::bottom), 0.0);
}

TEST(WordTableLayout, PaintsShadingThenClippedCellsThenBorders)
{
    // Each layer has its own colour, so one pixel tells which was painted last: green for shading,
    // blue for content, red for the border.
    std::vector<WordTableSlot> tableSlots = {layoutSlot(0, 0), layoutSlot(0, 1)};
    tableSlots[0].shading = 0xFF00FF00;
    tableSlots[1].borders.left = WordBorder{3, 0xFFFF0000};
    const WordTableGeometry geometry = wordTableGeometry(
        {40, 40}, [](int, double) { return 0.0; }, {}, {{20, true}}, tableSlots);
    // The table is painted at (10, 10) and covers 80 by 20 px, which leaves a white margin on all
    // sides where unclipped content would show.
    QImage image(100, 40, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    std::vector<int> order;
    paintWordTable(painter, {10, 10}, geometry, tableSlots, wordPaperPalette(),
                   [&](QPainter &cell, int slot, const QRectF &) {
                       order.push_back(slot);
                       // Content far larger than its cell shows only inside it.
                       cell.fillRect(QRectF(0, 0, 100, 40), QColor(0, 0, 255));
                   });
    painter.end();
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    EXPECT_EQ(image.pixel(5, 5), qRgb(255, 255, 255));   // outside the table
    EXPECT_EQ(image.pixel(95, 35), qRgb(255, 255, 255)); // outside, though the cell drew there
    EXPECT_EQ(image.pixel(20, 20), qRgb(0, 0, 255));     // the content over the shading
    // The shared edge lies at x 50, from the origin 10 plus the first column's 40. Both cells fill
    // blue up to it, so red is seen only if borders come after all content.
    EXPECT_EQ(image.pixel(50, 20), qRgb(255, 0, 0));     // the border over both cells
    EXPECT_EQ(image.pixel(70, 20), qRgb(0, 0, 255));
}

} // namespace
} // namespace orvo
