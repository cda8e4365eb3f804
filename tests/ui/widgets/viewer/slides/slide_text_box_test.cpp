/*
 * Checks how the text of a slide shape is styled, laid out and painted. Run styles and spacings in
 * points are first turned into pixels with the canvas scale and the font scale.
 * SlideTextBox::layout() then gives one entry per paragraph with its text, its origin and any
 * hanging bullet, relative to the box, and paint() draws the same at a place on the canvas. The
 * expected numbers come mostly from the given sizes or from a second layout, so they do not depend
 * on the metrics of a font.
 */
#include "ui/widgets/viewer/slides/slide_text_box.h"

#include "slide_canvas_model.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace slidetest;

TEST(SlideTextStyle, ScalesRunsToTheCanvas)
{
    const PaperPalette &paper = PaperPalette::paper();
    SlideRunStyle run = runStyle(24, 0xFF123456);
    // 24 pt × 4/3 × 0.9 = 28.8. Raised and lowered text is 0.65 of that: 18.72 here, and 24 × 0.65
    // = 15.6 at scale 1 below.
    EXPECT_DOUBLE_EQ(slideTextStyle(run, std::nullopt, paper, 4.0 / 3, 0.9).size, 28.8);
    run.baseline = SlideBaseline::superscript;
    EXPECT_DOUBLE_EQ(slideTextStyle(run, std::nullopt, paper, 4.0 / 3, 0.9).size, 18.72);
    run.baseline = SlideBaseline::subscript;
    run.bold = true;
    run.italic = true;
    run.underline = true;
    run.strike = true;
    run.highlight = 0xFFFFFF00;
    const WordTextStyle styled = slideTextStyle(run, std::nullopt, paper, 1, 1);
    EXPECT_DOUBLE_EQ(styled.size, 15.6);
    EXPECT_EQ(styled.weight, 700);
    EXPECT_TRUE(styled.italic && styled.underline && styled.strike);
    EXPECT_EQ(styled.background, 0xFFFFFF00u);
    EXPECT_EQ(styled.color, 0xFF123456u);
    EXPECT_EQ(styled.families.front(), "Helvetica Neue");
    // Dark mode keeps text readable against the highlight when there is one.
    const PaperPalette &dark = PaperPalette::dark();
    // The second argument is the fill behind the text. The highlight covers it, so the text colour
    // is fitted to the highlight and not to the black fill.
    const WordTextStyle night = slideTextStyle(run, 0xFF000000, dark, 1, 1);
    EXPECT_EQ(night.background, dark.highlight(0xFFFFFF00));
    EXPECT_EQ(night.color, dark.text(0xFF123456, dark.highlight(0xFFFFFF00)));
}

TEST(SlideTextBox, SpacesLinesAndParagraphs)
{
    ParagraphParts parts;
    parts.runs = {{"a", runStyle(20)}};
    parts.lineSpacing = SlideSpacing::percent(1.5);
    SlideTextBodyOptions options;
    options.lineSpaceReduction = 0.2;
    // The reduction is taken as a share of the spacing, 1.5 × (1 - 0.2) = 1.2, and a line is 1.2
    // times the font size, so the factor is 1.44.
    EXPECT_DOUBLE_EQ(*slideHeightFactor(*paragraph(parts), *body({}, options)), 1.44);
    parts.lineSpacing = SlideSpacing::points(36);
    // Spacing in points is a fixed line height, so there is no factor to give.
    EXPECT_FALSE(slideHeightFactor(*paragraph(parts), *body({}, options)));

    // 36 pt lines at scale 2 are 72 px whatever the size of the text.
    for (const double size : {10.0, 60.0}) {
        // The line break stays inside one paragraph and makes two lines. At scale 2 the text is 20
        // or 120 px, once well below the 72 px line and once above it, so neither may change the
        // height.
        parts.runs = {{"one\ntwo", runStyle(size)}};
        const SlideTextBox box(body({paragraph(parts)}, noInsets()), 2, {}, false,
                               PaperPalette::paper(), std::nullopt);
        const auto laid = box.layout(QSizeF(400, 400));
        ASSERT_EQ(laid.front().text->lines().size(), 2u) << size;
        for (const WordTextLine &line : laid.front().text->lines())
            EXPECT_NEAR(line.bottom - line.top, 72, 0.01) << size;
    }

    // Percent spacing counts lines of the first run's size.
    parts.runs = {{"a", runStyle(20)}};
    // Replaces the fixed 36 pt spacing left over from the loop above.
    parts.lineSpacing = SlideSpacing::percent(1.0);
    // 0.5 × 20 pt × 1.2 × 0.9 × 2 = 21.6. Points take the canvas scale but not the font scale, 6 ×
    // 2 = 12, and negative spacing counts as 0.
    EXPECT_DOUBLE_EQ(slideSpacingPx(SlideSpacing::percent(0.5), *paragraph(parts), 2, 0.9), 21.6);
    EXPECT_DOUBLE_EQ(slideSpacingPx(SlideSpacing::points(6), *paragraph(parts), 2, 0.9), 12);
    EXPECT_DOUBLE_EQ(slideSpacingPx(SlideSpacing::points(-6), *paragraph(parts), 2, 0.9), 0);
}

TEST(SlideTextBox, KeepsAnEmptyParagraphAtItsEndStyleSize)
{
    ParagraphParts empty;
    // With no runs, the end style is the only source for the height of the line.
    empty.endStyle = runStyle(40);
    const SlideTextBox box(
        body({paragraph("above"), paragraph(empty), paragraph("below")}, noInsets()), 1, {}, false,
        PaperPalette::paper(), std::nullopt);
    const SlideTextBox reference(body({paragraph("x", 40)}, noInsets()), 1, {}, false,
                                 PaperPalette::paper(), std::nullopt);
    const auto laid = box.layout(QSizeF(400, 400));
    ASSERT_EQ(laid.size(), 3u);
    // The zero-width space gives the layout a character to measure without showing anything. The
    // height must equal that of a line with an "x" at 40 pt.
    EXPECT_EQ(laid[1].span->text, QString(QChar(0x200B)));
    EXPECT_DOUBLE_EQ(laid[1].text->height(), reference.layout(QSizeF(400, 400))[0].text->height());
    // The next paragraph starts right where the empty one ends, so the blank line takes up its
    // full height.
    EXPECT_DOUBLE_EQ(laid[2].textOrigin.y(), laid[1].textOrigin.y() + laid[1].text->height());
}

TEST(SlideTextBox, PlacesBulletsInlineOrHanging)
{
    // The indent moves the first line relative to the left margin of 18, and its sign decides
    // where the bullet goes.
    const auto bulleted = [](double indent) {
        ParagraphParts parts;
        parts.runs = {{"Point", runStyle(18)}};
        parts.marginLeft = 18;
        parts.indent = indent;
        parts.bullet = SlideBullet{QString::fromUtf8("•"), runStyle(18)};
        return SlideTextBox(body({paragraph(parts)}, noInsets()), 1, {}, false,
                            PaperPalette::paper(), std::nullopt);
    };
    // An indent of -18 from a margin of 18 puts the bullet at 0, in a box of its own that is 18
    // wide, and the text stays free of it.
    const auto hanging = bulleted(-18).layout(QSizeF(300, 100));
    EXPECT_EQ(hanging[0].bulletBox.left(), 0);
    EXPECT_EQ(hanging[0].bulletBox.width(), 18);
    EXPECT_EQ(hanging[0].textOrigin.x(), 18);
    EXPECT_EQ(hanging[0].span->text, "Point");
    EXPECT_EQ(hanging[0].bulletSpan->text, QString::fromUtf8("•"));

    const auto inlined = bulleted(0).layout(QSizeF(300, 100));
    // Without a negative indent there is no room beside the text, so the bullet and a space become
    // part of the text itself.
    EXPECT_FALSE(inlined[0].bullet);
    EXPECT_EQ(inlined[0].span->text, QString::fromUtf8("• Point"));
    EXPECT_EQ(inlined[0].textOrigin.x(), 18);

    const auto indented = bulleted(10).layout(QSizeF(300, 100));
    // A positive indent becomes a spacer box of that width at the start of the line. It takes one
    // character of the text, which mid(1) skips.
    ASSERT_EQ(indented[0].span->boxes.size(), 1u);
    EXPECT_EQ(indented[0].span->boxes[0].kind, WordBoxKind::spacer);
    EXPECT_EQ(indented[0].span->boxes[0].size.width(), 10);
    EXPECT_EQ(indented[0].span->text.mid(1), QString::fromUtf8("• Point"));

    QImage image(300, 100, QImage::Format_ARGB32);
    QPainter painter(&image);
    std::vector<SlideCanvasItem> items;
    // The bullet lies at 0 in the box, and the box is painted at x = 20. The recorded rectangle is
    // at 20 as well, so items are in canvas coordinates. The pixels are not looked at.
    bulleted(-18).paint(painter, QRectF(20, 10, 200, 80), &items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].key, "slide-bullet");
    EXPECT_EQ(items[0].rect.left(), 20);
    EXPECT_EQ(items[0].rect.width(), 18);
}

// Counts the rows from `from` up to but not including `to` that have at least one dark pixel. It
// tests the red channel alone, which is enough for dark text on a white ground.
int inkRows(const QImage &image, int from, int to)
{
    int rows = 0;
    for (int y = from; y < to; ++y) {
        bool ink = false;
        for (int x = 0; x < image.width() && !ink; ++x)
            ink = QColor::fromRgba(image.pixel(x, y)).red() < 0x80;
        rows += ink ? 1 : 0;
    }
    return rows;
}

TEST(SlideTextBox, AnchorsOverflowAndClipsInCells)
{
    const auto text = body({paragraph("one\ntwo\nthree", 20)}, noInsets(SlideAnchor::bottom));
    // Paints the box at y = 100 with a height of 20, so ink in rows 0 to 99 is text that rose out
    // of it.
    const auto drawn = [&](bool clip) {
        QImage image(200, 150, QImage::Format_ARGB32);
        image.fill(0xFFFFFFFF);
        QPainter painter(&image);
        SlideTextBox(text, 1, {}, clip, PaperPalette::paper(), std::nullopt)
            .paint(painter, QRectF(0, 100, 200, 20));
        return image;
    };
    const SlideTextBox box(text, 1, {}, false, PaperPalette::paper(), std::nullopt);
    const auto laid = box.layout(QSizeF(200, 20));
    // Three lines at 20 px need far more than the 20 px of the box. Anchored at the bottom, the
    // last line ends at 20 and the first one starts above 0.
    EXPECT_LT(laid[0].textOrigin.y(), -30); // bottom-anchored, rising above the box
    EXPECT_NEAR(laid[0].textOrigin.y() + laid[0].text->height(), 20, 0.01);
    EXPECT_GT(inkRows(drawn(false), 0, 100), 10);
    // Clipping removes what lies above the box but has to leave the part inside it, which the next
    // check looks for.
    EXPECT_EQ(inkRows(drawn(true), 0, 100), 0);
    EXPECT_GT(inkRows(drawn(true), 100, 120), 3);

    const auto centred = [](SlideAnchor anchor) {
        auto laid = SlideTextBox(body({paragraph("x", 20)}, noInsets(anchor)), 1, {}, false,
                                 PaperPalette::paper(), std::nullopt)
                        .layout(QSizeF(100, 100));
        return std::move(laid[0]);
    };
    const auto middle = centred(SlideAnchor::center);
    // Twice the top gap plus the text height equals the box height only if the gaps above and
    // below are equal.
    EXPECT_NEAR(middle.textOrigin.y() * 2 + middle.text->height(), 100, 0.01);
    EXPECT_EQ(centred(SlideAnchor::top).textOrigin.y(), 0);
}

TEST(SlideTextBox, CentresUnwrappedTextThatSpillsOnBothSides)
{
    ParagraphParts parts;
    parts.runs = {{"a rather long line that is wider than its shape", runStyle(18)}};
    parts.align = SlideAlign::center;
    // The second argument turns wrapping off, so the text stays on one line that is wider than the
    // box.
    SlideTextBodyOptions options = noInsets(SlideAnchor::top, false);
    const auto laid = SlideTextBox(body({paragraph(parts)}, options), 1, {}, false,
                                   PaperPalette::paper(), std::nullopt)
                          .layout(QSizeF(100, 40));
    ASSERT_EQ(laid[0].text->lines().size(), 1u);
    const double width = laid[0].text->naturalWidth();
    EXPECT_GT(width, 200);
    // With a width above 200 the origin is below -50, and the text sticks out equally far on both
    // sides. Stopping it at 0 would push all of the excess to the right.
    EXPECT_NEAR(laid[0].textOrigin.x(), (100 - width) / 2, 0.01);

    parts.align = SlideAlign::end;
    // The right inset moves the edge for end-aligned text from 100 to 90, and the whole excess
    // spills to the left.
    options.insets = {10, 0, 10, 0};
    const auto right = SlideTextBox(body({paragraph(parts)}, options), 1, {}, false,
                                    PaperPalette::paper(), std::nullopt)
                           .layout(QSizeF(100, 40));
    EXPECT_NEAR(right[0].textOrigin.x() + width, 90, 0.01);
}

TEST(SlideTextBox, CutsHighlightsAtRunEdges)
{
    ParagraphParts parts;
    parts.runs = {{"ab", runStyle(18, 0xFF0000FF)}, {"cd", runStyle(18, 0xFF00AA00)}};
    // The range 1 to 3 covers "b" and "c" and crosses the run edge at 2. It is cut there, which
    // makes four runs: a, b, c and d.
    const auto lookup = [](const SlideParagraph &) {
        return std::vector<WordHighlight>{{1, 3, true}};
    };
    const auto runs = [&](const PaperPalette &palette) {
        return SlideTextBox(body({paragraph(parts)}, noInsets()), 1, lookup, false, palette,
                            std::nullopt)
            .layout(QSizeF(300, 40))[0]
            .span->runs;
    };
    const auto paper = runs(PaperPalette::paper());
    ASSERT_EQ(paper.size(), 4u);
    const std::optional<std::uint32_t> none;
    EXPECT_EQ(paper[0].style.background, none);
    EXPECT_EQ(paper[1].style.background, 0xFFFF9E3Du);
    EXPECT_EQ(paper[2].style.background, 0xFFFF9E3Du);
    EXPECT_EQ(paper[3].style.background, none);
    // The two highlighted pieces keep their different colours, which is why they cannot be joined
    // into one run.
    EXPECT_EQ(paper[1].style.color, 0xFF0000FFu); // the run's own colour on paper
    EXPECT_EQ(paper[2].style.color, 0xFF00AA00u);
    EXPECT_EQ((std::pair{paper[1].start, paper[1].length}), (std::pair{1, 1}));
    EXPECT_EQ((std::pair{paper[2].start, paper[2].length}), (std::pair{2, 1}));
    const auto dark = runs(PaperPalette::dark());
    // On the dark palette highlighted text turns black to stand out from the orange, while "a",
    // outside the range, gets a colour fitted to the dark page.
    EXPECT_EQ(dark[1].style.color, 0xFF000000u);
    EXPECT_EQ(dark[2].style.color, 0xFF000000u);
    EXPECT_NE(dark[0].style.color, 0xFF0000FFu);
}

} // namespace
} // namespace orvo
