#include "services/viewer/slides/slide_values.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(SlideNumber, ReadsTrimmedDecimalNumbersOnly)
{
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

} // namespace
} // namespace orvo
