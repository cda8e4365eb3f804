/*
 * Tests the parsers that turn strings into numbers, percentages, points, integers and flags. Apart
 * from the point conversion, each test walks a table of inputs and expected results and prints the
 * input on failure. Absent input is expected to give an absent result throughout.
 */
#include "services/viewer/slides/slide_values.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvo {
namespace {

TEST(SlideNumber, ReadsTrimmedDecimalNumbersOnly)
{
    // Underflow and overflow differ: 1e-400 is accepted as 0, but 1e400 has no finite double and
    // gives no value.
    const std::pair<const char *, std::optional<double>> cases[] = {
        {" 1e3 ", 1000}, {".5", 0.5},    {"-2.5", -2.5}, {"+7", 7},   {"5.", 5},
        {"2E-2", 0.02},  {"\t21\n", 21}, {"1e-400", 0},  {"NaN", {}}, {"Infinity", {}},
        {"12pt", {}},    {"0x1F", {}},   {"", {}},       {".", {}},   {"1e", {}},
        {"1e400", {}},   {"1,5", {}},    {"--1", {}},    {"+-1", {}}, {"1 2", {}},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(slideNumber(QString::fromUtf8(text)), expected) << text;
    EXPECT_EQ(slideNumber(std::optional<QString>()), std::nullopt);
    // Arabic-Indic digits are digits to Unicode, not to the format.
    EXPECT_EQ(slideNumber(QStringLiteral("\u0661")), std::nullopt);
}

TEST(SlidePercent, ReadsThousandthsOrAPercentSign)
{
    // A bare number is divided by 100000 and one with a sign by 100, so 1e3% gives 1000 / 100 =
    // 10.
    const std::pair<const char *, std::optional<double>> cases[] = {
        {"50000", 0.5}, {"50%", 0.5}, {" 50 % ", 0.5}, {"100000", 1.0}, {"-25%", -0.25},
        {"%", {}},      {"abc", {}},  {"50%%", {}},    {"", {}},        {"1e3%", 10},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(slidePercent(std::optional<QString>(QString::fromUtf8(text))), expected) << text;
    EXPECT_EQ(slidePercent(std::optional<QString>()), std::nullopt);
}

TEST(SlideEmuToPt, DividesByTheUnitsOfAPoint)
{
    // A point has 12700 units: 914400 / 12700 = 72.
    EXPECT_EQ(slideEmuToPt(QStringLiteral("914400")), 72.0);
    EXPECT_EQ(slideEmuToPt(QStringLiteral("-12700")), -1.0);
    EXPECT_EQ(slideEmuToPt(QStringLiteral("1in")), std::nullopt);
    EXPECT_EQ(slideEmuToPt(std::nullopt), std::nullopt);
}

TEST(SlideInt, TruncatesTowardZeroAndSaturates)
{
    // Values beyond 64 bits clamp to the nearest limit; casting such a double directly would be
    // undefined behaviour.
    const std::pair<const char *, std::optional<std::int64_t>> cases[] = {
        {"2.9", 2},
        {"-2.9", -2},
        {"7", 7},
        {"1e30", std::numeric_limits<std::int64_t>::max()},
        {"-1e30", std::numeric_limits<std::int64_t>::min()},
        {"x", {}},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(slideInt(QString::fromUtf8(text)), expected) << text;
    EXPECT_EQ(slideInt(std::nullopt), std::nullopt);
}

TEST(SlideFlag, AcceptsExactlyOneAndTrue)
{
    // Nothing is trimmed or case-folded here, so " 1" is false although slideNumber allows blanks
    // around a number.
    const std::pair<const char *, bool> cases[] = {
        {"1", true},  {"true", true}, {"TRUE", false},  {"True", false},
        {"0", false}, {" 1", false},  {"false", false}, {"", false},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(slideFlag(QString::fromUtf8(text)), expected) << text;
    EXPECT_EQ(slideFlag(std::nullopt), std::nullopt);
}

} // namespace
} // namespace orvo
