/*
 * Checks that the heights and break points computed for paragraphs and tables agree with what is
 * really laid out and painted. A measurer hands out a job for a block at a width; the job is
 * stepped until it reports its end, and only then may its metrics be read. Those metrics pair each
 * break's bottom edge with the place where it ends, a text offset in a paragraph or a row count in
 * a table. The expected side comes from a whole-paragraph layout, from WordBlockPainter's height,
 * or from the pixels of a painted image. Jobs of one measurer share its caches, so earlier
 * measurements decide whether a later job is done at once.
 */
#include "ui/widgets/viewer/word/word_measure.h"

#include "support/word_model_paragraph.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <random>

namespace orvo {
namespace {

WordTextRun measureRun(const QString &text, double size = 12, bool bold = false)
{
    WordTextRun run;
    run.text = text;
    run.style.size = size;
    run.style.bold = bold;
    return run;
}

std::shared_ptr<const WordParagraph> measureParagraph(std::vector<WordInline> inlines,
                                                      WordParagraphStyle style = {},
                                                      std::optional<WordListLabel> label = {})
{
    return test::wordModelParagraph(std::move(inlines), style, std::move(label));
}

// Steps a job to its end; the number of steps it took.
int measureSteps(WordMeasureJob &job)
{
    // The loop counts only the calls that return false, so the count starts at 1 for the call that
    // returns true. The result is therefore at least 1.
    int steps = 1;
    while (!job.step())
        ++steps;
    return steps;
}

WordBlockMetrics measured(WordMeasurer &measurer, const WordBlockHandle &block, double width)
{
    const std::unique_ptr<WordMeasureJob> job = measurer.start(block, width);
    measureSteps(*job);
    // The metrics are returned by value because the job that holds them is destroyed when this
    // function ends.
    return job->metrics();
}

WordParagraphStyle measureSpacing(WordLineRule rule, double value, double before = 0,
                                  double after = 0)
{
    WordParagraphStyle style;
    style.lineSpacing = {rule, value};
    style.spaceBefore = before;
    style.spaceAfter = after;
    return style;
}

TEST(WordMeasure, EmptyParagraphsAndTheStateError)
{
    WordMeasurer measurer;
    // Spacing is given in points and measured in pixels at 4/3 px per point: 6 pt before is 8 px
    // and 9 pt after is 12 px. The space before counts into the first bottom, while the space
    // after shows only in the total height.
    const auto empty = measureParagraph({}, measureSpacing(WordLineRule::automatic, 1, 6, 9));
    const std::unique_ptr<WordMeasureJob> job = measurer.start(empty, 624);
    // No step has run yet, so reading the metrics must throw. FAIL ends the test if it does not.
    try {
        job->metrics();
        FAIL() << "metrics before the end";
    } catch (const WordMeasureNotDone &error) {
        EXPECT_STREQ(error.what(), "The measurement is not done");
    }
    EXPECT_TRUE(job->step());
    const WordBlockMetrics &metrics = job->metrics();
    // A paragraph without text still has one line, which ends at offset 0.
    EXPECT_EQ(metrics.ends, (std::vector<std::int32_t>{0}));
    ASSERT_EQ(metrics.bottoms.size(), 1u);
    EXPECT_GT(metrics.bottoms[0], 8); // the space before and one empty line
    EXPECT_DOUBLE_EQ(metrics.height, metrics.bottoms[0] + 12);
    EXPECT_DOUBLE_EQ(metrics.height, WordBlockPainter(empty, 624, {}).height());
}

TEST(WordMeasure, LineStartsTakeEveryTerminatorIntoTheirLine)
{
    WordMeasurer measurer;
    const auto paragraph =
        measureParagraph({measureRun(u"a\nb\vc\fd\u0085e\u2028f\u2029g\rh\r\ni"_qs)});
    // Each end is the offset just after a terminator, so "a\n" ends at 2. The pair \r\n at offsets
    // 15 and 16 counts as one terminator and gives 17, with no break between its halves; the final
    // "i" closes the list at 18.
    EXPECT_EQ(measured(measurer, paragraph, 624).ends,
              (std::vector<std::int32_t>{2, 4, 6, 8, 10, 12, 14, 17, 18}));
}

TEST(WordMeasure, LongParagraphsAreMeasuredInChunks)
{
    struct Case {
        const char *name;
        QString text;
        double width;
        // A value of 0 stands for "more than one step", for a case whose exact count is not pinned
        // down.
        int steps;
    };
    // "word " has 5 units, so 400 copies make exactly the 2,000 that still fit one layout; the
    // next case adds one unit to cross that limit.
    const QString words = QStringLiteral("word ").repeated(400);
    const std::vector<Case> cases = {
        {"2,000 units: one layout", words, 624, 1},
        {"2,001 units: chunks", words + QStringLiteral("x"), 624, 0},
        // One line per chunk of 2,000, 4,000 and 8,000 units; then the rest is the last chunk.
        {"too few lines double the chunk", QString(10'000, u'x'), 100'000, 4},
    };
    for (const Case &item : cases) {
        WordMeasurer measurer;
        const auto paragraph = measureParagraph({measureRun(item.text)});
        const std::unique_ptr<WordMeasureJob> job = measurer.start(paragraph, item.width);
        const int steps = measureSteps(*job);
        if (item.steps > 0) {
            EXPECT_EQ(steps, item.steps) << item.name;
        } else {
            EXPECT_GT(steps, 1) << item.name;
        }
        // However the text was cut into chunks, the last break has to reach its end, or text would
        // be lost.
        EXPECT_EQ(job->metrics().ends.back(), item.text.size()) << item.name;
    }
}

// The breaks of one paragraph measured whole (one layout of the drawn kind) and in chunks.
std::vector<WordTextLine> measureDrawnLines(const WordParagraph &paragraph, double width)
{
    const WordParagraphFrame frame = wordParagraphFrame(paragraph, width);
    const WordSpanHandle span = wordParagraphBodySpan(paragraph, frame);
    const std::optional<WordLabelLayout> label = wordLabelLayout(paragraph, frame);
    // The text gets what the insets and the label leave of the width. The floor of 0 keeps a
    // narrow width from turning negative.
    const double textWidth =
        std::max(0.0, width - frame.startInset - frame.endInset - (label ? label->width : 0));
    const WordTextLayout layout(*span, 0, int(span->text.size()), textWidth, frame.align,
                                frame.strut);
    return layout.lines();
}

TEST(WordMeasure, ChunksBreakWhereTheWholeLayoutBreaks)
{
    // Surrogate pairs make some chunk ends fall between two halves.
    const QString text = QStringLiteral("alpha beta \U0001F600 gamma delta ").repeated(300);
    const auto paragraph = measureParagraph({measureRun(text)});
    WordMeasurer measurer;
    const WordBlockMetrics chunked = measured(measurer, paragraph, 300);
    std::vector<std::int32_t> drawn;
    const std::vector<WordTextLine> lines = measureDrawnLines(*paragraph, 300);
    // A line ends where the next one starts, so the starts from the second line on are the ends of
    // all lines but the last. The text's length supplies that last end.
    for (std::size_t i = 1; i < lines.size(); ++i)
        drawn.push_back(lines[i].start);
    drawn.push_back(std::int32_t(text.size()));
    EXPECT_EQ(chunked.ends, drawn);
    EXPECT_NEAR(chunked.height, lines.back().bottom, 1e-6);
    // An end that points at a low surrogate would put the two halves of one character on different
    // lines. The length check comes first because the last end lies one past the text.
    for (const std::int32_t end : chunked.ends)
        EXPECT_FALSE(end < text.size() && text[end].isLowSurrogate()) << end;
}

TEST(WordMeasure, LabelsAndExactSpacing)
{
    WordMeasurer measurer;
    // A 40 pt label stands beside 8 pt text, so several text lines fit within the label's height.
    // No break may cut through the label, which is why each bottom lies at or below its lower edge
    // and there are fewer breaks than drawn lines.
    WordListLabel tall{"1.", {}};
    tall.style.size = 40;
    const auto labelled =
        measureParagraph({measureRun(QStringLiteral("short words ").repeated(60), 8)}, {}, tall);
    const WordBlockMetrics withLabel = measured(measurer, labelled, 300);
    const WordParagraphFrame frame = wordParagraphFrame(*labelled, 300);
    const std::optional<WordLabelLayout> label = wordLabelLayout(*labelled, frame);
    const double labelBottom = label->layout->height();
    for (const double bottom : withLabel.bottoms)
        EXPECT_GE(bottom, labelBottom - 1e-9);
    EXPECT_LT(withLabel.bottoms.size(), measureDrawnLines(*labelled, 300).size());

    // Exact 12 pt: every line is 16 px, even the one holding a 100 pt picture.
    WordImageRun picture;
    picture.image.width = 100;
    picture.image.height = 100;
    const auto exact = measureParagraph({measureRun(QStringLiteral("text ").repeated(40)), picture,
                                         measureRun(QStringLiteral(" more").repeated(40))},
                                        measureSpacing(WordLineRule::exact, 12));
    const WordBlockMetrics lines = measured(measurer, exact, 300);
    ASSERT_GT(lines.bottoms.size(), 3u);
    // Comparing neighbours from the second line on gives the line height alone, without whatever
    // stands above the first line.
    for (std::size_t i = 1; i < lines.bottoms.size(); ++i)
        EXPECT_NEAR(lines.bottoms[i] - lines.bottoms[i - 1], 16, 1e-9) << i;
}

TEST(WordMeasure, CachesKeepTheirBounds)
{
    WordMeasurer measurer;
    // Values 10 to 73 under the exact rule make 64 different line spacings, which fill the strut
    // cache to its limit. The 65th leaves a size of 1: the full cache is emptied before the new
    // entry goes in, not trimmed by one.
    for (int i = 0; i < 64; ++i)
        measured(measurer,
                 measureParagraph({measureRun("a")}, measureSpacing(WordLineRule::exact, 10 + i)),
                 624);
    EXPECT_EQ(measurer.strutCacheSize(), 64u);
    measured(measurer,
             measureParagraph({measureRun("a")}, measureSpacing(WordLineRule::atLeast, 99)), 624);
    EXPECT_EQ(measurer.strutCacheSize(), 1u);

    WordMeasurer lru;
    // The vector holds the paragraphs so that the very same blocks can be asked for again after
    // the cache has filled.
    std::vector<std::shared_ptr<const WordParagraph>> paragraphs;
    for (int i = 0; i < 2049; ++i)
        paragraphs.push_back(measureParagraph({measureRun(QString::number(i))}));
    // These 2,048 entries fill the cache, with paragraph 0 the oldest. The lookup below moves it
    // to the front, so measuring paragraph 2048 pushes out paragraph 1 instead.
    for (int i = 0; i < 2048; ++i)
        measured(lru, paragraphs[std::size_t(i)], 624);
    EXPECT_TRUE(lru.start(paragraphs[0], 624)->done()); // a lookup makes it the most recent
    measured(lru, paragraphs[2048], 624);
    EXPECT_EQ(lru.cacheSize(), 2048u);
    EXPECT_TRUE(lru.start(paragraphs[0], 624)->done());
    EXPECT_FALSE(lru.start(paragraphs[1], 624)->done());
    EXPECT_FALSE(lru.start(paragraphs[0], 623)->done()); // another width is another entry
}

WordTableCell measureCell(int column, std::vector<WordBlockHandle> blocks)
{
    WordTableCell cell;
    cell.column = column;
    cell.blocks = std::make_shared<const std::vector<WordBlockHandle>>(std::move(blocks));
    return cell;
}

WordTableRow measureRow(std::vector<WordTableCell> cells, std::optional<double> height = {})
{
    WordTableRow row;
    row.cells = std::make_shared<const std::vector<WordTableCell>>(std::move(cells));
    row.height = height;
    return row;
}

TEST(WordMeasure, TablesStepOncePerBlockAndBreakBetweenRows)
{
    const WordBlockHandle a = measureParagraph({measureRun("a")});
    const WordBlockHandle b = measureParagraph({measureRun("b")});
    const WordBlockHandle c = measureParagraph({measureRun("c")});
    // Row heights are in points: 30 becomes 40 px and 45 becomes 60 px. They are minimums here,
    // hence the test for at least 40.
    const std::vector<WordTableRow> rows = {measureRow({measureCell(0, {a, b})}, 30),
                                            measureRow({measureCell(0, {c})}, 45)};
    const auto table = std::make_shared<const WordTable>(std::vector<double>{200}, rows);
    WordMeasurer measurer;
    const WordBlockMetrics metrics = measured(measurer, table, 600);
    // For a table the ends count rows: a break after row 1 and one after row 2. The last bottom is
    // the full height.
    EXPECT_EQ(metrics.ends, (std::vector<std::int32_t>{1, 2}));
    EXPECT_GE(metrics.bottoms[0], 40);
    EXPECT_DOUBLE_EQ(metrics.bottoms[1], metrics.height);
    EXPECT_DOUBLE_EQ(metrics.height, WordBlockPainter(table, 600, {}).height());

    // The same cells in another table: all cached, still one step per block.
    const auto again = std::make_shared<const WordTable>(std::vector<double>{200}, rows);
    // Three steps stand for the blocks a, b and c, although each is already cached. Running that
    // job to its end also stores the new table, so the next start at the same width is done at
    // once.
    EXPECT_EQ(measureSteps(*measurer.start(again, 600)), 3);
    EXPECT_TRUE(measurer.start(again, 600)->done());

    const auto oneRow = std::make_shared<const WordTable>(
        std::vector<double>{200}, std::vector<WordTableRow>{measureRow({measureCell(0, {a})})});
    const WordBlockMetrics single = measured(measurer, oneRow, 600);
    // A single row offers no break between rows, so the only end is 0, unlike the 1 and 2 of the
    // table above, and its bottom is the whole height.
    EXPECT_EQ(single.ends, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(single.bottoms, (std::vector<double>{single.height}));
    const auto noRows =
        std::make_shared<const WordTable>(std::vector<double>{200}, std::vector<WordTableRow>{});
    EXPECT_EQ(measured(measurer, noRows, 600).height, 0);
}

// Generated paragraphs: mixed runs and sizes, pictures, placeholders, labels and every spacing
// rule, at narrow and wide widths.
std::vector<std::shared_ptr<const WordParagraph>> measureGenerated()
{
    // The fixed seed gives the same number sequence on each run. Adding or removing a draw changes
    // everything generated after it.
    std::mt19937 random(55);
    const QStringList words = {"a", "word", "measured", "lines", "Qt", "drawn", "x", "bar"};
    std::vector<std::shared_ptr<const WordParagraph>> out;
    for (int i = 0; i < 24; ++i) {
        std::vector<WordInline> inlines;
        const int runs = 1 + int(random() % 6);
        for (int r = 0; r < runs; ++r) {
            QString text;
            const int count = 3 + int(random() % 40);
            for (int w = 0; w < count; ++w)
                text += words[int(random() % words.size())] + u' ';
            inlines.push_back(measureRun(text, 8 + double(random() % 12), random() % 2));
            if (random() % 3 == 0) {
                // Under exact spacing a taller picture would reach over the line above.
                WordImageRun picture;
                picture.image.width = 10 + double(random() % 60);
                // The remainder 2 selects the exact 26 pt rule below. Pictures are 5 to 14 pt high
                // there and 5 to 44 pt elsewhere, so the two uses of i % 4 must stay in step.
                picture.image.height = 5 + double(random() % (i % 4 == 2 ? 10 : 40));
                inlines.push_back(picture);
            } else if (random() % 4 == 0) {
                inlines.push_back(WordPlaceholderRun{"Chart", 20, 12});
            }
        }
        WordParagraphStyle style;
        static const WordLineSpacing spacings[] = {{WordLineRule::automatic, 1.0},
                                                   {WordLineRule::automatic, 1.5},
                                                   {WordLineRule::exact, 26},
                                                   {WordLineRule::atLeast, 14}};
        // The same remainder picks the spacing, the alignment and the label, so these vary
        // together. The indents use 3 and 5, which spreads them over all four spacings.
        style.lineSpacing = spacings[i % 4];
        style.spaceBefore = double(random() % 10);
        style.spaceAfter = double(random() % 10);
        style.firstLineIndent = i % 3 == 0 ? 18 : 0;
        style.indentStart = i % 5 == 0 ? 36 : 0;
        style.alignment = WordAlignment(i % 4);
        std::optional<WordListLabel> label;
        if (i % 4 == 1) {
            label = WordListLabel{"iv.", {}};
            // The negative indent replaces the one set above, so labelled paragraphs have a
            // hanging first line.
            style.firstLineIndent = -18;
        }
        out.push_back(measureParagraph(std::move(inlines), style, label));
    }
    return out;
}

// Rows outside the image count as blank, so a break at the very edge needs no check by the caller.
// The comparison is with exact white: the faintest antialiased pixel counts as ink.
bool measureRowIsBlank(const QImage &image, int y)
{
    if (y < 0 || y >= image.height())
        return true;
    for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) != qRgb(255, 255, 255))
            return false;
    return true;
}

bool measureBandHasInk(const QImage &image, double top, double bottom)
{
    // Only pixel rows lying wholly inside the band are read. For a band from 10.4 to 26.7 these
    // are rows 11 to 25, so ink of a neighbouring line in a shared row is not counted.
    for (int y = int(std::ceil(top)); y < int(bottom); ++y)
        if (!measureRowIsBlank(image, y))
            return true;
    return false;
}

TEST(WordMeasure, MeasuredBreaksAreTheDrawnLines)
{
    // Boxes are filled dark so that a line holding only a picture has ink too. The fill stops 1 px
    // short at top and bottom, which keeps it off the rows at a break.
    const WordBoxPainter boxes = [](QPainter &painter, const QRectF &rect, const WordSpanBox &) {
        painter.fillRect(rect.adjusted(0, 1, 0, -1), QColor(40, 40, 40));
    };
    for (const double width : {180.0, 624.0}) {
        WordMeasurer measurer;
        int index = 0;
        for (const auto &paragraph : measureGenerated()) {
            const WordBlockMetrics metrics = measured(measurer, paragraph, width);
            WordBlockOptions options;
            options.boxes = boxes;
            const WordBlockPainter painter(paragraph, width, options);
            // The heights must agree before the bands mean anything, so a mismatch ends the test
            // here.
            ASSERT_DOUBLE_EQ(metrics.height, painter.height()) << index;
            QImage image(int(width), int(std::ceil(painter.height())) + 1, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter canvas(&image);
            painter.paint(canvas, {0, 0});
            // Painting is ended before the image's pixels are read.
            canvas.end();
            // Each line between two breaks holds ink; with wide spacing nothing is painted
            // across a break either (with tight spacing antialiased descenders may touch it).
            const WordLineSpacing &spacing = paragraph->style.lineSpacing;
            const bool wide = spacing.rule == WordLineRule::automatic && spacing.value >= 1.5;
            // The first band starts below the space before, since the first bottom includes that
            // space.
            double top = wordParagraphFrame(*paragraph, width).spaceBefore;
            for (std::size_t i = 0; i < metrics.bottoms.size(); ++i) {
                const double bottom = metrics.bottoms[i];
                EXPECT_TRUE(measureBandHasInk(image, top, bottom))
                    << "paragraph " << index << " line " << i << " width " << width;
                if (wide && i + 1 < metrics.bottoms.size()) {
                    // This is the pixel row that contains the break itself: for a bottom at 51.2
                    // it is row 51.
                    EXPECT_TRUE(measureRowIsBlank(image, int(std::floor(bottom))))
                        << "paragraph " << index << " break " << i << " width " << width;
                }
                top = bottom;
            }
            ++index;
        }
    }
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

TEST(WordMeasure, HostileParagraphsMeasureInBoundedSteps)
{
    // 10,000 units without a break opportunity, and boxes of 4,320 pt, at the page width.
    WordImageRun huge;
    huge.image.width = 4320;
    huge.image.height = 4320;
    const auto paragraph = measureParagraph(
        {measureRun(QString(10'000, u'x')), huge, WordPlaceholderRun{"Chart", 4320, 4320}});
    WordMeasurer measurer;
    const std::unique_ptr<WordMeasureJob> job = measurer.start(paragraph, 624);
    EXPECT_GT(measureSteps(*job), 4);
    // Each box takes one unit in the text, so 10,000 letters and two boxes end at 10,002.
    EXPECT_EQ(job->metrics().ends.back(), 10'002);
    // Each box is narrowed to the width and keeps its proportions: 624 px square.
    const WordSpan span = wordParagraphSpan(*paragraph, {}, 624);
    EXPECT_EQ(span.boxes[0].size, QSizeF(624, 624));
    EXPECT_EQ(span.boxes[1].size, QSizeF(624, 624));
    // Two boxes of 624 px already make 1,248, and the lines of letters come on top.
    EXPECT_GT(job->metrics().height, 1248);
}

} // namespace
} // namespace orvo
