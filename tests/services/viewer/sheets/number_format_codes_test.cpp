/*
 * Checks how a number format code is split into sections, broken into tokens and analysed into the
 * layout a formatter needs. parsedFormat parses a code and kinds renders a section's tokens as a
 * short string, which the tables compare along with digit counts, token positions and flags.
 * Further tests cover colours, conditions and codes that cannot be used, which fall back to a
 * shared General format. The last tests cover isGeneralFormat and the cache that remembers parsed
 * codes.
 */
#include "services/viewer/sheets/number_format_codes.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvo {
namespace {

using numfmt::Format;
using numfmt::TokKind;

// Returns a copy of the format. A caller that needs a section must keep the whole Format, or copy
// the section out of it, because a reference into the returned temporary would dangle.
Format parsedFormat(const QString &code)
{
    return *numfmt::parseSafe(code);
}

// The kinds of a section's tokens after analysis, one letter each, so a whole layout reads at a
// glance: L literal, 0 digit, . point, , comma, % percent, E exponent, @ text, G general, / slash,
// _ consumed, y year, M month, m minute, d day, h hour, s second, a am/pm, H M S elapsed (as
// [h] [m] [s]), f sub-second.
std::string kinds(const numfmt::Section &s)
{
    std::string out;
    for (const auto &tok : s.tokens) {
        // There is no default case: a token kind without a case here adds nothing to the string,
        // so a new kind needs its own letter to be visible in the tables.
        switch (tok.kind) {
        case TokKind::literal:
            out += 'L';
            break;
        case TokKind::digit:
            out += '0';
            break;
        case TokKind::decimalPoint:
            out += '.';
            break;
        case TokKind::comma:
            out += ',';
            break;
        case TokKind::percent:
            out += '%';
            break;
        case TokKind::exponent:
            out += 'E';
            break;
        case TokKind::textValue:
            out += '@';
            break;
        case TokKind::general:
            out += 'G';
            break;
        case TokKind::slash:
            out += '/';
            break;
        case TokKind::consumed:
            out += '_';
            break;
        case TokKind::year:
            out += 'y';
            break;
        case TokKind::month:
            out += 'M';
            break;
        case TokKind::minute:
            out += 'm';
            break;
        case TokKind::day:
            out += 'd';
            break;
        case TokKind::hour:
            out += 'h';
            break;
        case TokKind::second:
            out += 's';
            break;
        case TokKind::amPm:
            out += 'a';
            break;
        case TokKind::elapsedHours:
            out += "[h]";
            break;
        case TokKind::elapsedMinutes:
            out += "[m]";
            break;
        case TokKind::elapsedSeconds:
            out += "[s]";
            break;
        case TokKind::subSecond:
            out += 'f';
            break;
        }
    }
    return out;
}

TEST(NumberFormatCodes, SplitsSectionsAndFindsTheTextSection)
{
    struct Case {
        QString code;
        size_t sections;
        // The index of the section that formats text, counted from zero, or -1 when the code has
        // none.
        int textSection;
        bool hasConditions;
    };
    // An @ makes its section the text section, be it the first of one or the second of two. With
    // four sections the last one takes that role by position. A condition counts only in section
    // one or two, so "0;0;[=0]0" has none.
    const Case cases[] = {
        {QStringLiteral("0.00;[Red]-0.00;\"zero\";@"), 4, 3, false},
        {QStringLiteral("#,##0.00;[Red](#,##0.00)"), 2, -1, false},
        {QStringLiteral("@"), 1, 0, false},
        {QStringLiteral("0;@"), 2, 1, false},
        {QStringLiteral("0;0;0;0"), 4, 3, false}, // the fourth section formats text even without @
        {QStringLiteral("0;0;0;0;@;0"), 4, 3, false}, // fifth and later sections are dropped
        {QStringLiteral("0;"), 2, -1, false},
        {QStringLiteral("[>=100][Red]0;[Blue]0"), 2, -1, true},
        {QStringLiteral("0;[<0]0"), 2, -1, true},
        {QStringLiteral("0;0;[=0]0"), 3, -1,
         false}, // only the first two sections' conditions count
        {QStringLiteral("[Red]0;[Blue]0"), 2, -1, false},
    };
    for (const auto &c : cases) {
        const Format f = parsedFormat(c.code);
        EXPECT_FALSE(f.isGeneral) << c.code.toStdString();
        EXPECT_EQ(f.sections.size(), c.sections) << c.code.toStdString();
        EXPECT_EQ(f.textSection, c.textSection) << c.code.toStdString();
        EXPECT_EQ(f.hasConditions, c.hasConditions) << c.code.toStdString();
    }
    // The trailing semicolon opens a second section that is present but prints nothing, which is
    // not the same as a missing section.
    EXPECT_TRUE(parsedFormat(QStringLiteral("0;")).sections[1].tokens.empty());
}

TEST(NumberFormatCodes, AnalysesNumberLayouts)
{
    struct Case {
        QString code;
        std::string kinds;
        bool grouping;
        // The number of commas right after the last integer digit, each of which scales the value
        // down by a thousand.
        int scaleThousands;
        int intDigits;
        int fracDigits;
        // The index of the point among the tokens, not among the characters, or -1 without a
        // point.
        int pointAt;
        int percents;
    };
    // In "#,##0,," the first comma stands between digits and turns grouping on, and the last two
    // follow the digits, so scaleThousands is 2; all three become consumed tokens. A comma before
    // any digit or after the point is printed. In "0.0.0" only the first point is the decimal
    // point; the second is printed, yet the digit after it still counts, which makes two fraction
    // digits.
    const Case cases[] = {
        {QStringLiteral("#,##0"), "0_000", true, 0, 4, 0, -1, 0},
        {QStringLiteral("0,"), "0_", false, 1, 1, 0, -1, 0},
        {QStringLiteral("0.0,"), "0.0_", false, 1, 1, 1, 1, 0},
        {QStringLiteral("#,##0,,"), "0_000__", true, 2, 4, 0, -1, 0},
        {QStringLiteral("#,##0,,\"M\""), "0_000__L", true, 2, 4, 0, -1, 0},
        {QStringLiteral("0,0.0,0"), "0_0.0L0", true, 0, 2, 2, 3, 0},
        {QStringLiteral(",0"), "L0", false, 0, 1, 0, -1, 0},
        {QStringLiteral("0.00%"), "0.00%", false, 0, 1, 2, 1, 1},
        {QStringLiteral("0%%"), "0%%", false, 0, 1, 0, -1, 2},
        {QStringLiteral("0.0.0"), "0.0L0", false, 0, 1, 2, 1, 0},
        {QStringLiteral("0/"), "0L", false, 0, 1, 0, -1, 0},
        {QStringLiteral("# ?/ 4"), "0L0LLL", false, 0, 2, 0, -1, 0}, // no fraction: slash printed
        {QStringLiteral("\"$\"#,##0_);(\"$\"#,##0)"), "L0_000L", true, 0, 4, 0, -1, 0},
        {QStringLiteral("General"), "G", false, 0, 0, 0, -1, 0},
    };
    for (const auto &c : cases) {
        const Format f = parsedFormat(c.code);
        // The next line takes the first section, so an empty list must end the test here.
        ASSERT_FALSE(f.sections.empty()) << c.code.toStdString();
        const auto &s = f.sections[0];
        EXPECT_EQ(kinds(s), c.kinds) << c.code.toStdString();
        EXPECT_FALSE(s.isDate) << c.code.toStdString();
        EXPECT_FALSE(s.isFraction) << c.code.toStdString();
        EXPECT_EQ(s.grouping, c.grouping) << c.code.toStdString();
        EXPECT_EQ(s.scaleThousands, c.scaleThousands) << c.code.toStdString();
        EXPECT_EQ(s.intDigits, c.intDigits) << c.code.toStdString();
        EXPECT_EQ(s.fracDigits, c.fracDigits) << c.code.toStdString();
        EXPECT_EQ(s.pointAt, c.pointAt) << c.code.toStdString();
        EXPECT_EQ(s.percents, c.percents) << c.code.toStdString();
    }
    // A slash that forms no fraction turns into a literal and has to keep its character, or it
    // would vanish from the output.
    const auto slash = parsedFormat(QStringLiteral("# ?/ 4")).sections[0];
    EXPECT_EQ(slash.tokens[3].text, QStringLiteral("/"));
}

TEST(NumberFormatCodes, AnalysesExponents)
{
    struct Case {
        QString code;
        // The index of the exponent token. The marker and its sign are one token, so "##0.0E+0"
        // has three digits, a point and a digit before it, and the index is 5.
        int exponentAt;
        // True when a # stands among the integer digits, which sets "##0.0E+0" apart from
        // "0.00E+00".
        bool intHasHash;
        int intDigits;
        int fracDigits;
        // Counts only the 0 placeholders after the marker: "0E+#0" gives 1, because # demands no
        // digit.
        int minExponentDigits;
        int plusCount;
    };
    // In "0E+0E+0" the second marker becomes a literal, but the 0 behind it still belongs to the
    // exponent, so the minimum is 2.
    const Case cases[] = {
        {QStringLiteral("##0.0E+0"), 5, true, 3, 1, 1, 1},
        {QStringLiteral("0.00E+00"), 4, false, 1, 2, 2, 1},
        {QStringLiteral("0.00e-00"), 4, false, 1, 2, 2, 0},
        {QStringLiteral("0E+#0"), 1, false, 1, 0, 1, 1},
        {QStringLiteral("0E+0E+0"), 1, false, 1, 0, 2, 1}, // the second marker is printed
    };
    for (const auto &c : cases) {
        const auto s = parsedFormat(c.code).sections[0];
        EXPECT_EQ(s.exponentAt, c.exponentAt) << c.code.toStdString();
        EXPECT_EQ(s.intHasHash, c.intHasHash) << c.code.toStdString();
        EXPECT_EQ(s.intDigits, c.intDigits) << c.code.toStdString();
        EXPECT_EQ(s.fracDigits, c.fracDigits) << c.code.toStdString();
        EXPECT_EQ(s.minExponentDigits, c.minExponentDigits) << c.code.toStdString();
        // The exponent token's count tells the sign style: 1 for "E+", which shows a plus, and 0
        // for "e-". The cast needs an index that is not negative, which holds as each code here
        // has an exponent.
        EXPECT_EQ(s.tokens[size_t(s.exponentAt)].count, c.plusCount) << c.code.toStdString();
    }
    EXPECT_EQ(kinds(parsedFormat(QStringLiteral("0E+0E+0")).sections[0]), "0E0L0");
}

TEST(NumberFormatCodes, RecognisesFractions)
{
    struct Case {
        QString code;
        bool whole;
        // Set for a denominator made of placeholders; it is 0 when the code names a fixed
        // denominator, and fixedDenominator is 0 in the opposite case.
        int denominatorDigits;
        int fixedDenominator;
        int numeratorStart;
        int slashAt;
        // One past the last token of the denominator, so the denominator runs from slashAt + 1 up
        // to but not including this index.
        int denominatorEnd;
        bool grouping;
    };
    // In "# ?/100" the tokens are #, space, ?, slash, 1, 0, 0: the numerator starts at 2, the
    // slash is at 3 and the end is 7. The backslash in the third code splits a question mark pair
    // that would form a trigraph with the slash. Five placeholders count as four digits, though
    // the denominator still ends after all five. With seven fixed digits the end is 8, so the last
    // digit lies outside.
    const Case cases[] = {
        {QStringLiteral("# ?/?"), true, 1, 0, 2, 3, 5, false},
        {QStringLiteral("?/?"), false, 1, 0, 0, 1, 3, false},
        {QStringLiteral("# ?\?/??"), true, 2, 0, 2, 4, 7, false},
        {QStringLiteral("# ?/8"), true, 0, 8, 2, 3, 5, false},
        {QStringLiteral("# ?/100"), true, 0, 100, 2, 3, 7, false},
        {QStringLiteral("?/0"), false, 1, 0, 0, 1, 3, false}, // a leading placeholder 0 is variable
        {QStringLiteral("?/?????"), false, 4, 0, 0, 1, 7, false},
        {QStringLiteral("#,##0 ?/?"), true, 1, 0, 6, 7, 9, true},
        {QStringLiteral("?/1234567"), false, 0, 123456, 0, 1, 8, false}, // at most six digits
    };
    for (const auto &c : cases) {
        const auto s = parsedFormat(c.code).sections[0];
        EXPECT_TRUE(s.isFraction) << c.code.toStdString();
        EXPECT_EQ(s.fractionWhole, c.whole) << c.code.toStdString();
        EXPECT_EQ(s.denominatorDigits, c.denominatorDigits) << c.code.toStdString();
        EXPECT_EQ(s.fixedDenominator, c.fixedDenominator) << c.code.toStdString();
        EXPECT_EQ(s.numeratorStart, c.numeratorStart) << c.code.toStdString();
        EXPECT_EQ(s.slashAt, c.slashAt) << c.code.toStdString();
        EXPECT_EQ(s.denominatorEnd, c.denominatorEnd) << c.code.toStdString();
        EXPECT_EQ(s.grouping, c.grouping) << c.code.toStdString();
    }
    // None of these is a fraction: a space follows the slash, the numerator is absent, the
    // denominator is an escaped literal, or a space separates the numerator from the slash.
    for (const QString &code : {QStringLiteral("# ?/ 4"), QStringLiteral("/?"),
                                QStringLiteral("?/\\0"), QStringLiteral("? /?")}) {
        EXPECT_FALSE(parsedFormat(code).sections[0].isFraction) << code.toStdString();
    }
    // A percent sign still counts after a fraction, while a point and a comma there have no number
    // role left and are printed.
    const auto percent = parsedFormat(QStringLiteral("?/?%.,")).sections[0];
    EXPECT_EQ(percent.percents, 1);
    EXPECT_EQ(kinds(percent), "0/0%LL");
}

TEST(NumberFormatCodes, AnalysesDatesAndTimes)
{
    struct Case {
        QString code;
        std::string kinds;
        // True only for a year, month or day. A pure time such as "h:mm" is a date section for
        // isDate but has hasDate false.
        bool hasDate;
        bool hasAmPm;
        int subSecondDigits;
    };
    // One or two m letters mean minutes next to an hour or second and a month elsewhere; three are
    // a month even after an hour, as in "h:mmm". A point followed by 0 after seconds becomes the
    // sub-second token and its zeros are consumed. At most three digits count, so "ss.0000" gives
    // 3. Without a following 0 the point is printed. In a date section the number placeholders are
    // printed too, as "d 0#,%/E+" shows.
    const Case cases[] = {
        {QStringLiteral("mm:ss"), "mLs", false, false, 0},
        {QStringLiteral("h:mm"), "hLm", false, false, 0},
        {QStringLiteral("[h]:mm:ss"), "[h]LmLs", false, false, 0},
        {QStringLiteral("m/d/yyyy"), "MLdLy", true, false, 0},
        {QStringLiteral("mmm-yy"), "MLy", true, false, 0},
        {QStringLiteral("h:mmm"), "hLM", true, false, 0},
        {QStringLiteral("mm:ss.0"), "mLsf_", false, false, 1},
        {QStringLiteral("ss.000"), "sf___", false, false, 3},
        {QStringLiteral("ss.0000"), "sf____", false, false, 3},
        {QStringLiteral("ss."), "sL", false, false, 0},
        {QStringLiteral("ss.#"), "sLL", false, false, 0},
        {QStringLiteral("[ss].00"), "[s]f__", false, false, 2},
        {QStringLiteral("h:mm AM/PM"), "hLmLa", false, true, 0},
        {QStringLiteral("h a/p"), "hLa", false, true, 0},
        {QStringLiteral("[mm]:ss"), "[m]Ls", false, false, 0},
        {QStringLiteral("yyyy\" year\""), "yL", true, false, 0},
        {QStringLiteral("b1yyyy"), "y", true, false, 0},
        {QStringLiteral("e"), "y", true, false, 0},
        {QStringLiteral("[$-409]m/d/yyyy"), "MLdLy", true, false, 0},
        {QStringLiteral("d 0#,%/E+"), "dLLLLLLL", true, false, 0},
        {QStringLiteral("[hm]0"), "0", false, false,
         0}, // mixed bracket letters are ignored: no date
        {QStringLiteral("dddd, mmmm d, yyyy"), "dLLMLdLLy", true, false, 0},
    };
    for (const auto &c : cases) {
        const auto s = parsedFormat(c.code).sections[0];
        EXPECT_EQ(kinds(s), c.kinds) << c.code.toStdString();
        // The one code here that gives just "0" is "[hm]0", so that string stands for the only
        // section that is not a date.
        EXPECT_EQ(s.isDate, c.kinds != "0") << c.code.toStdString();
        EXPECT_EQ(s.hasDate, c.hasDate) << c.code.toStdString();
        EXPECT_EQ(s.hasAmPm, c.hasAmPm) << c.code.toStdString();
        EXPECT_EQ(s.subSecondDigits, c.subSecondDigits) << c.code.toStdString();
    }
    const auto s = parsedFormat(QStringLiteral("mm:ss.0")).sections[0];
    // The sub-second token takes the place of the point, at index 3 after minutes, colon and
    // seconds, and carries its number of digits.
    EXPECT_EQ(s.tokens[3].count, 1);
    const auto ampm = parsedFormat(QStringLiteral("am/pm A/P")).sections[0];
    // The count separates the two styles: 0 for the long am/pm and 1 for the short a/p. The text
    // keeps the letter case of the code, so the output can follow it.
    EXPECT_EQ(ampm.tokens[0].count, 0);
    EXPECT_EQ(ampm.tokens[0].text, QStringLiteral("am/pm"));
    EXPECT_EQ(ampm.tokens[2].count, 1);
    EXPECT_EQ(ampm.tokens[2].text, QStringLiteral("A/P"));
}

TEST(NumberFormatCodes, TokenisesLiteralsEscapesAndBrackets)
{
    struct Case {
        QString code;
        std::string kinds;
        QStringList literals; // the literal texts in order
    };
    // Quotes and brackets protect their content from the splitter and the analysis, so the
    // semicolon in "a;b" starts no section. A backslash at the very end gives no token. Both "_)"
    // and "*-" become a single space. In "[$€-407]" the part before the dash is printed, and with
    // nothing before it, as in "[$-409]", no token arises. Digits 1 to 9 are not placeholders
    // here, so "0 12" prints 1 and 2 as two literals.
    const Case cases[] = {
        {QStringLiteral("\"a;b\"0"), "L0", {QStringLiteral("a;b")}},
        {QStringLiteral("\"\"0"), "L0", {QString()}},
        {QStringLiteral("\\;0\\"), "L0", {QStringLiteral(";")}},
        {QStringLiteral("_)0*-"), "L0L", {QStringLiteral(" "), QStringLiteral(" ")}},
        {QStringLiteral("[$€-407]#,##0.00"), "L0_000.00", {QStringLiteral("€")}},
        {QStringLiteral("[$USD]0"), "L0", {QStringLiteral("USD")}},
        {QStringLiteral("[$-409]0"), "0", {}},
        {QStringLiteral("[]0"), "0", {}},
        {QStringLiteral("x!+(0)"),
         "LLLL0L",
         {QStringLiteral("x"), QStringLiteral("!"), QStringLiteral("+"), QStringLiteral("("),
          QStringLiteral(")")}},
        {QStringLiteral("abgc0"),
         "LLLL0",
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("g"), QStringLiteral("c")}},
        {QStringLiteral("GENERAL"), "G", {}},
        {QStringLiteral("\"Total: \"General"), "LG", {QStringLiteral("Total: ")}},
        {QStringLiteral("0 12"),
         "0LLL",
         {QStringLiteral(" "), QStringLiteral("1"), QStringLiteral("2")}},
    };
    for (const auto &c : cases) {
        const auto s = parsedFormat(c.code).sections[0];
        EXPECT_EQ(kinds(s), c.kinds) << c.code.toStdString();
        QStringList literals;
        for (const auto &tok : s.tokens) {
            if (tok.kind == TokKind::literal)
                literals.append(tok.text);
        }
        EXPECT_EQ(literals, c.literals) << c.code.toStdString();
    }
}

TEST(NumberFormatCodes, ReadsColoursAndConditions)
{
    struct Case {
        QString code;
        std::optional<std::uint32_t> color;
        std::optional<numfmt::CondOp> op;
        double value;
    };
    // Colours are ARGB with full opacity. The last usable colour or condition in a section wins,
    // so "[Red][Green]0" is green and "[>0][<9]0" tests for less than 9. Indexed colours run from
    // 1 to 56; an index outside that range or an unknown name is ignored without spoiling the
    // code. A condition number too large for a double becomes infinity, and one too small becomes
    // zero.
    const Case cases[] = {
        {QStringLiteral("[Red]0"), 0xFFFF0000, std::nullopt, 0},
        {QStringLiteral("[BLUE]0"), 0xFF0000FF, std::nullopt, 0},
        {QStringLiteral("[Red][Green]0"), 0xFF00FF00, std::nullopt, 0},
        {QStringLiteral("[Color1]0"), 0xFF000000, std::nullopt, 0},
        {QStringLiteral("[color10]0"), 0xFF008000, std::nullopt, 0},
        {QStringLiteral("[Color56]0"), 0xFF333333, std::nullopt, 0},
        {QStringLiteral("[Color57]0"), std::nullopt, std::nullopt, 0},
        {QStringLiteral("[Color0]0"), std::nullopt, std::nullopt, 0},
        {QStringLiteral("[Color]0"), std::nullopt, std::nullopt, 0},
        {QStringLiteral("[Purple]0"), std::nullopt, std::nullopt, 0},
        {QStringLiteral("[<=5]0"), std::nullopt, numfmt::CondOp::atMost, 5},
        {QStringLiteral("[<>5]0"), std::nullopt, numfmt::CondOp::notEqual, 5},
        {QStringLiteral("[<-1.5]0"), std::nullopt, numfmt::CondOp::less, -1.5},
        {QStringLiteral("[>= 1e3 ]0"), std::nullopt, numfmt::CondOp::atLeast, 1000},
        {QStringLiteral("[>0][<9]0"), std::nullopt, numfmt::CondOp::less, 9},
        {QStringLiteral("[=0]0"), std::nullopt, numfmt::CondOp::equal, 0},
        {QStringLiteral("[>.5]0"), std::nullopt, numfmt::CondOp::greater, 0.5},
        {QStringLiteral("[<+5.]0"), std::nullopt, numfmt::CondOp::less, 5},
        {QStringLiteral("[<1e400]0"), std::nullopt, numfmt::CondOp::less,
         std::numeric_limits<double>::infinity()},
        {QStringLiteral("[>-1e-400]0"), std::nullopt, numfmt::CondOp::greater, 0},
    };
    for (const auto &c : cases) {
        const auto s = parsedFormat(c.code).sections[0];
        EXPECT_EQ(s.color, c.color) << c.code.toStdString();
        // The value below is read through the optional, so a mismatch has to end the test before
        // that.
        ASSERT_EQ(s.condition.has_value(), c.op.has_value()) << c.code.toStdString();
        if (c.op) {
            EXPECT_EQ(s.condition->op, *c.op) << c.code.toStdString();
            EXPECT_EQ(s.condition->value, c.value) << c.code.toStdString();
        }
    }
}

TEST(NumberFormatCodes, MapsUnusableCodesToGeneral)
{
    // 255 characters is the longest accepted code; one more and the code falls back to General.
    const QString longest(255, u'0');
    const QString tooLong(256, u'0');
    struct Case {
        QString code;
        bool general;
    };
    // Unclosed quotes and brackets, and conditions whose operand is not a decimal number, make the
    // whole code unusable. That includes "inf", although an overflowing literal such as 1e400 is
    // accepted.
    const Case cases[] = {
        {QString(), true},
        {QStringLiteral("\"abc"), true},
        {QStringLiteral("[Red"), true},
        {QStringLiteral("[>x]0"), true},
        {QStringLiteral("[>]0"), true},
        {QStringLiteral("[<inf]0"), true},
        {QStringLiteral("0;0;0;0;\"x"), true}, // a later section still has to parse
        {tooLong, true},
        {longest, false},
        {QStringLiteral("General"), false}, // one General section, not the shared General format
    };
    for (const auto &c : cases)
        EXPECT_EQ(parsedFormat(c.code).isGeneral, c.general) << c.code.toStdString();
    // parse reports a bad code by throwing InvalidFormat, while parseSafe turns the same code into
    // the shared General format.
    EXPECT_EQ(numfmt::parseSafe(QStringLiteral("\"abc")), numfmt::generalFormat());
    EXPECT_THROW(numfmt::parse(QStringLiteral("\"abc")), numfmt::InvalidFormat);
    // Rules out a silent cut: each of the 255 zeros is counted.
    EXPECT_EQ(parsedFormat(longest).sections[0].intDigits, 255);
}

TEST(NumberFormatCodes, TellsGeneralCodes)
{
    struct Case {
        QString code;
        bool general;
    };
    // This asks whether a code displays like General, which is wider than the isGeneral flag: a
    // plain "General" has that flag false but is true here. A colour does not matter, while a
    // second section or an added literal makes the answer false.
    const Case cases[] = {
        {QStringLiteral("General"), true},
        {QStringLiteral("general"), true},
        {QStringLiteral("GENERAL"), true},
        {QString(), true},
        {QStringLiteral("[Red"), true},
        {QString(300, u'#'), true},
        {QStringLiteral("[Red]General"), true},
        {QStringLiteral("General;General"), false},
        {QStringLiteral("0"), false},
        {QStringLiteral("@"), false},
        {QStringLiteral("\"x\"General"), false},
    };
    NumberFormatCache cache;
    for (const auto &c : cases) {
        // Both overloads have to agree, with a cache that lives across all the cases and without
        // one.
        EXPECT_EQ(isGeneralFormat(c.code, cache), c.general) << c.code.toStdString();
        EXPECT_EQ(isGeneralFormat(c.code), c.general) << c.code.toStdString();
    }
}

TEST(NumberFormatCodes, CacheKeepsTheMostRecentlyUsedCodes)
{
    NumberFormatCache cache;
    const QString first = QStringLiteral("0.0");
    // Kept for the identity checks below: getting the same pointer back means a cache hit, and a
    // different one means the code was parsed again.
    const numfmt::FormatPtr firstFormat = cache.lookup(first);
    // An equal code in another string object is still the memo's entry.
    EXPECT_EQ(cache.lookup(QString(QStringLiteral("0.")) + u'0'), firstFormat);
    std::vector<numfmt::FormatPtr> filler;
    // Together with the first code these capacity - 1 entries fill the cache exactly. The quoted
    // number makes each code distinct, and filler[i] holds the format for number i.
    for (int i = 0; i < NumberFormatCache::capacity - 1; ++i)
        filler.push_back(cache.lookup(QStringLiteral("0\"%1\"").arg(i)));
    EXPECT_EQ(cache.size(), NumberFormatCache::capacity);

    // Using the oldest entry again makes it the newest, so a new code drops the next oldest.
    EXPECT_EQ(cache.lookup(first), firstFormat);
    // The entry used longest ago is now number 0, since the first code was just used again, so
    // this new code pushes number 0 out.
    cache.lookup(QStringLiteral("#,##0"));
    EXPECT_EQ(cache.size(), NumberFormatCache::capacity);
    // Number 1 was the next in line and must have survived, which shows that only one entry was
    // dropped.
    EXPECT_EQ(cache.lookup(QStringLiteral("0\"1\"")), filler[1]);
    EXPECT_EQ(cache.lookup(first), firstFormat);
    EXPECT_NE(cache.lookup(QStringLiteral("0\"0\"")), filler[0]); // parsedFormat anew
    // Bringing number 0 back dropped another entry in turn, so the size stays at the limit.
    EXPECT_EQ(cache.size(), NumberFormatCache::capacity);

    // Unparsable codes are cached as the shared General format.
    EXPECT_EQ(cache.lookup(QStringLiteral("[Red")), numfmt::generalFormat());
    cache.clear();
    EXPECT_EQ(cache.size(), 0);
    // After clear even the first code is parsed again, so its pointer differs from the one held
    // since the start.
    EXPECT_NE(cache.lookup(first), firstFormat);
}

} // namespace
} // namespace orvo
