/*
 * Checks the helpers for text, patterns and form encoding with fixed inputs and expected results.
 * Invisible characters and surrogates are written as escapes so that they can be seen here. Where
 * a helper can refuse its input, the tests keep a refusal (nullopt or false) apart from an empty
 * result.
 */
#include "core/form_encoding.h"
#include "core/patterns.h"
#include "core/text.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceAndByteOrderMark)
{
    struct Case {
        QString input;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("  a b  "), QStringLiteral("a b")},
        {QString::fromUtf16(u"\uFEFF\u00A0x\u3000\u2028"), QStringLiteral("x")},
        {QString::fromUtf16(u"\u200Bx"),
         QString::fromUtf16(u"\u200Bx")}, // zero-width space is no white space
        {QStringLiteral("\t\n\r"), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text::trimmed(c.input), c.expected) << c.input.toStdString();
}

TEST(Text, CollapseMakesEachRunOfWhiteSpaceOneBlankAndKeepsTheEnds)
{
    struct Case {
        QString input;
        QString expected;
    };
    // Blanks at the ends are shortened but not removed: two line feeds before x become one blank.
    // The no-break space and the ideographic space count as one run, while the zero-width space
    // stays.
    const Case cases[] = {
        {QStringLiteral("a \t\n\r\nb"), QStringLiteral("a b")},
        {QStringLiteral("\n\nx  y\t"), QStringLiteral(" x y ")},
        {QString::fromUtf16(u"a\u00A0\u3000b\u200Bc"), QString::fromUtf16(u"a b\u200Bc")},
        {QString(), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text::collapseWhiteSpace(c.input), c.expected) << c.input.toStdString();
}

TEST(Text, MeasuresCountUnitsCodePointsAndBytes)
{
    // One letter and one character beyond U+FFFF: 1 + 2 UTF-16 units, 2 code points, 1 + 4 bytes
    // in UTF-8.
    const QString emoji = QString::fromUtf16(u"a\U0001F600");
    EXPECT_EQ(emoji.size(), 3);
    EXPECT_EQ(text::codePointCount(emoji), 2);
    EXPECT_EQ(text::utf8ByteCount(emoji), 5);
    // The hex escape ends before x, which is no hex digit. The string is a high surrogate with no
    // low one after it, and that half counts as one code point, so the sum is 2.
    const QString lone = QString::fromUtf16(u"\xD83Dx");
    EXPECT_EQ(text::codePointCount(lone), 2);
    EXPECT_TRUE(text::containsLoneSurrogate(lone));
    EXPECT_FALSE(text::containsLoneSurrogate(emoji));
    EXPECT_EQ(text::cutToUnits(QStringLiteral("abcdef"), 3), QStringLiteral("abc"));
    EXPECT_EQ(text::cutToUnits(QStringLiteral("ab"), 3), QStringLiteral("ab"));
}

TEST(Text, StrictUtf8AcceptsOnlyWellFormedBytes)
{
    struct Case {
        const char *what;
        QByteArray bytes;
        std::optional<QString> text;
    };
    // The refused rows are a continuation byte without a lead byte, a slash spelled in two bytes,
    // the surrogate U+D800 spelled in three, and a three-byte sequence cut after two. One literal
    // is split because b would otherwise be read as part of the hex escape.
    for (const Case &c : {
             Case{"empty", QByteArray(), QString()},
             Case{"ascii", QByteArray("plain"), QStringLiteral("plain")},
             Case{"four-byte", QByteArray("\xF0\x9F\x99\x8F"), QStringLiteral("\U0001F64F")},
             Case{"lone continuation",
                  QByteArray("a\x80"
                             "b"),
                  std::nullopt},
             Case{"overlong slash", QByteArray("\xC0\xAF"), std::nullopt},
             Case{"encoded surrogate", QByteArray("\xED\xA0\x80"), std::nullopt},
             Case{"cut sequence", QByteArray("\xE2\x82"), std::nullopt},
         }) {
        EXPECT_EQ(text::strictUtf8(c.bytes), c.text) << c.what;
        // Both functions must agree on each row, so the expectation comes from the same field.
        EXPECT_EQ(text::isValidUtf8(c.bytes), c.text.has_value()) << c.what;
    }
}

TEST(Text, ControlAndBidiCharacters)
{
    EXPECT_TRUE(text::containsControl(QString::fromUtf16(u"a\u0085")));
    EXPECT_TRUE(text::containsControl(QStringLiteral("a\x7f")));
    // U+00A0 is the first code point after the control range U+0080 to U+009F.
    EXPECT_FALSE(text::containsControl(QString::fromUtf16(u"a\u00A0")));
    EXPECT_TRUE(text::containsBidiControl(QString::fromUtf16(u"x\u202Ey")));
    EXPECT_FALSE(text::containsBidiControl(QStringLiteral("xy")));
}

TEST(Patterns, FullMatchDoesNotAcceptATrailingLineFeed)
{
    // One letter or digit and up to 62 further characters, so an id has 1 to 63 characters and
    // can't begin with a dash.
    static const QRegularExpression id =
        anchored(QStringLiteral("[A-Za-z0-9][A-Za-z0-9_.-]{0,62}"));
    EXPECT_TRUE(fullMatch(id, QStringLiteral("bot-1")));
    // A plain $ in a Perl-style pattern also matches before a final line feed, which would let
    // this id through.
    EXPECT_FALSE(fullMatch(id, QStringLiteral("bot-1\n")));
    EXPECT_FALSE(fullMatch(id, QStringLiteral("-bot")));
    static const QRegularExpression digits = anchored(QStringLiteral("\\d+"));
    EXPECT_FALSE(
        fullMatch(digits, QString::fromUtf16(u"\u0663"))); // Arabic-Indic three is no ASCII digit
}

TEST(FormEncoding, EncodesQueryAndPathComponents)
{
    struct Case {
        QString input;
        QString form;
        QString component;
    };
    // The two encoders differ in the blank, + against %20, and in !*'(), which only the form
    // encoding escapes. Other characters are escaped by their UTF-8 bytes, so U+00E9 becomes
    // %C3%A9 in both.
    const Case cases[] = {
        {QStringLiteral("a b"), QStringLiteral("a+b"), QStringLiteral("a%20b")},
        {QStringLiteral("-._~"), QStringLiteral("-._~"), QStringLiteral("-._~")},
        {QStringLiteral("!*'()"), QStringLiteral("%21%2A%27%28%29"), QStringLiteral("!*'()")},
        {QStringLiteral("a+b/c?"), QStringLiteral("a%2Bb%2Fc%3F"), QStringLiteral("a%2Bb%2Fc%3F")},
        {QString::fromUtf16(u"\u00e9"), QStringLiteral("%C3%A9"), QStringLiteral("%C3%A9")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(form::encodeComponent(c.input), c.form);
        EXPECT_EQ(form::percentEncodeComponent(c.input), c.component);
    }
    // The pairs keep the order in which they are given: q stays before limit.
    EXPECT_EQ(form::encodeQuery({{QStringLiteral("q"), QStringLiteral("x y")},
                                 {QStringLiteral("limit"), QStringLiteral("5")}}),
              QStringLiteral("q=x+y&limit=5"));
    EXPECT_EQ(form::encodeQuery({}), QString());
}

} // namespace
} // namespace orvo
