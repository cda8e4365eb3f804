/*
 * Renders a dot into a transparent image and checks its pixels before and after a colour change.
 */
#include "ui/widgets/calendar/calendar_dot.h"

#include <QImage>

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(CalendarDot, DrawsAFilledCircleInItsColour)
{
    CalendarDot dot(0xFF34C759);
    EXPECT_EQ(dot.size(), QSize(10, 10));
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    dot.render(&image);
    EXPECT_EQ(image.pixel(5, 5), 0xFF34C759u);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);

    dot.setColor(0xFFFF3B30);
    // Clearing first keeps the old dot's pixels out of the second check.
    image.fill(Qt::transparent);
    dot.render(&image);
    EXPECT_EQ(image.pixel(5, 5), 0xFFFF3B30u);
}

} // namespace
} // namespace orvo
