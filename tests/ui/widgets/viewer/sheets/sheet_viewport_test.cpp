/*
 * Drives a SheetViewport without the grid around it, on scroll positions, a painter and a layout
 * that the test owns. The tests push state in through the setters, then read the result from the
 * scroll positions, the recorded sizes, the layout and paint counters, or the pixels of a grabbed
 * image. Painting goes through the event loop, so a test that counts paints shows the viewport and
 * lets events settle before it takes a baseline.
 */
#include "ui/widgets/viewer/sheets/sheet_viewport.h"

#include "support/sheet_grid_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QTest>

namespace orvo {
namespace {

using test::gridFill;
using test::gridSheet;

// Members are destroyed in reverse order, so the viewport, declared last, goes before the painter
// and scroll positions whose addresses it was given. The size callback captures this, so a fixture
// has to stay where it was built.
struct ViewportFixture {
    explicit ViewportFixture(Sheet s, double zoom = 1.0) : sheet(std::move(s))
    {
        layout = std::make_shared<const SheetLayout>(
            sheet, std::make_shared<const SheetMerges>(sheet.merges), zoom);
        // Sized before the inputs arrive, so that the one size reported at the start is already
        // 400 by 300.
        viewport.resize(400, 300);
        SheetViewportInputs inputs;
        inputs.verticalOffset = &vertical;
        inputs.horizontalOffset = &horizontal;
        inputs.layout = layout;
        inputs.painter = &painter;
        inputs.selection = {{0, 0, 0, 0}, {0, 0, 0, 0}};
        inputs.sizeCallback = [this](QSizeF size) { sizes.push_back(size); };
        viewport.setInputs(inputs);
    }

    void show()
    {
        viewport.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewport));
        QCoreApplication::processEvents();
    }

    Sheet sheet;
    std::shared_ptr<const SheetLayout> layout;
    SheetPainter painter;
    SheetScrollPosition vertical;
    SheetScrollPosition horizontal;
    std::vector<QSizeF> sizes;
    SheetViewport viewport;
};

TEST(SheetViewportLayout, ScrollRangesAndTheSizeCallback)
{
    ViewportFixture f{Sheet()};
    EXPECT_EQ(f.horizontal.maxScrollExtent(), 1697 - 400);
    EXPECT_EQ(f.vertical.maxScrollExtent(), 2020 - 300);
    EXPECT_EQ(f.horizontal.viewportDimension(), 400);
    EXPECT_EQ(f.vertical.viewportDimension(), 300);
    ASSERT_EQ(f.sizes.size(), 1u);
    EXPECT_EQ(f.sizes.back(), QSizeF(400, 300));

    // A new layout of the same size is laid out again and told again.
    const Sheet small;
    // At a tenth of the zoom the whole grid fits into 400 by 300, which brings both scroll ranges
    // down to 0.
    const auto tiny =
        std::make_shared<const SheetLayout>(small, std::make_shared<const SheetMerges>(), 0.1);
    f.viewport.setSheetLayout(tiny);
    EXPECT_EQ(f.sizes.size(), 2u);
    EXPECT_EQ(f.sizes.back(), QSizeF(400, 300));
    // A grid smaller than its box cannot scroll.
    EXPECT_EQ(f.horizontal.maxScrollExtent(), 0);
    EXPECT_EQ(f.vertical.maxScrollExtent(), 0);

    // Qt holds back the resize event of a hidden widget, so the viewport has to be on screen
    // before its new size can be reported.
    f.show();
    f.viewport.resize(500, 200);
    EXPECT_EQ(f.sizes.back(), QSizeF(500, 200));
}

TEST(SheetViewportLayout, ScrollingRepaintsWithoutLayingOut)
{
    ViewportFixture f{Sheet()};
    f.show();
    const int layouts = f.viewport.layoutCount();
    const int paints = f.viewport.paintCount();
    f.vertical.setPixels(100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.viewport.paintCount() > paints; }));
    EXPECT_EQ(f.viewport.layoutCount(), layouts);

    // A new scroll position object is laid out: it gets its range.
    SheetScrollPosition replacement;
    f.viewport.setVerticalOffset(&replacement);
    EXPECT_EQ(f.viewport.layoutCount(), layouts + 1);
    EXPECT_EQ(replacement.maxScrollExtent(), 1720);
    // The old one no longer repaints the viewport.
    QCoreApplication::processEvents();
    // The baseline is taken after the repaint caused by the swap has run; otherwise that paint
    // would be blamed on the old scroll position.
    const int settled = f.viewport.paintCount();
    f.vertical.setPixels(300);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.viewport.paintCount(), settled);
}

TEST(SheetViewportLayout, AnEqualSelectionDoesNotRepaint)
{
    ViewportFixture f{Sheet()};
    f.show();
    QCoreApplication::processEvents();
    const int paints = f.viewport.paintCount();
    // The same value the fixture passed in, so no paint may follow; the selection below differs in
    // its first range and must paint.
    f.viewport.setSelection({{0, 0, 0, 0}, {0, 0, 0, 0}});
    QCoreApplication::processEvents();
    EXPECT_EQ(f.viewport.paintCount(), paints);
    f.viewport.setSelection({{0, 0, 1, 1}, {0, 0, 0, 0}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.viewport.paintCount() > paints; }));
}

TEST(SheetViewportPanes, FrozenRowsStayWhileTheRestScrolls)
{
    Sheet sheet = gridSheet({
        {0, 0, QVariant(), "", gridFill(0xFFFF0000)},
        {12, 0, QVariant(), "", gridFill(0xFF0000FF)},
        {12, 3, QVariant(), "", gridFill(0xFF00FF00)},
    });
    sheet.frozenRows = 1;
    sheet.frozenColumns = 1;
    ViewportFixture f(sheet);
    f.vertical.setPixels(200);
    f.horizontal.setPixels(128);
    const QImage image = f.viewport.grab().toImage();
    // Row 1 stays at the top; row 13 is drawn at 20 + 240 - 200 below the header.
    EXPECT_EQ(image.pixel(60, 30), QRgb(0xFFFF0000));
    // Row 13 has index 12 and starts at 20 + 12 * 20 - 200 = 60, so y 70 is its middle, while y 30
    // is the middle of frozen row 1.
    EXPECT_EQ(image.pixel(60, 70), QRgb(0xFF0000FF));
    // Column D scrolled by two columns lands right after the frozen column A.
    EXPECT_EQ(image.pixel(120, 70), QRgb(0xFF00FF00));
    // Row 1 follows the horizontal scroll too: this point is D1, which has no fill and shows the
    // bare page.
    EXPECT_EQ(image.pixel(120, 30), QRgb(PaperPalette::paper().page));
}

} // namespace
} // namespace orvo
