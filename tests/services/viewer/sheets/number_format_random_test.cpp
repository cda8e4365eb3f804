/*
 * Feeds seeded pseudo-random format codes and numbers to the formatter and checks properties that
 * must hold whatever the input is. One helper builds a code and the other a double, and both draw
 * from the generator the test passes in, so adding or reordering a draw changes the inputs that
 * follow it. The first test bounds the length of the rendered text, the second checks that shrink
 * candidates keep getting shorter, and the third compares scientific output with snprintf.
 */
#include "services/viewer/sheets/number_format_codes.h"
#include "services/viewer/sheets/number_format_rendering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace orvo {
namespace {

// Codes are drawn mostly from the characters that mean something in a code, so the generator
// reaches brackets, sections, fractions, exponents and date runs instead of plain literals.
QString randomCode(std::mt19937_64 &rng)
{
    static const QString meaningful =
        QStringLiteral("0#?.,%/@;[]\"\\_*EeyYmMdDhHsSaApPgGbB12-+<>=$ :()!General");
    // The escaped question mark in "# ?\?/100" keeps the compiler from reading the trigraph that
    // two question marks and a slash would form.
    static const QString pieces[] = {
        QStringLiteral("[Red]"),     QStringLiteral("[>=100]"),  QStringLiteral("[<0]"),
        QStringLiteral("[h]"),       QStringLiteral("[mm]"),     QStringLiteral("[ss]"),
        QStringLiteral("AM/PM"),     QStringLiteral("a/p"),      QStringLiteral("General"),
        QStringLiteral("E+"),        QStringLiteral("e-"),       QStringLiteral("[$€-407]"),
        QStringLiteral("[Color7]"),  QStringLiteral("#,##0"),    QStringLiteral("?/?"),
        QStringLiteral("# ?\?/100"), QStringLiteral("yyyy"),     QStringLiteral("mmmm"),
        QStringLiteral("dddd"),      QStringLiteral("ss.000"),   QStringLiteral("\"x\""),
        QStringLiteral("b2"),        QStringLiteral("[=1e400]"),
    };
    // Lengths run past 255 on purpose: a code of 256 characters is rendered as General, so both
    // sides of that limit get drawn.
    std::uniform_int_distribution<int> lengthOf(0, 300);
    std::uniform_int_distribution<int> choice(0, 99);
    const int length = lengthOf(rng);
    QString code;
    // The length is a lower bound. A piece of eight characters added at size 299 gives a code of
    // 307.
    while (code.size() < length) {
        const int kind = choice(rng);
        // Out of 100 draws, about 55 add a single meaningful character, 30 a whole piece, 10 an
        // ASCII character including controls, and 5 an arbitrary UTF-16 unit.
        if (kind < 55) {
            code += meaningful[qsizetype(rng() % quint64(meaningful.size()))];
        } else if (kind < 85) {
            code += pieces[rng() % std::size(pieces)];
        } else if (kind < 95) {
            code += QChar(char16_t(rng() % 0x80));
        } else {
            code += QChar(char16_t(rng() % 0x10000)); // lone surrogates included
        }
    }
    return code;
}

double randomNumber(std::mt19937_64 &rng)
{
    std::uniform_int_distribution<int> kind(0, 9);
    switch (kind(rng)) {
    case 0: {
        // Both zeros, the extremes of double, the non-finite values and the end of the date range:
        // 2958465 is the last day in the 1900 system, so 2958466.0 is the first serial past it.
        static const double specials[] = {0.0,
                                          -0.0,
                                          std::numeric_limits<double>::max(),
                                          -std::numeric_limits<double>::max(),
                                          std::numeric_limits<double>::denorm_min(),
                                          std::numeric_limits<double>::min(),
                                          std::nan(""),
                                          std::numeric_limits<double>::infinity(),
                                          2958465.999999,
                                          2958466.0,
                                          1e15,
                                          0.5,
                                          -0.5};
        return specials[rng() % std::size(specials)];
    }
    case 1:
        return double(std::int64_t(rng()));
    // A raw 64-bit pattern read as a double reaches NaN, infinities and subnormals too. memcpy
    // does this without breaking the aliasing rules.
    case 2: {
        double bits;
        const std::uint64_t raw = rng();
        std::memcpy(&bits, &raw, sizeof bits);
        return bits;
    }
    case 3:
    case 4:
        // The upper bound lies a little beyond the last date serial, so most draws are valid dates
        // and some overflow.
        return std::uniform_real_distribution<double>(0, 3000000)(rng);
    case 5:
        return std::uniform_real_distribution<double>(-1, 1)(rng);
    default: {
        const double mantissa = std::uniform_real_distribution<double>(-10, 10)(rng);
        // The exponents overshoot the range of double at both ends: 10^310 is infinity and 10^-320
        // is subnormal, so the product may be infinite or lose digits.
        return mantissa * std::pow(10.0, std::uniform_int_distribution<int>(-320, 310)(rng));
    }
    }
}

TEST(NumberFormatRandom, RandomCodesAndValuesRenderWithinBounds)
{
    // A fixed seed makes a failure repeatable with the same standard library; the distributions
    // may give other values on another one.
    std::mt19937_64 rng(20240515);
    NumberFormatCache cache;
    constexpr int codes = 10000;
    constexpr int valuesPerCode = 6;
    for (int i = 0; i < codes; ++i) {
        const QString code = randomCode(rng);
        for (int k = 0; k < valuesPerCode; ++k) {
            const double number = randomNumber(rng);
            const bool date1904 = (rng() & 1) != 0;
            const FormattedCell cell = formatCellValue(number, code, date1904, cache);
            // A rendered number may fill at most 255 units, whatever the code. The message prints
            // code and value, which is what is needed to turn a failure into a fixed case.
            ASSERT_LE(cell.text.size(), 255) << code.toStdString() << " " << number;
        }
        const QString text =
            (rng() & 1) ? QStringLiteral("abc") : QString(qsizetype(rng() % 400), u'z');
        const FormattedCell cell = formatCellValue(text, code, false, cache);
        // Text gets a wider limit than numbers, its own length plus 255, because a code can repeat
        // it or put literals around it.
        ASSERT_LE(cell.text.size(), text.size() + 255) << code.toStdString();
        (void)isGeneralFormat(code, cache);
    }
}

TEST(NumberFormatRandom, ShrinkCandidatesAlwaysGetShorter)
{
    std::mt19937_64 rng(7);
    for (int i = 0; i < 3000; ++i) {
        const double x = randomNumber(rng);
        // Starting from the full General text means the first candidate has to be shorter than
        // that too, not just shorter than its successors.
        qsizetype previous = generalNumberText(x).size();
        for (const QString &candidate : generalShrinkCandidates(x)) {
            ASSERT_LT(candidate.size(), previous) << x;
            previous = candidate.size();
        }
    }
}

// Numbers render from their 15 significant digits, correctly rounded: a code that writes all
// fifteen shows them as the C library's "%.14E" does, for values of every magnitude, near powers
// of ten and halfway between two 15-digit decimals.
TEST(NumberFormatRandom, FifteenSignificantDigitsMatchTheCLibrary)
{
    std::mt19937_64 rng(1504);
    // The two 16-digit integers are exact ties at the fifteenth digit. Rounding half to even takes
    // 1234567890123455 up to 1.23456789012346E+15 and leaves 1234567890123445 at
    // 1.23456789012344E+15, so rounding half up would fail on the second.
    std::vector<double> values = {1e-13,
                                  9.99999999999999e-14,
                                  1e15,
                                  999999999999999.5,
                                  999999999999999.4,
                                  99999999999999.95,
                                  0.1,
                                  0.3,
                                  2.0 / 3,
                                  1234567890123455.0,
                                  1234567890123445.0,
                                  0.5,
                                  1.5,
                                  2.5e-7,
                                  4.35,
                                  1.15,
                                  0.045,
                                  5e-324,
                                  1.7976931348623157e308};
    // The neighbour just below a power of ten has to carry through all its nines and raise the
    // exponent: the double before 1000 prints as 1.00000000000000E+03.
    for (int power = -16; power <= 17; ++power) {
        const double ten = std::pow(10.0, power);
        values.insert(values.end(),
                      {ten, std::nextafter(ten, 0.0), std::nextafter(ten, 1e300), ten * 9.5});
    }
    for (int i = 0; i < 20000; ++i)
        values.push_back(randomNumber(rng));
    for (int i = 0; i < 20000; ++i) {
        // Decimals with up to 17 digits, as a sheet stores them.
        const double digits = double(rng() % 100'000'000'000'000'000ull);
        values.push_back(digits * std::pow(10.0, int(rng() % 40) - 30));
    }
    NumberFormatCache cache;
    const QString code = QStringLiteral("0.00000000000000E+00");
    for (const double x : values) {
        // Zero has no digits to round, and -0 shows no sign.
        if (!std::isfinite(x) || x == 0)
            continue;
        // The longest output, such as -1.79769313486232E+308, has 22 characters, so nothing is
        // truncated.
        char expected[64];
        // snprintf takes its decimal point from the C locale, so this comparison needs a locale
        // that writes a dot.
        std::snprintf(expected, sizeof expected, "%.14E", x);
        ASSERT_EQ(formatCellValue(x, code, false, cache).text.toStdString(), expected) << x;
    }
}

} // namespace
} // namespace orvo
