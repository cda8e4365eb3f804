/*
 * Checks that a calendar's own colour counts only when written as # and six hex digits, in either
 * case, and gets full alpha, while any other text falls back to a palette colour chosen by the
 * key.
 */
#include "services/calendar/calendar_colors.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(CalendarColors, OwnColourOrPaletteByKey)
{
    const struct {
        std::optional<QString> color;
        QString key;
        std::uint32_t expected;
    } cases[] = {
        {std::nullopt, QStringLiteral("abc"), 0xFF34C759},
        {std::nullopt, QString(), 0xFF007AFF},
        {QStringLiteral("#aBcDeF"), QStringLiteral("abc"), 0xFFABCDEF},
        {QStringLiteral("#12345"), QStringLiteral("abc"), 0xFF34C759},
        {QStringLiteral("blue"), QString(), 0xFF007AFF},
        {QStringLiteral("abcdef"), QStringLiteral("abc"), 0xFF34C759},
        {QStringLiteral("#abcdef12"), QStringLiteral("abc"), 0xFF34C759},
        // Mixed in as one 16-bit unit, not as UTF-8 bytes: "é" is 0xE9 as a unit, two bytes in
        // UTF-8.
        {std::nullopt, QStringLiteral("\u00E9"), 0xFF30B0C7},
    };
    for (const auto &row : cases)
        EXPECT_EQ(calendarColor(row.color, row.key), row.expected)
            << row.color.value_or("none").toStdString() << " " << row.key.toStdString();

    // The fallback uses the joined key, not the calendar id alone, so calendars with the same id
    // under two connections can differ in colour. Once set, the own colour wins over the key.
    CalendarSource source;
    source.connection.id = QStringLiteral("conn");
    source.calendar.id = QStringLiteral("cal");
    EXPECT_EQ(source.key(), QStringLiteral("conn/cal"));
    EXPECT_EQ(source.color(), calendarColor(std::nullopt, QStringLiteral("conn/cal")));
    source.calendar.color = QStringLiteral("#102030");
    EXPECT_EQ(source.color(), 0xFF102030u);
}

} // namespace
} // namespace orvo
