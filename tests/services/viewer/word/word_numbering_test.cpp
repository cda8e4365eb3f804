/*
 * Checks list numbering from the XML of a numbering part to the finished label. The helpers write
 * small numbering parts, WordNumbering::parse reads them, and each call to next advances the
 * counters of one list and returns that paragraph's label, if it has one. The counters live in the
 * WordNumbering object, so the order of calls matters and a test that needs a clean count parses
 * again. The last two tests cover number formatting and bullet translation by themselves.
 */
#include "services/viewer/word/word_numbering.h"

#include "support/word_test_package.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

WordNumbering numberingOf(const QByteArray &children)
{
    return WordNumbering::parse(QString::fromUtf8(test::wordTestPart("numbering", children)),
                                WordThemeFonts());
}

// Every level starts at 1. The format, text and extra XML are inserted without escaping, so
// callers must pass text that is already valid in an attribute or element.
QByteArray levelXml(int level, const QByteArray &format, const QByteArray &text,
                    const QByteArray &more = {})
{
    return "<w:lvl w:ilvl=\"" + QByteArray::number(level) +
           "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" + format + "\"/><w:lvlText w:val=\"" +
           text + "\"/>" + more + "</w:lvl>";
}

// Lists 1 and 2 share one three-level definition, but list 2 overrides the start of its top level
// with 5. The extra XML goes into the second level only.
QByteArray outlineList(const QByteArray &secondLevelExtra = {})
{
    return "<w:abstractNum w:abstractNumId=\"0\">" + levelXml(0, "decimal", "%1.") +
           levelXml(1, "decimal", "%1.%2.", secondLevelExtra) + levelXml(2, "decimal", "%1.%2.%3") +
           "</w:abstractNum>"
           "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
           "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"0\"/>"
           "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"5\"/></w:lvlOverride></w:num>";
}

// The labels of successive paragraphs of list `numId` at the given levels ("-" for none).
QStringList labelsAt(WordNumbering &numbering, std::int64_t numId,
                     std::initializer_list<int> levels)
{
    // The numbering is taken by reference and keeps its counts after this returns, so a later call
    // on the same object carries on from here.
    QStringList labels;
    for (const int level : levels) {
        const std::optional<WordListLabel> label = numbering.next(numId, level, WordRunProps());
        labels << (label ? label->text : QStringLiteral("-"));
    }
    return labels;
}

TEST(WordNumbering, CountsLevelsAndRestartsDeeperOnes)
{
    WordNumbering numbering = numberingOf(outlineList());
    // The third paragraph shows the top level's current 2 without advancing it. Going back to the
    // top level gives 3 and resets the second level, so the next label is "3.1." and not "3.2.".
    EXPECT_EQ(labelsAt(numbering, 1, {0, 0, 1, 0, 1, 0}),
              (QStringList{"1.", "2.", "2.1.", "3.", "3.1.", "4."}));
}

TEST(WordNumbering, RestartZeroKeepsCounting)
{
    // With a restart value of 0 the second level keeps its count when the top level advances, so
    // its second use reads "3.2.".
    WordNumbering numbering = numberingOf(outlineList("<w:lvlRestart w:val=\"0\"/>"));
    EXPECT_EQ(labelsAt(numbering, 1, {0, 0, 1, 0, 1}),
              (QStringList{"1.", "2.", "2.1.", "3.", "3.2."}));
}

TEST(WordNumbering, UnusedLevelsShowTheirStartAndOverridesBelongToOneInstance)
{
    WordNumbering numbering = numberingOf(outlineList());
    // A third-level paragraph comes first here, so the two levels above it have not counted yet
    // and show their start value of 1.
    EXPECT_EQ(labelsAt(numbering, 1, {2}), QStringList{"1.1.1"});
    EXPECT_EQ(labelsAt(numbering, 2, {0, 0}), (QStringList{"5.", "6."}));
    WordNumbering fresh = numberingOf(outlineList());
    EXPECT_EQ(labelsAt(fresh, 1, {0}), QStringList{"1."});
    // Undefined lists and levels give nothing and count nothing.
    EXPECT_EQ(labelsAt(fresh, 9, {0}), QStringList{"-"});
    // List 1 already gave "1." above. The undefined level 5 neither advances nor resets anything,
    // so the top level goes on to "2.".
    EXPECT_EQ(labelsAt(fresh, 1, {5, 0}), (QStringList{"-", "2."}));
}

TEST(WordNumbering, FormatNoneCountsOnAndUnknownPlaceholdersAreCopied)
{
    // A level whose format is "none" returns no label at all. In "%0 %a %%2 %" only "%2" names a
    // level: it becomes the second level's count, "i", while the percent sign before it and the
    // other sequences are copied.
    WordNumbering numbering =
        numberingOf("<w:abstractNum w:abstractNumId=\"3\">" + levelXml(0, "none", "%1") +
                    levelXml(1, "lowerRoman", "%0 %a %%2 %") +
                    "</w:abstractNum>"
                    "<w:num w:numId=\"7\"><w:abstractNumId w:val=\"3\"/></w:num>");
    EXPECT_EQ(labelsAt(numbering, 7, {0, 0, 1}), (QStringList{"-", "-", "%0 %a %i %"}));
}

TEST(WordNumbering, LabelsTakeTheLevelsRunOverTheStyleAndBulletsDropTheFont)
{
    // The bold comes from the level and the size 14 from the style passed in. The bullet's bytes
    // are U+F0B7, a private-use code for the Symbol font. It is translated to U+2022, so the
    // level's Symbol font must not be applied as well and the style's Georgia stays.
    WordNumbering numbering =
        numberingOf("<w:abstractNum w:abstractNumId=\"1\">" +
                    levelXml(0, "decimal", "%1)",
                             "<w:rPr><w:b/></w:rPr><w:pPr><w:ind w:left=\"720\"/></w:pPr>") +
                    levelXml(1, "bullet", "\xEF\x82\xB7",
                             "<w:rPr><w:rFonts w:ascii=\"Symbol\" w:hAnsi=\"Symbol\"/></w:rPr>") +
                    "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>");
    WordRunProps style;
    style.size = 14;
    style.fontFamily = QStringLiteral("Georgia");
    const std::optional<WordListLabel> number = numbering.next(1, 0, style);
    ASSERT_TRUE(number);
    EXPECT_EQ(number->text, u"1)");
    EXPECT_TRUE(number->style.bold);
    EXPECT_EQ(number->style.size, 14);
    const std::optional<WordListLabel> bullet = numbering.next(1, 1, style);
    ASSERT_TRUE(bullet);
    EXPECT_EQ(bullet->text, u"\u2022");
    EXPECT_EQ(bullet->style.fontFamily, u"Georgia");
    // Indents are written in twentieths of a point: 720 / 20 is 36. A level without a definition
    // gives default paragraph properties.
    EXPECT_EQ(numbering.levelParagraph(1, 0).indentStart, 36);
    EXPECT_EQ(numbering.levelParagraph(1, 4), WordParagraphProps());
}

TEST(WordNumbering, FirstDefinitionWinsAndOverCapOnesAreSkipped)
{
    QByteArray xml = "<w:abstractNum w:abstractNumId=\"1\">" + levelXml(0, "decimal", "first %1") +
                     "</w:abstractNum><w:abstractNum w:abstractNumId=\"1\">" +
                     levelXml(0, "decimal", "second %1") + "</w:abstractNum>";
    // Fills the limit of 4,000 lists exactly. List 4000 must still work, while the one added after
    // the loop is dropped and gives no label.
    for (int i = 1; i <= 4000; ++i)
        xml += "<w:num w:numId=\"" + QByteArray::number(i) +
               "\"><w:abstractNumId w:val=\"1\"/></w:num>";
    xml += "<w:num w:numId=\"4001\"><w:abstractNumId w:val=\"1\"/></w:num>";
    WordNumbering numbering = numberingOf(xml);
    EXPECT_EQ(labelsAt(numbering, 4000, {0}), QStringList{"first 1"});
    EXPECT_EQ(labelsAt(numbering, 4001, {0}), QStringList{"-"});
}

TEST(FormatWordNumber, WritesEachFormat)
{
    // Letters repeat instead of counting in base 26: n gives (n - 1) / 26 + 1 copies of letter (n
    // - 1) % 26. So 28 is two copies of B, and 53 is three of a. 781 would need 31 copies and is
    // written in digits instead, as are Roman numbers outside 1 to 3999 and formats the function
    // does not convert. Zero padding leaves negative numbers alone.
    const std::tuple<std::int64_t, const char *, const char *> cases[] = {
        {7, "decimalZero", "07"},
        {12, "decimalZero", "12"},
        {-3, "decimalZero", "-3"},
        {1, "lowerLetter", "a"},
        {26, "lowerLetter", "z"},
        {27, "lowerLetter", "aa"},
        {53, "lowerLetter", "aaa"},
        {781, "lowerLetter", "781"},
        {0, "lowerLetter", "0"},
        {28, "upperLetter", "BB"},
        {1994, "upperRoman", "MCMXCIV"},
        {3999, "upperRoman", "MMMCMXCIX"},
        {4000, "upperRoman", "4000"},
        {0, "upperRoman", "0"},
        {14, "lowerRoman", "xiv"},
        {5, "none", ""},
        {-12, "decimal", "-12"},
        {3, "ordinal", "3"},
        {3, "bullet", "3"},
    };
    for (const auto &[n, format, text] : cases)
        EXPECT_EQ(formatWordNumber(n, QString::fromUtf8(format)), QString::fromUtf8(text))
            << n << " " << format;
    // The longest letter label: 779 / 26 + 1 is 30 copies, and 779 % 26 is 25, which is z.
    EXPECT_EQ(formatWordNumber(780, QStringLiteral("lowerLetter")), QString(30, u'z'));
}

TEST(WordBulletText, TranslatesSymbolFontCharacters)
{
    // The letter "o" becomes a hollow bullet only in Courier New; in Arial it is ordinary text.
    // The private-use codes are translated even when no font is given, as U+F0FC shows. U+1F600
    // takes two UTF-16 units and must come through whole.
    const std::tuple<QString, std::optional<QString>, QString> cases[] = {
        {QStringLiteral("\uF0B7"), QStringLiteral("Symbol"), QStringLiteral("\u2022")},
        {QStringLiteral("\uF020"), QStringLiteral("Symbol"), QStringLiteral("\u2022")},
        {QStringLiteral("\uF0A7"), QStringLiteral("Wingdings"), QStringLiteral("\u25AA")},
        {QStringLiteral("\uF0FC"), std::nullopt, QStringLiteral("\u2713")},
        {QStringLiteral("o"), QStringLiteral("Courier New"), QStringLiteral("\u25E6")},
        {QStringLiteral("o"), QStringLiteral("Arial"), QStringLiteral("o")},
        {QStringLiteral("-"), std::nullopt, QStringLiteral("-")},
        {QStringLiteral("\U0001F600"), std::nullopt, QStringLiteral("\U0001F600")},
        {QString(), std::nullopt, QString()},
    };
    for (const auto &[text, font, expected] : cases)
        EXPECT_EQ(wordBulletText(text, font), expected) << text.toStdString();
}

} // namespace
} // namespace orvo
