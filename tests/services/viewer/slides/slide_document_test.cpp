/*
 * Checks the plain records that a parsed presentation is made of: equality, hashing, printed form,
 * default values and the clamping of numbers. The records compare by value, so equal ones must
 * also hash alike to work in a QSet. The larger records hold their lists behind pointers, which
 * are present even when a list is empty, and pictures are shared between shapes by handle.
 */
#include "services/viewer/slides/slide_document.h"

#include <QSet>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvo {
namespace {

TEST(SlideRunStyle, ComparesAndHashesByValue)
{
    const SlideRunStyle a{
        20, true, false, true, false, 0xFF112233, "Menlo", SlideBaseline::superscript, 0xFFFFFF00};
    const SlideRunStyle b = a;
    SlideRunStyle c = a;
    // Clearing one optional field is enough to make the styles differ.
    c.highlight.reset();
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, c);
    // a and b fall together as equal values, which leaves two entries from three styles.
    EXPECT_EQ(QSet<SlideRunStyle>({a, b, c}).size(), 2);
    SlideRunStyle notANumber = a;
    notANumber.size = std::numeric_limits<double>::quiet_NaN();
    // Equality follows the rules for doubles, where NaN differs from itself, so a style with a NaN
    // size would not be found again in a set.
    EXPECT_NE(notANumber, notANumber);
    EXPECT_EQ(toString(a), QStringLiteral("SlideRunStyle(20 pt, b: true, i: false, u: true, "
                                          "s: false, 0xFF112233, Menlo, SlideBaseline.superscript, "
                                          "highlight: 0xFFFFFF00)"));
}

TEST(SlideValueRecords, CompareByValueAndPrint)
{
    EXPECT_EQ((SlideRect{1, 2, 3, 4}), (SlideRect{1, 2, 3, 4}));
    EXPECT_NE((SlideRect{1, 2, 3, 4}), (SlideRect{1, 2, 3, 5}));
    EXPECT_EQ(toString(SlideRect{1, 2.5, 3, 4}), QStringLiteral("SlideRect(1, 2.5, 3, 4)"));
    EXPECT_EQ(toString(SlideInsets()), QStringLiteral("SlideInsets(7.2, 3.6, 7.2, 3.6)"));
    EXPECT_EQ((SlideCrop{}), (SlideCrop{0, 0, 0, 0}));
    EXPECT_EQ((SlideLine{0xFF000000, 1, true}), (SlideLine{0xFF000000, 1, true}));
    EXPECT_EQ(qHash(SlideLine{0xFF000000, 1, true}), qHash(SlideLine{0xFF000000, 1, true}));
    EXPECT_NE((SlideLine{0xFF000000, 1, true}), (SlideLine{0xFF000000, 1, false}));

    EXPECT_EQ(SlideSpacing::points(12), SlideSpacing::points(12));
    // The unit is part of the value: one point and one percent unit hold the same number but are
    // not equal.
    EXPECT_NE(SlideSpacing::points(1), SlideSpacing::percent(1));
    EXPECT_EQ(qHash(SlideSpacing::percent(1.5)), qHash(SlideSpacing::percent(1.5)));
    EXPECT_EQ(toString(SlideSpacing::points(12)), QStringLiteral("SlideSpacing.points(12)"));
    EXPECT_EQ(toString(SlideSpacing::percent(1.5)), QStringLiteral("SlideSpacing.percent(1.5)"));

    EXPECT_EQ(toString(SlideAnchor::top), QStringLiteral("SlideAnchor.top"));
    EXPECT_EQ(toString(SlideGeometry::roundRect), QStringLiteral("SlideGeometry.roundRect"));
    EXPECT_EQ(toString(SlideBulletKind::autoNumber), QStringLiteral("SlideBulletKind.autoNumber"));
    EXPECT_EQ(SlideRejected(QStringLiteral("No slides.")).toString(),
              QStringLiteral("SlideRejected: No slides."));
}

TEST(SlideRange, ClampsFiniteValuesOnly)
{
    const SlideRange range{0, 10};
    // Infinity gives no value rather than the upper bound 10, so only finite numbers are pulled
    // into the range: -1 becomes 0 and 11 becomes 10.
    const std::pair<std::optional<double>, std::optional<double>> cases[] = {
        {5, 5},
        {-1, 0},
        {11, 10},
        {std::nullopt, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(range.clamp(value), expected);
}

TEST(SlideModel, BuildsFrozenRecordsWithDefaults)
{
    const Slide blank;
    // The lists can be dereferenced without a null check even on a default slide.
    EXPECT_TRUE(blank.shapes->empty());
    EXPECT_EQ(blank.background, 0xFFFFFFFFu);
    EXPECT_EQ(blank.backgroundImage, nullptr);
    EXPECT_TRUE(blank.notes->empty());
    EXPECT_FALSE(blank.hidden);

    const SlideTextBody body({});
    EXPECT_EQ(body.insets, (SlideInsets{7.2, 3.6, 7.2, 3.6}));
    EXPECT_EQ(body.anchor, SlideAnchor::top);
    EXPECT_TRUE(body.wrap);
    EXPECT_EQ(body.fontScale, 1.0);
    EXPECT_EQ(body.lineSpaceReduction, 0.0);

    // One picture part is one object shared by every shape that shows it.
    const auto image = std::make_shared<const SlideImage>(SlideImage{QByteArray("png"), 2, 3});
    const SlidePicture picture({SlideRect{0, 0, 10, 10}}, image, {}, std::nullopt,
                               QStringLiteral("Image"));
    const SlideAutoShape filled({SlideRect{0, 0, 10, 10}}, SlideGeometry::rect, 0.16667,
                                std::nullopt, image, std::nullopt, nullptr);
    EXPECT_EQ(picture.image, filled.fillImage);
    EXPECT_EQ(picture.kind(), SlideShapeKind::picture);

    std::vector<double> widths{10, 20};
    const SlideTable table({}, widths, {});
    // The table must hold its own copy of the widths. Adding 30 to the caller's vector afterwards
    // would otherwise show up as a third column.
    widths.push_back(30);
    EXPECT_EQ(*table.columnWidths, (std::vector<double>{10, 20}));

    const Presentation presentation(960, 540, {std::make_shared<const Slide>()}, std::nullopt);
    EXPECT_EQ(presentation.slides->size(), 1u);
}

} // namespace
} // namespace orvo
