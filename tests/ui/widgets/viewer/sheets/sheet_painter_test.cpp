/*
 * Checks how a sheet is painted at two levels: the list of cell items, with their text, origin,
 * clip and cleared gridline pieces, and the finished pixels of an image. PainterFixture ties a
 * sheet to the layout built from it and to one painter, whose text cache outlasts a single paint,
 * so cache queries see what earlier renders left there. A test that edits a fixture's sheet builds
 * a second fixture from it before painting, because the layout is made in the constructor. The
 * last tests use very large sheets to bound the work of one paint.
 */
#include "ui/widgets/viewer/sheets/sheet_painter.h"

#include "services/viewer/sheets/number_format_rendering.h"
#include "support/sheet_grid_fixture.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace orvo {
namespace {

using test::gridAligned;
using test::GridCell;
using test::gridFill;
using test::gridSheet;

// At zoom 1 with fewer than 1,000 rows: the row header is 33 px wide and the column header 20 px
// high; columns are 64 px and rows 20 px.
double columnLeft(std::int64_t column)
{
    // Column 4 starts at 33 + 4 * 64 = 289. This holds only without scrolling and with default
    // widths to the left. The gridline after a column is the last pixel of that column, so the one
    // after column 0 is at x = 96.
    return 33 + 64 * double(column);
}
double rowTop(std::int64_t row)
{
    // Row 2 starts at 20 + 2 * 20 = 60, and the gridline under row 0 is at y = 39, one pixel
    // before row 1.
    return 20 + 20 * double(row);
}

struct PainterFixture {
    // The merged ranges are read from the sheet at this moment. Changing `sheet.merges` on a
    // finished fixture is therefore followed in the tests by building a new fixture from the
    // changed sheet.
    explicit PainterFixture(Sheet s, double zoom = 1.0)
        : sheet(std::move(s)),
          layout(sheet, std::make_shared<const SheetMerges>(sheet.merges), zoom)
    {}

    // Asks for the scrolling panes alone, so cells in frozen rows or columns are not in the list.
    std::vector<SheetCellItem> items(double width = 800, double height = 600, QPointF scroll = {})
    {
        return painter.cellItems(layout, sheetRowPanes(layout, height, scroll.y()).scrolling,
                                 sheetColumnPanes(layout, width, scroll.x()).scrolling,
                                 PaperPalette::paper());
    }

    // Finds an item by the exact top-left corner of its rectangle, which for a merged range is the
    // corner of the range. It works for unscrolled sheets at zoom 1 whose earlier rows and columns
    // have default sizes; otherwise it returns null. The result points into `list`, which has to
    // outlive it.
    const SheetCellItem *itemAt(const std::vector<SheetCellItem> &list, std::int64_t row,
                                std::int64_t column)
    {
        for (const SheetCellItem &item : list) {
            if (item.rect.left() == columnLeft(column) && item.rect.top() == rowTop(row))
                return &item;
        }
        return nullptr;
    }

    // The default selection lies at row and column -5, outside the grid, so that no outline or
    // marked header disturbs the pixels under test.
    QImage render(QSize size, SheetPaintSelection selection = {{-5, -5, -5, -5}, {-5, -5, -5, -5}},
                  QPointF scroll = {}, const PaperPalette &palette = PaperPalette::paper())
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // Magenta is none of the colours the tests expect, so a pixel the painter failed to cover
        // shows up as a mismatch.
        image.fill(Qt::magenta);
        QPainter p(&image);
        drawn = painter.paint(p, QSizeF(size), layout, scroll, selection, palette);
        // Painting ends before the image is returned, since the painter object is still alive
        // while the return value is made.
        p.end();
        return image;
    }

    // The order of these members matters: they are initialised in this order, and the layout's
    // initialiser reads `sheet`.
    Sheet sheet;
    SheetLayout layout;
    SheetPainter painter;
    // What the latest paint() returned: the number of cell items it drew.
    int drawn = 0;
};

QString longText()
{
    // Sixty wide letters outrun several 64 px columns, so where the text ends is decided by its
    // neighbours and not by its own length.
    return QString(60, u'W');
}

// Text in A1 passes the styled but empty B1 and the absent C1, and stops at D1, whose left edge is
// 33 + 3 * 64 = 225. In row 3 the text stops at a merged range instead.
TEST(SheetCellOverflow, LeftAlignedTextRunsOnUntilAnOccupiedNeighbour)
{
    PainterFixture f(gridSheet({
        {0, 0, longText(), longText()},
        {0, 1, QVariant(), "", gridFill(0xFFFFEEDD)}, // a style only: does not stop the text
        {0, 3, QStringLiteral("x"), "x"},
        {2, 0, longText(), longText()},
        {2, 2, QStringLiteral("in a merge"), "in a merge"},
    }));
    f.sheet.merges = {{2, 2, 3, 3}};
    // Built again so that the layout knows the merged range C3:D4 that was just added.
    PainterFixture merged(f.sheet);
    const auto items = merged.items();
    const SheetCellItem *runs = merged.itemAt(items, 0, 0);
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(runs->clip, QRectF(QPointF(33, 20), QPointF(225, 40)));
    // The boundary after A is cleared but its bottom pixel row; the one after the filled B stays.
    const std::vector<QRectF> clears{QRectF(QPointF(96, 20), QPointF(97, 39))};
    EXPECT_EQ(runs->clears, clears);
    // Text starts 3 px inside its cell: 33 + 3 = 36.
    EXPECT_EQ(runs->origin.x(), 36);

    const SheetCellItem *beforeMerge = merged.itemAt(items, 2, 0);
    ASSERT_NE(beforeMerge, nullptr);
    // B3 is free, so the text covers it and ends where the merged range begins, at x = 161.
    EXPECT_EQ(beforeMerge->clip.right(), columnLeft(2));
}

// Right-aligned text runs to the left and centred text to both sides, each up to the nearest
// occupied cell.
TEST(SheetCellOverflow, RightAndCentredTextsRunOnToTheirSides)
{
    PainterFixture f(gridSheet({
        {2, 3, QStringLiteral("y"), "y"},
        {2, 5, longText(), longText(), gridAligned(HorizontalAlignment::right)},
        {4, 8, QStringLiteral("z"), "z"},
        {4, 10, longText(), longText(), gridAligned(HorizontalAlignment::center)},
    }));
    const auto items = f.items();
    const SheetCellItem *right = f.itemAt(items, 2, 5);
    ASSERT_NE(right, nullptr);
    // The text in column 5 takes the free column 4 and stops at the "y" in column 3, so the clip
    // goes from 289 to 417.
    EXPECT_EQ(right->clip,
              QRectF(QPointF(columnLeft(4), rowTop(2)), QPointF(columnLeft(6), rowTop(3))));
    // Only the gridline between columns 4 and 5 is crossed: the pixel column from 352 to 353,
    // without the bottom pixel row of the cell.
    const std::vector<QRectF> clears{
        QRectF(QPointF(columnLeft(5) - 1, rowTop(2)), QPointF(columnLeft(5), rowTop(3) - 1))};
    EXPECT_EQ(right->clears, clears);
    // Right alignment keeps the text's end in its own cell.
    EXPECT_DOUBLE_EQ(right->origin.x() + right->text->width(), columnLeft(6) - 3);

    const SheetCellItem *centred = f.itemAt(items, 4, 10);
    ASSERT_NE(centred, nullptr);
    // The "z" in column 8 leaves only column 9 free on the left, while nothing blocks the right
    // side.
    EXPECT_EQ(centred->clip.left(), columnLeft(9));
    EXPECT_GE(centred->clip.right(), columnLeft(13));
    // The text's middle stays at the middle of its own cell, 673 + 32 = 705, although the clip
    // reaches further to the right than to the left.
    EXPECT_DOUBLE_EQ(centred->origin.x() + centred->text->width() / 2, columnLeft(10) + 32);
}

// Numbers may not run into free neighbours, since a cut number would read as another value. A
// number in the general format is shortened to one of its candidates; one with a fixed format
// becomes a row of # marks.
TEST(SheetCellNumbers, TooWideNumbersShrinkOrShowMarksAndNeverOverflow)
{
    CellStyle fixed;
    fixed.generalFormat = false;
    PainterFixture f(gridSheet({
        {0, 0, 123456789012.0, "123456789012"},
        {1, 0, 1234567.891, "1,234,567.89", fixed},
        {2, 0, 12.5, "12.5"},
    }));
    const auto items = f.items();
    const SheetCellItem *shrunk = f.itemAt(items, 0, 0);
    ASSERT_NE(shrunk, nullptr);
    const QStringList candidates = generalShrinkCandidates(123456789012.0);
    const qsizetype chosen = candidates.indexOf(shrunk->text->text());
    ASSERT_GE(chosen, 0) << shrunk->text->text().toStdString();
    // A 64 px column less 3 px on both sides leaves 58 px, and a text may exceed that by half a
    // pixel.
    EXPECT_LE(shrunk->text->width(), 58.5);
    EXPECT_EQ(shrunk->clip, shrunk->rect);

    const SheetCellItem *marks = f.itemAt(items, 1, 0);
    ASSERT_NE(marks, nullptr);
    // Checked first because an empty text would also pass the comparison with a string of as many
    // marks.
    EXPECT_FALSE(marks->text->text().isEmpty());
    EXPECT_EQ(marks->text->text(), QString(marks->text->text().size(), u'#'));
    EXPECT_EQ(marks->origin.x(), 36); // marks are left-aligned
    EXPECT_EQ(marks->clip, marks->rect);

    const SheetCellItem *fits = f.itemAt(items, 2, 0);
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(fits->text->text(), u"12.5");
    // A number that fits keeps its text and is right-aligned, ending at 97 - 3 = 94.
    EXPECT_DOUBLE_EQ(fits->origin.x() + fits->text->width(), columnLeft(1) - 3);
}

TEST(SheetCellNumbers, HalfAPixelTooWideIsDrawnUnchanged)
{
    PainterFixture f(gridSheet({{0, 0, 1234.5, "1234.5"}}));
    const std::optional<SheetPaintCell> cell = sheetPaintCellAt(f.sheet.cells, 0, 0);
    ASSERT_TRUE(cell);
    const SheetCellContext context{[](std::int64_t c) { return columnLeft(c); }, {}, {}, 0, 0};
    // The natural width is measured in a 500 px cell, where nothing has to shrink. Taking it from
    // the painter keeps the test independent of the font in use.
    const double width =
        f.painter
            .layoutText(f.layout, 0, *cell, QRectF(0, 0, 500, 20), context, PaperPalette::paper())
            .text->width();
    // The cell is made as wide as the text plus 6 px of padding, less the slack. A slack of 0.45
    // px is within the half pixel allowed and leaves the text alone; 0.7 px is not, so the text
    // changes.
    const struct {
        double slack;
        bool unchanged;
    } cases[] = {{0.3, true}, {0.45, true}, {0.7, false}};
    for (const auto &c : cases) {
        const SheetCellItem item =
            f.painter.layoutText(f.layout, 0, *cell, QRectF(0, 0, width + 6 - c.slack, 20), context,
                                 PaperPalette::paper());
        EXPECT_EQ(item.text->text() == u"1234.5", c.unchanged) << c.slack;
    }
}

// A wrapping text breaks into lines inside its own rectangle. A wrapping number is still shortened
// to a single line.
TEST(SheetCellText, WrappingCellsStayInsideThemselves)
{
    CellStyle wrap;
    wrap.wrap = true;
    wrap.vertical = VerticalAlignment::top;
    PainterFixture f(gridSheet({
        {0, 0, QStringLiteral("many short words to wrap"), "many short words to wrap", wrap},
        {1, 0, 123456789012.0, "123456789012", wrap},
    }));
    // Row 1 needs the 80 px to hold several lines. The next row then starts at y = 100, where
    // itemAt() would not find it, so the items are taken by index.
    f.sheet.rowHeights = {{0, 80}};
    PainterFixture tall(f.sheet);
    const auto items = tall.items();
    const SheetCellItem &text = items.at(0);
    EXPECT_EQ(text.clip, text.rect);
    EXPECT_GT(text.text->lineCount(), 1);
    EXPECT_EQ(text.origin.y(), 21); // top alignment: one zoomed pixel below the top
    const SheetCellItem &number = items.at(1);
    EXPECT_EQ(number.text->lineCount(), 1);
    EXPECT_TRUE(generalShrinkCandidates(123456789012.0).contains(number.text->text()));
}

// To find texts that spill in from the left, cellItems() looks back a limited number of columns.
// With the pane starting at column 20, column 4 is the last one reached and column 3, 17 columns
// away, is not.
TEST(SheetCellText, CellsUpToSixteenColumnsLeftOfThePaneStillSpillIntoIt)
{
    const QString huge(400, u'W');
    PainterFixture f(gridSheet({{0, 4, huge, huge}, {1, 3, huge, huge}}));
    const SheetPane rows{0, 1, 0, 20, 60};
    // The scroll offset is 20 * 64 = 1280 px, which puts column 20 at the header's edge, x = 33.
    const SheetPane columns{20, 25, 1280, 33, 33 + 6 * 64};
    const auto items = f.painter.cellItems(f.layout, rows, columns, PaperPalette::paper());
    ASSERT_EQ(items.size(), 1u);
    // The cell lies far outside the view, at 33 + 256 - 1280 = -991, yet its clip reaches into the
    // pane.
    EXPECT_EQ(items[0].rect.left(), 33 + 4 * 64 - 1280);
    EXPECT_GT(items[0].clip.right(), 33);
}

TEST(SheetCellText, MergedHiddenAndShortRows)
{
    CellStyle centred;
    centred.vertical = VerticalAlignment::center;
    CellStyle boxed = gridFill(0xFFFFC000);
    boxed.bottom = {BorderLineStyle::thin, 0xFF0000FF};
    PainterFixture f(gridSheet({
        {0, 0, QStringLiteral("Tall"), "Tall", centred},
        {1, 1, QStringLiteral("M"), "M", boxed},
        {2, 2, QStringLiteral("inner"), "inner"},
        {0, 6, QStringLiteral("h"), "h"},
        {7, 0, QStringLiteral("r"), "r"},
    }));
    // C3 lies inside the first range but is not its top-left cell, so "inner" yields no item.
    // Neither do "h" in the hidden column and "r" in the hidden row, which leaves three items.
    f.sheet.merges = {{1, 1, 2, 2}, {4, 0, 5, 1}};
    f.sheet.hiddenColumns = {6};
    f.sheet.hiddenRows = {7};
    f.sheet.rowHeights = {{0, 6}};
    PainterFixture g(f.sheet);
    const auto items = g.items();
    ASSERT_EQ(items.size(), 3u);
    // A short row: centred text starts at the row's top.
    EXPECT_EQ(items[0].rect, QRectF(33, 20, 64, 6));
    EXPECT_EQ(items[0].origin.y(), 20);
    // The merged ranges, column by column: the bare one without a top-left cell, then the one
    // showing its top-left cell.
    EXPECT_TRUE(items[1].merged);
    EXPECT_FALSE(items[1].cell);
    EXPECT_FALSE(items[1].text);
    EXPECT_TRUE(items[2].merged);
    // Row 1 is only 6 px high, so the range B2:C3 starts at y = 26 and its two 20 px rows end at
    // 66.
    EXPECT_EQ(items[2].rect, QRectF(QPointF(97, 26), QPointF(225, 66)));
    EXPECT_EQ(items[2].text->text(), u"M");
}

// Covers the two static rules behind the layout: which side a value is aligned to and in which
// directions its text may leave the cell.
TEST(SheetCellRules, AlignmentAndSpilling)
{
    // General alignment is decided by the kind of value: numbers right, truth values and errors
    // centred, texts left. Any other alignment listed here wins over the kind, as with the number
    // under `fill`, which goes left.
    const struct {
        HorizontalAlignment alignment;
        bool number;
        bool boolean;
        bool error;
        SheetAlign expected;
    } aligns[] = {
        {HorizontalAlignment::general, true, false, false, SheetAlign::right},
        {HorizontalAlignment::general, false, true, false, SheetAlign::center},
        {HorizontalAlignment::general, false, false, true, SheetAlign::center},
        {HorizontalAlignment::general, false, false, false, SheetAlign::left},
        {HorizontalAlignment::right, false, false, false, SheetAlign::right},
        {HorizontalAlignment::centerContinuous, true, false, false, SheetAlign::center},
        {HorizontalAlignment::fill, true, false, false, SheetAlign::left},
        {HorizontalAlignment::distributed, false, false, false, SheetAlign::left},
    };
    for (const auto &c : aligns)
        EXPECT_EQ(SheetPainter::alignOf(c.alignment, c.number, c.boolean, c.error), c.expected)
            << toString(c.alignment).toStdString();

    CellStyle wrap;
    wrap.wrap = true;
    const Sheet sheet = gridSheet({
        {0, 0, QStringLiteral("t"), "t"},
        {0, 1, QStringLiteral("t"), "t", gridAligned(HorizontalAlignment::right)},
        {0, 2, QStringLiteral("t"), "t", gridAligned(HorizontalAlignment::center)},
        {0, 3, 5.0, "5"},
        {0, 4, QStringLiteral("t"), "t", wrap},
        {0, 5, QVariant(), ""},
    });
    // Left-aligned text spills to the right, right-aligned text to the left and centred text both
    // ways. A number, a wrapping text and an empty cell do not spill.
    const struct {
        std::int64_t column;
        bool toRight;
        bool spills;
    } spills[] = {
        {0, true, true},  {0, false, false}, {1, false, true}, {1, true, false}, {2, true, true},
        {2, false, true}, {3, false, false}, {4, true, false}, {5, true, false},
    };
    for (const auto &c : spills)
        EXPECT_EQ(SheetPainter::canSpill(*sheetPaintCellAt(sheet.cells, 0, c.column), c.toRight),
                  c.spills)
            << c.column << " " << c.toRight;
}

TEST(SheetTextCacheUse, AFrameOfTheSameCellsLaysOutNothing)
{
    PainterFixture f(gridSheet({{0, 0, QStringLiteral("one"), "one"}, {1, 1, 2.0, "2"}}));
    f.render({400, 300});
    // The first frame filled the cache. An unchanged count after the second shows that both cell
    // texts and header labels were found there.
    const std::int64_t made = f.painter.textCache().layoutsMade();
    f.render({400, 300});
    EXPECT_EQ(f.painter.textCache().layoutsMade(), made);
    EXPECT_EQ(f.painter.textCache().capacity(), 4'096u);
    // The capacity is twice the number of items, held between 4,096 and 32,768: 3,000 items give
    // 6,000, while 20,000 would give 40,000 and are capped.
    const struct {
        int items;
        std::size_t capacity;
    } cases[] = {{0, 4'096}, {3'000, 6'000}, {20'000, 32'768}};
    for (const auto &c : cases)
        EXPECT_EQ(sheetTextCacheCapacity(c.items), c.capacity) << c.items;
    f.painter.dispose();
    EXPECT_EQ(f.painter.textCache().size(), 0u);
}

QRgb argb(std::uint32_t colour)
{
    // The palette's colours and QRgb share the layout 0xAARRGGBB, so the value passes through
    // unchanged.
    return QRgb(colour);
}

TEST(SheetCellPixels, GridlinesClearsFillsAndBorders)
{
    // Neither border names a colour; on the paper palette such borders come out black.
    CellStyle bordered;
    bordered.bottom = {BorderLineStyle::dashed, std::nullopt};
    bordered.right = {BorderLineStyle::thin, std::nullopt};
    // Forty spaces push the only ink far to the right. The text still runs across the boundary
    // after A, where the pixel then shows the cleared page and no letter.
    PainterFixture f(gridSheet({
        {0, 0, QString(40, u' ') + u'x', QString(40, u' ') + u'x'},
        {4, 1, QVariant(), "", bordered},
        {8, 1, QStringLiteral("M"), "M", gridFill(0xFFFFC000)},
    }));
    f.sheet.merges = {{8, 1, 9, 2}, {11, 1, 12, 2}};
    PainterFixture g(f.sheet);
    const QImage image = g.render({400, 300});
    const QRgb page = argb(PaperPalette::paper().page);
    const QRgb grid = argb(PaperPalette::paper().gridLine);
    EXPECT_EQ(image.pixel(96, 30), page);  // cleared under the running text
    EXPECT_EQ(image.pixel(96, 39), grid);  // but its bottom pixel row stays
    EXPECT_EQ(image.pixel(96, 50), grid);  // the next row keeps its gridline
    EXPECT_EQ(image.pixel(200, 70), page); // inside a cell
    // The dashed bottom border of B5 (3 px dashes from x = 97.5) over its bottom gridline.
    EXPECT_EQ(image.pixel(98, 119), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(99, 119), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(101, 119), grid);
    EXPECT_EQ(image.pixel(102, 119), grid);
    EXPECT_EQ(image.pixel(160, 110), qRgb(0, 0, 0)); // the thin right border
    // A merged range takes its top-left cell's fill; one without it is blank page.
    EXPECT_EQ(image.pixel(190, 195), argb(0xFFFFC000));
    // x = 160 is the boundary between B and C. Inside the range B12:C13, from y = 240 to 280, it
    // is blank; in the row below, at y = 290, the gridline is back.
    EXPECT_EQ(image.pixel(160, 250), page); // no inner gridline
    EXPECT_EQ(image.pixel(160, 290), grid);
}

TEST(SheetCellPixels, WithoutGridlinesOnlyContentIsDrawn)
{
    PainterFixture f(gridSheet({{1, 1, QVariant(), "", gridFill(0xFF00B050)}}));
    f.sheet.showGridLines = false;
    PainterFixture g(f.sheet);
    const QImage image = g.render({400, 300});
    // (96, 30) would be on the gridline after column A if gridlines were shown.
    EXPECT_EQ(image.pixel(96, 30), argb(PaperPalette::paper().page));
    EXPECT_EQ(image.pixel(200, 150), argb(PaperPalette::paper().page));
    EXPECT_EQ(image.pixel(120, 50), argb(0xFF00B050));

    const QImage dark =
        g.render({400, 300}, {{-5, -5, -5, -5}, {-5, -5, -5, -5}}, {}, PaperPalette::dark());
    EXPECT_EQ(dark.pixel(200, 150), argb(PaperPalette::dark().page));
    // A cell's own fill is mapped through the palette, so it is not expected to keep its stored
    // colour in the dark.
    EXPECT_EQ(dark.pixel(120, 50), argb(PaperPalette::dark().fill(0xFF00B050)));
}

// Allows 2 steps of difference in red, green and blue, so that rounding while colours are blended
// does not fail a test. Alpha is not compared.
bool near(QRgb pixel, int r, int g, int b)
{
    return std::abs(qRed(pixel) - r) <= 2 && std::abs(qGreen(pixel) - g) <= 2 &&
           std::abs(qBlue(pixel) - b) <= 2;
}

TEST(SheetChromePixels, SelectionOutlineAndFill)
{
    PainterFixture f(gridSheet({}));
    const QRgb accent = argb(PaperPalette::paper().accent);
    const QRgb page = argb(PaperPalette::paper().page);
    const QImage single = f.render({400, 300}, {{1, 1, 1, 1}, {1, 1, 1, 1}});
    // The outline is 2 px thick and lies inside the cell: B2 starts at x = 97, so 97 and 98 are
    // coloured and 99 is page again.
    EXPECT_EQ(single.pixel(97, 50), accent);
    EXPECT_EQ(single.pixel(98, 50), accent);
    EXPECT_EQ(single.pixel(99, 50), page);
    EXPECT_EQ(single.pixel(130, 41), accent);
    EXPECT_EQ(single.pixel(130, 50), page); // no fill for one cell

    const QImage range = f.render({400, 300}, {{1, 1, 2, 2}, {1, 1, 1, 1}});
    EXPECT_EQ(range.pixel(130, 50), page); // the active cell keeps its background
    // (190, 70) is in C3, selected but not active, and therefore tinted.
    EXPECT_TRUE(near(range.pixel(190, 70), 227, 238, 232)) << std::hex << range.pixel(190, 70);
    // The range ends at x = 225, so its right outline covers 223 and 224.
    EXPECT_EQ(range.pixel(223, 70), accent);
}

TEST(SheetChromePixels, SelectedHeadersAreMarked)
{
    PainterFixture f(gridSheet({}));
    const PaperPalette &palette = PaperPalette::paper();
    const QImage image = f.render({400, 300}, {{1, 1, 2, 2}, {1, 1, 1, 1}});
    EXPECT_EQ(image.pixel(100, 3), argb(palette.headerSelectedFill));
    // The accent line runs along the header's edge towards the cells: near y = 20 for columns and
    // near x = 33 for rows.
    EXPECT_EQ(image.pixel(100, 18), argb(palette.accent));
    EXPECT_EQ(image.pixel(40, 3), argb(palette.headerFill));
    EXPECT_EQ(image.pixel(3, 42), argb(palette.headerSelectedFill));
    EXPECT_EQ(image.pixel(31, 50), argb(palette.accent));
    EXPECT_EQ(image.pixel(3, 22), argb(palette.headerFill));

    SheetTextStyle selected;
    selected.colour = palette.accent;
    selected.size = 11;
    selected.weight = 600;
    SheetTextStyle plain = selected;
    plain.colour = palette.headerText;
    plain.weight = 400;
    // Labels are checked through the cache instead of their pixels. The key includes the style, so
    // finding "B" under the selected style and missing "A" there shows which labels were drawn
    // bold in the accent colour.
    const SheetTextCache &cache = f.painter.textCache();
    EXPECT_TRUE(cache.contains(sheetTextKey(QStringLiteral("B"), selected, {})));
    EXPECT_TRUE(cache.contains(sheetTextKey(QStringLiteral("3"), selected, {})));
    EXPECT_TRUE(cache.contains(sheetTextKey(QStringLiteral("A"), plain, {})));
    EXPECT_FALSE(cache.contains(sheetTextKey(QStringLiteral("A"), selected, {})));
}

TEST(SheetChromePixels, LabelsThatDoNotFitAndHiddenLinesAreLeftOut)
{
    Sheet sheet;
    sheet.columnWidths = {{0, 5}};
    sheet.hiddenColumns = {2};
    sheet.hiddenRows = {1};
    PainterFixture f(sheet);
    const QImage image = f.render({400, 300});
    const QRgb fill = argb(PaperPalette::paper().headerFill);
    // Column A covers only x = 33 to 37. Apart from the header's lines at x = 37 and y = 19 its
    // pixels must be plain fill, which shows that no label was squeezed in.
    for (int x = 33; x < 37; ++x) {
        for (int y = 0; y < 19; ++y)
            ASSERT_EQ(image.pixel(x, y), fill) << x << " " << y;
    }
    // Column B's label is drawn at zoom 1 in its 20 px header.
    bool inked = false;
    // Column B follows at 33 + 5 = 38 and ends at 102. A red value below 160 counts as ink.
    for (int x = 38; x < 102; ++x) {
        for (int y = 2; y < 18; ++y)
            inked = inked || qRed(image.pixel(x, y)) < 160;
    }
    EXPECT_TRUE(inked);
    SheetTextStyle plain;
    plain.colour = PaperPalette::paper().headerText;
    plain.size = 11;
    const SheetTextCache &cache = f.painter.textCache();
    // The labels after the hidden lines keep their own names: D follows B, and 3 follows 1.
    EXPECT_TRUE(cache.contains(sheetTextKey(QStringLiteral("D"), plain, {})));
    EXPECT_FALSE(cache.contains(sheetTextKey(QStringLiteral("C"), plain, {})));
    EXPECT_FALSE(cache.contains(sheetTextKey(QStringLiteral("2"), plain, {})));
    EXPECT_TRUE(cache.contains(sheetTextKey(QStringLiteral("3"), plain, {})));
}

TEST(SheetChromePixels, FrozenLinesCrossTheCellAreaOnly)
{
    Sheet sheet;
    sheet.frozenRows = 1;
    sheet.frozenColumns = 1;
    PainterFixture f(sheet);
    const QImage image = f.render({400, 300});
    const PaperPalette &palette = PaperPalette::paper();
    // The line replaces the last pixel of the frozen column and row, x = 96 and y = 39. In the
    // headers those pixels keep the usual header line.
    EXPECT_EQ(image.pixel(96, 150), argb(palette.frozenLine));
    EXPECT_EQ(image.pixel(200, 39), argb(palette.frozenLine));
    EXPECT_EQ(image.pixel(96, 10), argb(palette.headerLine));
    EXPECT_EQ(image.pixel(10, 39), argb(palette.headerLine));
}

TEST(SheetPanesOfTheBox, FrozenPanesAndTheirEdges)
{
    // Braces are needed here: with parentheses this would declare a function.
    const PainterFixture none{Sheet()};
    EXPECT_TRUE(sheetColumnPanes(none.layout, 400, 0).frozen.isEmpty());
    EXPECT_TRUE(sheetRowPanes(none.layout, 300, 0).frozen.isEmpty());
    // An offset of 100 px starts inside column 1 (64 to 128). The 367 px beside the row header
    // reach 467, inside column 7 (448 to 512).
    EXPECT_EQ(sheetColumnPanes(none.layout, 400, 100).scrolling, (SheetPane{1, 7, 100, 33, 400}));

    Sheet wide =
        gridSheet({{0, 4, QStringLiteral("in"), "in"}, {0, 12, QStringLiteral("out"), "out"}});
    wide.frozenColumns = 10;
    PainterFixture f(wide);
    const SheetPanes columns = sheetColumnPanes(f.layout, 300, 0);
    // Ten frozen columns end at 33 + 640 = 673, beyond the 300 px box. The edge is kept, but the
    // columns stop at 4, the last one starting inside the box, at x = 289. Nothing is left for the
    // scrolling pane.
    EXPECT_EQ(columns.frozen, (SheetPane{0, 4, 0, 33, 673}));
    EXPECT_TRUE(columns.scrolling.isEmpty());
    f.render({300, 200});
    EXPECT_EQ(f.drawn, 1);
    SheetTextStyle plain;
    plain.colour = PaperPalette::paper().headerText;
    plain.size = 11;
    EXPECT_TRUE(f.painter.textCache().contains(sheetTextKey(QStringLiteral("E"), plain, {})));
    EXPECT_FALSE(f.painter.textCache().contains(sheetTextKey(QStringLiteral("K"), plain, {})));
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

TEST(SheetHostileSheets, HugeTextsAreCutBeforeTheyAreLaidOut)
{
    // The sheet holds single-line texts in its first row, which starts at y = 20, and wrapping
    // cells below it.
    PainterFixture f(test::longestTextsSheet());
    const QImage image = f.render({1920, 1080});
    EXPECT_GT(f.drawn, 0);
    const auto items = f.items(1920, 1080);
    for (const SheetCellItem &item : items) {
        ASSERT_TRUE(item.text);
        // A single line is cut to 4,096 units, a 64 x 20 wrapping cell to what could fit in it.
        EXPECT_LE(item.text->text().size(), item.rect.top() == 20 ? 4'096 : 64);
    }
    EXPECT_LE(f.painter.textCache().size(), 32'768u);
}

TEST(SheetHostileSheets, ManyMergesAndLongRunningRowsPaintOnlyWhatIsShown)
{
    PainterFixture f(test::manyMergesSheet());
    EXPECT_EQ(f.layout.merges().length(), 20'000);
    // One beyond the first 65,536, and every range walked after the 20,000th was accepted
    // (duplicates included): 65,536 - 55,535.
    EXPECT_EQ(f.layout.merges().dropped(), 10'002);
    // Scrolls to row 30,000, so the paint has to reach rows far down without working through those
    // above.
    f.render({1920, 1080}, {{0, 0, 0, 0}, {0, 0, 0, 0}}, {0, 20.0 * 30'000});
    // About 53 rows of one text each, and the merged ranges among them.
    EXPECT_GT(f.drawn, 50);
    EXPECT_LT(f.drawn, 200);
    // Header labels share this cache, so the bound covers them together with the cell texts.
    EXPECT_LE(f.painter.textCache().layoutsMade(), 200);
}

} // namespace
} // namespace orvo
