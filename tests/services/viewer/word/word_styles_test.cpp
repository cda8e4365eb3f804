/*
 * Checks how Word formatting markup turns into style values, from one element up to a whole
 * document. The small tests feed a single property element to the readers, mostly through helpers
 * that build its attributes and can start from given base properties. The style sheet tests parse
 * a fragment of styles, then look up paragraph styles, heading levels and table styles. The last
 * tests parse a built package, so that styles, numbering and direct formatting meet in finished
 * paragraphs and runs. Expected lengths are in points, and expected colours are 32-bit ARGB with
 * alpha in the top byte.
 */
#include "services/viewer/word/word_styles.h"

#include "services/viewer/word/word_parser.h"
#include "support/word_test_package.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::WordTestPackage;
using test::wordTestParagraph;
using test::wordTestPart;

// Attributes as "name=value" pairs.
QXmlStreamAttributes
wordAttributes(std::initializer_list<std::pair<const char *, const char *>> pairs)
{
    QXmlStreamAttributes attributes;
    for (const auto &[name, value] : pairs)
        attributes.append(QString::fromUtf8(name), QString::fromUtf8(value));
    return attributes;
}

// Applies one run element on top of `base`. The two theme faces have names that no test writes as
// a plain font, so a result of "Minor Face" proves that the theme was consulted.
WordRunProps runProperty(const char *name,
                         std::initializer_list<std::pair<const char *, const char *>> pairs,
                         const WordRunProps &base = {})
{
    const QString localName = QString::fromUtf8(name);
    const QXmlStreamAttributes attributes = wordAttributes(pairs);
    return applyRunProperty(base, {localName, attributes},
                            WordThemeFonts{"Major Face", "Minor Face"});
}

WordParagraphProps
paragraphProperty(const char *name,
                  std::initializer_list<std::pair<const char *, const char *>> pairs,
                  const WordParagraphProps &base = {})
{
    const QString localName = QString::fromUtf8(name);
    const QXmlStreamAttributes attributes = wordAttributes(pairs);
    // The last argument names the parent element. It is fixed to pPr here, so a test for children
    // of numPr has to call applyParagraphProperty itself.
    return applyParagraphProperty(base, {localName, attributes}, u"pPr");
}

// Parses with empty theme fonts, so sheets built here suit tests that don't depend on theme faces.
WordStyleSheet styleSheet(const QByteArray &styles)
{
    return WordStyleSheet::parse(QString::fromUtf8(wordTestPart("styles", styles)),
                                 WordThemeFonts());
}

// The cast is unchecked and front() needs a non-empty list, so the document must have a sheet
// whose first block is a paragraph. The reference points into the document's blocks, so the
// document must be kept alive while it is used.
const WordParagraph &firstParagraph(const WordDocument &document)
{
    return static_cast<const WordParagraph &>(*document.sheets->front().blocks->front());
}

const WordTextRun &firstRun(const WordDocument &document)
{
    // std::get throws if the first inline is something other than a text run, which fails the test
    // instead of reading the wrong type.
    return std::get<WordTextRun>(firstParagraph(document).inlines->front());
}

TEST(WordToggle, ReadsValAsOnUnlessItSaysOff)
{
    // A missing val means on, and so does an unknown word such as "no". Only off-values switch the
    // toggle off, and " OFF " shows that case and surrounding spaces don't matter.
    const std::pair<std::optional<const char *>, bool> cases[] = {
        {std::nullopt, true}, {"1", true},      {"no", true},    {"true", true},
        {"0", false},         {"false", false}, {" OFF ", false}};
    for (const auto &[value, bold] : cases) {
        const WordRunProps props =
            value ? runProperty("b", {{"val", *value}}) : runProperty("b", {});
        EXPECT_EQ(props.bold, bold) << value.value_or("(absent)");
    }
}

TEST(WordRunProperties, ReadSizesColoursHighlightsAndUnderline)
{
    // Sizes come in half-points: 21 gives 10.5. The result is held between 1 and 1638, so 0
    // becomes 1 and 5000, which would be 2500, becomes 1638. Text that isn't a number leaves the
    // size unset.
    EXPECT_EQ(runProperty("sz", {{"val", "21"}}).size, 10.5);
    EXPECT_EQ(runProperty("sz", {{"val", "0"}}).size, 1);
    EXPECT_EQ(runProperty("sz", {{"val", "5000"}}).size, 1638);
    EXPECT_EQ(runProperty("sz", {{"val", "big"}}).size, std::nullopt);
    EXPECT_EQ(runProperty("color", {{"val", "auto"}}).color, 0xFF000000u);
    EXPECT_EQ(runProperty("color", {{"val", "FF0000"}}).color, 0xFFFF0000u);
    // Starting from blue tells "kept the base" apart from "unset": a colour with a leading # is
    // not accepted, and the inherited blue survives it.
    WordRunProps blue;
    blue.color = 0xFF0000FFu;
    EXPECT_EQ(runProperty("color", {{"val", "#FF0000"}}, blue).color, 0xFF0000FFu);
    EXPECT_EQ(runProperty("highlight", {{"val", "yellow"}}).highlight, 0xFFFFFF00u);
    // "none" gives a set value of 0, while an unknown name gives no value at all. The difference
    // matters when the background is resolved, since a set 0 can override an inherited highlight.
    EXPECT_EQ(runProperty("highlight", {{"val", "none"}}).highlight, 0u);
    EXPECT_EQ(runProperty("highlight", {{"val", "plaid"}}).highlight, std::nullopt);
    EXPECT_EQ(runProperty("u", {}).underline, true);
    EXPECT_EQ(runProperty("u", {{"val", "single"}}).underline, true);
    EXPECT_EQ(runProperty("u", {{"val", "none"}}).underline, false);
    EXPECT_EQ(runProperty("vertAlign", {{"val", "superscript"}}).verticalAlign,
              WordVerticalAlign::superscript);
}

TEST(WordRunProperties, ThemeFontsWinOverNamesAndEastAsianOnesAreSkipped)
{
    // The ascii theme slot names an East Asian face and is passed over, so the hAnsi slot decides.
    // In the next case the theme face beats Arial although both are for ascii.
    EXPECT_EQ(runProperty("rFonts", {{"asciiTheme", "majorEastAsia"}, {"hAnsiTheme", "minorHAnsi"}})
                  .fontFamily,
              u"Minor Face");
    EXPECT_EQ(runProperty("rFonts", {{"ascii", "Arial"}, {"asciiTheme", "majorHAnsi"}}).fontFamily,
              u"Major Face");
    EXPECT_EQ(runProperty("rFonts", {{"hAnsi", "Georgia"}}).fontFamily, u"Georgia");
    EXPECT_EQ(runProperty("rFonts", {{"eastAsia", "MS Mincho"}}).fontFamily, std::nullopt);
}

TEST(WordRunProperties, BackgroundIsTheHighlightElseTheShading)
{
    // The shading is passed on as the base, so both fill and highlight are present when resolve()
    // chooses. A highlight of "none" lets the green shading through; yellow covers it.
    const WordRunProps shaded = runProperty("shd", {{"fill", "00FF00"}});
    EXPECT_EQ(runProperty("highlight", {{"val", "none"}}, shaded).resolve().background,
              0xFF00FF00u);
    EXPECT_EQ(runProperty("highlight", {{"val", "yellow"}}, shaded).resolve().background,
              0xFFFFFF00u);
    EXPECT_EQ(WordRunProps().resolve(), WordRunStyle());
    EXPECT_EQ(WordRunProps().resolve().fontFamily, u"Times New Roman");
    // resolve() also swaps font names: Calibri comes out as Helvetica Neue, whereas the unresolved
    // property keeps the name that was written.
    EXPECT_EQ(runProperty("rFonts", {{"ascii", "Calibri"}}).resolve().fontFamily,
              u"Helvetica Neue");
}

TEST(WordParagraphProperties, ReadIndentsWithHangingOverFirstLine)
{
    // Indents are in twentieths of a point. -40000 would be -2000 points and is held at -1584. A
    // hanging indent is a negative first line, 360 / 20 = 18 giving -18, and it beats firstLine
    // when both are written.
    EXPECT_EQ(paragraphProperty("ind", {{"left", "-40000"}}).indentStart, -1584);
    EXPECT_EQ(paragraphProperty("ind", {{"firstLine", "720"}, {"hanging", "360"}}).firstLineIndent,
              -18);
    // start and left set the same side. Here left comes second and its 400 / 20 = 20 is the value
    // kept, not the 10 from start.
    const WordParagraphProps later = paragraphProperty("ind", {{"start", "200"}, {"left", "400"}});
    EXPECT_EQ(later.indentStart, 20);
    EXPECT_EQ(paragraphProperty("ind", {{"right", "x"}}).indentEnd, std::nullopt);
}

TEST(WordParagraphProperties, ReadLineSpacingByRule)
{
    using Attributes = std::vector<std::pair<const char *, const char *>>;
    // The rule decides the unit. Automatic spacing is a multiple of 240, so 360 gives 1.5, and the
    // results are held between 0.1 and 10: 3600 would be 15 and becomes 10. Exact and atLeast are
    // twentieths of a point, so 240 gives 12, and an exact 0 is raised to 1.
    const std::tuple<Attributes, WordLineRule, double> cases[] = {
        {{{"line", "360"}}, WordLineRule::automatic, 1.5},
        {{{"line", "240"}, {"lineRule", "exact"}}, WordLineRule::exact, 12},
        {{{"line", "0"}, {"lineRule", "exact"}}, WordLineRule::exact, 1},
        {{{"line", "300"}, {"lineRule", "atLeast"}}, WordLineRule::atLeast, 15},
        {{{"line", "3600"}}, WordLineRule::automatic, 10},
        {{{"line", "1"}, {"lineRule", "auto"}}, WordLineRule::automatic, 0.1},
    };
    for (const auto &[attributes, rule, value] : cases) {
        // The list is filled by hand because wordAttributes takes an initializer list, which can't
        // be made from the vector in the table of cases.
        QXmlStreamAttributes list;
        for (const auto &[name, value] : attributes)
            list.append(QString::fromUtf8(name), QString::fromUtf8(value));
        const WordParagraphProps props = applyParagraphProperty({}, {u"spacing", list}, u"pPr");
        // A fatal check, since the next lines dereference the optional.
        ASSERT_TRUE(props.lineSpacing);
        EXPECT_EQ(props.lineSpacing->rule, rule);
        EXPECT_DOUBLE_EQ(props.lineSpacing->value, value);
    }
}

TEST(WordParagraphProperties, SpacingSetsOnlyTheSpacesItWrites)
{
    // The style's 6 and 8 stand for inherited spacing. An element that writes only `line` must
    // leave them alone, or a line height change would wipe the gaps between paragraphs.
    WordParagraphProps style;
    style.spaceBefore = 6;
    style.spaceAfter = 8;
    const WordParagraphProps lineOnly = paragraphProperty("spacing", {{"line", "360"}}, style);
    EXPECT_EQ(lineOnly.spaceBefore, 6);
    EXPECT_EQ(lineOnly.spaceAfter, 8);
    const WordParagraphProps written =
        paragraphProperty("spacing", {{"before", "-20"}, {"after", "240"}}, style);
    // -20 would be -1 point and is raised to 0; 240 / 20 gives 12.
    EXPECT_EQ(written.spaceBefore, 0);
    EXPECT_EQ(written.spaceAfter, 12);
}

TEST(WordParagraphProperties, NumberingChildrenCountOnlyInsideNumPr)
{
    const QXmlStreamAttributes three = wordAttributes({{"val", "3"}});
    // The same element is ignored under pPr and read under numPr, which is why the parent's name
    // is part of the call.
    EXPECT_EQ(applyParagraphProperty({}, {u"numId", three}, u"pPr").numId, std::nullopt);
    EXPECT_EQ(applyParagraphProperty({}, {u"numId", three}, u"numPr").numId, 3);
    const QXmlStreamAttributes twelve = wordAttributes({{"val", "12"}});
    // List levels stop at 8 and outline levels at 9. The fraction in 12.7 doesn't make the value
    // unreadable; it ends at the upper limit.
    EXPECT_EQ(applyParagraphProperty({}, {u"ilvl", twelve}, u"numPr").listLevel, 8);
    EXPECT_EQ(paragraphProperty("outlineLvl", {{"val", "12.7"}}).outlineLevel, 9);
}

TEST(WordBorders, ReadWidthsAndColours)
{
    // "nil" yields a border of zero width, which is a set value, unlike a border that was never
    // written.
    const QXmlStreamAttributes none = wordAttributes({{"val", "nil"}});
    EXPECT_EQ(readWordBorder({u"top", none}), (WordBorder{0, 0}));
    const QXmlStreamAttributes thick = wordAttributes({{"val", "single"}, {"sz", "200"}});
    // Widths are in eighths of a point: 200 / 8 = 25, held at 12. With no size, as in the `plain`
    // case below, the width is 0.5, and with no colour the border is black.
    EXPECT_EQ(readWordBorder({u"top", thick}), (WordBorder{12, 0xFF000000u}));
    const QXmlStreamAttributes plain = wordAttributes({{"color", "00FF00"}});
    EXPECT_EQ(readWordBorder({u"top", plain}), (WordBorder{0.5, 0xFF00FF00u}));
    // "start" is stored as the left side. A side name that isn't known, such as "middle", changes
    // nothing.
    const WordTableBorders sides = WordTableBorders().apply({u"start", thick});
    EXPECT_EQ(sides.left, (WordBorder{12, 0xFF000000u}));
    EXPECT_EQ(WordTableBorders().apply({u"middle", thick}), WordTableBorders());
    const QXmlStreamAttributes solid = wordAttributes({{"val", "solid"}});
    // A "solid" pattern without a colour fills black, while a clear pattern with an automatic fill
    // gives no fill.
    EXPECT_EQ(readWordShadingFill({u"shd", solid}), 0xFF000000u);
    const QXmlStreamAttributes automatic = wordAttributes({{"val", "clear"}, {"fill", "auto"}});
    EXPECT_EQ(readWordShadingFill({u"shd", automatic}), std::nullopt);
}

TEST(WordStyleSheet, ChainsStopAtCyclesAndTheFirstDefinitionWins)
{
    // A and B are based on each other, so following the chain has to stop on meeting a style
    // again. The second A is a duplicate id. The size in C sits inside a tracked change and
    // records old formatting.
    WordStyleSheet sheet = styleSheet(
        "<w:style w:type=\"paragraph\" w:styleId=\"A\"><w:basedOn w:val=\"B\"/>"
        "<w:rPr><w:i/></w:rPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"B\"><w:basedOn w:val=\"A\"/>"
        "<w:rPr><w:sz w:val=\"40\"/></w:rPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"A\"><w:rPr><w:b/></w:rPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"C\"><w:rPr><w:b/>"
        "<w:rPrChange><w:rPr><w:sz w:val=\"80\"/></w:rPr></w:rPrChange></w:rPr></w:style>");
    const WordStyleRecord &a = sheet.paragraphStyle(QStringLiteral("A"));
    // Italic comes from A itself and 40 / 2 = 20 from B, so the chain is still followed once
    // around. Bold stays unset because the duplicate A is ignored rather than merged.
    EXPECT_EQ(a.run.italic, true);
    EXPECT_EQ(a.run.size, 20);
    EXPECT_EQ(a.run.bold, std::nullopt);
    const WordStyleRecord &c = sheet.paragraphStyle(QStringLiteral("C"));
    EXPECT_EQ(c.run.bold, true);
    // Unset, not 40: properties inside rPrChange must not leak into the current ones.
    EXPECT_EQ(c.run.size, std::nullopt);
}

TEST(WordStyleSheet, IgnoresStylesBeyondTheCap)
{
    QByteArray styles;
    // One style more than the cap, numbered from 1, so that S4000 is the last to fit and S4001 the
    // first to be dropped.
    for (int i = 1; i <= 4001; ++i)
        styles += "<w:style w:type=\"paragraph\" w:styleId=\"S" + QByteArray::number(i) +
                  "\"><w:rPr><w:b/></w:rPr></w:style>";
    const WordStyleSheet sheet = styleSheet(styles);
    EXPECT_TRUE(sheet.styles().contains(QStringLiteral("S4000")));
    EXPECT_FALSE(sheet.styles().contains(QStringLiteral("S4001")));
}

TEST(WordStyleSheet, HeadingsFromIdsNamesAndOutlineLevels)
{
    WordStyleSheet sheet = styleSheet(
        "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:rPr>"
        "<w:sz w:val=\"22\"/></w:rPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
        "</w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Deep\"><w:basedOn w:val=\"Heading1\"/>"
        "<w:pPr><w:outlineLvl w:val=\"6\"/></w:pPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Custom\"><w:name w:val=\"Heading 3\"/>"
        "</w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Outlined\"><w:pPr><w:outlineLvl w:val=\"1\"/>"
        "</w:pPr></w:style>");
    // Outline levels count from 0, so Outlined's 1 is heading 2. Deep's own outline value 6 would
    // be level 7, which is no heading, and it overrides the level inherited from Heading1.
    // Heading10 must not be taken for heading 1 with a trailing digit. Title is level 0, distinct
    // from no heading.
    const std::pair<std::optional<QString>, std::optional<int>> levels[] = {
        {QStringLiteral("Heading1"), 1},
        {QStringLiteral("Deep"), std::nullopt},
        {QStringLiteral("Custom"), 3},
        {QStringLiteral("Outlined"), 2},
        {QStringLiteral("Heading 2"), 2},
        {QStringLiteral("heading7"), std::nullopt},
        {QStringLiteral("Heading10"), std::nullopt},
        {QStringLiteral("Title"), 0},
        {std::nullopt, std::nullopt}};
    for (const auto &[id, level] : levels)
        EXPECT_EQ(sheet.headingLevel(id), level) << id.value_or("(none)").toStdString();

    // An undefined heading id keeps the default style and adds the built-in look.
    const WordStyleRecord &heading2 = sheet.paragraphStyle(QStringLiteral("Heading 2"));
    EXPECT_EQ(heading2.run.bold, true);
    EXPECT_EQ(heading2.run.size, 13);
    const WordStyleRecord &title = sheet.paragraphStyle(QStringLiteral("Title"));
    EXPECT_EQ(title.run.size, 28);
    const WordStyleRecord &unknown = sheet.paragraphStyle(QStringLiteral("heading7"));
    EXPECT_EQ(unknown.run.bold, std::nullopt);
    // 11 is the 22 half-points of Normal, the style marked as default.
    EXPECT_EQ(unknown.run.size, 11);
    // Comparing addresses shows that an unknown id returns the default record itself, not an equal
    // copy.
    EXPECT_EQ(&unknown, &sheet.paragraphStyle(std::nullopt));
}

TEST(WordStyleSheet, TableStylesGiveBordersAndCellMargins)
{
    const WordStyleSheet sheet = styleSheet(
        "<w:style w:type=\"table\" w:styleId=\"Grid\"><w:tblPr><w:tblBorders>"
        "<w:top w:val=\"single\" w:sz=\"8\" w:color=\"FF0000\"/></w:tblBorders>"
        "<w:tblCellMar><w:left w:w=\"108\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr></w:style>"
        "<w:style w:type=\"table\" w:styleId=\"Derived\"><w:basedOn w:val=\"Grid\"/><w:tblPr>"
        "<w:tblCellMar><w:end w:w=\"40\"/></w:tblCellMar></w:tblPr></w:style>");
    const WordTableStyle derived = sheet.tableStyle(QStringLiteral("Derived"));
    // Margins are in twentieths of a point: 108 / 20 = 5.4, inherited from Grid, and 40 / 20 = 2
    // from Derived's own `end`, read as the right side. Adding one margin therefore keeps the
    // other.
    EXPECT_DOUBLE_EQ(*derived.cellMarginLeft, 5.4);
    EXPECT_DOUBLE_EQ(*derived.cellMarginRight, 2);
    // Inherited from Grid too: a size of 8 eighths makes 1 point.
    EXPECT_EQ(derived.borders.top, (WordBorder{1, 0xFFFF0000u}));
    EXPECT_EQ(sheet.tableStyle(std::nullopt).borders, WordTableBorders());
}

TEST(WordStyleResolution, TogglesCancelBetweenStyleLevelsAndDirectFormattingWins)
{
    // Both styles set bold, one on the paragraph and one on the run. Toggles set at two style
    // levels cancel out, so the first run is not bold. The second run also carries its own `b`,
    // which settles the matter without counting the styles.
    WordTestPackage package;
    package.styles =
        "<w:style w:type=\"paragraph\" w:styleId=\"Strong\"><w:rPr><w:b/></w:rPr></w:style>"
        "<w:style w:type=\"character\" w:styleId=\"Emphasis\"><w:rPr><w:b/></w:rPr></w:style>";
    package.body = wordTestParagraph("plain", "<w:rStyle w:val=\"Emphasis\"/>",
                                     "<w:pStyle w:val=\"Strong\"/>") +
                   wordTestParagraph("direct", "<w:rStyle w:val=\"Emphasis\"/><w:b/>",
                                     "<w:pStyle w:val=\"Strong\"/>");
    const WordDocument document = parseDocx(package.bytes());
    const auto &blocks = *document.sheets->front().blocks;
    const auto runOf = [&](int i) {
        return std::get<WordTextRun>(
            static_cast<const WordParagraph &>(*blocks.at(i)).inlines->front());
    };
    EXPECT_FALSE(runOf(0).style.bold);
    EXPECT_TRUE(runOf(1).style.bold);
}

TEST(WordStyleResolution, ParagraphShadingAutoClearsTheStyles)
{
    // The second paragraph shares the yellow style but writes an automatic fill. That has to
    // remove the inherited colour, not merely count as "nothing written".
    WordTestPackage package;
    package.styles = "<w:style w:type=\"paragraph\" w:styleId=\"Boxed\"><w:pPr>"
                     "<w:shd w:val=\"clear\" w:fill=\"FFFF00\"/></w:pPr></w:style>";
    package.body =
        wordTestParagraph("boxed", {}, "<w:pStyle w:val=\"Boxed\"/>") +
        wordTestParagraph("cleared", {}, "<w:pStyle w:val=\"Boxed\"/><w:shd w:fill=\"auto\"/>");
    const WordDocument document = parseDocx(package.bytes());
    const auto &blocks = *document.sheets->front().blocks;
    EXPECT_EQ(static_cast<const WordParagraph &>(*blocks.at(0)).style.shading, 0xFFFFFF00u);
    EXPECT_EQ(static_cast<const WordParagraph &>(*blocks.at(1)).style.shading, std::nullopt);
    EXPECT_EQ(firstRun(document).style.fontFamily, u"Times New Roman");
}

TEST(WordStyleResolution, AStyleNumbersItsParagraphsUnlessNumIdZero)
{
    // The link runs from the style's numId 4 through num 4 to abstract list 1, whose level 0 holds
    // the "%1." pattern and the indent. The style gives no level, so level 0 is used.
    WordTestPackage package;
    package.numbering =
        "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/>"
        "<w:lvlText w:val=\"%1.\"/><w:pPr><w:ind w:left=\"720\"/></w:pPr></w:lvl></w:abstractNum>"
        "<w:num w:numId=\"4\"><w:abstractNumId w:val=\"1\"/></w:num>";
    package.styles = "<w:style w:type=\"paragraph\" w:styleId=\"Listed\"><w:pPr><w:numPr>"
                     "<w:numId w:val=\"4\"/></w:numPr></w:pPr></w:style>";
    package.body = wordTestParagraph("one", {}, "<w:pStyle w:val=\"Listed\"/>") +
                   wordTestParagraph("none", {},
                                     "<w:pStyle w:val=\"Listed\"/><w:numPr><w:numId w:val=\"0\"/>"
                                     "</w:numPr>") +
                   wordTestParagraph("two", {}, "<w:pStyle w:val=\"Listed\"/>");
    const WordDocument document = parseDocx(package.bytes());
    QStringList labels;
    for (const WordBlockHandle &block : *document.sheets->front().blocks) {
        const auto &paragraph = static_cast<const WordParagraph &>(*block);
        labels << (paragraph.listLabel ? paragraph.listLabel->text : QStringLiteral("-"));
    }
    // numId 0 takes the middle paragraph out of the list. It gets no label and doesn't use up a
    // number, so the next one is "2." and not "3.".
    EXPECT_EQ(labels, (QStringList{"1.", "-", "2."}));
    // The style has no indent of its own; 720 / 20 = 36 comes from the numbering level.
    EXPECT_EQ(firstParagraph(document).style.indentStart, 36);
}

} // namespace
} // namespace orvo
