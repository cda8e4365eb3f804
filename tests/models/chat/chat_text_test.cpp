/*
 * Checks how message text with light markup becomes what the reader sees, copies and searches.
 * Bullet and heading lines are rewritten first, a heading turning into a bold run; the inline
 * pattern then splits the result into plain, bold and link spans. The plain-text form follows the
 * same steps and drops the markup. Search highlighting is separate: it cuts a text into matching
 * and other pieces, and the contains check must agree with it.
 */
#include "models/chat/chat_text.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using Kind = ChatContentSpan::Kind;

// Plain and bold spans have an empty target, and the equality checks on spans rely on that.
ChatContentSpan chatTextPlain(const QString &text)
{
    return {Kind::plain, text, {}};
}
// A bare address is expected with itself as both label and target.
ChatContentSpan chatTextLink(const QString &label, const QString &target)
{
    return {Kind::link, label, target};
}
ChatContentSpan chatTextBold(const QString &text)
{
    return {Kind::bold, text, {}};
}

TEST(ChatDisplayLines, RewritesBulletAndHeadingLinesOnly)
{
    struct Case {
        QString input;
        QString expected;
    };
    // The marker needs a blank after it, so "-word" and "#tag" stay as they are. Leading blanks
    // vanish from rewritten lines but stay on others, as in "  plain". A second-level heading is
    // not rewritten, and a final newline is kept.
    const Case cases[] = {
        {QStringLiteral("# Plan"), QStringLiteral("**Plan**")},
        {QStringLiteral("- milk"), QStringLiteral("•  milk")},
        {QStringLiteral("   * x"), QStringLiteral("•  x")},
        {QStringLiteral("\t# Heading"), QStringLiteral("**Heading**")},
        {QStringLiteral("-word"), QStringLiteral("-word")},
        {QStringLiteral("## Two"), QStringLiteral("## Two")},
        {QStringLiteral("#tag"), QStringLiteral("#tag")},
        {QStringLiteral("  plain"), QStringLiteral("  plain")},
        {QStringLiteral("a\n  - b\n# c\n"), QStringLiteral("a\n•  b\n**c**\n")},
        {QString(), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chatDisplayLines(c.input), c.expected) << c.input.toStdString();
}

TEST(ChatInlinePattern, IsTheMarkupPatternCompiledOnce)
{
    // Equal addresses mean that both calls return the same object, not two equal patterns.
    EXPECT_EQ(&chatInlinePattern(), &chatInlinePattern());
    EXPECT_TRUE(chatInlinePattern().isValid()) << chatInlinePattern().errorString().toStdString();
    const QRegularExpressionMatch match =
        chatInlinePattern().match(QStringLiteral("[label](https://a/b)"));
    // Group 1 is the label and group 2 the target of a Markdown link.
    EXPECT_EQ(match.captured(1), QStringLiteral("label"));
    EXPECT_EQ(match.captured(2), QStringLiteral("https://a/b"));
}

TEST(ChatContentSpans, SplitsLinksAndBoldRunsFromPlainText)
{
    struct Case {
        QString input;
        QList<ChatContentSpan> spans;
    };
    const Case cases[] = {
        {QStringLiteral("see https://a.b/c, then (https://d.e) end https://f.g."),
         {chatTextPlain(QStringLiteral("see ")),
          chatTextLink(QStringLiteral("https://a.b/c"), QStringLiteral("https://a.b/c")),
          chatTextPlain(QStringLiteral(", then (")),
          chatTextLink(QStringLiteral("https://d.e"), QStringLiteral("https://d.e")),
          chatTextPlain(QStringLiteral(") end ")),
          chatTextLink(QStringLiteral("https://f.g."), QStringLiteral("https://f.g."))}},
        {QStringLiteral("[the report](https://a/b)!"),
         {chatTextLink(QStringLiteral("the report"), QStringLiteral("https://a/b")),
          chatTextPlain(QStringLiteral("!"))}},
        {QStringLiteral("**a** **b**"),
         {chatTextBold(QStringLiteral("a")), chatTextPlain(QStringLiteral(" ")),
          chatTextBold(QStringLiteral("b"))}},
        {QStringLiteral("# Plan"), {chatTextBold(QStringLiteral("Plan"))}},
        {QStringLiteral("# A*B"), {chatTextPlain(QStringLiteral("**A*B**"))}},
        {QStringLiteral("****"), {chatTextPlain(QStringLiteral("****"))}},
        // A target with a blank is no Markdown link; its start may still be a bare link.
        {QStringLiteral("[a b](https://x y)"),
         {chatTextPlain(QStringLiteral("[a b](")),
          chatTextLink(QStringLiteral("https://x"), QStringLiteral("https://x")),
          chatTextPlain(QStringLiteral(" y)"))}},
        {QStringLiteral("x <https://a.b> y"),
         {chatTextPlain(QStringLiteral("x <")),
          chatTextLink(QStringLiteral("https://a.b"), QStringLiteral("https://a.b")),
          chatTextPlain(QStringLiteral("> y"))}},
        {QString::fromUtf16(u"https://a.b\u00A0c"),
         {chatTextLink(QStringLiteral("https://a.b"), QStringLiteral("https://a.b")),
          chatTextPlain(QString::fromUtf16(u"\u00A0c"))}},
        {QStringLiteral("[source](orvo://source/3f2a) ok"),
         {chatTextLink(QStringLiteral("source"), QStringLiteral("orvo://source/3f2a")),
          chatTextPlain(QStringLiteral(" ok"))}},
        {QStringLiteral("HTTPS://A and [x](ftp://y)"),
         {chatTextPlain(QStringLiteral("HTTPS://A and [x](ftp://y)"))}},
        {QString(), {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chatContentSpans(c.input), c.spans) << c.input.toStdString();
}

TEST(ChatPlainText, CopiesWhatIsShownWithoutMarkup)
{
    struct Case {
        QString input;
        QString plain;
    };
    // A link is written as its label followed by the target in parentheses, or just once when the
    // two are equal. Bullets keep their rewritten form, since that is what is shown. Markup that
    // did not form a span, such as "****", is copied literally, and text made up of blanks gives
    // an empty string.
    const Case cases[] = {
        {QStringLiteral("# Plan"), QStringLiteral("Plan")},
        {QStringLiteral("- milk"), QStringLiteral("•  milk")},
        {QStringLiteral("    * x"), QStringLiteral("•  x")},
        {QStringLiteral("[the report](https://a/b)"), QStringLiteral("the report (https://a/b)")},
        {QStringLiteral("[https://a/b](https://a/b)"), QStringLiteral("https://a/b")},
        {QStringLiteral("# A*B"), QStringLiteral("**A*B**")},
        {QStringLiteral("****"), QStringLiteral("****")},
        {QStringLiteral("go to https://a.b/c, now."), QStringLiteral("go to https://a.b/c, now.")},
        {QStringLiteral("# Title\n- **milk**\nsee [doc](orvo://source/1)."),
         QStringLiteral("Title\n•  milk\nsee doc (orvo://source/1).")},
        {QStringLiteral("  \n \n\t"), QString()},
        {QString(), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chatPlainText(c.input), c.plain) << c.input.toStdString();
}

TEST(ChatSearchHighlight, CutsTheTextAtCaseInsensitiveMatches)
{
    struct Case {
        QString text;
        QString query;
        QList<SearchTextPiece> pieces;
    };
    // The query is trimmed first, so " HELLO " matches both words. Matches do not overlap: in
    // "xaaay" the search takes units 1 and 2 and resumes at 3, leaving "ay". A blank query or one
    // without a match gives the whole text as one unmarked piece, and empty text gives no pieces.
    // In the last case the emoji takes two UTF-16 units, and "Ab" is not matched by a query with
    // an accented a.
    const Case cases[] = {
        {QStringLiteral("Hello hello"),
         QStringLiteral(" HELLO "),
         {{QStringLiteral("Hello"), true},
          {QStringLiteral(" "), false},
          {QStringLiteral("hello"), true}}},
        {QStringLiteral("aaaa"),
         QStringLiteral("aa"),
         {{QStringLiteral("aa"), true}, {QStringLiteral("aa"), true}}},
        {QStringLiteral("xaaay"),
         QStringLiteral("aa"),
         {{QStringLiteral("x"), false},
          {QStringLiteral("aa"), true},
          {QStringLiteral("ay"), false}}},
        {QStringLiteral("abc"), QStringLiteral("   "), {{QStringLiteral("abc"), false}}},
        {QStringLiteral("abc"), QStringLiteral("x"), {{QStringLiteral("abc"), false}}},
        {QString(), QStringLiteral("a"), {}},
        // Lower-casing "İ" as a whole string gives two units; the pieces must not shift.
        {QString::fromUtf16(u"\u0130\u0130 ab"),
         QStringLiteral("AB"),
         {{QString::fromUtf16(u"\u0130\u0130 "), false}, {QStringLiteral("ab"), true}}},
        {QString::fromUtf16(u"\U0001F600Ab \u00C0B"),
         QString::fromUtf16(u"\u00E0b"),
         {{QString::fromUtf16(u"\U0001F600Ab "), false}, {QString::fromUtf16(u"\u00C0B"), true}}},
    };
    // Both text and query are printed on failure, as several cases share the same text.
    for (const auto &c : cases)
        EXPECT_EQ(highlightSearchText(c.text, c.query), c.pieces)
            << c.text.toStdString() << " / " << c.query.toStdString();
}

TEST(ChatSearchHighlight, ContainsAgreesWithTheHighlight)
{
    EXPECT_TRUE(containsSearchText(QStringLiteral("Quarterly REPORT"), QStringLiteral("report")));
    // Same text as in the highlight cases, where a length change from lower-casing could shift the
    // match.
    EXPECT_TRUE(containsSearchText(QString::fromUtf16(u"\u0130\u0130 ab"), QStringLiteral("AB")));
    // A blank query finds nothing, in line with the highlight, which marks no piece for it.
    EXPECT_FALSE(containsSearchText(QStringLiteral("abc"), QStringLiteral("  ")));
    EXPECT_FALSE(containsSearchText(QStringLiteral("abc"), QStringLiteral("abd")));
}

} // namespace
} // namespace orvo
