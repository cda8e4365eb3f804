/*
 * Builds small slides with the model helpers, paints them through SlideCanvas onto a green image,
 * and checks single pixels and the rectangles that the canvas reports under item keys. Further
 * tests go below the canvas and call the outline painter, the dash cutter and the preset paths
 * directly, with limits set by hand. Two tests draw a great many shapes under a generous time
 * limit. The last test asks a picture cache for sizes that decode in the background, so it has to
 * wait for the decoded signal between its questions.
 */
#include "ui/widgets/viewer/slides/slide_canvas.h"

#include "slide_canvas_model.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace slidetest;

// One painted slide: its pixels together with the items reported during the same paint, so a test
// can check both what was drawn and where the canvas says it lies.
struct Drawn {
    QImage image;
    std::vector<SlideCanvasItem> items;
    // Returns the first entry with this key. An item that was not reported gives nullopt, so
    // comparing the result with a QRectF simply fails, and a test can also assert that something
    // was left out.
    std::optional<QRectF> item(const QString &key) const
    {
        for (const SlideCanvasItem &entry : items)
            if (entry.key == key)
                return entry.rect;
        return std::nullopt;
    }
    // The value is 0xAARRGGBB, so it compares directly with the colour literals, alpha included.
    // The point must lie inside the image.
    std::uint32_t at(int x, int y) const { return image.pixel(x, y); }
};

// Paints at scale 1.0, so shape coordinates are also pixel coordinates and the tests can sample by
// the numbers they pass to placed(). A fractional width or height is cut to whole pixels for the
// image.
Drawn draw(const SlideHandle &slide, double width, double height,
           const PaperPalette &palette = PaperPalette::paper(), double ratio = 1)
{
    // Declared before the canvas, so it is destroyed after it.
    SlideDecodedImages images;
    const SlideCanvas canvas(slide, width, height, 1.0, {}, kSlideDecodeLimit, palette, images,
                             ratio);
    Drawn out;
    out.image = QImage(int(width), int(height), QImage::Format_ARGB32);
    out.image.fill(0xFF00FF00); // anything the canvas leaves shows green
    QPainter painter(&out.image);
    canvas.paint(painter, &out.items);
    return out;
}

// The dark palette changes authored colours only while the slide has no background picture. (30,
// 30) lies inside the shape, which covers 10 to 50 both ways; (80, 5) lies outside it and shows
// the background.
TEST(SlideCanvas, ColoursStayAsAuthoredOverABackgroundPicture)
{
    const auto shape = rectShape(placed(10, 10, 40, 40), 0xFFFF0000);
    const Drawn plain = draw(slideOf({shape}, 0xFFFFFFFF), 100, 60, PaperPalette::dark());
    EXPECT_EQ(plain.at(30, 30), PaperPalette::dark().fill(0xFFFF0000));
    // Keeps the check above meaningful: if the dark palette returned red unchanged, mapped and
    // unmapped colours could not be told apart.
    EXPECT_NE(plain.at(30, 30), 0xFFFF0000u);
    EXPECT_EQ(plain.at(80, 5), PaperPalette::dark().fill(0xFFFFFFFF));

    const auto picture = stripes({0xFF0000FF}, 8, 8);
    const Drawn over = draw(slideOf({shape}, 0xFFFFFFFF, picture), 100, 60, PaperPalette::dark());
    EXPECT_EQ(over.at(30, 30), 0xFFFF0000u);
    EXPECT_EQ(over.at(80, 5), 0xFF0000FFu); // the picture covers the canvas
}

// The order shows in the result. Mirroring first puts blue on the left, and the clockwise turn
// then takes it to the top. Turning first and mirroring afterwards would leave red on top, just as
// without a flip.
TEST(SlideCanvas, MirrorsAShapeBeforeRotatingIt)
{
    const auto picture = stripes({0xFFFF0000, 0xFF0000FF}, 40, 20);
    const auto shape = [&](bool flip) {
        return std::make_shared<const SlidePicture>(placed(100, 100, 100, 50, 90, flip), picture,
                                                    SlideCrop{}, std::nullopt, QString());
    };
    // 100 × 50 about (150, 125), a quarter turn clockwise: the left half goes to the top.
    const Drawn plain = draw(slideOf({shape(false)}), 300, 250);
    // Turned, the box covers x 125 to 175 and y 75 to 175, with the colours meeting at y = 125. So
    // y = 90 samples the upper half and y = 160 the lower.
    EXPECT_EQ(plain.at(150, 90), 0xFFFF0000u);
    EXPECT_EQ(plain.at(150, 160), 0xFF0000FFu);
    const Drawn mirrored = draw(slideOf({shape(true)}), 300, 250);
    EXPECT_EQ(mirrored.at(150, 90), 0xFF0000FFu);
    EXPECT_EQ(mirrored.at(150, 160), 0xFFFF0000u);
    // Items keep the frame as it was before the turn; the turned box would be 50 wide and 100
    // high.
    EXPECT_EQ(mirrored.item("slide-rotate-0"), QRectF(100, 100, 100, 50));
    EXPECT_EQ(mirrored.item("slide-shape-0"), QRectF(100, 100, 100, 50));
}

TEST(SlideCanvas, CropsAPictureToItsVisiblePart)
{
    const std::uint32_t c[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF000000};
    const auto picture = stripes({c[0], c[1], c[2], c[3]}, 400, 10);
    const auto framed = [&](SlideCrop crop) {
        return std::make_shared<const SlidePicture>(placed(0, 0, 300, 30), picture, crop,
                                                    std::nullopt, QString());
    };
    // A quarter off the left: the last three stripes, each a third of the frame.
    const Drawn cut = draw(slideOf({framed({0.25, 0, 0, 0})}), 300, 30);
    // Each sample sits in the middle of a 100-pixel third, away from the seams where scaling can
    // blend two colours.
    EXPECT_EQ(cut.at(50, 15), c[1]);
    EXPECT_EQ(cut.at(150, 15), c[2]);
    EXPECT_EQ(cut.at(250, 15), c[3]);
    EXPECT_EQ(cut.item("slide-picture-0"), QRectF(0, 0, 300, 30));
    // 0.6 off each side leaves nothing; 1 % from 60 % is shown, all of the third stripe.
    const Drawn sliver = draw(slideOf({framed({0.6, 0, 0.6, 0})}), 300, 30);
    // One per cent of 400 columns is 240 to 244, well inside the third stripe at 200 to 300, so
    // both ends of the frame show the same colour.
    EXPECT_EQ(sliver.at(5, 15), c[2]);
    EXPECT_EQ(sliver.at(295, 15), c[2]);
}

// A picture with no image at all and one whose bytes do not decode must end in the same
// placeholder, pixel for pixel.
TEST(SlideCanvas, ShowsThePlaceholderForAPictureItCannotDraw)
{
    const PaperPalette &paper = PaperPalette::paper();
    auto broken = std::make_shared<SlideImage>();
    // Starts with the first four bytes of a PNG signature but has no valid data behind them, so
    // the failure comes from decoding and not from an empty image.
    broken->bytes = QByteArray("\x89PNG not really", 15);
    broken->pixelWidth = 50;
    broken->pixelHeight = 50;
    for (const bool flip : {false, true}) {
        const Drawn missing =
            draw(slideOf({std::make_shared<const SlidePicture>(
                     placed(0, 0, 100, 60, 0, flip), nullptr, SlideCrop{}, std::nullopt, "Logo")}),
                 100, 60);
        EXPECT_EQ(missing.at(50, 5), paper.placeholderFill);
        const Drawn failed =
            draw(slideOf({std::make_shared<const SlidePicture>(
                     placed(0, 0, 100, 60, 0, flip), broken, SlideCrop{}, std::nullopt, "Logo")}),
                 100, 60);
        // The same box, label and all, mirrored or not.
        EXPECT_EQ(failed.image, missing.image) << flip;
    }
}

// Each 400 × 400 picture is planned at 256 × 256. The plan holds one entry more than there are
// shapes; entry 1024 still gets a size and the last one gets none.
TEST(SlideCanvas, LeavesOutPicturesBeyondTheBudget)
{
    std::vector<SlideShapeHandle> shapes;
    for (int i = 0; i < 1025; ++i) {
        auto image = std::make_shared<SlideImage>();
        image->bytes = QByteArray::number(i); // never decodes: only the plan matters here
        image->pixelWidth = 400;
        image->pixelHeight = 400;
        // Forty shapes to a row fill 26 rows of one unit each, so all of them lie on the slide and
        // position cannot be the reason for the missing size.
        shapes.push_back(std::make_shared<const SlidePicture>(
            placed(i % 40, i / 40, 1, 1), image, SlideCrop{}, std::nullopt, QString()));
    }
    SlideDecodedImages images;
    const SlideCanvas canvas(slideOf(shapes), 256, 256, 1.0, {}, kSlideDecodeLimit,
                             PaperPalette::paper(), images);
    ASSERT_EQ(canvas.plan().size(), 1026u);
    EXPECT_EQ(canvas.plan()[1024], QSize(256, 256));
    EXPECT_FALSE(canvas.plan()[1025]);
    QImage image(256, 256, QImage::Format_ARGB32);
    QPainter painter(&image);
    QElapsedTimer timer;
    timer.start();
    canvas.paint(painter);
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST(SlideCanvas, DrawsAConnectorWithoutFillAndThinOutlinesAPixelWide)
{
    const Drawn connector = draw(
        slideOf({rectShape(placed(0, 0, 60, 60), 0xFFFF0000, std::nullopt, SlideGeometry::line)}),
        60, 60);
    // A line encloses no area, so its red fill must not show, and without an outline there is
    // nothing else to draw: the whole slide stays white.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_EQ(connector.at(x, y), 0xFFFFFFFFu) << x << "," << y;

    // The top edge at y = 10.5 lies on pixel row 10's centre: a one-pixel pen covers it fully.
    const SlideLine hairline{0xFF000000, 0.1, false};
    const Drawn thin =
        draw(slideOf({rectShape(placed(10.5, 10.5, 40, 40), std::nullopt, hairline)}), 60, 60);
    EXPECT_EQ(thin.at(30, 10), 0xFF000000u);
    // The widened pen covers y = 10 to 11 exactly. Ink in the rows beside it would mean a wider or
    // shifted line.
    EXPECT_EQ(thin.at(30, 9), 0xFFFFFFFFu);
    EXPECT_EQ(thin.at(30, 11), 0xFFFFFFFFu);
}

TEST(SlideCanvas, DrawsTableCellsWithEachLineOnce)
{
    const auto cellText = body({paragraph("")});
    std::vector<SlideTableRow> rows;
    // The yellow cell spans two columns. The cell it covers still takes its place in the row and
    // is marked by the last value.
    rows.emplace_back(20, std::vector<SlideTableCell>{{cellText, 0xFFFFFF00, 2, 1, false},
                                                      {cellText, std::nullopt, 1, 1, true}});
    rows.emplace_back(20, std::vector<SlideTableCell>{{cellText, std::nullopt, 1, 1, false},
                                                      {cellText, std::nullopt, 1, 1, false}});
    const auto table = std::make_shared<const SlideTable>(placed(10, 10, 80, 40),
                                                          std::vector<double>{40, 40}, rows);
    const Drawn drawn = draw(slideOf({table}), 100, 60);
    // Keys give shape, row and column. The spanning cell is 40 + 40 = 80 wide, the covered one
    // reports nothing, and the cell in row 1, column 1 starts at 10 + 40 = 50 and 10 + 20 = 30.
    EXPECT_EQ(drawn.item("slide-cell-0-0-0"), QRectF(10, 10, 80, 20));
    EXPECT_FALSE(drawn.item("slide-cell-0-0-1"));
    EXPECT_EQ(drawn.item("slide-cell-0-1-1"), QRectF(50, 30, 40, 20));
    const std::uint32_t border = PaperPalette::paper().tableBorder;
    // Inner lines take the first pixel after the boundary, x = 50 and y = 30, and leave the pixel
    // before it alone. The table ends at 90 and 50, so its closing lines move inwards to 89 and
    // 49.
    EXPECT_EQ(drawn.at(50, 20), 0xFFFFFF00u); // no line inside the spanning cell
    EXPECT_EQ(drawn.at(50, 40), border);      // the inner column line, once
    EXPECT_EQ(drawn.at(49, 40), 0xFFFFFFFFu);
    EXPECT_EQ(drawn.at(30, 30), border); // the inner row line, once
    EXPECT_EQ(drawn.at(30, 29), 0xFFFFFF00u);
    EXPECT_EQ(drawn.at(89, 40), border); // the outer right and bottom lines
    EXPECT_EQ(drawn.at(88, 40), 0xFFFFFFFFu);
    EXPECT_EQ(drawn.at(70, 49), border);
    EXPECT_EQ(drawn.at(70, 48), 0xFFFFFFFFu);
}

TEST(SlideCanvas, DrawsAnUnsupportedChartAsADashedLabelledBox)
{
    const auto chart =
        std::make_shared<const SlideUnsupportedShape>(placed(0, 0, 200, 100), "Chart", nullptr);
    const Drawn drawn = draw(slideOf({chart}), 200, 100);
    EXPECT_EQ(drawn.item("slide-unsupported-0"), QRectF(0, 0, 200, 100));
    const QColor inside = QColor::fromRgba(drawn.at(20, 20));
    // Alpha 0x1A is 26 of 255, so the grey takes 26 / 255 × 127 ≈ 13 off white: 255 − 13 = 242,
    // which is 0xF2.
    EXPECT_NEAR(inside.red(), 0xF2, 1); // 0x1A808080 over white
    EXPECT_EQ(inside.red(), inside.blue());
    // The top border: dashes of 6 and gaps of 4 in dashLine.
    int dashes = 0;
    int gaps = 0;
    // Of the 198 pixels sampled about 119 should be dash and 79 gap. The limits below are lower
    // because smoothed dash ends count as neither.
    for (int x = 1; x < 199; ++x) {
        const QColor c = QColor::fromRgba(drawn.at(x, 0));
        dashes += c.red() < 0xC0 ? 1 : 0;
        gaps += c.red() > 0xF0 ? 1 : 0;
    }
    EXPECT_GT(dashes, 90); // about 6 in 10
    EXPECT_GT(gaps, 50);
    // "Chart" darkens the middle, not the corners.
    int ink = 0;
    // Looks at 60 × 30 pixels around the centre (100, 50). The threshold 0xB0 is far below the box
    // fill of 0xF2, so only the label counts.
    for (int y = 35; y < 65; ++y)
        for (int x = 70; x < 130; ++x)
            ink += QColor::fromRgba(drawn.at(x, y)).red() < 0xB0 ? 1 : 0;
    EXPECT_GT(ink, 5);
}

TEST(SlideCanvas, SharesTheDashBudgetBetweenDashedShapes)
{
    std::vector<SlideShapeHandle> shapes;
    for (int i = 0; i < 50; ++i)
        shapes.push_back(
            rectShape(placed(i, 0, 10, 10), std::nullopt, SlideLine{0xFF000000, 1, true}));
    SlideDecodedImages images;
    const SlideCanvas canvas(slideOf(shapes), 100, 50, 2.0, {}, kSlideDecodeLimit,
                             PaperPalette::paper(), images);
    // Fifty dashed shapes get 160 each, 8000 together, while a single one gets 2000. The second
    // figure does not depend on how many shapes share.
    EXPECT_EQ(canvas.dashBudget(), (SlideDashBudget{160, 2400}));
    const SlideCanvas alone(slideOf({shapes.front()}), 100, 50, 2.0, {}, kSlideDecodeLimit,
                            PaperPalette::paper(), images);
    EXPECT_EQ(alone.dashBudget(), (SlideDashBudget{2000, 2400}));
}

// Counts dark pixels along the top edge of a 70 × 70 outline. The shift by 5.5 puts that edge on
// the centres of row 5, and x runs from 6 to 74 to leave out the corners, so a solid edge gives
// 69.
int inkAlongTop(const SlideGeometryPainter &painter)
{
    QImage image(80, 80, QImage::Format_ARGB32);
    image.fill(0xFFFFFFFF);
    QPainter p(&image);
    p.translate(5.5, 5.5);
    painter.paint(p, QSizeF(70, 70));
    p.end();
    int ink = 0;
    for (int x = 6; x < 75; ++x)
        ink += QColor::fromRgba(image.pixel(x, 5)).red() < 0x80 ? 1 : 0;
    return ink;
}

// Crossing either limit by one turns the whole outline solid; it is not dashed part of the way.
// Dashed, the top edge has about 69 × 4 / 7 ≈ 39 dark pixels, hence the range from 30 to 50.
TEST(SlideGeometryPainter, StrokesADashedOutlineSolidBeyondTheBudget)
{
    SlideGeometryPainter painter;
    painter.outline = SlideLine{0xFF000000, 1, true};
    painter.dashLengthLimit = 1000;
    painter.dashCountLimit = 40; // 280 px of 4 + 3 px: 40 dashes
    const int dashed = inkAlongTop(painter);
    EXPECT_GT(dashed, 30);
    EXPECT_LT(dashed, 50);
    painter.dashCountLimit = 39;
    EXPECT_EQ(inkAlongTop(painter), 69);
    painter.dashCountLimit = 40;
    // One pixel less than the 280 px outline, while the count limit is enough again, so only the
    // length can cause the solid line.
    painter.dashLengthLimit = 279;
    EXPECT_EQ(inkAlongTop(painter), 69);
}

TEST(SlideDashed, CutsEachContourIntoDashes)
{
    QPainterPath square;
    square.addRect(0, 0, 70, 70);
    QPainterPath line;
    line.moveTo(0, 0);
    line.lineTo(10, 0);
    QPainterPath both = square;
    both.addPath(line);
    struct Case {
        QPainterPath path;
        int limit;
        double dash, gap, lengthLimit;
        // nullopt means that a limit was exceeded, 0 that the result is an empty path. The two
        // must stay distinct, since one is drawn solid and the other not at all.
        std::optional<int> pieces;
    };
    const Case cases[] = {
        {square, 2000, 4, 3, 1000, 40},
        {square, 2000, 0, 3, 1000, 0}, // no dash: nothing to stroke
        {square, 2000, -1, 3, 1000, 0},
        {line, 2000, 4, -5, 1000, 3}, // a negative gap is no gap: 4, 4, 2
        {line, 2000, 3, 2, 1000, 2},
        {square, 39, 4, 3, 1000, std::nullopt},
        {square, 2000, 4, 3, 279, std::nullopt},
        {both, 2000, 4, 3, 1000, 40 + 2},
    };
    // The pattern starts afresh on each contour: in the last case the 10 px line gives 0–4 and
    // 7–10 by itself, two pieces on top of the square's 40.
    for (const Case &c : cases) {
        const auto dashed = slideDashed(c.path, c.limit, c.dash, c.gap, c.lengthLimit);
        ASSERT_EQ(dashed.has_value(), c.pieces.has_value()) << c.dash << " " << c.limit;
        if (dashed) {
            // Each dash is a subpath of its own, so the number of polygons is the number of
            // dashes.
            EXPECT_EQ(dashed->toSubpathPolygons().size(), *c.pieces) << c.dash << " " << c.gap;
        }
    }
}

TEST(SlideGeometryPath, DrawsTheFivePresets)
{
    const QSizeF box(100, 40);
    const QPainterPath triangle = slideGeometryPath(SlideGeometry::triangle, box, 0);
    // A start point and three lines, the last of which returns to the start and closes the
    // triangle.
    ASSERT_EQ(triangle.elementCount(), 4);
    EXPECT_EQ(QPointF(triangle.elementAt(0)), QPointF(50, 0));
    EXPECT_EQ(QPointF(triangle.elementAt(1)), QPointF(100, 40));
    EXPECT_EQ(QPointF(triangle.elementAt(2)), QPointF(0, 40));
    const QPainterPath line = slideGeometryPath(SlideGeometry::line, box, 0);
    ASSERT_EQ(line.elementCount(), 2);
    EXPECT_EQ(QPointF(line.elementAt(1)), QPointF(100, 40));
    // Corners of 0.25 × 40 = 10.
    const QPainterPath round = slideGeometryPath(SlideGeometry::roundRect, box, 0.25);
    // The corner's circle has its centre at (10, 10) and radius 10: (3, 3) is 9.9 away and inside,
    // (2, 2) is 11.3 away and outside.
    EXPECT_TRUE(round.contains(QPointF(3, 3)));
    EXPECT_FALSE(round.contains(QPointF(2, 2)));
    EXPECT_TRUE(round.contains(QPointF(10, 0.5)));
    const QPainterPath oval = slideGeometryPath(SlideGeometry::ellipse, box, 0);
    EXPECT_FALSE(oval.contains(QPointF(5, 5)));
    EXPECT_TRUE(oval.contains(QPointF(50, 20)));
    EXPECT_EQ(slideGeometryPath(SlideGeometry::rect, box, 0).boundingRect(), QRectF(0, 0, 100, 40));
}

TEST(SlideCanvas, DrawsHostileSlidesInBoundedTime)
{
    std::vector<SlideShapeHandle> shapes;
    for (int i = 0; i < 4000; ++i) {
        // Alternates between shapes far larger than the slide and shapes below a pixel, while the
        // loop also mixes turns, flips, dashed outlines and text.
        const double huge = i % 2 ? 1e6 : 0.5;
        if (i % 3 == 0)
            shapes.push_back(std::make_shared<const SlideUnsupportedShape>(
                placed(i % 700, i % 500, huge, huge, 359.99, true, true), "Shape", nullptr));
        else
            shapes.push_back(rectShape(placed(-huge, i % 400, huge, huge, 45, i % 5 == 0),
                                       0xFF336699, SlideLine{0xFFFF0000, 2, true},
                                       SlideGeometry(i % 5), body({paragraph("x")})));
    }
    // A header that claims another size than its data holds.
    auto liar = stripes({0xFFFF0000}, 16, 16);
    auto claimed = std::make_shared<SlideImage>(*liar);
    claimed->pixelWidth = 16384;
    claimed->pixelHeight = 3900;
    shapes.push_back(std::make_shared<const SlidePicture>(
        placed(0, 0, 100, 100), claimed, SlideCrop{-5, 2, 7, -3}, std::nullopt, QString()));
    QElapsedTimer timer;
    timer.start();
    const Drawn drawn = draw(slideOf(shapes), 960, 540);
    // A guard against drawing that does not end, not a speed figure (the benchmarks measure
    // that): generous enough for a loaded machine under the sanitizers.
    EXPECT_LT(timer.elapsed(), 120'000);
    // The picture was added last, after shapes 0 to 3999, so its item shows that painting got
    // through the whole slide.
    EXPECT_TRUE(drawn.item("slide-shape-4000"));
}

TEST(SlideCachedImages, KeepsThePreviousPictureWhileANewSizeDecodes)
{
    WordImageCache cache;
    SlideCachedImages images(cache);
    const auto picture = stripes({0xFFFF0000}, 600, 600);
    const WordImageSource small = slideSizedProvider(*picture, QSize(256, 256));
    // Created before the first request, so that no finished decode goes unnoticed.
    QSignalSpy decoded(&cache, &WordImageCache::decoded);
    // The first request only starts the decode and returns nothing; the picture is there once the
    // signal has come.
    EXPECT_FALSE(images.image(small));
    ASSERT_TRUE(decoded.wait(5000));
    ASSERT_TRUE(images.image(small));
    const WordImageSource large = slideSizedProvider(*picture, QSize(512, 512));
    // The new size is not ready yet, so the answer is the 256 × 256 picture already held, until
    // the next signal brings the 512 × 512 one.
    const std::optional<QImage> standIn = images.image(large);
    ASSERT_TRUE(standIn);
    EXPECT_EQ(standIn->size(), QSize(256, 256));
    ASSERT_TRUE(decoded.wait(5000));
    EXPECT_EQ(images.image(large)->size(), QSize(512, 512));

    const WordImageSource junk{QByteArray("GIF89a but nothing more"), QSize(256, 256)};
    EXPECT_FALSE(images.image(junk));
    ASSERT_TRUE(decoded.wait(5000));
    // Failed data also ends in the decoded signal. failed() then tells it apart from a picture
    // still on its way, as image() is empty for both.
    EXPECT_TRUE(images.failed(junk));
    EXPECT_FALSE(images.image(junk));
}

} // namespace
} // namespace orvo
