/*
 * Tests that turn small XML fixtures into slide text bodies, and compare the resulting paragraphs,
 * runs, bullets and box settings with expected values. A fixture is parsed into a node tree, which
 * is then read with a style context, a list style, inherited box settings and a text budget. The
 * budgets form a chain: a shape budget draws on the presentation budget, and both report to the
 * same notes object, so notes must exist first and presentation before shapes. Single property
 * types are also parsed, merged and resolved directly, without a body around them. The last test
 * damages a seed document at random and accepts either a full read or a refusal with a known
 * sentence.
 */
#include "services/viewer/slides/slide_styles.h"

#include "services/viewer/package/partial_notes.h"
#include "services/viewer/slides/slide_xml.h"

#include <gtest/gtest.h>

#include <random>

namespace orvo {
namespace {

// Wide enough for the largest fixture parsed with it, 2001 paragraphs of three elements each, so a
// failure in these tests comes from the text budgets and not from the parser's limits.
const XmlBudget slideStylesTestBudget{1000000, 128, 1000000, 65536};

// The callback that parse demands does nothing here, because these tests have no use for the
// number it receives. The fixture must be well-formed XML with a single root element.
SlideXmlNode slideStylesTestParse(const QString &xml)
{
    return SlideXmlNode::parse(xml, slideStylesTestBudget, [](std::int64_t) {});
}

// A text body made of `inner`, read with fresh budgets in the default theme.
struct SlideStylesTestBody {
    // The root is parsed in the initialiser list, because the constructor body already needs its
    // address. The text goes between the txBody tags unescaped, so it may hold several sibling
    // elements but must be valid markup.
    explicit SlideStylesTestBody(const QString &inner,
                                 const SlideListStyleHandle &listStyle = SlideListStyle::empty(),
                                 const SlideRunPropsHandle &textDefaults = SlideRunProps::empty())
        : root(slideStylesTestParse(QStringLiteral("<txBody>") + inner +
                                    QStringLiteral("</txBody>")))
    {
        // Shapes takes the presentation budget as its parent, so presentation has to be created
        // first and live as long as the read. Both are locals and end with the constructor; what
        // remains for a test to look at is the body and the notes.
        SlideTextBudget presentation = SlideTextBudget::forPresentation(notes);
        SlideTextBudget shapes = SlideTextBudget::forShapes(notes, presentation);
        body = readSlideTextBody(&root, shapes, SlideStyleContext(), listStyle,
                                 SlideBodyProps::empty(), textDefaults);
    }

    // Needs a non-null body. An index past the end throws from at(), which fails the test instead
    // of reading stray memory.
    const SlideParagraph &paragraph(std::size_t index) const
    {
        return *body->paragraphs->at(index);
    }
    // One label per paragraph, in order, so a whole numbering sequence can be compared at once. A
    // paragraph without a bullet gives "-", so a test that uses this must not expect a hyphen as a
    // real bullet character.
    QStringList bulletLabels() const
    {
        QStringList labels;
        for (const SlideParagraphHandle &p : *body->paragraphs)
            labels << (p->bullet ? p->bullet->label : QStringLiteral("-"));
        return labels;
    }

    // Declared before the other members and therefore built before the constructor body makes
    // budgets that refer to it.
    PartialNotes notes;
    SlideXmlNode root;
    SlideTextBodyHandle body;
};

// Builds one paragraph with a single run. The properties must come as a complete pPr element or as
// an empty string, and an empty text still yields a run element, just one without characters.
QString slideStylesTestParagraph(const QString &pPr, const QString &text)
{
    return QStringLiteral("<p>") + pPr + QStringLiteral("<r><t>") + text +
           QStringLiteral("</t></r></p>");
}

TEST(ReadSlideTextBody, ReadsParagraphsAndRuns)
{
    // The sp element has no txBody child, so the reader is given an absent element. It answers
    // with null, which callers can tell apart from a body that is present but has no paragraphs.
    const SlideXmlNode none = slideStylesTestParse(QStringLiteral("<sp/>"));
    PartialNotes notes;
    SlideTextBudget budget = SlideTextBudget::forPresentation(notes);
    EXPECT_EQ(readSlideTextBody(none.child(u"txBody"), budget, SlideStyleContext(),
                                SlideListStyle::empty(), SlideBodyProps::empty()),
              nullptr);

    // An existing body with no paragraphs is not null: it carries an empty paragraph list and the
    // default box settings. The assertion stops the test before the lines below would follow a
    // null handle.
    const SlideStylesTestBody empty(QStringLiteral("<bodyPr/><lstStyle/>"));
    ASSERT_TRUE(empty.body);
    EXPECT_TRUE(empty.body->paragraphs->empty());
    // The insets are in points. Elsewhere in these tests 12700 file units make one point, so 7.2
    // equals 91440 units and 3.6 equals 45720.
    EXPECT_EQ(empty.body->insets, (SlideInsets{7.2, 3.6, 7.2, 3.6}));
    EXPECT_EQ(empty.body->anchor, SlideAnchor::top);
    EXPECT_TRUE(empty.body->wrap);
    EXPECT_EQ(empty.body->fontScale, 1.0);
    EXPECT_EQ(empty.body->lineSpaceReduction, 0.0);

    // The first paragraph has five children but gives three runs: "One", a line break and the
    // field's "7". The run with empty text is dropped and the unknown x element is skipped along
    // with its text.
    const SlideStylesTestBody mixed(QStringLiteral(
        "<p><r><rPr sz=\"2400\"/><t>One</t></r><br><rPr sz=\"1000\"/></br><fld type=\"slidenum\">"
        "<t>7</t></fld><r><t></t></r><x><t>skipped</t></x></p>"
        "<p><endParaRPr sz=\"3200\" b=\"1\"/></p>"));
    const SlideParagraph &first = mixed.paragraph(0);
    EXPECT_EQ(first.text, QStringLiteral("One\n7"));
    ASSERT_EQ(first.runs->size(), 3u);
    EXPECT_EQ(first.runs->at(1).text, QStringLiteral("\n"));
    // A break is a run of its own with its own style. Sizes are given in hundredths of a point, so
    // 1000 becomes 10 here and 2400 becomes 24 for the text before it.
    EXPECT_EQ(first.runs->at(1).style.size, 10.0);
    EXPECT_EQ(first.runs->at(0).style.size, 24.0);
    EXPECT_EQ(first.align, SlideAlign::start);
    EXPECT_EQ(first.lineSpacing, SlideSpacing::percent(1.0));
    EXPECT_EQ(first.spaceBefore, SlideSpacing::points(0));
    // A paragraph without runs is kept, and its endParaRPr still supplies a style: 3200 becomes 32
    // points, bold. Dropping such paragraphs would lose blank lines.
    const SlideParagraph &end = mixed.paragraph(1);
    EXPECT_TRUE(end.runs->empty());
    EXPECT_EQ(end.text, QString());
    EXPECT_FALSE(end.bullet);
    EXPECT_EQ(end.endStyle.size, 32.0);
    EXPECT_TRUE(end.endStyle.bold);
}

TEST(ReadSlideTextBody, ChoosesTheListLevel)
{
    // Level n gets a left margin of n points, since n times 12700 units is n points. The margin
    // read back from a paragraph therefore tells which of the nine levels was chosen.
    std::vector<SlideParaPropsHandle> levels;
    for (int level = 1; level <= 9; ++level) {
        const SlideXmlNode pPr =
            slideStylesTestParse(QStringLiteral("<pPr marL=\"%1\"/>").arg(level * 12700));
        // The parsed node ends with this loop pass while the handle is kept, so the properties
        // must not refer back to the node.
        levels.push_back(SlideParaProps::parse(&pPr));
    }
    const auto listStyle = std::make_shared<const SlideListStyle>(levels);
    // The attribute counts from zero, the margins from one. A missing or unreadable value means
    // the first level, 12 is held to the ninth, -1 is raised to the first, and 2.7 is cut to 2,
    // which is the third level with margin 3.
    const std::pair<const char *, double> cases[] = {
        {"", 1}, {"lvl=\"12\"", 9}, {"lvl=\"-1\"", 1}, {"lvl=\"2.7\"", 3}, {"lvl=\"x\"", 1},
    };
    for (const auto &[attribute, margin] : cases) {
        const SlideStylesTestBody body(
            slideStylesTestParagraph(QStringLiteral("<pPr %1/>").arg(QLatin1String(attribute)),
                                     QStringLiteral("x")),
            listStyle);
        EXPECT_EQ(body.paragraph(0).marginLeft, margin) << attribute;
    }
}

TEST(SlideListStyle, HasExactlyNineLevels)
{
    // Covers no levels at all and the two counts next to the valid one. The exception is caught by
    // hand because its argument name and message are compared too; reaching the line after the
    // constructor counts as a failure.
    for (const std::size_t count : {0u, 8u, 10u}) {
        try {
            SlideListStyle style(std::vector<SlideParaPropsHandle>(count, SlideParaProps::empty()));
            ADD_FAILURE() << count;
        } catch (const ArgumentError &error) {
            EXPECT_EQ(error.argumentName(), QStringLiteral("levels"));
            EXPECT_EQ(error.message(), QStringLiteral("A list style has exactly 9 levels"));
        }
    }
    // The shared empty style obeys the same rule, so code that looks up a level needs no special
    // case for it.
    EXPECT_EQ(SlideListStyle::empty()->levels().size(), 9u);
}

// A run style with every field given; the defaults are those of a run with nothing set.
SlideRunStyle slideStylesTestStyle(double size, bool bold = false, bool italic = false,
                                   bool underline = false, bool strike = false,
                                   std::uint32_t color = 0xFF000000,
                                   const char *font = "Helvetica Neue",
                                   SlideBaseline baseline = SlideBaseline::normal,
                                   std::optional<std::uint32_t> highlight = std::nullopt)
{
    SlideRunStyle style;
    style.size = size;
    style.bold = bold;
    style.italic = italic;
    style.underline = underline;
    style.strike = strike;
    style.color = color;
    style.font = QString::fromUtf8(font);
    style.baseline = baseline;
    style.highlight = highlight;
    return style;
}

TEST(SlideRunProps, ReadsRunAttributes)
{
    // Sizes are held between 0.5 and 4000 points: "10" would be 0.1 and is raised, "500000" would
    // be 5000 and is lowered, and "big" falls back to 18. Flags are case sensitive, so "TRUE" does
    // not switch bold on. An underline value other than "none", such as "wavy", still underlines.
    // The sign of baseline picks superscript or subscript.
    const std::pair<const char *, SlideRunStyle> cases[] = {
        {"<rPr sz=\"1800\"/>", slideStylesTestStyle(18)},
        {"<rPr sz=\"10\"/>", slideStylesTestStyle(0.5)},
        {"<rPr sz=\"500000\"/>", slideStylesTestStyle(4000)},
        {"<rPr sz=\"big\"/>", slideStylesTestStyle(18)},
        {"<rPr b=\"1\" i=\"true\" u=\"sng\" strike=\"sngStrike\"/>",
         slideStylesTestStyle(18, true, true, true, true)},
        {"<rPr b=\"TRUE\" u=\"none\" strike=\"noStrike\"/>", slideStylesTestStyle(18)},
        {"<rPr u=\"wavy\"/>", slideStylesTestStyle(18, false, false, true)},
        {"<rPr baseline=\"30000\"/>",
         slideStylesTestStyle(18, false, false, false, false, 0xFF000000, "Helvetica Neue",
                              SlideBaseline::superscript)},
        {"<rPr baseline=\"-25000\"/>",
         slideStylesTestStyle(18, false, false, false, false, 0xFF000000, "Helvetica Neue",
                              SlideBaseline::subscript)},
        {"<rPr><solidFill><srgbClr val=\"00FF00\"/></solidFill><highlight><srgbClr "
         "val=\"FFFF00\"/></highlight></rPr>",
         slideStylesTestStyle(18, false, false, false, false, 0xFF00FF00, "Helvetica Neue",
                              SlideBaseline::normal, 0xFFFFFF00)},
        {"<rPr><solidFill><schemeClr val=\"phClr\"/></solidFill></rPr>", slideStylesTestStyle(18)},
        {"<rPr><latin typeface=\"Consolas\"/></rPr>",
         slideStylesTestStyle(18, false, false, false, false, 0xFF000000, "Menlo")},
        {"<rPr><latin typeface=\"\"/></rPr>", slideStylesTestStyle(18)},
    };
    for (const auto &[xml, expected] : cases) {
        const SlideXmlNode rPr = slideStylesTestParse(QString::fromUtf8(xml));
        // Parsing keeps just what the element states; resolve fills the rest from the defaults and
        // the context. That is why the expected styles list complete values, and why Consolas
        // shows up as its substitute Menlo.
        EXPECT_EQ(SlideRunProps::parse(&rPr)->resolve(SlideStyleContext()), expected) << xml;
    }
}

TEST(SlideRunProps, NearerLevelsWinFieldByField)
{
    // The farther level sets three fields and the nearer one answers two of them. An explicit "0"
    // or "none" is a stated value, not a missing one, so it must switch the inherited setting off.
    const SlideXmlNode bold =
        slideStylesTestParse(QStringLiteral("<defRPr b=\"1\" u=\"sng\" sz=\"2000\"/>"));
    const SlideXmlNode off = slideStylesTestParse(QStringLiteral("<rPr b=\"0\" u=\"none\"/>"));
    // The argument order matters: farther first, nearer second. Swapped, bold and underline would
    // survive.
    const SlideRunPropsHandle merged =
        SlideRunProps::merge(SlideRunProps::parse(&bold), SlideRunProps::parse(&off));
    const SlideRunStyle style = merged->resolve(SlideStyleContext());
    EXPECT_FALSE(style.bold);
    EXPECT_FALSE(style.underline);
    // The nearer level gives no size, so 2000 from the farther one comes through as 20 points.
    EXPECT_EQ(style.size, 20.0);

    // Merging with the empty properties gives back the farther handle itself, and an element with
    // no attribute of interest, here just lang, parses to the shared empty handle.
    const SlideRunPropsHandle farther = SlideRunProps::parse(&bold);
    EXPECT_EQ(SlideRunProps::merge(farther, SlideRunProps::empty()), farther);
    const SlideXmlNode unset = slideStylesTestParse(QStringLiteral("<rPr lang=\"en-US\"/>"));
    EXPECT_EQ(SlideRunProps::parse(&unset), SlideRunProps::empty());
}

TEST(ReadSlideTextBody, UpperCasesAllCapsWhenTheLengthStays)
{
    // Capitals are used when the text keeps its length. The sharp s would become two letters and
    // make "straße" one longer, so that whole run stays as written, not just the one letter. The
    // digraph in the third case has a single-character capital and is converted.
    const std::pair<const char *, const char *> cases[] = {
        {"Hello world", "HELLO WORLD"},
        {"straße", "straße"},
        {"ǆemal", "ǄEMAL"},
        {"élan", "ÉLAN"},
    };
    for (const auto &[text, expected] : cases) {
        const SlideStylesTestBody body(QStringLiteral("<p><r><rPr cap=\"all\"/><t>") +
                                       QString::fromUtf8(text) + QStringLiteral("</t></r></p>"));
        EXPECT_EQ(body.paragraph(0).text, QString::fromUtf8(expected)) << text;
    }
    // Small caps are not turned into capitals; the text comes through unchanged.
    const SlideStylesTestBody small(QStringLiteral("<p><r><rPr cap=\"small\"/><t>ab</t></r></p>"));
    EXPECT_EQ(small.paragraph(0).text, QStringLiteral("ab"));
}

TEST(SlideParaProps, ReadsParagraphAttributes)
{
    // Lengths are divided by 12700: 914400 gives 72 points and -457200 gives -36, so an indent may
    // be negative. In spcBef the percentage is unreadable, and the points element after it is used
    // instead.
    const SlideXmlNode pPr = slideStylesTestParse(QStringLiteral(
        "<pPr algn=\"ctr\" marL=\"914400\" indent=\"-457200\"><lnSpc><spcPct val=\"150000\"/>"
        "</lnSpc><spcBef><spcPct val=\"x\"/><spcPts val=\"1200\"/></spcBef><spcAft><spcPts "
        "val=\"99999999\"/></spcAft></pPr>"));
    const SlideParaPropsHandle props = SlideParaProps::parse(&pPr);
    EXPECT_EQ(props->align, SlideAlign::center);
    EXPECT_EQ(props->marginLeft, 72.0);
    EXPECT_EQ(props->indent, -36.0);
    // Percentages are in thousandths of a percent, so 150000 becomes a factor of 1.5.
    EXPECT_EQ(props->lineSpacing, SlideSpacing::percent(1.5));
    EXPECT_EQ(props->spaceBefore, SlideSpacing::points(12));
    // Spacing in points has a ceiling of 1584; the value in the fixture would otherwise be almost
    // a million points.
    EXPECT_EQ(props->spaceAfter, SlideSpacing::points(1584));

    // The three justified variants collapse into one. An unknown word such as "left" leaves the
    // field unset instead of choosing a default, so a farther level can still decide.
    const std::pair<const char *, std::optional<SlideAlign>> aligns[] = {
        {"l", SlideAlign::start},          {"r", SlideAlign::end},
        {"just", SlideAlign::justify},     {"dist", SlideAlign::justify},
        {"thaiDist", SlideAlign::justify}, {"left", std::nullopt},
    };
    for (const auto &[value, align] : aligns) {
        const SlideXmlNode element =
            slideStylesTestParse(QStringLiteral("<pPr algn=\"%1\"/>").arg(QLatin1String(value)));
        EXPECT_EQ(SlideParaProps::parse(&element)->align, align) << value;
    }
}

TEST(SlideBodyProps, ReadsInsetsAnchorWrapAndAutofit)
{
    // Insets are listed left, top, right, bottom, and an empty entry means the defaults. Negative
    // insets become 0 and huge ones stop at 4032 points. Just the word "none" turns wrapping off;
    // "tight" does not, and the unknown anchor "just" means top.
    const struct {
        const char *bodyPr;
        SlideInsets insets;
        SlideAnchor anchor;
        bool wrap;
        double fontScale;
        double reduction;
    } cases[] = {
        {"<bodyPr/>", {7.2, 3.6, 7.2, 3.6}, SlideAnchor::top, true, 1.0, 0},
        {"<bodyPr lIns=\"0\" tIns=\"12700\" rIns=\"-5\" bIns=\"999999999\" anchor=\"ctr\" "
         "wrap=\"none\"/>",
         {0, 1, 0, 4032},
         SlideAnchor::center,
         false,
         1.0,
         0},
        {"<bodyPr anchor=\"just\" wrap=\"tight\"/>", {}, SlideAnchor::top, true, 1.0, 0},
        {"<bodyPr anchor=\"b\"><normAutofit fontScale=\"62500\" "
         "lnSpcReduction=\"20000\"/></bodyPr>",
         {},
         SlideAnchor::bottom,
         true,
         0.625,
         0.2},
        {"<bodyPr><normAutofit fontScale=\"0\"/></bodyPr>", {}, SlideAnchor::top, true, 1.0, 0},
        {"<bodyPr><normAutofit fontScale=\"5000\" lnSpcReduction=\"95%\"/></bodyPr>",
         {},
         SlideAnchor::top,
         true,
         0.1,
         0.9},
    };
    // A font scale of 62500 is 0.625. Zero counts as not given and yields 1.0, while 5000, or
    // 0.05, is raised to 0.1. The line reduction accepts a percent sign as well, and 95% is held
    // at 0.9.
    for (const auto &testCase : cases) {
        const SlideStylesTestBody body(QString::fromUtf8(testCase.bodyPr));
        EXPECT_EQ(body.body->insets, testCase.insets) << testCase.bodyPr;
        EXPECT_EQ(body.body->anchor, testCase.anchor) << testCase.bodyPr;
        EXPECT_EQ(body.body->wrap, testCase.wrap) << testCase.bodyPr;
        EXPECT_EQ(body.body->fontScale, testCase.fontScale) << testCase.bodyPr;
        EXPECT_EQ(body.body->lineSpaceReduction, testCase.reduction) << testCase.bodyPr;
    }
}

TEST(SlideBodyProps, ShapeSettingsOverInheritedOnes)
{
    // The layout plays the inherited side and the shape the nearer one. The shape's anchor is
    // deliberately an unknown word, to show that an unreadable value does not hide the inherited
    // one.
    const SlideXmlNode layout = slideStylesTestParse(
        QStringLiteral("<bodyPr anchor=\"b\" lIns=\"12700\"><noAutofit/></bodyPr>"));
    const SlideXmlNode shape = slideStylesTestParse(QStringLiteral(
        "<txBody><bodyPr anchor=\"just\" tIns=\"25400\"><normAutofit fontScale=\"50%\"/>"
        "</bodyPr></txBody>"));
    PartialNotes notes;
    SlideTextBudget budget = SlideTextBudget::forPresentation(notes);
    const SlideTextBodyHandle body =
        readSlideTextBody(&shape, budget, SlideStyleContext(), SlideListStyle::empty(),
                          SlideBodyProps::parse(&layout));
    EXPECT_EQ(body->anchor, SlideAnchor::bottom);
    // Each side is settled by itself: left is 1 from the layout, top is 2 from the shape's 25400
    // units, and right and bottom keep the defaults because neither element names them.
    EXPECT_EQ(body->insets, (SlideInsets{1, 2, 7.2, 3.6}));
    // The shape's normAutofit replaces the layout's noAutofit, and "50%" is read as the same kind
    // of scale as 50000 would be.
    EXPECT_EQ(body->fontScale, 0.5);
}

TEST(ReadSlideTextBody, FollowsTheInheritanceChain)
{
    // The farthest link of the chain. Its defPPr holds for levels that give no alignment of their
    // own, while a setting in lvl1pPr is not passed on to lvl2pPr.
    const SlideXmlNode master = slideStylesTestParse(QStringLiteral(
        "<bodyStyle><defPPr algn=\"r\"/><lvl1pPr marL=\"12700\"><defRPr sz=\"4000\" b=\"1\">"
        "<solidFill><schemeClr val=\"accent2\"/></solidFill></defRPr></lvl1pPr>"
        "<lvl2pPr><defRPr sz=\"1000\"/></lvl2pPr></bodyStyle>"));
    const SlideXmlNode fontRef = slideStylesTestParse(
        QStringLiteral("<defRPr><solidFill><srgbClr val=\"123456\"/></solidFill></defRPr>"));
    // From far to near the links are the master list style, the body's own lstStyle, the text
    // defaults and the run itself. Paragraph a takes size and bold from the first, italic from the
    // second and colour from the third.
    const SlideStylesTestBody body(
        QStringLiteral("<lstStyle><lvl1pPr><defRPr i=\"1\"/></lvl1pPr></lstStyle>"
                       "<p><r><t>a</t></r></p>"
                       "<p><pPr lvl=\"1\"/><r><rPr b=\"0\"/><t>b</t></r></p>"
                       "<p><pPr algn=\"l\"/><r><rPr><solidFill><schemeClr val=\"phClr\"/>"
                       "</solidFill></rPr><t>c</t></r></p>"),
        SlideListStyle::parse(&master), SlideRunProps::parse(&fontRef));
    const SlideRunStyle a = body.paragraph(0).runs->at(0).style;
    EXPECT_EQ(a.size, 40.0);
    EXPECT_TRUE(a.bold);
    EXPECT_TRUE(a.italic);
    // The shape style's colour lies over the levels' colours.
    EXPECT_EQ(a.color, 0xFF123456u);
    EXPECT_EQ(body.paragraph(0).align, SlideAlign::end);
    EXPECT_EQ(body.paragraph(0).marginLeft, 1.0);
    // Level 1 in the file is the second level, so the size is 10 points and the margin is 0, not
    // the first level's 1. The run's own b="0" has the last word on bold.
    const SlideRunStyle b = body.paragraph(1).runs->at(0).style;
    EXPECT_EQ(b.size, 10.0);
    EXPECT_FALSE(b.bold);
    EXPECT_EQ(body.paragraph(1).align, SlideAlign::end);
    EXPECT_EQ(body.paragraph(1).marginLeft, 0.0);
    EXPECT_EQ(body.paragraph(2).align, SlideAlign::start);
    // The run names the placeholder colour, which resolves to the text colour, black here. It does
    // not fall through to 123456 from the text defaults, because the run did state a fill.
    EXPECT_EQ(body.paragraph(2).runs->at(0).style.color, 0xFF000000u);

    // Without a list style the run ends up with the built-in defaults, 18 points in black.
    const SlideStylesTestBody plain(slideStylesTestParagraph(QString(), QStringLiteral("x")));
    EXPECT_EQ(plain.paragraph(0).runs->at(0).style, slideStylesTestStyle(18));
}

TEST(ReadSlideTextBody, TextColourFallsBackToTheMappedTextSlot)
{
    // This map exchanges light and dark, so the text slot leads to the theme's light colour. A
    // reader with a fixed black fallback would pass the earlier tests but fail here.
    const SlideXmlNode swap =
        slideStylesTestParse(QStringLiteral("<clrMap bg1=\"dk1\" tx1=\"lt1\"/>"));
    const SlideXmlNode root = slideStylesTestParse(QStringLiteral(
        "<txBody><p><r><t>a</t></r><r><rPr><solidFill><schemeClr val=\"phClr\"/></solidFill>"
        "</rPr><t>b</t></r></p></txBody>"));
    PartialNotes notes;
    SlideTextBudget budget = SlideTextBudget::forPresentation(notes);
    const SlideTextBodyHandle body = readSlideTextBody(
        &root, budget, SlideStyleContext(SlideTheme::defaultTheme(), *SlideColorMap::parse(&swap)),
        SlideListStyle::empty(), SlideBodyProps::empty());
    // Both routes to the fallback are covered: the first run has no fill at all, the second names
    // the placeholder colour.
    for (const SlideRun &run : *body->paragraphs->at(0)->runs)
        EXPECT_EQ(run.style.color, 0xFFFFFFFFu) << run.text.toStdString();
}

// ---- bullets

TEST(ReadSlideTextBody, NumbersParagraphsPerLevel)
{
    const QString arabic = QStringLiteral("<buAutoNum type=\"arabicPeriod\"/>");
    // Wraps the bullet markup in a paragraph at the given zero-based level. Passing an empty text
    // gives a paragraph without visible content, which the numbering treats differently from one
    // with text.
    const auto p = [&](int level, const QString &bullet,
                       const QString &text = QStringLiteral("x")) {
        return slideStylesTestParagraph(
            QStringLiteral("<pPr lvl=\"%1\">%2</pPr>").arg(level).arg(bullet), text);
    };
    // Counting is per level. Repeating the same startAt does not restart: three times 5 gives 5,
    // 6, 7. Returning to an outer level continues it and resets the inner one, hence 1, 1, 2, 2,
    // 1. An empty paragraph has no label and does not interrupt the count, while a paragraph with
    // text and no number, or with another scheme, makes the next one start afresh.
    const struct {
        QString paragraphs;
        QStringList labels;
    } cases[] = {
        {p(0, arabic) + p(0, arabic) + p(0, arabic), {"1.", "2.", "3."}},
        {p(0, "<buAutoNum type=\"arabicPeriod\" startAt=\"5\"/>").repeated(3), {"5.", "6.", "7."}},
        {p(0, arabic) + p(1, arabic) + p(1, arabic) + p(0, arabic) + p(1, arabic),
         {"1.", "1.", "2.", "2.", "1."}},
        {p(0, arabic) + p(0, arabic, QString()) + p(0, arabic), {"1.", "-", "2."}},
        {p(0, arabic) + p(0, "<buNone/>") + p(0, arabic), {"1.", "-", "1."}},
        {p(0, arabic) + p(0, arabic) + p(0, "<buAutoNum type=\"alphaLcParenR\"/>"),
         {"1.", "2.", "a)"}},
        {p(0, arabic) + p(0, "<buChar char=\"•\"/>") + p(0, arabic), {"1.", "•", "1."}},
        {p(0, "<buAutoNum type=\"circleNumDbPlain\"/>") + p(0, "<buAutoNum/>"), {"1.", "1."}},
        {p(0, "<buAutoNum type=\"romanUcPeriod\" startAt=\"0\"/>") +
             p(0, "<buAutoNum type=\"arabicPlain\" startAt=\"99999\"/>"),
         {"I.", "32767"}},
        {p(0, "<buNone/><buChar char=\"•\"/>"), {"-"}},
        {p(0, "<buChar char=\"\"/>") + p(0, "<buChar/><buFont typeface=\"Wingdings\"/>"),
         {"-", "•"}},
        {p(0, "<buBlip/>"), {"-"}},
    };
    // The start number is held between 1 and 32767. When one pPr has both buNone and buChar, the
    // first wins. An empty character means no bullet, but a missing char attribute gives the
    // standard dot, and a picture bullet shows none.
    for (const auto &testCase : cases) {
        const SlideStylesTestBody body(testCase.paragraphs);
        EXPECT_EQ(body.bulletLabels(), testCase.labels) << testCase.paragraphs.toStdString();
    }
}

TEST(SlideBulletLabel, WritesNumeralsWithTheirPunctuation)
{
    // Letters repeat instead of counting like digits: 28 is 26 + 2, so the second letter appears
    // twice, and 53 is 2 * 26 + 1, so "a" appears three times. Numbers that a numeral system
    // cannot write, such as 0 in letters or 4000 in Roman, appear as digits. Unknown schemes give
    // digits with a full stop.
    const struct {
        const char *scheme;
        std::int64_t number;
        const char *label;
    } cases[] = {
        {"alphaUcPeriod", 28, "BB."},
        {"romanLcParenBoth", 9, "(ix)"},
        {"romanUcPeriod", 4, "IV."},
        {"romanUcPeriod", 4000, "4000."},
        {"romanUcPeriod", 3999, "MMMCMXCIX."},
        {"arabicPlain", 10, "10"},
        {"alphaLcPeriod", 1665, "1665."},
        {"alphaLcPeriod", 1, "a."},
        {"alphaLcParenR", 26, "z)"},
        {"alphaLcParenR", 27, "aa)"},
        {"alphaLcPlain", 53, "aaa"},
        {"alphaUcPeriod", 0, "0."},
        {"arabicParenBoth", 3, "(3)"},
        {"hebrew2Minus", 3, "3."},
        {"arabicDbPeriod", 4, "4."},
        {"romanLcColon", 2, "2."},
        {"", 5, "5."},
    };
    for (const auto &testCase : cases)
        EXPECT_EQ(slideBulletLabel(QString::fromUtf8(testCase.scheme), testCase.number),
                  QString::fromUtf8(testCase.label))
            << testCase.scheme << " " << testCase.number;
    // The last number still written in letters: 1664 is 64 * 26, so "z" stands 64 times. One more
    // would need a 65th letter, and the table above shows 1665 as digits.
    EXPECT_EQ(slideBulletLabel(QStringLiteral("alphaLcPeriod"), 1664), QString(64, u'z') + u'.');
}

TEST(ReadSlideTextBody, TranslatesSymbolFontBullets)
{
    // In symbol fonts the character is a glyph position, so it is swapped for an ordinary symbol,
    // with a dot for unlisted ones. The font name is matched without regard to case or surrounding
    // spaces. U+F0A7 and U+00A7 share their low byte and give the same square. With other fonts
    // the first character is kept, and a surrogate pair counts as one.
    const struct {
        const char *character;
        const char *font;
        const char *label;
    } cases[] = {
        {"\uF0A7", "Wingdings", "▪"}, {"§", "Wingdings", "▪"},       {"Ø", "Symbol", "➢"},
        {"ü", "WINGDINGS 2", "✓"},    {"q", " wingdings 3 ", "❑"},   {"\uF076", "Webdings", "❖"},
        {"n", "Wingdings", "■"},      {"l", "Wingdings", "●"},       {"·", "Symbol", "•"},
        {"A", "Webdings", "•"},       {"–", "Arial", "–"},           {"–", nullptr, "–"},
        {"😀x", nullptr, "😀"},         {"\uF0A7", "Arial", "\uF0A7"},
    };
    for (const auto &testCase : cases) {
        QString bullet =
            QStringLiteral("<buChar char=\"%1\"/>").arg(QString::fromUtf8(testCase.character));
        // A null font leaves the buFont element out altogether, which is a different case from
        // naming an ordinary font such as Arial.
        if (testCase.font)
            bullet +=
                QStringLiteral("<buFont typeface=\"%1\"/>").arg(QString::fromUtf8(testCase.font));
        const SlideStylesTestBody body(slideStylesTestParagraph(
            QStringLiteral("<pPr>") + bullet + QStringLiteral("</pPr>"), QStringLiteral("x")));
        EXPECT_EQ(body.bulletLabels(), QStringList{QString::fromUtf8(testCase.label)})
            << testCase.character;
    }
}

TEST(ReadSlideTextBody, StylesBulletsFromTheFirstRun)
{
    // The inherited level sets colour, size, font and character. Each case then overrides one of
    // them in the paragraph, so a wrong merge shows up in a single column.
    const SlideXmlNode level = slideStylesTestParse(QStringLiteral(
        "<lstStyle><lvl1pPr><buClr><srgbClr val=\"FF0000\"/></buClr><buSzPct val=\"50000\"/>"
        "<buFont typeface=\"Consolas\"/><buChar char=\"•\"/></lvl1pPr></lstStyle>"));
    const struct {
        const char *pPr;
        double size;
        std::uint32_t color;
        const char *font;
    } cases[] = {
        {"", 10, 0xFFFF0000, "Menlo"},
        {"<buSzPct val=\"150000\"/>", 30, 0xFFFF0000, "Menlo"},
        {"<buSzPts val=\"1400\"/>", 14, 0xFFFF0000, "Menlo"},
        {"<buSzTx/>", 20, 0xFFFF0000, "Menlo"},
        {"<buSzPct val=\"x\"/>", 10, 0xFFFF0000, "Menlo"},
        {"<buClrTx/>", 10, 0xFF0000FF, "Menlo"},
        {"<buClr/>", 10, 0xFF0000FF, "Menlo"},
        {"<buClr><schemeClr val=\"accent1\"/></buClr>", 10, 0xFF4472C4, "Menlo"},
        {"<buFontTx/>", 10, 0xFFFF0000, "Helvetica Neue"},
        {"<buFont typeface=\"Garamond\"/>", 10, 0xFFFF0000, "Hoefler Text"},
    };
    // Percentages apply to the first run's 20 points: 50% gives 10 and 150% gives 30, whereas
    // buSzPts 1400 is a plain 14. The Tx elements drop the inherited value in favour of the run's,
    // and an empty buClr does the same. An unreadable size keeps the inherited 50%.
    for (const auto &testCase : cases) {
        const SlideStylesTestBody body(
            QStringLiteral("<p><pPr>") + QString::fromUtf8(testCase.pPr) +
                QStringLiteral("</pPr><r><rPr sz=\"2000\" b=\"1\"><solidFill><srgbClr "
                               "val=\"0000FF\"/></solidFill></rPr><t>x</t></r></p>"),
            SlideListStyle::parse(&level));
        // Stops the test before the next line would follow a missing bullet.
        ASSERT_TRUE(body.paragraph(0).bullet) << testCase.pPr;
        const SlideRunStyle &style = body.paragraph(0).bullet->style;
        EXPECT_EQ(style.size, testCase.size) << testCase.pPr;
        EXPECT_EQ(style.color, testCase.color) << testCase.pPr;
        EXPECT_EQ(style.font, QString::fromUtf8(testCase.font)) << testCase.pPr;
        // Bold has no bullet setting of its own in these fixtures, so it comes from the run.
        EXPECT_TRUE(style.bold) << testCase.pPr;
    }
}

TEST(SlideBulletProps, MergesWholeGroups)
{
    // The two sides use different members of the same groups: number against character, and points
    // against percent.
    const SlideXmlNode farther = slideStylesTestParse(QStringLiteral(
        "<pPr><buAutoNum type=\"alphaUcPeriod\" startAt=\"3\"/><buSzPts val=\"1200\"/></pPr>"));
    const SlideXmlNode nearer = slideStylesTestParse(
        QStringLiteral("<pPr><buChar char=\"-\"/><buSzPct val=\"50%\"/></pPr>"));
    const SlideBulletPropsHandle merged = SlideBulletProps::merge(SlideBulletProps::parse(&farther),
                                                                  SlideBulletProps::parse(&nearer));
    // A group is replaced as a whole. If scheme and startAt survived beside the new character, or
    // points beside the new percentage, the result would describe two bullets at once.
    EXPECT_EQ(merged->kind, SlideBulletKind::character);
    EXPECT_EQ(merged->scheme, std::nullopt);
    EXPECT_EQ(merged->startAt, std::nullopt);
    EXPECT_EQ(merged->sizePoints, std::nullopt);
    EXPECT_EQ(merged->sizePercent, 0.5);
    // As with run properties, merging with the empty value returns the same handle, not a copy.
    const SlideBulletPropsHandle kept = SlideBulletProps::parse(&farther);
    EXPECT_EQ(SlideBulletProps::merge(kept, SlideBulletProps::empty()), kept);
}

// ---- budgets

TEST(SlideTextBudget, StopsAShapeReaderAtItsParagraphCap)
{
    PartialNotes notes;
    SlideTextBudget presentation = SlideTextBudget::forPresentation(notes);
    SlideTextBudget shapes = SlideTextBudget::forShapes(notes, presentation);
    // One paragraph more than a shape budget admits, so the cut falls exactly on the last one.
    const SlideXmlNode many = slideStylesTestParse(
        QStringLiteral("<txBody>") + QStringLiteral("<p><r><t>x</t></r></p>").repeated(2001) +
        QStringLiteral("</txBody>"));
    const SlideXmlNode later =
        slideStylesTestParse(QStringLiteral("<txBody><p><r><t>y</t></r></p></txBody>"));
    const SlideStyleContext context;
    const SlideTextBodyHandle first =
        readSlideTextBody(&many, shapes, context, SlideListStyle::empty(), SlideBodyProps::empty());
    // The budget is already stopped, yet the reader returns a body and not null. Callers can
    // therefore go on treating null as an absent element, not as a spent budget.
    const SlideTextBodyHandle second = readSlideTextBody(
        &later, shapes, context, SlideListStyle::empty(), SlideBodyProps::empty());
    EXPECT_EQ(first->paragraphs->size(), 2000u);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->paragraphs->empty());
    EXPECT_EQ(notes.note(), QStringLiteral("Some slide content is not shown"));

    // Another shape reader of the same presentation still reads.
    SlideTextBudget next = SlideTextBudget::forShapes(notes, presentation);
    // The fresh shape budget has its own count, and the shared presentation budget still has room
    // after 2000 paragraphs.
    EXPECT_EQ(
        readSlideTextBody(&later, next, context, SlideListStyle::empty(), SlideBodyProps::empty())
            ->paragraphs->size(),
        1u);
}

TEST(SlideTextBudget, ThePresentationCapStopsEveryShapeReaderWithOneNote)
{
    PartialNotes notes;
    // With no parent this budget is the top of the chain. The three numbers cap paragraphs, runs
    // and characters in that order, so the third paragraph is the last one read.
    SlideTextBudget presentation(notes, nullptr, 3, 100, 100,
                                 QStringLiteral("Some text is not shown"));
    SlideTextBudget shapes = SlideTextBudget::forShapes(notes, presentation);
    const SlideXmlNode body = slideStylesTestParse(
        QStringLiteral("<txBody>") + QStringLiteral("<p><r><t>x</t></r></p>").repeated(5) +
        QStringLiteral("</txBody>"));
    const SlideTextBodyHandle read = readSlideTextBody(
        &body, shapes, SlideStyleContext(), SlideListStyle::empty(), SlideBodyProps::empty());
    EXPECT_EQ(read->paragraphs->size(), 3u);
    // A shape budget counts as stopped when its parent is, but selfStopped tells the two apart:
    // here its own caps were never reached.
    EXPECT_TRUE(shapes.stopped());
    EXPECT_FALSE(shapes.selfStopped());
    // A new shape budget does not help once the shared one is spent. Its first request is refused,
    // and no second sentence joins the note.
    SlideTextBudget other = SlideTextBudget::forShapes(notes, presentation);
    EXPECT_TRUE(readSlideTextBody(&body, other, SlideStyleContext(), SlideListStyle::empty(),
                                  SlideBodyProps::empty())
                    ->paragraphs->empty());
    EXPECT_EQ(notes.note(), QStringLiteral("Some text is not shown"));
}

TEST(SlideTextBudget, CutsRunsAtTheCharacterCap)
{
    // Characters are counted in UTF-16 units, so the emoji costs two. With 4 left "ab" and the
    // emoji fit; with 3 just half of it would, and it is dropped whole so that no lone surrogate
    // remains. A line break costs one character too, which is why the case with 2 ends before it.
    const struct {
        std::int64_t characters;
        const char *runs;
        const char *text;
    } cases[] = {
        {5, "<r><t>abc</t></r><r><t>defg</t></r><r><t>h</t></r>", "abcde"},
        {4, "<r><t>ab😀c</t></r>", "ab😀"},
        {3, "<r><t>ab😀c</t></r>", "ab"},
        {5, "<r><t>ab😀c</t></r>", "ab😀c"},
        {2, "<r><t>ab</t></r><br/><r><t>c</t></r>", "ab"},
    };
    for (const auto &testCase : cases) {
        // Budgets are used up by reading, so each case needs new ones.
        PartialNotes notes;
        SlideTextBudget presentation = SlideTextBudget::forPresentation(notes);
        SlideTextBudget shapes(notes, &presentation, 100, 100, testCase.characters,
                               QStringLiteral("Some slide content is not shown"));
        const SlideXmlNode root =
            slideStylesTestParse(QStringLiteral("<txBody><p>") + QString::fromUtf8(testCase.runs) +
                                 QStringLiteral("</p></txBody>"));
        const SlideTextBodyHandle body = readSlideTextBody(
            &root, shapes, SlideStyleContext(), SlideListStyle::empty(), SlideBodyProps::empty());
        // The paragraph in which the cap was hit is kept with the text that fitted.
        ASSERT_EQ(body->paragraphs->size(), 1u) << testCase.runs;
        EXPECT_EQ(body->paragraphs->at(0)->text, QString::fromUtf8(testCase.text)) << testCase.runs;
    }
}

TEST(SlideTextBudget, CountsEveryRunAlsoWhenEmpty)
{
    PartialNotes notes;
    // Three runs are allowed. The empty run, the empty field and the break use them up, so "late"
    // is refused although hardly any characters were spent. Without counting empty runs, a file
    // could demand endless work without ever meeting a cap.
    SlideTextBudget presentation(notes, nullptr, 100, 3, 100,
                                 QStringLiteral("Some text is not shown"));
    SlideTextBudget shapes = SlideTextBudget::forShapes(notes, presentation);
    const SlideXmlNode root = slideStylesTestParse(
        QStringLiteral("<txBody><p><r><t></t></r><fld/><br/><r><t>late</t></r></p></txBody>"));
    const SlideTextBodyHandle body = readSlideTextBody(
        &root, shapes, SlideStyleContext(), SlideListStyle::empty(), SlideBodyProps::empty());
    EXPECT_EQ(body->paragraphs->at(0)->text, QStringLiteral("\n"));
    EXPECT_EQ(notes.note(), QStringLiteral("Some text is not shown"));
}

// ---- damaged parts

const char slideStylesTestSeed[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<p:sld xmlns:a=\"urn:a\" xmlns:p=\"urn:p\" xmlns:r=\"urn:r\" xmlns:mc=\"urn:mc\">"
    "<p:cSld><p:spTree><p:sp><p:txBody><a:bodyPr anchor=\"ctr\"><a:normAutofit "
    "fontScale=\"62500\"/></a:bodyPr><a:lstStyle><a:lvl1pPr marL=\"342900\"><a:buFont "
    "typeface=\"Wingdings\"/><a:buChar char=\"&#xF0A7;\"/></a:lvl1pPr></a:lstStyle>"
    "<a:p><a:pPr lvl=\"1\"><a:buAutoNum type=\"romanLcParenR\" startAt=\"3\"/></a:pPr>"
    "<a:r><a:rPr sz=\"2400\" b=\"1\" cap=\"all\"><a:solidFill><a:schemeClr val=\"accent1\">"
    "<a:lumMod val=\"75000\"/></a:schemeClr></a:solidFill><a:latin typeface=\"+mj-lt\"/>"
    "</a:rPr><a:t>Stra\xc3\x9f &amp; more</a:t></a:r><a:br/><a:fld type=\"slidenum\"><a:t>4"
    "</a:t></a:fld><a:endParaRPr sz=\"1200\"/></a:p>"
    "<mc:AlternateContent><mc:Choice Requires=\"x\"><a:p><a:r><a:t>choice</a:t></a:r></a:p>"
    "</mc:Choice><mc:Fallback><a:p><a:r><a:t><![CDATA[fallback]]></a:t></a:r></a:p>"
    "</mc:Fallback></mc:AlternateContent></p:txBody></p:sp>"
    "<p:graphicFrame><a:tbl><a:tr><a:tc><a:txBody><a:p><a:r><a:t>cell</a:t></a:r></a:p>"
    "</a:txBody></a:tc></a:tr></a:tbl></p:graphicFrame></p:spTree></p:cSld></p:sld>";

// Visits the tree from the top down and reads each txBody found, including those in table cells.
// One budget serves the whole walk; a body met after it is spent still has to come back non-null.
// The depth of the recursion is bounded by the nesting limit applied in parsing.
void slideStylesTestReadBodies(const SlideXmlNode &node, SlideTextBudget &budget,
                               const SlideStyleContext &context, int &bodies)
{
    if (node.name() == u"txBody") {
        ++bodies;
        EXPECT_TRUE(readSlideTextBody(&node, budget, context, SlideListStyle::empty(),
                                      SlideBodyProps::empty()));
    }
    for (const SlideXmlNode &child : node.children())
        slideStylesTestReadBodies(child, budget, context, bodies);
}

TEST(ReadSlideTextBody, DamagedPartsAreReadOrRefusedWithASentence)
{
    // The closed set of messages a refusal may carry. Another text fails the check below, and
    // another type of exception is not caught there, so it fails the test as well.
    const QStringList sentences = {
        "This Office package contains malformed XML.",
        "This Office package contains too many XML elements.",
        "This Office package contains unsafe XML declarations.",
        "This Office package contains too many XML attributes.",
        "This Office package contains deeply nested XML.",
        "This Office package contains malformed XML nesting.",
        "This Office package contains oversized XML markup.",
        "This Office package contains unsafe or invalid XML.",
    };
    // Pieces chosen to upset different stages: unbalanced tags, an unknown entity, an open CDATA
    // section, a document type, bytes that are not valid UTF-8, and an attribute whose number is
    // out of range.
    const QByteArray fragments[] = {
        "<",
        ">",
        "</a:p>",
        "<a:p>",
        "&amp;",
        "&bogus;",
        "<a:t>",
        "<![CDATA[",
        "]]>",
        "\"",
        "<!DOCTYPE x>",
        "\xff",
        "\xc3",
        "lvl=\"-9e999\" ",
        "<a:r><a:t>\xf0\x9f\x98\x80</a:t></a:r>",
        "<mc:AlternateContent>",
    };
    // Tighter than the budget used by the other tests, apart from the shared 128 that the nesting
    // check at the end relies on.
    const XmlBudget budget{20000, 128, 20000, 4096};
    // The fixed seed makes a failure repeatable. Plain remainders are used because the library's
    // distribution classes may give different numbers on different platforms.
    std::mt19937 random(60);
    int read = 0;
    int refused = 0;
    for (int round = 0; round < 400; ++round) {
        // Each round starts again from the intact seed, so damage does not pile up beyond the one
        // to four edits of that round.
        QByteArray bytes(slideStylesTestSeed);
        const int edits = 1 + int(random() % 4);
        for (int edit = 0; edit < edits; ++edit) {
            // The position may equal the size, which lets an insertion append at the end. Adding
            // one also keeps the divisor above zero if earlier edits have emptied the array.
            const qsizetype at = qsizetype(random() % std::uint32_t(bytes.size() + 1));
            switch (random() % 4) {
            case 0:
                // Overwriting needs an existing byte, so the end position is left alone.
                if (at < bytes.size())
                    bytes[at] = char(random() % 256);
                break;
            case 1:
                bytes.insert(at, fragments[random() % std::size(fragments)]);
                break;
            case 2:
                // Takes out up to 23 bytes; a count reaching past the end is cut short by
                // QByteArray.
                bytes.remove(at, qsizetype(random() % 24));
                break;
            default:
                // Repeats up to 63 bytes in place, which can double a start tag or an attribute.
                // The piece from mid is a separate copy, so inserting it into its own source is
                // fine.
                bytes.insert(at, bytes.mid(at, qsizetype(random() % 64)));
                break;
            }
        }
        try {
            // Decoding and parsing are both inside the try block, since damaged bytes may be
            // refused at either step.
            const SlideXmlNode root =
                SlideXmlNode::parse(decodeOfficeXmlPart(bytes), budget, [](std::int64_t) {});
            PartialNotes notes;
            SlideTextBudget presentation = SlideTextBudget::forPresentation(notes);
            SlideTextBudget shapes = SlideTextBudget::forShapes(notes, presentation);
            int bodies = 0;
            slideStylesTestReadBodies(root, shapes, SlideStyleContext(), bodies);
            // Reached after the whole tree was walked, so a round counts as read just when nothing
            // was thrown on the way.
            ++read;
        } catch (const OfficePackageRejected &rejected) {
            EXPECT_TRUE(sentences.contains(rejected.message())) << rejected.message().toStdString();
            ++refused;
        }
    }
    // The mutations must reach both outcomes, or the test proves nothing.
    EXPECT_GT(read, 0);
    EXPECT_GT(refused, 0);

    // With the root around them, 129 open paragraphs make 130 levels against a limit of 128. The
    // tags are never closed either, so the expected message also shows that depth is checked while
    // reading, before the missing end tags are noticed.
    const QString deep = QStringLiteral("<a:p>").repeated(129);
    try {
        SlideXmlNode::parse(QStringLiteral("<txBody xmlns:a=\"urn:a\">") + deep, budget,
                            [](std::int64_t) {});
        ADD_FAILURE();
    } catch (const OfficePackageRejected &rejected) {
        EXPECT_EQ(rejected.message(),
                  QStringLiteral("This Office package contains deeply nested XML."));
    }
}

} // namespace
} // namespace orvo
