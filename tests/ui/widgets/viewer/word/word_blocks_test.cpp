/*
 * Checks the geometry and painting of word-processor blocks, from paragraph and table frames up to
 * the painter that draws them and answers questions about points and ranges. Small builders make
 * paragraphs, rows and tables with sizes in points, while frames and painters work in pixels at
 * 4/3 pixel per point, so 36 pt is expected as 48 px. The frame tests compare computed numbers
 * directly. The painter tests draw into a white image and probe pixels, or ask for link areas,
 * range rectangles and hits, which refer to the paragraph's own text and identity.
 */
#include "ui/widgets/viewer/word/word_blocks.h"

#include "support/word_model_paragraph.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The fixed size keeps text comparable between paragraphs. Without a link argument the run is
// plain text, which matters for the span cache test.
WordTextRun blockRun(const QString &text, std::optional<QString> link = std::nullopt)
{
    WordTextRun run;
    run.text = text;
    run.style.size = 12;
    run.link = std::move(link);
    return run;
}

std::shared_ptr<const WordParagraph> blockParagraph(std::vector<WordInline> inlines,
                                                    WordParagraphStyle style = {},
                                                    std::optional<WordListLabel> label = {})
{
    return test::wordModelParagraph(std::move(inlines), style, std::move(label));
}

// Both values are in points. A negative firstLine pulls the first line back to the left of the
// indent, which makes room for a list label.
WordParagraphStyle blockIndents(double start, double firstLine)
{
    WordParagraphStyle style;
    style.indentStart = start;
    style.firstLineIndent = firstLine;
    return style;
}

TEST(WordBlocks, ParagraphFramesInsetsLabelsAndStruts)
{
    const WordListLabel label{"1.", {}};
    struct Case {
        const char *name;
        WordParagraphStyle style;
        bool labelled;
        double hanging;
        double startInset;
        double textWidth;
    };
    // Worked through for the first case: 36 pt is 48 px and -18 pt gives 24 px of hanging room, so
    // the label starts at 48 - 24 = 24 and the text keeps 600 - 48 = 552. Without a label there is
    // no hanging room and the whole indent is the inset. In the last case the indent is 8 px, less
    // than the 24 px of room, so the inset stops at 0 and the text gets 600 - 24 = 576.
    const std::vector<Case> cases = {
        {"hanging label", blockIndents(36, -18), true, 24, 24, 552},
        {"label without hanging", blockIndents(36, 0), true, 0, 48, 552},
        {"first-line indent", blockIndents(0, 18), false, 0, 0, 600},
        {"negative first line without label", blockIndents(36, -18), false, 0, 48, 552},
        {"indent below the hanging", blockIndents(6, -18), true, 24, 0, 576},
    };
    for (const Case &item : cases) {
        const auto paragraph = blockParagraph({blockRun("Text")}, item.style,
                                              item.labelled ? std::optional(label) : std::nullopt);
        const WordParagraphFrame frame = wordParagraphFrame(*paragraph, 600);
        EXPECT_DOUBLE_EQ(frame.hanging, item.hanging) << item.name;
        EXPECT_DOUBLE_EQ(frame.startInset, item.startInset) << item.name;
        EXPECT_DOUBLE_EQ(frame.textWidth, item.textWidth) << item.name;
        EXPECT_EQ(frame.labelGap, 8) << item.name;
    }

    // The hanging label takes exactly the hanging room, so its text starts at 48 px; one
    // without hanging room takes its own width and the gap.
    const auto hanging = blockParagraph({blockRun("Text")}, blockIndents(36, -18), label);
    const WordParagraphFrame hangingFrame = wordParagraphFrame(*hanging, 600);
    EXPECT_EQ(hangingFrame.startInset + wordLabelLayout(*hanging, hangingFrame)->width, 48);
    const auto natural = blockParagraph({blockRun("Text")}, blockIndents(36, 0), label);
    // The frame reports no hanging room here, so what remains after subtracting the label's
    // natural width is just the 8 px labelGap.
    const std::optional<WordLabelLayout> naturalLabel =
        wordLabelLayout(*natural, wordParagraphFrame(*natural, 600));
    EXPECT_DOUBLE_EQ(naturalLabel->width - naturalLabel->layout->naturalWidth(), 8);

    // A positive first-line indent without label is a spacer before the text.
    const auto indented = blockParagraph({blockRun("Text")}, blockIndents(0, 18));
    const WordSpanHandle body =
        wordParagraphBodySpan(*indented, wordParagraphFrame(*indented, 600));
    ASSERT_EQ(body->boxes.size(), 1u);
    EXPECT_EQ(body->boxes[0].kind, WordBoxKind::spacer);
    // 18 pt become 24 px of width. The height is 0, so the spacer asks for no line height of its
    // own.
    EXPECT_EQ(body->boxes[0].size, QSizeF(24, 0));
    // The spacer occupies one object replacement character, so positions in the body span are one
    // higher than in the paragraph's text. The painter has to subtract it when it answers hits and
    // ranges.
    EXPECT_EQ(body->text, u"\uFFFCText"_qs);
    const auto negative = blockParagraph({blockRun("Text")}, blockIndents(0, -18));
    EXPECT_TRUE(
        wordParagraphBodySpan(*negative, wordParagraphFrame(*negative, 600))->boxes.empty());

    struct Strut {
        WordLineSpacing spacing;
        std::optional<WordStrut> strut;
    };
    // 12 pt become 16 px, and the flag separates an exact height from a minimum. An exact 0.5 pt
    // would be about 0.67 px and is raised to 1. Automatic spacing yields no strut at all.
    for (const Strut &item : std::vector<Strut>{{{WordLineRule::exact, 12}, WordStrut{16, true}},
                                                {{WordLineRule::atLeast, 12}, WordStrut{16, false}},
                                                {{WordLineRule::exact, 0.5}, WordStrut{1, true}},
                                                {{WordLineRule::automatic, 1}, std::nullopt}}) {
        WordParagraphStyle style;
        style.lineSpacing = item.spacing;
        EXPECT_EQ(wordParagraphFrame(*blockParagraph({blockRun("a")}, style), 600).strut,
                  item.strut)
            << item.spacing.value;
    }
}

// Column widths and indent are in points. The two trailing sixes are the side paddings, which show
// up as 8 px left and right in the frame.
std::shared_ptr<const WordTable> blockTable(std::vector<double> columns,
                                            std::vector<WordTableRow> rows,
                                            WordAlignment alignment = WordAlignment::start,
                                            double indent = 0)
{
    return std::make_shared<const WordTable>(std::move(columns), std::move(rows), alignment, indent,
                                             6, 6);
}

// The column index is set explicitly and is not checked against the grid, so tests can place a
// cell outside it. The content is one empty paragraph.
WordTableCell blockCell(int column, int span = 1)
{
    WordTableCell cell;
    cell.column = column;
    cell.columnSpan = span;
    cell.blocks = std::make_shared<const std::vector<WordBlockHandle>>(
        std::vector<WordBlockHandle>{WordParagraph::empty()});
    return cell;
}

// The height is optional and independent of the exact flag, so a row can claim an exact height
// without having one.
WordTableRow blockRow(std::vector<WordTableCell> cells, std::optional<double> height = {},
                      bool exact = false)
{
    WordTableRow row;
    row.cells = std::make_shared<const std::vector<WordTableCell>>(std::move(cells));
    row.height = height;
    row.exactHeight = exact;
    return row;
}

TEST(WordBlocks, TableFramesShrinkPlaceAndClampTheirCells)
{
    // Three columns of 300 pt are 1200 px, twice the 600 available, so each shrinks by half from
    // 400 to 200.
    const WordTableFrame shrunk =
        wordTableFrame(*blockTable({300, 300, 300}, {blockRow({blockCell(0)})}), 600);
    EXPECT_EQ(shrunk.columnWidths, (std::vector<double>{200, 200, 200}));
    EXPECT_EQ(shrunk.width, 600);
    EXPECT_EQ(shrunk.padding, (WordCellPadding{8, 0, 8, 0}));
    // A table that fits is not stretched: 90 and 60 pt simply become 120 and 80 px. It has no
    // rows, so the column widths cannot depend on them.
    const WordTableFrame narrow = wordTableFrame(*blockTable({90, 60}, {}), 600);
    EXPECT_EQ(narrow.columnWidths, (std::vector<double>{120, 80}));

    struct Indent {
        WordAlignment alignment;
        double indent;
        double expected;
    };
    // The table is 200 px wide, so at most 400 of the 600 px are left for an indent. 900 pt would
    // be 1200 px and is cut to 400. Justify acts like start, whereas center and end ignore the
    // indent.
    for (const Indent &item : std::vector<Indent>{{WordAlignment::start, 36, 48},
                                                  {WordAlignment::start, 900, 400},
                                                  {WordAlignment::justify, 36, 48},
                                                  {WordAlignment::center, 36, 0},
                                                  {WordAlignment::end, 36, 0}})
        EXPECT_EQ(
            wordTableFrame(*blockTable({90, 60}, {}, item.alignment, item.indent), 600).indent,
            item.expected)
            << int(item.alignment) << " " << item.indent;

    // Each column is 100 px. The cell at column 1 asks for three columns but only two are left:
    // the slot keeps its span of 3, while its width is 200 - 16 = 184.
    const WordTableFrame placed = wordTableFrame(
        *blockTable({75, 75, 75}, {blockRow({blockCell(1, 3), blockCell(3)}, 15, true),
                                   blockRow({}, {}, true), blockRow({}, 24, false)}),
        600);
    ASSERT_EQ(placed.tableSlots.size(), 1u); // the cell beyond the grid is not drawn
    EXPECT_EQ(placed.tableSlots[0].columnSpan, 3);
    EXPECT_EQ(placed.cellWidths, (std::vector<double>{184})); // two columns less the padding
    // 15 pt become 20 px and 24 pt become 32 px. The exact flag is dropped in the second row,
    // because there is no height it could apply to.
    EXPECT_EQ(placed.rows,
              (std::vector<WordRowHeight>{{20, true}, {std::nullopt, false}, {32, false}}));
}

// Stands in for the application's link policy: only targets that start with https: resolve, the
// rest become no link.
std::optional<QUrl> blockWebLinks(const std::optional<QString> &target)
{
    if (!target || !target->startsWith(u"https:"))
        return std::nullopt;
    return QUrl(*target);
}

TEST(WordBlocks, LinksAndHighlightsBypassTheSpanCache)
{
    const auto plain = blockParagraph({blockRun("plain")});
    const auto local = blockParagraph({blockRun("local", u"file:///tmp/a"_qs)});
    const auto web = blockParagraph({blockRun("see "), blockRun("this", u"https://x.test/"_qs)});
    WordSpanCache cache;
    WordBlockOptions options;
    options.cache = &cache;
    options.links = blockWebLinks;
    // Constructing the painter is enough to fill the cache, so the temporary is not kept.
    WordBlockPainter(plain, 600, options);
    EXPECT_EQ(cache.length(), 1u);
    // This paragraph's link resolves to nothing, yet it still bypasses the cache: a cached span
    // would be tied to one resolver's answer.
    const WordBlockPainter localPainter(local, 600, options);
    const WordBlockPainter webPainter(web, 600, options);
    // Set only now, so it affects just the painter created below. That paragraph has no link,
    // which leaves the highlight as the reason why it is not cached.
    options.highlightsFor = [](const WordParagraph &) {
        return std::vector<WordHighlight>{{0, 2, true}};
    };
    const auto other = blockParagraph({blockRun("other")});
    WordBlockPainter(other, 600, options);
    EXPECT_EQ(cache.length(), 1u);

    EXPECT_TRUE(localPainter.linkAreas().empty());
    const auto areas = webPainter.linkAreas();
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0].first, QUrl(u"https://x.test/"_qs));
    // "see " precedes the link, so its area cannot begin at the left edge. The last check uses
    // that gap: x = 1 on the same line lies in the plain text and finds no link.
    EXPECT_GT(areas[0].second.left(), 0);
    EXPECT_EQ(webPainter.linkAt(areas[0].second.center()), QUrl(u"https://x.test/"_qs));
    EXPECT_EQ(webPainter.linkAt({1, areas[0].second.center().y()}), std::nullopt);
}

// Counts the pixel columns in the range from fromX up to, but not including, toX that hold at
// least one pixel other than pure white. Faint antialiased edges count too. The range must lie
// within the image.
int blockInkColumns(const QImage &image, int fromX, int toX)
{
    int columns = 0;
    for (int x = fromX; x < toX; ++x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) {
                ++columns;
                break;
            }
    return columns;
}

TEST(WordBlocks, AWideLabelIsDrawnWholeOverTheTextStart)
{
    // The hanging room is 12 px; the label is far wider, and shows past it, uncut.
    const auto paragraph =
        blockParagraph({blockRun("x")}, blockIndents(9, -9), WordListLabel{"MMMMMMMM", {}});
    const WordBlockPainter painter(paragraph, 300, {});
    // The conversion to int cuts off fractions, so one extra row keeps the last partial line
    // inside the image.
    QImage image(300, int(painter.height()) + 1, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter canvas(&image);
    painter.paint(canvas, {0, 0});
    // Painting has to end before the pixels are read.
    canvas.end();
    // The 9 pt indent puts the text at 12 px, and one "x" does not reach column 40, so ink between
    // 40 and 60 must come from the label.
    EXPECT_GT(blockInkColumns(image, 40, 60), 10);
}

TEST(WordBlocks, ShadedParagraphsAndCellsPaintTheirFillBehindTheText)
{
    WordParagraphStyle shaded;
    // The value is ARGB with full opacity, here pure green.
    shaded.shading = 0xFF00FF00;
    shaded.indentStart = 15; // 20 px
    shaded.spaceBefore = 6;  // 8 px
    const WordBlockPainter paragraph(blockParagraph({blockRun("Fill")}, shaded), 200, {});
    QImage image(200, int(paragraph.height()) + 2, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter canvas(&image);
    paragraph.paint(canvas, {0, 0});
    canvas.end();
    EXPECT_EQ(image.pixel(10, 12), qRgb(255, 255, 255)); // the inset stays clear
    EXPECT_EQ(image.pixel(20, 4), qRgb(255, 255, 255));  // so does the space before
    // x = 190 lies well past the short text, and y = 12 below the 8 px of space, so only the fill
    // can colour this pixel.
    EXPECT_EQ(image.pixel(190, 12), qRgb(0, 255, 0));

    WordTableCell cell = blockCell(0);
    cell.shading = 0xFF0000FF;
    const WordBlockPainter table(blockTable({150}, {blockRow({cell}, 30)}), 300, {});
    // The 30 pt row is 40 px high, and nothing is added around it.
    EXPECT_EQ(table.height(), 40);
    QImage grid(300, 50, QImage::Format_ARGB32);
    grid.fill(Qt::white);
    QPainter gridCanvas(&grid);
    // With the origin at y = 5 the table covers rows 5 to 44. So y = 30 is inside it, while y = 2
    // must stay white, which shows that the offset is applied.
    table.paint(gridCanvas, {0, 5});
    gridCanvas.end();
    EXPECT_EQ(grid.pixel(190, 30), qRgb(0, 0, 255));
    EXPECT_EQ(grid.pixel(210, 30), qRgb(255, 255, 255)); // past the table's 200 px
    EXPECT_EQ(grid.pixel(100, 2), qRgb(255, 255, 255));
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

// The text of "Plain words here" drawn alone, for comparison with the same text after a spacer.
TEST(WordBlocks, RangesAndHitsCountTheParagraphsOwnTextPastAFirstLineIndent)
{
    const auto plain = blockParagraph({blockRun("Plain words here")});
    const auto indented = blockParagraph({blockRun("Plain words here")}, blockIndents(0, 36));
    const WordBlockPainter plainPainter(plain, 600, {});
    const WordBlockPainter indentedPainter(indented, 600, {});
    // The range starts at 6, after "Plain ", and ends before 11, so it covers exactly "words".
    const auto words = [](const WordParagraph &) { return std::optional(std::pair(6, 11)); };
    const std::vector<QRectF> plainRects = plainPainter.rangeRects(words);
    const std::vector<QRectF> indentedRects = indentedPainter.rangeRects(words);
    ASSERT_EQ(plainRects.size(), 1u);
    ASSERT_EQ(indentedRects.size(), 1u);
    // The same word, 48 px (36 pt) further right: the spacer is not part of the range.
    EXPECT_NEAR(indentedRects[0].left() - plainRects[0].left(), 48, 0.5);
    EXPECT_NEAR(indentedRects[0].width(), plainRects[0].width(), 0.5);
    // A point on the word's middle answers an offset inside the word, in the paragraph's text.
    const auto hit = indentedPainter.hit(indentedRects[0].center());
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->paragraph, indented.get());
    // The middle of the word must fall strictly between its limits 6 and 11. An answer in the body
    // span's positions would be one too high.
    EXPECT_GE(hit->offset, 7);
    EXPECT_LE(hit->offset, 10);
    // Before the text and past its end the offsets are clamped to the paragraph's text.
    EXPECT_EQ(indentedPainter.hit(QPointF(-20, 1))->offset, 0);
    // 16 is the length of "Plain words here". The body span is one longer because of the spacer,
    // which must not show in the answer.
    EXPECT_EQ(indentedPainter.hit(QPointF(599, 1))->offset, 16);
    // A callback that returns no range for a paragraph adds no rectangles.
    EXPECT_TRUE(
        indentedPainter
            .rangeRects([](const WordParagraph &) { return std::optional<std::pair<int, int>>(); })
            .empty());
}

TEST(WordBlocks, TablesFindTheirCellsParagraphs)
{
    const auto left = blockParagraph({blockRun("left cell")});
    const auto right = blockParagraph({blockRun("right cell")});
    const auto table = test::wordModelTable({{{left}, {right}}});
    const WordBlockPainter painter(table, 600, {});
    const std::optional<QRectF> rightBox = painter.paragraphRect(*right);
    ASSERT_TRUE(rightBox);
    EXPECT_GT(rightBox->left(), 90); // the second one-inch column
    // Paragraphs are recognised by address, so one that is not in the table has no rectangle.
    EXPECT_FALSE(painter.paragraphRect(*blockParagraph({blockRun("elsewhere")})));
    // The callback is asked about paragraphs inside cells too, and picks one by address. The
    // single rectangle then has to lead back to the same paragraph through hit.
    const auto rects = painter.rangeRects([&](const WordParagraph &paragraph) {
        return &paragraph == right.get() ? std::optional(std::pair(0, 5)) : std::nullopt;
    });
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(painter.hit(rects[0].center())->paragraph, right.get());
    // Below the table the nearest cell answers.
    EXPECT_EQ(painter.hit(QPointF(20, 500))->paragraph, left.get());
}

} // namespace
} // namespace orvo
