/*
 * Checks the arithmetic that turns a list of page heights into item positions and back at a given
 * zoom. Pages are added one by one, and an optional trailing height counts as one more item after
 * them. Positions come from running sums of the heights plus a gap of 24 px per item that does not
 * scale with the zoom.
 */
#include "ui/widgets/viewer/word/word_page_list.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

TEST(WordPageExtents, EmptyListsAndIndexErrors)
{
    WordPageExtents estimate;
    estimate.setTrailing(1056);
    EXPECT_EQ(estimate.itemCount(), 1);
    for (double offset : {-50.0, 0.0, 500.0, 1e9})
        EXPECT_EQ(estimate.indexAt(offset, 1.0), 0);

    WordPageExtents none;
    EXPECT_EQ(none.itemCount(), 0);
    EXPECT_EQ(none.indexAt(100, 1.0), 0);
    try {
        none.heightOf(0);
        FAIL() << "no error";
    } catch (const std::out_of_range &error) {
        EXPECT_NE(std::string(error.what()).find("index"), std::string::npos);
    }
}

TEST(WordPageExtents, OffsetsAndItemsAtAZoom)
{
    WordPageExtents extents;
    extents.add(1000);
    extents.add(500);
    extents.setTrailing(800);
    struct Case {
        double offset;
        double zoom;
        int first;
        // The two lookups differ on an exact item top: offset 1024 is the first pixel of item 1,
        // but a view that ends there still shows only item 0.
        int lastForEnd;
    };
    // Item tops at zoom 1: 0, 1024, 1548, and the end at 2372; at zoom 0.5: 0, 524, 798.
    const Case cases[] = {
        {0, 1, 0, 0},    {1023.5, 1, 0, 0}, {1024, 1, 1, 0},  {1024.5, 1, 1, 1},  {1548, 1, 2, 1},
        {9000, 1, 2, 2}, {524, 0.5, 1, 0},  {798, 0.5, 2, 1}, {797.9, 0.5, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(extents.indexAt(c.offset, c.zoom), c.first);
        EXPECT_EQ(extents.maxIndexAt(c.offset, c.zoom), c.lastForEnd);
    }
    EXPECT_DOUBLE_EQ(extents.topOf(3, 1), 2372);
    // Height 500 at zoom 2 is 1,000, plus the unscaled 24.
    EXPECT_DOUBLE_EQ(extents.extentOf(1, 2), 1024);
    EXPECT_DOUBLE_EQ(extents.heightOf(2), 800);
    EXPECT_DOUBLE_EQ(extents.totalHeight(1), 2396);
}

TEST(WordPageExtents, GrowthKeepsEverySumAndVersionsCountChanges)
{
    WordPageExtents extents;
    // The sums include a leading 0, so 63 pages fill 64 places. The 64th page needs a 65th place
    // and doubles the storage.
    EXPECT_EQ(extents.capacity(), 64u);
    for (int i = 1; i <= 63; ++i)
        extents.add(i);
    EXPECT_EQ(extents.capacity(), 64u);
    extents.add(64);
    EXPECT_EQ(extents.capacity(), 128u);
    for (int k = 0; k <= 64; ++k)
        ASSERT_DOUBLE_EQ(extents.prefix(k), k * (k + 1) / 2.0);
    EXPECT_EQ(extents.version(), 64);
    extents.setTrailing(10);
    EXPECT_EQ(extents.version(), 65);
    // Setting the same trailing height again is no change and must leave the version alone.
    extents.setTrailing(10);
    EXPECT_EQ(extents.version(), 65);
    extents.setTrailing(std::nullopt);
    EXPECT_EQ(extents.version(), 66);
}

} // namespace
} // namespace orvo
