/*
 * Checks how large slide pictures are decoded, on handles that carry a size but no real image
 * data. slideImageDecodeSize picks the size of one picture from fixed buckets for its longer side.
 * slideDecodePlan does so for all requests of a slide at once and shrinks or drops entries until
 * the distinct pictures fit a shared pixel budget. Its answers stand at the same indexes as the
 * requests.
 */
#include "ui/widgets/viewer/slides/slide_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvo {
namespace {

// Equal contents in separate handles still have to count as distinct pictures in the plans below.
SlideImageHandle sized(int width, int height)
{
    auto image = std::make_shared<SlideImage>();
    image->bytes = QByteArray("picture"); // a bytes object of its own per picture
    image->bytes.detach();
    image->pixelWidth = width;
    image->pixelHeight = height;
    return image;
}

TEST(SlideImageDecodeSize, SnapsToABucketAndNeverEnlarges)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int w, h;
        double target;
        bool roundDown;
        int limit;
        QSize expected;
    };
    // Worked example: for 6000 × 4000 a target of 1600 goes up to bucket 2048, and 4000 × 2048 /
    // 6000 gives 1365. The limit caps the longer side, so 1000 × 3000 at 256 becomes 85 × 256. A
    // target of NaN takes the largest bucket when rounding up and the smallest when rounding down.
    const Case cases[] = {
        {6000, 4000, 1600, false, 4096, {2048, 1365}},
        {300, 200, 1000, false, 4096, {300, 200}},
        {0, 0, 400, false, 4096, {512, 512}}, // no size in the header
        {0, 900, 400, false, 4096, {512, 512}},
        {8000, 8000, 9000, false, 4096, {4096, 4096}}, // above every bucket
        {8000, 8000, nan, false, 4096, {4096, 4096}},
        {8000, 8000, 4096, false, 256, {256, 256}}, // a thumbnail
        {1000, 3000, 600, false, 256, {85, 256}},
        {8000, 8000, 1600, true, 4096, {1024, 1024}}, // rounded down
        {8000, 8000, 100, true, 4096, {256, 256}},    // below every bucket
        {8000, 8000, nan, true, 4096, {256, 256}},
        {8000, 1, 256, false, 4096, {256, 1}}, // never thinner than a pixel
        {1023, 1023, 512, false, 4096, {512, 512}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(slideImageDecodeSize(c.w, c.h, c.target, c.roundDown, c.limit), c.expected)
            << c.w << "x" << c.h << " target " << c.target << " down " << c.roundDown;
}

TEST(SlideDecodePlan, FitsOneSlideInThePixelBudget)
{
    // Twenty distinct 4,096-pixel squares: 335,544,320 pixels, scaled by the root of 0.2.
    std::vector<std::optional<SlideDecodeRequest>> twenty{std::nullopt};
    for (int i = 0; i < 20; ++i)
        twenty.push_back(SlideDecodeRequest{sized(4096, 4096), 4096});
    // The budget is 0.2 × 335,544,320 = 67,108,864 pixels. Each side shrinks to about 4096 × 0.447
    // = 1831, which is rounded down to bucket 1024; rounding up to 2048 would break the budget
    // again.
    const auto plan = slideDecodePlan(twenty, 4096);
    ASSERT_EQ(plan.size(), 21u);
    // A shape without a picture keeps its empty place, so the indexes still line up.
    EXPECT_FALSE(plan[0]);
    for (std::size_t i = 1; i < plan.size(); ++i)
        EXPECT_EQ(plan[i], QSize(1024, 1024)) << i;

    // 1,025 distinct squares: the first 1,024 at the smallest bucket, the last left out.
    std::vector<std::optional<SlideDecodeRequest>> many;
    // 1,024 squares of 256 × 256 are exactly 67,108,864 pixels, so one more cannot fit even at the
    // smallest bucket. The sides of 300 to 306 are above 256, so no picture is too small for it.
    for (int i = 0; i < 1025; ++i)
        many.push_back(SlideDecodeRequest{sized(300 + i % 7, 300 + i % 7), 256});
    const auto dropped = slideDecodePlan(many, 4096);
    for (std::size_t i = 0; i < 1024; ++i)
        ASSERT_EQ(dropped[i], QSize(256, 256)) << i;
    EXPECT_FALSE(dropped[1024]);

    // One picture in five shapes at one size counts once: 5 × 2^24 pixels would be over the
    // budget, 2^24 is not.
    const SlideImageHandle shared = sized(4096, 4096);
    const std::vector<std::optional<SlideDecodeRequest>> five(5, SlideDecodeRequest{shared, 4096});
    for (const auto &entry : slideDecodePlan(five, 4096))
        EXPECT_EQ(entry, QSize(4096, 4096));
}

TEST(SlideDecodePlan, EverySizeIsTheSizeOfABucket)
{
    const int sides[][2] = {{6000, 4000}, {333, 5000}, {4096, 4096}, {0, 0}, {1500, 1499}};
    std::vector<std::optional<SlideDecodeRequest>> requests;
    // Sixty pictures with targets from 700 to 8400 put the plan over budget, so sizes after
    // shrinking are tested too.
    for (int round = 0; round < 12; ++round)
        for (const auto &side : sides)
            requests.push_back(SlideDecodeRequest{sized(side[0], side[1]), 700.0 * (round + 1)});
    for (const int limit : {4096, 256})
        for (const auto &entry : slideDecodePlan(requests, limit)) {
            if (!entry)
                continue;
            bool found = false;
            // The entry is compared with the bucket sizes of all five shapes, not just those of
            // its own picture.
            for (const auto &side : sides)
                for (const int bucket : kSlideDecodeBuckets)
                    found = found || slideImageDecodeSize(side[0], side[1], bucket) == *entry;
            EXPECT_TRUE(found) << entry->width() << "x" << entry->height();
            EXPECT_LE(std::max(entry->width(), entry->height()), limit);
        }
}

} // namespace
} // namespace orvo
