/*
 * Pins down the exact text and colour the formatter gives for chosen values and codes, one test
 * per feature of the code language. Most tests hand a table to expectCases, which renders its rows
 * through one shared cache and compares the whole FormattedCell. The General text and its shrink
 * candidates are checked by direct calls, as are the cuts of long text. One test changes the
 * process-wide locales and has to put them back before it ends.
 */
#include "services/viewer/sheets/number_format_codes.h"
#include "services/viewer/sheets/number_format_rendering.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace orvo {

// GoogleTest finds this printer by argument-dependent lookup, so it must stay in the namespace of
// FormattedCell and outside the unnamed namespace below. The colour is written in hex, and
// std::dec then resets the stream, which the rest of the failure message shares.
void PrintTo(const FormattedCell &cell, std::ostream *os)
{
    *os << '"' << cell.text.toStdString() << '"';
    if (cell.color)
        *os << " colour " << std::hex << *cell.color << std::dec;
}

namespace {

// Colours carry alpha in the top byte, then red, green and blue, so an opaque red is 0xFFFF0000.
constexpr std::uint32_t red = 0xFFFF0000;
constexpr std::uint32_t blue = 0xFF0000FF;

struct Case {
    QVariant value;
    QString code;
    QString text;
    // A row that leaves the colour out still checks it: the result must then have no colour at
    // all.
    std::optional<std::uint32_t> color = std::nullopt;
};

// EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the message names
// code and value because rows have no other label. The cache lives for one call, so rows of a
// table share it but tests do not.
void expectCases(const std::vector<Case> &cases, bool date1904 = false)
{
    NumberFormatCache cache;
    for (const auto &c : cases) {
        const FormattedCell expected{c.text, c.color};
        EXPECT_EQ(formatCellValue(c.value, c.code, date1904, cache), expected)
            << "code " << c.code.toStdString() << " value " << c.value.toString().toStdString();
    }
}

QString spaces(int n)
{
    return QString(n, u' ');
}

// Takes UTF-16 literals for characters outside ASCII, such as the euro sign. The text ends at its
// first zero unit.
QString s(const char16_t *text)
{
    return QString::fromUtf16(text);
}

// In this table the forms without an exponent take at most eleven characters. 1/3 keeps nine
// decimals, and 12345678901.5 rounds to the eleven digits 12345678902. 99999999999.6 would round
// up to twelve digits and becomes 1E+11 instead. Exponent forms keep up to six significant digits,
// with trailing zeros dropped.
TEST(NumberFormatRendering, GeneralText)
{
    struct GeneralCase {
        double value;
        const char *text;
    };
    const GeneralCase cases[] = {
        {1234.5, "1234.5"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333"},
        {12345678901.5, "12345678902"},
        {99999999999.6, "1E+11"},
        {123456789012.0, "1.23457E+11"},
        {0.000123456789012, "0.000123457"},
        {0.00001234, "1.234E-05"},
        {1e-300, "1E-300"},
        {-2.5, "-2.5"},
        {0.0, "0"},
        {-0.0, "0"},
        {1.0, "1"},
        {9999999999.5, "10000000000"},
        {1234567890.123, "1234567890"},
        {0.0001, "0.0001"},
        {0.00009999999999, "1E-04"}, // the form is chosen by the exponent before rounding
        {1e100, "1E+100"},
        {std::numeric_limits<double>::max(), "1.79769E+308"},
        {std::numeric_limits<double>::denorm_min(), "4.94066E-324"},
        {std::nan(""), "#NUM!"},
        {std::numeric_limits<double>::infinity(), "#NUM!"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(generalNumberText(c.value), QString::fromLatin1(c.text)) << c.value;
        if (std::isfinite(c.value)) {
            // Calls formatCellValue without a cache, so that form of the call is covered too, and
            // asks for the same text as the direct function.
            EXPECT_EQ(formatCellValue(c.value, QStringLiteral("General"), false).text,
                      QString::fromLatin1(c.text));
        }
    }
}

// The kind of the value decides before the code does. Empty values give empty text, booleans and
// dates ignore the code, and NaN or infinity give #NUM! without the colour of the section.
TEST(NumberFormatRendering, ValueKinds)
{
    // Text uses the fourth section if there is one, or a last section holding @, and otherwise
    // passes through unchanged. A fourth section without @ replaces the text, so "abc" becomes
    // "x". Known error codes skip the code altogether, but the match is exact: "#n/a" and "#ABC"
    // are formatted as ordinary text.
    expectCases({
        {QVariant(), QStringLiteral("0.00"), QString()},
        {QVariant::fromValue(nullptr), QStringLiteral("0.00"), QString()},
        {true, QStringLiteral("0.00;[Red]0"), QStringLiteral("TRUE")},
        {false, QStringLiteral("@"), QStringLiteral("FALSE")},
        {QStringLiteral("abc"), QStringLiteral("@"), QStringLiteral("abc")},
        {QStringLiteral("abc"), QStringLiteral("0.00"), QStringLiteral("abc")},
        {QStringLiteral("abc"), QStringLiteral("General"), QStringLiteral("abc")},
        {QStringLiteral("abc"), QStringLiteral("0.00;-0.00;0;\"[\"@\"]\""),
         QStringLiteral("[abc]")},
        {QStringLiteral("abc"), QStringLiteral("[Blue]@\"!\""), QStringLiteral("abc!"), blue},
        {QStringLiteral("abc"), QStringLiteral("0;0;0;[Red]\"x\""), QStringLiteral("x"), red},
        {QStringLiteral("abc"), QStringLiteral("\"<\"General\">\";@"),
         QStringLiteral("abc")}, // second section has the @
        {QStringLiteral("#N/A"), QStringLiteral("\"x\"@"), QStringLiteral("#N/A")},
        {QStringLiteral("#DIV/0!"), QStringLiteral("\"x\"@"), QStringLiteral("#DIV/0!")},
        {QStringLiteral("#n/a"), QStringLiteral("\"x\"@"),
         QStringLiteral("x#n/a")}, // not an error code
        {QStringLiteral("#ABC"), QStringLiteral("\"x\"@"), QStringLiteral("x#ABC")},
        {qint64(42), QStringLiteral("0.0"), QStringLiteral("42.0")},
        {42, QStringLiteral("0.0"), QStringLiteral("42.0")},
        {std::nan(""), QStringLiteral("0.00"), QStringLiteral("#NUM!")},
        {-std::numeric_limits<double>::infinity(), QStringLiteral("[Red]0"),
         QStringLiteral("#NUM!")},
        {QDate(2024, 5, 1), QStringLiteral("0"), QStringLiteral("2024-05-01")},
    });
}

// Scaling comes before rounding. Each percent sign multiplies by 100, so 0.5 with two of them
// shows 5000. Each comma after the last digit placeholder divides by 1000, so 1234567 with one
// comma is 1234.567 and shows 1,235. A comma between integer placeholders turns on grouping, while
// one among the decimals is written as it stands, as in 1,234.5,0.
TEST(NumberFormatRendering, PlainGroupedScaledAndPercent)
{
    // Digits fill the integer placeholders from the right, and the leftmost one takes whatever is
    // left over: 1234 in 0-00 gives 12-34. For a missing digit, 0 writes a zero, ? a space and #
    // nothing, which is why 5 in #.## keeps a bare point. An underscore leaves one space in place
    // of the character after it. An empty section after a semicolon hides the number, so -5 with
    // "0;" shows nothing.
    expectCases({
        {1234567.891, QStringLiteral("#,##0.00"), QStringLiteral("1,234,567.89")},
        {-1234.5, QStringLiteral("#,##0.00;[Red](#,##0.00)"), QStringLiteral("(1,234.50)"), red},
        {0.0, QStringLiteral("0.00;-0.00;\"zero\""), QStringLiteral("zero")},
        {0.5, QStringLiteral("0%"), QStringLiteral("50%")},
        {0.1234, QStringLiteral("0.00%"), QStringLiteral("12.34%")},
        {0.5, QStringLiteral("0%%"), QStringLiteral("5000%%")},
        {1234567.0, QStringLiteral("#,##0,"), QStringLiteral("1,235")},
        {1234567.0, QStringLiteral("#,##0,,\"M\""), QStringLiteral("1M")},
        {1234.0, QStringLiteral("0.0,"), QStringLiteral("1.2")},
        {12.0, QStringLiteral("0000"), QStringLiteral("0012")},
        {1234567.0, QStringLiteral("#,##0"), QStringLiteral("1,234,567")},
        {0.4, QStringLiteral("#,##0"), QStringLiteral("0")},
        {0.0, QStringLiteral("#"), QString()},
        {1234.0, QStringLiteral("0-00"), QStringLiteral("12-34")},
        {5.0, QStringLiteral("#.##"), QStringLiteral("5.")},
        {0.5, QStringLiteral("#.##"), QStringLiteral(".5")},
        {3.0, QStringLiteral("???.??"), QStringLiteral("  3.  ")},
        {12.5, QStringLiteral(".00"),
         QStringLiteral("12.50")}, // integer digits still written before the point
        {1.5, QStringLiteral("0.0#"), QStringLiteral("1.5")},
        {1.25, QStringLiteral("0.0#"), QStringLiteral("1.25")},
        {5.0, QStringLiteral("0,000"), QStringLiteral("0,005")},
        {1234.5, QStringLiteral("0,0.0,0"), QStringLiteral("1,234.5,0")},
        {12.0, QStringLiteral("\"$\"#,##0_);(\"$\"#,##0)"), QStringLiteral("$12 ")},
        {-12.0, QStringLiteral("\"$\"#,##0_);(\"$\"#,##0)"), QStringLiteral("($12)")},
        {1234.5, QStringLiteral("[$€-407]#,##0.00"), s(u"€1,234.50")},
        {7.0, QStringLiteral("0 \"items\""), QStringLiteral("7 items")},
        {123.0, QStringLiteral("\"Total: \"General"), QStringLiteral("Total: 123")},
        {-1.5, QStringLiteral("General;-General"), QStringLiteral("-1.5")},
        {1234.5, QStringLiteral("#,##0 General"), QStringLiteral("1,235 1234.5")},
        {0.5, QStringLiteral("0% @"), QStringLiteral("50% 50")}, // @ shows the scaled value
        {5.0, QStringLiteral("[Red]"), QString(), red},
        {5.0, QStringLiteral("0;"), QStringLiteral("5")},
        {-5.0, QStringLiteral("0;"), QString()},
    });
}

// The value is first taken to 15 significant digits, then rounded once, half away from zero, to
// the decimals the code shows. Rounding digit by digit would be wrong: 0.045 would pass through
// 0.05 and end as 0.1 instead of 0.0.
TEST(NumberFormatRendering, RoundsHalfAwayFromZeroOnFifteenDigits)
{
    // A carry can add an integer digit or a group, as when 9.995 becomes 10.00 and 999.5 becomes
    // 1,000. Places beyond the fifteenth digit are filled with zeros, on either side of the point.
    expectCases({
        {0.45, QStringLiteral("0.0"), QStringLiteral("0.5")},
        {0.045, QStringLiteral("0.0"), QStringLiteral("0.0")},
        {2.5, QStringLiteral("0"), QStringLiteral("3")},
        {-2.5, QStringLiteral("0"), QStringLiteral("-3")},
        {1.005, QStringLiteral("0.00"),
         QStringLiteral("1.01")}, // 1.00499999999999989... prints as 1.005
        {9.995, QStringLiteral("0.00"), QStringLiteral("10.00")},
        {999.5, QStringLiteral("#,##0"), QStringLiteral("1,000")},
        {0.5, QStringLiteral("#"), QStringLiteral("1")},
        {0.49, QStringLiteral("#"), QString()},
        {123456789012345678.0, QStringLiteral("#,##0"), QStringLiteral("123,456,789,012,346,000")},
        {0.123456789012345678, QStringLiteral("0.00000000000000000000"),
         QStringLiteral("0.12345678901234600000")},
    });
}

// With a single section the minus sign is written automatically. A second section of its own for
// negatives receives the magnitude, so "0;0" shows -3 as 3 unless the code writes a sign itself.
// The sign survives rounding to zero, as in -0.00 for -0.001, but negative zero counts as plain
// zero: it goes to the third section, or to the first if there is no third.
TEST(NumberFormatRendering, SignsAndNegativeZero)
{
    expectCases({
        {-3.0, QStringLiteral("0"), QStringLiteral("-3")},
        {-3.0, QStringLiteral("0;0"), QStringLiteral("3")},
        {-0.001, QStringLiteral("#,##0.00"), QStringLiteral("-0.00")},
        {-0.0, QStringLiteral("0.0"), QStringLiteral("0.0")},
        {-0.0, QStringLiteral("0;\"neg\""), QStringLiteral("0")},
        {-0.0, QStringLiteral("0;\"neg\";\"zero\""), QStringLiteral("zero")},
        {-0.001, QStringLiteral("0;\"neg\";\"zero\""),
         QStringLiteral("neg")}, // the sign picks the section, not the text
        {-5.0, QStringLiteral("0;0;0;@"), QStringLiteral("5")},
        {0.0, QStringLiteral("0;0;;@"), QString()},
    });
}

// The first section whose condition holds is used, and a section without a condition takes what is
// left. The automatic minus is dropped where the condition admits nothing but negative numbers:
// [<0] and [<=-1] show -5 as 5, while [<=0] and [<1] also admit zero and keep the sign.
TEST(NumberFormatRendering, SectionsWithConditions)
{
    // -500 meets the second condition, and its minus is the literal one in that section. -50 and
    // 100 meet neither condition and land in the third, where the sign is automatic.
    const QString twoConditions = QStringLiteral("[>100]0;[<-100]-0;0.0");
    expectCases({
        {150.0, QStringLiteral("[>=100][Red]0;[Blue]0"), QStringLiteral("150"), red},
        {5.0, QStringLiteral("[>=100][Red]0;[Blue]0"), QStringLiteral("5"), blue},
        {-5.0, QStringLiteral("[>=100][Red]0;[Blue]0"), QStringLiteral("-5"), blue},
        {-5.0, QStringLiteral("[<0]\"neg\"0;0"), QStringLiteral("neg5")},
        {-5.0, QStringLiteral("[<=-1]0;0"), QStringLiteral("5")},
        {-5.0, QStringLiteral("[<=0]0;0"),
         QStringLiteral("-5")}, // at most 0 may be zero: sign written
        {-5.0, QStringLiteral("[<1]0;0"), QStringLiteral("-5")},
        {-500.0, twoConditions, QStringLiteral("-500")},
        {-50.0, twoConditions, QStringLiteral("-50.0")},
        {500.0, twoConditions, QStringLiteral("500")},
        {100.0, twoConditions, QStringLiteral("100.0")},
        {5.0, QStringLiteral("[Red][>100]0"),
         QStringLiteral("5")}, // chosen section missing: General, no colour
        {150.0, QStringLiteral("[Red][>100]0"), QStringLiteral("150"), red},
        {5.0, QStringLiteral("[=5]\"five\";[<>5]\"other\""), QStringLiteral("five")},
        {6.0, QStringLiteral("[=5]\"five\";[<>5]\"other\""), QStringLiteral("other")},
        {2.0, QStringLiteral("[<1]\"a\";[>3]\"b\""), QStringLiteral("2")}, // third section missing
        {2.0, QStringLiteral("[<1]\"a\";[>3]\"b\";\"c\""), QStringLiteral("c")},
    });
}

// The number of integer placeholders sets the step of the exponent. With ##0 it is a multiple of
// three, so 12345 becomes 12.3E+3; with 00 it is even, so 12345678 becomes 12.35E+06.
TEST(NumberFormatRendering, Scientific)
{
    // Rounding may push the mantissa out of its range, and the exponent has to follow: 999.96
    // rounds to 1000.0 and is written 1.0E+3. E+ always shows the exponent's sign, E- just a
    // negative one. The case of the letter is kept, and the exponent is written even if the code
    // gives it no placeholders.
    expectCases({
        {12345.0, QStringLiteral("0.00E+00"), QStringLiteral("1.23E+04")},
        {0.000123, QStringLiteral("0.00E+00"), QStringLiteral("1.23E-04")},
        {12345.0, QStringLiteral("##0.0E+0"), QStringLiteral("12.3E+3")},
        {0.00123, QStringLiteral("##0.0E+0"), QStringLiteral("1.2E-3")},
        {999.96, QStringLiteral("##0.0E+0"), QStringLiteral("1.0E+3")},
        {12345678.0, QStringLiteral("00.00E+00"), QStringLiteral("12.35E+06")},
        {5.0, QStringLiteral("0.00E-00"), QStringLiteral("5.00E00")},
        {0.05, QStringLiteral("0.00E-00"), QStringLiteral("5.00E-02")},
        {0.0, QStringLiteral("0.00E+00"), QStringLiteral("0.00E+00")},
        {9.999, QStringLiteral("0.00E+00"), QStringLiteral("1.00E+01")},
        {-12345.0, QStringLiteral("0.0e+0"), QStringLiteral("-1.2e+4")},
        {1e300, QStringLiteral("0E+0"), QStringLiteral("1E+300")},
        {12345.0, QStringLiteral("0E+0\" u\""), QStringLiteral("1E+4 u")},
        {12345.0, QStringLiteral("0E+"), QStringLiteral("1E+4")},
    });
}

// The placeholders below the slash limit the size of the denominator, and the closest fraction
// wins: 0.3 with one digit is 2/7, which is nearer than 1/3, and with two digits 3/10. A number
// below the slash fixes the denominator, and the fraction is then not reduced, as in 20/8.
TEST(NumberFormatRendering, Fractions)
{
    // Padding keeps the slashes of a column aligned: numerators are filled on the left and
    // denominators on the right. If the fraction rounds to nothing, the separator, both digits and
    // the slash turn into spaces, four for "# ?/?". If it rounds to one, it carries into the whole
    // part, so 0.99 in quarters is 1. A numerator too large for the form, as with 1e15, falls back
    // to General.
    expectCases({
        {0.5, QStringLiteral("# ?/?"), QStringLiteral(" 1/2")},
        {1.5, QStringLiteral("# ?/?"), QStringLiteral("1 1/2")},
        {2.0, QStringLiteral("# ?/?"), QStringLiteral("2") + spaces(4)},
        {0.0, QStringLiteral("# ?/?"), QStringLiteral("0") + spaces(4)},
        {0.001, QStringLiteral("# ?/?"), QStringLiteral("0") + spaces(4)},
        {-1.5, QStringLiteral("# ?/?"), QStringLiteral("-1 1/2")},
        {0.3, QStringLiteral("?/?"), QStringLiteral("2/7")},
        {1.25, QStringLiteral("?/?"), QStringLiteral("5/4")},
        {1e15, QStringLiteral("?/?"), QStringLiteral("1E+15")},
        {3.14159, QStringLiteral("# ?\?/??"), QStringLiteral("3 14/99")},
        {0.3, QStringLiteral("# ?\?/??"), spaces(2) + QStringLiteral("3/10")},
        {2.0 / 3, QStringLiteral("# ??\?/???"), spaces(3) + QStringLiteral("2/3") + spaces(2)},
        {0.99, QStringLiteral("# ?/4"), QStringLiteral("1") + spaces(4)},
        {0.3333, QStringLiteral("# ?/100"), QStringLiteral(" 33/100")},
        {0.25, QStringLiteral("# ?/4"), QStringLiteral(" 1/4")},
        {1234.5, QStringLiteral("#,##0 ?/?"), QStringLiteral("1,234 1/2")},
        {0.999, QStringLiteral("?/?"), QStringLiteral("1/1")},
        {0.1415926535, QStringLiteral("0/99"), QStringLiteral("14/99")},
        {0.5, QStringLiteral("?/?%"), QStringLiteral("50/1%")},
        {2.5, QStringLiteral("?/8"),
         QStringLiteral("20/8")}, // no whole part: everything in the numerator
    });
}

// Serial 1 is January 1, 1900, and serial 60 is February 29, 1900, a day the real calendar lacks.
// Dates agree with the calendar from serial 61 on. Weekdays run on through the extra day, so those
// before it are one day early: serial 1 shows Sunday although that day was a Monday. Negative
// serials and those from 2958466 up give eight hash signs.
TEST(NumberFormatRendering, DatesInTheNineteenHundredSystem)
{
    const QString date = QStringLiteral("m/d/yyyy");
    // The time is rounded to the finest unit the section shows before it is split into fields, so
    // carries reach every field: 0.000694444 is 59.99996 seconds and shows as 01:00.0. A coarser
    // field in the same section then truncates, hence 1.2 beside 1.25. An m run means minutes next
    // to hours or seconds and months elsewhere. Digit placeholders in a date section are plain
    // text.
    expectCases({
        {45000.5, QStringLiteral("m/d/yyyy h:mm"), QStringLiteral("3/15/2023 12:00")},
        {0.75, QStringLiteral("h:mm AM/PM"), QStringLiteral("6:00 PM")},
        {1.0, QStringLiteral("dddd, mmmm d, yyyy"), QStringLiteral("Sunday, January 1, 1900")},
        {0.0, date, QStringLiteral("1/0/1900")},
        {59.0, date, QStringLiteral("2/28/1900")},
        {60.0, date, QStringLiteral("2/29/1900")},
        {61.0, date, QStringLiteral("3/1/1900")},
        {61.0, QStringLiteral("dddd"), QStringLiteral("Thursday")},
        {36526.0, date, QStringLiteral("1/1/2000")},
        {2958465.0, date, QStringLiteral("12/31/9999")},
        {2958464.9999999, date, QStringLiteral("12/31/9999")}, // rounds into the next day
        {2958465.9999999, date, QStringLiteral("########")},   // rounds into the day after the last
        {2958466.0, date, QStringLiteral("########")},
        {-1.0, date, QStringLiteral("########")},
        {-0.5, QStringLiteral("h:mm"), QStringLiteral("########")},
        {45000.0, QStringLiteral("ddd mmm dd yy"), QStringLiteral("Wed Mar 15 23")},
        {1.2345678, QStringLiteral("hh:mm:ss.000"), QStringLiteral("05:37:46.658")},
        {0.5, QStringLiteral("h AM/PM"), QStringLiteral("12 PM")},
        {0.0, QStringLiteral("h:mm am/pm"), QStringLiteral("12:00 am")},
        {0.25, QStringLiteral("h:mm a/p"), QStringLiteral("6:00 a")},
        {0.75, QStringLiteral("h:mm A/P"), QStringLiteral("6:00 P")},
        {0.75, QStringLiteral("hh"), QStringLiteral("18")},
        {0.000694444, QStringLiteral("mm:ss.0"), QStringLiteral("01:00.0")},
        {0.99999999, QStringLiteral("h:mm:ss"), QStringLiteral("0:00:00")},
        {0.25, QStringLiteral("mmmmm"), QStringLiteral("J")},
        {43831.0, QStringLiteral("e"), QStringLiteral("2020")},
        {45000.5, QStringLiteral("General m/d"), QStringLiteral("45000.5 3/15")},
        {45000.0, QStringLiteral("yyyy-mm-dd"), QStringLiteral("2023-03-15")},
        {45000.0, QStringLiteral("mmmm"), QStringLiteral("March")},
        {1.0, QStringLiteral("yy"), QStringLiteral("00")},
        {1.5, QStringLiteral("d h 0#"), QStringLiteral("1 12 0#")},
        {45000.0, QStringLiteral("[$-409]m/d/yyyy"), QStringLiteral("3/15/2023")},
        {45000.0, QStringLiteral("[Red]m/d"), QStringLiteral("3/15"), red},
        {0.0, QStringLiteral("s.00"), QStringLiteral("0.00")},
        {1.0 / 86400 * 1.5, QStringLiteral("s.0"), QStringLiteral("1.5")},
        {1.0 / 86400 * 1.25, QStringLiteral("s.0 s.00"),
         QStringLiteral("1.2 1.25")}, // the finest precision of the section ticks
    });
}

// Serials here count from January 1, 1904, which is 0, and lie 1462 below those of the other
// system: the last day, 2958465 there, is 2957003 here. February 29, 1904 is a real day, so
// weekdays need no special treatment.
TEST(NumberFormatRendering, DatesInTheNineteenOhFourSystem)
{
    expectCases(
        {
            {0.0, QStringLiteral("m/d/yyyy"), QStringLiteral("1/1/1904")},
            {0.0, QStringLiteral("dddd"), QStringLiteral("Friday")},
            {1.0, QStringLiteral("dddd"), QStringLiteral("Saturday")},
            {59.0, QStringLiteral("m/d/yyyy"), QStringLiteral("2/29/1904")},
            {43562.0, QStringLiteral("m/d/yyyy"), QStringLiteral("4/8/2023")},
            {2957003.0, QStringLiteral("m/d/yyyy"), QStringLiteral("12/31/9999")},
            {2957004.0, QStringLiteral("m/d/yyyy"), QStringLiteral("########")},
            {2958465.0, QStringLiteral("m/d/yyyy"), QStringLiteral("########")},
            {0.5, QStringLiteral("h:mm"), QStringLiteral("12:00")},
        },
        true);
}

// A bracketed unit holds the whole elapsed amount instead of wrapping, so 1.5 days are 36 hours or
// 2160 minutes. The number of letters is the minimum width, as in 000:14. The upper limit of the
// date range applies here too, and rounding still carries: 59.96 seconds in tenths become 1:00.0.
TEST(NumberFormatRendering, ElapsedTimes)
{
    expectCases({
        {1.5, QStringLiteral("[h]:mm:ss"), QStringLiteral("36:00:00")},
        {1.5, QStringLiteral("[mm]:ss"), QStringLiteral("2160:00")},
        {0.5, QStringLiteral("[ss]"), QStringLiteral("43200")},
        {0.01, QStringLiteral("[hhh]:mm"), QStringLiteral("000:14")},
        {100.25, QStringLiteral("[h]"), QStringLiteral("2406")},
        {2958465.5, QStringLiteral("[h]"), QStringLiteral("71003172")},
        {2958466.0, QStringLiteral("[h]"), QStringLiteral("########")},
        {1.0 / 86400 * 90.5, QStringLiteral("[s].0"), QStringLiteral("90.5")},
        {1.0 / 86400 * 59.96, QStringLiteral("[m]:ss.0"), QStringLiteral("1:00.0")},
    });
}

// Two limits of 255 meet here. A longer code is ignored in favour of General, and a number whose
// text would be longer shows eight hash signs, in the colour of its section.
TEST(NumberFormatRendering, LongResultsOverflow)
{
    // One digit and 254 percent signs make the longest code allowed, and multiplying by 100 that
    // many times exceeds the range of double.
    const QString manyPercents = QStringLiteral("0") + QString(254, u'%');
    const QString manyZeros(255, u'0');
    // The rows with 250 literal characters sit on the edge: five digits fill exactly 255 and a
    // sixth overflows. Text is cut rather than replaced: twenty copies of twenty letters would be
    // 400 units and stop at 20 + 255 = 275.
    expectCases({
        {1e300, QStringLiteral("0%"), QStringLiteral("########")},
        {1e300, QStringLiteral("[Red]0"), QStringLiteral("########"), red},
        {1.0, manyPercents, QStringLiteral("########")}, // scaling overflows to infinity
        {1.0, manyZeros, QString(254, u'0') + u'1'},
        {1.0, QString(252, u'0') + QStringLiteral(",,,"), QString(252, u'0')},
        {1.0, QString(256, u'0'), QStringLiteral("1")}, // too long: General
        {1.5, QStringLiteral("0.") + QString(253, u'0'),
         QStringLiteral("1.5") + QString(252, u'0')},
        {12345.0, QStringLiteral("\"") + QString(250, u'x') + QStringLiteral("\"0"),
         QString(250, u'x') + QStringLiteral("12345")},
        {123456.0, QStringLiteral("\"") + QString(250, u'x') + QStringLiteral("\"0"),
         QStringLiteral("########")},
        {QString(20, u'a'), QStringLiteral("@@@@@@@@@@@@@@@@@@@@"), QString(275, u'a')},
        {QStringLiteral("a"), QStringLiteral("\"") + QString(252, u'x') + QStringLiteral("\"@"),
         QString(252, u'x') + u'a'},
    });
}

TEST(NumberFormatRendering, CutsTextWithoutSplittingSurrogatePairs)
{
    const QString pair = s(u"\U0001F600");
    QString code = QStringLiteral("\"");
    for (int i = 0; i < 126; ++i)
        code += pair;
    code += QStringLiteral("\"@");
    // With one more unit the code would be too long and be treated as General, and the test would
    // no longer exercise the literal.
    ASSERT_EQ(code.size(), 255);
    // 252 units of literal plus the text's 1 unit plus 255 allowed: nothing cut.
    EXPECT_EQ(formatCellValue(QStringLiteral("a"), code, false).text.size(), 253);
    // A text section repeating a long value is cut at its length + 255, before a high surrogate:
    // "bc" + pair repeated puts a high surrogate at unit 258.
    const QString value = QStringLiteral("bc") + pair;
    // Seventy copies of four units make 280, and the limit is 4 + 255 = 259. The cut would keep
    // unit 258 without its second half, so one more unit is dropped and 258 remain.
    const QString cut = formatCellValue(value, QString(70, u'@'), false).text;
    EXPECT_EQ(cut.size(), value.size() + 255 - 1);
    EXPECT_FALSE(cut.back().isHighSurrogate());
    // The longest cell text through 255 @ keeps 255 units more than the text.
    const QString longest(32767, u'q');
    // Uncut, the result would be 32767 times 255 units, over eight million, so the limit also
    // bounds the work a short code can cause.
    EXPECT_EQ(formatCellValue(longest, QString(255, u'@'), false).text,
              longest + QString(255, u'q'));
}

// German conventions would swap the point and the comma and translate the day and month names, so
// a formatter that consulted either locale would fail these rows.
TEST(NumberFormatRendering, IgnoresTheSystemLocale)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char *const saved = std::setlocale(LC_ALL, nullptr);
    // The string must be copied before the next setlocale call, which may overwrite the buffer the
    // pointer refers to.
    const std::string savedLocale = saved ? saved : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // may be missing; the Qt default still differs
    expectCases({
        {1234567.891, QStringLiteral("#,##0.00"), QStringLiteral("1,234,567.89")},
        {1234.5, QStringLiteral("General"), QStringLiteral("1234.5")},
        {45000.0, QStringLiteral("dddd mmmm"), QStringLiteral("Wednesday March")},
    });
    // Both settings are process-wide, so later tests in the same program would inherit them. The
    // checks above are non-fatal, which means a failed row still reaches these two lines.
    std::setlocale(LC_ALL, savedLocale.c_str());
    QLocale::setDefault(previous);
}

// Candidates lose precision step by step, and each one is rounded from the value itself, not from
// the candidate before: 123456789012 gives 1.235E+11 and then 1.23E+11, where rounding the shorter
// text again would give 1.24E+11. A fixed form may end in an exponent form if that is shorter, as
// 0.0001 does in 1E-04. Where nothing shorter exists, as for 7 or #NUM!, the list is empty.
TEST(NumberFormatRendering, ShrinkCandidates)
{
    struct ShrinkCase {
        double value;
        QStringList candidates;
    };
    const ShrinkCase cases[] = {
        {98765.4321, {"98765.432", "98765.43", "98765.4", "98765"}},
        {123.456789, {"123.45679", "123.4568", "123.457", "123.46", "123.5", "123"}},
        {0.000123456, {"0.00012346", "0.0001235", "0.000123", "0.00012", "0.0001", "1E-04"}},
        {0.5, {"1"}},
        {-0.5, {"-1"}},
        {1e-7, {}},
        {0.0, {}},
        {std::nan(""), {}},
        {std::numeric_limits<double>::infinity(), {}},
        {123456789012.0, {"1.2346E+11", "1.235E+11", "1.23E+11", "1.2E+11", "1E+11"}},
        {7.0, {}},
    };
    for (const auto &c : cases) {
        const QStringList got = generalShrinkCandidates(c.value);
        EXPECT_EQ(got, c.candidates) << c.value << ": " << got.join(u' ').toStdString();
        qsizetype previous = generalNumberText(c.value).size();
        for (const auto &candidate : got) {
            // Strictly decreasing lengths, starting below the full General text, let a caller stop
            // at the first candidate that fits and have the most precise one.
            EXPECT_LT(candidate.size(), previous);
            previous = candidate.size();
        }
    }
}

// The text form writes the colour as a decimal number, so 0xFFFF0000 appears as 4294901760, and a
// missing colour as null. The extra parentheses around each FormattedCell are needed because the
// preprocessor would otherwise split the macro arguments at the commas inside the braces.
TEST(NumberFormatRendering, FormattedCellTextForm)
{
    EXPECT_EQ((FormattedCell{QStringLiteral("x"), std::nullopt}).toString(),
              QStringLiteral("FormattedCell(x, null)"));
    EXPECT_EQ((FormattedCell{QStringLiteral("y"), red}).toString(),
              QStringLiteral("FormattedCell(y, 4294901760)"));
    // Equality has to include the colour, or the tables above would accept a wrong one.
    EXPECT_NE((FormattedCell{QStringLiteral("y"), red}),
              (FormattedCell{QStringLiteral("y"), std::nullopt}));
}

} // namespace
} // namespace orvo
